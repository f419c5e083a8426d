/*
 * Thin string-based access to the version badge and the feedback service. Callers pass language
 * codes, version strings and kind names as plain text; these are turned into the typed values that
 * VexaVersionBadge and VexaFeedbackService take. Nothing is stored here, so calls can come in
 * whatever order suits the caller.
 */
#include "VexaChrome.h"

#include "Design/Chrome/VexaFeedbackDesktop.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaVersionBadge.h"

// A code that matches no language falls back to English, so the string overloads below need no
// error path.
VexaLanguage VexaChrome::languageOf(const QString& code)
{
    return VexaLanguageInfo::fromRawValue(code).value_or(VexaLanguage::en);
}

QString VexaChrome::badgeText(const QString& shortVersion, const QString& buildNumber,
                              bool showBuild)
{
    return VexaVersionBadge::text(VexaAppVersion(shortVersion, buildNumber), showBuild);
}

QString VexaChrome::badgeTooltip(const QString& shortVersion, const QString& buildNumber,
                                 const QString& language)
{
    return VexaVersionBadge::tooltip(VexaAppVersion(shortVersion, buildNumber),
                                     languageOf(language));
}

QString VexaChrome::feedbackHelpText(VexaLanguage language)
{
    return vexaText(QStringLiteral("Listening to you — Report a bug or share an idea"),
                    QStringLiteral("Sizi dinliyoruz — Hata bildir veya fikir paylaş"), {},
                    language);
}

QString VexaChrome::feedbackPillLabel(VexaLanguage language)
{
    return vexaText(QStringLiteral("Send Feedback & Ideas"),
                    QStringLiteral("Geri Bildirim & Fikir Gönder"), {}, language);
}

QString VexaChrome::feedbackHelpText(const QString& language)
{
    return feedbackHelpText(languageOf(language));
}

QString VexaChrome::feedbackPillLabel(const QString& language)
{
    return feedbackPillLabel(languageOf(language));
}

QString VexaChrome::feedbackSymbol()
{
    return QStringLiteral("bubble.left.and.exclamationmark.bubble.right");
}

// Lenient about its text: a kind that does not parse is sent as a feature request, and an empty
// base URL is passed as no override. The version goes out with an empty build number, because the
// caller supplies only the short version.
void VexaChrome::openFeedbackForm(const QString& appName, const QString& shortVersion,
                                  const QString& kind, const QString& language,
                                  const QString& baseURL)
{
    VexaFeedbackService::openInBrowser(
        appName, VexaAppVersion(shortVersion, {}),
        fromRawValue<VexaFeedbackKind>(kind).value_or(VexaFeedbackKind::feature),
        languageOf(language), baseURL.isEmpty() ? std::nullopt : std::optional<QString>(baseURL));
}
