/*
 * Keeps the current model catalog in memory, backed by two cache files and a bundled document, and
 * brings it up to date over HTTP. The first load takes the cached catalog or else the bundled one,
 * and later loads answer from memory. A sync works from a copy of that state, sends its request
 * without holding the lock, and takes the lock again to write the files and the memory together. A
 * failed sync changes neither, so callers keep the catalog they had.
 */
#include "Cloud/VexaAIModelRegistry.h"

#include "Cloud/VexaGatewayHttp.h"
#include "Cloud/VexaNetworkError.h"
#include "Suite/VexaSuiteJson.h"
#include "Utilities/VexaAppPaths.h"
#include "Utilities/VexaJsonObject.h"
#include "Utilities/VexaRegularFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

const QString kModelsFileName = QStringLiteral("models.json");
const QString kMetaFileName = QStringLiteral("sync-meta.json");
constexpr int kCatalogTimeoutMs = 8000;
// A document is not asked for again within this many seconds of its last check, whatever
// its own time-to-live says (unless the sync is forced).
constexpr qint64 kMinimumTimeToLiveSeconds = 300;

// A bundled resource (read through Qt's resource system).
std::optional<QByteArray> readResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// A catalog that reads but lists no models counts as unusable, so an empty reply or cache file
// cannot displace a working catalog.
std::optional<VexaAIModelCatalogDocument> catalogWithModels(const QByteArray& bytes)
{
    std::optional<VexaAIModelCatalogDocument> document =
        VexaAIModelCatalogDocument::fromJsonBytes(bytes);
    if (!document || document->models.isEmpty())
        return std::nullopt;
    return document;
}

QString nowText()
{
    return VexaSuiteJson::formatDate(QDateTime::currentDateTimeUtc());
}

// Whether the record's last check lies within the time-to-live; a check in the future counts
// as fresh, a record without a readable check time as due.
bool isFresh(const VexaAIModelSyncMeta& meta, qint64 ttlSeconds)
{
    if (!meta.lastCheckedAt)
        return false;
    const std::optional<QDateTime> checked = VexaSuiteJson::parseDate(*meta.lastCheckedAt);
    if (!checked)
        return false;
    const double age = double(checked->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
    // The floor applies to short lifetimes: with a time-to-live of 60 seconds, a check 200 seconds
    // ago is still fresh because 300 is used, and one 301 seconds ago is due.
    return age < double(std::max(ttlSeconds, kMinimumTimeToLiveSeconds));
}

} // namespace

VexaAIModelRegistry::VexaAIModelRegistry(const std::optional<QString>& cacheDirectory,
                                         const std::optional<QString>& remoteURLOverride,
                                         std::shared_ptr<VexaHttpTransport> session)
    : cacheDirectory_(cacheDirectory ? *cacheDirectory
                                     : VexaAppPaths::makerSupportPath(QStringLiteral("AI"))),
      remoteURLOverride_(remoteURLOverride),
      session_(session ? std::move(session) : VexaHttpTransport::standard())
{
}

VexaAIModelRegistry& VexaAIModelRegistry::shared()
{
    static VexaAIModelRegistry registry;
    return registry;
}

QString VexaAIModelRegistry::modelsFileURL() const
{
    return QDir(cacheDirectory_).filePath(kModelsFileName);
}

QString VexaAIModelRegistry::metaFileURL() const
{
    return QDir(cacheDirectory_).filePath(kMetaFileName);
}

QString VexaAIModelRegistry::resolvedCatalogURL(const std::optional<QString>& override)
{
    // The built-in address is used only when the configured lookup gives none.
    return detail::configuredAddress(override, "CORVANTON_AI_MODELS_URL", catalogURLDefaultsKey)
        .value_or(defaultCatalogURL);
}

// --- The current catalog -------------------------------------------------------------------

VexaAIModelRegistry::Current VexaAIModelRegistry::loadCurrent()
{
    QMutexLocker locker(&lock_);
    return loadCurrentLocked();
}

