#pragma once

#include "Localization/VexaLanguage.h"
#include "Utilities/VexaError.h"

#include <QString>
#include <optional>

// The error of an AI chat request. Its text is worded in the current interface language when
// it is read; the HTTP error reads the same in every language.
class VexaAIClientError : public VexaError {
public:
    enum class Kind {
        appBudgetExceeded,
        insufficientCredits,
        httpError,
        invalidEndpoint,
        missingAPIKey,
        emptyResponse,
        lineTooLong,      // a streamed line longer than limit() bytes
        tooManyToolCalls, // a reply asking for more than limit() tool calls
    };

    // The spending cap of `app` was reached (status 402 with the code app_budget_exceeded).
    static VexaAIClientError appBudgetExceeded(const std::optional<QString>& app,
                                               const std::optional<QString>& detail)
    {
        VexaAIClientError e(Kind::appBudgetExceeded);
        e.app_ = app;
        e.detail_ = detail;
        return e;
    }
    static VexaAIClientError insufficientCredits(const std::optional<QString>& detail)
    {
        VexaAIClientError e(Kind::insufficientCredits);
        e.detail_ = detail;
        return e;
    }
    static VexaAIClientError httpError(int statusCode, const QString& message)
    {
        VexaAIClientError e(Kind::httpError);
        e.statusCode_ = statusCode;
        e.message_ = message;
        return e;
    }
    static VexaAIClientError invalidEndpoint() { return VexaAIClientError(Kind::invalidEndpoint); }
    static VexaAIClientError missingAPIKey() { return VexaAIClientError(Kind::missingAPIKey); }
    static VexaAIClientError emptyResponse() { return VexaAIClientError(Kind::emptyResponse); }
    static VexaAIClientError lineTooLong(qint64 limit)
    {
        VexaAIClientError e(Kind::lineTooLong);
        e.limit_ = limit;
        return e;
    }
    static VexaAIClientError tooManyToolCalls(qint64 limit)
    {
        VexaAIClientError e(Kind::tooManyToolCalls);
        e.limit_ = limit;
        return e;
    }

    Kind kind() const { return kind_; }
    // appBudgetExceeded: the app whose cap was reached.
    const std::optional<QString>& app() const { return app_; }
    // appBudgetExceeded and insufficientCredits: the gateway's message.
    const std::optional<QString>& detail() const { return detail_; }
    // httpError: the status and the message.
    int statusCode() const { return statusCode_; }
    QString message() const { return message_; }
    // lineTooLong (bytes) and tooManyToolCalls (calls): the limit that was passed.
    qint64 limit() const { return limit_; }

    QString localizedDescription() const override;
    // The text in `language`.
    QString localizedDescription(VexaLanguage language) const;

    friend bool operator==(const VexaAIClientError& a, const VexaAIClientError& b)
    {
        return a.kind_ == b.kind_ && a.app_ == b.app_ && a.detail_ == b.detail_ &&
               a.statusCode_ == b.statusCode_ && a.message_ == b.message_ && a.limit_ == b.limit_;
    }

private:
    explicit VexaAIClientError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::optional<QString> app_;
    std::optional<QString> detail_;
    int statusCode_ = 0;
    QString message_;
    qint64 limit_ = 0;
};
