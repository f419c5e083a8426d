// The view model's state: the toast, the settings rule, the derived lists, the live tile and
// how views bind to it.

#include "DiskStudioTestKit.h"

#include "Design/Components/VexaToastTiming.h"
#include "ViewModels/DiskStudioRecordModel.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;

namespace {

// Keeps the order of the input, so comparing the result with an expected list checks the order of
// the disks as well as which ones are there.
QStringList ids(const QList<PhysicalDiskInfo>& disks)
{
    QStringList out;
    for (const PhysicalDiskInfo& d : disks)
        out << d.id;
    return out;
}

QStringList ids(const QList<DiskVolumeInfo>& volumes)
{
    QStringList out;
    for (const DiskVolumeInfo& v : volumes)
        out << v.id;
    return out;
}

// Reads a model the way a view does, by role name. The role number is looked up in roleNames(), so
// the tests hold even if the model numbers its roles differently.
QStringList modelIds(QAbstractListModel* model)
{
    QStringList out;
    // A reverse lookup from name to number. QHash::key() answers 0 when no role is called "id",
    // and the rows would then be read under Qt::DisplayRole.
    const int role = model->roleNames().key("id");
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->data(model->index(row), role).toString();
    return out;
}

// Builds a report that differs from the others only in id, availability, wear and temperature. The
// spare is fixed at 100 against a threshold of 10. The tests expect a health score of 100 less the
// wear, so used = 3 reads as 97.
NVMeSmartReport smart(const QString& id, bool available, int used, int temperature)
{
    NVMeSmartReport r;
    r.id = id;
    r.isAvailable = available;
    r.percentageUsed = used;
    r.availableSparePercent = 100;
    r.availableSpareThreshold = 10;
    r.temperatureCelsius = temperature;
    return r;
}

// One of every kind of disk the lists tell apart.
QList<PhysicalDiskInfo> mixedDisks()
{
    // The order of these disks and their ids are relied on below: the derived lists are compared
    // in this order, and disk4 is picked by its index, 3.
    DiskVolumeInfo root = volume(u"disk0s1"_s, u"/"_s);
    root.isBootVolume = true;
    PhysicalDiskInfo system = internalDisk(u"disk0"_s, {root});
    system.containsBootVolume = true;
    PhysicalDiskInfo data = internalDisk(u"disk2"_s, {volume(u"disk2s1"_s, u"/data"_s)});
    // Both internal and an image, so it shows which of the two visibility settings decides for
    // such a disk.
    PhysicalDiskInfo internalImage = imageDisk(u"disk3"_s, true, {volume(u"disk3s1"_s, u"/img"_s)});
    // One mounted volume and one that is neither mounted nor has a mount point. The second must
    // stay out of the mounted volumes but still appear among the disk's own volumes.
    PhysicalDiskInfo stick = usbDisk(
        u"disk4"_s, {volume(u"disk4s1"_s, u"/media/USB"_s), volume(u"disk4s2"_s, {}, false)});
    // Built as an external USB stick but holding a boot volume: it is expected among the visible
    // disks, yet not among the external ones.
    PhysicalDiskInfo bootStick = usbDisk(u"disk5"_s, {volume(u"disk5s1"_s, u"/boot/efi"_s)});
    bootStick.containsBootVolume = true;
    PhysicalDiskInfo externalImage = imageDisk(u"disk6"_s);
    PhysicalDiskInfo container = usbDisk(u"disk7"_s);
    // The flag alone sets this disk apart from a plain USB stick, and it is enough to keep it out
    // of the external disks.
    container.isVirtualAPFSContainer = true;
    DiskVolumeInfo windows = volume(u"disk8s1"_s, u"/media/WIN"_s);
    // The file system and the read-only flag are set together because the list of read-only NTFS
    // volumes needs both. The other volumes keep the exFAT that volume() gives them.
    windows.fileSystem = DiskFileSystemKind::ntfs;
    windows.isReadOnly = true;
    PhysicalDiskInfo ntfsStick = usbDisk(u"disk8"_s, {windows});
    return {system, data, internalImage, stick, bootStick, externalImage, container, ntfsStick};
}

} // namespace

