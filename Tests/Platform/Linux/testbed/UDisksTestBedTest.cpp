#include "UDisksTestBed.h"

#include <QFile>
#include <gtest/gtest.h>
#include <pwd.h>

using namespace vexa::test;

// The bed itself: UDisks2 and polkit answer the user on the private bus, only for the bed's
// own loop devices, and nothing of it is left afterwards.
TEST(UDisksTestBed, ServesTheUserAndLeavesNothingBehind)
{
    VEXA_REQUIRE(UDisksTestBed::missingFacility().isEmpty(),
                 UDisksTestBed::missingFacility().toStdString());
    QString user;
    QString folder;
    {
        UDisksTestBed bed;
        ASSERT_TRUE(bed.isValid()) << bed.error().toStdString();
        user = bed.user();
        folder = bed.folder();
        const QString image = bed.folder() + "/plain.img";
        writeFile(image, {});
        ASSERT_TRUE(QFile::resize(image, 64 << 20));
        ASSERT_TRUE(run("/sbin/mkfs.ext4", {"-q", "-L", "BEDTEST", image}).ok());
        const QString loop = bed.attachLoop(image);
        ASSERT_FALSE(loop.isEmpty());

        const CommandResult mounted =
            bed.runAsUser("/usr/bin/udisksctl", {"mount", "--no-user-interaction", "-b", loop});
        EXPECT_TRUE(mounted.ok()) << mounted.err.toStdString();
        EXPECT_TRUE(mounted.out.contains("/media/" + user.toUtf8() + "/BEDTEST"))
            << mounted.out.toStdString();
        // The mount lives in the bed's namespace only.
        EXPECT_FALSE(QFile::exists("/media/" + user + "/BEDTEST"));
    }
    EXPECT_EQ(getpwnam(user.toUtf8().constData()), nullptr);
    EXPECT_FALSE(QFile::exists(folder));
    // A detach while another program has the device open for a moment (udev's probe, a disk
    // scan) is carried out by the kernel when that program closes it.
    QByteArray attached;
    EXPECT_TRUE(waitUntil(
        [&] {
            attached = run("/sbin/losetup", {"-a"}).out;
            return !attached.contains(folder.toUtf8());
        },
        10000))
        << attached.toStdString();
}
