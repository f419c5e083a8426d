#pragma once

#include "Cloud/VexaAIClientError.h"
#include "Cloud/VexaAIProvider.h"
#include "Cloud/VexaHttpTransport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class VexaAIStream;
class VexaCreditsAccountManager;
class VexaCreditsCancellation;

// The live balance a reply of the credits gateway reports.
struct VexaAIBillingBalance {
    std::optional<double> availableUSD;
    std::optional<double> creditsAvailable;

    bool isEmpty() const { return !availableUSD && !creditsAvailable; }
    friend bool operator==(const VexaAIBillingBalance&, const VexaAIBillingBalance&) = default;
};

// Sends one chat turn (a system prompt and a user prompt) over the route a VexaAIConfig names
// and returns the reply's text, whole (complete) or piece by piece (completeStreaming).
//
// The client is a value: it keeps its transport, the account manager it asks for the saved
// credits token, and the receiver of the live balance, and nothing else; every call builds its
// request anew, so copies may be used on several threads at once.
//
// Credentials: the OpenAI-compatible route needs a key; the credits gateway takes the given
// key, else the saved account token, which travels only to the gateway's own origin (https, or
// http on this machine's loopback). A request that carries a credential never follows a
// redirect to another origin. Nothing of a request or reply is logged.
//
// The live balance of every gateway reply goes to `onBillingUpdate` when one is given, else to
// the shared credits store on the GUI thread, always before the caller sees the reply's text or
// the end of its stream.
class VexaAIClient {
public:
    // A streamed line (an event or an Ollama line) longer than this ends the stream with
    // VexaAIClientError::lineTooLong; a one-shot reply body is capped by the transport request's
    // maxBodyBytes.
    static constexpr qsizetype streamLineLimit = 4 * 1024 * 1024;

    // Receives the live balance (available US dollars, available credits); called on the
    // thread that runs the request.
    using BillingUpdate = std::function<void(std::optional<double> availableUSD,
                                             std::optional<double> creditsAvailable)>;

    VexaAIClient(std::shared_ptr<VexaHttpTransport> session,
                 std::shared_ptr<VexaCreditsAccountManager> accountManager,
                 BillingUpdate onBillingUpdate);

    const std::shared_ptr<VexaHttpTransport>& session() const { return session_; }
    const std::shared_ptr<VexaCreditsAccountManager>& accountManager() const
    {
        return accountManager_;
    }
    const BillingUpdate& onBillingUpdate() const { return onBillingUpdate_; }

    // One-shot completion: blocks the calling thread (a local event loop carries the request;
    // do not call it on the GUI thread) and returns the reply's text. Throws VexaAIClientError,
    // or VexaNetworkError when the exchange fails below HTTP, times out (90 s without
    // progress) or is cancelled through `cancellation`.
    QString complete(const QString& systemPrompt, const QString& userPrompt,
                     const VexaAIConfig& config, const std::optional<QString>& apiKey = {},
                     VexaCreditsCancellation* cancellation = nullptr) const;

    // Streaming completion: returns at once with a stream that lives on the calling thread
    // (which must run its event loop). The request starts once control is back in that event
    // loop, so connect to the stream's signals right after the call. See VexaAIStream.
    std::unique_ptr<VexaAIStream>
    completeStreaming(const QString& systemPrompt, const QString& userPrompt,
                      const VexaAIConfig& config, const std::optional<QString>& apiKey = {}) const;

    // The error of a reply whose status lies outside 200-299: the credits gateway's budget and
    // credit errors for status 402, else an HTTP error with the reply's message.
    static VexaAIClientError parseHTTPError(int statusCode, const QByteArray& data);
    // The live balance in a gateway reply: its "corvanton_billing" object first, each value
    // falling back to its response header on its own. Either argument may be absent.
    static VexaAIBillingBalance extractBillingBalance(const VexaHttpResponse* http,
                                                      const QJsonObject* jsonObject);
    // A finite number from a JSON number or from a text that reads as one; none otherwise.
    static std::optional<double> parseFiniteDouble(const QJsonValue& value);
    // The reply text of a one-shot reply (chat completions, Ollama chat or generate).
    static std::optional<QString> extractNonStreamingContent(const QJsonObject& object);
    // The piece of text one streamed event or line carries.
    static std::optional<QString> extractOpenAIStreamDelta(const QJsonObject& object);
    static std::optional<QString> extractOllamaStreamDelta(const QJsonObject& object);

