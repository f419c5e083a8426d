#include "Platform/MenuBarLayerSurface.h"
#include "Platform/StatusItemClickPoint.h"

#include <QLoggingCategory>
#include <gtest/gtest.h>

namespace {

Q_LOGGING_CATEGORY(trayLog, "qt.qpa.tray")

QString edgeNames(Qt::Edges edges)
{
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

TEST(MenuBarLayerSurface, AnchorsAtTheOutputCornerNearestTheClick)
{
    const QRect output(0, 0, 1600, 1000);
    const QRect rightOutput(1600, 0, 1280, 1024);
    struct Case {
        const char* what;
        std::optional<QPoint> click;
        QRect output;
        const char* edges;
    } cases[] = {
        {"tray at the right of a top panel", QPoint(1580, 10), output, "top right"},
        {"tray at the left of a top panel", QPoint(40, 12), output, "top left"},
        {"tray at the right of a bottom panel", QPoint(1580, 990), output, "bottom right"},
        {"tray at the left of a bottom panel", QPoint(20, 995), output, "bottom left"},
        {"panel on the left edge, tray near the bottom", QPoint(12, 900), output, "bottom left"},
        {"panel on the right edge, tray near the top", QPoint(1590, 80), output, "top right"},
        {"exactly in the middle: the lower right half", QPoint(800, 500), output, "bottom right"},
        {"second output, tray in its top left", QPoint(1620, 10), rightOutput, "top left"},
        {"second output, tray in its bottom right", QPoint(2860, 1010), rightOutput,
         "bottom right"},
        {"no point from the tray", std::nullopt, output, "top right"},
        {"no output known", QPoint(20, 995), QRect(), "top right"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edgeNames(MenuBarLayerSurface::anchorEdges(c.click, c.output)),
                  QString::fromLatin1(c.edges))
            << c.what;
}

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
    static QStringList shown;
    const QtMessageHandler outer = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { shown << text; });
    StatusItemClickPoint::listen();
    EXPECT_EQ(StatusItemClickPoint::take(), std::nullopt);

    // Qt's tray code notes the click's point at debug level, which is off by default.
    qCDebug(trayLog) << 1580 << 10;
    qCDebug(trayLog) << 40 << 990;
    EXPECT_EQ(StatusItemClickPoint::take(), QPoint(40, 990)) << "the last click counts";
    EXPECT_EQ(StatusItemClickPoint::take(), std::nullopt) << "taken once";
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();

    // Other messages still reach the handler that was there before.
    qWarning("something else");
    EXPECT_EQ(shown, QStringList{QStringLiteral("something else")});
    qInstallMessageHandler(outer);
}
