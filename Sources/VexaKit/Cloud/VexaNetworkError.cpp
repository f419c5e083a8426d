/*
 * Gives a network failure its readable text: a localized sentence for a time-out, otherwise the
 * stored message.
 */
#include "Cloud/VexaNetworkError.h"

#include "Localization/VexaText.h"

QString VexaNetworkError::localizedDescription() const
{
    if (timedOut_)
        return vexaText(QStringLiteral("The request timed out."),
                        QStringLiteral("İstek zaman aşımına uğradı."));
    return message_;
}
