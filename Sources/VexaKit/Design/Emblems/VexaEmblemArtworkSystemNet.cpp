#include "VexaEmblemArtworkSystemNet.h"

#include "VexaEmblemCanvas.h"
#include "VexaFlatDraw.h"

#include <array>
#include <cmath>

using namespace detail::emblem;
using Tone = VexaEmblemTone;

namespace {

// A filled arrow head at the end of an arc at angle `a`, pointing along growing angles.
void arcArrowHead(QPainter& p, const VexaFlatPaint& paint, double cx, double cy, double r, double a,
                  double size)
{
    const QPointF tip = onCircle(cx, cy, r, a + size / r);
    fillPolygon(p, paint,
                {onCircle(cx, cy, r - size * 0.8, a), tip, onCircle(cx, cy, r + size * 0.8, a)});
}

// The eject triangle of the disk emblem.
constexpr std::array<QPointF, 3> diskTriangle = {{{50, 35}, {61, 47}, {39, 47}}};
// The fan's blade directions in degrees.
constexpr std::array<double, 3> fanBladeAngles = {-90, 30, 150};

} // namespace

namespace VexaEmblemArtworkSystemNet {

// Memory module: a chip with pins above and below and a cut-out die.
void drawVexaRAM(QPainter& p, const Tone& t)
{
    for (int i = 0; i < 5; ++i) {
        const double x = 28 + i * 11;
        fillRoundRect(p, t.mid(), x, 22, 4, 8, 1.5);
        fillRoundRect(p, t.mid(), x, 70, 4, 8, 1.5);
    }
    fillRoundRect(p, t.primary(), 22, 30, 56, 40, 7);
    fillRoundRect(p, t.cutout(0.88), 36, 41, 28, 18, 4);
    fillCircle(p, t.cutout(1), 29, 37, 4);
}

// System monitor: a heartbeat line across a panel.
void drawVexaPulse(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 20, 26, 60, 48, 10);
    strokePolyline(p, t.cutout(1), 4,
                   {{27, 52}, {37, 52}, {42, 40}, {50, 63}, {56, 45}, {61, 52}, {73, 52}});
}

// Process manager: a cross in a disc.
void drawVexaKill(QPainter& p, const Tone& t)
{
    fillCircle(p, t.primary(), 50, 50, 56);
    strokeLine(p, t.cutout(1), 6, 40, 40, 60, 60);
    strokeLine(p, t.cutout(1), 6, 60, 40, 40, 60);
}

// Cleaner: a large and a small sparkle.
void drawVexaClean(QPainter& p, const Tone& t)
{
    fillPolygon(p, t.primary(),
                {{44, 26}, {49, 48}, {70, 53}, {49, 58}, {44, 80}, {39, 58}, {18, 53}, {39, 48}});
    fillPolygon(p, t.mid(),
                {{68, 20},
                 {70.5, 28.5},
                 {79, 31},
                 {70.5, 33.5},
                 {68, 42},
                 {65.5, 33.5},
                 {57, 31},
                 {65.5, 28.5}});
    fillCircle(p, glassPrimaryOrAccent(t), 70, 70, 6);
}

// Battery: a cell with its tip and a charge level.
void drawVexaBattery(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 18, 34, 56, 32, 7);
    fillRoundRect(p, t.mid(), 76, 43, 6, 14, 2.5);
    fillRoundRect(p, t.cutout(0.88), 24, 40, 44, 20, 3.5);
    fillRoundRect(p, t.accent(), 28, 44, 24, 12, 2);
}

// Temperatures: a thermometer with a scale.
void drawVexaThermal(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 40, 20, 14, 46, 7);
    fillCircle(p, t.primary(), 47, 66, 22);
    fillRoundRect(p, t.cutout(0.55), 44.5, 27, 5, 32, 2.5);
    fillCircle(p, t.onPrimaryAccent(), 47, 66, 10);
    for (int i = 0; i < 3; ++i)
        strokeLine(p, t.mid(), 2.6, 60, 28 + i * 9, i == 1 ? 66 : 72, 28 + i * 9);
}

