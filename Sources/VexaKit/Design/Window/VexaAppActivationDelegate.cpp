#include "VexaAppActivationDelegate.h"

#include "System/VexaActivationToken.h"
#include "System/VexaSingleInstance.h"
#include "Utilities/VexaAppLogger.h"
#include "Utilities/VexaAsync.h"
#include "Utilities/VexaBundle.h"
#include "Utilities/VexaNotificationCenter.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickRenderControl>
#include <QQuickWindow>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString processName()
{
    const QString path = QCoreApplication::applicationFilePath();
    return path.isEmpty() ? QCoreApplication::applicationName() : QFileInfo(path).fileName();
}

// Windows that only exist to render a Qt Quick scene off screen (a QQuickWidget's, which has
// no render window while its widget was never shown) are no windows of the app.
bool isOffscreenHelper(QWindow* window)
{
    auto* quick = qobject_cast<QQuickWindow*>(window);
    return quick && (quick->inherits("QQuickWidgetOffscreenWindow") ||
                     QQuickRenderControl::renderWindowFor(quick));
}

QWidget* widgetOf(QWindow* window)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets)
        if (widget->windowHandle() == window)
            return widget;
    return nullptr;
}

// Whether `window` has a window of its own shown (a dialog, a file chooser): mapped again, it
// would leave that window without the window it belongs to.
bool hasShownChildWindow(const QWidget& window)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (const QWidget* widget : widgets) {
        if (widget == &window || !widget->isVisible())
            continue;
        for (const QWidget* parent = widget->parentWidget(); parent;
             parent = parent->parentWidget())
            if (parent == &window)
                return true;
    }
    return false;
}

// Asks the compositor to activate `target` with `token`: Qt's Wayland shell sends
// XDG_ACTIVATION_TOKEN with the next activation request, and drops it.
void activateWithToken(QWidget& target, const QString& token)
{
    qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    target.activateWindow();
    if (qgetenv("XDG_ACTIVATION_TOKEN") == token.toUtf8())
        qunsetenv("XDG_ACTIVATION_TOKEN");
}

// Asks the compositor for a token of the app's own and activates `target` with it: made from no
// input, it gets the compositor's answer for a window the user did not ask for just now (sway
// marks it urgent, GNOME Shell as demanding attention), where Qt alone would ask nothing. The
// compositor's answer is waited for off the GUI thread.
void activateWithOwnToken(QPointer<QWidget> target)
{
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    VexaAsync::run(
        target.data(), [display] { return VexaActivationToken::request(display); },
        [target](const QString& own) {
            if (!own.isEmpty() && target)
                activateWithToken(*target, own);
        });
}

} // namespace

VexaAppActivationDelegate::VexaAppActivationDelegate(QObject* parent) : QObject(parent) {}

bool VexaAppActivationDelegate::install(const QDBusConnection& bus)
{
    const VexaBundle& bundle = VexaBundle::main();
    const QString name = VexaSingleInstance::busName(bundle.bundleIdentifier(),
                                                     applicationName(bundle, processName()));
    auto* instance = new VexaSingleInstance(this);
    connect(instance, &VexaSingleInstance::reopenRequested, this,
            &VexaAppActivationDelegate::reopen);
    if (instance->claim(name, {}, bus) == VexaSingleInstance::Role::secondary)
        return false;
    QTimer::singleShot(0, this, &VexaAppActivationDelegate::applicationDidFinishLaunching);
    return true;
}

void VexaAppActivationDelegate::reopenOnTrayActivation(QSystemTrayIcon* icon)
{
    connect(icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    reopen();
            });
}

void VexaAppActivationDelegate::applicationDidFinishLaunching()
{
    const VexaBundle& bundle = VexaBundle::main();
    const QString name = applicationName(bundle, processName());
    const VexaAppVersion version = VexaAppVersion::current(bundle, u"1.0.0"_s, u"100"_s);
    VexaAppLogger::shared(name).info(launchLine(name, version, operatingSystemVersionText()),
                                     u"lifecycle"_s);
    // Every app window has its own taskbar entry here; there is no activation policy to set.
    // Activating the app is activating its studio window, which bringStudioWindowToFront does.
    QTimer::singleShot(100, QCoreApplication::instance(),
                       [] { VexaAppActivationDelegate::bringStudioWindowToFront(); });
}

bool VexaAppActivationDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (hasVisibleWindows)
        bringStudioWindowToFront();
    else
        VexaNotificationCenter::shared().post(reopenStudioWindowNotification);
    return true;
}

void VexaAppActivationDelegate::reopen()
{
    applicationShouldHandleReopen(hasVisibleWindows());
}

void VexaAppActivationDelegate::bringStudioWindowToFront()
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows) {
        if (!isStudioWindowCandidate(window->flags()) || isOffscreenHelper(window))
            continue;
        if (QWidget* widget = widgetOf(window)) {
            activateWindow(*widget);
        } else {
            if (window->windowStates() & Qt::WindowMinimized)
                window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
            window->show();
            window->raise();
            window->requestActivate();
        }
        return;
    }
}