    // The bearer credential a request to `endpoint` carries: none for a local Ollama, else the
    // given key, or for the credits gateway the saved account token, which goes only to the
    // gateway it belongs to. Throws missingAPIKey when there is none fit to send.
    std::optional<QString> credential(const VexaAIConfig& config, const QUrl& endpoint,
                                      const std::optional<QString>& apiKey) const;

private:
    friend class VexaAIStream;

    // The request both forms send. Throws invalidEndpoint or missingAPIKey.
    VexaHttpRequest buildRequest(const QString& systemPrompt, const QString& userPrompt,
                                 const VexaAIConfig& config, const std::optional<QString>& apiKey,
                                 bool stream) const;
    void notifyBillingUpdate(std::optional<double> availableUSD,
                             std::optional<double> creditsAvailable) const;

    std::shared_ptr<VexaHttpTransport> session_;
    std::shared_ptr<VexaCreditsAccountManager> accountManager_;
    BillingUpdate onBillingUpdate_;
};

// A streaming completion in progress. It emits pieceReceived for every non-empty piece of the
// reply's text in order, and then finished() exactly once: after the whole reply (for the
// credits gateway only once the balance has been forwarded), when the request failed (error()
// tells why; no balance is forwarded), or when the consumer cancelled it. Destroying the
// stream stops it silently. Use it on the thread that created it.
class VexaAIStream : public QObject {
    Q_OBJECT

public:
    ~VexaAIStream() override;

    // Stops the request at once; the stream ends normally, without an error and without
    // forwarding a balance. Nothing happens when it has ended already.
    void cancel();

    bool isFinished() const { return finished_; }
    // After finished(): the failure (VexaAIClientError, VexaNetworkError), or none.
    std::exception_ptr error() const { return error_; }
    // The failure's text in the current language; empty without one.
    QString errorDescription() const;

Q_SIGNALS:
    void pieceReceived(const QString& piece);
    void finished();

private:
    friend class VexaAIClient;
    VexaAIStream(const VexaAIClient& client, const QString& systemPrompt, const QString& userPrompt,
                 const VexaAIConfig& config, const std::optional<QString>& apiKey);

    void start();
    void handleResponse(const VexaHttpResponse& response);
    void handleData(const QByteArray& bytes);
    void handleFinished(std::exception_ptr error);
    // Hands the complete lines of pending_ over one at a time; re-entered calls return at once.
    void drainLines();
    // Handles one line of a successful reply; false once the stream has ended (or is gone).
    bool handleLine(const QByteArray& line);
    bool handleOllamaLine(const QByteArray& line);
    bool handleEventLine(const QByteArray& line);
    // Emits a piece; false when the consumer ended or dropped the stream meanwhile.
    bool yieldPiece(const QString& piece);
    void endNormally();
    void endWithError(std::exception_ptr error);

    VexaAIClient client_;
    QString systemPrompt_;
    QString userPrompt_;
    VexaAIConfig config_;
    std::optional<QString> apiKey_;

    std::unique_ptr<VexaHttpExchange> exchange_;
    std::optional<VexaHttpResponse> response_;
    VexaAIBillingBalance balance_;
    QByteArray errorBody_;
    QByteArray pending_;      // bytes not handed over yet
    qsizetype scanned_ = 0;   // the first bytes of pending_ that hold no line break
    bool draining_ = false;   // drainLines() is running (further down the stack)
    bool endArrived_ = false; // the exchange ended while a line was being handled
    std::exception_ptr endError_;
    bool finished_ = false;
    std::exception_ptr error_;
};

namespace detail {
// Hands a live balance to `callback` when one is given, else to the shared credits store on
// the GUI thread (waiting until the store has it, when called from another thread). The AI
// client and the agent chat engine forward every gateway balance through here.
void deliverLiveBillingBalance(const VexaAIClient::BillingUpdate& callback,
                               std::optional<double> availableUSD,
                               std::optional<double> creditsAvailable);
} // namespace detail
