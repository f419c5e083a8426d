/*
 * Gives the chrome views their texts and carries a feedback request out to the web browser. The
 * overloads that take a language code turn it into a VexaLanguage through languageOf and hand over
 * to the typed ones, so the wording stands in one place. A feedback request goes first through the
 * overload that asks whether the process runs as root, then through the one that does the work.
 * Nothing is kept between calls; the one lasting effect here is the clipboard text left when no
 * browser opened.
 */
#include "VexaAppChrome.h"

#include "Design/Chrome/VexaFeedbackDesktop.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaVersionBadge.h"

#include <QClipboard>
#include <QGuiApplication>

VexaLanguage VexaAppChrome::languageOf(const QString& code)
{
    return VexaLanguageInfo::fromRawValue(code).value_or(VexaLanguage::en);
}

QString VexaAppChrome::badgeText(const QString& shortVersion, const QString& buildNumber,
                                 bool showBuild)
{
    return VexaVersionBadge::text(VexaAppVersion(shortVersion, buildNumber), showBuild);
}

QString VexaAppChrome::badgeTooltip(const QString& shortVersion, const QString& buildNumber,
                                    const QString& language)
{
    return VexaVersionBadge::tooltip(VexaAppVersion(shortVersion, buildNumber),
                                     languageOf(language));
}

QString VexaAppChrome::feedbackHelpText(VexaLanguage language)
{
    return vexaText(QStringLiteral("Listening to you — Report a bug or share an idea"),
                    QStringLiteral("Sizi dinliyoruz — Hata bildir veya fikir paylaş"), {},
                    language);
}

QString VexaAppChrome::feedbackPillLabel(VexaLanguage language)
{
    return vexaText(QStringLiteral("Send Feedback & Ideas"),
                    QStringLiteral("Geri Bildirim & Fikir Gönder"), {}, language);
}

QString VexaAppChrome::feedbackHelpText(const QString& language)
{
    return feedbackHelpText(languageOf(language));
}

QString VexaAppChrome::feedbackPillLabel(const QString& language)
{
    return feedbackPillLabel(languageOf(language));
}

QString VexaAppChrome::feedbackSymbol()
{
    return QStringLiteral("bubble.left.and.exclamationmark.bubble.right");
}

// Looks up the root state itself and passes it on, so that the other overload depends on its
// arguments for that answer.
QString VexaAppChrome::openFeedbackForm(const QString& appName, const QString& shortVersion,
                                        const QString& kind, const QString& language,
                                        const QString& baseURL)
{
    return openFeedbackForm(appName, shortVersion, kind, language, baseURL,
                            VexaFeedbackService::runsAsRoot());
}

QString VexaAppChrome::openFeedbackForm(const QString& appName, const QString& shortVersion,
                                        const QString& kind, const QString& language,
                                        const QString& baseURL, bool asRoot)
{
    // The build number stays empty, since callers pass the short version alone.
    const VexaAppVersion version(shortVersion, {});
    const VexaFeedbackKind feedbackKind =
        fromRawValue<VexaFeedbackKind>(kind).value_or(VexaFeedbackKind::feature);
    const VexaLanguage lang = languageOf(language);
    // A QML caller passes an empty string for "no base address"; it becomes nullopt here, so the
    // service is never handed an empty base.
    const std::optional<QString> base =
        baseURL.isEmpty() ? std::nullopt : std::optional<QString>(baseURL);
    const VexaFeedbackService::BrowserOpen outcome =
        VexaFeedbackService::openInBrowser(appName, version, feedbackKind, lang, base, asRoot);
    // With noAddress there is nothing to copy or show, so it gives the same empty text as success
    // and the caller cannot tell the two apart.
    if (outcome == VexaFeedbackService::BrowserOpen::opened ||
        outcome == VexaFeedbackService::BrowserOpen::noAddress)
        return {};
    // No browser shows the form: the address goes on the clipboard, so that it outlives the
    // message that gives it.
    const QString address =
        VexaFeedbackService::webFeedbackURL(appName, version, feedbackKind, lang, base)
            .value_or(QUrl())
            .toString();
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(address);
    // Root gets its own words because trying again would not help: the user has to open the
    // address from another account. Every other failure falls through to the general message
    // below. Both messages repeat the address, so it can still be read if the clipboard is later
    // overwritten.
    if (outcome == VexaFeedbackService::BrowserOpen::refusedAsRoot)
        return vexaText(QStringLiteral("The web browser could not be started: browsers do not run "
                                       "as root. The address is on the clipboard; open it as your "
                                       "own user: ") +
                            address,
                        QStringLiteral("Web tarayıcısı başlatılamadı: tarayıcılar root olarak "
                                       "çalışmaz. Adres panoya kopyalandı; kendi kullanıcınızla "
                                       "açın: ") +
                            address,
                        {}, lang);
    return vexaText(QStringLiteral("No web browser could be opened. The address is on the "
                                   "clipboard: ") +
                        address,
                    QStringLiteral("Web tarayıcısı açılamadı. Adres panoya kopyalandı: ") + address,
                    {}, lang);
}
