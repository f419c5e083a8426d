#pragma once

// The desktop app as a user meets it: the built VexaDisk in a private X session (Xvfb) with a
// window manager (openbox) and a tray host (trayer), on a private session bus, with a home of
// its own; xdotool and xprop look at and drive the windows. Everything is stopped on every path.

#include "VexaTestBus.h"
#include "VexaTestDisplay.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/prctl.h>
#include <xcb/xcb.h>

namespace vexa::test::app {

struct WindowGeometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool contains(const WindowGeometry& inner) const
    {
        return inner.x >= x && inner.y >= y && inner.x + inner.width <= x + width &&
               inner.y + inner.height <= y + height;
    }
};

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    return vexa::test::waitUntil(condition, timeoutMs);
}

class DesktopSession {
public:
    static inline const QString studioTitle = QStringLiteral("VexaDisk — by CorvantOn");

    // A screen of `screen` pixels: by default room for the studio window in full, so that a click
    // can reach any of its controls.
    explicit DesktopSession(QSize screen = QSize(1600, 1000)) : display_(screen)
    {
        for (const char* tool : {"xdotool", "xprop", "openbox", "trayer"}) {
            const QString path = QStandardPaths::findExecutable(QString::fromLatin1(tool));
            if (path.isEmpty() && missing_.isEmpty())
                missing_ = QString::fromLatin1(tool) + QStringLiteral(" is not installed");
            tools_.insert(QString::fromLatin1(tool), path);
        }
        if (missing_.isEmpty() && !display_.isValid())
            missing_ = display_.error();
        if (missing_.isEmpty() && !bus_.isValid())
            missing_ = bus_.error();
        if (missing_.isEmpty() &&
            !QFileInfo(bundleProgram(QStringLiteral("VexaDisk"))).isExecutable())
            missing_ = QStringLiteral("VexaDisk is not built");
        QDir(home_.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(home_.path() + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~DesktopSession()
    {
        for (QProcess* process : {&app_, &tray_, &wm_}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // Why the session cannot run here; empty when it can.
    QString missing() const { return missing_; }
    // The session's X display (":N") and session bus address.
    QString display() const { return display_.display(); }
    QString busAddress() const { return bus_.address(); }
    QString home() const { return home_.path(); }
    // The app's live tile on the suite's board.
    QString liveTilePath() const
    {
        return home_.path() + QStringLiteral("/.local/share/CorvantOn/SuiteTelemetry/LiveTiles/"
                                             "vexadisk.json");
    }

    // Starts the window manager (unless `withWindowManager` is false: a bare X server) and,
    // unless `withTray` is false (a desktop without a status-area host), the tray host.
    bool start(QString* error, bool withTray = true, bool withWindowManager = true)
    {
        display_.makeCurrent(); // for xdotool and xprop; put back when the session ends
        if (!withWindowManager)
            return true;
        const QProcessEnvironment env = environment();
        wm_.setProcessEnvironment(env);
        wm_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        wm_.start(tools_.value(QStringLiteral("openbox")), {QStringLiteral("--sm-disable")});
        if (!wm_.waitForStarted(10000) || !waitFor([&] {
                return xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains(QStringLiteral("window id"));
            })) {
            *error = QStringLiteral("openbox does not start");
            return false;
        }
        if (!withTray)
            return true;
        tray_.setProcessEnvironment(env);
        tray_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        tray_.start(tools_.value(QStringLiteral("trayer")),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                     QStringLiteral("right"), QStringLiteral("--widthtype"),
                     QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24"),
                     QStringLiteral("--SetDockType"), QStringLiteral("true")});
        if (!tray_.waitForStarted(10000) || !waitFor([&] { return !trayPanel().isEmpty(); })) {
            *error = QStringLiteral("trayer does not start: ") +
                     QString::fromLocal8Bit(tray_.readAllStandardError());
            return false;
        }
        return true;
    }

    // The environment of every program of the session: its display, bus and home; English.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_.display());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
        env.insert(QStringLiteral("HOME"), home_.path());
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.path() + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        return env;
    }

    // Starts the app (the given program, else the built one) with `arguments`.
    bool startApp(const QStringList& arguments = {}, const QString& program = {})
    {
        app_.setProcessEnvironment(environment());
        app_.setProcessChannelMode(QProcess::MergedChannels);
        app_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        app_.start(program.isEmpty() ? bundleProgram(QStringLiteral("VexaDisk")) : program,
                   arguments);
        return app_.waitForStarted(10000);
    }
    QProcess& app() { return app_; }
    // Waits for the app to end; its exit code, or -1 when it did not end normally in time.
    int waitForAppExit(int timeoutMs = 20000)
    {
        if (!app_.waitForFinished(timeoutMs))
            return -1;
        return app_.exitStatus() == QProcess::NormalExit ? app_.exitCode() : -1;
    }
    // What the app has written so far. The tests wait without an event loop, so what is in the
    // pipe is read here.
    QString appOutput()
    {
        while (app_.waitForReadyRead(0)) {
        }
        return QString::fromLocal8Bit(app_.readAll());
    }

    // Starts the app once more, as a user or the desktop would, and waits for it to end;
    // `launcher` adds to its environment what a launcher sets (DESKTOP_STARTUP_ID).
    CommandResult launchAgain(const QStringList& arguments,
                              const QMap<QString, QString>& launcher = {})
    {
        QProcess process;
        QProcessEnvironment env = environment();
        for (auto it = launcher.begin(); it != launcher.end(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        process.start(bundleProgram(QStringLiteral("VexaDisk")), arguments);
        CommandResult r;
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return r;
        }
        r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput();
        r.err = process.readAllStandardError();
        return r;
    }

    // Windows of the program class `className` (the app's: "VexaDisk") whose name is exactly
    // `name`, shown ones only when `visible`.
    QStringList windowsNamed(const QString& name, bool visible = true,
                             const QString& className = QStringLiteral("VexaDisk"))
    {
        QStringList args{QStringLiteral("search")};
        if (visible)
            args << QStringLiteral("--onlyvisible");
        args << QStringLiteral("--class") << className;
        const QStringList candidates =
            QString::fromUtf8(run(tools_.value(QStringLiteral("xdotool")), args, {}, 10000).out)
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList named;
        for (const QString& window : candidates)
            if (xdotool({QStringLiteral("getwindowname"), window}).trimmed() == name)
                named << window;
        return named;
    }
    QString studioWindow() { return windowsNamed(studioTitle).value(0); }
    // The tray host's panel window.
    QString trayPanel()
    {
        return QString::fromUtf8(run(tools_.value(QStringLiteral("xdotool")),
                                     {QStringLiteral("search"), QStringLiteral("--class"),
                                      QStringLiteral("trayer")},
                                     {}, 10000)
                                     .out)
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .value(0);
    }
    // The app's icon in the tray: its window named "VexaDisk" inside the tray host's panel.
    QString trayIcon()
    {
        const WindowGeometry panel = geometry(trayPanelShown());
        for (const QString& window : windowsNamed(QStringLiteral("VexaDisk"))) {
            const WindowGeometry g = geometry(window);
            if (g.width > 0 && g.width <= 32 && panel.contains(g))
                return window;
        }
        return {};
    }
    // Shown windows named "VexaDisk" that are larger than an icon: the popover.
    QString popover()
    {
        for (const QString& window : windowsNamed(QStringLiteral("VexaDisk"))) {
            const WindowGeometry g = geometry(window);
            if (g.width > 64 && g.height > 32)
                return window;
        }
        return {};
    }

    WindowGeometry geometry(const QString& window)
    {
        const QString out = xdotool({QStringLiteral("getwindowgeometry"), window});
        WindowGeometry g;
        const auto p = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(out);
        const auto s = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(out);
        if (p.hasMatch() && s.hasMatch())
            g = {p.captured(1).toInt(), p.captured(2).toInt(), s.captured(1).toInt(),
                 s.captured(2).toInt()};
        return g;
    }
    // Clicks `button` (1 left, 3 right) on the middle of `window`.
    void click(const QString& window, int button)
    {
        const WindowGeometry g = geometry(window);
        clickAt(QPoint(g.x + g.width / 2, g.y + g.height / 2), button);
    }
    // Presses keys (xdotool names) one after the other, to whatever has the keyboard.
    void keys(const QStringList& names)
    {
        QStringList args;
        for (const QString& name : names)
            args << QStringLiteral("key") << name << QStringLiteral("sleep")
                 << QStringLiteral("0.2");
        xdotool(args);
    }
    // The screen as it shows now (null when the server does not answer).
    QImage screenshot()
    {
        QImage image;
        xcb_connection_t* connection = xcb_connect(display().toLocal8Bit().constData(), nullptr);
        if (!xcb_connection_has_error(connection)) {
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
            const int width = screen->width_in_pixels;
            const int height = screen->height_in_pixels;
            xcb_get_image_reply_t* reply = xcb_get_image_reply(
                connection,
                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                              uint16_t(width), uint16_t(height), ~0U),
                nullptr);
            // Depth 24 in 32-bit pixels, as the session's server has it.
            if (reply && reply->depth == 24 &&
                xcb_get_image_data_length(reply) == width * height * 4)
                image =
                    QImage(xcb_get_image_data(reply), width, height, QImage::Format_RGB32).copy();
            std::free(reply);
        }
        xcb_disconnect(connection);
        return image;
    }
    // Moves the pointer to `at` and clicks `button` (1 left, 3 right) there.
    void clickAt(const QPoint& at, int button = 1)
    {
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                 QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("click"),
                 QString::number(button)});
    }
    QString xdotool(const QStringList& args)
    {
        return QString::fromUtf8(run(tools_.value(QStringLiteral("xdotool")), args, {}, 20000).out);
    }
    QString xprop(const QStringList& args)
    {
        return QString::fromUtf8(run(tools_.value(QStringLiteral("xprop")), args, {}, 10000).out);
    }

private:
    // The panel's window as the server shows it (trayer's own toplevel named "panel").
    QString trayPanelShown()
    {
        const QStringList panels =
            windowsNamed(QStringLiteral("panel"), true, QStringLiteral("trayer"));
        return panels.isEmpty() ? trayPanel() : panels.first();
    }

    ScopedEnv displayEnv_{"DISPLAY"};
    TempHome home_;
    XvfbDisplay display_;
    PrivateBus bus_;
    QHash<QString, QString> tools_;
    QString missing_;
    QProcess wm_;
    QProcess tray_;
    QProcess app_;
};

} // namespace vexa::test::app
