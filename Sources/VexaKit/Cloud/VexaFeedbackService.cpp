/*
 * Builds the feedback site's addresses and form data, and uploads a user's feedback as one
 * multipart POST. The web form address and the upload endpoint both start from resolvedBaseURL and
 * must pass acceptableAddress, so an unusable base gives an empty result instead of a request. The
 * submit function checks its input, collects the fields, has buildMultipartBody lay them out and
 * posts them; a handler then turns the reply into a receipt or a VexaFeedbackError through a
 * shared promise. The base address is resolved anew for every address built.
 */
#include "VexaFeedbackService.h"

#include "Cloud/VexaGatewayHttp.h"
#include "Cloud/VexaHttpTransport.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaGraphemeCount.h"
#include "Utilities/VexaUserDefaults.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QSysInfo>
#include <QUuid>
#include <QVersionNumber>
#include <cmath>
#include <memory>

namespace {

const QString kSource = QStringLiteral("desktop_app");
constexpr int kUploadTimeoutMs = 25000;

// Trimmed (QString::trimmed removes exactly the Unicode separators and the control blanks tab,
// LF, VT, FF, CR and NEL) and without slashes at either end.
QString withoutEdgeSlashes(const QString& text)
{
    // The detail:: qualifier selects the shared helper; without it the call would find this
    // function itself and recurse without end.
    return detail::withoutEdgeSlashes(text.trimmed());
}

// The address `text` when it is an absolute http(s) URL with a host; plain http only to this
// machine.
std::optional<QUrl> acceptableAddress(const QString& text)
{
    // Strict parsing makes a malformed address invalid instead of letting QUrl repair it.
    const QUrl url(text, QUrl::StrictMode);
    if (!detail::isWebAddress(url))
        return std::nullopt;
    if (url.scheme() == QLatin1String("http") && !detail::isLoopbackHost(url.host()))
        return std::nullopt;
    return url;
}

QString decimal(qint64 value)
{
    return QString::number(value);
}

// The JSON object of a reply body; none when the body is not JSON or not an object.
std::optional<QJsonObject> replyObject(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// JSON numbers arrive as doubles, so a whole number is recognised by truncation: 3.0 gives 3,
// while 2.5 and the string "3" give none.
std::optional<qint64> integerValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The bound lies just below 2^53 (about 9.007e15), up to which a double holds every integer
    // exactly; it also keeps the cast below in range.
    if (std::trunc(number) != number || std::abs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

// Starts from a complete receipt and lets the body replace it key by key, so a 2xx reply with an
// empty or non-JSON body still counts as a success. A value of the wrong type leaves its default:
// with two screenshots sent and an attachments_count of "2" as a string, the count stays at the
// number sent.
VexaFeedbackReceipt receiptFrom(const QByteArray& body, qint64 screenshotsSent,
                                VexaLanguage language)
{
    VexaFeedbackReceipt receipt;
    receipt.referenceCode = QStringLiteral("VEXA-FB-OK");
    receipt.attachmentsCount = screenshotsSent;
    receipt.message =
        vexaText(QStringLiteral("Thank you! Your feedback has been received."),
                 QStringLiteral("Teşekkürler! Geri bildiriminiz bize ulaştı."), {}, language);
    if (const auto object = replyObject(body)) {
        const QJsonValue reference = object->value(QLatin1String("reference_code"));
        if (reference.isString())
            receipt.referenceCode = reference.toString();
        if (const auto count = integerValue(object->value(QLatin1String("attachments_count"))))
            receipt.attachmentsCount = *count;
        const QJsonValue message = object->value(QLatin1String("message"));
        if (message.isString())
            receipt.message = message.toString();
    }
    return receipt;
}

// Prefers the site's own message and falls back to the status, so a 502 with an HTML body gives
// "HTTP 502". An empty message counts as absent, which keeps the user from seeing a blank reason.
QString rejectionFrom(const QByteArray& body, int status)
{
    if (const auto object = replyObject(body)) {
        const QJsonValue message = object->value(QLatin1String("message"));
        if (message.isString() && !message.toString().isEmpty())
            return message.toString();
    }
    return QStringLiteral("HTTP ") + decimal(status);
}

// Wraps an early error in a future that is already finished, so callers of submit handle a failed
// check and a failed upload in the same way.
QFuture<VexaFeedbackReceipt> failed(const VexaFeedbackError& error)
{
    QPromise<VexaFeedbackReceipt> promise;
    QFuture<VexaFeedbackReceipt> future = promise.future();
    promise.start();
    promise.setException(std::make_exception_ptr(error));
    // Must happen before the local promise is destroyed: a QPromise that goes away unfinished
    // cancels its future.
    promise.finish();
    return future;
}

} // namespace

QString VexaFeedbackService::defaultHost()
{
    return QUrl(defaultBaseURL).host();
}

QString VexaFeedbackService::resolvedBaseURL(const std::optional<QString>& override)
{
    // A source counts only when something is left after trimming, so a blank override or variable
    // falls through to the next source instead of blocking it.
    const auto counts = [](const std::optional<QString>& value) {
        return value && !value->trimmed().isEmpty();
    };
    if (counts(override))
        return withoutEdgeSlashes(*override);
    if (qEnvironmentVariableIsSet(baseURLEnvironmentVariable)) {
        const QString environment = qEnvironmentVariable(baseURLEnvironmentVariable);
        if (counts(environment))
            return withoutEdgeSlashes(environment);
    }
    const std::optional<QString> stored = VexaUserDefaults::standard().string(baseURLDefaultsKey);
    if (counts(stored))
        return withoutEdgeSlashes(*stored);
    return defaultBaseURL;
}

QString VexaFeedbackService::normalizedAppSlug(const QString& appName)
{
    QString slug;
    // Walks whole code points, not UTF-16 units: a letter stored as a surrogate pair is classified
    // once, where its two halves would each be dropped. A name made of punctuation alone gives an
    // empty slug, which the web address and the multipart body then leave out.
    for (const char32_t scalar : appName.toLower().toUcs4()) {
        switch (QChar::category(scalar)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            slug.append(QString::fromUcs4(&scalar, 1));
            break;
        default:
            break;
        }
    }
    return slug;
}

QString VexaFeedbackService::currentOSDescription()
{
    // QVersionNumber reads the leading numeric segments and ignores the suffix, so
    // "6.1.0-13-amd64" gives 6, 1 and 0. The loop pads a short version, "6.1" becoming "6.1.0",
    // and drops segments after the third.
    const QList<int> parts = QVersionNumber::fromString(QSysInfo::kernelVersion()).segments();
    QStringList numbers;
    for (int i = 0; i < 3; ++i)
        numbers.append(decimal(i < parts.size() ? parts.at(i) : 0));
    return QSysInfo::prettyProductName() + QStringLiteral(" · Linux ") +
           numbers.join(QLatin1Char('.')) + QStringLiteral(" (") +
           QSysInfo::currentCpuArchitecture() + QLatin1Char(')');
}

QString VexaFeedbackService::resolvedCurrentAppName(const VexaBundle& bundle,
                                                    const QString& fallback)
{
    // On Linux /proc/self/exe links to the running executable, so the file name of its target
    // serves as the process name.
    return resolvedCurrentAppName(
        bundle, QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).fileName(),
        fallback);
}

QString VexaFeedbackService::resolvedCurrentAppName(const VexaBundle& bundle,
                                                    const QString& processName,
                                                    const QString& fallback)
{
    for (const std::optional<QString>& candidate :
         {bundle.infoString(QStringLiteral("CFBundleDisplayName")),
          bundle.infoString(QStringLiteral("CFBundleName")), std::optional<QString>(processName)}) {
        if (!candidate)
            continue;
        const QString trimmed = candidate->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return fallback;
}

std::optional<QUrl> VexaFeedbackService::webFeedbackURL(const QString& appName,
                                                        const VexaAppVersion& version,
                                                        VexaFeedbackKind kind,
                                                        VexaLanguage language,
                                                        const std::optional<QString>& baseURL)
{
    const QString path = language == VexaLanguage::tr
                             ? QStringLiteral("/tr/geri-bildirim")
                             : QLatin1Char('/') + rawValue(language) + QStringLiteral("/feedback");
    std::optional<QUrl> url = acceptableAddress(resolvedBaseURL(baseURL) + path);
    if (!url)
        return std::nullopt;

    // Every value fully percent-encoded: a "+" is sent as %2B, so that a site reading the query
    // as a form does not take it for a space.
    QByteArray query;
    // Only values are encoded, since the names passed below are plain ASCII literals. A version
    // "1.0+5" is added as version=1.0%2B5.
    const auto add = [&query](const char* name, const QString& value) {
        if (!query.isEmpty())
            query += '&';
        query += name;
        query += '=';
        query += QUrl::toPercentEncoding(value);
    };
    add("type", rawValue(kind));
    add("source", kSource);
    add("os", currentOSDescription());
    const QString slug = normalizedAppSlug(appName);
    if (!slug.isEmpty())
        add("app", slug);
    if (!version.shortVersion.isEmpty())
        add("version", version.shortVersion);
    // The percent-encoded query is pure ASCII, so the Latin-1 conversion loses nothing. Strict
    // mode makes a malformed query invalidate the address, which the next check catches.
    url->setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!url->isValid())
        return std::nullopt;
    return url;
}

std::optional<QUrl> VexaFeedbackService::uploadEndpoint(const std::optional<QString>& baseURL)
{
    return acceptableAddress(resolvedBaseURL(baseURL) + QStringLiteral("/api/v1/feedback"));
}

// The layout must be exact to the byte: a delimiter line opens each part, a blank line ends its
// headers, and the line break after the content belongs to the next boundary, not to the data.
// With boundary B, the field type=bug becomes the line --B, the Content-Disposition line, an empty
// line and the line bug; --B-- closes the body. The boundary must not occur inside a value or an
// image.
QByteArray VexaFeedbackService::buildMultipartBody(const QString& boundary,
                                                   const QList<std::pair<QString, QString>>& fields,
                                                   const QList<VexaFeedbackScreenshot>& screenshots)
{
    static const QByteArray crlf("\r\n");
    const QByteArray delimiter = "--" + boundary.toUtf8() + crlf;
    QByteArray body;
    for (const auto& [name, value] : fields) {
        // This is how an empty sender name, version or slug drops out of the upload without submit
        // having to test for it.
        if (value.isEmpty())
            continue;
        body += delimiter;
        body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"" + crlf;
        body += crlf;
        body += value.toUtf8();
        body += crlf;
    }
    for (const VexaFeedbackScreenshot& screenshot : screenshots) {
        QString safeName = screenshot.filename;
        // A quote would end the quoted file name early and a line break would end the header line,
        // so a"b.png is sent as ab.png.
        safeName.remove(QLatin1Char('"')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        body += delimiter;
        body += "Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"" +
                safeName.toUtf8() + "\"" + crlf;
        body += "Content-Type: " + screenshot.mimeType.toUtf8() + crlf;
        body += crlf;
        // The image goes in as raw bytes, without a text conversion, so zero bytes inside it
        // survive.
        body += screenshot.data;
        body += crlf;
    }
    body += "--" + boundary.toUtf8() + "--" + crlf;
    return body;
}

QFuture<VexaFeedbackReceipt>
VexaFeedbackService::submit(const QString& appName, const VexaAppVersion& version,
                            VexaFeedbackKind kind, const QString& email, const QString& senderName,
                            const QString& subject, const QString& message,
                            const QList<VexaFeedbackScreenshot>& screenshots, VexaLanguage language,
                            const std::optional<QString>& baseURL, QNetworkAccessManager& session)
{
    const QString cleanEmail = email.trimmed();
    if (!cleanEmail.contains(QLatin1Char('@')) || !cleanEmail.contains(QLatin1Char('.')) ||
        vexaGraphemeCount(cleanEmail) < 5)
        return failed(VexaFeedbackError::invalidEmail());
    const QString cleanMessage = message.trimmed();
    // Measured on the trimmed text, so surrounding blanks do not help a message reach the minimum
    // of ten.
    if (vexaGraphemeCount(cleanMessage) < 10)
        return failed(VexaFeedbackError::messageTooShort());
    if (screenshots.size() > maxScreenshots)
        return failed(VexaFeedbackError::tooManyScreenshots(maxScreenshots));
    for (const VexaFeedbackScreenshot& screenshot : screenshots) {
        // An image of exactly 5242880 bytes still passes. The division turns the byte limit into
        // the number the error carries: 0x500000 / 0x100000 = 5.
        if (screenshot.data.size() > maxScreenshotBytes)
            return failed(VexaFeedbackError::screenshotTooLarge(maxScreenshotBytes / 0x100000));
    }
    const std::optional<QUrl> endpoint = uploadEndpoint(baseURL);
    if (!endpoint)
        return failed(VexaFeedbackError::invalidEndpoint());

    // A fresh UUID for each upload makes it practically impossible for the boundary to turn up
    // inside a field or an image.
    const QString boundary = QStringLiteral("VexaFeedback-") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QString cleanSubject = subject.trimmed();
    // A missing or very short subject is replaced rather than refused: a bug report for "Vexa
    // Disk" in English gets "Vexa Disk — Bug Report".
    if (vexaGraphemeCount(cleanSubject) < 3)
        cleanSubject = appName + QStringLiteral(" — ") + VexaFeedbackKinds::title(kind, language);

    // For a new app idea the slug is the fixed new_app, whichever app is calling; program_name
    // still carries the calling app's name.
    const QList<std::pair<QString, QString>> fields{
        {QStringLiteral("type"), rawValue(kind)},
        {QStringLiteral("program_slug"),
         kind == VexaFeedbackKind::newApp ? QStringLiteral("new_app") : normalizedAppSlug(appName)},
        {QStringLiteral("program_name"), appName},
        {QStringLiteral("email"), cleanEmail},
        {QStringLiteral("sender_name"), senderName.trimmed()},
        {QStringLiteral("subject"), cleanSubject},
        {QStringLiteral("message"), cleanMessage},
        {QStringLiteral("app_version"), version.shortVersion},
        {QStringLiteral("os_info"), currentOSDescription()},
        {QStringLiteral("locale"), rawValue(language)},
        {QStringLiteral("source"), kSource},
    };

    QNetworkRequest request(*endpoint);
    // Qt counts time without transferred bytes, not the length of the whole upload, so a slow
    // connection is not cut off while data still moves. Expiry before any HTTP status arrives
    // reaches the handler below as a network failure.
    request.setTransferTimeout(kUploadTimeoutMs);
    // The receiver splits the body by this parameter, so it must be the same boundary that
    // buildMultipartBody is given.
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());
    request.setRawHeader("Accept", "application/json");
    // The app's name goes into the header only when nothing in it could end the header line.
    request.setRawHeader("User-Agent", detail::isHeaderSafe(appName)
                                           ? "CorvantOn/" + appName.toUtf8() + " VexaKit"
                                           : QByteArray("CorvantOn VexaKit"));

    // A QPromise cannot be copied and has to outlive this function; the handler's copy of the
    // shared pointer keeps it alive until the reply finishes.
    auto promise = std::make_shared<QPromise<VexaFeedbackReceipt>>();
    QFuture<VexaFeedbackReceipt> future = promise->future();
    promise->start();

    QNetworkReply* reply = session.post(request, buildMultipartBody(boundary, fields, screenshots));
    const qint64 screenshotsSent = screenshots.size();
    // The reply is the context: when the session (its owner) goes away first, the handler and
    // with it the last reference to the promise are dropped, which cancels the future.
    QObject::connect(
        reply, &QNetworkReply::finished, reply, [reply, promise, screenshotsSent, language] {
            // The reply is still emitting its signal here, so deletion is left to the event loop,
            // and the reply stays readable for the rest of the handler.
            reply->deleteLater();
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const QByteArray body = reply->readAll();
            // The status is tested before the network error because Qt also reports an error for
            // answers such as 404, which belong in the rejection branch. Without a status there
            // was no HTTP answer, as when the connection is refused.
            if (!status.isValid()) {
                const QString detail = reply->error() != QNetworkReply::NoError
                                           ? reply->errorString()
                                           : QStringLiteral("Invalid HTTP response");
                promise->setException(
                    std::make_exception_ptr(VexaFeedbackError::networkFailure(detail)));
            } else if (const int code = status.toInt(); code >= 200 && code <= 299) {
                promise->addResult(receiptFrom(body, screenshotsSent, language));
            } else {
                promise->setException(std::make_exception_ptr(
                    VexaFeedbackError::serverRejected(rejectionFrom(body, code))));
            }
            // Each branch above has stored one result or one exception by now, so whoever waits on
            // the future gets an outcome.
            promise->finish();
        });
    return future;
}
