#include "VexaEmblemArtworkProductivity.h"

#include "VexaEmblemCanvas.h"
#include "VexaFlatDraw.h"

#include <array>
#include <cmath>

using namespace detail::emblem;
using Tone = VexaEmblemTone;

namespace {

// A four-pointed sparkle around (cx, cy) with arm length r.
std::array<QPointF, 8> sparkle(double cx, double cy, double r)
{
    const double w = r * 0.24;
    return {{{cx, cy - r},
             {cx + w, cy - w},
             {cx + r, cy},
             {cx + w, cy + w},
             {cx, cy + r},
             {cx - w, cy + w},
             {cx - r, cy},
             {cx - w, cy - w}}};
}

// The pen nib's outline.
constexpr std::array<QPointF, 5> nibOutline = {{{40, 22}, {60, 22}, {68, 46}, {50, 79}, {32, 46}}};
// The rocket's hull in its own frame, nose along x.
constexpr std::array<QPointF, 5> rocketHull = {
    {{32, 0}, {18, 10}, {-12, 10}, {-12, -10}, {18, -10}}};
// Directions of the mind map's branches in degrees.
constexpr std::array<double, 4> branchAngles = {-140, -35, 40, 145};

} // namespace

namespace VexaEmblemArtworkProductivity {

// Task planner: a list with a ticked box and two open ones.
void drawVexaTask(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 23, 21, 54, 58, 9);
    strokePolyline(p, t.cutout(1), 3.4, {{32, 34}, {36, 38.5}, {43, 29.5}});
    for (int i = 1; i < 3; ++i)
        fillRoundRect(p, t.cutout(1), 32, 44.5 + (i - 1) * 16, 10, 10, 3);
    for (int i = 0; i < 3; ++i)
        fillRoundRect(p, t.cutout(0.55), 48, 32 + i * 16, i == 2 ? 14 : 21, 4, 2);
}

// Focus timer: a ring with its elapsed share and a centre dot.
void drawVexaFocus(QPainter& p, const Tone& t)
{
    strokeCircle(p, t.mid(), 6, 50, 50, 54);
    strokeArc(p, t.primary(), 6, 50, 50, 27, -pi / 2, 5 * pi / 6);
    fillCircle(p, t.accent(), 50, 50, 14);
}

// AI assistant: a speech bubble with a sparkle in it.
void drawVexaMind(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 19, 22, 62, 44, 12);
    fillPolygon(p, t.primary(), {{31, 60}, {28, 78}, {47, 64}});
    fillPolygon(p, t.cutout(1), sparkle(50, 44, 14));
    fillCircle(p, t.onPrimaryAccent(), 67, 33, 5);
}

// Command palette: a search field over two results.
void drawVexaOmni(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 18, 26, 64, 20, 10);
    strokeCircle(p, t.cutout(1), 3, 31, 35, 10);
    strokeLine(p, t.cutout(1), 3, 35, 39.5, 38.5, 43);
    fillRoundRect(p, t.cutout(0.55), 44, 34, 28, 4, 2);
    fillRoundRect(p, t.accent(), 24, 53, 52, 9, 4.5);
    fillRoundRect(p, t.mid(), 24, 67, 36, 9, 4.5);
}

// Notes: a ring-bound pad with ruled lines.
void drawVexaNotes(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 25, 19, 50, 62, 8);
    for (int i = 0; i < 3; ++i)
        fillCircle(p, t.cutout(1), 38 + i * 12, 27, 5);
    for (int i = 0; i < 3; ++i)
        strokeLine(p, t.cutout(0.75), 2.6, 34, 42 + i * 10, i == 2 ? 56 : 66, 42 + i * 10);
}

