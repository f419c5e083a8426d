#include "VexaAppChrome.h"

#include "Design/Chrome/VexaFeedbackDesktop.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaVersionBadge.h"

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

QString VexaAppChrome::openFeedbackForm(const QString& appName, const QString& shortVersion,
                                        const QString& kind, const QString& language,
                                        const QString& baseURL)
{
    if (VexaFeedbackService::openInBrowser(
            appName, VexaAppVersion(shortVersion, {}),
            fromRawValue<VexaFeedbackKind>(kind).value_or(VexaFeedbackKind::feature),
            languageOf(language),
            baseURL.isEmpty() ? std::nullopt : std::optional<QString>(baseURL)))
        return {};
    return vexaText(QStringLiteral("No web browser could be opened."),
                    QStringLiteral("Web tarayıcısı açılamadı."), {}, languageOf(language));
}
