// eject-all for real. It would eject every external disk of the machine, so the run uses a copy
// of the bundle whose disk tool passes actions on only for the disks this test made: other
// disks attached meanwhile are reported as failures, never touched.

#include "Utilities/VexaBundle.h"

#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using vexa::test::LoopDisk;
using vexa::test::run;

namespace {

// A bundle with the real program and a guarded disk tool; returns its vexadisk-cli.
QString guardedBundle(const QTemporaryDir& dir, const QStringList& allowed)
{
    return vexa::test::copyBundleWithDiskTool(dir.filePath(u"VexaDisk.app"_s),
                                              vexa::test::diskToolGuardedTo(allowed));
}

} // namespace

TEST(VexaDiskCLIEjectAll, EjectsEveryCandidateAndReportsTheRest)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk a(32), b(32);
    ASSERT_TRUE(a.isValid() && b.isValid());
    ASSERT_TRUE(a.makeFileSystem(a.device(), u"ext4"_s));
    ASSERT_FALSE(a.mount(a.device()).isEmpty());
    const QStringList mine{vexa::test::bundledDiskIdForNode(a.device()),
                           vexa::test::bundledDiskIdForNode(b.device())};
    ASSERT_FALSE(mine.contains(QString()));

    QTemporaryDir dir;
    const QString cli = guardedBundle(dir, mine);
    const auto r = run(cli, {u"eject-all"_s, u"--json"_s});
    const QJsonObject reply = QJsonDocument::fromJson(r.out).object();
    ASSERT_FALSE(reply.isEmpty()) << r.out.toStdString() << r.err.toStdString();
    QStringList ejected;
    for (const QJsonValue& id : reply.value(u"ejected"_s).toArray())
        ejected << id.toString();
    for (const QString& id : mine)
        EXPECT_TRUE(ejected.contains(id)) << id.toStdString() << " " << r.out.toStdString();
    EXPECT_FALSE(a.isAttached());
    EXPECT_FALSE(b.isAttached());
    EXPECT_FALSE(ejected.contains(u"disk0"_s));
    const QJsonArray failed = reply.value(u"failed"_s).toArray();
    for (const QJsonValue& entry : failed)
        EXPECT_FALSE(entry.toString().startsWith(u"disk0:"_s));
    EXPECT_EQ(r.exitCode, failed.isEmpty() ? 0 : 1);
    EXPECT_EQ(reply.value(u"ok"_s).toBool(), failed.isEmpty());

    // Text mode with nothing of ours left: the summary, and one "  ! " line per other disk.
    const auto text = run(cli, {u"eject-all"_s});
    EXPECT_EQ(text.err.count("  ! "), text.err.count('\n'));
    EXPECT_EQ(text.exitCode, text.err.isEmpty() ? 0 : 1);
}
