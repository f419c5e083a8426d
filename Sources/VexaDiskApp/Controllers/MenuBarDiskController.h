#pragma once

#include "Controllers/DiskSceneRelease.h"
#include "Controllers/MenuBarPopover.h"
#include "Controllers/MenuBarStatusPresenter.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QHash>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

class DiskStudioViewModel;
class VexaDesktopNotifier;

// Puts VexaDisk in the desktop's tray: a status item whose icon shows the external drives and
// warns about read-only NTFS volumes, a popover with the compact drive view on a left click, and
// a menu (right click, or Control and a left click) for ejecting drives, opening the studio
// window and quitting. It reads the shared view model and starts its eject actions.
//
// The icon, tooltip and menu follow the view model's disks and language as they change; a
// change of the settings does not re-render them.
class MenuBarDiskController : public QObject {
    Q_OBJECT
public:
    // Builds the popover's content over the view model when the popover opens without one. Its
    // root item may declare `signal openStudio()`: the popover then closes and the studio opens.
    // The default is makePopoverContent().
    using PopoverContentFactory = std::function<QWidget*(DiskStudioViewModel& viewModel)>;

    // Creates the status item, which is visible and drawn at once, and the empty popover. The
    // popover's content (a Qt Quick scene with its own QML engine) is built when the popover
    // first opens, and released once the popover has stayed closed for the release delay
    // (DiskSceneRelease); the next opening builds it again over the view model's state.
    MenuBarDiskController(DiskStudioViewModel& viewModel, std::function<void()> onOpenStudio,
                          PopoverContentFactory popoverContent = {}, QObject* parent = nullptr);
    ~MenuBarDiskController() override;

    // Closes the popover, stops following the view model and removes the status item. Nothing
    // brings the item back but renderStatusItem() or showPopover().
    void tearDown();

    // Receives, right before onOpenStudio runs, the activation token (Wayland's xdg-activation)
    // the compositor made for the user's act that asks for the studio, for the window to come
    // forward with: the click or key press in the popover where the popover can make one from
    // it (as a layer surface), else one the app asks for itself (the tray's menu is the tray
    // host's surface, not the app's). Without a handler, or on X11, no token is made.
    void setActivationTokenHandler(std::function<void(const QString& token)> handler)
    {
        activationTokenHandler_ = std::move(handler);
    }
    // Whether the studio window is the active window now (the one the user looks at). An eject
    // started in the tray (the popover, the menu) tells how it ended in the popover while it is
    // open and, unless the studio is the active window (no check: never), as a desktop
    // notification: a studio behind other windows, minimised or hidden tells no one. One that
    // leaves a drive busy offers the lock resolver on its volume there, as its button and as
    // what a click on the notification itself does. Without a notification service, the popover
    // opens to tell it.
    void setStudioActiveCheck(std::function<bool()> check) { studioActive_ = std::move(check); }
    // Tells on the desktop what the studio now shows for something handed over to the app (a
    // file, a URL) while the studio did not come forward: a click on the notification brings it.
    // The next one replaces it.
    void tellHandedOver(const QString& message);
    // Takes that notice off the desktop: the studio has come forward since.
    void withdrawHandedOver();
    // The bus of the desktop's notification service; the session bus by default.
    void setNotificationBus(const QDBusConnection& bus);
    // Told why a notification could not be shown (no notification service on the bus).
    void setNotificationFailureHandler(std::function<void(const QString& reason)> handler)
    {
        notificationFailed_ = std::move(handler);
    }

    // How long the studio waits for the compositor to answer a token request before it opens
    // without one.
    static constexpr int activationTokenWaitMs = 1000;

    QSystemTrayIcon* statusItem() const { return statusItem_; }
    // The popover; its content() is empty until it opens and again once released.
    MenuBarPopover* popover() const { return popover_; }
    // How long a closed popover keeps its content.
    void setReleaseDelay(std::chrono::milliseconds delay) { release_.setDelay(delay); }
    // The menu as it was last built.
    QMenu* contextMenu() const { return menu_; }
    // What the status item shows now.
    MenuBarStatusPresenter::Icon shownIcon() const { return shownIcon_; }