// Fan control: three blades in a ring around a hub.
void drawVexaFan(QPainter& p, const Tone& t)
{
    strokeCircle(p, t.stroke(), 3.4, 50, 50, 62);
    for (double angle : fanBladeAngles) {
        const double a = angle * degrees;
        fillPolygon(p, t.primary(),
                    {onCircle(50, 50, 6, a - 0.5), onCircle(50, 50, 25, a - 0.25),
                     onCircle(50, 50, 26, a + 0.2), onCircle(50, 50, 8, a + 0.6)});
    }
    gapCircle(p, t, 50, 50, 10, 2);
    fillCircle(p, t.accent(), 50, 50, 10);
}

// Agent browser: a globe with a pointer on it.
void drawVexaAgentBrowser(QPainter& p, const Tone& t)
{
    strokeCircle(p, t.primary(), 3.8, 46, 46, 48);
    strokeEllipse(p, t.primary(), 2.6, 36, 22, 20, 48);
    strokeLine(p, t.primary(), 2.6, 22, 46, 70, 46);
    const std::array<QPointF, 7> pointer = {
        {{58, 54}, {79, 66}, {70, 68.5}, {75, 78}, {70.5, 80}, {66, 70.5}, {58, 76}}};
    gapPolygon(p, t, pointer, 2.5);
    fillPolygon(p, glassPrimaryOrAccent(t), pointer);
}

// Network traffic: an up arrow and a down arrow.
void drawVexaNet(QPainter& p, const Tone& t)
{
    strokeLine(p, t.primary(), 5, 38, 72, 38, 29);
    strokePolyline(p, t.primary(), 5, {{27, 40}, {38, 28}, {49, 40}});
    strokeLine(p, t.accent(), 5, 62, 28, 62, 71);
    strokePolyline(p, t.accent(), 5, {{51, 60}, {62, 72}, {73, 60}});
}

// Wi-Fi: three arcs over a dot.
void drawVexaWifi(QPainter& p, const Tone& t)
{
    const double start = -3 * pi / 4, end = -pi / 4;
    strokeArc(p, t.mid(), 6, 50, 70, 38, start, end);
    strokeArc(p, t.primary(), 6, 50, 70, 26, start, end);
    strokeArc(p, t.primary(), 6, 50, 70, 14, start, end);
    fillCircle(p, t.primary(), 50, 70, 8);
}

// Firewall: a brick wall.
void drawVexaFirewall(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 20, 26, 28, 13, 3);
    fillRoundRect(p, t.primary(), 52, 26, 28, 13, 3);
    fillRoundRect(p, t.mid(), 20, 43, 12, 13, 3);
    fillRoundRect(p, t.primary(), 36, 43, 28, 13, 3);
    fillRoundRect(p, t.mid(), 68, 43, 12, 13, 3);
    fillRoundRect(p, t.primary(), 20, 60, 28, 13, 3);
    fillRoundRect(p, t.accent(), 52, 60, 28, 13, 3);
}

// Protection: a shield with a check mark.
void drawVexaShield(QPainter& p, const Tone& t)
{
    VexaFlatDraw::splitShield(p, t);
    strokePolyline(p, t.cutout(1), 5, {{38, 49}, {47, 58}, {63, 40}});
}

// VPN: a shield with a padlock.
void drawVexaVPN(QPainter& p, const Tone& t)
{
    VexaFlatDraw::splitShield(p, t);
    strokeArc(p, t.cutout(0.88), 3.4, 50, 46, 6.5, pi, 2 * pi);
    fillRoundRect(p, t.cutout(0.88), 40, 46, 20, 15, 3);
}

// Privacy: a shield with an eye.
void drawVexaPrivacy(QPainter& p, const Tone& t)
{
    VexaFlatDraw::splitShield(p, t);
    fillEllipse(p, t.cutout(0.75), 33, 40, 34, 17);
    fillCircle(p, t.primary(), 50, 48.5, 9);
}

