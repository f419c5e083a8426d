#include "App/VexaDiskAppDelegate.h"

#include "App/DiskHotplugWatcher.h"
#include "App/DiskMountTableWatcher.h"
#include "App/DiskOpenRoute.h"
#include "App/DiskRescanPacer.h"
#include "App/DiskSleepWatcher.h"
#include "Controllers/DiskQuickContent.h"
#include "Controllers/DiskStudioWindowController.h"
#include "Controllers/MenuBarDiskController.h"
#include "Design/Chrome/VexaAppMenuController.h"
#include "Design/Window/VexaAppActivationDelegate.h"
#include "Localization/VexaQtTranslations.h"
#include "Localization/VexaText.h"
#include "Platform/DiskSwayScratchpad.h"
#include "Suite/VexaSuiteCommandBus.h"
#include "Suite/VexaSuiteTelemetryBus.h"
#include "Utilities/VexaAppLogger.h"
#include "Utilities/VexaAppVersion.h"
#include "Utilities/VexaAsync.h"
#include "Utilities/VexaBundle.h"
#include "ViewModels/DiskStudioViewModel.h"
#include "Views/Presenters/DiskSidebarPresenter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The kernel names of the disks listed (loop3 for /dev/loop3); nothing when one has no node.
std::optional<QSet<QByteArray>> listedKernelNames(const QList<PhysicalDiskInfo>& disks)
{
    QSet<QByteArray> names;
    for (const PhysicalDiskInfo& disk : disks) {
        if (!disk.deviceNode || !disk.deviceNode->startsWith("/dev/"_L1))
            return std::nullopt;
        names.insert(QFile::encodeName(disk.deviceNode->mid(5)));
    }
    return names;
}

// How long sway may take to tell where the studio window is before it is brought forward as
// anywhere else.
constexpr int swayAnswerWaitMs = 500;

} // namespace

VexaDiskAppDelegate::VexaDiskAppDelegate(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment))
{
    environment_.services = DiskStudioServices::withDefaults(environment_.services);
    viewModel_ = std::make_unique<DiskStudioViewModel>(environment_.services);
}

VexaDiskAppDelegate::~VexaDiskAppDelegate()
{
    // The controllers hold the view model: they go first.
    menuBarController_.reset();
    studioWindowController_.reset();
    menuController_.reset();
}

QString VexaDiskAppDelegate::launchLine()
{
    const VexaAppVersion version =
        VexaAppVersion::current(VexaBundle::main(), u"1.0.0"_s, u"100"_s);
    return VexaAppActivationDelegate::launchLine(
        u"VexaDisk"_s, version, VexaAppActivationDelegate::operatingSystemVersionText());
}