// Walks the manual clock to the exact edge of a toast's life. A short toast is expected to last
// 3600 ms, and the timer of a replaced toast still fires, so the view model has to tell an
// outdated dismissal from the current one.
TEST(DiskStudioToast, ANewerToastReplacesTheOlderOneAndItsDismissal)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    vm.showToast(u"first"_s, true);
    EXPECT_EQ(vm.toastMessage(), u"first"_s);
    EXPECT_TRUE(vm.toastIsError());
    s.clock.advance(2000);
    vm.showToast(u"second"_s, false);
    EXPECT_FALSE(vm.toastIsError());
    // Time is now 3700. The first toast was due to go at 3600, while the second, shown at 2000, is
    // due at 5600.
    s.clock.advance(1700); // the first toast's time is up: its dismissal must not clear this one
    EXPECT_EQ(vm.toastMessage(), u"second"_s);
    // Brings the time to 5599, one millisecond before the second toast is due, so this step and
    // the next pin the limit from both sides.
    s.clock.advance(1899);
    EXPECT_EQ(vm.toastMessage(), u"second"_s);
    s.clock.advance(1);
    EXPECT_EQ(vm.toastMessage(), QString());

    vm.showToast(u"broken"_s, true);
    s.clock.advance(3600);
    EXPECT_EQ(vm.toastMessage(), QString());
    EXPECT_TRUE(vm.toastIsError()) << "the flag stays until the next toast";

    // A long toast stays until it can have been read.
    const QString longer = QString(12, u' ').replace(u' ', u"Stick (sdb) in use · "_s);
    // The text is the 21-character phrase twelve times over, 252 characters: each of the twelve
    // spaces is replaced once, and the spaces inside the inserted phrase are not replaced again.
    vm.showToast(longer, true);
    s.clock.advance(8000);
    EXPECT_EQ(vm.toastMessage(), longer) << "gone before it could be read";
    // The 8000 ms already passed are taken off, so the clock lands exactly on the duration
    // VexaToastTiming gives for this text.
    s.clock.advance(VexaToastTiming::shownMs(longer) - 8000);
    EXPECT_EQ(vm.toastMessage(), QString());
}

TEST(DiskStudioToast, ClearsByItselfOnTheRealClock)
{
    // With false, the view model is given neither the manual clock's time nor its scheduler, so
    // advancing s.clock would do nothing here. The test has to run the event loop and wait in real
    // time.
    Studio s(nullptr, false);
    s.vm().showToast(u"gone soon"_s, false);
    EXPECT_EQ(s.vm().toastMessage(), u"gone soon"_s);
    EXPECT_TRUE(Studio::waitUntil([&] { return s.vm().toastMessage().isEmpty(); }, 15000));
}

