#pragma once

#include "Design/Theme/VexaTheme.h"
#include "Localization/VexaLanguage.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The rules of the kit's small chrome views that keep no state of their own, for QML as the
// singleton "AppChrome": the version badge's texts and the feedback button's texts and action.
// Languages are language codes ("en", "tr"...); an unknown code counts as English.
class VexaAppChrome : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppChrome)
    QML_SINGLETON
    Q_PROPERTY(QString feedbackSymbol READ feedbackSymbol CONSTANT)
    // The text styles the chrome views name, in points, from the kit's one type scale.
    Q_PROPERTY(double headline MEMBER headline CONSTANT) // drawn bold
    Q_PROPERTY(double subheadline MEMBER subheadline CONSTANT)
    Q_PROPERTY(double callout MEMBER callout CONSTANT)
    Q_PROPERTY(double caption MEMBER caption CONSTANT)
    Q_PROPERTY(double caption2 MEMBER caption2 CONSTANT)

public:
    explicit VexaAppChrome(QObject* parent = nullptr) : QObject(parent) {}

    double headline = VexaTheme::headline;
    double subheadline = VexaTheme::subheadline;
    double callout = VexaTheme::callout;
    double caption = VexaTheme::caption;
    double caption2 = VexaTheme::caption2;

    // "v1.4.0", or "v1.4.0 (112)" with the build.
    Q_INVOKABLE static QString badgeText(const QString& shortVersion, const QString& buildNumber,
                                         bool showBuild);
    // The badge's tooltip, always with the build.
    Q_INVOKABLE static QString badgeTooltip(const QString& shortVersion, const QString& buildNumber,
                                            const QString& language);

    // The feedback button's tooltip (also the compact look's accessible name) and the pill's
    // label.
    static QString feedbackHelpText(VexaLanguage language);
    static QString feedbackPillLabel(VexaLanguage language);
    Q_INVOKABLE static QString feedbackHelpText(const QString& language);
    Q_INVOKABLE static QString feedbackPillLabel(const QString& language);
    static QString feedbackSymbol();
    // Opens the web feedback form for the app (`kind` a raw value, "feature" when unknown;
    // `baseURL` empty for none). Nothing happens when no address can be formed. When no
    // browser could be opened (also as root, where browsers refuse to start) the address goes
    // on the clipboard and the words to show, which give the address, are returned; else the
    // empty text. The main menu's feedback item and the feedback button both come here.
    Q_INVOKABLE static QString openFeedbackForm(const QString& appName, const QString& shortVersion,
                                                const QString& kind, const QString& language,
                                                const QString& baseURL);
    // The same, `asRoot` saying whether this process runs as root.
    static QString openFeedbackForm(const QString& appName, const QString& shortVersion,
                                    const QString& kind, const QString& language,
                                    const QString& baseURL, bool asRoot);

    static VexaLanguage languageOf(const QString& code);
};
