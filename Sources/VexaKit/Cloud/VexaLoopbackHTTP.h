#pragma once

#include "Cloud/VexaCreditsError.h"
#include "Localization/VexaLanguage.h"
#include "Utilities/VexaUniqueFd.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

class VexaCreditsCancellation;
class VexaLoopbackCancelSignal;

// The browser's way back after the portal's connect page: the authorization code, and the
// still-open connection that is to receive the final page (owned: closed when dropped).
struct VexaLoopbackCallbackHit {
    QString code;
    std::unique_ptr<detail::VexaUniqueFd> clientFD;
};

// The one-shot HTTP listener of the browser sign-in, on plain sockets bound to 127.0.0.1.
// All calls block; they never raise SIGPIPE and every descriptor is close-on-exec.
namespace VexaLoopbackHTTP {

struct Listener {
    std::unique_ptr<detail::VexaUniqueFd> fd;
    quint16 port = 0;
};

// A listening socket on 127.0.0.1 with a port the system chose. Throws
// VexaCreditsError::signInFailed (nothing is left open then).
Listener bindEphemeralLoopback();

// Waits on the calling thread for the callback (blockingAcceptLoop); cancelling
// `cancellation` wakes the wait through `signal`. Throws the loop's error.
VexaLoopbackCallbackHit awaitCallback(int listenFD, const QString& expectedState,
                                      double timeoutSeconds, VexaLoopbackCancelSignal& signal,
                                      VexaCreditsCancellation* cancellation);

// The longest time one connection has for its whole request line.
inline constexpr double requestLineSeconds = 5.0;

// Serves connections until one brings a code with the expected state, the portal reports an
// error with the expected state, a code comes with a state that does not match, the time-out
// (at least 1 second) passes or `signal` is cancelled. A callback whose state is missing, empty
// or different is refused; an error callback without the expected state is refused and the
// wait goes on. Up to 16 connections are read side by side; each has requestLineSeconds for
// its request line (at most 8192 bytes) before it is closed unanswered.
std::variant<VexaLoopbackCallbackHit, VexaCreditsError>
blockingAcceptLoop(int listenFD, const QString& expectedState, double timeoutSeconds,
                   VexaLoopbackCancelSignal& signal);

// The target (second word) of the request line in the first 8192 bytes received; none when
// there is no such word or the bytes are not UTF-8.
std::optional<QString> requestTarget(const QByteArray& received);
// Writes all bytes, or until a write fails.
void writeRawResponse(int fd, const QByteArray& bytes);

// The pages the listener and the sign-in answer the browser with.
enum class Page {
    invalidRequest,
    connectionDeclined, // shows the portal's message
    verificationFailed,
    missingCode,
    success,
    failure,
};
// The whole raw HTTP response of a page in `language`; `message` replaces the page's own
// message (the portal's text for connectionDeclined).
QByteArray pageResponse(Page page, VexaLanguage language,
                        const std::optional<QString>& message = std::nullopt);
// Title and message escaped for HTML: & < > and the double quote.
QString escapeHtml(const QString& text);
// The poll time-out for the seconds left: at most 60 s, at least 100 ms.
int pollTimeoutMs(double remainingSeconds);

} // namespace VexaLoopbackHTTP
