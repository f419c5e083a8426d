/*
 * Talks to an agent browser service on this machine over loopback HTTP and gives callers futures.
 * Public methods may be called from other threads: each posts its work to a worker object living
 * on the bridge's own thread, where requests are sent and replies handled. The worker reports
 * through callbacks, and small helpers turn these into a settled promise. Multi-step operations,
 * such as open, snapshot and release, are chained inside those callbacks, so nothing blocks the
 * bridge's thread. Each path through a chain must settle its promise once.
 */
#include "Cloud/VexaAgentBrowserBridge.h"

#include "Cloud/VexaHttpTransport.h"
#include "Cloud/VexaNetworkError.h"
#include "Utilities/VexaRegularFile.h"

#include <QDir>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QUrl>
#include <cmath>
#include <functional>

namespace detail {

// The bridge's network side, confined to the bridge's thread. Every operation takes plain
// callbacks, which it calls on that thread.
class VexaAgentBrowserWorker : public QObject {
public:
    using Failed = std::function<void(std::exception_ptr)>;

    VexaAgentBrowserWorker(const VexaAgentBrowserBridge* bridge) : bridge_(bridge) {}

    QNetworkAccessManager& network()
    {
        // Created on first use, which happens on the bridge's thread, so the manager and its
        // replies belong to that thread.
        if (!network_) {
            network_ = new QNetworkAccessManager(this);
            // Loopback requests must not be sent through a proxy configured for the system or the
            // application.
            network_->setProxy(QNetworkProxy::NoProxy);
            network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        }
        return *network_;
    }

    // Gives an empty URL when the path can't be used, which callers test with isEmpty(). The added
    // slash matters: without it a path could run on into the port, as "9/x" would after the port
    // digits. StrictMode refuses a malformed path instead of repairing it.
    QUrl address(const QString& path) const
    {
        const QString withSlash = path.startsWith(u'/') ? path : u'/' + path;
        QUrl url(QStringLiteral("http://127.0.0.1:") + QString::number(bridge_->port()) + withSlash,
                 QUrl::StrictMode);
        // The token may only ever reach the loopback address.
        if (!url.isValid() || url.host() != u"127.0.0.1" || url.port() != bridge_->port() ||
            !url.userInfo().isEmpty())
            return {};
        return url;
    }

    static QNetworkRequest request(const QUrl& url, double timeoutSeconds)
    {
        QNetworkRequest r(url);
        // A followed redirect could carry the request, and the token with it, to another address,
        // so a 3xx reply is handed back as it is.
        r.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
        // Rounding up keeps a tiny positive limit from becoming 0, which Qt takes as no timeout:
        // 1.5 s gives 1500 ms and 0.0001 s gives 1 ms. Zero, negative, NaN and values from 2e9 ms
        // on do give 0; the upper bound keeps the cast within int. Qt counts this time while no
        // bytes move, not over the whole request.
        const double ms = std::ceil(timeoutSeconds * 1000.0);
        r.setTransferTimeout(ms >= 1 && ms < 2e9 ? int(ms) : 0);
        return r;
    }

    // Sends no token and reports no errors: a bad address, a timeout, a status other than 200 or
    // an unexpected body all end in a default Health. Only a JSON true under "ok" marks the
    // service as running; the version is optional.
    void checkHealth(const std::function<void(VexaAgentBrowserBridge::Health)>& done)
    {
        const QUrl url = address(QStringLiteral("/api/health"));
        if (url.isEmpty()) {
            done({});
            return;
        }
        QNetworkReply* reply =
            network().sendCustomRequest(request(url, 1.5), QByteArrayLiteral("GET"));
        connect(reply, &QNetworkReply::finished, this, [reply, done] {
            reply->deleteLater();
            VexaAgentBrowserBridge::Health health;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
            if (status.isValid() && status.toInt() == 200 && document.isObject()) {
                const QJsonObject object = document.object();
                const QJsonValue ok = object.value(u"ok");
                if (ok.isBool() && ok.toBool()) {
                    health.running = true;
                    if (object.value(u"version").isString())
                        health.version = object.value(u"version").toString();
                }
            }
            done(health);
        });
    }