void VexaDiskAppDelegate::applicationDidFinishLaunching()
{
    // The window opens at the end of launching (step 11) unless the app starts in the tray
    // only: what its view needs starts loading first, on the QML loader thread, and goes on
    // between the steps.
    const bool opensWindow = !viewModel_->startInMenuBarOnly();
    if (opensWindow)
        DiskStudioWindowController::prepareRootContent();
    const auto betweenSteps = [] { answerDiskQuickContentLoader(); };
    // 1. The launch line.
    environment_.services.logger->info(launchLine(), u"lifecycle"_s);
    // Qt's own dialogs speak the app's language, and follow it.
    qtTranslations_ = std::make_unique<VexaQtTranslations>();
    qtTranslations_->apply(viewModel_->language());
    connect(viewModel_.get(), &DiskStudioViewModel::languageChanged, qtTranslations_.get(),
            [self = QPointer<VexaDiskAppDelegate>(this)] {
                if (self && self->qtTranslations_)
                    self->qtTranslations_->apply(self->viewModel_->language());
            });
    betweenSteps();
    // 2. The main menu.
    setupMainMenu();
    betweenSteps();
    // Without a status-area host (GNOME without its AppIndicator extension, a bare window
    // manager) the tray icon is nowhere to be seen: the window is then the app's only face,
    // stays in the taskbar, and closing it quits. Minimising instead would leave a process with
    // no icon anywhere to bring it back but a second launch; quitting is what such a desktop
    // expects of a window, and a later launch starts afresh.
    trayAvailable_ = environment_.systemTrayAvailable ? environment_.systemTrayAvailable()
                                                      : QSystemTrayIcon::isSystemTrayAvailable();
    if (!trayAvailable_)
        QApplication::setQuitOnLastWindowClosed(true);
    // Without a tray the window opens all the same.
    if (!opensWindow && !trayAvailable_)
        DiskStudioWindowController::prepareRootContent();
    betweenSteps();
    // 3. The taskbar policy, from the settings.
    applyTaskbarPolicy(viewModel_->hideDockIcon());
    // 4. A notification permission has no counterpart here.
    // 5. The studio window's controller; no window yet.
    studioWindowController_ = std::make_unique<DiskStudioWindowController>(*viewModel_);
    studioWindowController_->setShowsInTaskbar(!hidesFromTaskbar_);
    if (menuController_)
        studioWindowController_->setMenuBar(menuController_->mainMenu());
    betweenSteps();
    // 6. The status item, shown at once.
    QPointer<VexaDiskAppDelegate> self(this);
    menuBarController_ = std::make_unique<MenuBarDiskController>(*viewModel_, [self] {
        if (self)
            self->openStudioWindow();
    });
    // What the tray started is told on the desktop while no studio window shows it.
    menuBarController_->setStudioActiveCheck([self] { return self && self->studioIsActive(); });
    menuBarController_->setNotificationFailureHandler([self](const QString& reason) {
        if (self)
            self->environment_.services.logger->info(u"No desktop notification: "_s + reason,
                                                     u"tray"_s);
    });
    // The token the tray's click earned goes with the studio's activation.
    menuBarController_->setActivationTokenHandler([self](const QString& token) {
        if (self)
            self->setActivationToken(token);
    });
    // 7, 8. The view model's callbacks.
    viewModel_->setOnHideDockIconChanged([self](bool hide) {
        if (self)
            self->applyTaskbarPolicy(hide);
    });
    // The view model asks for the studio on commands from elsewhere (URLs, suite commands).
    viewModel_->setOnOpenStudioRequested([self] {
        if (self)
            self->showStudioWindowForCommand();
    });
    betweenSteps();
    // 9. Mounts, unmounts, renames and sleep.
    registerWorkspaceDiskObservers();
    betweenSteps();
    // 10. Suite commands.
    registerSuiteCommandBus();
    betweenSteps();
    // 11. The studio window, unless the app starts in the tray only (and has a tray).
    if (!opensWindow && !trayAvailable_)
        environment_.services.logger->info(
            u"No system tray on this desktop: the window opens in place of the tray icon"_s,
            u"lifecycle"_s);
    if (opensWindow || !trayAvailable_)
        openStudioWindow();
    // 12. The first refresh; launching does not wait for it.
    viewModel_->refreshAll();
}