TEST(DiskStudioSettings, EachFieldIsSavedAtOnceAndOnlyTheDockFieldCallsBack)
{
    // One row per setting: how to change it, how to see that it changed, and whether the Dock
    // callback is due. Each change must move the field off its default, or the setter would have
    // nothing to save or announce.
    struct Case {
        const char* field;
        std::function<void(DiskStudioViewModel&)> change;
        std::function<bool(const VexaDiskSettings&)> changed;
        bool callsBack;
    } cases[] = {
        {"hideDockIcon", [](auto& vm) { vm.setHideDockIcon(true); },
         [](const auto& s) { return s.hideDockIcon; }, true},
        {"startInMenuBarOnly", [](auto& vm) { vm.setStartInMenuBarOnly(true); },
         [](const auto& s) { return s.startInMenuBarOnly; }, false},
        {"autoEjectBeforeSleep", [](auto& vm) { vm.setAutoEjectBeforeSleep(true); },
         [](const auto& s) { return s.autoEjectBeforeSleep; }, false},
        {"showInternalDisks", [](auto& vm) { vm.setShowInternalDisks(false); },
         [](const auto& s) { return !s.showInternalDisks; }, false},
        {"showDiskImages", [](auto& vm) { vm.setShowDiskImages(false); },
         [](const auto& s) { return !s.showDiskImages; }, false},
        {"warnOnNTFSReadOnly", [](auto& vm) { vm.setWarnOnNTFSReadOnly(false); },
         [](const auto& s) { return !s.warnOnNTFSReadOnly; }, false},
        {"defaultBenchmarkSizeMB", [](auto& vm) { vm.setDefaultBenchmarkSizeMB(1024); },
         [](const auto& s) { return s.defaultBenchmarkSizeMB == 1024; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // A new fixture for each row brings its own home folder, so a setting saved by one row is
        // not the starting point of the next.
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        QList<bool> callbacks;
        vm.setOnHideDockIconChanged([&](bool hidden) { callbacks << hidden; });
        SignalCount notified(&vm, &DiskStudioViewModel::settingsChanged);
        c.change(vm);
        EXPECT_TRUE(c.changed(vm.settings()));
        // load() reads the stored settings afresh, so this compares what was written with what the
        // view model holds, across all fields and not just the changed one.
        EXPECT_EQ(VexaDiskSettings::load(), vm.settings()) << "saved at once";
        EXPECT_EQ(notified.size(), 1);
        // The callback must get the new value, true, exactly once for the Dock field, and must not
        // run for the others.
        EXPECT_EQ(callbacks, c.callsBack ? QList<bool>{true} : QList<bool>{});
        c.change(vm); // the same value again changes nothing
        EXPECT_EQ(notified.size(), 1);
        EXPECT_EQ(callbacks.size(), c.callsBack ? 1 : 0);
        EXPECT_EQ(vm.benchmarkSizeMB(), 256) << "the test size does not follow the setting";
    }
}

TEST(DiskStudioSettings, TurningTheDockIconBackOnReportsFalse)
{
    Studio s;
    QList<bool> callbacks;
    s.vm().setOnHideDockIconChanged([&](bool hidden) { callbacks << hidden; });
    s.vm().setHideDockIcon(true);
    s.vm().setHideDockIcon(false);
    // One entry per change, in order. The callback carries the new state and is not limited to
    // hiding the icon.
    EXPECT_EQ(callbacks, (QList<bool>{true, false}));
}

TEST(DiskStudioState, CreationTakesTheStoredSettingsAndTheHomeFolder)
{
    // This fixture must outlive the second view model: its home folder holds the settings saved
    // here and supplies the paths expected below.
    Studio s;
    s.vm().setDefaultBenchmarkSizeMB(512);
    s.vm().setShowDiskImages(false);

    // A view model made now finds what the first one stored.
    DiskStudioServices services;
    // The services are filled in by hand because a second Studio would bring a new home folder and
    // so lose the stored settings. Only the engines are replaced.
    services.engines = std::make_shared<FakeEngines>();
    const DiskStudioViewModel again(services);
    EXPECT_FALSE(again.settings().showDiskImages);
    // The default size is taken over as the test size at creation. Changing the setting later
    // leaves the test size alone, which the settings test checks with 256.
    EXPECT_EQ(again.benchmarkSizeMB(), 512);
    EXPECT_EQ(again.benchmarkTargetPath(), s.home.path());
    EXPECT_EQ(again.benchmarkVolumeName(), QString()) << "named by the first scan";
    EXPECT_EQ(again.vaultDestinationURL(), s.home.path() + u"/Documents"_s);
    EXPECT_EQ(again.activeTab(), DiskWorkspaceTab::drives);
    EXPECT_EQ(again.benchmarkProgress(), DiskBenchmarkProgress(0, u"Ready"_s, u"Hazır"_s, 0));
}

// Runs one scan over the mixed disks and compares each derived list with the model that shows it,
// so the C++ getters and the rows given to views cannot drift apart.
TEST(DiskStudioState, DerivedListsFollowTheScanAndTheSettings)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    s.fake().disks = mixedDisks();
    // The first report is unavailable and the next two are available, so the primary report must
    // be nvme1: neither simply the first in the list nor the last.
    s.fake().reports = {smart(u"nvme0"_s, false, 0, 30), smart(u"nvme1"_s, true, 3, 41),
                        smart(u"nvme2"_s, true, 50, 60)};
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));

    // Only disk4 and disk8 remain. Internal disks, images, the stick with the boot volume and the
    // APFS container are all left out.
    EXPECT_EQ(ids(vm.externalDisks()), (QStringList{u"disk4"_s, u"disk8"_s}));
    EXPECT_EQ(modelIds(vm.externalDiskModel()), ids(vm.externalDisks()));
    // Mounted volumes are gathered from every kind of disk, including the internal ones, the image
    // and the boot stick. Only disk4s2 is missing, since it is not mounted.
    EXPECT_EQ(ids(vm.allMountedVolumes()), (QStringList{u"disk0s1"_s, u"disk2s1"_s, u"disk3s1"_s,
                                                        u"disk4s1"_s, u"disk5s1"_s, u"disk8s1"_s}));
    EXPECT_EQ(modelIds(vm.mountedVolumeModel()), ids(vm.allMountedVolumes()));
    EXPECT_EQ(ids(vm.ntfsReadOnlyVolumes()), QStringList{u"disk8s1"_s});
    ASSERT_TRUE(vm.primaryNVMeReport());
    EXPECT_EQ(vm.primaryNVMeReport()->id, u"nvme1"_s) << "an unavailable report is skipped";
    EXPECT_EQ(vm.primaryNVMeReportRecord().value(u"healthScore"_s).toInt(), 97);

    struct Case {
        bool showInternal;
        bool showImages;
        QStringList visible;
    } cases[] = {
        {true,
         true,
         {u"disk0"_s, u"disk2"_s, u"disk3"_s, u"disk4"_s, u"disk5"_s, u"disk6"_s, u"disk7"_s,
          u"disk8"_s}},
        {true, false, {u"disk0"_s, u"disk2"_s, u"disk4"_s, u"disk5"_s, u"disk7"_s, u"disk8"_s}},
        // An internal disk image follows the image setting alone.
        {false, true, {u"disk3"_s, u"disk4"_s, u"disk5"_s, u"disk6"_s, u"disk7"_s, u"disk8"_s}},
        {false, false, {u"disk4"_s, u"disk5"_s, u"disk7"_s, u"disk8"_s}},
    };
    // No scan runs inside this loop, so the setters alone must rebuild the visible list and its
    // model. Disks 5 and 7 stay visible in all four rows although they do not count as external.
    for (const Case& c : cases) {
        vm.setShowInternalDisks(c.showInternal);
        vm.setShowDiskImages(c.showImages);
        EXPECT_EQ(ids(vm.visibleDisks()), c.visible) << c.showInternal << c.showImages;
        EXPECT_EQ(modelIds(vm.visibleDiskModel()), c.visible) << c.showInternal << c.showImages;
    }

    vm.setSelectedFlashDiskID(u"disk8"_s);
    ASSERT_TRUE(vm.selectedFlashTargetDisk());
    EXPECT_EQ(vm.selectedFlashTargetDiskRecord().value(u"id"_s).toString(), u"disk8"_s);
    // No disk has this id. The selection is looked up among the scanned disks, so an unknown id
    // gives no disk, and views get an empty record.
    vm.setSelectedFlashDiskID(u"disk9"_s);
    EXPECT_FALSE(vm.selectedFlashTargetDisk());
    EXPECT_TRUE(vm.selectedFlashTargetDiskRecord().isEmpty());
}