    // The status item's clicks: a left click toggles the popover, a right click (or Control
    // and a left click) opens the menu. A tray may report each click of a double click: the
    // second, within the double-click interval of the click that opened the popover, leaves it
    // open.
    void handleStatusItemActivation(QSystemTrayIcon::ActivationReason reason);
    // Whether a left click `msSinceOpened` after the click that opened the popover (-1: it was
    // not opened by a click) is the second click of that double click.
    static bool isSecondClickOfOpening(qint64 msSinceOpened, int doubleClickIntervalMs);
    void renderStatusItem();
    // Opens the popover; every opening starts with no control chosen, so that the first Tab
    // lands on its first control.
    void showPopover();
    void closePopover();
    bool isPopoverShown() const;
    // Rebuilds the menu from the view model's external drives, in its language.
    void rebuildContextMenu();

    // The menu's actions.
    // `disk`: the disk's identifier and display title; anything else is ignored.
    void menuEjectOne(const QVariant& disk);
    void menuEjectAll();
    void menuOpenStudio();
    void menuQuit();

    // The app's popover view (MenuBarDiskPopoverView) over the view model, in a Qt Quick widget
    // that takes the view's size; the popover follows it as the drive list changes.
    static QWidget* makePopoverContent(DiskStudioViewModel& viewModel);

private Q_SLOTS:
    void openStudioFromPopover();

private:
    void ensureStatusItem();
    QIcon statusIcon(const MenuBarStatusPresenter::Icon& icon);
    void ensurePopoverContent();
    // `clickPoint`: where the tray says the icon was clicked, for a tray that gives no geometry;
    // `clickTime`: the X server's time of that click, where it reached the icon's own window.
    void showPopoverAt(std::optional<QPoint> clickPoint,
                       std::optional<quint32> clickTime = std::nullopt);
    void releasePopoverContent();
    // Runs onOpenStudio, after handing `token` (when there is one) to the token handler.
    void openStudio(const QString& token);
    // The ejects that run now: each drive's by its identifier, eject all's as ejectAllKey.
    QSet<QString> runningEjects() const;
    void noteTrayEjects();
    // Tells how an eject ended on the desktop (unless the studio tells it): the drive's notice,
    // or eject all's, replaces the one it had there.
    void tellEject(const QString& identifier, const QString& message, bool isError,
                   const QString& lockPath);
    // Takes off the desktop the notices that drives stayed once those drives have gone.
    void withdrawOvertakenNotices();
    // The studio on the lock resolver, looking at `path`.
    void openLockResolver(const QString& path, const QString& token);
    // The studio brought forward for a click on a notification (with its token, if any).
    void openStudioForNotification(const QString& token);
    // A notification could not be shown: said to the failure handler, else to the log.
    void notificationNotShown(const QString& reason);

    DiskStudioViewModel& viewModel_;
    std::function<void()> onOpenStudio_;
    std::function<void(const QString&)> activationTokenHandler_;
    PopoverContentFactory popoverContent_;
    QPointer<QSystemTrayIcon> statusItem_;
    QPointer<MenuBarPopover> popover_;
    QPointer<QMenu> menu_;
    QList<QMetaObject::Connection> subscriptions_;
    MenuBarStatusPresenter::Icon shownIcon_;
    // The entries the menu holds now: a change that leaves them as they are leaves the menu be.
    std::optional<QList<MenuBarStatusPresenter::MenuEntry>> menuShows_;
    // The status icons drawn so far (at most one for each state the status item shows).
    QList<QPair<MenuBarStatusPresenter::Icon, QIcon>> statusIcons_;
    DiskSceneRelease release_;
    // Since the click that opened the popover.
    QElapsedTimer openedByClick_;
    std::function<bool()> studioActive_;
    std::function<void(const QString&)> notificationFailed_;
    std::unique_ptr<VexaDesktopNotifier> notifier_;
    // The ejects started in the tray that have not told how they ended yet, and the ejects
    // that ran when last looked at.
    QSet<QString> trayEjects_;
    QSet<QString> seenEjects_;
    // The notices on the desktop that drives stayed, by tag, with the drives whose going
    // overtakes each.
    QHash<QString, QStringList> noticeDrives_;
    // The drives the eject all that runs (or ran last) was started on, and the drives each
    // notice on the desktop tells of, by tag: one drive is told of by one notice at a time.
    QStringList runDrives_;
    QHash<QString, QStringList> noticeCovers_;
};