void VexaDiskAppDelegate::setupMainMenu()
{
    QPointer<VexaDiskAppDelegate> self(this);
    DiskStudioViewModel* vm = viewModel_.get();
    const auto title = [vm](const char* en, const char* tr) {
        return [vm, en = QString::fromUtf8(en), tr = QString::fromUtf8(tr)] {
            return vexaText(en, tr, {}, vm->language());
        };
    };
    // An item of the app's own: no enable or hide rule, runs while text is edited too.
    const auto item = [](VexaMenuElement::TitleFunction title, const QString& key,
                         Qt::KeyboardModifiers modifiers, VexaMenuElement::Action action) {
        return VexaMenuElement::item(std::move(title), key, modifiers, {}, {}, false,
                                     std::move(action));
    };
    // Opens the studio, then does `then` with the view model.
    const auto inStudio = [self](std::function<void(DiskStudioViewModel&)> then) {
        return [self, then = std::move(then)] {
            if (!self)
                return;
            self->openStudioWindow();
            then(*self->viewModel_);
        };
    };
    const auto showTab = [inStudio](DiskWorkspaceTab tab) {
        return inStudio([tab](DiskStudioViewModel& vm) { vm.setActiveTab(tab); });
    };
    const Qt::KeyboardModifiers command = Qt::ControlModifier;
    const Qt::KeyboardModifiers commandShift = Qt::ControlModifier | Qt::ShiftModifier;

    VexaAppMenuController::Configuration configuration;
    configuration.appName = u"VexaDisk"_s;
    configuration.language = [vm] { return vm->language(); };
    configuration.onOpenSettings =
        inStudio([](DiskStudioViewModel& vm) { vm.setShowSettingsSheet(true); });
    configuration.fileMenuItems = {
        item(title("Open ISO / IMG to Flash…", "Yazdırmak İçin ISO / IMG Aç…"), u"o"_s, command,
             inStudio([](DiskStudioViewModel& vm) { vm.pickFlashImageFile(); })),
        item(title("Inspect Folder Locks…", "Klasör Kilitlerini Tara…"), u"l"_s, commandShift,
             inStudio([](DiskStudioViewModel& vm) {
                 vm.setActiveTab(DiskWorkspaceTab::locks);
                 vm.pickFolderForLockInspection();
             })),
    };
    configuration.customMenus = {
        VexaCustomMenu(title("Disks", "Diskler"),
                       {
                           item(title("Refresh All Disks & SMART", "Tüm Diskleri & SMART'ı Yenile"),
                                u"r"_s, command,
                                [self] {
                                    if (self)
                                        self->viewModel_->refreshAll();
                                }),
                           item(title("Eject All External Drives", "Tüm Harici Diskleri Çıkar"),
                                u"e"_s, commandShift,
                                [self] {
                                    if (self)
                                        self->viewModel_->ejectAllExternalDrives();
                                }),
                           VexaMenuElement::divider(),
                           item(title("Drives & Volumes", "Diskler & Birimler"), u"1"_s, command,
                                showTab(DiskWorkspaceTab::drives)),
                           item(title("Lock Resolver", "Kilit Çözücü"), u"2"_s, command,
                                showTab(DiskWorkspaceTab::locks)),
                           item(title("Bootable ISO / USB Flasher", "ISO / USB Yazıcı"), u"3"_s,
                                command, showTab(DiskWorkspaceTab::flasher)),
                           item(title("Benchmark & NVMe SMART", "Hız Testi & NVMe SMART"), u"4"_s,
                                command, showTab(DiskWorkspaceTab::benchmark)),
                           item(title("Encrypted Vaults & Images", "Şifreli Kasalar & Kalıplar"),
                                u"5"_s, command, showTab(DiskWorkspaceTab::vaults)),
                       })};
    // The menu's feedback item tells a browser that would not start as the header's button does.
    configuration.onFeedbackFailed = [self](const QString& message) {
        if (self)
            self->viewModel_->showToast(message, true);
    };
    configuration.closeWindowKeyEquivalent = u"w"_s;
    configuration.closeWindowModifiers = command;
    menuController_ = std::make_unique<VexaAppMenuController>(std::move(configuration));
    // The menu bar's titles follow a language change at once, not when each menu next opens.
    connect(vm, &DiskStudioViewModel::languageChanged, menuController_.get(),
            &VexaAppMenuController::retranslate);
}

void VexaDiskAppDelegate::applyTaskbarPolicy(bool hide)
{
    // Without a tray the taskbar entry is the only way back to the window.
    hide = hide && trayAvailable_;
    if (hide == hidesFromTaskbar_)
        return;
    hidesFromTaskbar_ = hide;
    if (studioWindowController_)
        studioWindowController_->setShowsInTaskbar(!hide);
}

void VexaDiskAppDelegate::registerWorkspaceDiskObservers()
{
    QPointer<VexaDiskAppDelegate> self(this);
    // Mount-table and device events of one change (and bursts of other programs' changes)
    // share their scans.
    rescanPacer_ = std::make_unique<DiskRescanPacer>([self] {
        if (self)
            self->viewModel_->refreshAll();
    });
    mountWatcher_ = std::make_unique<DiskMountTableWatcher>(
        environment_.mountTablePath, DiskMountTableWatcher::Mode::automatic, 2000);
    connect(mountWatcher_.get(), &DiskMountTableWatcher::volumesChanged, rescanPacer_.get(),
            &DiskRescanPacer::changed);
    // A volume mounted or unmounted in another mount namespace, as sysfs tells it: the list then
    // says where (or that it is no longer), and the card follows.
    connect(viewModel_.get(), &DiskStudioViewModel::physicalDisksChanged, mountWatcher_.get(),
            [self] {
                if (self && self->mountWatcher_)
                    self->mountWatcher_->setListedLives(
                        DiskMountTableWatcher::listedLives(self->viewModel_->physicalDisks()));
            });
    // Drives plugged in or pulled, media changed, file systems made or relabelled.
    if (environment_.watchesBlockDevices) {
        hotplugWatcher_ = std::make_unique<DiskHotplugWatcher>();
        connect(hotplugWatcher_.get(), &DiskHotplugWatcher::devicesChanged, rescanPacer_.get(),
                &DiskRescanPacer::changed);
        // The watcher drops events of loop disks the list lacks once it knows the list: not
        // while a scan runs, whose result may already hold them.
        const auto tellListedDisks = [self] {
            if (self && self->hotplugWatcher_)
                self->hotplugWatcher_->setListedDisks(
                    self->viewModel_->isScanningDisks()
                        ? std::nullopt
                        : listedKernelNames(self->viewModel_->physicalDisks()));
        };
        connect(viewModel_.get(), &DiskStudioViewModel::isScanningDisksChanged,
                hotplugWatcher_.get(), tellListedDisks);
        connect(viewModel_.get(), &DiskStudioViewModel::physicalDisksChanged, hotplugWatcher_.get(),
                tellListedDisks);
    }
    sleepWatcher_ = std::make_unique<DiskSleepWatcher>(
        environment_.loginBus ? *environment_.loginBus : QDBusConnection::systemBus());
    // The machine waits for the eject only while the setting asks for it.
    sleepWatcher_->setHoldsSleepDelay(viewModel_->autoEjectBeforeSleep());
    connect(viewModel_.get(), &DiskStudioViewModel::settingsChanged, sleepWatcher_.get(), [self] {
        if (self && self->sleepWatcher_)
            self->sleepWatcher_->setHoldsSleepDelay(self->viewModel_->autoEjectBeforeSleep());
    });
    connect(sleepWatcher_.get(), &DiskSleepWatcher::willSleep, this, [self] {
        if (self)
            self->prepareForSleep();
    });
}