TEST(DiskStudioState, DiskRowsCarryTheFieldsTheViewsShow)
{
    Studio s;
    s.fake().disks = mixedDisks();
    ASSERT_TRUE(Studio::wait(s.vm().refreshAll()));
    // static_cast does not check the type at run time; the cast holds only as long as
    // physicalDiskModel() returns a DiskStudioRecordModel.
    auto* model = static_cast<DiskStudioRecordModel*>(s.vm().physicalDiskModel());
    // Stops the test on a wrong count, because the rows below are read by fixed index.
    ASSERT_EQ(model->count(), 8);
    const QVariantMap stick = model->get(3);
    EXPECT_EQ(stick.value(u"id"_s).toString(), u"disk4"_s);
    EXPECT_EQ(stick.value(u"displayTitle"_s).toString(), u"Stick disk4"_s);
    EXPECT_EQ(stick.value(u"busProtocol"_s).toString(), u"USB"_s);
    const QVariantList volumes = stick.value(u"volumes"_s).toList();
    ASSERT_EQ(volumes.size(), 2);
    EXPECT_EQ(volumes[0].toMap().value(u"mountPoint"_s).toString(), u"/media/USB"_s);
    // A volume without a mount point reads as an empty string in the record, so views need no
    // separate case for it.
    EXPECT_EQ(volumes[1].toMap().value(u"mountPoint"_s).toString(), QString());
    // volume() gives 1000 bytes in total and 400 free, so (1000 - 400) / 1000 = 0.6 is used.
    EXPECT_DOUBLE_EQ(volumes[0].toMap().value(u"usedFraction"_s).toDouble(), 0.6);

    // A rescan with the same disks keeps the rows and announces only what changed.
    SignalCount reset(model, &QAbstractItemModel::modelReset);
    // Collects the first row of each dataChanged. One entry of 3 therefore means a single
    // announcement, starting at the renamed disk, and none for the other seven.
    QList<int> changed;
    QObject::connect(model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from) { changed << from.row(); });
    // Index 3 is disk4 here and in the model alike, since the physical disks keep the order of the
    // scan.
    s.fake().disks[3].mediaName = u"Renamed"_s;
    ASSERT_TRUE(Studio::wait(s.vm().refreshAll()));
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(changed, QList<int>{3});
    EXPECT_EQ(model->get(3).value(u"displayTitle"_s).toString(), u"Renamed"_s);
}

