#include "Cloud/VexaLoopbackHTTP.h"

#include "Cloud/VexaCreditsCancellation.h"
#include "Cloud/VexaLoopbackCancelSignal.h"
#include "Localization/VexaText.h"

#include <QHash>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace VexaLoopbackHTTP {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kRequestLineLimit = 8192;
// The longest wait the listener takes on; longer time-outs are cut to it.
constexpr double kLongestTimeoutSeconds = 7 * 24 * 3600;

QString text(VexaLanguage language, const char* en, const char* tr)
{
    return vexaText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
}

[[noreturn]] void failSetup(const char* en, const char* tr)
{
    throw VexaCreditsError::signInFailed(text(VexaLanguageInfo::current(), en, tr));
}

struct PageText {
    int status;
    const char* reason;
    const char* titleEn;
    const char* titleTr;
    const char* messageEn;
    const char* messageTr;
    const char* accent;
};

PageText pageText(Page page)
{
    switch (page) {
    case Page::invalidRequest:
        return {400,
                "Bad Request",
                "Invalid request",
                "Geçersiz istek",
                "You can close this tab and try again.",
                "Bu sekmeyi kapatıp yeniden deneyebilirsiniz.",
                "#ff647c"};
    case Page::connectionDeclined:
        return {400, "Bad Request", "Connection declined", "Bağlantı reddedildi", "",
                "",  "#ff647c"};
    case Page::verificationFailed:
        return {400,
                "Bad Request",
                "Connection verification failed",
                "Bağlantı doğrulanamadı",
                "Security state mismatch. Please close this tab and try again.",
                "Güvenlik durumu uyuşmadı. Bu sekmeyi kapatıp yeniden deneyebilirsiniz.",
                "#ff647c"};
    case Page::missingCode:
        return {400,
                "Bad Request",
                "Missing authorization code",
                "Yetkilendirme kodu eksik",
                "You can close this tab and try connecting again.",
                "Bu sekmeyi kapatıp yeniden bağlanmayı deneyebilirsiniz.",
                "#ffb84d"};
    case Page::success:
        return {200,
                "OK",
                "✓ CorvantOn Account Connected",
                "✓ CorvantOn Hesabı Bağlandı",
                "Your shared credits are ready across all CorvantOn apps. You can close this "
                "browser tab.",
                "Ortak kredileriniz tüm CorvantOn uygulamalarında kullanıma hazır. Bu tarayıcı "
                "sekmesini kapatabilirsiniz.",
                "#3ee6a8"};
    case Page::failure:
        return {400,
                "Bad Request",
                "Connection code expired or invalid",
                "Bağlantı kodu geçersiz veya süresi doldu",
                "Please return to your CorvantOn app and click Connect again.",
                "Lütfen CorvantOn uygulamanıza dönüp yeniden Bağlan düğmesine tıklayın.",
                "#ff647c"};
    }
    return {};
}

void setTimeouts(int fd)
{
    const timeval five{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &five, sizeof five);
}

// accept(2) errors that only mean the pending connection went away: try the next one.
bool isRetriedAcceptError(int error)
{
    switch (error) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

// The query items that have a value, names and values percent-decoded; the last of repeated
// names wins. "+" stays "+".
QHash<QString, QString> queryValues(const QUrl& url)
{
    QHash<QString, QString> values;
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    for (const QByteArray& item : query.split('&')) {
        const qsizetype equals = item.indexOf('=');
        if (equals < 0)
            continue;
        values.insert(QUrl::fromPercentEncoding(item.left(equals)),
                      QUrl::fromPercentEncoding(item.mid(equals + 1)));
    }
    return values;
}

void answer(int fd, Page page, VexaLanguage language,
            const std::optional<QString>& message = std::nullopt)
{
    writeRawResponse(fd, pageResponse(page, language, message));
}

} // namespace

QString escapeHtml(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    escaped.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return escaped;
}

QByteArray pageResponse(Page page, VexaLanguage language, const std::optional<QString>& message)
{
    const PageText p = pageText(page);
    const QString title = escapeHtml(text(language, p.titleEn, p.titleTr));
    const QString body = escapeHtml(message ? *message : text(language, p.messageEn, p.messageTr));
    const QByteArray html =
        (QStringLiteral(
             "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>") +
         title +
         QStringLiteral(
             "</title></head>\n<body "
             "style=\"font-family:-apple-system,BlinkMacSystemFont,system-ui,"
             "sans-serif;background:#0d0e1a;color:#f8fafc;padding:48px;text-align:center;line-"
             "height:1.5\">\n<div style=\"max-width:460px;margin:0 "
             "auto;padding:28px;border-radius:16px;background:rgba(255,255,255,0.06);border:1px "
             "solid rgba(255,255,255,0.14)\">\n<h2 style=\"color:") +
         QString::fromLatin1(p.accent) + QStringLiteral(";margin:0 0 12px 0\">") + title +
         QStringLiteral("</h2>\n<p style=\"color:rgba(255,255,255,0.78);margin:0\">") + body +
         QStringLiteral("</p>\n</div>\n</body>\n</html>"))
            .toUtf8();
    return "HTTP/1.1 " + QByteArray::number(p.status) + ' ' + p.reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
}

int pollTimeoutMs(double remainingSeconds)
{
    const double ms = std::clamp(remainingSeconds * 1000.0, 100.0, 60000.0);
    return std::isnan(ms) ? 100 : int(ms);
}

