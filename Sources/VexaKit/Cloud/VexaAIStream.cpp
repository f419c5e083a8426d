// The streaming form of the AI client: Ollama answers with one JSON object per line, the
// OpenAI-compatible endpoints and the credits gateway with server-sent events. The body is read
// line by line as it arrives and every piece of text is handed over at once.
#include "Cloud/VexaAIClient.h"

#include "Utilities/VexaError.h"
#include "Utilities/VexaJsonObject.h"

#include <QPointer>
#include <utility>

namespace {

// The error body of a failed reply is read only this far.
constexpr qsizetype kErrorBodyLimit = 8192;
// A line of a reply longer than this ends the stream with an error.
constexpr qsizetype kLineLimit = VexaAIClient::streamLineLimit;

bool startsWith(const QByteArray& line, const char* prefix)
{
    return line.startsWith(QByteArrayView(prefix));
}

} // namespace

VexaAIStream::VexaAIStream(const VexaAIClient& client, const QString& systemPrompt,
                           const QString& userPrompt, const VexaAIConfig& config,
                           const std::optional<QString>& apiKey)
    : client_(client), systemPrompt_(systemPrompt), userPrompt_(userPrompt), config_(config),
      apiKey_(apiKey)
{
    // Started from the event loop, so that the caller has connected its handlers and every
    // outcome, a failure to build the request included, reaches them.
    QMetaObject::invokeMethod(this, &VexaAIStream::start, Qt::QueuedConnection);
}

VexaAIStream::~VexaAIStream()
{
    exchange_.reset();
}

void VexaAIStream::cancel()
{
    if (finished_)
        return;
    finished_ = true;
    exchange_.reset();
    Q_EMIT finished();
}

QString VexaAIStream::errorDescription() const
{
    return VexaError::describe(error_);
}

void VexaAIStream::start()
{
    if (finished_)
        return;
    VexaHttpRequest request;
    try {
        request = client_.buildRequest(systemPrompt_, userPrompt_, config_, apiKey_, true);
    } catch (...) {
        endWithError(std::current_exception());
        return;
    }
    VexaHttpHandlers handlers;
    handlers.onResponse = [this](const VexaHttpResponse& response) { handleResponse(response); };
    handlers.onData = [this](const QByteArray& bytes) { handleData(bytes); };
    handlers.onFinished = [this](std::exception_ptr error) { handleFinished(error); };
    exchange_ = client_.session()->start(request, std::move(handlers));
}

void VexaAIStream::handleResponse(const VexaHttpResponse& response)
{
    response_ = response;
    if (response.isSuccess() && config_.provider == VexaAIProvider::corvantOnCredits)
        balance_ = VexaAIClient::extractBillingBalance(&response, nullptr);
}

void VexaAIStream::handleData(const QByteArray& bytes)
{
    if (finished_ || !response_)
        return;
    if (!response_->isSuccess()) {
        errorBody_ += bytes.left(kErrorBodyLimit - errorBody_.size());
        if (errorBody_.size() >= kErrorBodyLimit)
            endWithError(std::make_exception_ptr(
                VexaAIClient::parseHTTPError(response_->statusCode, errorBody_)));
        return;
    }
    pending_ += bytes;
    drainLines();
}

void VexaAIStream::drainLines()
{
    // A consumer that lets the event loop run while it handles a piece (a dialog, a wait) lets
    // more bytes and the end arrive meanwhile: they only join the queue, and this loop, the
    // only one, hands the lines over in order.
    if (draining_)
        return;
    draining_ = true;
    QPointer<VexaAIStream> alive(this);
    // Lines end at a line feed or a carriage return; the empty line between "\r" and "\n" is
    // skipped like every blank one. The bytes before scanned_ hold no line break.
    qsizetype start = 0;
    for (qsizetype i = scanned_; i < pending_.size() && !finished_; ++i) {
        const char c = pending_.at(i);
        if (c != '\n' && c != '\r')
            continue;
        if (i - start > kLineLimit)
            break; // refused below
        const QByteArray line = pending_.mid(start, i - start);
        start = i + 1;
        if (!handleLine(line)) {
            if (!alive)
                return; // the consumer dropped the stream
            break;
        }
    }
    draining_ = false;
    if (finished_) {
        pending_.clear();
        return;
    }
    pending_.remove(0, start);
    scanned_ = pending_.size();
    if (pending_.size() > kLineLimit) {
        pending_.clear();
        endWithError(std::make_exception_ptr(VexaAIClientError::lineTooLong(kLineLimit)));
        return;
    }
    if (endArrived_) {
        endArrived_ = false;
        handleFinished(endError_);
    }
}

