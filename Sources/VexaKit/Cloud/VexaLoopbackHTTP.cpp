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
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace VexaLoopbackHTTP {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds what is buffered for one connection, the stack buffer in readAvailable and what
// requestTarget parses, so the three stay in step.
constexpr std::size_t kRequestLineLimit = 8192;
// Connections open at once while their request lines come in.
constexpr std::size_t kMostPendingClients = 16;
// The longest wait the listener takes on; longer time-outs are cut to it.
constexpr double kLongestTimeoutSeconds = 7 * 24 * 3600;

// Both literals are read as UTF-8, which the Turkish letters need.
QString text(VexaLanguage language, const char* en, const char* tr)
{
    return vexaText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
}

// Throws in place of returning, so bindEphemeralLoopback can go on after each check without an
// else; unwinding destroys its Listener and with it the socket.
[[noreturn]] void failSetup(const char* en, const char* tr)
{
    throw VexaCreditsError::signInFailed(text(VexaLanguageInfo::current(), en, tr));
}

// The pointers refer to string literals, which live as long as the program, so the struct can be
// returned by value.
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
        // The messages are empty because serve passes the portal's own text for this page.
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
    // The accept loop sends neither this page nor the failure page; they are for the holder of the
    // hit's connection.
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
    // Reached only by a value outside the enumerators, since each case returns.
    return {};
}

// Send and receive time-outs for blocking use.
void setTimeouts(int fd)
{
    // Five seconds bound each single recv or send call, not the whole exchange. A send that could
    // pass on nothing in that time fails, and writeRawResponse then stops.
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
    // On Linux both names have the same value, and a second case label with that value would not
    // compile.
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
    // Running out of descriptors (EMFILE), for example, ends up here, and the loop then ends the
    // sign-in with the error number.
    default:
        return false;
    }
}

// The query items that have a value, names and values percent-decoded; the last of repeated
// names wins. "+" stays "+".
QHash<QString, QString> queryValues(const QUrl& url)
{
    QHash<QString, QString> values;
    // The query is split while still percent-encoded, so an encoded "&" or "=" stays inside its
    // value: "code=a%26b&state=x" gives code "a&b" and state "x".
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    for (const QByteArray& item : query.split('&')) {
        // Only the first "=" separates, so "a=b=c" gives the value "b=c"; an item without one is
        // skipped.
        const qsizetype equals = item.indexOf('=');
        if (equals < 0)
            continue;
        values.insert(QUrl::fromPercentEncoding(item.left(equals)),
                      QUrl::fromPercentEncoding(item.mid(equals + 1)));
    }
    return values;
}

// Leaves the descriptor open: the connection is closed when its PendingClient is reset or dropped.
void answer(int fd, Page page, VexaLanguage language,
            const std::optional<QString>& message = std::nullopt)
{
    writeRawResponse(fd, pageResponse(page, language, message));
}

} // namespace

QString escapeHtml(const QString& text)
{
    QString escaped = text;
    // "&" has to go first. Done last, it would escape the entities made by the other steps: "<"
    // would become "&lt;" and then "&amp;lt;".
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
    // A given message wins even when it is empty; only an absent one falls back to the page's own
    // text. Either way it is escaped, as it may come from the query.
    const QString body = escapeHtml(message ? *message : text(language, p.messageEn, p.messageTr));
    // Turned into UTF-8 before the header is built, because Content-Length counts bytes, not
    // characters: "Bağlantı" has 8 characters but 10 bytes.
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
    // For example 0.02 s gives 100 ms, 3.5 s gives 3500 ms and 600 s gives 60000 ms. Because of
    // the lower bound a deadline may be noticed up to about 100 ms late; the upper bound only
    // causes an extra pass of the loop.
    const double ms = std::clamp(remainingSeconds * 1000.0, 100.0, 60000.0);
    // NaN has no int value, so it is caught before the conversion and takes the shortest wait.
    return std::isnan(ms) ? 100 : int(ms);
}

