/*
 * Builds the feedback errors and words them for the user in English or Turkish. Each factory sets
 * the kind and at most one payload: a number for the two screenshot limits, a text for a rejection
 * or a network failure. errorDescription() reads the payload back according to the kind, so a new
 * kind needs a factory and a case there.
 */
#include "VexaFeedbackError.h"

#include "Cloud/VexaFeedbackService.h"
#include "Localization/VexaText.h"

VexaFeedbackError VexaFeedbackError::tooManyScreenshots(qint64 max)
{
    VexaFeedbackError error(Kind::tooManyScreenshots);
    error.number_ = max;
    return error;
}

// The limit is given in whole megabytes and printed as it is, so a caller that holds bytes has to
// convert first: 5 reads "smaller than 5 MB".
VexaFeedbackError VexaFeedbackError::screenshotTooLarge(qint64 maxMB)
{
    VexaFeedbackError error(Kind::screenshotTooLarge);
    error.number_ = maxMB;
    return error;
}

VexaFeedbackError VexaFeedbackError::serverRejected(const QString& message)
{
    VexaFeedbackError error(Kind::serverRejected);
    error.text_ = message;
    return error;
}

// `detail` ends up in brackets in the middle of a sentence, so a short phrase without a full stop
// fits best.
VexaFeedbackError VexaFeedbackError::networkFailure(const QString& detail)
{
    VexaFeedbackError error(Kind::networkFailure);
    error.text_ = detail;
    return error;
}

VexaFeedbackError VexaFeedbackError::invalidEndpoint()
{
    return VexaFeedbackError(Kind::invalidEndpoint);
}

VexaFeedbackError VexaFeedbackError::invalidEmail()
{
    return VexaFeedbackError(Kind::invalidEmail);
}

VexaFeedbackError VexaFeedbackError::messageTooShort()
{
    return VexaFeedbackError(Kind::messageTooShort);
}

QString VexaFeedbackError::errorDescription() const
{
    const QString number = QString::number(number_);
    switch (kind_) {
    case Kind::tooManyScreenshots:
        return vexaText(QStringLiteral("You can attach up to ") + number +
                            QStringLiteral(" screenshots."),
                        QStringLiteral("En fazla ") + number +
                            QStringLiteral(" ekran görüntüsü ekleyebilirsiniz."));
    case Kind::screenshotTooLarge:
        return vexaText(QStringLiteral("Each screenshot must be smaller than ") + number +
                            QStringLiteral(" MB."),
                        QStringLiteral("Her ekran görüntüsü en fazla ") + number +
                            QStringLiteral(" MB olabilir."));
    case Kind::serverRejected:
        // The message is shown exactly as it was passed in, the same in both languages. An empty
        // one gives an empty description.
        return text_;
    case Kind::networkFailure: {
        // Always the built-in site's host, whichever address the request used.
        const QString host = VexaFeedbackService::defaultHost();
        // The host stands at the start of the Turkish sentence and in the middle of the English
        // one, so each language is put together separately.
        return vexaText(QStringLiteral("Could not reach ") + host + QStringLiteral(" (") + text_ +
                            QStringLiteral("). You can open the feedback page in your browser "
                                           "instead."),
                        host + QStringLiteral(" adresine ulaşılamadı (") + text_ +
                            QStringLiteral("). Dilerseniz tarayıcıdan göndermeyi "
                                           "deneyebilirsiniz."));
    }
    case Kind::invalidEndpoint:
        return vexaText(QStringLiteral("Feedback server address could not be resolved."),
                        QStringLiteral("Geri bildirim sunucu adresi çözümlenemedi."));
    case Kind::invalidEmail:
        return vexaText(QStringLiteral("Please enter a valid email address."),
                        QStringLiteral("Lütfen geçerli bir e-posta adresi girin."));
    case Kind::messageTooShort:
        // The 10 is part of both texts and doesn't come from number_. If the minimum length
        // changes, both have to be edited.
        return vexaText(QStringLiteral("Please write a bit more detail (at least 10 characters)."),
                        QStringLiteral("Lütfen en az 10 karakterlik kısa bir açıklama yazın."));
    }
    return {};
}

// The payload counts too: two tooManyScreenshots errors with limits 3 and 5 are different.
bool VexaFeedbackError::operator==(const VexaFeedbackError& other) const
{
    return kind_ == other.kind_ && number_ == other.number_ && text_ == other.text_;
}
