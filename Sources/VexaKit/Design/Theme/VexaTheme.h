#pragma once

#include "VexaProductPalette.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The theme singleton of the kit's QML module ("Theme" in `import VexaKit.Design`): the glass
// tokens, the app's product palette, the type scale, the font families and symbol URLs. Views
// read names from it and never write a colour or size literal of their own.
//
// Type scale: sizes are given in points, and one point is one device-independent pixel (Qt
// scales to the screen's pixel ratio). pt(x) keeps fractions: pt(12.5) is 12.5. Fonts take
// their size in points through font(): the font's pixel height is exactly pt(size), also for
// 12.5 or 10.5, whatever the screen's logical DPI.
class VexaTheme : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON

    Q_PROPERTY(QColor surface1 READ surface1 CONSTANT)
    Q_PROPERTY(QColor surface2 READ surface2 CONSTANT)
    Q_PROPERTY(QColor surface3 READ surface3 CONSTANT)
    Q_PROPERTY(QColor borderSubtle READ borderSubtle CONSTANT)
    Q_PROPERTY(QColor borderStrong READ borderStrong CONSTANT)
    Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary READ textSecondary CONSTANT)
    Q_PROPERTY(QColor textMuted READ textMuted CONSTANT)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor accentViolet READ accentViolet CONSTANT)
    Q_PROPERTY(QColor accentCyan READ accentCyan CONSTANT)

    // The app's palette (raw value, e.g. "deepAmber") and its colours.
    Q_PROPERTY(
        QString productPalette READ productPalette WRITE setProductPalette NOTIFY paletteChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY paletteChanged)
    Q_PROPERTY(QColor groundTopLeft READ groundTopLeft NOTIFY paletteChanged)
    Q_PROPERTY(QColor groundMiddle READ groundMiddle NOTIFY paletteChanged)
    Q_PROPERTY(QColor groundBottomRight READ groundBottomRight NOTIFY paletteChanged)

    // Colours of single components that are not glass tokens.
    Q_PROPERTY(QColor groundGlow READ groundGlow CONSTANT)                 // white 0.09
    Q_PROPERTY(QColor primaryFill READ primaryFill CONSTANT)               // white 0.96
    Q_PROPERTY(QColor primaryFillPressed READ primaryFillPressed CONSTANT) // white 0.82
    Q_PROPERTY(QColor primaryText READ primaryText CONSTANT)               // black 0.9
    Q_PROPERTY(QColor toastFill READ toastFill CONSTANT)                   // black 0.84
    Q_PROPERTY(QColor toastShadow READ toastShadow CONSTANT)               // black 0.35
    Q_PROPERTY(QColor toastText READ toastText CONSTANT)                   // white
    Q_PROPERTY(QColor menuFill READ menuFill CONSTANT) // opaque dark grey of pop-up menus
    // How much of a control shows while it is disabled.
    Q_PROPERTY(double disabledOpacity MEMBER disabledOpacity CONSTANT) // 0.45
    // The keyboard focus ring (FocusRing): the app's accent, a line of focusRingWidth points
    // drawn focusRingGap points outside the control's edge.
    Q_PROPERTY(QColor focusRing READ accent NOTIFY paletteChanged)
    Q_PROPERTY(double focusRingWidth MEMBER focusRingWidth CONSTANT) // 2
    Q_PROPERTY(double focusRingGap MEMBER focusRingGap CONSTANT)     // 1.5

    // The platform text styles in points: the one type scale every view and style object reads.
    Q_PROPERTY(double title2 MEMBER title2 CONSTANT)
    Q_PROPERTY(double title3 MEMBER title3 CONSTANT)
    Q_PROPERTY(double headline MEMBER headline CONSTANT) // drawn semibold or bold
    Q_PROPERTY(double callout MEMBER callout CONSTANT)
    Q_PROPERTY(double subheadline MEMBER subheadline CONSTANT)
    Q_PROPERTY(double caption MEMBER caption CONSTANT)
    Q_PROPERTY(double caption2 MEMBER caption2 CONSTANT)

    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QString monoFontFamily READ monoFontFamily CONSTANT)

public:
    explicit VexaTheme(VexaProductPalette palette = VexaProductPalette::deepAmber,
                       QObject* parent = nullptr);
    // The engine's instance, with the palette given to VexaDesign::install().
    static VexaTheme* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    QColor surface1() const;
    QColor surface2() const;
    QColor surface3() const;
    QColor borderSubtle() const;
    QColor borderStrong() const;
    QColor textPrimary() const;
    QColor textSecondary() const;
    QColor textMuted() const;
    QColor success() const;
    QColor warning() const;
    QColor danger() const;
    QColor accentViolet() const;
    QColor accentCyan() const;

    QString productPalette() const;
    // An unknown name leaves the palette as it is.
    void setProductPalette(const QString& rawValue);
    VexaProductPalette paletteValue() const { return palette_; }
    QColor accent() const;
    QColor groundTopLeft() const;
    QColor groundMiddle() const;
    QColor groundBottomRight() const;

    QColor groundGlow() const;
    QColor primaryFill() const;
    QColor primaryFillPressed() const;
    QColor primaryText() const;
    QColor toastFill() const;
    QColor toastShadow() const;
    QColor toastText() const;
    QColor menuFill() const;

    static constexpr double disabledOpacity = 0.45;
    static constexpr double focusRingWidth = 2;
    static constexpr double focusRingGap = 1.5;

    static constexpr double title2 = 17;
    static constexpr double title3 = 15;
    static constexpr double headline = 13;
    static constexpr double callout = 12;
    static constexpr double subheadline = 11;
    static constexpr double caption = 10;
    static constexpr double caption2 = 10;

    static QString fontFamily();
    static QString monoFontFamily();

    // Points to device-independent pixels (fractions kept).
    Q_INVOKABLE static double pt(double points);
    // The kit's font at `points` with a QFont weight (Font.Medium, Font.DemiBold...; 0 is
    // regular); its pixel height is pt(points).
    Q_INVOKABLE static QFont font(double points, int weight = 0);
    // The fixed-pitch font (digits that line up), same rule.
    Q_INVOKABLE static QFont monoFont(double points, int weight = 0);
    // "image://vexasymbol/<name>?color=<aarrggbb>": the one place symbol URLs are built.
    Q_INVOKABLE static QUrl symbolUrl(const QString& name, const QColor& color);
    // Accent and ground stops of any palette by raw value (the app's palette for an unknown one).
    Q_INVOKABLE QColor accentOf(const QString& palette) const;
    Q_INVOKABLE QVariantList groundStopsOf(const QString& palette) const;
    // Whether a language (code such as "ar") reads right to left: ar, fa and he.
    Q_INVOKABLE static bool isRightToLeft(const QString& languageCode);
    // A text that wraps, with each figure kept on one line with its unit (vexaKeepFiguresWhole).
    Q_INVOKABLE static QString keepFiguresWhole(const QString& text);

Q_SIGNALS:
    void paletteChanged();

private:
    VexaProductPalette palette_;
};
