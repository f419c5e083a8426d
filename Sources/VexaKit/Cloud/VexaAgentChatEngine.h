#pragma once

#include "Cloud/VexaAIClient.h"
#include "Cloud/VexaAgentRecords.h"
#include "Localization/VexaLanguage.h"
#include "Utilities/VexaError.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class VexaCreditsCancellation;

// The turn was cancelled through its cancellation token.
class VexaAgentCancelledError : public VexaError {
public:
    QString localizedDescription() const override;
};

// Runs one user turn of a tool-using assistant: sends the conversation to the configured chat
// endpoint (the credits gateway, an OpenAI-compatible endpoint or a local Ollama server), lets
// the model call the host's tools, feeds each result back and repeats until the model answers
// in plain text, a tool asks for a person, or the step budget is spent.
//
// For hosts:
// - The engine runs every tool call the model asks for, with the arguments the model chose,
//   up to the step budget. A model's choices follow what it has read, and tool results and web
//   pages are untrusted text that can steer it. The executor is where the host decides: it
//   must refuse or ask the user before anything with outside effect (sending, paying,
//   deleting, ...) and report that through the result (requiresHumanAction ends the turn).
// - Tool outputs go back to the model as they are; the final answer is the model's text.
// - The saved credits token is sent only to the credits gateway's own origin; an explicit key
//   goes to the configured endpoint.
//
// The engine is a value with no state between calls; runAgentLoop() blocks the calling thread
// while a local event loop carries each request (it may run on the GUI thread: the live
// balance of a gateway reply is then handed to the credits store directly).
class VexaAgentChatEngine {
public:
    using StepHandler = std::function<void(const VexaAgentStepRecord&)>;
    using ToolExecutor = std::function<VexaAgentToolResult(const VexaAgentToolCall&)>;

    // The most tool calls one reply may ask for; a reply with more ends the turn with
    // VexaAIClientError::tooManyToolCalls before any of them runs.
    static constexpr int maxToolCallsPerReply = 16;

    struct NativeToolCalls {
        QList<VexaAgentToolCall> calls;
        QJsonArray raw; // the reply's "tool_calls" as received
    };

    // `onBillingUpdate`: receives the live balance of gateway replies; none: the shared
    // credits store on the GUI thread.
    VexaAgentChatEngine(std::shared_ptr<VexaHttpTransport> session,
                        std::shared_ptr<VexaCreditsAccountManager> accountManager,
                        VexaAIClient::BillingUpdate onBillingUpdate = {});

    const VexaAIClient& client() const { return client_; }

    // The final answer. Throws VexaAIClientError (tooManyToolCalls among them),
    // VexaNetworkError (a reply body over the transport's limit among them),
    // VexaAgentCancelledError (checked before every request and tool call) and request-body
    // errors unchanged. Calls executeTool and then onToolStep for each tool call, one at a time.
    QString runAgentLoop(const QString& systemPrompt, const QList<VexaAgentChatMessage>& history,
                         const QString& userMessage, const QList<VexaAgentToolDefinition>& tools,
                         const VexaAIConfig& config, const std::optional<QString>& apiKey,
                         int maxSteps, const StepHandler& onToolStep,
                         const ToolExecutor& executeTool,
                         VexaCreditsCancellation* cancellation = nullptr) const;

    // A short sentence for the user about any failure.
    static QString friendlyErrorMessage(std::exception_ptr error, VexaLanguage language);
    static NativeToolCalls parseNativeToolCalls(const QJsonObject& message);
    // A call written as JSON text ({"tool": ..., "arguments": {...}}), fenced or whole.
    static std::optional<VexaAgentToolCall> parseFallbackJSONToolCall(const QString& text);

private:
    struct SingleTurnResult {
        QString text;
        QList<VexaAgentToolCall> toolCalls;
        QJsonArray rawToolCalls;
    };
    SingleTurnResult sendSingleTurn(const QJsonArray& messages, const QJsonArray& tools,
                                    const VexaAIConfig& config,
                                    const std::optional<QString>& apiKey, bool allowTools,
                                    VexaCreditsCancellation* cancellation) const;
    static QString summarizeCall(const VexaAgentToolCall& call);

    VexaAIClient client_;
};
