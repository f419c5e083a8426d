#include "Cloud/VexaGatewayHttp.h"

#include "Cloud/VexaCreditsCancellation.h"
#include "Cloud/VexaCreditsError.h"
#include "Cloud/VexaNetworkError.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <memory>

namespace detail {

QString withoutEdgeSlashes(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == QLatin1Char('/'))
        ++start;
    while (end > start && text.at(end - 1) == QLatin1Char('/'))
        --end;
    return text.mid(start, end - start);
}

bool isWebAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl gatewayAddress(const QString& base, const QString& path, bool bearer)
{
    const QUrl url(base + path, QUrl::StrictMode);
    if (!isWebAddress(url))
        throw VexaCreditsError::invalidGatewayURL();
    if (bearer && url.scheme() == QLatin1String("http") && !isLoopbackHost(url.host()))
        throw VexaCreditsError::invalidGatewayURL();
    return url;
}

QString utf8Text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text;
}

QByteArray jsonBody(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

VexaGatewayReply sendGatewayRequest(const VexaGatewayRequest& request,
                                    VexaCreditsCancellation* cancellation)
{
    if (cancellation && cancellation->isCancelled())
        throw VexaCreditsError::signInCancelled();

    QNetworkAccessManager network;
    QNetworkRequest r(request.url);
    r.setTransferTimeout(request.timeoutMs);
    for (const auto& [name, value] : request.headers)
        r.setRawHeader(name, value);
    if (request.bearer)
        r.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::SameOriginRedirectPolicy);

    std::unique_ptr<QNetworkReply> reply(
        request.body ? network.sendCustomRequest(r, request.method, *request.body)
                     : network.sendCustomRequest(r, request.method));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    quint64 handler = 0;
    if (cancellation) {
        QNetworkReply* raw = reply.get();
        handler = cancellation->addHandler(
            [raw] { QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection); });
    }
    if (!reply->isFinished())
        loop.exec();
    if (cancellation)
        cancellation->removeHandler(handler);

    const QNetworkReply::NetworkError error = reply->error();
    // Errors below 200 are failures of the exchange itself; the others only restate an HTTP
    // status, which is read first.
    if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) {
        if (cancellation && cancellation->isCancelled())
            throw VexaCreditsError::signInCancelled();
        // Qt ends a request that made no progress within its transfer time-out this way.
        const bool timedOut =
            error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError;
        throw VexaNetworkError(int(error), reply->errorString(), timedOut);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (error != QNetworkReply::NoError)
            throw VexaNetworkError(int(error), reply->errorString());
        throw VexaCreditsError::serverError(0, QStringLiteral("No HTTP response"));
    }
    return {status.toInt(), reply->readAll()};
}

} // namespace detail