Listener bindEphemeralLoopback()
{
    Listener listener;
    listener.fd = std::make_unique<detail::VexaUniqueFd>(
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const detail::VexaUniqueFd& fd = *listener.fd;
    if (!fd.isOpen())
        failSetup("Could not open local loopback socket.", "Yerel bağlantı soketi açılamadı.");
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        failSetup("Could not bind loopback callback port.", "Yerel geri çağrı portu bağlanamadı.");
    if (::listen(fd.get(), 8) != 0)
        failSetup("Could not listen on loopback callback port.",
                  "Yerel geri çağrı portu dinlenemedi.");
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        ntohs(bound.sin_port) == 0)
        failSetup("Could not determine assigned loopback port.", "Atanan yerel port okunamadı.");
    listener.port = ntohs(bound.sin_port);
    return listener;
}

VexaLoopbackCallbackHit awaitCallback(int listenFD, const QString& expectedState,
                                      double timeoutSeconds, VexaLoopbackCancelSignal& signal,
                                      VexaCreditsCancellation* cancellation)
{
    quint64 handler = 0;
    if (cancellation)
        handler = cancellation->addHandler([&signal] { signal.cancel(); });
    auto result = blockingAcceptLoop(listenFD, expectedState, timeoutSeconds, signal);
    if (cancellation)
        cancellation->removeHandler(handler);
    if (auto* error = std::get_if<VexaCreditsError>(&result))
        throw *error;
    return std::move(std::get<VexaLoopbackCallbackHit>(result));
}

std::variant<VexaLoopbackCallbackHit, VexaCreditsError>
blockingAcceptLoop(int listenFD, const QString& expectedState, double timeoutSeconds,
                   VexaLoopbackCancelSignal& signal)
{
    double seconds = std::isnan(timeoutSeconds) ? 1.0 : std::max(timeoutSeconds, 1.0);
    seconds = std::min(seconds, kLongestTimeoutSeconds);
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(seconds));
    const VexaLanguage language = VexaLanguageInfo::current();

    if (signal.isCancelled())
        return VexaCreditsError::signInCancelled();

    for (;;) {
        const double remaining = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (remaining <= 0)
            return VexaCreditsError::signInTimedOut();

        const int pipeFD = signal.readFD();
        pollfd fds[2] = {{listenFD, POLLIN, 0}, {pipeFD, POLLIN, 0}};
        const nfds_t count = pipeFD >= 0 ? 2 : 1;
        const int polled = ::poll(fds, count, pollTimeoutMs(remaining));
        if (polled < 0) {
            if (errno == EINTR)
                continue;
            return VexaCreditsError::signInFailed(QStringLiteral("Loopback poll error (") +
                                                  QString::number(errno) + QStringLiteral(")."));
        }
        if (signal.isCancelled() || (count == 2 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP))))
            return VexaCreditsError::signInCancelled();
        if (polled == 0 || !(fds[0].revents & POLLIN))
            continue;

        auto client = std::make_unique<detail::VexaUniqueFd>(
            ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC));
        if (!client->isOpen()) {
            const int error = errno;
            if (isRetriedAcceptError(error))
                continue;
            return VexaCreditsError::signInFailed(QStringLiteral("Loopback accept error (") +
                                                  QString::number(error) + QStringLiteral(")."));
        }
        setTimeouts(client->get());

        if (const std::optional<QString> target = readRequestTarget(client->get())) {
            const QUrl url(QStringLiteral("http://127.0.0.1") + *target, QUrl::StrictMode);
            const QString path = url.path(QUrl::FullyDecoded);
            if (!url.isValid()) {
                answer(client->get(), Page::invalidRequest, language);
            } else if (path == QLatin1String("/favicon.ico") ||
                       path == QLatin1String("/robots.txt")) {
                writeRawResponse(client->get(),
                                 "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
            } else {
                const QHash<QString, QString> values = queryValues(url);
                const QString error = values.value(QStringLiteral("error"));
                if (!error.isEmpty()) {
                    const QString message = values.contains(QStringLiteral("error_description"))
                                                ? values.value(QStringLiteral("error_description"))
                                                : error;
                    answer(client->get(), Page::connectionDeclined, language, message);
                    return VexaCreditsError::signInFailed(message);
                }
                const QString code = values.value(QStringLiteral("code")).trimmed();
                const QString state = values.value(QStringLiteral("state")).trimmed();
                if (!code.isEmpty()) {
                    // Only the page this sign-in sent to the portal knows the state: a
                    // callback without it may come from anywhere.
                    if (state.isEmpty() || state != expectedState) {
                        answer(client->get(), Page::verificationFailed, language);
                        return VexaCreditsError::signInFailed(
                            text(VexaLanguageInfo::current(),
                                 "OAuth state mismatch during loopback sign-in.",
                                 "Geri çağrı güvenlik doğrulaması başarısız oldu."));
                    }
                    VexaLoopbackCallbackHit hit;
                    hit.code = code;
                    hit.clientFD = std::move(client);
                    return hit;
                }
                answer(client->get(), Page::missingCode, language);
            }
        }
        client.reset();
        if (signal.isCancelled())
            return VexaCreditsError::signInCancelled();
    }
}

std::optional<QString> readRequestTarget(int fd)
{
    QByteArray bytes;
    char buffer[kRequestLineLimit];
    while (std::size_t(bytes.size()) < kRequestLineLimit) {
        const ssize_t n = ::recv(fd, buffer, kRequestLineLimit - std::size_t(bytes.size()), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, n);
        if (bytes.contains("\r\n"))
            break;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    const QString line = text.left(text.indexOf(QLatin1String("\r\n")));
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2)
        return std::nullopt;
    return words[1];
}

void writeRawResponse(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += n;
    }
}

} // namespace VexaLoopbackHTTP