void VexaAppActivationDelegate::activateWindow(QWidget& window, const QString& activationToken)
{
    const QString platform = QGuiApplication::platformName();
    const bool wayland = platform.startsWith(u"wayland"_s);
    const bool mapsAnew =
        mapsAnewToComeForward(platform, qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    // Without a token such a desktop brings forward only a window it maps: one behind another
    // window, or minimised, is mapped again.
    if (mapsAnew && activationToken.isEmpty() && window.isVisible() && !window.isActiveWindow() &&
        !hasShownChildWindow(window))
        window.hide();
    // Qt's Wayland shell hands XDG_ACTIVATION_TOKEN to the compositor with the next activation
    // request, and then drops it.
    if (wayland && !activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
    if (activationToken.isEmpty())
        return;
    // The desktop answers the request in its own time; a window it did not bring forward asks
    // for attention. A token left unused (the window had no surface yet) goes with the next
    // request only if that comes before this check, and no program the app starts inherits it.
    QPointer<QWidget> target(&window);
    // Whether the app has had the keyboard since the request: the window came forward (or a
    // window of its own, a dialog, did). Not active when the check comes, the user has moved on
    // to another application's window since: the app then asks for nothing more, and above all
    // takes nothing back from there.
    auto* since = new QObject(&window);
    auto hadKeyboard = std::make_shared<bool>(window.isActiveWindow());
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, since,
                     [hadKeyboard](QWindow* focus) {
                         if (focus)
                             *hadKeyboard = true;
                     });
    QTimer::singleShot(
        750, since,
        [since, hadKeyboard, target, wayland, mapsAnew, token = activationToken.toUtf8()] {
            since->deleteLater();
            if (wayland && qgetenv("XDG_ACTIVATION_TOKEN") == token)
                qunsetenv("XDG_ACTIVATION_TOKEN");
            if (!target || !target->isVisible() || target->isActiveWindow() || *hadKeyboard)
                return;
            if (!wayland) {
                QApplication::alert(target);
                return;
            }
            // The compositor did not take the token (it was spent, forgotten, or not the user's
            // act): mapped again, the window comes forward there.
            if (mapsAnew && !hasShownChildWindow(*target)) {
                target->hide();
                target->show();
                target->raise();
                target->activateWindow();
                return;
            }
            // A Wayland compositor silently ignores a token it no longer knows: a launcher's token
            // lives only seconds (GNOME forgets it after 15, wlroots after 30), so a launch that
            // took longer, or one that inherited a spent token from a terminal's environment,
            // would leave the window hidden and unmarked; and Qt has no other way to ask for
            // attention there. A token of the app's own gets the compositor's answer: the window
            // comes forward or is marked, as the compositor's rules decide.
            activateWithOwnToken(target);
        });
}

void VexaAppActivationDelegate::drawAttentionTo(QWidget& window, const QString& activationToken)
{
    const bool wayland = QGuiApplication::platformName().startsWith(u"wayland"_s);
    if (!window.isVisible()) {
        // A later launch's token stands for the user's act, as far as the compositor judges it.
        if (!activationToken.isEmpty()) {
            activateWindow(window, activationToken);
            return;
        }
        // Mapped without asking for the keyboard: under X11 the window's user time is 0
        // (_NET_WM_USER_TIME), which window managers take as a window not to focus as it maps,
        // and it asks for attention instead. A Wayland compositor hears no activation request:
        // it gives the new window the keyboard or not by its own rules.
        const bool withoutActivating = window.testAttribute(Qt::WA_ShowWithoutActivating);
        window.setAttribute(Qt::WA_ShowWithoutActivating, true);
        window.show();
        window.setAttribute(Qt::WA_ShowWithoutActivating, withoutActivating);
        // Qt copies the attribute onto the native window when this show creates it and keeps it
        // there: every later show of the window, one the user asked for too, would then map it
        // with a user time of 0, leaving the keyboard to a race with the activation request.
        if (!withoutActivating)
            if (QWindow* handle = window.windowHandle())
                handle->setProperty("_q_showWithoutActivating", QVariant());
        if (!wayland)
            QApplication::alert(&window);
        return;
    }
    if (window.isActiveWindow())
        return;
    if (!wayland)
        QApplication::alert(&window);
    else if (!activationToken.isEmpty())
        activateWithToken(window, activationToken);
    else
        activateWithOwnToken(&window);
}

bool VexaAppActivationDelegate::mapsAnewToComeForward(const QString& platformName,
                                                      const QString& currentDesktop)
{
    if (!platformName.startsWith(u"wayland"_s))
        return false;
    const QStringList desktops = currentDesktop.split(u':', Qt::SkipEmptyParts);
    return std::any_of(desktops.begin(), desktops.end(), [](const QString& desktop) {
        return desktop.trimmed().compare(u"GNOME"_s, Qt::CaseInsensitive) == 0;
    });
}

QString VexaAppActivationDelegate::applicationName(const VexaBundle& bundle,
                                                   const QString& processName)
{
    if (const auto display = bundle.infoString(u"CFBundleDisplayName"_s))
        return *display;
    if (const auto name = bundle.infoString(u"CFBundleName"_s))
        return *name;
    return processName;
}

QString VexaAppActivationDelegate::launchLine(const QString& appName, const VexaAppVersion& version,
                                              const QString& operatingSystem)
{
    return appName + u" v"_s + version.shortVersion + u" ("_s + version.buildNumber + u")"_s +
           u" launched ("_s + operatingSystem + u")"_s;
}

QString VexaAppActivationDelegate::operatingSystemVersionText()
{
    return QSysInfo::prettyProductName();
}

bool VexaAppActivationDelegate::isStudioWindowCandidate(Qt::WindowFlags flags)
{
    return (flags & Qt::WindowType_Mask) == Qt::Window &&
           !(flags & (Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint |
                      Qt::X11BypassWindowManagerHint));
}

bool VexaAppActivationDelegate::countsAsAppWindow(Qt::WindowFlags flags)
{
    const Qt::WindowFlags type = flags & Qt::WindowType_Mask;
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen &&
           type != Qt::Desktop &&
           !(flags & (Qt::BypassWindowManagerHint | Qt::X11BypassWindowManagerHint));
}

bool VexaAppActivationDelegate::hasVisibleWindows()
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows)
        if (window->isVisible() && countsAsAppWindow(window->flags()) && !isOffscreenHelper(window))
            return true;
    return false;
}
