#include "VexaEmblemArtworkMedia.h"

#include "VexaEmblemCanvas.h"

#include <array>
#include <cmath>

using namespace detail::emblem;
using Tone = VexaEmblemTone;

namespace {

struct Rgba {
    double r, g, b, a;
};

// Two secondary colours mixed from the primary ink in flat mode: each component k·c + (1 − k)·f
// with f the light detail colour. A very light ink (luma above 0.72) takes the fixed tints
// instead; an invalid ink takes the drawing's default colour.
struct Tints {
    QColor first, second;
};

Tints flatTints(const QColor& primary, const Rgba& fallback, double k1, double k2,
                const QColor& fixedFirst, const QColor& fixedSecond)
{
    const QColor ink = primary.isValid()
                           ? primary.toRgb()
                           : QColor::fromRgbF(fallback.r, fallback.g, fallback.b, fallback.a);
    const double r = ink.redF(), g = ink.greenF(), b = ink.blueF();
    if (0.299 * r + 0.587 * g + 0.114 * b > 0.72)
        return {fixedFirst, fixedSecond};
    const QColor f = VexaEmblemTone::flatCutoutColor();
    auto mix = [&](double k) {
        return QColor::fromRgbF(static_cast<float>(k * r + (1 - k) * f.redF()),
                                static_cast<float>(k * g + (1 - k) * f.greenF()),
                                static_cast<float>(k * b + (1 - k) * f.blueF()), 1.0f);
    };
    return {mix(k1), mix(k2)};
}

// The photo viewer's ink when it is given none: a deep teal.
constexpr Rgba photoDefaultInk = {0.11, 0.45, 0.52, 1};
// The colour picker's ink when it is given none: a warm violet.
constexpr Rgba colorDefaultInk = {0.45, 0.27, 0.70, 1};

// The voice memo's waveform: bar centre x, height, highlighted.
struct Bar {
    double x, height;
    bool highlighted;
};
constexpr std::array<Bar, 7> voiceBars = {{{23, 14, false},
                                           {32, 30, true},
                                           {41, 46, true},
                                           {50, 58, true},
                                           {59, 38, true},
                                           {68, 24, false},
                                           {77, 12, false}}};

// The letter of the font manager and its counter.
constexpr std::array<QPointF, 7> letterA = {
    {{45, 20}, {55, 20}, {77, 79}, {65, 79}, {60.5, 66}, {39.5, 66}, {35, 79}}};
constexpr std::array<QPointF, 3> letterACounter = {{{50, 35}, {56.5, 55}, {43.5, 55}}};
// The note beam of the music player.
constexpr std::array<QPointF, 4> musicBeam = {{{38, 25}, {74.4, 19}, {74.4, 28}, {38, 34}}};

} // namespace

namespace VexaEmblemArtworkMedia {

// Music: two beamed notes.
void drawVexaMusic(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 38, 27, 4.4, 41, 2);
    fillRoundRect(p, t.primary(), 70, 21, 4.4, 41, 2);
    fillPolygon(p, t.primary(), musicBeam);
    fillEllipse(p, t.primary(), 23, 60, 20, 15);
    fillEllipse(p, t.primary(), 55, 54, 20, 15);
}

// Mixer: three faders at different levels.
void drawVexaMixer(QPainter& p, const Tone& t)
{
    constexpr double knobY[3] = {52, 30, 60};
    for (int i = 0; i < 3; ++i)
        strokeLine(p, t.mid(), 3.4, 32 + i * 18, 22, 32 + i * 18, 78);
    for (int i = 0; i < 3; ++i) {
        gapRoundRect(p, t, 24 + i * 18, knobY[i], 16, 9, 3, 2, 1);
        fillRoundRect(p, i == 1 ? t.accent() : t.primary(), 24 + i * 18, knobY[i], 16, 9, 3);
    }
}

// Media player: a play sign in a disc.
void drawVexaPlayer(QPainter& p, const Tone& t)
{
    fillCircle(p, t.primary(), 50, 50, 58);
    fillPolygon(p, t.cutout(1), {{43, 35}, {65, 50}, {43, 65}});
}

