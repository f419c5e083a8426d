/*
 * Checks where a tray popover is placed and how the clicked point behind that placement is found.
 * A point from the tray host, or the pointer when that point lies only within the icon, picks two
 * edges of the output and the margins from them; the resulting area then serves to tell a pointer
 * on its way in from one that is elsewhere. The click itself is read from the debug lines of Qt's
 * tray code, held until taken once. The geometry tests are plain tables of numbers and need no
 * window, while the last test swaps the process-wide message handler and has to put it back.
 */
#include "Platform/MenuBarLayerSurface.h"
#include "Platform/StatusItemClickPoint.h"

#include <QLoggingCategory>
#include <gtest/gtest.h>

namespace {

// Carries the same category name as Qt's tray code, so the lines logged under it below look to the
// listener like Qt's own.
Q_LOGGING_CATEGORY(trayLog, "qt.qpa.tray")

QString edgeNames(Qt::Edges edges)
{
    // The names come in a fixed order, vertical edge before horizontal, so the expected text must
    // be written "bottom right" and not "right bottom".
    QStringList names;
    if (edges & Qt::TopEdge)
        names << QStringLiteral("top");
    if (edges & Qt::BottomEdge)
        names << QStringLiteral("bottom");
    if (edges & Qt::LeftEdge)
        names << QStringLiteral("left");
    if (edges & Qt::RightEdge)
        names << QStringLiteral("right");
    return names.join(u' ');
}

} // namespace

// The half of the output the point lies in picks the corner, and the margin along the panel
// centres the popover on the icon, never going below 0. At x = 1580 the right margin would be 1600
// - 1580 - 170 = -150, so it becomes 0; at x = 900 it is 530.
TEST(MenuBarLayerSurface, OpensAtThePanelsEdgeNextToTheClickedIcon)
{
    const QRect output(0, 0, 1600, 1000);
    // Starts where the first output ends, so points on it count from the left of the whole
    // desktop: x = 1700 is only 100 into it and belongs to its left half.
    const QRect rightOutput(1600, 0, 1280, 1024);
    // Half of this size, 170 across and 150 down, is what the expected margins take off to centre
    // the popover on the icon.
    const QSize size(340, 300);
    const std::optional<QPoint> none;
    struct Case {
        const char* what;
        std::optional<QPoint> trayPoint; // as the tray host sent it
        std::optional<QPoint> pointer;   // where the compositor said the pointer was
        QRect output;
        const char* edges;
        QMargins margins; // left, top, right, bottom
    } cases[] = {
        // Hosts that send the point on the screen (Plasma, GNOME's AppIndicator).
        {"tray at the right of a top panel", QPoint(1580, 10), none, output, "top right",
         QMargins()},
        {"tray in the middle of a top panel: under the icon", QPoint(900, 12), none, output,
         "top right", QMargins(0, 0, 1600 - 900 - 170, 0)},
        {"tray at the right of a bottom panel", QPoint(1580, 990), none, output, "bottom right",
         QMargins()},
        {"tray left of the middle of a bottom panel", QPoint(400, 995), none, output, "bottom left",
         QMargins(400 - 170, 0, 0, 0)},
        {"panel on the left edge, tray near the bottom", QPoint(12, 900), none, output,
         "bottom left", QMargins()},
        {"panel on the left edge, tray in its upper half", QPoint(12, 400), none, output,
         "top left", QMargins(0, 400 - 150, 0, 0)},
        {"panel on the right edge, tray near the top", QPoint(1590, 80), none, output, "top right",
         QMargins()},
        {"exactly in the middle: the lower right half", QPoint(800, 500), none, output,
         "bottom right", QMargins(0, 0, 800 - 170, 0)},
        {"second output, tray in its top left", QPoint(1700, 10), none, rightOutput, "top left",
         QMargins()},
        {"second output, tray in its bottom right", QPoint(2860, 1010), none, rightOutput,
         "bottom right", QMargins()},
        // waybar sends the point within the icon: the pointer tells where the icon is.
        {"waybar at the top, tray at the right", QPoint(9, 13), QPoint(1591, 13), output,
         "top right", QMargins()},
        {"waybar at the bottom, tray at the right", QPoint(9, 13), QPoint(1591, 987), output,
         "bottom right", QMargins()},
        {"waybar at the top, tray in the middle", QPoint(12, 10), QPoint(700, 12), output,
         "top left", QMargins(700 - 170, 0, 0, 0)},
        {"waybar on the second output", QPoint(9, 13), QPoint(2870, 1015), rightOutput,
         "bottom right", QMargins()},
        {"a screen point in the top left corner needs the pointer too", QPoint(40, 12),
         QPoint(40, 12), output, "top left", QMargins()},
        // Nothing to go by: the upper right corner, where trays usually are.
        {"icon point and no pointer", QPoint(9, 13), none, output, "top right", QMargins()},
        {"no point from the tray", none, none, output, "top right", QMargins()},
        {"no output known", QPoint(20, 995), none, QRect(), "top right", QMargins()},
        {"the pointer on another output", QPoint(9, 13), QPoint(2000, 500), output, "top right",
         QMargins()},
        {"a tray point off this output", QPoint(1700, 10), none, output, "top right", QMargins()},
    };
    // The nearest edge decides which way the popover is shifted: the point (12, 400) is nearest
    // the left edge, so the shift runs down the panel, 400 - 150 = 250 from the top, and not
    // across.
    for (const Case& c : cases) {
        const MenuBarLayerSurface::Placement placement =
            MenuBarLayerSurface::placement(c.trayPoint, c.pointer, c.output, size);
        EXPECT_EQ(edgeNames(placement.edges), QString::fromLatin1(c.edges)) << c.what;
        EXPECT_EQ(placement.margins, c.margins) << c.what;
    }

    // A popover wider than the output starts at the end of the panel it is anchored to.
    EXPECT_EQ(MenuBarLayerSurface::placement(QPoint(300, 990), none, QRect(0, 0, 320, 1000),
                                             QSize(340, 300))
                  .margins,
              QMargins());
}