    // Calls exactly one of done and failed. The checks before sending call failed directly, before
    // this method returns; later outcomes come from the reply's handler.
    void call(const QString& path, const QString& method, const std::optional<QJsonObject>& body,
              double timeoutSeconds, const std::function<void(QJsonObject)>& done,
              const Failed& failed)
    {
        // Read again for each call, so a token file that is replaced takes effect without a
        // restart. It is also checked first: with no token, a bad path still reports 401.
        const std::optional<QString> token = bridge_->readToken();
        if (!token) {
            failed(std::make_exception_ptr(VexaAgentBrowserError(
                401, QStringLiteral(
                         "VexaAgentBrowser API token not found (~/.vexaagentbrowser/token)."))));
            return;
        }
        const QUrl url = address(path);
        if (url.isEmpty()) {
            failed(std::make_exception_ptr(VexaAgentBrowserError(
                400, QStringLiteral("Invalid VexaAgentBrowser endpoint path."))));
            return;
        }
        const QByteArray verb = method.toUtf8();
        // The verb goes into the request line as it is, so a space or line break in it would
        // change the request.
        if (!detail::isHttpToken(verb)) {
            failed(std::make_exception_ptr(VexaAgentBrowserError(
                400, QStringLiteral("Invalid VexaAgentBrowser request method."))));
            return;
        }
        QNetworkRequest r = request(url, timeoutSeconds);
        r.setRawHeader("Authorization", "Bearer " + token->toUtf8());
        r.setRawHeader("Content-Type", "application/json");
        QNetworkReply* reply = nullptr;
        // A body given with GET is dropped. The comparison is case-sensitive, so "get" would still
        // send it.
        if (body && method != u"GET")
            reply = network().sendCustomRequest(
                r, verb, QJsonDocument(*body).toJson(QJsonDocument::Compact));
        else
            reply = network().sendCustomRequest(r, verb);
        connect(reply, &QNetworkReply::finished, this, [reply, done, failed] {
            reply->deleteLater();
            const QNetworkReply::NetworkError error = reply->error();
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // The status is tested before the error because Qt also sets an error for replies such
            // as 404, whose body may hold the service's own message. Without a status no HTTP
            // reply arrived, and the transport error is reported.
            if (!status.isValid()) {
                if (error != QNetworkReply::NoError) {
                    // Qt ends an expired transfer by aborting the reply, which shows up as a
                    // cancelled operation, so that code counts as a timeout too.
                    const bool timedOut = error == QNetworkReply::OperationCanceledError ||
                                          error == QNetworkReply::TimeoutError;
                    failed(std::make_exception_ptr(
                        VexaNetworkError(int(error), reply->errorString(), timedOut)));
                } else {
                    failed(std::make_exception_ptr(VexaAgentBrowserError(
                        502, QStringLiteral("No HTTP response from VexaAgentBrowser."))));
                }
                return;
            }
            const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
            // An empty or non-object body becomes an empty object, so a 204 still succeeds. A 404
            // with {"error": "gone"} fails with "gone", and one without that text fails with "HTTP
            // 404".
            const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
            const int code = status.toInt();
            if (code >= 200 && code <= 299) {
                done(object);
                return;
            }
            const QJsonValue message = object.value(u"error");
            failed(std::make_exception_ptr(VexaAgentBrowserError(
                code, message.isString() ? message.toString()
                                         : QStringLiteral("HTTP ") + QString::number(code))));
        });
    }

private:
    // Not owned. The bridge deletes the worker in its destructor, so this pointer outlives every
    // use.
    const VexaAgentBrowserBridge* bridge_;
    QNetworkAccessManager* network_ = nullptr;
};

} // namespace detail

