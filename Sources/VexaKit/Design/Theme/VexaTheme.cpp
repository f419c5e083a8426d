/*
 * Answers the QML theme's reads from three sources: the fixed glass tokens, constants mixed here,
 * and the table row for palette_, the object's only state. The engine's instance starts from the
 * palette that VexaDesign::install leaves as a property on the engine; setProductPalette can
 * change it later, and one signal refreshes the bindings that depend on it. Fonts go through
 * makeFont, which corrects the point size for the screen's logical DPI.
 */
#include "VexaTheme.h"

#include "Design/Symbols/VexaSymbolImageProvider.h"
#include "Localization/VexaLanguage.h"
#include "Utilities/VexaNumberText.h"
#include "VexaGlassTokens.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>
#include <QUrlQuery>

namespace {

QColor withOpacity(Qt::GlobalColor base, double opacity)
{
    QColor color(base);
    color.setAlphaF(float(opacity));
    return color;
}

double logicalDpi()
{
    // There is no primary screen while none is connected; 96 then keeps the division in makeFont
    // defined.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->logicalDotsPerInchY();
    return 96.0;
}

QFont makeFont(const QString& family, double points, int weight)
{
    QFont font(family);
    // Qt turns a point size into pixels with the logical DPI; undo that so that the pixel height
    // is exactly pt(points).
    font.setPointSizeF(VexaTheme::pt(points) * 72.0 / logicalDpi());
    if (weight > 0)
        font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace

VexaTheme::VexaTheme(VexaProductPalette palette, QObject* parent)
    : QObject(parent), palette_(palette)
{
}

VexaTheme* VexaTheme::create(QQmlEngine* qmlEngine, QJSEngine*)
{
    VexaProductPalette palette = VexaProductPalette::deepAmber;
    // The property is read only here, so it has to be set before QML first uses the singleton.
    // Without an engine, or when the text names no palette, deepAmber stays.
    if (qmlEngine) {
        if (auto chosen = fromRawValue<VexaProductPalette>(
                qmlEngine->property("vexaProductPalette").toString()))
            palette = *chosen;
    }
    return new VexaTheme(palette);
}

// This getter and the token getters after it return copies. Their properties are CONSTANT, so QML
// never re-reads them; a token that came to depend on the palette would need a NOTIFY signal.
QColor VexaTheme::surface1() const
{
    return VexaGlassTokens::surface1();
}
QColor VexaTheme::surface2() const
{
    return VexaGlassTokens::surface2();
}
QColor VexaTheme::surface3() const
{
    return VexaGlassTokens::surface3();
}
QColor VexaTheme::borderSubtle() const
{
    return VexaGlassTokens::borderSubtle();
}
QColor VexaTheme::borderStrong() const
{
    return VexaGlassTokens::borderStrong();
}
QColor VexaTheme::textPrimary() const
{
    return VexaGlassTokens::textPrimary();
}
QColor VexaTheme::textSecondary() const
{
    return VexaGlassTokens::textSecondary();
}
QColor VexaTheme::textMuted() const
{
    return VexaGlassTokens::textMuted();
}
QColor VexaTheme::success() const
{
    return VexaGlassTokens::success();
}
QColor VexaTheme::warning() const
{
    return VexaGlassTokens::warning();
}
QColor VexaTheme::danger() const
{
    return VexaGlassTokens::danger();
}
QColor VexaTheme::accentViolet() const
{
    return VexaGlassTokens::accentViolet();
}
QColor VexaTheme::accentCyan() const
{
    return VexaGlassTokens::accentCyan();
}

QString VexaTheme::productPalette() const
{
    return rawValue(palette_);
}

void VexaTheme::setProductPalette(const QString& raw)
{
    const std::optional<VexaProductPalette> chosen = fromRawValue<VexaProductPalette>(raw);
    // Setting the current palette again emits nothing, which spares the bindings a needless
    // refresh.
    if (!chosen || *chosen == palette_)
        return;
    // Stored before the signal, because bindings call the getters while it is being emitted.
    palette_ = *chosen;
    Q_EMIT paletteChanged();
}

QColor VexaTheme::accent() const
{
    return VexaProductPalettes::accentColor(palette_);
}
QColor VexaTheme::groundTopLeft() const
{
    return VexaProductPalettes::groundStops(palette_).topLeft;
}
QColor VexaTheme::groundMiddle() const
{
    return VexaProductPalettes::groundStops(palette_).middle;
}
QColor VexaTheme::groundBottomRight() const
{
    return VexaProductPalettes::groundStops(palette_).bottomRight;
}

QColor VexaTheme::groundGlow() const
{
    return withOpacity(Qt::white, 0.09);
}
QColor VexaTheme::primaryFill() const
{
    return withOpacity(Qt::white, 0.96);
}
QColor VexaTheme::primaryFillPressed() const
{
    return withOpacity(Qt::white, 0.82);
}
QColor VexaTheme::primaryText() const
{
    return withOpacity(Qt::black, 0.9);
}
QColor VexaTheme::toastFill() const
{
    return withOpacity(Qt::black, 0.84);
}
QColor VexaTheme::toastShadow() const
{
    return withOpacity(Qt::black, 0.35);
}
QColor VexaTheme::toastText() const
{
    return QColor(Qt::white);
}

QColor VexaTheme::menuFill() const
{
    return vexaColor(0x1E1E22);
}

QString VexaTheme::keepFiguresWhole(const QString& text)
{
    return vexaKeepFiguresWhole(text);
}

bool VexaTheme::isRightToLeft(const QString& languageCode)
{
    const std::optional<VexaLanguage> language = VexaLanguageInfo::fromRawValue(languageCode);
    // An unknown code gives no language and counts as left to right.
    return language && VexaLanguageInfo::isRTL(*language);
}

QString VexaTheme::fontFamily()
{
    return QStringLiteral("Inter");
}

QString VexaTheme::monoFontFamily()
{
    return QStringLiteral("JetBrains Mono");
}

double VexaTheme::pt(double points)
{
    // makeFont takes its size from here too, so a scale applied at this point would reach text as
    // well.
    return points;
}

QFont VexaTheme::font(double points, int weight)
{
    return makeFont(fontFamily(), points, weight);
}

QFont VexaTheme::monoFont(double points, int weight)
{
    return makeFont(monoFontFamily(), points, weight);
}

QUrl VexaTheme::symbolUrl(const QString& name, const QColor& color)
{
    return VexaSymbolImageProvider::url(name, color);
}

QColor VexaTheme::accentOf(const QString& palette) const
{
    // The fallback is the app's palette at the time of the call. A QML binding that only calls
    // this method is not re-run by paletteChanged.
    return VexaProductPalettes::accentColor(
        fromRawValue<VexaProductPalette>(palette).value_or(palette_));
}

QVariantList VexaTheme::groundStopsOf(const QString& palette) const
{
    const VexaGroundStops stops = VexaProductPalettes::groundStops(
        fromRawValue<VexaProductPalette>(palette).value_or(palette_));
    return {stops.topLeft, stops.middle, stops.bottomRight};
}
