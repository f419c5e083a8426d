/*
 * Turns the credits errors into text for the user, in English or Turkish. The error holds just a
 * kind and its payload, and the sentence is put together each time it is read, so a language
 * change also reaches errors that already exist. localizedDescription() hands the current language
 * to description(), which does the wording. The JSON error picks its sentence by direction and
 * puts the record's name in brackets.
 */
#include "Cloud/VexaCreditsError.h"

#include "Cloud/VexaCreditsAccountManager.h"
#include "Localization/VexaText.h"

#include <QUrl>

namespace {

// The host of the built-in account portal: the messages name it as fixed text.
QString portalHost()
{
    // The host is taken from the default portal address, so a sign-in through another portal base
    // still names the built-in one here.
    return QUrl(VexaCreditsAccountManager::defaultPortalURL).host();
}

} // namespace

QString VexaCreditsError::localizedDescription() const
{
    return description(VexaLanguageInfo::current());
}

QString VexaCreditsError::description(VexaLanguage language) const
{
    const QString host = portalHost();
    // Binds the requested language, so that no case below can fall back to the interface language
    // by leaving the argument out.
    const auto text = [language](const QString& en, const QString& tr) {
        return vexaText(en, tr, {}, language);
    };
    switch (kind_) {
    case Kind::insufficientCredits:
        return text(QStringLiteral("Insufficient CorvantOn Credits. Top up at ") + host +
                        QStringLiteral(" or switch to your own API key / local Ollama."),
                    QStringLiteral("CorvantOn Krediniz yetersiz. ") + host +
                        QStringLiteral(" üzerinden kredi yükleyebilir veya kendi API "
                                       "anahtarınıza / yerel Ollama'ya geçebilirsiniz."));
    case Kind::serverError:
        // Status 502 with the message "busy" reads "HTTP 502: busy".
        return QStringLiteral("HTTP ") + QString::number(status_) + QStringLiteral(": ") + message_;
    case Kind::signInFailed:
        // The text was already worded when the error was made, so `language` has no effect on it.
        return message_;
    case Kind::invalidGatewayURL:
        return text(QStringLiteral("Invalid CorvantOn API gateway URL."),
                    QStringLiteral("Geçersiz CorvantOn API geçit adresi."));
    case Kind::notSignedIn:
        return text(QStringLiteral("Connect your ") + host +
                        QStringLiteral(" account first to use CorvantOn Credits."),
                    QStringLiteral("CorvantOn Kredisi kullanmak için önce ") + host +
                        QStringLiteral(" hesabınızı bağlayın."));
    case Kind::unauthorized:
        return text(QStringLiteral("Your CorvantOn session expired. Please reconnect your ") +
                        host + QStringLiteral(" account."),
                    QStringLiteral("CorvantOn oturumunuzun süresi doldu. Lütfen ") + host +
                        QStringLiteral(" hesabınızı yeniden bağlayın."));
    case Kind::signInTimedOut:
        return text(QStringLiteral("Browser sign-in timed out. Please try connecting again."),
                    QStringLiteral("Tarayıcı bağlantısı zaman aşımına uğradı. Lütfen yeniden "
                                   "bağlanmayı deneyin."));
    case Kind::signInCancelled:
        return text(QStringLiteral("Sign-in was cancelled."),
                    QStringLiteral("Hesap bağlantısı iptal edildi."));
    }
    // Reached just when kind_ holds none of the listed values. The switch has no default, which
    // lets the compiler warn about a kind that was added without a text.
    return {};
}

QString VexaCreditsJsonError::localizedDescription() const
{
    if (direction_ == Direction::encoding)
        return vexaText(
            QStringLiteral("The request to the CorvantOn gateway could not be written (") +
                record_ + QStringLiteral(")."),
            QStringLiteral("CorvantOn geçidine gidecek istek yazılamadı (") + record_ +
                QStringLiteral(")."));
    return vexaText(QStringLiteral("The CorvantOn gateway sent a reply that could not be read (") +
                        record_ + QStringLiteral(")."),
                    QStringLiteral("CorvantOn geçidinden gelen yanıt okunamadı (") + record_ +
                        QStringLiteral(")."));
}
