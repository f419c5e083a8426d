#pragma once

#include "Utilities/VexaAppVersion.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QWindow>

class QSystemTrayIcon;
class VexaBundle;

// A ready-made launch and reopen handler for a suite app that needs no launch logic of its
// own. It writes one launch line to the app's log, brings the app's studio window to the front
// shortly after launch, and handles "reopen": the user starting the app again while it runs
// (the second process hands the request to the first over the session bus and ends) or
// clicking its tray icon. A reopen brings the studio window forward when the app shows a
// window, else posts the in-process notification reopenStudioWindowNotification, to which the
// host app answers by creating or showing its studio window.
//
//   QApplication app(argc, argv);
//   VexaAppActivationDelegate delegate;
//   if (!delegate.install())
//       return 0; // the app runs already and was asked to reopen
//   ... build the windows ...
//   return app.exec();
//
// The studio window is the first top-level window, in the order the windows were created,
// that is an ordinary window (not a tool window, dialog, pop-up or the like) and takes focus.
class VexaAppActivationDelegate : public QObject {
    Q_OBJECT
public:
    static inline const QString reopenStudioWindowNotification =
        QStringLiteral("com.corvanton.reopenStudioWindow");

    explicit VexaAppActivationDelegate(QObject* parent = nullptr);

    // Claims the app's name on `bus` (VexaSingleInstance, named after the bundle identifier,
    // else the app's name) and schedules applicationDidFinishLaunching() for the start of the
    // event loop; returns true. When another process of the app holds the name already, asks
    // it to reopen and returns false: the caller then ends. Without a reachable bus the app runs
    // on its own (true).
    bool install(const QDBusConnection& bus = QDBusConnection::sessionBus());
    // A Trigger (left click) on `icon` reopens the app.
    void reopenOnTrayActivation(QSystemTrayIcon* icon);

    // Logs the launch line and, 0.1 seconds later, brings the studio window to the front.
    void applicationDidFinishLaunching();
    // Brings the studio window forward when the app has visible windows, else posts
    // reopenStudioWindowNotification. Always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // A reopen with the app's current windows.
    void reopen();

    // Restores the studio window when it is minimised, shows it, raises it and activates it;
    // nothing when there is none.
    static void bringStudioWindowToFront();
    // Restores `window` when it is minimised, shows, raises and activates it. `activationToken`
    // is the focus a launcher granted a later launch of the app (VexaSingleInstance's
    // activationToken), or the one a user's act in the app or the tray earned: on Wayland it
    // goes with the activation request (xdg-activation). Where the desktop still keeps the
    // focus elsewhere (and on X11, where the window manager judges the request by itself), the
    // window asks for the user's attention (urgent, demands attention) instead; but where that
    // would show nothing from the second request on (mapsAnewToComeForward()), the window is
    // mapped again, which brings it forward with the focus: at once without a token, and when
    // the compositor did not take the token (not while a window of its own, a dialog, is shown).
    // Those later steps (the mark, the new map, a token of the app's own) come 0.75 seconds
    // after a request with a token, and only when no window of the app has had the keyboard
    // since: the app that had it and lost it again lost it to the user's move into another
    // application's window, which keeps it.
    static void activateWindow(QWidget& window, const QString& activationToken = {});
    // Shows `window` for a command that came from elsewhere (a URL of the app's scheme, another
    // app of the suite), not from the user's act in this app: the keyboard stays where the user
    // is typing. A window not shown yet is shown without asking for the keyboard: under X11 with
    // a user time of 0, which window managers take as not to be focused, and asking for
    // attention; a Wayland compositor gives it the keyboard or not by its own rules for new
    // windows (sway and GNOME Shell do); one shown but not active keeps its place and asks for the
    // user's attention: urgent, or demands attention (on Wayland through an activation request with
    // a token of the app's own, made from no input, which the compositor takes as that); one
    // minimised stays minimised and asks all the same. `activationToken` (a later launch's, as
    // for activateWindow) goes with that request instead, and the compositor judges it: the
    // window comes forward only where the token stands for the user's act.
    static void drawAttentionTo(QWidget& window, const QString& activationToken = {});
    // Whether the desktop brings forward a window of the app that the user asked for, without
    // a token it honours, only as it maps it: GNOME Shell on Wayland (mutter). It marks a window
    // that asks for activation without such a token as demanding attention, and shows that
    // ("… is ready") only when the mark is new; a window it maps gets the focus.
    // `currentDesktop` is XDG_CURRENT_DESKTOP.
    static bool mapsAnewToComeForward(const QString& platformName, const QString& currentDesktop);

    // The rules behind the above.
    // The bundle's display name, else its name (a string value is taken even when empty), else
    // the process name.
    static QString applicationName(const VexaBundle& bundle, const QString& processName);
    // "<name> v<version> (<build>) launched (<operating system>)".
    static QString launchLine(const QString& appName, const VexaAppVersion& version,
                              const QString& operatingSystem);
    // The distribution and its version, e.g. "Debian GNU/Linux 12 (bookworm)".
    static QString operatingSystemVersionText();
    // Whether a window of these flags can be the studio window: an ordinary window (type
    // Qt::Window) that takes focus and is handled by the window manager.
    static bool isStudioWindowCandidate(Qt::WindowFlags flags);
    // Whether a window of these flags, shown or not, counts for "the app has visible windows":
    // anything but pop-ups, tool tips, splash screens and windows outside the window manager.
    static bool countsAsAppWindow(Qt::WindowFlags flags);
    static bool hasVisibleWindows();
};