// The caller must hold lock_, since this reads and fills the in-memory state. The files are read
// only while that state is incomplete, so later edits to them go unnoticed by this registry
// object.
VexaAIModelRegistry::Current VexaAIModelRegistry::loadCurrentLocked()
{
    if (inMemoryDocument_ && inMemoryMeta_)
        return {*inMemoryDocument_, *inMemoryMeta_};

    std::optional<VexaAIModelSyncMeta> stored;
    // A missing or unreadable record is no error; it leaves `stored` empty, and the catalog file
    // is still tried.
    if (const std::optional<QByteArray> bytes = VexaRegularFile::read(metaFileURL()))
        if (const std::optional<QJsonObject> object = detail::parseJsonObject(*bytes))
            stored = VexaAIModelSyncMeta::fromJson(*object);

    const QString source = resolvedCatalogURL(remoteURLOverride_);
    std::optional<VexaAIModelCatalogDocument> cached;
    if (const std::optional<QByteArray> bytes =
            VexaRegularFile::read(modelsFileURL(), catalogSizeLimit))
        cached = catalogWithModels(*bytes);

    Current current;
    // The stored record is used only together with a readable cached catalog. Beside the bundled
    // document, its entity tag could bring a "not modified" answer for a catalog that is no longer
    // there, and its check time could put off the download.
    if (cached) {
        current.document = *cached;
        current.meta =
            stored ? *stored
                   : VexaAIModelSyncMeta(std::nullopt, std::nullopt, std::nullopt, source,
                                         cached->catalogVersion, VexaAICatalogOrigin::localCache);
    } else {
        current.document = loadBundledFallback();
        current.meta =
            VexaAIModelSyncMeta(std::nullopt, std::nullopt, std::nullopt, source,
                                current.document.catalogVersion, VexaAICatalogOrigin::bundled);
    }
    // The fallback is remembered too, so a missing cache is not looked for again on each call.
    inMemoryDocument_ = current.document;
    inMemoryMeta_ = current.meta;
    return current;
}

VexaAIModelCatalogDocument VexaAIModelRegistry::loadBundledFallback(const QString& resource)
{
    if (const std::optional<QByteArray> bytes = readResource(resource))
        if (std::optional<VexaAIModelCatalogDocument> document =
                VexaAIModelCatalogDocument::fromJsonBytes(*bytes))
            return *document;
    // Last resort, with no providers and no models; its time-to-live of 21600 seconds is six
    // hours.
    VexaAIModelCatalogDocument minimal;
    minimal.schemaVersion = 1;
    minimal.catalogVersion = QStringLiteral("fallback");
    minimal.updatedAt = nowText();
    minimal.ttlSeconds = 21600;
    minimal.source = defaultCatalogURL;
    return minimal;
}

// --- Sync ----------------------------------------------------------------------------------

