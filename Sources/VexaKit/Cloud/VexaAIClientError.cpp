/*
 * Words a VexaAIClientError in English or Turkish. No finished text is stored: each call builds it
 * anew from kind_ and the fields that kind's factory filled in, so the same error follows a change
 * of the interface language. The overload without an argument looks up the current language and
 * passes it to the other, which does all the wording.
 */
#include "Cloud/VexaAIClientError.h"

#include "Cloud/VexaCreditsAccountManager.h"
#include "Cloud/VexaHttpTransport.h"
#include "Localization/VexaText.h"

#include <QUrl>

QString VexaAIClientError::localizedDescription() const
{
    return localizedDescription(VexaLanguageInfo::current());
}

QString VexaAIClientError::localizedDescription(VexaLanguage language) const
{
    // The credit and cap texts name the built-in account portal's host as fixed text.
    const QString host = QUrl(VexaCreditsAccountManager::defaultPortalURL).host();
    // Binds the requested language, so each case only supplies its two wordings. Both are built
    // whichever one is returned.
    const auto text = [language](const QString& en, const QString& tr) {
        return vexaText(en, tr, {}, language);
    };
    // Appends the gateway's message in parentheses: "resets Monday" is added as " (resets
    // Monday)". A missing or blank detail leaves the sentence as it is.
    const auto withDetail = [this](const QString& message) {
        const QString detail = detail_.value_or(QString()).trimmed();
        if (detail.isEmpty())
            return message;
        return message + QStringLiteral(" (") + detail + QLatin1Char(')');
    };
    switch (kind_) {
    case Kind::appBudgetExceeded: {
        const QString app = app_.value_or(QString()).trimmed();
        // Both sentences begin with a space because the app's name is put in front: "Notes" gives
        // "Notes reached its CorvantOn credit spending limit." Keep that space when rewording.
        const QString en = QStringLiteral(" reached its CorvantOn credit spending limit. Increase "
                                          "or remove the limit from the Credits menu or ") +
                           host +
                           QStringLiteral("/en/usage, or switch to your own API key / local "
                                          "Ollama.");
        const QString tr = QStringLiteral(" için belirlediğiniz CorvantOn kredi harcama limitine "
                                          "ulaşıldı. Üst çubuktaki Kredi menüsünden veya ") +
                           host +
                           QStringLiteral("/kullanim sayfasından limiti artırabilir ya da kendi "
                                          "API anahtarınıza / yerel Ollama'ya geçebilirsiniz.");
        // A missing or blank name is replaced by a general subject in each language, so the
        // sentence never starts without one.
        if (app.isEmpty())
            return withDetail(
                text(QStringLiteral("This app") + en, QStringLiteral("Bu uygulama") + tr));
        return withDetail(text(app + en, app + tr));
    }
    case Kind::insufficientCredits:
        return withDetail(text(
            QStringLiteral("Insufficient CorvantOn Credits. Top up at ") + host +
                QStringLiteral("/en/credits or switch to your own API key / local Ollama."),
            QStringLiteral("CorvantOn Krediniz yetersiz. ") + host +
                QStringLiteral("/kredi üzerinden kredi yükleyebilir veya kendi API anahtarınıza "
                               "/ yerel Ollama'ya geçebilirsiniz.")));
    case Kind::httpError:
        // Status 503 with the message "Busy" reads "HTTP 503: Busy". The language plays no part
        // here, as message_ is shown as it was passed in.
        return QStringLiteral("HTTP ") + QString::number(statusCode_) + QStringLiteral(": ") +
               message_;
    case Kind::invalidEndpoint:
        return text(QStringLiteral("Invalid AI endpoint URL."),
                    QStringLiteral("Geçersiz AI uç noktası adresi."));
    case Kind::missingAPIKey:
        return text(QStringLiteral("API key or CorvantOn credit token is required for this "
                                   "provider."),
                    QStringLiteral("Bu sağlayıcı için API anahtarı veya CorvantOn kredi jetonu "
                                   "gereklidir."));
    case Kind::emptyResponse:
        return text(QStringLiteral("Provider returned an empty response."),
                    QStringLiteral("Sağlayıcı boş yanıt döndürdü."));
    case Kind::lineTooLong: {
        // The limit is a byte count, so it is turned into a size text first, in the requested
        // language and not the current one.
        const QString size = detail::sizeLimitText(limit_, language);
        return text(QStringLiteral("The provider sent a reply line longer than %1."),
                    QStringLiteral("Sağlayıcı %1 sınırını aşan bir yanıt satırı gönderdi."))
            .arg(size);
    }
    case Kind::tooManyToolCalls:
        // Here the limit is a plain count and goes in as a number: 64 gives "more than 64 tool
        // calls".
        return text(QStringLiteral("The model asked for more than %1 tool calls in one reply."),
                    QStringLiteral("Model tek yanıtta %1 araç çağrısından fazlasını istedi."))
            .arg(limit_);
    }
    // Each listed kind returns above. The switch has no default, so a compiler can warn when a new
    // kind lacks its wording; until then such a kind would read as an empty text.
    return {};
}