// Photos: a framed landscape with a sun.
void drawVexaPhoto(QPainter& p, const Tone& t)
{
    const Tints tints = flatTints(t.primaryColor, photoDefaultInk, 0.6, 0.42,
                                  QColor(0x8F, 0xA6, 0xB8), QColor(0xC3, 0xCF, 0xDA));
    const VexaFlatPaint hills =
        t.isWhiteGlass ? t.primaryAlpha(0.46) : VexaFlatPaint::color(tints.first);
    const VexaFlatPaint sun =
        t.isWhiteGlass ? t.primaryAlpha(0.46) : VexaFlatPaint::color(tints.second);
    strokeRoundRect(p, t.primary(), 3.8, 20, 25, 60, 50, 8);
    fillPolygon(p, hills, {{26, 69}, {42, 46}, {53, 59}, {61, 51}, {74, 69}});
    fillCircle(p, sun, 63, 38, 10);
}

// Video editing: a clapperboard.
void drawVexaVideo(QPainter& p, const Tone& t)
{
    fillPolygon(p, t.primary(), {{21, 28}, {72, 19}, {74, 30}, {23, 39}});
    for (int i = 0; i < 3; ++i)
        strokeLine(p, t.cutout(1), 3.4, 34 + i * 12, 27 - i * 2, 38 + i * 12, 34 - i * 2);
    fillRoundRect(p, t.primary(), 22, 42, 56, 35, 6);
    fillPolygon(p, t.cutout(0.88), {{44, 50}, {59, 59.5}, {44, 69}});
}

// Radio: a set with an aerial, a speaker and a dial.
void drawVexaRadio(QPainter& p, const Tone& t)
{
    strokeLine(p, t.mid(), 3.4, 30, 38, 62, 21);
    fillRoundRect(p, t.primary(), 19, 38, 62, 38, 8);
    fillCircle(p, t.cutout(0.75), 37, 57, 21);
    fillCircle(p, t.cutout(1), 37, 57, 7);
    fillRoundRect(p, t.cutout(1), 55, 48, 18, 5, 2.5);
    fillRoundRect(p, t.onPrimaryAccent(), 55, 59, 18, 5, 2.5);
}

// Podcasts: a studio microphone on its stand.
void drawVexaPodcast(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 40, 19, 20, 35, 10);
    fillRoundRect(p, t.cutout(0.55), 44, 29, 12, 3, 1.5);
    fillRoundRect(p, t.cutout(0.55), 44, 36, 12, 3, 1.5);
    strokeArc(p, t.primary(), 3.8, 50, 43, 17, 0, pi);
    strokeLine(p, t.primary(), 3.8, 50, 60, 50, 74);
    fillRoundRect(p, t.accent(), 39, 73, 22, 5, 2.5);
}

// Casting: a phone sending to a larger screen.
void drawVexaCast(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.mid(), 32, 21, 49, 36, 6);
    strokeArc(p, t.accent(), 3, 40, 44, 8, -pi / 2, 0);
    strokeArc(p, t.accent(), 3, 40, 44, 15, -pi / 2, 0);
    gapRoundRect(p, t, 19, 40, 22, 39, 6, 2.5, 1.5);
    fillRoundRect(p, t.primary(), 19, 40, 22, 39, 6);
    fillRoundRect(p, t.cutout(0.75), 23, 46, 14, 24, 2);
}

// Converter: a square and a disc with arrows between them.
void drawVexaConvert(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.mid(), 19, 20, 26, 26, 6);
    fillCircle(p, t.primary(), 66, 66, 28);
    strokePolyline(p, t.primary(), 3.8, {{52, 30}, {68, 30}, {68, 43}});
    strokePolyline(p, t.primary(), 3.8, {{63, 38.5}, {68, 44}, {73, 38.5}});
    strokePolyline(p, t.accent(), 3.8, {{48, 70}, {32, 70}, {32, 57}});
    strokePolyline(p, t.accent(), 3.8, {{27, 61.5}, {32, 56}, {37, 61.5}});
}

