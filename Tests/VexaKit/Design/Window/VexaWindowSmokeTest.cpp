// Kit windows under a real X server and window manager: Xvfb, openbox and xdotool moving the
// pointer as a user would. The windows live in a second process of this program (the host in
// VexaWindowSmokeHost.cpp), since this one renders off screen.

#include "VexaTestDisplay.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>

using namespace Qt::StringLiterals;

namespace {

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
};

class WindowManagerSmoke {
public:
    WindowManagerSmoke()
    {
        xdotool_ = QStandardPaths::findExecutable(u"xdotool"_s);
        xprop_ = QStandardPaths::findExecutable(u"xprop"_s);
        openbox_ = QStandardPaths::findExecutable(u"openbox"_s);
    }
    QString missing() const
    {
        if (!display_.isValid())
            return display_.error();
        if (openbox_.isEmpty())
            return u"openbox is not installed"_s;
        if (xdotool_.isEmpty())
            return u"xdotool is not installed"_s;
        if (xprop_.isEmpty())
            return u"xprop is not installed"_s;
        return {};
    }

    // Starts the window manager and the host on the private display.
    bool start(QString* error)
    {
        display_.makeCurrent();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display_.display());
        wm_.setProcessEnvironment(env);
        wm_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        wm_.start(openbox_, {u"--sm-disable"_s});
        if (!wm_.waitForStarted(10000)) {
            *error = u"openbox does not start"_s;
            return false;
        }
        const QDeadlineTimer deadline(20000);
        while (!xprop({u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s}).contains(u"window id"_s)) {
            if (deadline.hasExpired() || wm_.state() != QProcess::Running) {
                *error = u"openbox did not take the display: "_s +
                         QString::fromLocal8Bit(wm_.readAllStandardError());
                return false;
            }
            QThread::msleep(50);
        }
        env.insert(u"VEXA_WINDOW_SMOKE_HOST"_s, u"1"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
        host_.setProcessEnvironment(env);
        host_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        host_.start(QCoreApplication::applicationFilePath(), {});
        if (!host_.waitForStarted(10000) || line(u"ready"_s).isNull()) {
            *error = u"the window host does not start: "_s +
                     QString::fromLocal8Bit(host_.readAllStandardError());
            return false;
        }
        return true;
    }
    ~WindowManagerSmoke()
    {
        if (host_.state() == QProcess::Running) {
            host_.write("quit\n");
            if (!host_.waitForFinished(5000))
                host_.kill();
        }
        wm_.kill();
        wm_.waitForFinished(5000);
    }

    void ask(const QByteArray& command) { host_.write(command + '\n'); }

    // The next line of the host that starts with `prefix`, without it; null after 20 s.
    QString line(const QString& prefix)
    {
        const QDeadlineTimer deadline(20000);
        while (true) {
            while (buffer_.contains('\n')) {
                const QString l = QString::fromUtf8(buffer_.left(buffer_.indexOf('\n')));
                buffer_.remove(0, buffer_.indexOf('\n') + 1);
                if (l == prefix)
                    return u""_s;
                if (l.startsWith(prefix + u' '))
                    return l.mid(prefix.size() + 1);
            }
            if (deadline.hasExpired() || host_.state() != QProcess::Running)
                return {};
            host_.waitForReadyRead(100);
            buffer_ += host_.readAllStandardOutput();
        }
    }

    // Presses the left button at `press`, moves the pointer through `path` and releases it,
    // with a pause after each step so that the host sees every one.
    void drag(QPoint press, const QList<QPoint>& path)
    {
        const auto at = [](QPoint p) {
            return QStringList{u"mousemove"_s, QString::number(p.x()), QString::number(p.y()),
                               u"sleep"_s, u"0.2"_s};
        };
        QStringList args = at(press) + QStringList{u"mousedown"_s, u"1"_s, u"sleep"_s, u"0.2"_s};
        for (QPoint p : path)
            args += at(p);
        xdotool(args + QStringList{u"mouseup"_s, u"1"_s});
    }