VexaAIModelRegistry::SyncResult VexaAIModelRegistry::syncIfNeeded(bool force)
{
    // A copy taken under the lock, which is free again before the request, so loadCurrent() does
    // not wait for the network.
    const Current current = loadCurrent();
    // Failures return the old state and leave the record's check time alone, so a failed attempt
    // does not make the catalog count as fresh.
    const auto unchanged = [&current](VexaAICatalogSyncFailure failure) {
        return SyncResult{current.document, current.meta, false, std::move(failure)};
    };
    using Failure = VexaAICatalogSyncFailure;
    const QString address = resolvedCatalogURL(remoteURLOverride_);
    // Decided before the address is looked at, so a fresh catalog reports no failure even when the
    // configured address is unusable.
    if (!force && isFresh(current.meta, current.document.ttlSeconds))
        return {current.document, current.meta, false, std::nullopt};
    const QUrl url(address, QUrl::StrictMode);
    if (!detail::isWebAddress(url))
        return unchanged({Failure::Kind::invalidAddress});

    VexaHttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeoutMs = kCatalogTimeoutMs;
    request.maxBodyBytes = catalogSizeLimit;
    request.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    request.headers.append(
        qMakePair(QByteArray("User-Agent"), QByteArray("VexaKit-AICatalog/1.0")));
    // An entity tag that could not go into a header as it is (the record is a file anyone with
    // access to the folder may edit) is not sent: the document is then asked for whole.
    if (!force && current.meta.etag && !current.meta.etag->isEmpty() &&
        detail::isHeaderSafe(*current.meta.etag))
        request.headers.append(qMakePair(QByteArray("If-None-Match"), current.meta.etag->toUtf8()));

    // Taken before sending, so the catalog's age counts from the request and a slow reply does not
    // make it look younger.
    const QString checkedAt = nowText();
    VexaHttpResult result;
    try {
        result = vexaHttpSend(*session_, request);
    } catch (const VexaNetworkError& error) {
        return unchanged({Failure::Kind::network, 0, error.message(), error.timedOut()});
    } catch (...) {
        return unchanged({Failure::Kind::network});
    }
    if (!result.response)
        return unchanged({Failure::Kind::network});

    // Must come before the success test, since 304 is not a success status and would end up as a
    // failure. Only the check time and the address change; the catalog file is not rewritten.
    if (result.response->statusCode == 304) {
        VexaAIModelSyncMeta meta = current.meta;
        meta.lastCheckedAt = checkedAt;
        meta.sourceUrl = address;
        QMutexLocker locker(&lock_);
        persistMeta(meta);
        inMemoryMeta_ = meta;
        return {current.document, meta, false, std::nullopt};
    }
    if (!result.response->isSuccess())
        return unchanged({Failure::Kind::httpStatus, result.response->statusCode});
    const std::optional<VexaAIModelCatalogDocument> document = catalogWithModels(result.body);
    if (!document)
        return unchanged({Failure::Kind::unreadableDocument});

    std::optional<QString> etag = current.meta.etag;
    if (const std::optional<QByteArray> header = result.response->header("ETag"))
        etag = QString::fromUtf8(*header);
    const VexaAIModelSyncMeta meta(etag, checkedAt, checkedAt, address, document->catalogVersion,
                                   VexaAICatalogOrigin::remote);
    QMutexLocker locker(&lock_);
    // The catalog is written before its record. If the process stops in between, the new catalog
    // sits beside an older entity tag and the next sync can fetch it again; the other order could
    // pair a new tag with old models. The reply's bytes are stored as received, not written anew
    // from the parsed document.
    persistAtomic(result.body, modelsFileURL());
    persistMeta(meta);
    // Memory takes the new catalog even if writing failed, so this process uses it while the next
    // one may start from the older files.
    inMemoryDocument_ = *document;
    inMemoryMeta_ = meta;
    return {*document, meta, true, std::nullopt};
}

// --- Cache files ---------------------------------------------------------------------------

void VexaAIModelRegistry::persistMeta(const VexaAIModelSyncMeta& meta)
{
    persistAtomic(QJsonDocument(meta.toJson()).toJson(QJsonDocument::Indented), metaFileURL());
}

// Gives no sign of failure: the target then keeps its former content, and the cost is merely a
// stale or missing cache.
void VexaAIModelRegistry::persistAtomic(const QByteArray& data, const QString& target)
{
    if (!QDir().mkpath(cacheDirectory_))
        return;
    const QString fileName = QFileInfo(target).fileName();
    // The temporary file lies in the target's own folder because rename() cannot cross file
    // systems. The random part keeps writers apart, and NewOnly below refuses a name that already
    // exists.
    const QString temporary =
        QDir(cacheDirectory_)
            .filePath(QLatin1Char('.') + fileName + QLatin1Char('.') +
                      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                      QStringLiteral(".tmp"));
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return;
    // The order matters: flush() hands Qt's buffer to the system, and fsync() then puts it on
    // disk. Renaming without this could leave an empty or partial file under the final name after
    // a power loss.
    const bool written =
        file.write(data) == data.size() && file.flush() && ::fsync(file.handle()) == 0;
    // Closed before the error check, so that a failure on closing also prevents the rename.
    file.close();
    // One step replaces the file or puts it in place; a temporary file that did not make it
    // is removed rather than left behind.
    if (!written || file.error() != QFileDevice::NoError ||
        ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) !=
            0)
        QFile::remove(temporary);
}