// Passwords: a key turned up to the right.
void drawVexaKeys(QPainter& p, const Tone& t)
{
    p.save();
    p.translate(50, 50);
    p.rotate(-45);
    fillCircle(p, t.primary(), -15, 0, 26);
    fillCircle(p, t.cutout(1), -15, 0, 9);
    fillRoundRect(p, t.primary(), -4, -3.5, 32, 7, 3);
    fillRoundRect(p, t.primary(), 14, 2, 5, 9, 1.5);
    fillRoundRect(p, t.primary(), 22, 2, 5, 12, 1.5);
    p.restore();
}

// Ports: a plug with its cable.
void drawVexaPort(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 38, 22, 6, 18, 2);
    fillRoundRect(p, t.primary(), 56, 22, 6, 18, 2);
    fillRoundRect(p, t.primary(), 30, 36, 40, 28, 7);
    fillCircle(p, t.cutout(1), 50, 50, 7);
    strokeLine(p, t.mid(), 5, 50, 64, 50, 79);
}

// DNS: a signpost with two signs.
void drawVexaDNS(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 47, 20, 6, 60, 3);
    fillPolygon(p, t.primary(), {{26, 25}, {66, 25}, {75, 33}, {66, 41}, {26, 41}});
    const std::array<QPointF, 5> back = {{{74, 48}, {34, 48}, {25, 56}, {34, 64}, {74, 64}}};
    gapPolygon(p, t, back, 2);
    fillPolygon(p, t.mid(), back);
}

// Latency: signal rings travelling from one host to another.
void drawVexaPing(QPainter& p, const Tone& t)
{
    fillCircle(p, t.primary(), 30, 70, 12);
    strokeArc(p, t.primary(), 3.8, 30, 70, 16, -80 * degrees, -10 * degrees);
    strokeArc(p, t.mid(), 3.8, 30, 70, 27, -80 * degrees, -10 * degrees);
    strokeArc(p, t.stroke(), 3.8, 30, 70, 38, -80 * degrees, -10 * degrees);
    fillCircle(p, t.accent(), 70, 30, 10);
}

// Speed test: a gauge with its needle.
void drawVexaSpeed(QPainter& p, const Tone& t)
{
    strokeArc(p, t.mid(), 7, 50, 56, 27, 150 * degrees, 30 * degrees);
    strokeArc(p, t.primary(), 7, 50, 56, 27, 150 * degrees, 280 * degrees);
    strokeLine(p, t.accent(), 5, 50, 56, 65, 40);
    fillCircle(p, t.primary(), 50, 56, 11);
    fillCircle(p, t.cutout(1), 50, 56, 4);
}

// Folder sync: two arrows chasing each other round a circle.
void drawVexaSync(QPainter& p, const Tone& t)
{
    strokeArc(p, t.primary(), 6, 50, 50, 24, 200 * degrees, 320 * degrees);
    arcArrowHead(p, t.primary(), 50, 50, 24, 320 * degrees, 8);
    strokeArc(p, t.accent(), 6, 50, 50, 24, 20 * degrees, 140 * degrees);
    arcArrowHead(p, t.accent(), 50, 50, 24, 140 * degrees, 8);
}

// Backups: a clock face wrapped in a turning arrow.
void drawVexaBackup(QPainter& p, const Tone& t)
{
    strokeArc(p, t.primary(), 5, 50, 50, 27, -50 * degrees, 215 * degrees);
    arcArrowHead(p, t.primary(), 50, 50, 27, 215 * degrees, 8);
    fillCircle(p, t.soft(), 50, 50, 36);
    strokePolyline(p, t.primary(), 4.4, {{50, 36}, {50, 50}, {60, 57}});
}