// A point counts as within an icon while both coordinates are from 0 to 63; one of them at 64 or
// more, or below 0, makes it a screen point. A true screen point near the top left corner, such as
// (40, 12), therefore reads as an icon point, which is why placement wants the pointer for it.
TEST(MenuBarLayerSurface, TellsScreenPointsFromPointsWithinAnIcon)
{
    struct Case {
        QPoint point;
        bool onScreen;
    } cases[] = {
        {QPoint(9, 13), false},  {QPoint(0, 0), false},   {QPoint(63, 63), false},
        {QPoint(64, 10), true},  {QPoint(10, 64), true},  {QPoint(1580, 10), true},
        {QPoint(-20, 10), true}, {QPoint(20, 990), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MenuBarLayerSurface::isScreenPoint(c.point), c.onScreen)
            << c.point.x() << "," << c.point.y();
}

// Where the pointer may be while the keyboard leaves the popover on the pointer's way in from the
// icon (crossing another window), and where it is when the user clicked elsewhere.
TEST(MenuBarLayerSurface, TellsThePointersWayInFromElsewhere)
{
    // With a click at the top right the popover covers x from 1260 and y up to 156. The pointer at
    // (1230, 46) is 30 to its left and the one at (1400, 200) 44 below it, both near enough to be
    // on the way.
    const QRect output(0, 0, 1600, 1000);
    const QSize size(340, 156);
    struct Case {
        const char* what;
        QPoint click;
        QPoint pointer;
        bool onTheWay;
    } cases[] = {
        {"in the popover", QPoint(1591, 13), QPoint(1400, 100), true},
        {"on the icon", QPoint(1591, 13), QPoint(1591, 13), true},
        {"in a window left of the popover, near it", QPoint(1591, 13), QPoint(1230, 46), true},
        {"just below the popover", QPoint(1591, 13), QPoint(1400, 200), true},
        {"in a window far below", QPoint(1591, 13), QPoint(1200, 700), false},
        {"in a window far to the left", QPoint(1591, 13), QPoint(300, 60), false},
        {"a bottom panel: above the popover", QPoint(1591, 987), QPoint(1400, 800), true},
        {"a bottom panel: at the top of the screen", QPoint(1591, 987), QPoint(1400, 100), false},
    };
    for (const Case& c : cases) {
        // No pointer is passed, as each click here has an x of 1591 and so is a screen point by
        // itself.
        const MenuBarLayerSurface::Placement placement =
            MenuBarLayerSurface::placement(c.click, std::nullopt, output, size);
        EXPECT_EQ(MenuBarLayerSurface::wayIn(c.click, placement.area(output, size))
                      .contains(c.pointer),
                  c.onTheWay)
            << c.what;
    }
    // The popover's place as asked for: its anchored corner at the margins from the edges.
    EXPECT_EQ(MenuBarLayerSurface::Placement({Qt::TopEdge | Qt::RightEdge, QMargins(0, 0, 30, 0)})
                  .area(output, size),
              QRect(QPoint(1600 - 30 - 340, 0), size));
    // The opposite corner checks that the margin is added from the left and taken off from the
    // right: x is 20 here, and y is 1000 - 156 = 844.
    EXPECT_EQ(MenuBarLayerSurface::Placement({Qt::BottomEdge | Qt::LeftEdge, QMargins(20, 0, 0, 0)})
                  .area(output, size),
              QRect(QPoint(20, 1000 - 156), size));
}

// Only a line of two whole numbers gives a point, negative ones included. A second word that is no
// number, a lone number or an empty line gives none, so scrolls and other tray messages are not
// taken for clicks.
TEST(StatusItemClickPoint, ReadsThePointOfTheTraysLogLines)
{
    struct Case {
        const char* line;
        std::optional<QPoint> point;
    } cases[] = {
        {"1580 10", QPoint(1580, 10)},
        {"-20 1040", QPoint(-20, 1040)},
        {"0 0", QPoint(0, 0)},
        {"1 \"vertical\"", std::nullopt}, // a scroll
        {"QDBusTrayIcon(0x55d0) registered", std::nullopt},
        {"12", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusItemClickPoint::parse(QString::fromLatin1(c.line)), c.point) << c.line;
}

TEST(StatusItemClickPoint, TakesTheLastClickOnceAndKeepsTheTrayLogQuiet)
{
    // Static because a message handler is a plain function pointer: the lambda can capture nothing
    // and could not reach a local list.
    static QStringList shown;
    // Goes in before listen(), so that it is the earlier handler to which other messages have to
    // be passed on.
    const QtMessageHandler outer = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { shown << text; });
    StatusItemClickPoint::listen();
    EXPECT_EQ(StatusItemClickPoint::take(), std::nullopt);

    // Qt's tray code notes the click's point at debug level, which is off by default.
    qCDebug(trayLog) << 1580 << 10;
    // A second click before anything was taken replaces the first; the two do not queue up.
    qCDebug(trayLog) << 40 << 990;
    EXPECT_EQ(StatusItemClickPoint::take(), QPoint(40, 990)) << "the last click counts";
    EXPECT_EQ(StatusItemClickPoint::take(), std::nullopt) << "taken once";
    // The listener needs the debug lines switched on, yet they must not spill into the program's
    // output, so none may have reached the outer handler.
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();

    // Other messages still reach the handler that was there before.
    qWarning("something else");
    EXPECT_EQ(shown, QStringList{QStringLiteral("something else")});
    // The handler belongs to the whole process; left in place, the capture would swallow the
    // messages of later tests.
    qInstallMessageHandler(outer);
}