// Each row fixes what one scan must publish. Titles are given in both languages, while the metric
// texts follow the chosen one. The priority is 64 with an external drive present and 30 without.
TEST(DiskStudioLiveTile, IsPublishedAfterEachScanWithTheCountsAndHealth)
{
    struct Case {
        const char* what;
        QList<PhysicalDiskInfo> disks;
        std::vector<NVMeSmartReport> reports;
        VexaLanguage language;
        QString titleEN, titleTR, primary;
        std::optional<QString> secondary;
        VexaLiveActivityTile::Tone tone;
        qint64 priority;
    };
    // The disk is internal, so it does not add to the drive count. It brings out the warning tone
    // alone, and with a USB stick beside it shows that the warning wins over the active tone.
    PhysicalDiskInfo ntfsInternal = internalDisk(u"disk2"_s, {volume(u"disk2s1"_s, u"/win"_s)});
    ntfsInternal.volumes[0].fileSystem = DiskFileSystemKind::ntfs;
    ntfsInternal.volumes[0].isReadOnly = true;
    using Tone = VexaLiveActivityTile::Tone;
    const Case cases[] = {
        {"nothing, English",
         {},
         {},
         VexaLanguage::en,
         u"VexaDisk"_s,
         u"VexaDisk"_s,
         u"Ready"_s,
         std::nullopt,
         Tone::neutral,
         30},
        {"nothing, Turkish",
         {},
         {},
         VexaLanguage::tr,
         u"VexaDisk"_s,
         u"VexaDisk"_s,
         u"Hazır"_s,
         std::nullopt,
         Tone::neutral,
         30},
        {"one drive",
         {usbDisk(u"disk4"_s)},
         {},
         VexaLanguage::en,
         u"1 External Drive"_s,
         u"1 Harici Disk"_s,
         u"1 USB/Ext"_s,
         u"Ready"_s,
         Tone::active,
         64},
        {"two drives and health",
         {usbDisk(u"disk4"_s), usbDisk(u"disk5"_s)},
         {smart(u"a"_s, false, 0, 20), smart(u"b"_s, true, 3, 41)},
         VexaLanguage::en,
         u"2 External Drives"_s,
         u"2 Harici Disk"_s,
         u"2 USB/Ext"_s,
         u"97% · 41°C"_s,
         Tone::active,
         64},
        {"health without drives",
         {},
         {smart(u"b"_s, true, 0, 38)},
         VexaLanguage::tr,
         u"VexaDisk"_s,
         u"VexaDisk"_s,
         u"100% · 38°C"_s,
         std::nullopt,
         Tone::neutral,
         30},
        {"read-only NTFS, no drive",
         {ntfsInternal},
         {},
         VexaLanguage::en,
         u"VexaDisk"_s,
         u"VexaDisk"_s,
         u"Ready"_s,
         std::nullopt,
         Tone::warning,
         30},
        {"read-only NTFS and a drive",
         {ntfsInternal, usbDisk(u"disk4"_s)},
         {},
         VexaLanguage::en,
         u"1 External Drive"_s,
         u"1 Harici Disk"_s,
         u"1 USB/Ext"_s,
         u"Ready"_s,
         Tone::warning,
         64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The telemetry folder belongs to the fixture, so each row starts with an empty board and
        // the check before the scan cannot find the previous row's tile.
        Studio s;
        s.vm().setLanguage(c.language);
        s.vm().setWarnOnNTFSReadOnly(false); // the tone does not depend on it
        s.fake().disks = c.disks;
        s.fake().reports = c.reports;
        EXPECT_FALSE(s.tile());
        ASSERT_TRUE(Studio::wait(s.vm().refreshAll()));
        const auto tile = s.tile();
        // Must stop the test here, since the lines below dereference the optional.
        ASSERT_TRUE(tile);
        EXPECT_EQ(tile->app, VexaSuiteApp::vexaDisk);
        EXPECT_EQ(tile->titleEN, c.titleEN);
        EXPECT_EQ(tile->titleTR, c.titleTR);
        EXPECT_EQ(tile->primaryMetric, c.primary);
        // Both sides are optional, so a missing second metric and an empty one count as different.
        EXPECT_EQ(tile->secondaryMetric, c.secondary);
        EXPECT_EQ(tile->progress, std::nullopt);
        EXPECT_EQ(tile->symbolName, u"externaldrive.fill.badge.checkmark"_s);
        EXPECT_EQ(tile->tone, c.tone);
        EXPECT_EQ(tile->priority, c.priority);
        EXPECT_EQ(tile->senderPID, qint32(QCoreApplication::applicationPid()));
        // The manual clock is not advanced in this test, so the tile must carry its start time.
        // Whole seconds are compared, which leaves fractions of a second out of the check.
        EXPECT_EQ(tile->timestamp.toSecsSinceEpoch(), s.clock.now.toSecsSinceEpoch());
    }
}

TEST(DiskStudioState, ViewsBindToPropertiesAndCallActionsFromQml)
{
    Studio s;
    s.fake().disks = {usbDisk(u"disk4"_s), usbDisk(u"disk5"_s)};
    Gate gate;
    // Holds the scan on the worker thread until the gate opens. Without it the scan could finish
    // before the test looks at the scanning flag.
    s.fake().onScan = [&] {
        gate.wait();
        return s.fake().disks;
    };
    QQmlEngine engine;
    // Must come before create(), because the bindings look up "studio" as soon as the object is
    // built.
    engine.rootContext()->setContextProperty(u"studio"_s, &s.vm());
    QQmlComponent component(&engine);
    // The first title is guarded by the count, as there is no row 0 before the first scan. act()
    // does what a view would: it writes properties and calls actions by name.
    component.setData(R"(
        import QtQuick
        QtObject {
            property string tab: studio.activeTab
            property int disks: studio.physicalDisks.count
            property string firstTitle: studio.physicalDisks.count > 0
                                        ? studio.physicalDisks.get(0).displayTitle : ""
            property bool scanning: studio.isScanningDisks
            property string toast: studio.toastMessage
            property real fraction: studio.benchmarkProgress.fraction
            function act() {
                studio.activeTab = "vaults"
                studio.hideDockIcon = true
                studio.lockTargetPath = "/media/USB"
                studio.showToast("hello", false)
                studio.refreshAll()
            }
        })",
                      QUrl());
    // Declared after the engine, so the object is destroyed before the engine it runs in.
    std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    EXPECT_EQ(view->property("tab").toString(), u"drives"_s);
    EXPECT_EQ(view->property("disks").toInt(), 0);

    // A function written in QML can be called by name through the meta-object. The view lives on
    // this thread, so the call is direct and act() has finished when it returns.
    QMetaObject::invokeMethod(view.get(), "act");
    // To QML the tab is a plain string in both directions. The binding has already followed the
    // change, without a turn of the event loop.
    EXPECT_EQ(view->property("tab").toString(), u"vaults"_s);
    EXPECT_TRUE(s.vm().settings().hideDockIcon);
    EXPECT_EQ(s.vm().lockTargetPath(), u"/media/USB"_s);
    EXPECT_EQ(view->property("toast").toString(), u"hello"_s);
    // Certain to hold, since the scan that act() started cannot finish while the gate is closed.
    EXPECT_TRUE(view->property("scanning").toBool());
    gate.open();
    // The end of the scan reaches the view through the event loop, so the test has to run it
    // rather than just block.
    ASSERT_TRUE(Studio::waitUntil([&] { return !view->property("scanning").toBool(); }));
    EXPECT_EQ(view->property("disks").toInt(), 2);
    EXPECT_EQ(view->property("firstTitle").toString(), u"Stick disk4"_s);
    EXPECT_DOUBLE_EQ(view->property("fraction").toDouble(), 0);
}