// Calendar: a page with binder rings and a grid of days.
void drawVexaCalendar(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 21, 26, 58, 52, 9);
    for (double x : {34.0, 60.0}) {
        gapRoundRect(p, t, x, 19, 6, 13, 3, 2, 1);
        fillRoundRect(p, glassPrimaryOrAccent(t), x, 19, 6, 13, 3);
    }
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col) {
            const bool today = row == 1 && col == 1;
            fillRoundRect(p, t.cutout(today ? 1 : 0.75), 31 + col * 14, 44 + row * 14, 10, 9, 2);
        }
    }
}

// Mail: an envelope.
void drawVexaMail(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 19, 29, 62, 42, 7);
    strokePolyline(p, t.cutout(1), 3.8, {{24, 35}, {50, 54}, {76, 35}});
}

// Writing: a pen nib.
void drawVexaWrite(QPainter& p, const Tone& t)
{
    fillPolygon(p, t.primary(), nibOutline);
    fillRoundRect(p, t.cutout(0.55), 38, 29, 24, 4, 2);
    strokeLine(p, t.cutout(1), 2.6, 50, 52, 50, 77);
    fillCircle(p, t.cutout(1), 50, 48, 8);
}

// PDF: a folded sheet with a label and text.
void drawVexaPDF(QPainter& p, const Tone& t)
{
    VexaFlatDraw::foldedSheet(p, t);
    fillRoundRect(p, t.onPrimaryAccent(), 34, 40, 14, 5, 2.5);
    fillRoundRect(p, t.cutout(0.75), 34, 51, 32, 4, 2);
    fillRoundRect(p, t.cutout(0.75), 34, 61, 24, 4, 2);
}

// Translator: two speech bubbles, one over the other.
void drawVexaTranslate(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.mid(), 18, 21, 40, 30, 8);
    fillPolygon(p, t.mid(), {{25, 48}, {23, 59}, {35, 50}});
    fillRoundRect(p, glassPrimaryOrAccent(t), 25, 31, 22, 3.4, 1.7);
    gapRoundRect(p, t, 38, 40, 44, 30, 9, 2.5, 1.5);
    fillRoundRect(p, t.primary(), 38, 40, 44, 30, 9);
    fillPolygon(p, t.primary(), {{70, 67}, {76, 79}, {61, 69}});
    fillRoundRect(p, t.cutout(0.88), 46, 50, 28, 4, 2);
    fillRoundRect(p, t.cutout(0.88), 46, 58, 18, 4, 2);
}

// Text capture: a viewfinder around lines of text.
void drawVexaOCR(QPainter& p, const Tone& t)
{
    strokePolyline(p, t.primary(), 4.4, {{21, 33}, {21, 21}, {33, 21}});
    strokePolyline(p, t.primary(), 4.4, {{67, 21}, {79, 21}, {79, 33}});
    strokePolyline(p, t.primary(), 4.4, {{21, 67}, {21, 79}, {33, 79}});
    strokePolyline(p, t.primary(), 4.4, {{67, 79}, {79, 79}, {79, 67}});
    fillRoundRect(p, t.primary(), 32, 37, 36, 6, 3);
    fillRoundRect(p, t.mid(), 32, 47, 28, 6, 3);
    fillRoundRect(p, t.accent(), 32, 57, 33, 6, 3);
}

// Clipboard history: a board with its clip.
void drawVexaClip(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 25, 24, 50, 56, 8);
    gapRoundRect(p, t, 38, 18, 24, 12, 4, 2.5, 1.5);
    fillRoundRect(p, glassPrimaryOrAccent(t), 38, 18, 24, 12, 4);
    fillRoundRect(p, t.cutout(0.75), 33, 41, 34, 4, 2);
    fillRoundRect(p, t.cutout(0.75), 33, 51, 34, 4, 2);
    fillRoundRect(p, t.cutout(0.75), 33, 61, 22, 4, 2);
}

// Snippets: a short token expanding into a block of text.
void drawVexaSnippets(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.mid(), 20, 24, 28, 17, 6);
    strokePolyline(p, t.accent(), 3.8, {{54, 32}, {68, 32}, {68, 44}});
    strokePolyline(p, t.accent(), 3.8, {{63, 40}, {68, 45.5}, {73, 40}});
    fillRoundRect(p, t.primary(), 20, 50, 60, 28, 8);
    fillRoundRect(p, t.cutout(0.75), 28, 58, 44, 4, 2);
    fillRoundRect(p, t.cutout(0.75), 28, 67, 28, 4, 2);
}

