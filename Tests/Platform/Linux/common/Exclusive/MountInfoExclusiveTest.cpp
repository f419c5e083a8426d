// The mount table's reading across namespaces while other programs make namespaces of their
// own, and beside a file system that does not answer: these run alone, for another test's
// namespace made meanwhile copies this one's mounts, and a stalled volume with a namespace kept
// on it is seen by every other test that looks at the machine's namespaces.
#include "MountInfo.h"
#include "VexaStalledFuse.h"
#include "VexaTestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

// Namespaces being set up are waited for, within the grace: a copy of the volume's mount that
// its namespace lets go of a moment later is not reported; one it keeps is, with its process.
TEST(MountInfo, WaitsOnlyForANamespaceBeingSetUpToLetGo)
{
    VEXA_REQUIRE_ROOT();
    for (const bool letsGo : {true, false}) {
        SCOPED_TRACE(letsGo ? "lets go" : "keeps it");
        vexa::test::LoopDisk disk(32);
        ASSERT_TRUE(disk.isValid() && disk.makeFileSystem(disk.device(), QStringLiteral("ext4")));
        const QString point = disk.mount(disk.device());
        ASSERT_FALSE(point.isEmpty());
        struct stat st {};
        ASSERT_EQ(::stat(point.toUtf8().constData(), &st), 0);
        // A sandbox's start: a namespace of its own with the volume mounted, let go of (or
        // not) after a moment. Other programs' loop and FUSE mounts go first: the copies would
        // keep those busy.
        // The grace counts from the namespace's birth: a set-up slowed down by a busy machine
        // past most of it leaves no moment to let go in, and is made again.
        QProcess sandbox;
        QElapsedTimer setUp;
        for (int attempt = 0;; ++attempt) {
            setUp.start();
            sandbox.start(
                QStringLiteral("/usr/bin/unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                 QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                 QStringLiteral(
                     "/bin/sh \"$1\" && mount \"$2\" \"$3\" && echo mounted && sleep 1 && "
                     "{ [ \"$4\" = keep ] || umount \"$3\"; } && exec sleep 600"),
                 QStringLiteral("sh"),
                 vexa::test::sourceDir() + QStringLiteral("/Tests/Support/drop-foreign-mounts.sh"),
                 disk.device(), point, letsGo ? QStringLiteral("go") : QStringLiteral("keep")});
            QByteArray said;
            ASSERT_TRUE(vexa::test::waitUntil(
                [&] {
                    sandbox.waitForReadyRead(100);
                    said += sandbox.readAllStandardOutput();
                    return said.contains("mounted");
                },
                30000));
            if (setUp.elapsed() < 3000 || attempt == 4)
                break;
            sandbox.kill();
            sandbox.waitForFinished();
        }
        const auto end = qScopeGuard([&] {
            sandbox.kill();
            sandbox.waitForFinished();
        });
        const vexa::mounts::ElsewhereReport report =
            vexa::mounts::keptElsewhereAfterGrace({st.st_dev});
        bool bySandbox = false;
        for (const vexa::mounts::KeptElsewhere& kept : report.kept)
            bySandbox = bySandbox || kept.pid == sandbox.processId();
        EXPECT_EQ(bySandbox, !letsGo);
    }
}

// A keeper whose path crosses a file system that does not answer (a stalled FUSE volume) is told
// as not answering once the read's deadline passes; those before and after it are read.
TEST(MountInfo, AKeeperBehindAStalledFileSystemDoesNotAnswer)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::StalledFuseVolume volume;
    ASSERT_TRUE(volume.isValid()) << volume.error().toStdString();
    const std::string point = QFileInfo(volume.mountPoint()).canonicalFilePath().toStdString();
    ASSERT_EQ(::mount(nullptr, point.c_str(), nullptr, MS_PRIVATE, nullptr), 0);
    QTemporaryDir dir;
    const std::string folder = QFileInfo(dir.path()).canonicalFilePath().toStdString() + "/keep";
    vexa::test::TmpfsMount tmpfs(QString::fromStdString(folder), QStringLiteral("vexa-keep"));
    ASSERT_TRUE(tmpfs.isMounted());
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_PRIVATE, nullptr), 0);
    // Keepers on the tmpfs around one on the volume; unbound (once the volume answers again).
    const std::string keepers[] = {folder + "/ns", point + "/keep", folder + "/after"};
    const auto unbind = qScopeGuard([&] {
        volume.resume();
        for (const std::string& keeper : keepers)
            ::umount2(keeper.c_str(), MNT_DETACH);
    });
    std::vector<vexa::mounts::Namespace> namespaces;
    for (const std::string& keeper : keepers) {
        vexa::test::writeFile(QString::fromStdString(keeper), {});
        const auto made = vexa::test::run(
            QStringLiteral("/bin/sh"),
            {vexa::test::sourceDir() + QStringLiteral("/Tests/Support/keep-mount-namespace.sh"),
             QString::fromStdString(keeper)});
        ASSERT_TRUE(made.ok()) << made.err.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(keeper.c_str(), &st), 0);
        namespaces.push_back({st.st_ino, 0, keeper, -1, keeper, 0});
    }
    volume.stall();
    // What the daemon last said of the keeper's entry holds for a second (the FUSE library's
    // entry timeout); after it, reaching the keeper asks the daemon.
    QThread::msleep(1500);

    const std::vector<vexa::mounts::KeptTable> tables = vexa::mounts::readKeptTables(namespaces);
    ASSERT_EQ(tables.size(), 3u);
    for (size_t i : {0, 2}) {
        EXPECT_EQ(tables[i].how, vexa::mounts::KeptRead::read) << keepers[i];
        EXPECT_FALSE(tables[i].table.empty()) << keepers[i];
    }
    EXPECT_EQ(tables[1].how, vexa::mounts::KeptRead::noAnswer);
}
