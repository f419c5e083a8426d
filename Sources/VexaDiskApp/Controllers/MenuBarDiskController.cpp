#include "Controllers/MenuBarDiskController.h"

#include "Controllers/DiskQuickContent.h"
#include "Controllers/MenuBarPopover.h"
#include "Localization/VexaText.h"
#include "Platform/StatusItemClickPoint.h"
#include "Platform/X11KeyboardFocus.h"
#include "System/VexaActivationToken.h"
#include "System/VexaDesktopNotifier.h"
#include "Utilities/VexaAsync.h"
#include "Utilities/VexaShownText.h"
#include "ViewModels/DiskStudioViewModel.h"
#include "Views/Studio/StudioScreensModel.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QQuickItem>
#include <QQuickWidget>
#include <QStyleHints>
#include <QTimer>
#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace MenuBarStatusPresenter;

namespace {

QIcon drawStatusIcon(const Icon& icon)
{
    QIcon result;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        const QImage image = iconImage(icon, size);
        if (!image.isNull())
            result.addPixmap(QPixmap::fromImage(image));
    }
    return result;
}

// Eject all's key among the running ejects (no drive's identifier is empty).
const QString ejectAllKey;

// The tag of the desktop notification that tells how the eject `identifier` (eject all's:
// ejectAllKey) ended: a drive's next notice replaces its last one.
QString ejectNoticeTag(const QString& identifier)
{
    return identifier.isEmpty() ? u"eject-all"_s : u"eject:"_s + identifier;
}

// The tag of the notice of what the studio shows for something handed over.
const QString handedOverTag = u"handed-over"_s;

// The root item of a Qt Quick popover content, if it is one.
QQuickItem* quickRoot(QWidget* content)
{
    auto* quick = qobject_cast<QQuickWidget*>(content);
    return quick ? quick->rootObject() : nullptr;
}

} // namespace

MenuBarDiskController::MenuBarDiskController(DiskStudioViewModel& viewModel,
                                             std::function<void()> onOpenStudio,
                                             PopoverContentFactory popoverContent, QObject* parent)
    : QObject(parent), viewModel_(viewModel), onOpenStudio_(std::move(onOpenStudio)),
      popoverContent_(popoverContent ? std::move(popoverContent)
                                     : PopoverContentFactory(&makePopoverContent)),
      release_([this] { releasePopoverContent(); })
{
    popover_ = new MenuBarPopover;
    // A Wayland tray host says where it was clicked; Qt gives no icon geometry there.
    if (MenuBarPopover::closesOnFocusLoss(QGuiApplication::platformName()))
        StatusItemClickPoint::listen();
    connect(popover_, &MenuBarPopover::closed, &release_, &DiskSceneRelease::schedule);

    menu_ = new QMenu;
    menu_->setToolTipsVisible(true);
    connect(menu_, &QMenu::aboutToShow, this, &MenuBarDiskController::rebuildContextMenu);

    shownIcon_ = icon(0, 0);
    ensureStatusItem();
    // Changes are applied once the change has settled, on the event loop.
    subscriptions_ << connect(&viewModel_, &DiskStudioViewModel::physicalDisksChanged, this,
                              &MenuBarDiskController::renderStatusItem, Qt::QueuedConnection)
                   << connect(&viewModel_, &DiskStudioViewModel::languageChanged, this,
                              &MenuBarDiskController::renderStatusItem, Qt::QueuedConnection)
                   << connect(&viewModel_, &DiskStudioViewModel::diskListProblemChanged, this,
                              &MenuBarDiskController::renderStatusItem, Qt::QueuedConnection)
                   << connect(&viewModel_, &DiskStudioViewModel::ejectingChanged, this,
                              &MenuBarDiskController::noteTrayEjects)
                   << connect(&viewModel_, &DiskStudioViewModel::ejectReported, this,
                              &MenuBarDiskController::tellEject)
                   << connect(&viewModel_, &DiskStudioViewModel::physicalDisksChanged, this,
                              &MenuBarDiskController::withdrawOvertakenNotices,
                              Qt::QueuedConnection);
    setNotificationBus(QDBusConnection::sessionBus());
    renderStatusItem();
}

void MenuBarDiskController::setNotificationBus(const QDBusConnection& bus)
{
    notifier_ = std::make_unique<VexaDesktopNotifier>(bus, u"VexaDisk"_s,
                                                      QGuiApplication::desktopFileName());
    noticeDrives_.clear();
    noticeCovers_.clear();
}