void VexaAIStream::handleFinished(std::exception_ptr error)
{
    exchange_.reset();
    if (finished_)
        return;
    if (draining_) {
        // The end came while a piece is being handled: it follows the lines before it.
        endArrived_ = true;
        endError_ = error;
        return;
    }
    if (error) {
        endWithError(error);
        return;
    }
    if (!response_) {
        endWithError(std::make_exception_ptr(VexaAIClientError::emptyResponse()));
        return;
    }
    if (!response_->isSuccess()) {
        endWithError(std::make_exception_ptr(
            VexaAIClient::parseHTTPError(response_->statusCode, errorBody_)));
        return;
    }
    // The last line may come without a line break.
    const QByteArray last = pending_;
    pending_.clear();
    if (!handleLine(last))
        return;
    endNormally();
}

bool VexaAIStream::handleLine(const QByteArray& raw)
{
    if (finished_)
        return false;
    const QByteArray line = raw.trimmed();
    if (line.isEmpty())
        return true;
    if (config_.provider == VexaAIProvider::ollamaLocal)
        return handleOllamaLine(line);
    return handleEventLine(line);
}

bool VexaAIStream::handleOllamaLine(const QByteArray& line)
{
    const std::optional<QJsonObject> object = detail::parseJsonObject(line);
    if (!object)
        return true;
    if (const std::optional<QString> piece = VexaAIClient::extractOllamaStreamDelta(*object))
        if (!piece->isEmpty() && !yieldPiece(*piece))
            return false;
    const QJsonValue done = object->value(QStringLiteral("done"));
    if (done.isBool() && done.toBool()) {
        endNormally();
        return false;
    }
    return true;
}

bool VexaAIStream::handleEventLine(const QByteArray& line)
{
    if (startsWith(line, ":") || startsWith(line, "event:") || startsWith(line, "id:") ||
        startsWith(line, "retry:"))
        return true;
    QByteArray payload;
    if (startsWith(line, "data:"))
        payload = line.mid(5).trimmed();
    else if (startsWith(line, "{"))
        payload = line;
    else
        return true;
    if (payload == "[DONE]") {
        endNormally();
        return false;
    }
    const std::optional<QJsonObject> object = detail::parseJsonObject(payload);
    if (!object)
        return true;
    if (config_.provider == VexaAIProvider::corvantOnCredits) {
        const VexaAIBillingBalance found = VexaAIClient::extractBillingBalance(nullptr, &*object);
        if (found.availableUSD)
            balance_.availableUSD = found.availableUSD;
        if (found.creditsAvailable)
            balance_.creditsAvailable = found.creditsAvailable;
    }
    if (const std::optional<QString> piece = VexaAIClient::extractOpenAIStreamDelta(*object))
        if (!piece->isEmpty() && !yieldPiece(*piece))
            return false;
    return true;
}

bool VexaAIStream::yieldPiece(const QString& piece)
{
    QPointer<VexaAIStream> alive(this);
    Q_EMIT pieceReceived(piece);
    return alive && !finished_;
}

void VexaAIStream::endNormally()
{
    if (finished_)
        return;
    exchange_.reset();
    if (config_.provider == VexaAIProvider::corvantOnCredits && !balance_.isEmpty()) {
        QPointer<VexaAIStream> alive(this);
        client_.notifyBillingUpdate(balance_.availableUSD, balance_.creditsAvailable);
        if (!alive || finished_)
            return;
    }
    finished_ = true;
    Q_EMIT finished();
}

void VexaAIStream::endWithError(std::exception_ptr error)
{
    if (finished_)
        return;
    exchange_.reset();
    finished_ = true;
    error_ = error;
    Q_EMIT finished();
}
