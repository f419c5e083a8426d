// A file system whose daemon does not answer (a real exFAT volume through mount.exfat-fuse, its
// daemon stopped) holds up nothing but what is asked of that very file system. Exclusive: while
// the volume is stalled, anything on the machine that asks every mount (a statvfs of each) waits.

#include "Engine/VolumeLockResolver.h"
#include "System/VexaProcessError.h"

#include "VexaStalledFuse.h"
#include "VexaTestSupport.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;
using vexa::test::HoldingProcess;
using vexa::test::LoopDisk;
using vexa::test::StalledFuseVolume;

namespace {

// A watchdog, not a timing: an answer that has not come by then never comes.
constexpr int kWatchdogMs = 90000;

vexa::test::CommandResult cliInEnglish(const QStringList& args)
{
    return vexa::test::run(u"/usr/bin/env"_s,
                           QStringList{u"LC_ALL=C.UTF-8"_s, u"LANG=C.UTF-8"_s, u"LANGUAGE="_s,
                                       vexa::test::bundleProgram(u"vexadisk-cli"_s)} +
                               args,
                           {}, kWatchdogMs);
}

// What `question` answers, run on a thread of its own; none when it did not answer before the
// watchdog (it is left running).
template <typename Question>
auto answeredInTime(Question question) -> std::optional<decltype(question())>
{
    using Answer = decltype(question());
    auto result = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = result->get_future();
    std::thread([result, question] { result->set_value(question()); }).detach();
    if (answer.wait_for(std::chrono::milliseconds(kWatchdogMs)) != std::future_status::ready)
        return std::nullopt;
    return answer.get();
}

// What a lock scan gave: the processes, or the words of its failure; none when it did not
// answer before the watchdog.
struct LockScan {
    std::vector<VolumeLockProcess> processes;
    QString failure;
};
std::optional<LockScan> scanLocksWatched(const QString& path)
{
    return answeredInTime([path] {
        LockScan scan;
        try {
            scan.processes = VolumeLockResolver().scanLocks(path);
        } catch (const VexaProcessError& error) {
            scan.failure = error.errorDescription();
        }
        return scan;
    });
}

} // namespace