// Cloud drives: a cloud with an upload arrow.
void drawVexaCloud(QPainter& p, const Tone& t)
{
    QPainterPath cloud;
    cloud.addEllipse(QRectF(24, 39, 28, 28));
    cloud.addEllipse(QRectF(40, 28, 34, 34));
    cloud.addEllipse(QRectF(58, 44, 22, 22));
    cloud.addPath(roundedRect(24, 50, 56, 20, 10));
    fillPath(p, t.primary(), cloud);
    strokeLine(p, t.cutout(1), 4, 51, 64, 51, 46);
    strokePolyline(p, t.cutout(1), 4, {{44, 52}, {51, 45}, {58, 52}});
}

// Database: a cylinder of three layers.
void drawVexaDB(QPainter& p, const Tone& t)
{
    QPainterPath body;
    body.addEllipse(QRectF(25, 20, 50, 16));
    body.addRect(QRectF(25, 28, 50, 44));
    body.addEllipse(QRectF(25, 64, 50, 16));
    fillPath(p, t.primary(), body);
    fillEllipse(p, t.cutout(0.55), 30, 23, 40, 10);
    for (double y : {40.0, 54.0}) {
        QPainterPath band;
        band.arcMoveTo(QRectF(25, y, 50, 16), 180);
        band.arcTo(QRectF(25, y, 50, 16), 180, 180);
        strokePath(p, t.cutout(1), 2.6, band);
    }
}

void drawVexaDisk(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 25, 22, 50, 56, 9);
    fillPolygon(p, t.cutout(0.9), diskTriangle);
    fillRoundRect(p, t.cutout(0.75), 39, 51, 22, 4, 2);
    fillRoundRect(p, t.onPrimaryAccent(), 32, 64, 24, 4.5, 2.25);
    fillEllipse(p, t.cutout(1), 61.2, 63.45, 5.6, 5.6);
}

// App updates: a down arrow in a disc over a tray line.
void drawVexaUpdate(QPainter& p, const Tone& t)
{
    fillCircle(p, t.primary(), 50, 50, 58);
    strokeLine(p, t.cutout(1), 5.5, 50, 33, 50, 60);
    strokePolyline(p, t.cutout(1), 5.5, {{39, 50}, {50, 61}, {61, 50}});
    fillRoundRect(p, t.onPrimaryAccent(), 36, 67, 28, 4, 2);
}

// Space analyser: a ring chart with two slices.
void drawVexaSpace(QPainter& p, const Tone& t)
{
    fillCircle(p, t.mid(), 50, 50, 58);
    QPainterPath big;
    big.moveTo(50, 50);
    big.arcTo(QRectF(21, 21, 58, 58), 90, -210);
    big.closeSubpath();
    fillPath(p, t.primary(), big);
    QPainterPath small;
    small.moveTo(50, 50);
    small.arcTo(QRectF(21, 21, 58, 58), -120, -70);
    small.closeSubpath();
    fillPath(p, t.accent(), small);
    fillCircle(p, t.cutout(1), 50, 50, 20);
}

// Duplicate finder: two overlapping sheets.
void drawVexaDupe(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.mid(), 22, 20, 36, 46, 6);
    gapRoundRect(p, t, 40, 34, 36, 46, 6, 2.5, 1.5);
    fillRoundRect(p, t.primary(), 40, 34, 36, 46, 6);
    for (int i = 0; i < 3; ++i)
        fillRoundRect(p, t.cutout(0.75), 47, 45 + i * 9, i == 2 ? 14 : 22, 3.4, 1.7);
}

// Archives: a box with a zip down its front.
void drawVexaArchive(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 24, 34, 52, 44, 6);
    gapRoundRect(p, t, 20, 22, 60, 13, 4, 2, 1);
    fillRoundRect(p, t.primary(), 20, 22, 60, 13, 4);
    for (int i = 0; i < 5; ++i)
        fillRoundRect(p, t.cutout(0.88), i % 2 ? 50 : 46, 39 + i * 5, 4, 3, 1);
    fillRoundRect(p, t.onPrimaryAccent(), 44, 64, 12, 8, 2.5);
}