void VexaDiskAppDelegate::prepareForSleep()
{
    if (!viewModel_->autoEjectBeforeSleep()) {
        sleepWatcher_->releaseSleepDelay();
        return;
    }
    QPointer<DiskSleepWatcher> watcher = sleepWatcher_.get();
    const auto release = [watcher] {
        if (watcher)
            watcher->releaseSleepDelay();
    };
    VexaAsync::watch(this, viewModel_->ejectAllExternalDrives(), release,
                     [release](std::exception_ptr) { release(); });
}

void VexaDiskAppDelegate::registerSuiteCommandBus()
{
    VexaSuiteCommandBus& bus =
        environment_.commandBus ? *environment_.commandBus : VexaSuiteCommandBus::shared();
    QPointer<VexaDiskAppDelegate> self(this);
    suiteCommandObserver_ =
        bus.startListening(VexaSuiteApp::vexaDisk, [self](const VexaSuiteCommandEnvelope& e) {
            if (self)
                self->viewModel_->handleSuiteCommand(e);
        });
}

void VexaDiskAppDelegate::openStudioWindow()
{
    if (!studioWindowController_)
        return;
    QMainWindow* window = studioWindowController_->ensureWindow();
    // A notice of what the studio shows for something handed over has had its day.
    if (menuBarController_)
        menuBarController_->withdrawHandedOver();
    const QString token = std::exchange(activationToken_, {});
    const QString sway = DiskSwayScratchpad::socketPath();
    if (sway.isEmpty() || !window->isVisible() || window->isActiveWindow()) {
        VexaAppActivationDelegate::activateWindow(*window, token);
        return;
    }
    // sway shows no window hidden in its scratchpad for any request: one there is mapped anew,
    // which brings it to the workspace the user is on. Where it is, sway tells (off the GUI
    // thread; a sway that does not answer at once leaves the window where it is).
    QPointer<QMainWindow> target(window);
    VexaAsync::run(
        this,
        [sway, pid = QCoreApplication::applicationPid(), title = window->windowTitle()] {
            const std::optional<QByteArray> tree = DiskSwayScratchpad::tree(sway, swayAnswerWaitMs);
            return tree && DiskSwayScratchpad::holdsHidden(*tree, pid, title);
        },
        [target, token](bool hidden) {
            if (!target)
                return;
            if (hidden)
                target->hide();
            VexaAppActivationDelegate::activateWindow(*target, token);
        },
        [target, token](std::exception_ptr) {
            if (target)
                VexaAppActivationDelegate::activateWindow(*target, token);
        });
}

void VexaDiskAppDelegate::showStudioWindowForCommand()
{
    if (!studioWindowController_)
        return;
    VexaAppActivationDelegate::drawAttentionTo(*studioWindowController_->ensureWindow(),
                                               std::exchange(activationToken_, {}));
}

void VexaDiskAppDelegate::applicationOpenURLs(const QStringList& urls, OpenedBy by)
{
    QList<QUrl> list;
    for (const QString& url : urls)
        list << QUrl(url, QUrl::StrictMode);
    applicationOpenURLs(list, by);
}

