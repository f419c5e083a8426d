#pragma once

#include "Cloud/VexaAIModelCatalogDocument.h"
#include "Cloud/VexaAIModelSyncMeta.h"
#include "Cloud/VexaHttpTransport.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <memory>
#include <optional>

// A model installed in a local Ollama or LM Studio server, tied to its catalog entry when the
// catalog knows it.
struct VexaAIDiscoveredLocalModel {
    QString id;         // "ollama/" or "lmstudio/" and the name the server listed
    QString providerId; // "ollama" or "lmstudio"
    QString apiModelId; // the name exactly as the server listed it
    // The catalog entry's display name; without one the name with " (Ollama)" or
    // " (LM Studio)".
    QString displayName;
    std::optional<qint64> sizeBytes; // as Ollama reports it; never for LM Studio
    std::optional<VexaAIModelSpec> catalogMatch;

    friend bool operator==(const VexaAIDiscoveredLocalModel&,
                           const VexaAIDiscoveredLocalModel&) = default;
};

// The three parts of the catalog state held together.
struct VexaAIModelCatalogSnapshot {
    VexaAIModelCatalogDocument document;
    VexaAIModelSyncMeta meta;
    QList<VexaAIDiscoveredLocalModel> discoveredLocalModels;

    friend bool operator==(const VexaAIModelCatalogSnapshot&,
                           const VexaAIModelCatalogSnapshot&) = default;
};

// Why a sync of the catalog brought no usable answer.
struct VexaAICatalogSyncFailure {
    enum class Kind {
        invalidAddress,     // the catalog address is not an http or https address
        network,            // no reply: no connection, a reply cut off, no progress in time
        httpStatus,         // a reply other than success or "not modified"
        unreadableDocument, // a successful reply that is not a catalog with models
    };
    Kind kind = Kind::network;
    int httpStatus = 0;     // httpStatus: the reply's status code
    QString networkMessage; // network: the network layer's text (may be empty)
    bool timedOut = false;  // network: no progress within the request's time-out

    friend bool operator==(const VexaAICatalogSyncFailure&,
                           const VexaAICatalogSyncFailure&) = default;
};

// The keeper of the AI model catalog. It resolves the catalog's address, keeps the current
// document and its sync record in memory and in a cache folder (by default Application
// Support/CorvantOn/AI: "models.json" holds the last downloaded body byte for byte,
// "sync-meta.json" its record), revalidates the remote document by entity tag once its
// time-to-live (at least 5 minutes) has passed, and falls back to the kit's own copy, or to a
// built-in empty document, when there is no usable cache. It also asks the local model servers
// what they have installed.
//
// No operation fails, throws or logs: every failure falls back to the best state at hand. The
// operations that use the network block the calling thread (a local event loop carries the
// request; do not call them on the GUI thread). They may run on several threads at once: the
// registry's state is guarded, and no lock is held while a request waits.
class VexaAIModelRegistry {
public:
    // The built-in catalog address and the user-defaults key that may name another.
    static inline const QString defaultCatalogURL =
        QStringLiteral("https://catalog.corvanton.com/api/v1/ai/models.json");
    static inline const QString catalogURLDefaultsKey = QStringLiteral("com.corvanton.aiModelsURL");
    // The kit's own copy of the catalog.
    static inline const QString bundledFallbackResource =
        QStringLiteral(":/vexakit/ai/ai-models-default.json");
    // The largest catalog document taken, from the cache or from the catalog address; the
    // cache files are read only when they are regular files (a larger cached document, a link
    // or any other kind of file in their place reads as no cache).
    static constexpr qint64 catalogSizeLimit = 16 * 1024 * 1024;

    struct Current {
        VexaAIModelCatalogDocument document;
        VexaAIModelSyncMeta meta;
    };
    struct SyncResult {
        VexaAIModelCatalogDocument document;
        VexaAIModelSyncMeta meta;
        bool updated = false; // a new document was installed
        // Why the catalog address gave no usable answer; none when the document was fresh,
        // a new one came or the address answered "not modified".
        std::optional<VexaAICatalogSyncFailure> failure;
    };

    // Keeps the three; no folder means the default cache folder (resolved now). Creates, reads
    // and sends nothing.
    explicit VexaAIModelRegistry(
        const std::optional<QString>& cacheDirectory = std::nullopt,
        const std::optional<QString>& remoteURLOverride = std::nullopt,
        std::shared_ptr<VexaHttpTransport> session = VexaHttpTransport::standard());
    VexaAIModelRegistry(const VexaAIModelRegistry&) = delete;
    VexaAIModelRegistry& operator=(const VexaAIModelRegistry&) = delete;

    // The process-wide registry: default folder, no override, the standard transport.
    static VexaAIModelRegistry& shared();

    QString cacheDirectory() const { return cacheDirectory_; }
    std::optional<QString> remoteURLOverride() const { return remoteURLOverride_; }
    const std::shared_ptr<VexaHttpTransport>& session() const { return session_; }
    // The paths of the cached document and of its sync record.
    QString modelsFileURL() const;
    QString metaFileURL() const;

    // The first of `override`, $CORVANTON_AI_MODELS_URL and the user default
    // "com.corvanton.aiModelsURL" that is not blank, trimmed; else the built-in address.
    static QString resolvedCatalogURL(const std::optional<QString>& override = std::nullopt);

    // The document and record from memory, else from the cache (read once per registry), else
    // the fallback copy. Never uses the network and never writes.
    Current loadCurrent();
    // The kit's own copy of the catalog; the built-in minimal document (no providers, no
    // models) when the resource is missing or does not read.
    static VexaAIModelCatalogDocument
    loadBundledFallback(const QString& resource = bundledFallbackResource);
    // Asks the catalog address for a newer document when the time-to-live has passed, or
    // always when forced (then without the entity tag). Blocks for up to 8 s without progress.
    SyncResult syncIfNeeded(bool force);
    // The models installed in the local Ollama and LM Studio servers at these base addresses,
    // Ollama's first; a server that does not answer well adds nothing. Each request is given
    // 1.4 s without progress.
    QList<VexaAIDiscoveredLocalModel> discoverLocalModels(const QString& ollamaBaseURL,
                                                          const QString& lmStudioBaseURL);

private:
    Current loadCurrentLocked();
    void persistMeta(const VexaAIModelSyncMeta& meta);
    void persistAtomic(const QByteArray& data, const QString& target);
    QList<VexaAIDiscoveredLocalModel> discoverOllama(const QString& base,
                                                     const VexaAIModelCatalogDocument& catalog);
    QList<VexaAIDiscoveredLocalModel> discoverLMStudio(const QString& base,
                                                       const VexaAIModelCatalogDocument& catalog);

    QString cacheDirectory_;
    std::optional<QString> remoteURLOverride_;
    std::shared_ptr<VexaHttpTransport> session_;
    QMutex lock_; // guards the pair in memory and the cache files
    std::optional<VexaAIModelCatalogDocument> inMemoryDocument_;
    std::optional<VexaAIModelSyncMeta> inMemoryMeta_;
};
