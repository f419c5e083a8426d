#pragma once

#include "Cloud/VexaAIModelRegistry.h"

#include <QObject>
#include <functional>
#include <memory>

// Where the catalog store asks the local model servers for their models.
struct VexaAILocalModelServers {
    QString ollamaBaseURL = QStringLiteral("http://127.0.0.1:11434");
    QString lmStudioBaseURL = QStringLiteral("http://127.0.0.1:1234/v1");
};

// The face of the model catalog for user interfaces, on the GUI thread: the current document,
// its sync record and the models found in the local servers, refreshed through the registry
// one refresh at a time. Every assignment notifies, also when the value did not change.
class VexaAIModelCatalogStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)

public:
    // Shows the registry's fallback document (read here, once) with a bundled record naming
    // the built-in catalog address; reads no cache, sends nothing, starts no refresh.
    explicit VexaAIModelCatalogStore(std::shared_ptr<VexaAIModelRegistry> registry,
                                     VexaAILocalModelServers localServers = {},
                                     QObject* parent = nullptr);

    // The process-wide store over the shared registry; create it on the GUI thread.
    static VexaAIModelCatalogStore& shared();

    const VexaAIModelCatalogDocument& document() const { return document_; }
    const VexaAIModelSyncMeta& meta() const { return meta_; }
    const QList<VexaAIDiscoveredLocalModel>& discoveredLocalModels() const
    {
        return discoveredLocalModels_;
    }
    bool isSyncing() const { return isSyncing_; }
    // Why the last sync of the catalog brought nothing usable; none once a sync found the
    // document fresh, got a new one or heard "not modified".
    const std::optional<VexaAICatalogSyncFailure>& lastSyncFailure() const
    {
        return lastSyncFailure_;
    }
    const std::shared_ptr<VexaAIModelRegistry>& registry() const { return registry_; }

    // Shows the current catalog, syncs it (always when `force`), and with `discoverLocal` asks
    // the local servers for their models. The network work runs off the GUI thread. While a
    // refresh runs, another one returns at once and does nothing. `done` runs on the GUI
    // thread when this call is over (at once for a dropped call), never once the store is gone.
    Q_INVOKABLE void refresh(bool force, bool discoverLocal) { refresh(force, discoverLocal, {}); }
    void refresh(bool force, bool discoverLocal, std::function<void()> done);

Q_SIGNALS:
    void documentChanged();
    void metaChanged();
    void discoveredLocalModelsChanged();
    void isSyncingChanged();
    void lastSyncFailureChanged();

private:
    void publish(const VexaAIModelCatalogDocument& document, const VexaAIModelSyncMeta& meta);
    void syncStep(bool force, bool discoverLocal, std::function<void()> done);
    void discoverStep(std::function<void()> done);
    void finish(const std::function<void()>& done);
    void setIsSyncing(bool value);

    std::shared_ptr<VexaAIModelRegistry> registry_;
    VexaAILocalModelServers localServers_;
    VexaAIModelCatalogDocument document_;
    VexaAIModelSyncMeta meta_;
    QList<VexaAIDiscoveredLocalModel> discoveredLocalModels_;
    bool isSyncing_ = false;
    std::optional<VexaAICatalogSyncFailure> lastSyncFailure_;
};