Listener bindEphemeralLoopback()
{
    Listener listener;
    // Non-blocking, because the accept loop takes connections until accept4 reports EAGAIN; on a
    // blocking socket that last call would hang and neither deadline nor cancelling would be seen.
    listener.fd = std::make_unique<detail::VexaUniqueFd>(
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const detail::VexaUniqueFd& fd = *listener.fd;
    if (!fd.isOpen())
        failSetup("Could not open local loopback socket.", "Yerel bağlantı soketi açılamadı.");
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose a free port, which getsockname reads back below.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        failSetup("Could not bind loopback callback port.", "Yerel geri çağrı portu bağlanamadı.");
    // From here on the system queues connections, so the browser may connect before the accept
    // loop has started.
    if (::listen(fd.get(), 8) != 0)
        failSetup("Could not listen on loopback callback port.",
                  "Yerel geri çağrı portu dinlenemedi.");
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        ntohs(bound.sin_port) == 0)
        failSetup("Could not determine assigned loopback port.", "Atanan yerel port okunamadı.");
    // The port comes back in network byte order; callers get it in host order, ready to put into a
    // URL.
    listener.port = ntohs(bound.sin_port);
    return listener;
}

// Runs the loop with the cancellation attached and turns its result into a return value or an
// exception.
VexaLoopbackCallbackHit awaitCallback(int listenFD, const QString& expectedState,
                                      double timeoutSeconds, VexaLoopbackCancelSignal& signal,
                                      VexaCreditsCancellation* cancellation)
{
    quint64 handler = 0;
    // The handler holds `signal` by reference, so it must be removed before this call returns and
    // the caller may destroy the signal.
    if (cancellation)
        handler = cancellation->addHandler([&signal] { signal.cancel(); });
    // The loop hands its errors back as values, so the removal below is reached after a time-out,
    // a cancel or a failure as well as after a hit.
    auto result = blockingAcceptLoop(listenFD, expectedState, timeoutSeconds, signal);
    if (cancellation)
        cancellation->removeHandler(handler);
    if (auto* error = std::get_if<VexaCreditsError>(&result))
        throw *error;
    // Moved, since the hit owns its descriptor through a unique_ptr and cannot be copied.
    return std::move(std::get<VexaLoopbackCallbackHit>(result));
}

namespace {

// A connection whose request line is still coming in.
struct PendingClient {
    // Null once serve has moved the descriptor into a hit or the loop has closed it.
    std::unique_ptr<detail::VexaUniqueFd> fd;
    QByteArray bytes;
    // Set once at accept and not extended by later bytes: a client sending one byte a second still
    // loses its connection after about five seconds.
    Clock::time_point deadline;
};

// `complete` means that the bytes can be judged, not that they form a valid request line; `gone`
// means that the connection is dropped without an answer.
enum class ReadState { waiting, complete, gone };

// Takes what the client has sent so far, without waiting. Complete once the request line has
// ended, the limit is reached or the client finished sending.
ReadState readAvailable(PendingClient& client)
{
    char buffer[kRequestLineLimit];
    for (;;) {
        // Cannot wrap below zero, because recv is never asked for more than the room left: with
        // 8000 bytes held it may take 192 more.
        const std::size_t room = kRequestLineLimit - std::size_t(client.bytes.size());
        if (room == 0)
            return ReadState::complete;
        const ssize_t n = ::recv(client.fd->get(), buffer, room, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::waiting : ReadState::gone;
        // The client has closed its sending side. Bytes without a line end are still judged, since
        // requestTarget accepts a line that simply stops.
        if (n == 0)
            return client.bytes.isEmpty() ? ReadState::gone : ReadState::complete;
        client.bytes.append(buffer, n);
        // The whole buffer is searched, not just the new bytes, because "\r" may end one read and
        // "\n" begin the next.
        if (client.bytes.contains("\r\n"))
            return ReadState::complete;
    }
}

} // namespace

std::variant<VexaLoopbackCallbackHit, VexaCreditsError>
blockingAcceptLoop(int listenFD, const QString& expectedState, double timeoutSeconds,
                   VexaLoopbackCancelSignal& signal)
{
    // NaN is replaced first: std::max would hand it on, and the deadline could not be computed
    // from it.
    double seconds = std::isnan(timeoutSeconds) ? 1.0 : std::max(timeoutSeconds, 1.0);
    // Keeps the conversion to clock ticks in range: 1e300 seconds is cut to 604800, where it would
    // otherwise overflow the clock's integer count.
    seconds = std::min(seconds, kLongestTimeoutSeconds);
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(seconds));
    const VexaLanguage language = VexaLanguageInfo::current();

    // A cancel that came before the loop began ends it without a poll.
    if (signal.isCancelled())
        return VexaCreditsError::signInCancelled();