void VexaDiskAppDelegate::applicationOpenURLs(const QList<QUrl>& urls, OpenedBy by)
{
    // The studio comes forward once for all of them: the launch's window, or the request's.
    bool forward =
        !(by == OpenedBy::launch && studioWindowController_ && studioWindowController_->window() &&
          studioWindowController_->window()->isVisible());
    // A request without a launcher's token is no act of the user's that the desktop vouches
    // for (a script, a program handing files over): its files are shown as a command's are.
    const bool fromElsewhere = by == OpenedBy::request && activationToken_.isEmpty();
    // The last file or command that shows a workspace, for the desktop to tell of, and the
    // images passed over for the one the flasher took.
    QString handedFile;
    QStringList passedOver;
    bool showsWorkspace = false;
    for (const DiskOpenRoute& route : DiskOpenRoute::forURLs(urls)) {
        if (route.showsStudio() && std::exchange(forward, false)) {
            if (fromElsewhere)
                showStudioWindowForCommand();
            else
                openStudioWindow();
        }
        if (route.showsStudio()) {
            const QFileInfo file(QDir::cleanPath(route.path));
            handedFile = file.fileName().isEmpty() ? route.path : file.fileName();
            showsWorkspace = true;
        }
        switch (route.kind) {
        case DiskOpenRoute::Kind::flashImage:
            viewModel_->loadOpenedFlashImage(route.path, route.passedOverImages);
            passedOver = route.passedOverImages;
            break;
        case DiskOpenRoute::Kind::inspectLocks:
            viewModel_->inspectLocks(route.path);
            break;
        case DiskOpenRoute::Kind::openVault:
            viewModel_->openEncryptedImage(route.path);
            break;
        case DiskOpenRoute::Kind::command:
            viewModel_->handleURLCommand(*route.command);
            // Eject all and refresh tell their outcome themselves; the others open a workspace.
            if (route.command->kind() != DiskURLCommand::Kind::ejectAll &&
                route.command->kind() != DiskURLCommand::Kind::refresh) {
                showsWorkspace = true;
                if (route.command->path())
                    handedFile = QFileInfo(QDir::cleanPath(*route.command->path())).fileName();
            }
            break;
        case DiskOpenRoute::Kind::ignore:
            break;
        }
    }
    if (by == OpenedBy::request && showsWorkspace)
        tellHandedOverUnlessShown(handedFile, passedOver);
}

bool VexaDiskAppDelegate::studioIsActive() const
{
    const QMainWindow* window =
        studioWindowController_ ? studioWindowController_->window() : nullptr;
    return window && window->isVisible() && !window->isMinimized() && window->isActiveWindow();
}

void VexaDiskAppDelegate::tellHandedOverUnlessShown(const QString& fileName,
                                                    const QStringList& passedOver)
{
    QPointer<VexaDiskAppDelegate> self(this);
    QTimer::singleShot(environment_.handOverNoticeDelayMs, this, [self, fileName, passedOver] {
        if (!self || !self->menuBarController_ || self->studioIsActive())
            return;
        // The workspace the studio shows by then (an image reaches the flasher once it is read).
        const VexaLanguage language = self->viewModel_->language();
        QString workspace;
        for (const DiskSidebarPresenter::NavItem& item :
             DiskSidebarPresenter::navItems({self->viewModel_->activeTab()}, language))
            if (item.isActive)
                workspace = item.title;
        const QString opened =
            fileName.isEmpty()
                ? vexaText(u"Opened "_s + workspace + u'.', workspace + u" açıldı."_s, {}, language)
                : vexaText(u"Opened "_s + fileName + u" in "_s + workspace + u'.',
                           fileName + u", "_s + workspace + u" bölümünde açıldı."_s, {}, language);
        // Of several images the flasher took one: the others are named, not dropped unsaid.
        self->menuBarController_->tellHandedOver(
            passedOver.isEmpty()
                ? opened
                : opened + u' ' + self->viewModel_->notOpenedImagesText(passedOver));
    });
}

bool VexaDiskAppDelegate::applicationShouldHandleReopen(bool /*hasVisibleWindows*/)
{
    openStudioWindow();
    return true;
}

void VexaDiskAppDelegate::applicationWillTerminate()
{
    if (terminated_)
        return;
    terminated_ = true;
    // The tools of every action still running go first: none is waited for (one waiting on a
    // disk or file system that does not answer would hold the quit).
    viewModel_->stopAllTools();
    // 1. Suite commands.
    suiteCommandObserver_.reset();
    // 2. Mounts and sleep (a sleep delay still held goes with its watcher).
    mountWatcher_.reset();
    rescanPacer_.reset();
    sleepWatcher_.reset();
    // 3. The live tile.
    environment_.services.telemetry->clearLiveTile(VexaSuiteApp::vexaDisk);
    // 4. The status item.
    if (menuBarController_)
        menuBarController_->tearDown();
    // The window manager keeps no frames: the studio window's is saved here too.
    if (studioWindowController_)
        studioWindowController_->saveFrame();
}