namespace {

// The host is required as well, so "https:page" is refused along with schemes such as file.
bool isWebAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

// Runs `start` on the worker's thread with a promise to settle.
template <typename T, typename Start>
QFuture<T> onWorker(detail::VexaAgentBrowserWorker* worker, Start start)
{
    // Shared because QPromise can only be moved, while the callbacks holding it are stored in
    // std::function, which needs copyable ones.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(worker, [worker, promise, start] { start(worker, promise); });
    return future;
}

template <typename T> void settle(const std::shared_ptr<QPromise<T>>& promise, T value)
{
    promise->addResult(std::move(value));
    promise->finish();
}

// The exception is rethrown to whoever asks the future for its result; finish() is still needed to
// complete it.
template <typename T>
void fail(const std::shared_ptr<QPromise<T>>& promise, std::exception_ptr error)
{
    promise->setException(error);
    promise->finish();
}

using Worker = detail::VexaAgentBrowserWorker;

} // namespace

VexaAgentBrowserBridge::VexaAgentBrowserBridge(int port,
                                               const std::optional<QString>& baseDirectory)
    : port_(port),
      baseDirectory_(baseDirectory ? *baseDirectory
                                   : QDir::home().filePath(QStringLiteral(".vexaagentbrowser")))
{
    thread_.setObjectName(QStringLiteral("VexaAgentBrowserBridge"));
    worker_ = new detail::VexaAgentBrowserWorker(this);
    // The worker has no parent, since an object with one can't be moved to another thread.
    worker_->moveToThread(&thread_);
    thread_.start();
}