// Timers: a stopwatch.
void drawVexaTimer(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 43, 19, 14, 6, 2.5);
    fillRoundRect(p, t.primary(), 47.5, 23, 5, 8, 1.5);
    fillCircle(p, t.primary(), 50, 55, 50);
    for (int i = 0; i < 12; ++i) {
        const double a = i * 30 * degrees;
        const QPointF from = onCircle(50, 55, 18.5, a), to = onCircle(50, 55, 21, a);
        strokeLine(p, t.cutout(0.55), 2, from.x(), from.y(), to.x(), to.y());
    }
    strokeLine(p, t.cutout(1), 4, 50, 55, 58, 42);
    fillCircle(p, t.cutout(1), 50, 55, 7);
}

// Habits: a grid of days, most of them done.
void drawVexaHabit(QPainter& p, const Tone& t)
{
    constexpr int done[3][3] = {{1, 1, 0}, {1, 1, 1}, {0, 1, 2}};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const int state = done[row][col];
            const VexaFlatPaint paint = state == 1   ? t.primary()
                                        : state == 2 ? t.accent()
                                                     : t.mid();
            fillCircle(p, paint, 31 + col * 19, 31 + row * 19, 14);
        }
    }
    strokePolyline(p, t.cutout(1), 2.6, {{45, 50}, {48.5, 53.5}, {55, 46.5}});
}

// Reader: an open book with a ribbon.
void drawVexaReader(QPainter& p, const Tone& t)
{
    fillPolygon(p, t.primary(), {{48, 30}, {20, 25}, {20, 71}, {48, 76}});
    fillPolygon(p, t.mid(), {{52, 30}, {80, 25}, {80, 71}, {52, 76}});
    for (int i = 0; i < 3; ++i)
        strokeLine(p, t.cutout(0.75), 2.6, 26, 38 + i * 10, 42, 41 + i * 10);
    fillPolygon(p, t.accent(), {{64, 28}, {72, 26.5}, {72, 46}, {68, 42}, {64, 46}});
}

// Code editor: angle brackets around a slash.
void drawVexaCode(QPainter& p, const Tone& t)
{
    strokePolyline(p, t.primary(), 6, {{36, 33}, {21, 50}, {36, 67}});
    strokePolyline(p, t.primary(), 6, {{64, 33}, {79, 50}, {64, 67}});
    strokeLine(p, t.accent(), 6, 56, 27, 44, 73);
}

// Spreadsheets: a grid with a header row.
void drawVexaSheets(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 21, 23, 58, 54, 8);
    fillRoundRect(p, t.cutout(0.55), 21, 23, 58, 13, 0);
    for (double y : {49.0, 62.0})
        strokeLine(p, t.cutout(1), 2.6, 21, y, 79, y);
    strokeLine(p, t.cutout(1), 2.6, 40, 36, 40, 77);
    strokeLine(p, t.cutout(1), 2.6, 60, 36, 60, 77);
}

// Launcher: a rocket climbing to the right.
void drawVexaLauncher(QPainter& p, const Tone& t)
{
    p.save();
    p.translate(50, 52);
    p.rotate(-45);
    fillPolygon(p, t.mid(), {{2, -10}, {-14, -20}, {-12, -10}});
    fillPolygon(p, t.mid(), {{2, 10}, {-14, 20}, {-12, 10}});
    fillPolygon(p, t.primary(), rocketHull);
    fillCircle(p, t.cutout(1), 12, 0, 9);
    fillPolygon(p, t.accent(), {{-15, -6}, {-15, 6}, {-27, 0}});
    p.restore();
}