QSet<QString> MenuBarDiskController::runningEjects() const
{
    QSet<QString> running;
    for (const PhysicalDiskInfo& disk : viewModel_.physicalDisks())
        if (viewModel_.ejectProgress(disk.id) != DiskEjectProgress::idle)
            running.insert(disk.id);
    if (viewModel_.ejectAllProgress() != DiskEjectProgress::idle)
        running.insert(ejectAllKey);
    return running;
}

void MenuBarDiskController::noteTrayEjects()
{
    // An eject that starts while the popover is open was started in it.
    const QSet<QString> running = runningEjects();
    if (running.contains(ejectAllKey) && !seenEjects_.contains(ejectAllKey)) {
        runDrives_.clear();
        for (const PhysicalDiskInfo& disk : viewModel_.physicalDisks())
            if (viewModel_.ejectProgress(disk.id) != DiskEjectProgress::idle)
                runDrives_ << disk.id;
    }
    if (isPopoverShown())
        trayEjects_ |= running - seenEjects_;
    seenEjects_ = running;
}

void MenuBarDiskController::tellEject(const QString& identifier, const QString& message,
                                      bool isError, const QString& lockPath)
{
    const bool fromTray = trayEjects_.remove(identifier);
    // The marks of ejects that ended without a word (their list could not be read) go too.
    trayEjects_ &= runningEjects();
    const QString tag = ejectNoticeTag(identifier);
    // The studio the user looks at tells it in its toast; else the desktop does (and the popover,
    // while it is open, shows the toast too). A notice of the drive's earlier eject (or eject
    // all's) that is still on the desktop tells what no longer is: it goes.
    if (!fromTray || (studioActive_ && studioActive_())) {
        noticeDrives_.remove(tag);
        noticeCovers_.remove(tag);
        notifier_->withdraw(tag);
        return;
    }
    // The notices of the drives it tells of that other actions put there (a drive's own eject,
    // eject all's) are overtaken: this one takes their place.
    const QStringList covered = identifier.isEmpty() ? runDrives_ : QStringList{identifier};
    QStringList replacing;
    for (auto it = noticeCovers_.begin(); it != noticeCovers_.end();) {
        if (!notifier_->isShown(it.key())) {
            it = noticeCovers_.erase(it);
            continue;
        }
        if (it.key() != tag && std::any_of(it->cbegin(), it->cend(), [&](const QString& drive) {
                return covered.contains(drive);
            })) {
            replacing << it.key();
            noticeDrives_.remove(it.key());
            it = noticeCovers_.erase(it);
            continue;
        }
        ++it;
    }
    noticeCovers_.insert(tag, covered);
    // A notice that a drive stayed is overtaken once the drive has gone (pulled, detached once
    // its last user let go, ejected from elsewhere); eject all's, once every external drive
    // listed when it was told has (those that stayed among them).
    QStringList drives;
    if (isError && !identifier.isEmpty())
        drives << identifier;
    else if (isError)
        for (const PhysicalDiskInfo& disk : viewModel_.externalDisks())
            drives << disk.id;
    if (drives.isEmpty())
        noticeDrives_.remove(tag);
    else
        noticeDrives_.insert(tag, drives);
    QList<VexaDesktopNotifier::Action> actions;
    if (!lockPath.isEmpty()) {
        QPointer<MenuBarDiskController> self(this);
        actions << VexaDesktopNotifier::Action{
            vexaText(u"Lock Resolver"_s, u"Kilit Çözücü"_s, {}, viewModel_.language()),
            [self, lockPath](const QString& token) {
                if (self)
                    self->openLockResolver(lockPath, token);
            }};
    }
    // The notification may well come while the popover is open: a click on it reaches it.
    if (isPopoverShown())
        popover_->letClicksThrough();
    QPointer<MenuBarDiskController> self(this);
    notifier_->notify(
        u"VexaDisk"_s, message, actions,
        [self](const QString& reason) {
            if (!self)
                return;
            self->notificationNotShown(reason);
            // Nothing on the desktop tells it: the popover does, with the toast (and from there
            // the lock resolver is a click away).
            self->showPopover();
        },
        tag, replacing);
}