VexaAgentBrowserBridge::~VexaAgentBrowserBridge()
{
    // The worker has to die on its own thread, with its network manager and replies, so this waits
    // for the deletion before stopping the event loop. Destroying the bridge from its own thread
    // would therefore deadlock.
    QMetaObject::invokeMethod(
        worker_, [worker = worker_] { delete worker; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

VexaAgentBrowserBridge& VexaAgentBrowserBridge::shared()
{
    // Never destroyed: its thread serves until the process ends.
    static auto* bridge = new VexaAgentBrowserBridge(47891, std::nullopt);
    return *bridge;
}

QString VexaAgentBrowserBridge::tokenFilePath() const
{
    return QDir(baseDirectory_).filePath(QStringLiteral("token"));
}

// A missing file, a token of 15 characters or fewer after trimming, and one unfit for a header all
// give the same empty result, which call() reports as 401.
std::optional<QString> VexaAgentBrowserBridge::readToken() const
{
    const std::optional<QByteArray> bytes = VexaRegularFile::read(tokenFilePath());
    if (!bytes)
        return std::nullopt;
    const QString token = QString::fromUtf8(*bytes).trimmed();
    // A line break inside would end the Authorization header and start headers of its own.
    if (token.size() <= 15 || !detail::isHeaderSafe(token))
        return std::nullopt;
    return token;
}

QFuture<VexaAgentBrowserBridge::Health> VexaAgentBrowserBridge::checkHealth()
{
    return onWorker<Health>(worker_, [](Worker* worker, auto promise) {
        worker->checkHealth([promise](Health health) { settle(promise, health); });
    });
}

QFuture<QJsonObject> VexaAgentBrowserBridge::call(const QString& path, const QString& method,
                                                  const std::optional<QJsonObject>& body,
                                                  double timeoutSeconds)
{
    // Captured by value, because the work usually runs after the caller's arguments are gone.
    return onWorker<QJsonObject>(worker_, [=](Worker* worker, auto promise) {
        worker->call(
            path, method, body, timeoutSeconds,
            [promise](QJsonObject reply) { settle(promise, std::move(reply)); },
            [promise](std::exception_ptr error) { fail(promise, error); });
    });
}

// Opens the page under an ephemeral agent and yields its text. The open reply may already carry a
// snapshot; a second request is made only when it doesn't.
QFuture<QString> VexaAgentBrowserBridge::ephemeralWebLookup(const QString& url,
                                                            const QString& agentId)
{
    return onWorker<QString>(worker_, [=](Worker* worker, auto promise) {
        if (!isWebAddress(url)) {
            fail(promise,
                 std::make_exception_ptr(VexaAgentBrowserError(
                     400, QStringLiteral("Only http and https addresses can be opened."))));
            return;
        }
        const auto failed = [promise](std::exception_ptr error) { fail(promise, error); };
        const QJsonObject open{{QStringLiteral("agentId"), agentId},
                               {QStringLiteral("url"), url},
                               {QStringLiteral("ephemeral"), true},
                               {QStringLiteral("snapshot"), true},
                               {QStringLiteral("tokenMode"), QStringLiteral("max")},
                               {QStringLiteral("focus"), false},
                               {QStringLiteral("aiClient"), QStringLiteral("vexaomni")}};
        worker->call(
            QStringLiteral("/api/agent/open"), QStringLiteral("POST"), open, 30,
            [=](QJsonObject reply) {
                // From here on the agent is released whatever happens, without waiting.
                const auto release = [worker, agentId] {
                    // Queued, so the release request starts after the current reply handler has
                    // returned. Its outcome is ignored, as the caller already has a result.
                    QMetaObject::invokeMethod(
                        worker,
                        [worker, agentId] {
                            worker->call(
                                QStringLiteral("/api/agent/release"), QStringLiteral("POST"),
                                QJsonObject{{QStringLiteral("agentId"), agentId},
                                            {QStringLiteral("deleteProfile"), true}},
                                30, [](QJsonObject) {}, [](std::exception_ptr) {});
                        },
                        Qt::QueuedConnection);
                };
                // Missing keys need no checks: toObject() on an absent value gives an empty
                // object, and the lookup then ends in a value that is not a string.
                const QJsonValue compact =
                    reply.value(u"snapshot").toObject().value(u"compactText");
                if (compact.isString() && !compact.toString().isEmpty()) {
                    settle(promise, compact.toString());
                    release();
                    return;
                }
                worker->call(
                    QStringLiteral("/api/agent/snapshot"), QStringLiteral("POST"),
                    QJsonObject{{QStringLiteral("agentId"), agentId},
                                {QStringLiteral("format"), QStringLiteral("compact")}},
                    30,
                    [=](QJsonObject snapshot) {
                        const QString compactText = snapshot.value(u"compactText").toString();
                        const QString text = snapshot.value(u"text").toString();
                        // Prefers the compact text, then the plain text. With neither, the future
                        // still succeeds, with a notice instead of page content.
                        settle(promise, !compactText.isEmpty() ? compactText
                                        : !text.isEmpty()
                                            ? text
                                            : QStringLiteral("Loaded ") + url +
                                                  QStringLiteral(" via VexaAgentBrowser."));
                        release();
                    },
                    [=](std::exception_ptr error) {
                        fail(promise, error);
                        release();
                    });
            },
            failed);
    });
}

// Problems with the address, the service or the open request come back as false, not as an
// exception.
QFuture<bool> VexaAgentBrowserBridge::openExternalLink(const QString& url, const QString& agentId,
                                                       bool bringToFront)
{
    return onWorker<bool>(worker_, [=](Worker* worker, auto promise) {
        if (!isWebAddress(url)) {
            settle(promise, false);
            return;
        }
        // The short health check comes first, so a service that isn't running gives false without
        // an open request being tried.
        worker->checkHealth([=](Health health) {
            if (!health.running) {
                settle(promise, false);
                return;
            }
            worker->call(
                QStringLiteral("/api/agent/open"), QStringLiteral("POST"),
                QJsonObject{{QStringLiteral("agentId"), agentId},
                            {QStringLiteral("url"), url},
                            {QStringLiteral("focus"), bringToFront},
                            {QStringLiteral("aiClient"), QStringLiteral("vexaomni")}},
                8,
                [=](QJsonObject) {
                    // Both outcomes of the release give true, because the link is already open by
                    // then. Unlike in the lookup above, the future waits for the release to end.
                    const auto finish = [promise] { settle(promise, true); };
                    worker->call(
                        QStringLiteral("/api/agent/release"), QStringLiteral("POST"),
                        QJsonObject{{QStringLiteral("agentId"), agentId}}, 4,
                        [finish](QJsonObject) { finish(); },
                        [finish](std::exception_ptr) { finish(); });
                },
                [promise](std::exception_ptr) { settle(promise, false); });
        });
    });
}
