#pragma once

#include "Utilities/VexaError.h"

#include <QString>
#include <QtGlobal>

// Why a feedback upload failed. The description is worded in the current interface language
// each time it is read (not in the language of the request).
class VexaFeedbackError : public VexaError {
public:
    enum class Kind {
        tooManyScreenshots,
        screenshotTooLarge,
        serverRejected,
        networkFailure,
        invalidEndpoint,
        invalidEmail,
        messageTooShort,
    };

    static VexaFeedbackError tooManyScreenshots(qint64 max);
    static VexaFeedbackError screenshotTooLarge(qint64 maxMB);
    // `message`: the site's own words (or "HTTP <status>"), shown unchanged in every language.
    static VexaFeedbackError serverRejected(const QString& message);
    // `detail`: what the network layer said went wrong.
    static VexaFeedbackError networkFailure(const QString& detail);
    static VexaFeedbackError invalidEndpoint();
    static VexaFeedbackError invalidEmail();
    static VexaFeedbackError messageTooShort();

    Kind kind() const { return kind_; }
    // tooManyScreenshots: the maximum count; screenshotTooLarge: the maximum in MB.
    qint64 number() const { return number_; }
    // serverRejected and networkFailure: the carried text.
    QString text() const { return text_; }

    QString errorDescription() const;
    QString localizedDescription() const override { return errorDescription(); }

    bool operator==(const VexaFeedbackError& other) const;

private:
    explicit VexaFeedbackError(Kind kind) : kind_(kind) {}

    Kind kind_;
    qint64 number_ = 0;
    QString text_;
};