// Terminal: a window with a prompt and a cursor.
void drawVexaShell(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 20, 25, 60, 50, 8);
    strokePolyline(p, t.cutout(1), 4.4, {{31, 41}, {40, 50}, {31, 59}});
    fillRoundRect(p, t.cutout(0.88), 45, 56, 17, 4.4, 2.2);
}

// Log viewer: a sheet of time-stamped rows.
void drawVexaLog(QPainter& p, const Tone& t)
{
    fillRoundRect(p, t.primary(), 24, 21, 52, 58, 8);
    for (int i = 0; i < 4; ++i) {
        const double y = 33 + i * 11.5;
        fillCircle(p, t.cutout(1), 34, y, 5);
        fillRoundRect(p, i == 1 ? t.onPrimaryAccent() : t.cutout(0.55), 41, y - 2, i == 3 ? 18 : 26,
                      4, 2);
    }
}

// Uninstaller: a bin with its lid.
void drawVexaRemove(QPainter& p, const Tone& t)
{
    strokeRoundRect(p, t.primary(), 3.4, 42, 19, 16, 8, 3);
    fillRoundRect(p, t.primary(), 23, 26, 54, 7, 3.5);
    fillPolygon(p, t.primary(), {{29, 37}, {71, 37}, {67, 79}, {33, 79}});
    for (double x : {41.0, 50.0, 59.0})
        strokeLine(p, t.cutout(0.75), 3.4, x, 45, x, 71);
}

// Start-up items: the power sign.
void drawVexaBoot(QPainter& p, const Tone& t)
{
    strokeArc(p, t.primary(), 7, 50, 53, 25, -60 * degrees, 240 * degrees);
    strokeLine(p, t.accent(), 7, 50, 22, 50, 49);
}

// Brightness: a sun with eight rays, half of it dimmed.
void drawVexaBright(QPainter& p, const Tone& t)
{
    for (int i = 0; i < 8; ++i) {
        const double a = i * 45 * degrees;
        const QPointF from = onCircle(50, 50, 21, a), to = onCircle(50, 50, 29, a);
        strokeLine(p, t.primary(), 4.4, from.x(), from.y(), to.x(), to.y());
    }
    fillCircle(p, t.primary(), 50, 50, 28);
    QPainterPath half;
    half.moveTo(50, 36);
    half.arcTo(QRectF(36, 36, 28, 28), 90, -180);
    half.closeSubpath();
    fillPath(p, t.cutout(0.55), half);
}

bool draw(VexaAppIdentity app, QPainter& p, const Tone& tone)
{
    using Drawing = void (*)(QPainter&, const Tone&);
    // One drawing per case, in catalog order from case 49.
    static constexpr std::array<Drawing, 33> drawings = {
        drawVexaRAM,      drawVexaPulse,  drawVexaKill,         drawVexaClean,   drawVexaBattery,
        drawVexaThermal,  drawVexaFan,    drawVexaAgentBrowser, drawVexaNet,     drawVexaWifi,
        drawVexaFirewall, drawVexaShield, drawVexaVPN,          drawVexaPrivacy, drawVexaKeys,
        drawVexaPort,     drawVexaDNS,    drawVexaPing,         drawVexaSpeed,   drawVexaSync,
        drawVexaBackup,   drawVexaCloud,  drawVexaDB,           drawVexaDisk,    drawVexaUpdate,
        drawVexaSpace,    drawVexaDupe,   drawVexaArchive,      drawVexaShell,   drawVexaLog,
        drawVexaRemove,   drawVexaBoot,   drawVexaBright};
    static_assert(drawings.size() ==
                  VexaAppIdentities::lastSystemNet - VexaAppIdentities::firstSystemNet + 1);
    const int n = VexaAppIdentities::number(app);
    if (n < VexaAppIdentities::firstSystemNet || n > VexaAppIdentities::lastSystemNet)
        return false;
    drawings[n - VexaAppIdentities::firstSystemNet](p, tone);
    return true;
}

} // namespace VexaEmblemArtworkSystemNet