// Surroundings (a holder's working folder or open file on the stalled volume; the stalled
// volume alone) × what is asked (the list, the eject of an idle disk, of a busy disk, of the
// stalled volume's own disk, a lock scan of the busy disk's volume): each answers, with the
// verdict it has without the stalled volume or a clear "does not answer"; never "ejected" for a
// disk still in use.
TEST(VexaDiskCLIBesideAStalledFileSystem, EveryAnswerComesAndNoneIsFalse)
{
    VEXA_REQUIRE_ROOT();
    const struct {
        const char* what;
        HoldingProcess::Kind hold;
        bool held;
    } rows[] = {
        {"a holder's working folder on the stalled volume", HoldingProcess::Kind::workingFolder,
         true},
        {"a holder's open file on the stalled volume", HoldingProcess::Kind::openFile, true},
        {"the stalled volume alone", HoldingProcess::Kind::workingFolder, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        StalledFuseVolume stalled(u"STALLED"_s);
        ASSERT_TRUE(stalled.isValid()) << stalled.error().toStdString();
        LoopDisk idle(32), busy(32);
        ASSERT_TRUE(idle.isValid() && busy.isValid());
        ASSERT_TRUE(busy.makeFileSystem(busy.device(), u"ext4"_s, u"BusyDisk"_s));
        const QString busyPoint = busy.mount(busy.device());
        ASSERT_FALSE(busyPoint.isEmpty()) << busy.error().toStdString();
        const HoldingProcess busyHolder(HoldingProcess::Kind::workingFolder, busyPoint);
        ASSERT_TRUE(busyHolder.isHolding());
        const QString idleId = vexa::test::bundledDiskIdForNode(idle.device());
        const QString busyId = vexa::test::bundledDiskIdForNode(busy.device());
        const QString stalledId = vexa::test::bundledDiskIdForNode(stalled.disk().device());
        ASSERT_FALSE(idleId.isEmpty() || busyId.isEmpty() || stalledId.isEmpty());
        if (row.held) {
            const pid_t holder = row.hold == HoldingProcess::Kind::openFile
                                     ? stalled.holdOpenFile()
                                     : stalled.holdWorkingFolder();
            ASSERT_GT(holder, 0);
        }
        stalled.stall();

        // The list: every disk, the stalled volume's without figures it cannot have.
        const auto list = cliInEnglish({u"list"_s, u"--json"_s});
        EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
        QStringList listed;
        // Mount point -> whether its volume's free space is known.
        QHash<QString, bool> freeKnown;
        for (const QJsonValue& disk :
             QJsonDocument::fromJson(list.out).object().value(u"disks"_s).toArray()) {
            listed << disk.toObject().value(u"id"_s).toString();
            for (const QJsonValue& volume : disk.toObject().value(u"volumes"_s).toArray())
                freeKnown.insert(volume.toObject().value(u"mountPoint"_s).toString(),
                                 volume.toObject().value(u"isFreeSpaceKnown"_s).toBool(true));
        }
        for (const QString& id : {idleId, busyId, stalledId})
            EXPECT_TRUE(listed.contains(id)) << id.toStdString() << " " << list.out.toStdString();
        // The stalled volume's free space is unknown (not 0, which reads as full); the busy
        // volume beside it has its own.
        EXPECT_EQ(freeKnown.value(stalled.mountPoint(), true), false) << list.out.toStdString();
        EXPECT_EQ(freeKnown.value(busyPoint, false), true) << list.out.toStdString();

        // The lock scan of the busy disk's volume: its holder, whatever the stalled volume's
        // holders do (the stalled file system is left unasked).
        const std::optional<LockScan> scan = scanLocksWatched(busyPoint);
        ASSERT_TRUE(scan.has_value());
        EXPECT_TRUE(scan->failure.isEmpty()) << scan->failure.toStdString();
        bool found = false;
        for (const VolumeLockProcess& process : scan->processes)
            found = found || process.pid == busyHolder.pid();
        EXPECT_TRUE(found) << scan->processes.size();
        // The stalled volume's own scan, and what is known of it as a target: they answer, and
        // the scan names the file system that does not answer (never an empty, "safe" list).
        const std::optional<LockScan> stalledScan = scanLocksWatched(stalled.mountPoint());
        ASSERT_TRUE(stalledScan.has_value());
        EXPECT_TRUE(stalledScan->failure.contains(stalled.mountPoint()))
            << stalledScan->failure.toStdString();
        const std::optional<LockTargetFacts> facts = answeredInTime(
            [path = stalled.mountPoint() + u"/folder"_s] { return VolumeLockResolver::targetFacts(path); });
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(facts->fileSystemMountPoint, stalled.mountPoint());

        // The eject of a busy disk: refused, its holder named.
        const auto busyEject = cliInEnglish({u"eject"_s, busyId});
        EXPECT_EQ(busyEject.exitCode, 3) << busyEject.err.toStdString();
        EXPECT_TRUE(busyEject.err.contains(" is busy; in use by ") &&
                    busyEject.err.contains("(PID " + QByteArray::number(busyHolder.pid()) + ")"))
            << busyEject.err.toStdString();
        EXPECT_TRUE(busy.isAttached());

        // The eject of the stalled volume's own disk: nothing unmounted, and it is said why.
        const auto stalledEject = cliInEnglish({u"eject"_s, stalledId});
        EXPECT_EQ(stalledEject.exitCode, 1) << stalledEject.err.toStdString();
        EXPECT_EQ(stalledEject.err.toStdString(),
                  (u"Error: Could not eject "_s + stalledId + u": the file system at "_s +
                   stalled.mountPoint() + u" does not answer\n"_s)
                      .toStdString());
        EXPECT_TRUE(stalled.disk().isAttached());

        // The eject of an idle disk: done at once.
        const auto idleEject = cliInEnglish({u"eject"_s, idleId});
        EXPECT_EQ(idleEject.exitCode, 0) << idleEject.err.toStdString();
        EXPECT_FALSE(idle.isAttached());
    }
}
