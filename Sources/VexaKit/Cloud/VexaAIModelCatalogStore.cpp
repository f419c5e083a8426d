/*
 * Runs a catalog refresh as a chain of background steps and publishes each result through signals.
 * A refresh loads the current catalog, syncs it, optionally asks the local servers, and then
 * finishes. A step that throws does not break the chain: the next one still runs, so the busy flag
 * set at the start is cleared at the end. The steps hand `done` along until finish() calls it.
 */
#include "Cloud/VexaAIModelCatalogStore.h"

#include "Utilities/VexaAsync.h"

VexaAIModelCatalogStore::VexaAIModelCatalogStore(std::shared_ptr<VexaAIModelRegistry> registry,
                                                 VexaAILocalModelServers localServers,
                                                 QObject* parent)
    : QObject(parent), registry_(std::move(registry)), localServers_(std::move(localServers)),
      document_(VexaAIModelRegistry::loadBundledFallback()),
      meta_(std::nullopt, std::nullopt, std::nullopt, VexaAIModelRegistry::defaultCatalogURL,
            std::nullopt, VexaAICatalogOrigin::bundled)
{
}

VexaAIModelCatalogStore& VexaAIModelCatalogStore::shared()
{
    // The registry is a static object of its own, so the shared pointer gets a deleter that does
    // nothing. Fetching it here also completes its construction before the store's, so at exit it
    // is destroyed after the store.
    static VexaAIModelCatalogStore store(std::shared_ptr<VexaAIModelRegistry>(
        &VexaAIModelRegistry::shared(), [](VexaAIModelRegistry*) {}));
    return store;
}

void VexaAIModelCatalogStore::refresh(bool force, bool discoverLocal, std::function<void()> done)
{
    if (isSyncing_) {
        if (done)
            done();
        return;
    }
    setIsSyncing(true);
    // The background function holds its own reference to the registry and does not touch the
    // store, whose members belong to the GUI thread.
    std::shared_ptr<VexaAIModelRegistry> registry = registry_;
    VexaAsync::run(
        this, [registry] { return registry->loadCurrent(); },
        [this, force, discoverLocal, done](VexaAIModelRegistry::Current current) {
            publish(current.document, current.meta);
            syncStep(force, discoverLocal, done);
        },
        [this, force, discoverLocal, done](std::exception_ptr) {
            syncStep(force, discoverLocal, done);
        });
}

void VexaAIModelCatalogStore::syncStep(bool force, bool discoverLocal, std::function<void()> done)
{
    std::shared_ptr<VexaAIModelRegistry> registry = registry_;
    const auto next = [this, discoverLocal, done] {
        if (discoverLocal)
            discoverStep(done);
        else
            finish(done);
    };
    VexaAsync::run(
        this, [registry, force] { return registry->syncIfNeeded(force); },
        [this, next](VexaAIModelRegistry::SyncResult result) {
            publish(result.document, result.meta);
            lastSyncFailure_ = result.failure;
            Q_EMIT lastSyncFailureChanged();
            // Reached on both outcomes, but a throw leaves the document, its record and the last
            // failure as they were.
            next();
        },
        [next](std::exception_ptr) { next(); });
}

void VexaAIModelCatalogStore::discoverStep(std::function<void()> done)
{
    std::shared_ptr<VexaAIModelRegistry> registry = registry_;
    const VexaAILocalModelServers servers = localServers_;
    VexaAsync::run(
        this,
        [registry, servers] {
            return registry->discoverLocalModels(servers.ollamaBaseURL, servers.lmStudioBaseURL);
        },
        [this, done](QList<VexaAIDiscoveredLocalModel> models) {
            // Replaces the whole list, so models of a server that no longer answers disappear.
            discoveredLocalModels_ = std::move(models);
            Q_EMIT discoveredLocalModelsChanged();
            finish(done);
        },
        [this, done](std::exception_ptr) { finish(done); });
}

void VexaAIModelCatalogStore::finish(const std::function<void()>& done)
{
    // Cleared before `done` runs, so that `done` can start another refresh without having it
    // dropped.
    setIsSyncing(false);
    if (done)
        done();
}

void VexaAIModelCatalogStore::publish(const VexaAIModelCatalogDocument& document,
                                      const VexaAIModelSyncMeta& meta)
{
    document_ = document;
    // Sent before the record is assigned, so a directly connected slot still sees the old meta()
    // here.
    Q_EMIT documentChanged();
    meta_ = meta;
    Q_EMIT metaChanged();
}

void VexaAIModelCatalogStore::setIsSyncing(bool value)
{
    isSyncing_ = value;
    Q_EMIT isSyncingChanged();
}
