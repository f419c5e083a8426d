#pragma once

#include "Utilities/VexaError.h"

#include <QString>

// An HTTP exchange that failed below HTTP: no connection, a name that does not resolve, a
// refused redirect, a reply cut off, or no progress within the request's time-out.
class VexaNetworkError : public VexaError {
public:
    // `code`: the QNetworkReply::NetworkError value; `message`: the network layer's text.
    VexaNetworkError(int code, const QString& message, bool timedOut = false)
        : code_(code), message_(message), timedOut_(timedOut)
    {
    }

    int code() const { return code_; }
    bool timedOut() const { return timedOut_; }
    QString message() const { return message_; }
    // The network layer's text; a time-out reads "The request timed out." in the current
    // language.
    QString localizedDescription() const override;

private:
    int code_;
    QString message_;
    bool timedOut_;
};
