#pragma once

#include "Localization/VexaLanguage.h"
#include "Utilities/VexaError.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// One language-pack file. Both "strings" (exact texts, keyed by a lookup key or the English
// text) and "templates" (English patterns with {0}, {1}... mapped to translated patterns) are
// optional; the other four fields are informational.
struct VexaLocalizationPack {
    QString code;
    QString nativeName;
    QString englishName;
    bool isRTL = false;
    QMap<QString, QString> strings;
    QMap<QString, QString> templates;

    bool operator==(const VexaLocalizationPack&) const = default;

    // Always writes all six keys.
    QJsonObject toJson() const;
    // None when a present key has the wrong JSON type (null counts as absent).
    static std::optional<VexaLocalizationPack> fromJson(const QJsonObject& object);
};

// One parsed template: the English pattern split at its placeholders.
struct CompiledTemplate {
    QStringList sourceLiterals; // placeholderCount + 1 pieces, possibly empty
    int placeholderCount = 0;
    QString targetTemplate;
    int literalWeight = 0; // total length of the literals, at least 2

    // None when the pattern has no {0}, or its literals weigh less than 2 characters.
    static std::optional<CompiledTemplate> compile(const QString& englishPattern,
                                                   const QString& translatedPattern);
    // The translation of `text`, or none when the text does not fit the pattern.
    std::optional<QString> apply(const QString& text) const;
};

// One language, ready for lookups.
struct LoadedLanguageCatalog {
    QHash<QString, QString> strings;
    QHash<QString, QList<CompiledTemplate>> byPrefix;
    QHash<QString, QList<CompiledTemplate>> bySuffix;

    bool isEmpty() const { return strings.isEmpty() && byPrefix.isEmpty() && bySuffix.isEmpty(); }
    // Builds from merged maps; templates are compiled, bucketed and ordered by weight.
    static LoadedLanguageCatalog build(const QHash<QString, QString>& strings,
                                       const QList<std::pair<QString, QString>>& templates);
    static const std::shared_ptr<const LoadedLanguageCatalog>& empty();
    std::optional<QString> lookup(const QString& key, const QString& englishText) const;
};

// Raised by VexaLocalizationStore::loadJSONPack.
class VexaLocalizationError : public VexaError {
public:
    enum class Kind { ReadFailed, DecompressionFailed, DecodingFailed };
    VexaLocalizationError(Kind kind, QString path, QString detail = {});
    Kind kind() const { return kind_; }
    QString localizedDescription() const override;

private:
    Kind kind_;
    QString path_;
    QString detail_;
};

// Finds, decodes, merges and caches the language packs; holds the custom overrides.
class VexaLocalizationStore {
public:
    static VexaLocalizationStore& shared();
    // A store that searches `searchDirectories` (first entry first) before the standard folders.
    explicit VexaLocalizationStore(const QStringList& searchDirectories = {});

    QString resolve(const QString& key, const QString& en, const QString& tr,
                    VexaLanguage language);
    QString string(const QString& key, const QString& en, const QString& tr, VexaLanguage language)
    {
        return resolve(key, en, tr, language);
    }

    // Loads and caches the catalog of any language but en and tr.
    void preloadIfNeeded(VexaLanguage language);
    // Puts `directory` first among the extra folders (unless listed) and drops every cache.
    void registerSearchDirectory(const QString& directory);
    // Replaces the custom overrides with one pack file (flat map, or a pack's "strings");
    // throws VexaLocalizationError and keeps the old overrides when it fails.
    void loadJSONPack(const QString& path);
    void clearCustomPack();
    void reloadCatalogs();

    // <Application Support>/CorvantOn/Localizations and its "Custom" subfolder.
    static QString sharedSuiteLocalizationsDirectory();
    static QString customLanguagePacksDirectory();
    // The folders searched, highest priority first (existing or not).
    QStringList candidateDirectories() const;

    // The cached catalog of a language, loaded on a miss.
    std::shared_ptr<const LoadedLanguageCatalog> catalog(VexaLanguage language);
    QStringList extraSearchDirectories() const;

private:
    std::shared_ptr<const LoadedLanguageCatalog> loadCatalog(VexaLanguage language) const;

    mutable QMutex lock_;
    QHash<QString, QString> customOverrides_;
    QHash<QString, std::shared_ptr<const LoadedLanguageCatalog>> loadedCatalogs_;
    QStringList extraSearchDirectories_;
};
