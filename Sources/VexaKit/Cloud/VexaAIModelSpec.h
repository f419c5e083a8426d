#pragma once

#include "Cloud/VexaAILocalizedText.h"
#include "Utilities/VexaEnum.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

// The model entries of the AI model catalog. Every record reads from and writes to a JSON
// object whose keys are exactly its member names. Reading is strict: a required member must be
// present with its JSON type (null is not accepted), an optional one may be absent or null,
// nothing has a default, nothing is trimmed, and one bad value fails the record (and with it
// the whole catalog document). Writing leaves out the optional members without a value.

// The kinds of content a model takes and gives.
struct VexaAIModelModalities {
    QStringList input;
    QStringList output;

    QJsonObject toJson() const;
    static std::optional<VexaAIModelModalities> fromJson(const QJsonValue& value);
    friend bool operator==(const VexaAIModelModalities&, const VexaAIModelModalities&) = default;
};

struct VexaAIModelCapabilities {
    bool toolCalling = false;
    bool parallelToolCalling = false;
    bool vision = false;
    bool reasoning = false;
    bool structuredOutputs = false;
    bool jsonMode = false;
    bool streaming = false;
    bool systemPrompt = false;
    bool promptCaching = false;
    bool webSearch = false;
    bool computerUse = false;
    bool codeExecution = false;
    bool pdfInput = false;
    bool audioInput = false;
    bool audioOutput = false;

    QJsonObject toJson() const;
    static std::optional<VexaAIModelCapabilities> fromJson(const QJsonValue& value);
    friend bool operator==(const VexaAIModelCapabilities&,
                           const VexaAIModelCapabilities&) = default;
};

// Prices per one million tokens in `currency`.
struct VexaAIModelPricing {
    QString currency;
    std::optional<double> inputPer1M;
    std::optional<double> outputPer1M;
    std::optional<double> cachedInputPer1M;
    std::optional<double> cacheWritePer1M;
    std::optional<double> batchInputPer1M;
    std::optional<double> batchOutputPer1M;
    bool freeTierAvailable = false;

    // No input and no output price, or both 0 (the free tier and other prices play no part).
    bool isFree() const;

    QJsonObject toJson() const;
    static std::optional<VexaAIModelPricing> fromJson(const QJsonValue& value);
    friend bool operator==(const VexaAIModelPricing&, const VexaAIModelPricing&) = default;
};

struct VexaAIModelPerformance {
    QString speedTier;
    std::optional<qint64> tokensPerSecEstimate;
    std::optional<qint64> ttftMsEstimate; // time to the first token, milliseconds
    std::optional<qint64> qualityScore;
    std::optional<qint64> codingScore;
    std::optional<qint64> agenticScore;
    std::optional<qint64> visionScore;
    std::optional<qint64> reasoningScore;

    QJsonObject toJson() const;
    static std::optional<VexaAIModelPerformance> fromJson(const QJsonValue& value);
    friend bool operator==(const VexaAIModelPerformance&, const VexaAIModelPerformance&) = default;
};

// How a model runs on this machine; every member optional.
struct VexaAILocalModelSpecs {
    std::optional<double> parameterSizeB; // billions of parameters
    std::optional<double> activeParametersB;
    std::optional<QString> architecture;
    std::optional<QString> quantizationDefault;
    std::optional<QStringList> quantizations;
    std::optional<double> minRamGb; // gigabytes of 2^30 bytes
    std::optional<double> recommendedRamGb;
    std::optional<double> diskSizeGb;
    std::optional<qint64> kvCacheMbPer4k; // megabytes of key-value cache per 4k of context
    std::optional<bool> appleSiliconOptimized;
    std::optional<QString> ollamaTag;
    std::optional<QString> lmStudioId;
    std::optional<QString> mlxRepo;
    std::optional<QString> huggingFaceRepo;

    QJsonObject toJson() const;
    static std::optional<VexaAILocalModelSpecs> fromJson(const QJsonValue& value);
    friend bool operator==(const VexaAILocalModelSpecs&, const VexaAILocalModelSpecs&) = default;
};

// The memory verdict for one model on this machine.
enum class VexaAIRamFit { comfortable, tight, exceeds, cloud };

template <> struct VexaEnumTraits<VexaAIRamFit> {
    static constexpr std::array entries{
        VexaEnumEntry{VexaAIRamFit::comfortable, u"comfortable"},
        VexaEnumEntry{VexaAIRamFit::tight, u"tight"},
        VexaEnumEntry{VexaAIRamFit::exceeds, u"exceeds"},
        VexaEnumEntry{VexaAIRamFit::cloud, u"cloud"},
    };
};

// One model of the catalog; its identity in lists is `id`.
struct VexaAIModelSpec {
    QString id;
    QString providerId; // the catalog's provider entry (not checked on reading)
    QString apiModelId; // the model's name in its provider's API
    QStringList aliases;
    QString displayName;
    QString family;
    QString vendor;
    QString tier;
    QString deployment; // "local" in any letter case: runs on this machine
    QString status;
    std::optional<QString> releaseDate;
    std::optional<QString> knowledgeCutoff;
    std::optional<QString> license;
    qint64 contextWindow = 0;
    qint64 maxOutputTokens = 0;
    qint64 defaultMaxOutputTokens = 0;
    double defaultTemperature = 0;
    bool supportsTemperature = false;
    bool usesMaxCompletionTokens = false;
    VexaAIModelModalities modalities;
    VexaAIModelCapabilities capabilities;
    QStringList reasoningEffortLevels;
    std::optional<VexaAIModelPricing> pricing;
    std::optional<VexaAIModelPerformance> performance;
    std::optional<VexaAILocalModelSpecs> localSpecs;
    QStringList recommendedFor;
    QStringList tags;
    qint64 sortOrder = 0;
    VexaAILocalizedText summary;
    VexaAILocalizedList strengths;
    VexaAILocalizedList limitations;

    bool isLocal() const;
    // The verdict for a machine with `hostRamGB` gigabytes (2^30 bytes) of memory: cloud for a
    // model that does not run locally or has no local specs; else comfortable from the
    // recommended memory (1.5 times the minimum when not given), tight from the minimum (8 when
    // not given), exceeds below it.
    VexaAIRamFit ramFit(double hostRamGB) const;

    QJsonObject toJson() const;
    static std::optional<VexaAIModelSpec> fromJson(const QJsonValue& value);
    friend bool operator==(const VexaAIModelSpec&, const VexaAIModelSpec&) = default;
};

size_t qHash(const VexaAIModelModalities& value, size_t seed = 0);
size_t qHash(const VexaAIModelCapabilities& value, size_t seed = 0);
size_t qHash(const VexaAIModelPricing& value, size_t seed = 0);
size_t qHash(const VexaAIModelPerformance& value, size_t seed = 0);
size_t qHash(const VexaAILocalModelSpecs& value, size_t seed = 0);
size_t qHash(const VexaAIModelSpec& value, size_t seed = 0);
