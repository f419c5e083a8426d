// The app's own lock screen on a target whose file system takes requests and never answers: the
// path typed is looked at and scanned with the app's real engines, each answers (a watchdog, not
// a timing) that the file system does not answer, and no thread of the app's shared pool is left
// waiting on it (a few such threads would stop the drive list and ejects). Exclusive: while the
// file system hangs, anything on the machine that asks every mount waits.

#include "../DiskStudioTestKit.h"

#include "VexaTestFuse.h"
#include "Views/Studio/StudioScreensModel.h"

#include <QDir>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <algorithm>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;
using vexa::test::TestFuse;

TEST(DiskStudioLocksBesideAStalledFileSystem, ATargetOnAFileSystemThatDoesNotAnswerIsToldSo)
{
    VEXA_REQUIRE_ROOT();
    TestFuse fuse(u"hung"_s);
    ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
    const QString folder = fuse.mountPoint() + u"/photos"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto answerAgain = qScopeGuard([&fuse] { fuse.setMode(TestFuse::Mode::prompt); });
    fuse.setMode(TestFuse::Mode::hang);
    QThread::msleep(1500); // what the kernel keeps of the file system's answers runs out

    Studio s(std::make_shared<DiskStudioSystemEngines>(bundledTools()), false);
    DiskStudioViewModel& vm = s.vm();
    const StudioScreensModel screens(&vm);
    const QString told = u"The scan did not finish: the file system at "_s + fuse.mountPoint() +
                         u" does not answer. What holds "_s + folder + u" is not known."_s;
    // The folder inside it, then the volume itself, each typed (looked at as it is set) and
    // scanned, twice.
    for (const QString& target : {folder, fuse.mountPoint(), folder, fuse.mountPoint()}) {
        SCOPED_TRACE(target.toStdString());
        vm.setLockTargetPath(target);
        ASSERT_TRUE(Studio::wait(vm.scanLocksForTarget(), 120000)) << "the scan did not answer";
        EXPECT_EQ(vm.lockScanNoAnswer(), std::optional<QString>(fuse.mountPoint()));
        EXPECT_TRUE(vm.lockProcesses().empty());
        if (target == folder)
            EXPECT_EQ(screens.lockEmptyText(), told);
    }
    // Nothing the screen ran is still waiting on the file system.
    EXPECT_TRUE(Studio::waitUntil(
        [] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 30000))
        << QThreadPool::globalInstance()->activeThreadCount() << " pool threads still busy";
}

// A path typed into the field key by key, on a file system that takes requests and never
// answers, is looked at once, where the field settles: one child is left waiting there, not
// one per key (each would also hold a worker of the app's pool for the whole deadline). Typed
// again, it is told from that child's mark, and no other joins it.
TEST(DiskStudioLocksBesideAStalledFileSystem, APathTypedKeyByKeyIsLookedAtOnce)
{
    VEXA_REQUIRE_ROOT();
    TestFuse fuse(u"hung"_s);
    ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
    const auto answerAgain = qScopeGuard([&fuse] { fuse.setMode(TestFuse::Mode::prompt); });
    fuse.setMode(TestFuse::Mode::hang);

    Studio s(std::make_shared<DiskStudioSystemEngines>(bundledTools()), false);
    DiskStudioViewModel& vm = s.vm();
    // The children of this process held in the kernel (a look given up on, killed, and still
    // waiting for the file system).
    const auto held = [] {
        const auto children = vexa::test::childProcesses();
        return std::count_if(children.begin(), children.end(),
                             [](const auto& child) { return child.second == 'D'; });
    };
    const QString typed = fuse.mountPoint() + u"/holiday photos"_s;
    for (qsizetype length = 1; length <= typed.size(); ++length)
        vm.setLockTargetPath(typed.left(length));
    ASSERT_TRUE(Studio::waitUntil([&] { return held() > 0; }, 30000));
    // Time for any other look to be given up on too (a watchdog, not a timing).
    Studio::waitUntil([] { return false; }, 4000);
    EXPECT_EQ(held(), 1);

    vm.setLockTargetPath({});
    vm.setLockTargetPath(typed);
    Studio::waitUntil([] { return false; }, 5000);
    EXPECT_EQ(held(), 1);
    EXPECT_FALSE(vm.isScanningLocks()) << "typing scans nothing";
}
