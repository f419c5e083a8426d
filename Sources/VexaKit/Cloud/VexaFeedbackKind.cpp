/*
 * Maps each feedback kind to a symbol name and to an English or Turkish title. Both switches go
 * without a default branch, so a compiler that warns about unhandled enumerators points here when
 * a kind is added.
 */
#include "VexaFeedbackKind.h"

#include "Localization/VexaText.h"

QString VexaFeedbackKinds::symbolName(VexaFeedbackKind kind)
{
    switch (kind) {
    case VexaFeedbackKind::bug:
        return QStringLiteral("ladybug.fill");
    case VexaFeedbackKind::feature:
        return QStringLiteral("sparkles");
    case VexaFeedbackKind::newApp:
        return QStringLiteral("lightbulb.fill");
    case VexaFeedbackKind::general:
        return QStringLiteral("bubble.left.and.bubble.right.fill");
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer; the
    // caller then gets a null string.
    return {};
}

QString VexaFeedbackKinds::title(VexaFeedbackKind kind, VexaLanguage language)
{
    switch (kind) {
    case VexaFeedbackKind::bug:
        return vexaText(QStringLiteral("Bug Report"), QStringLiteral("Hata Bildirimi"), {},
                        language);
    case VexaFeedbackKind::feature:
        return vexaText(QStringLiteral("Feature & Improvement"),
                        QStringLiteral("Özellik & İyileştirme"), {}, language);
    case VexaFeedbackKind::newApp:
        return vexaText(QStringLiteral("New App Idea"), QStringLiteral("Yeni Program Fikri"), {},
                        language);
    case VexaFeedbackKind::general:
        return vexaText(QStringLiteral("General Feedback"), QStringLiteral("Genel Görüş"), {},
                        language);
    }
    return {};
}