void MenuBarDiskController::withdrawOvertakenNotices()
{
    QSet<QString> listed;
    for (const PhysicalDiskInfo& disk : viewModel_.physicalDisks())
        listed.insert(disk.id);
    for (auto it = noticeDrives_.begin(); it != noticeDrives_.end();) {
        const bool gone = !notifier_->isShown(it.key()) ||
                          std::none_of(it->cbegin(), it->cend(), [&](const QString& drive) {
                              return listed.contains(drive);
                          });
        if (!gone) {
            ++it;
            continue;
        }
        notifier_->withdraw(it.key());
        noticeCovers_.remove(it.key());
        it = noticeDrives_.erase(it);
    }
}

void MenuBarDiskController::tellHandedOver(const QString& message)
{
    if (isPopoverShown())
        popover_->letClicksThrough();
    QPointer<MenuBarDiskController> self(this);
    notifier_->notify(
        u"VexaDisk"_s, message,
        {{vexaText(u"Open VexaDisk Studio"_s, u"VexaDisk Stüdyoyu Aç"_s, {}, viewModel_.language()),
          [self](const QString& token) {
              if (self)
                  self->openStudioForNotification(token);
          }}},
        [self](const QString& reason) {
            if (self)
                self->notificationNotShown(reason);
        },
        handedOverTag);
}

void MenuBarDiskController::notificationNotShown(const QString& reason)
{
    if (notificationFailed_)
        notificationFailed_(reason);
    else
        qInfo("No desktop notification: %s", qPrintable(reason));
}

void MenuBarDiskController::openLockResolver(const QString& path, const QString& token)
{
    // The volume as the eject left it: looked at again unless the lock resolver still shows it.
    if (viewModel_.lockTargetPath() != path)
        viewModel_.inspectLocks(path);
    else
        viewModel_.setActiveTab(DiskWorkspaceTab::locks);
    openStudioForNotification(token);
}

void MenuBarDiskController::openStudioForNotification(const QString& token)
{
    closePopover();
    // A service that made no token for the click: the studio comes forward as from the menu.
    if (token.isEmpty())
        menuOpenStudio();
    else
        openStudio(token);
}

MenuBarDiskController::~MenuBarDiskController()
{
    tearDown();
    delete popover_.data();
    delete menu_.data();
}

void MenuBarDiskController::ensureStatusItem()
{
    if (!statusItem_) {
        statusItem_ = new QSystemTrayIcon(this);
        statusItem_->setContextMenu(menu_);
        connect(statusItem_, &QSystemTrayIcon::activated, this,
                &MenuBarDiskController::handleStatusItemActivation);
        statusItem_->setIcon(statusIcon(shownIcon_));
    }
    statusItem_->show();
}

QIcon MenuBarDiskController::statusIcon(const Icon& icon)
{
    // Each icon is drawn once and the same QIcon given again: Qt caches the pixmaps it hands
    // the tray under the icon's identity, so an icon drawn anew at every disk event would fill
    // that cache with copies of the same three pictures.
    for (const auto& [drawn, made] : std::as_const(statusIcons_))
        if (drawn == icon)
            return made;
    statusIcons_.append({icon, drawStatusIcon(icon)});
    return statusIcons_.constLast().second;
}

void MenuBarDiskController::ensurePopoverContent()
{
    release_.cancel();
    if (popover_->content())
        return;
    DiskSceneRelease::prefetchSceneFiles();
    QWidget* content = popoverContent_(viewModel_);
    popover_->setContent(content);
    if (QQuickItem* root = quickRoot(content);
        root && root->metaObject()->indexOfSignal("openStudio()") >= 0)
        connect(root, SIGNAL(openStudio()), this, SLOT(openStudioFromPopover()));
}

void MenuBarDiskController::releasePopoverContent()
{
    if (popover_ && !popover_->isVisible())
        popover_->setContent(nullptr);
}

void MenuBarDiskController::tearDown()
{
    closePopover();
    // What the app's notices told (and their actions) goes with it.
    notifier_->withdrawAll();
    noticeDrives_.clear();
    noticeCovers_.clear();
    for (const QMetaObject::Connection& subscription : std::as_const(subscriptions_))
        disconnect(subscription);
    subscriptions_.clear();
    if (statusItem_) {
        statusItem_->hide();
        delete statusItem_.data();
    }
}