// Dock organiser: three icons on a bar.
void drawVexaDock(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.mid(), 18, 56, 64, 18, 7);
    for (int i = 0; i < 3; ++i) {
        gapRoundRect(p, t, 24 + i * 18, 40, 16, 16, 4.5, 1.5, 1);
        fillRoundRect(p, i == 1 ? glassPrimaryOrAccent(t) : t.primary(), 24 + i * 18, 40, 16, 16,
                      4.5);
    }
    fillCircle(p, t.primary(), 32, 66, 3.4);
    fillCircle(p, t.primary(), 50, 66, 3.4);
}

// Screenshots: a screen with a marked region and its handles.
void drawVexaShot(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 19, 25, 62, 50, 8);
    fillRoundRect(p, t.cutout(0.88), 33, 36, 34, 26, 2);
    for (double x : {33.0, 67.0}) {
        for (double y : {36.0, 62.0})
            fillRoundRect(p, t.primary(), x - 3.5, y - 3.5, 7, 7, 1.5);
    }
}

// Window tiling: one tall pane beside two stacked panes.
void drawVexaWindow(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 20, 23, 28, 54, 6);
    fillRoundRect(p, t.mid(), 52, 23, 28, 25, 6);
    fillRoundRect(p, t.accent(), 52, 52, 28, 25, 6);
}

// Calculator: a display over a keypad.
void drawVexaCalc(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 26, 18, 48, 64, 9);
    fillRoundRect(p, t.cutout(0.88), 32, 25, 36, 14, 3);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const bool equals = row == 2 && col == 2;
            fillRoundRect(p, equals ? t.onPrimaryAccent() : t.cutout(0.75), 32 + col * 13,
                          46 + row * 11, 10, 7, 2);
        }
    }
}

// World clock: a face with twelve ticks and two hands.
void drawVexaClock(QPainter& p, const Tone& t)
{
    fillCircle(p, t.primary(), 50, 50, 58);
    for (int i = 0; i < 12; ++i) {
        const double a = i * 30 * degrees;
        const QPointF from = onCircle(50, 50, 21, a), to = onCircle(50, 50, 25, a);
        strokeLine(p, t.cutout(0.88), 2.6, from.x(), from.y(), to.x(), to.y());
    }
    strokePolyline(p, t.cutout(1), 4, {{50, 33}, {50, 50}, {62, 58}});
    fillCircle(p, t.cutout(1), 50, 50, 6);
}

// Contacts: a card with a person and details.
void drawVexaContacts(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 19, 26, 62, 48, 9);
    fillCircle(p, t.cutout(1), 37, 43, 14);
    fillRoundRect(p, t.cutout(1), 27, 53, 20, 13, 6.5);
    for (int i = 0; i < 3; ++i)
        fillRoundRect(p, t.cutout(0.55), 54, 39 + i * 10, i == 1 ? 14 : 19, 4, 2);
}

// Budget: a wallet with its clasp.
void drawVexaBudget(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.mid(), 22, 22, 46, 14, 5);
    fillRoundRect(p, t.primary(), 19, 30, 62, 44, 9);
    fillRoundRect(p, t.cutout(0.88), 59, 44, 22, 15, 5);
    fillCircle(p, t.primary(), 67, 51.5, 5);
}

// Flash cards: a card in front of another.
void drawVexaCards(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.mid(), 32, 21, 46, 32, 6);
    gapRoundRect(p, t, 22, 39, 48, 36, 6, 2.5, 1.5);
    fillRoundRect(p, t.primary(), 22, 39, 48, 36, 6);
    fillRoundRect(p, t.cutout(1), 30, 51, 32, 4, 2);
    fillRoundRect(p, t.cutout(0.55), 30, 60, 22, 4, 2);
}

