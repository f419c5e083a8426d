#pragma once

#include "Localization/VexaLanguage.h"
#include "Utilities/VexaError.h"

#include <QString>
#include <QtGlobal>
#include <optional>

// The error of every credits account operation. Its text is worded in the current interface
// language when it is read; the server error and the loopback poll and accept errors read the
// same in every language.
class VexaCreditsError : public VexaError {
public:
    enum class Kind {
        insufficientCredits,
        serverError,
        signInFailed,
        invalidGatewayURL,
        notSignedIn,
        unauthorized,
        signInTimedOut,
        signInCancelled,
    };

    static VexaCreditsError insufficientCredits(qint64 amount)
    {
        VexaCreditsError e(Kind::insufficientCredits);
        e.amount_ = amount;
        return e;
    }
    static VexaCreditsError serverError(int status, const QString& message)
    {
        VexaCreditsError e(Kind::serverError);
        e.status_ = status;
        e.message_ = message;
        return e;
    }
    static VexaCreditsError signInFailed(const QString& text)
    {
        VexaCreditsError e(Kind::signInFailed);
        e.message_ = text;
        return e;
    }
    static VexaCreditsError invalidGatewayURL()
    {
        return VexaCreditsError(Kind::invalidGatewayURL);
    }
    static VexaCreditsError notSignedIn() { return VexaCreditsError(Kind::notSignedIn); }
    static VexaCreditsError unauthorized() { return VexaCreditsError(Kind::unauthorized); }
    static VexaCreditsError signInTimedOut() { return VexaCreditsError(Kind::signInTimedOut); }
    static VexaCreditsError signInCancelled() { return VexaCreditsError(Kind::signInCancelled); }

    Kind kind() const { return kind_; }
    // The payload of insufficientCredits (not part of the text).
    qint64 amount() const { return amount_; }
    // The HTTP status of serverError.
    int status() const { return status_; }
    // The message of serverError, the text of signInFailed; empty for the other kinds.
    QString message() const { return message_; }

    QString localizedDescription() const override;
    // The text in `language`.
    QString description(VexaLanguage language) const;

private:
    explicit VexaCreditsError(Kind kind) : kind_(kind) {}

    Kind kind_;
    qint64 amount_ = 0;
    int status_ = 0;
    QString message_;
};

// A gateway reply whose JSON does not have the form of the expected record, or a request body
// that cannot be written as JSON (a number that is not finite).
class VexaCreditsJsonError : public VexaError {
public:
    enum class Direction { decoding, encoding };
    // `record`: the record or request concerned, e.g. "VexaCreditAccountProfile".
    VexaCreditsJsonError(Direction direction, const QString& record)
        : direction_(direction), record_(record)
    {
    }
    Direction direction() const { return direction_; }
    QString record() const { return record_; }
    QString localizedDescription() const override;

private:
    Direction direction_;
    QString record_;
};
