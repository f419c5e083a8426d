#pragma once

#include "ViewModels/DiskStudioServices.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class DiskMountTableWatcher;
class DiskRescanPacer;
class DiskHotplugWatcher;
class DiskSleepWatcher;
class DiskStudioViewModel;
class DiskStudioWindowController;
class MenuBarDiskController;
class VexaAppMenuController;
class VexaQtTranslations;
class VexaSuiteCommandBus;
class VexaSuiteTelemetryBus;

// What VexaDisk's application delegate uses besides its own parts; the defaults are the real
// ones.
struct VexaDiskAppEnvironment {
    // For the view model; empty members get the real ones.
    DiskStudioServices services;
    // Where the login manager announces sleep: the system bus.
    std::optional<QDBusConnection> loginBus;
    // The mount table watched for mounts, unmounts and renames.
    QString mountTablePath = QStringLiteral("/proc/self/mountinfo");
    // Whether the machine's block-device events (drives plugged in or pulled) refresh too.
    bool watchesBlockDevices = true;
    // Whether the desktop has a status-area host for the tray icon; empty: ask Qt.
    std::function<bool()> systemTrayAvailable;
    // The suite's command bus: the shared one.
    VexaSuiteCommandBus* commandBus = nullptr;
    // How long the studio may take to come forward for files or a URL handed over before the
    // desktop is told what it shows (a compositor may refuse to raise it, or raise it hidden).
    int handOverNoticeDelayMs = 1500;
};

// VexaDisk's application delegate: owns the one view model and everything around it (the main
// menu, the studio window controller, the tray's status item, the mount and sleep watchers and
// the suite command listener), runs the launch and quit sequences, routes the files and URLs
// handed to the app, and brings the studio window forward on request. Lives on the GUI thread
// of a QApplication.
//
// Linux has no Dock: the "hide Dock icon" setting leaves the studio window out of the taskbar
// instead. There is no notification permission to ask for, so that launch step is left out.
class VexaDiskAppDelegate : public QObject {
    Q_OBJECT
public:
    using Environment = VexaDiskAppEnvironment;

    // Creates the view model (engines, logger, language, stored settings); nothing else yet.
    explicit VexaDiskAppDelegate(Environment environment = {}, QObject* parent = nullptr);
    ~VexaDiskAppDelegate() override;

    DiskStudioViewModel& viewModel() const { return *viewModel_; }
    VexaAppMenuController* menuController() const { return menuController_.get(); }
    MenuBarDiskController* menuBarController() const { return menuBarController_.get(); }
    DiskStudioWindowController* studioWindowController() const
    {
        return studioWindowController_.get();
    }
    // Whether the studio window is left out of the taskbar (the "hide Dock icon" setting).
    bool hidesFromTaskbar() const { return hidesFromTaskbar_; }

    // The launch sequence: launch line in the log, main menu, taskbar policy, studio window
    // controller, status item, view-model callbacks, mount and sleep watchers, suite command
    // listener, the studio window unless the app starts in the tray only, first refresh.
    void applicationDidFinishLaunching();
    // Who hands files and URLs over: a request while the app runs (a later launch, the
    // desktop), or the app's own launch.
    enum class OpenedBy { request, launch };
    // Opened files and URLs, in order: files go to the flasher (images) or the lock resolver
    // (anything else), each after the studio window is brought forward; other URLs are
    // commands of the app's scheme, or ignored. A request that carries no launcher's token
    // (setActivationToken(), before it) comes from elsewhere, as a command does: its files show
    // the studio without taking the keyboard (showStudioWindowForCommand()), wherever the user
    // types while a script hands them over. The files of the app's own launch come with
    // the launch's window: a studio the launch has shown already is not brought forward again
    // (on a desktop that brings forward only a window it maps, a second activation right after
    // the first would map it anew and take the keyboard once more). A request whose studio has
    // not become the active window a moment later (handOverNoticeDelayMs: behind other windows,
    // or hidden where the compositor drops the activation, as sway does for its scratchpad) is
    // told on the desktop: what the studio now shows, with a click bringing it forward.
    void applicationOpenURLs(const QList<QUrl>& urls, OpenedBy by = OpenedBy::request);
    void applicationOpenURLs(const QStringList& urls, OpenedBy by = OpenedBy::request);
    // The user started the app again: the studio window comes forward, whatever is shown.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Closing the last window never quits: the app keeps running in the tray.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    // The quit sequence (once): stop listening for suite commands, stop the mount and sleep
    // watchers, delete the live tile, remove the status item.
    void applicationWillTerminate();

    // Builds the studio window when there is none (first use, or a closed window that has been
    // released) and brings it to the front; nothing before the launch has made its controller.
    // A window hidden in sway's scratchpad, which sway brings forward for no request, is mapped
    // anew (DiskSwayScratchpad).
    // Started in the tray, the app builds no Qt Quick scene until this or the popover needs one.
    void openStudioWindow();
    // The same for a command from elsewhere (a URL of the app's scheme, a suite command): the
    // studio window shown does not take the keyboard from where the user is; when it was shown
    // already it asks for the user's attention instead, with the command's launch token where
    // it has one (the compositor then judges whether it stands for the user's act).
    void showStudioWindowForCommand();
    // The focus a launcher granted the next request (a later launch's activation token): the
    // studio window that request brings forward takes it.
    void setActivationToken(const QString& token) { activationToken_ = token; }

    // "VexaDisk v<version> (<build>) launched (<distribution and version>)".
    static QString launchLine();

private:
    void setupMainMenu();
    void applyTaskbarPolicy(bool hide);
    void registerWorkspaceDiskObservers();
    void registerSuiteCommandBus();
    void prepareForSleep();
    // Whether the studio window is the one the user looks at: shown, not minimised, active.
    bool studioIsActive() const;
    // Tells on the desktop, unless the studio has become the active window by then, what it
    // shows for the file `fileName` handed over (none: a URL that opened a workspace), and the
    // images `passedOver` for it (the flasher holds one).
    void tellHandedOverUnlessShown(const QString& fileName, const QStringList& passedOver = {});

    Environment environment_;
    std::unique_ptr<DiskStudioViewModel> viewModel_;
    std::unique_ptr<VexaAppMenuController> menuController_;
    std::unique_ptr<MenuBarDiskController> menuBarController_;
    std::unique_ptr<DiskStudioWindowController> studioWindowController_;
    std::unique_ptr<QObject> suiteCommandObserver_;
    std::unique_ptr<DiskRescanPacer> rescanPacer_;
    std::unique_ptr<DiskMountTableWatcher> mountWatcher_;
    std::unique_ptr<DiskHotplugWatcher> hotplugWatcher_;
    std::unique_ptr<DiskSleepWatcher> sleepWatcher_;
    std::unique_ptr<VexaQtTranslations> qtTranslations_;
    QString activationToken_;
    bool hidesFromTaskbar_ = false;
    bool trayAvailable_ = true;
    bool terminated_ = false;
};