// Mind maps: a central idea with four branches.
void drawVexaMap(QPainter& p, const Tone& t)
{
    for (double angle : branchAngles) {
        const QPointF end = onCircle(50, 50, 27, angle * degrees);
        strokeLine(p, t.mid(), 3.4, 50, 50, end.x(), end.y());
    }
    for (size_t i = 0; i < branchAngles.size(); ++i) {
        const QPointF end = onCircle(50, 50, 27, branchAngles[i] * degrees);
        fillCircle(p, i % 2 ? t.accent() : t.primary(), end.x(), end.y(), 12);
    }
    fillCircle(p, t.primary(), 50, 50, 19);
}

// Signing: a signature over its line, with the mark where to sign.
void drawVexaSign(QPainter& p, const Tone& t)
{
    strokeLine(p, t.accent(), 2.6, 21, 27, 29, 35);
    strokeLine(p, t.accent(), 2.6, 29, 27, 21, 35);
    QPainterPath signature;
    signature.moveTo(24, 60);
    signature.cubicTo(30, 38, 38, 38, 37, 52);
    signature.cubicTo(36, 63, 45, 62, 49, 50);
    signature.cubicTo(53, 38, 60, 45, 57, 56);
    signature.cubicTo(55, 63, 66, 59, 77, 45);
    strokePath(p, t.primary(), 3.8, signature);
    strokeLine(p, t.mid(), 2.6, 21, 70, 79, 70);
}

// Kanban board: three columns of cards.
void drawVexaBoard(QPainter& p, const Tone& t)
{
    for (int i = 0; i < 3; ++i)
        fillRoundRect(p, t.soft(), 19 + i * 21.5, 21, 19, 58, 5);
    fillRoundRect(p, t.primary(), 21, 24, 15, 13, 3);
    fillRoundRect(p, t.primary(), 21, 40, 15, 10, 3);
    fillRoundRect(p, t.accent(), 42.5, 24, 15, 17, 3);
    fillRoundRect(p, t.primary(), 64, 24, 15, 10, 3);
    fillRoundRect(p, t.primary(), 64, 37, 15, 10, 3);
    fillRoundRect(p, t.primary(), 64, 50, 15, 13, 3);
}

// Meetings: two people side by side.
void drawVexaMeet(QPainter& p, const Tone& t)
{
    fillCircle(p, t.mid(), 62, 37, 16);
    fillRoundRect(p, t.mid(), 48, 50, 30, 24, 12);
    gapCircle(p, t, 38, 39, 16, 2.5);
    fillCircle(p, t.primary(), 38, 39, 16);
    gapRoundRect(p, t, 22, 52, 32, 24, 12, 2.5, 1.5);
    fillRoundRect(p, t.primary(), 22, 52, 32, 24, 12);
}

bool draw(VexaAppIdentity app, QPainter& p, const Tone& tone)
{
    using Drawing = void (*)(QPainter&, const Tone&);
    // One drawing per case, in catalog order from case 0.
    static constexpr std::array<Drawing, 31> drawings = {
        drawVexaTask,     drawVexaFocus,  drawVexaMind,     drawVexaOmni,     drawVexaNotes,
        drawVexaCalendar, drawVexaMail,   drawVexaWrite,    drawVexaPDF,      drawVexaTranslate,
        drawVexaOCR,      drawVexaClip,   drawVexaSnippets, drawVexaTimer,    drawVexaHabit,
        drawVexaReader,   drawVexaCode,   drawVexaSheets,   drawVexaLauncher, drawVexaDock,
        drawVexaShot,     drawVexaWindow, drawVexaCalc,     drawVexaClock,    drawVexaContacts,
        drawVexaBudget,   drawVexaCards,  drawVexaMap,      drawVexaSign,     drawVexaBoard,
        drawVexaMeet};
    static_assert(drawings.size() ==
                  VexaAppIdentities::lastProductivity - VexaAppIdentities::firstProductivity + 1);
    const int n = VexaAppIdentities::number(app);
    if (n < VexaAppIdentities::firstProductivity || n > VexaAppIdentities::lastProductivity)
        return false;
    drawings[n - VexaAppIdentities::firstProductivity](p, tone);
    return true;
}

} // namespace VexaEmblemArtworkProductivity
