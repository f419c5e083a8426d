// A lock scan and an eject whose tool never answers (one waiting on a file system whose daemon
// has hung): Stop ends the scan at once, and the action's deadline ends either without Stop. The
// tool is a real process the runner starts; neither says "safe" nor "ejected".

#include "DiskStudioTestKit.h"

#include "Views/Studio/StudioScreensModel.h"

#include "System/VexaProcessRunner.h"

#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;

namespace {

// A tool that answers nothing until it is ended.
class SilentTool {
public:
    SilentTool()
    {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexec sleep 600\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return dir_.filePath(u"silent-tool"_s); }
    // Runs the tool as an engine runs its helper; throws once the action's token ends it.
    void run() const { VexaProcessRunner::run(path()); }

private:
    QTemporaryDir dir_;
};

// Long enough that an action ends by it only when nothing else ends it.
constexpr qint64 kNeverMs = 600'000;
constexpr qint64 kShortMs = 300;

} // namespace

TEST(DiskStudioStalledTool, StopOrTheDeadlineEndsALockScanWithoutAVerdict)
{
    struct Case {
        const char* what;
        bool stop;
        QString en;
        QString tr;
    } cases[] = {
        {"stopped from the screen", true,
         u"The scan was stopped before it finished: what holds /media/USB is not known."_s,
         u"Tarama bitmeden durduruldu: /media/USB yolunu neyin tuttuğu bilinmiyor."_s},
        {"out of time", false,
         u"The scan did not finish in time: a file system it looks at does not answer. What "
         u"holds /media/USB is not known."_s,
         u"Tarama zamanında bitmedi: baktığı bir dosya sistemi yanıt vermiyor. /media/USB "
         u"yolunu neyin tuttuğu bilinmiyor."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SilentTool tool;
        DiskStudioServices::Deadlines deadlines;
        deadlines.lockScanMs = c.stop ? kNeverMs : kShortMs;
        Studio s(nullptr, true, deadlines);
        DiskStudioViewModel& vm = s.vm();
        const StudioScreensModel screens(&vm);
        s.fake().onLockTargetFacts = [](const QString&) { return LockTargetFacts(); };
        s.fake().onScanLocks = [&tool](const QString&) {
            tool.run();
            return std::vector<VolumeLockProcess>{};
        };
        vm.setLockTargetPath(u"/media/USB"_s);
        const QFuture<void> scan = vm.scanLocksForTarget();
        EXPECT_TRUE(vm.isScanningLocks());
        EXPECT_EQ(screens.lockResultState(), u"scanning"_s) << "the state that offers Stop";
        if (c.stop) {
            ASSERT_TRUE(Studio::waitUntil([&] { return s.fake().count(u"locks"_s) == 1; }));
            vm.stopLockScan();
            // At once: no wait for the tool to go.
            EXPECT_FALSE(vm.isScanningLocks());
            EXPECT_EQ(screens.lockEmptyText(), c.en);
        }
        // The tool is ended: the scan's work finishes well before the tool's own end.
        ASSERT_TRUE(Studio::wait(scan));
        EXPECT_FALSE(vm.isScanningLocks());
        EXPECT_TRUE(vm.lockProcesses().empty());
        EXPECT_EQ(screens.lockEmptySymbol(), u"exclamationmark.triangle.fill"_s);
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            vm.setLanguage(language);
            EXPECT_EQ(screens.lockEmptyText(), language == VexaLanguage::en ? c.en : c.tr);
        }
        vm.setLanguage(VexaLanguage::en);

        // The next scan that finishes tells its verdict again.
        s.fake().onScanLocks = [](const QString&) { return std::vector<VolumeLockProcess>{}; };
        ASSERT_TRUE(Studio::wait(vm.scanLocksForTarget()));
        EXPECT_FALSE(vm.lockScanStopped());
        EXPECT_FALSE(vm.lockScanNoAnswer().has_value());
        EXPECT_NE(screens.lockEmptyText(), c.en);
    }
}

// The disk engine runs the silent tool as its disk tool; the drive list is a fake one.
TEST(DiskStudioStalledTool, AnEjectOutOfTimeSaysTheDriveWasNotEjected)
{
    const SilentTool tool;
    const DiskDiscoveryEngine discovery(tool.path());
    struct Case {
        const char* what;
        bool all;
        QString en;
        QString tr;
    } cases[] = {
        {"one drive", false,
         u"USB Stick was not ejected: the disk tool did not answer in time, as a file system it "
         u"looks at does not answer. The drive may still be in use."_s,
         u"USB Stick çıkarılmadı: disk aracı zamanında yanıt vermedi, çünkü baktığı bir dosya "
         u"sistemi yanıt vermiyor. Disk hâlâ kullanımda olabilir."_s},
        {"every external drive", true,
         u"Ejected 0, locked: Stick disk4: the disk tool did not answer in time"_s,
         u"0 çıkarıldı, kilitli: Stick disk4: disk aracı zamanında yanıt vermedi"_s},
    };
    for (const Case& c : cases)
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            SCOPED_TRACE(std::string(c.what) + (language == VexaLanguage::tr ? " (tr)" : ""));
            DiskStudioServices::Deadlines deadlines;
            deadlines.ejectMs = kShortMs;
            Studio s(nullptr, true, deadlines);
            DiskStudioViewModel& vm = s.vm();
            vm.setLanguage(language);
            s.fake().disks = {usbDisk(u"disk4"_s)};
            ASSERT_TRUE(Studio::wait(vm.refreshAll()));
            s.fake().onEject = [&](const QString& id) { return discovery.eject(id); };
            s.fake().onEjectAll = [&](const QList<PhysicalDiskInfo>& disks) {
                return discovery.ejectAllExternal(disks);
            };
            ASSERT_TRUE(Studio::wait(c.all ? vm.ejectAllExternalDrives()
                                           : vm.ejectDisk(u"disk4"_s, u"USB Stick"_s)));
            EXPECT_TRUE(vm.toastIsError());
            EXPECT_EQ(vm.toastMessage(), language == VexaLanguage::en ? c.en : c.tr);
        }
}