void MenuBarDiskController::renderStatusItem()
{
    ensureStatusItem();
    const qsizetype drives = viewModel_.externalDisks().size();
    const Icon shown = icon(drives, viewModel_.ntfsReadOnlyVolumes().size());
    if (!(shown == shownIcon_)) {
        shownIcon_ = shown;
        statusItem_->setIcon(statusIcon(shownIcon_));
    }
    const QString tip = toolTip(drives, viewModel_.language(), viewModel_.diskListProblem());
    if (statusItem_->toolTip() != tip)
        statusItem_->setToolTip(tip);
    rebuildContextMenu();
}

void MenuBarDiskController::handleStatusItemActivation(QSystemTrayIcon::ActivationReason reason)
{
    const std::optional<QPoint> clickPoint = StatusItemClickPoint::take();
    const bool control = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    if (reason == QSystemTrayIcon::Context || (reason == QSystemTrayIcon::Trigger && control)) {
        closePopover();
        // The tray opens the menu on a right click by itself; Control-click asks for it here.
        if (reason == QSystemTrayIcon::Trigger) {
            rebuildContextMenu();
            menu_->popup(QCursor::pos());
        }
        return;
    }
    if (reason != QSystemTrayIcon::Trigger)
        return;
    if (!isPopoverShown()) {
        // A click the tray host reports with its point came over D-Bus; one without reached the
        // icon's own window (a tray that embeds it under X11), at the time it was made.
        showPopoverAt(clickPoint,
                      clickPoint ? std::nullopt : X11KeyboardFocus::lastUserInputTime());
        openedByClick_.start();
        return;
    }
    const qint64 sinceOpened = openedByClick_.isValid() ? openedByClick_.elapsed() : -1;
    if (!isSecondClickOfOpening(sinceOpened,
                                QGuiApplication::styleHints()->mouseDoubleClickInterval()))
        closePopover();
}

bool MenuBarDiskController::isSecondClickOfOpening(qint64 msSinceOpened, int doubleClickIntervalMs)
{
    return msSinceOpened >= 0 && msSinceOpened < doubleClickIntervalMs;
}

void MenuBarDiskController::showPopover()
{
    showPopoverAt(std::nullopt);
    openedByClick_.invalidate();
}

void MenuBarDiskController::showPopoverAt(std::optional<QPoint> clickPoint,
                                          std::optional<quint32> clickTime)
{
    ensureStatusItem();
    if (!popover_ || isPopoverShown())
        return;
    ensurePopoverContent();
    // No control chosen at an earlier opening (or since) keeps the keys: the view itself has
    // them, and the first Tab goes to its first control.
    if (QQuickItem* root = quickRoot(popover_->content()))
        root->forceActiveFocus(Qt::PopupFocusReason);
    QRect anchor = statusItem_->geometry();
    if (anchor.isEmpty() && clickPoint)
        anchor = QRect(*clickPoint, QSize(1, 1));
    popover_->popUp(anchor, clickTime);
}

void MenuBarDiskController::closePopover()
{
    openedByClick_.invalidate();
    if (isPopoverShown())
        popover_->close();
}

bool MenuBarDiskController::isPopoverShown() const
{
    return popover_ && popover_->isVisible();
}

void MenuBarDiskController::withdrawHandedOver()
{
    notifier_->withdraw(handedOverTag);
}

void MenuBarDiskController::openStudio(const QString& token)
{
    if (activationTokenHandler_ && !token.isEmpty())
        activationTokenHandler_(token);
    if (onOpenStudio_)
        onOpenStudio_();
}

void MenuBarDiskController::openStudioFromPopover()
{
    // The click or key press the popover took is the user's act: the studio comes forward with
    // a token the compositor makes from it. A layer surface asks for it over its own connection
    // (the answer comes after the popover has closed); the studio opens once it is there, or
    // without it when the compositor does not answer in time.
    if (activationTokenHandler_) {
        QPointer<MenuBarDiskController> self(this);
        auto opened = std::make_shared<bool>(false);
        const auto open = [self, opened](const QString& token) {
            if (!self || *opened)
                return;
            *opened = true;
            self->openStudio(token);
        };
        if (popover_ && popover_->requestActivationToken(open)) {
            closePopover();
            QTimer::singleShot(activationTokenWaitMs, this, [open] { open({}); });
            return;
        }
    }
    // A popover window on Wayland: Qt asks for the studio's token itself, with the surface of
    // the window that has the keyboard and the last input event's serial; that is the popover
    // and the click in it only while the popover is still open.
    if (MenuBarPopover::closesOnFocusLoss(QGuiApplication::platformName())) {
        openStudio({});
        closePopover();
        return;
    }
    closePopover();
    openStudio({});
}