    QString xdotool(const QStringList& args)
    {
        const auto r = vexa::test::run(xdotool_, args);
        EXPECT_TRUE(r.ok()) << args.join(u' ').toStdString() << ": " << r.err.toStdString();
        return QString::fromUtf8(r.out);
    }
    QString xprop(const QStringList& args)
    {
        return QString::fromUtf8(vexa::test::run(xprop_, args).out);
    }
    // Where the X server has the window (its client area, in root coordinates).
    Geometry geometry(const QString& window)
    {
        const QString out = xdotool({u"getwindowgeometry"_s, window});
        Geometry g;
        const auto p = QRegularExpression(u"Position: (-?\\d+),(-?\\d+)"_s).match(out);
        const auto s = QRegularExpression(u"Geometry: (\\d+)x(\\d+)"_s).match(out);
        if (p.hasMatch() && s.hasMatch())
            g = {p.captured(1).toInt(), p.captured(2).toInt(), s.captured(1).toInt(),
                 s.captured(2).toInt()};
        return g;
    }
    // Waits until the window's position is `x`, `y` (the manager moves it asynchronously).
    bool waitForPosition(const QString& window, int x, int y, Geometry* last)
    {
        const QDeadlineTimer deadline(10000);
        do {
            *last = geometry(window);
            if (last->x == x && last->y == y)
                return true;
            QThread::msleep(50);
        } while (!deadline.hasExpired());
        return false;
    }

private:
    vexa::test::ScopedEnv displayEnv_{"DISPLAY"};
    vexa::test::TempHome home_;
    vexa::test::XvfbDisplay display_;
    QString xdotool_, xprop_, openbox_;
    QProcess wm_;
    QProcess host_;
    QByteArray buffer_;
};

} // namespace

TEST(VexaWindowSmoke, PanelsAndTitlebarUnderARealWindowManager)
{
    vexa::test::coreApplication();
    WindowManagerSmoke smoke;
    const QString missing = smoke.missing();
    VEXA_REQUIRE(missing.isEmpty(), missing.toStdString());
    QString error;
    ASSERT_TRUE(smoke.start(&error)) << error.toStdString();

    // The draggable panel follows a press-and-drag that starts on its content.
    smoke.ask("draggable");
    const QString draggable = smoke.line(u"draggable"_s);
    ASSERT_FALSE(draggable.isNull());
    Geometry g;
    ASSERT_TRUE(smoke.waitForPosition(draggable, 100, 100, &g)) << g.x << "," << g.y;
    smoke.drag({150, 150}, {{152, 150}, {200, 180}, {250, 210}});
    EXPECT_EQ(smoke.line(u"began"_s), u"150 130"_s) << "the first move past 4 points";
    EXPECT_EQ(smoke.line(u"ended"_s), u"200 160"_s);
    EXPECT_TRUE(smoke.waitForPosition(draggable, 200, 160, &g)) << g.x << "," << g.y;

    // The floating panel: centred 40 points above the middle of the 800 x 600 screen, above
    // other windows on every workspace; Escape hides it.
    smoke.ask("floating");
    const QString floating = smoke.line(u"floating"_s);
    ASSERT_FALSE(floating.isNull());
    EXPECT_TRUE(smoke.waitForPosition(floating, 250, 160, &g)) << g.x << "," << g.y;
    EXPECT_EQ(g.width, 300);
    EXPECT_EQ(g.height, 200);
    const QString state =
        smoke.xprop({u"-id"_s, floating, u"_NET_WM_STATE"_s, u"_NET_WM_DESKTOP"_s});
    EXPECT_TRUE(state.contains(u"_NET_WM_STATE_ABOVE"_s)) << state.toStdString();
    EXPECT_TRUE(state.contains(u"_NET_WM_DESKTOP(CARDINAL) = 4294967295"_s))
        << "on every workspace: " << state.toStdString();
    // Its background (where no item takes the press) moves it through the window manager.
    smoke.drag({300, 200}, {{301, 200}, {340, 230}});
    EXPECT_TRUE(smoke.waitForPosition(floating, 290, 190, &g)) << g.x << "," << g.y;
    const QDeadlineTimer focusDeadline(10000);
    while (smoke.xdotool({u"getwindowfocus"_s}).trimmed() != floating &&
           !focusDeadline.hasExpired())
        QThread::msleep(50);
    smoke.xdotool({u"key"_s, u"Escape"_s});
    EXPECT_FALSE(smoke.line(u"dismissed"_s).isNull());

    // A titlebar window moves with a drag on its header and zooms on a double click there.
    smoke.ask("studio");
    const QString studio = smoke.line(u"studio"_s);
    ASSERT_FALSE(studio.isNull());
    ASSERT_TRUE(smoke.waitForPosition(studio, 50, 300, &g)) << g.x << "," << g.y;
    smoke.drag({250, 320}, {{251, 320}, {300, 350}});
    // The manager takes over at the first movement (1 point) and moves the window from there.
    EXPECT_TRUE(smoke.waitForPosition(studio, 99, 330, &g)) << g.x << "," << g.y;
    smoke.xdotool(
        {u"sleep"_s, u"0.5"_s, u"click"_s, u"--repeat"_s, u"2"_s, u"--delay"_s, u"80"_s, u"1"_s});
    const QDeadlineTimer zoomDeadline(10000);
    do {
        g = smoke.geometry(studio);
        if (g.width == 800 && g.height == 600)
            break;
        QThread::msleep(50);
    } while (!zoomDeadline.hasExpired());
    EXPECT_EQ(g.width, 800) << "maximised on the 800 x 600 screen";
    EXPECT_EQ(g.height, 600);
}