// Voice memos: a waveform.
void drawVexaVoice(QPainter& p, const Tone& t)
{
    for (const Bar& bar : voiceBars)
        fillRoundRect(p, bar.highlighted ? t.primary() : t.mid(), bar.x - 3, 50 - bar.height / 2, 6,
                      bar.height, 3);
}

// Image editor: a grid of pixels with a diagonal stroke.
void drawVexaPixel(QPainter& p, const Tone& t)
{
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            const int d = col - row;
            const VexaFlatPaint paint = d == 0                ? t.primary()
                                        : (d == 1 || d == -1) ? t.mid()
                                                              : t.soft();
            fillRoundRect(p, paint, 24 + col * 13.5, 24 + row * 13.5, 11, 11, 2.5);
        }
    }
    fillRoundRect(p, t.accent(), 64.5, 24, 11, 11, 2.5);
}

// Colour picker: three overlapping discs.
void drawVexaColor(QPainter& p, const Tone& t)
{
    const Tints tints = flatTints(t.primaryColor, colorDefaultInk, 0.55, 0.45,
                                  QColor(0xB7, 0x9C, 0xD9), QColor(0xD9, 0xC6, 0xEE));
    const VexaFlatPaint first =
        t.isWhiteGlass ? t.primaryAlpha(0.46) : VexaFlatPaint::color(tints.first);
    const VexaFlatPaint second =
        t.isWhiteGlass ? t.primaryAlpha(0.28) : VexaFlatPaint::color(tints.second);
    fillCircle(p, t.primary(), 50, 61, 30);
    fillCircle(p, first, 39, 41, 30);
    fillCircle(p, second, 61, 41, 30);
}

// Fonts: a capital letter.
void drawVexaFont(QPainter& p, const Tone& t)
{
    fillPolygon(p, t.primary(), letterA);
    fillPolygon(p, t.cutout(1), letterACounter);
    fillRoundRect(p, t.accent(), 24, 74, 14, 5, 2.5);
}

// GIF maker: a film strip of three frames.
void drawVexaGIF(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 19, 29, 62, 42, 6);
    for (int i = 0; i < 6; ++i) {
        fillRoundRect(p, t.cutout(1), 23.5 + i * 10, 32.5, 5, 4, 1);
        fillRoundRect(p, t.cutout(1), 23.5 + i * 10, 63.5, 5, 4, 1);
    }
    for (int i = 0; i < 3; ++i)
        fillRoundRect(p, i == 1 ? t.onPrimaryAccent() : t.cutout(0.75), 25 + i * 17.5, 40.5, 15, 19,
                      2);
}

// Camera: a body with a lens and a flash.
void drawVexaCam(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 36, 23, 22, 12, 4);
    fillRoundRect(p, t.primary(), 18, 31, 64, 44, 9);
    fillCircle(p, t.cutout(1), 50, 54, 27);
    fillCircle(p, t.mid(), 50, 54, 15);
    fillCircle(p, t.onPrimaryAccent(), 72, 40, 5);
}

// Tuner: a scale with ticks and a needle near the centre mark.
void drawVexaTuner(QPainter& p, const Tone& t)
{
    strokeArc(p, t.mid(), 5, 50, 66, 31, 200 * degrees, 340 * degrees);
    for (int i = 0; i < 7; ++i) {
        const double a = (210 + i * 20) * degrees;
        const QPointF from = onCircle(50, 66, 21, a), to = onCircle(50, 66, 25, a);
        strokeLine(p, i == 3 ? t.accent() : t.primary(), 2.6, from.x(), from.y(), to.x(), to.y());
    }
    strokeLine(p, t.primary(), 4.4, 50, 66, 57, 37);
    fillCircle(p, t.primary(), 50, 66, 11);
}

// Subtitles: a screen with two caption lines.
void drawVexaSubs(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 18, 25, 64, 50, 9);
    fillRoundRect(p, t.cutout(1), 27, 55, 46, 5.5, 2.75);
    fillRoundRect(p, t.cutout(0.75), 34, 64, 32, 5.5, 2.75);
}

} // namespace VexaEmblemArtworkMedia