    // Connections are served side by side: one that sends nothing (a browser's spare
    // connection) or dribbles its request line cannot hold up the browser's callback. Each has
    // requestLineSeconds in all for its request line; the sign-in's deadline and the cancel
    // pipe are watched all the while.
    std::vector<PendingClient> clients;

    // What a finished request line means: a hit, an end of the sign-in, or none (the
    // connection is answered and closed, the wait goes on).
    const auto serve = [&](PendingClient& client)
        -> std::optional<std::variant<VexaLoopbackCallbackHit, VexaCreditsError>> {
        const int fd = client.fd->get();
        // Bytes without a usable target get no answer; the caller just closes the connection.
        const std::optional<QString> target = requestTarget(client.bytes);
        if (!target)
            return std::nullopt;
        const QUrl url(QStringLiteral("http://127.0.0.1") + *target, QUrl::StrictMode);
        const QString path = url.path(QUrl::FullyDecoded);
        if (!url.isValid()) {
            answer(fd, Page::invalidRequest, language);
            return std::nullopt;
        }
        // Browsers ask for the icon on their own; without this branch such a request would get the
        // missing-code page. No other path is singled out: the query alone decides.
        if (path == QLatin1String("/favicon.ico") || path == QLatin1String("/robots.txt")) {
            writeRawResponse(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
            return std::nullopt;
        }
        const QHash<QString, QString> values = queryValues(url);
        const QString error = values.value(QStringLiteral("error"));
        // Trimmed before the test, so a code made only of spaces counts as missing.
        const QString code = values.value(QStringLiteral("code")).trimmed();
        if (error.isEmpty() && code.isEmpty()) {
            answer(fd, Page::missingCode, language);
            return std::nullopt;
        }
        // Only the page this sign-in sent to the portal knows the state: a callback without it
        // may come from anywhere.
        const QString state = values.value(QStringLiteral("state")).trimmed();
        // The empty test keeps a callback without a state from matching when expectedState is
        // itself empty.
        const bool stateMatches = !state.isEmpty() && state == expectedState;
        // An error is looked at before the code, so a query with both, such as
        // "error=denied&code=1", never becomes a hit.
        if (!error.isEmpty()) {
            if (!stateMatches) {
                // An error any local page could send: it neither ends the sign-in nor puts its
                // words before the user.
                answer(fd, Page::verificationFailed, language);
                return std::nullopt;
            }
            // The description, when the query has one, replaces the bare error value both on the
            // page and in the returned error.
            const QString message = values.contains(QStringLiteral("error_description"))
                                        ? values.value(QStringLiteral("error_description"))
                                        : error;
            answer(fd, Page::connectionDeclined, language, message);
            return VexaCreditsError::signInFailed(message);
        }
        if (!stateMatches) {
            answer(fd, Page::verificationFailed, language);
            return VexaCreditsError::signInFailed(
                text(VexaLanguageInfo::current(), "OAuth state mismatch during loopback sign-in.",
                     "Geri çağrı güvenlik doğrulaması başarısız oldu."));
        }
        // The browser's connection goes back to blocking writes with a time-out, for the
        // final page.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // These time-outs matter only now that the socket blocks; without them a browser that
        // stops reading could hold the final write for ever.
        setTimeouts(fd);
        VexaLoopbackCallbackHit hit;
        hit.code = code;
        // Leaves client.fd null, so the client must not be used again; both callers return the
        // outcome at once.
        hit.clientFD = std::move(client.fd);
        return hit;
    };

    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return VexaCreditsError::signInTimedOut();
        // Dropping a client closes its socket. This happens before the poll list is built, so that
        // the list and `clients` have the same order.
        std::erase_if(clients, [now](const PendingClient& c) { return c.deadline <= now; });

        // The wait ends at the earliest deadline: with 300 s left for the sign-in and 4.2 s for
        // one client, poll waits 4200 ms.
        Clock::time_point wakeUp = deadline;
        for (const PendingClient& c : clients)
            wakeUp = std::min(wakeUp, c.deadline);

        // Read anew on each pass, since the signal may have been closed meanwhile and then gives
        // -1.
        const int pipeFD = signal.readFD();
        std::vector<pollfd> fds;
        fds.reserve(clients.size() + 2);
        // The positions are relied on below: 0 is the listener, 1 the pipe and i + 2 the client at
        // index i.
        fds.push_back({listenFD, POLLIN, 0});
        fds.push_back({pipeFD, POLLIN, 0}); // a negative descriptor is skipped by poll
        for (const PendingClient& c : clients)
            fds.push_back({c.fd->get(), POLLIN, 0});
        const int polled =
            ::poll(fds.data(), nfds_t(fds.size()),
                   pollTimeoutMs(std::chrono::duration<double>(wakeUp - now).count()));
        if (polled < 0) {
            // An interrupted poll starts the pass over, which works out the remaining time again.
            if (errno == EINTR)
                continue;
            return VexaCreditsError::signInFailed(QStringLiteral("Loopback poll error (") +
                                                  QString::number(errno) + QStringLiteral(")."));
        }
        // The flag is tested beside the pipe because it is the only sign of a cancel when there is
        // no pipe.
        if (signal.isCancelled() ||
            (pipeFD >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP))))
            return VexaCreditsError::signInCancelled();

        // The connections that have something to say, in the order they came.
        for (std::size_t i = 0; i < clients.size(); ++i) {
            // Error and hang-up events count too, though only POLLIN was asked for; recv then
            // tells what happened.
            if (!fds[i + 2].revents)
                continue;
            PendingClient& client = clients[i];
            const ReadState read = readAvailable(client);
            if (read == ReadState::waiting)
                continue;
            if (read == ReadState::complete)
                if (auto outcome = serve(client))
                    return std::move(*outcome);
            // Only closed here and erased after the loop: erasing at once would shift the later
            // clients away from their poll entries.
            client.fd.reset();
        }
        std::erase_if(clients, [](const PendingClient& c) { return !c.fd || !c.fd->isOpen(); });

        if (!(fds[0].revents & POLLIN))
            continue;
        // The connections waiting to be accepted (a bounded number per pass, so that the
        // deadline and the cancel pipe are looked at again). The oldest pending one makes room
        // when too many are open at once.
        for (std::size_t accepted = 0; accepted < kMostPendingClients; ++accepted) {
            PendingClient client;
            client.fd = std::make_unique<detail::VexaUniqueFd>(
                ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!client.fd->isOpen()) {
                // Saved at once, before another call can overwrite errno.
                const int error = errno;
                // The queue is empty, so the pass is over. This test must precede
                // isRetriedAcceptError, which counts EAGAIN as retriable and would spin through
                // the remaining attempts.
                if (error == EAGAIN || error == EWOULDBLOCK)
                    break;
                if (isRetriedAcceptError(error))
                    continue;
                return VexaCreditsError::signInFailed(QStringLiteral("Loopback accept error (") +
                                                      QString::number(error) +
                                                      QStringLiteral(")."));
            }
            client.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(requestLineSeconds));
            // A browser sends its request with the connection: try it at once.
            const ReadState read = readAvailable(client);
            if (read == ReadState::gone)
                continue;
            if (read == ReadState::complete) {
                if (auto outcome = serve(client))
                    return std::move(*outcome);
                continue;
            }
            // New clients are appended, so the first one is the oldest; erasing it closes its
            // connection unanswered.
            if (clients.size() >= kMostPendingClients)
                clients.erase(clients.begin());
            clients.push_back(std::move(client));
        }
        // Catches a cancel made while connections were being accepted, before another poll begins.
        if (signal.isCancelled())
            return VexaCreditsError::signInCancelled();
    }
}

// For "GET /cb?code=1 HTTP/1.1" the result is "/cb?code=1". The method word is not checked.
std::optional<QString> requestTarget(const QByteArray& received)
{
    const QByteArray bytes = received.left(qsizetype(kRequestLineLimit));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    // All the bytes are tested, not just the first line, so a byte that is not UTF-8 in headers
    // read along with it also gives none.
    if (decoder.hasError())
        return std::nullopt;
    // Without a line end indexOf gives -1, and left(-1) keeps the whole text.
    const QString line = text.left(text.indexOf(QLatin1String("\r\n")));
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2)
        return std::nullopt;
    return words[1];
}

void writeRawResponse(int fd, const QByteArray& bytes)
{
    // send may take only part of the bytes, so the rest is offered again from this offset.
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a connection closed by the browser an ordinary error instead of a
        // SIGPIPE that would end the process.
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // On a non-blocking socket a full send buffer also ends the write here, so a client that
        // does not read cannot hold up the accept loop.
        if (n <= 0)
            return;
        sent += n;
    }
}

} // namespace VexaLoopbackHTTP