void MenuBarDiskController::rebuildContextMenu()
{
    if (!menu_)
        return;
    // A long drive name would stretch the menu across the screen: it is shortened in the middle
    // (as names from elsewhere are shown) and its whole name shows as the item's tooltip.
    const QFontMetrics metrics(menu_->font());
    const QList<MenuEntry> entries =
        menuEntries(viewModel_.externalDisks(), viewModel_.language(), [&](const QString& title) {
            return fitTitleInMiddle(vexaShownText(title), metrics, menuTitleMaxWidth);
        });
    if (menuShows_ == entries)
        return;
    menuShows_ = entries;
    menu_->clear();
    for (const MenuEntry& entry : entries) {
        if (entry.kind == MenuEntry::Kind::separator) {
            menu_->addSeparator();
            continue;
        }
        // Menu texts are plain: an "&" is a character, not a mnemonic; a drive's label from
        // elsewhere is shown as vexaShownText shows it.
        QAction* action = menu_->addAction(vexaShownText(entry.title).replace(u'&', u"&&"_s));
        action->setEnabled(entry.isEnabled);
        if (!entry.shortcut.isEmpty())
            action->setShortcut(QKeySequence(entry.shortcut));
        switch (entry.kind) {
        case MenuEntry::Kind::ejectOne:
            action->setData(QStringList{entry.diskIdentifier, entry.diskDisplayName});
            action->setToolTip(vexaShownText(entry.diskDisplayName));
            connect(action, &QAction::triggered, this,
                    [this, action] { menuEjectOne(action->data()); });
            break;
        case MenuEntry::Kind::ejectAll:
            connect(action, &QAction::triggered, this, &MenuBarDiskController::menuEjectAll);
            break;
        case MenuEntry::Kind::openStudio:
            connect(action, &QAction::triggered, this, &MenuBarDiskController::menuOpenStudio);
            break;
        case MenuEntry::Kind::quit:
            connect(action, &QAction::triggered, this, &MenuBarDiskController::menuQuit);
            break;
        case MenuEntry::Kind::noDrives:
        case MenuEntry::Kind::separator:
            break;
        }
    }
}

void MenuBarDiskController::menuEjectOne(const QVariant& disk)
{
    if (disk.typeId() != QMetaType::QStringList)
        return;
    const QStringList parts = disk.toStringList();
    if (parts.size() != 2)
        return;
    trayEjects_.insert(parts.at(0));
    viewModel_.ejectDisk(parts.at(0), parts.at(1));
}

void MenuBarDiskController::menuEjectAll()
{
    trayEjects_.insert(ejectAllKey);
    viewModel_.ejectAllExternalDrives();
}

void MenuBarDiskController::menuOpenStudio()
{
    // The tray's menu is drawn by the tray host: the click on the item reached its surface, not
    // the app's. A host that makes a token for that click hands it over first (GNOME Shell's).
    // Else, the best a Wayland compositor honours is a token of the app's own, asked for off
    // the GUI thread.
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!activationTokenHandler_ ||
        !QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ||
        display.isEmpty()) {
        openStudio({});
        return;
    }
    if (const QString provided = VexaActivationToken::takeProvided(); !provided.isEmpty()) {
        openStudio(provided);
        return;
    }
    VexaAsync::run(
        this, [display] { return VexaActivationToken::request(display, activationTokenWaitMs); },
        [this](const QString& token) { openStudio(token); });
}

void MenuBarDiskController::menuQuit()
{
    QCoreApplication::quit();
}

QWidget* MenuBarDiskController::makePopoverContent(DiskStudioViewModel& viewModel)
{
    auto* screens = new StudioScreensModel(&viewModel);
    QQuickWidget* widget =
        makeDiskQuickContent("import VexaDisk.Views\nMenuBarDiskPopoverView {}\n",
                             {{u"viewModel"_s, QVariant::fromValue<QObject*>(&viewModel)},
                              {u"screens"_s, QVariant::fromValue<QObject*>(screens)}},
                             QQuickWidget::SizeViewToRootObject);
    screens->setParent(widget);
    return widget;
}
