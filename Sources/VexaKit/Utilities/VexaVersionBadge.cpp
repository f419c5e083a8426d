/*
 * Picks the short tag or the detailed version text for a badge, and composes its tooltip in
 * English and Turkish, handing both to vexaText with the requested language.
 */
#include "VexaVersionBadge.h"

#include "Localization/VexaText.h"

QString VexaVersionBadge::text(const VexaAppVersion& version, bool showBuild)
{
    return showBuild ? version.detailedDisplay() : version.tag();
}

QString VexaVersionBadge::tooltip(const VexaAppVersion& version, VexaLanguage language)
{
    // Both translations share this text, so the build shows in either.
    const QString detailed = version.detailedDisplay();
    return vexaText(QStringLiteral("Version ") + detailed +
                        QStringLiteral(" — Click to view Release History & Logs"),
                    QStringLiteral("Sürüm ") + detailed +
                        QStringLiteral(" — Sürüm Geçmişi ve Logları görmek için tıklayın"),
                    {}, language);
}
