// The mount table's reading across namespaces while other programs make namespaces of their
// own: these run alone, for another test's namespace made meanwhile copies this one's mounts.
#include "MountInfo.h"
#include "VexaTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <gtest/gtest.h>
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
