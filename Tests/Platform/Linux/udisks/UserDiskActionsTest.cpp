#include "UDisksTestBed.h"
#include "Utilities/VexaBundle.h"
#include "VexaSlowLoopDisk.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace vexa::test;

// A normal user's disk and image actions, run for real as a throw-away user against UDisks2
// and polkit on a private system bus, on loop disks the test made.
namespace {

bool kernelHasDeviceMapper()
{
    return readFile(QStringLiteral("/proc/misc")).contains("device-mapper");
}

// An eject detaches a loop device when its last user closes it: a program that is just reading
// the device (another test's disk listing probes every loop device, the bed's udev reads what the
// unmount changed) delays that by moments, by seconds on a loaded machine.
// Asked of the bed's images, not of the device name: once detached, the name may carry another
// program's disk at once.
bool loopDetachedSoon(const UDisksTestBed& bed, const QString& device)
{
    const QDeadlineTimer deadline(30000);
    while (bed.holdsLoop(device) && !deadline.hasExpired())
        QThread::msleep(20);
    return !bed.holdsLoop(device);
}

class UserDiskActions : public ::testing::Test {
protected:
    void SetUp() override
    {
        VEXA_REQUIRE(UDisksTestBed::missingFacility().isEmpty(),
                     UDisksTestBed::missingFacility().toStdString());
        bed_ = std::make_unique<UDisksTestBed>();
        ASSERT_TRUE(bed_->isValid()) << bed_->error().toStdString();
        bundle_ = bed_->bundleForUser();
    }

    QString diskutil() const { return bundle_ + QStringLiteral("/Contents/Helpers/diskutil"); }
    QString hdiutil() const { return bundle_ + QStringLiteral("/Contents/Helpers/hdiutil"); }
    QString cli() const { return bundle_ + QStringLiteral("/Contents/MacOS/vexadisk-cli"); }

    // An ext4 image in the bed's folder, owned by the user.
    QString makeImage(const QString& name, const QString& label)
    {
        const QString image = bed_->folder() + QLatin1Char('/') + name;
        writeFile(image, {});
        if (!QFile::resize(image, 64 << 20) ||
            !run(QStringLiteral("/sbin/mkfs.ext4"),
                 {QStringLiteral("-q"), QStringLiteral("-L"), label, image})
                 .ok() ||
            !bed_->giveToUser(image))
            return {};
        return image;
    }

    // A loop disk over a new ext4 image, attached by root (as a plugged-in stick would be);
    // returns its disk identifier.
    QString attachDisk(const QString& label, QString* device = nullptr)
    {
        const QString image = makeImage(label + QStringLiteral(".img"), label);
        const QString node = image.isEmpty() ? QString() : bed_->attachLoop(image);
        if (device)
            *device = node;
        return node.isEmpty() ? QString() : bundledDiskIdForNode(node);
    }

    // A disk as attachDisk() makes one, but attached read-only, and a second image of the
    // user's of the same size that is not attached: the tests of a device name that changes
    // hands put it in place of the disk's image on the disk's own loop device (see
    // putInPlaceOf), whatever device the kernel handed out and whatever other programs attach
    // meanwhile.
    struct DiskAndSpare {
        QString id, device, image, spare;
    };
    DiskAndSpare attachReadOnlyDiskWithSpare(const QString& label, const QString& spareLabel)
    {
        DiskAndSpare d;
        d.image = makeImage(label + QStringLiteral(".img"), label);
        d.spare = makeImage(spareLabel + QStringLiteral(".img"), spareLabel);
        if (d.image.isEmpty() || d.spare.isEmpty())
            return d;
        // Detached with the bed, as every loop device over its images.
        const CommandResult attached =
            bed_->runAsRoot(QStringLiteral("/sbin/losetup"),
                            {QStringLiteral("--find"), QStringLiteral("--show"),
                             QStringLiteral("--read-only"), QStringLiteral("--partscan"), d.image});
        d.device = QString::fromUtf8(attached.out).trimmed();
        if (!attached.ok() || d.device.isEmpty())
            return d;
        bed_->settle(d.device);
        d.id = bundledDiskIdForNode(d.device);
        return d;
    }

    // Puts `image` in place of the one a read-only loop device carries without ever freeing
    // the device (LOOP_CHANGE_FD): no other program can take it in between, and the kernel
    // gives it a new disk sequence number at once, as to a device detached and attached again.
    bool putInPlaceOf(const QString& device, const QString& image)
    {
        const int loop = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_CLOEXEC);
        const int file = ::open(QFile::encodeName(image).constData(), O_RDONLY | O_CLOEXEC);
        const bool changed = loop >= 0 && file >= 0 && ::ioctl(loop, LOOP_CHANGE_FD, file) == 0;
        if (file >= 0)
            ::close(file);
        if (loop >= 0)
            ::close(loop);
        if (changed)
            bed_->settle(device);
        return changed;
    }

    std::unique_ptr<UDisksTestBed> bed_;
    QString bundle_; // the bundle whose tools the user runs
};

} // namespace

TEST_F(UserDiskActions, MountUnmountAndEjectGoThroughUDisks)
{
    QString device;
    const QString id = attachDisk(QStringLiteral("USERDISK"), &device);
    ASSERT_FALSE(id.isEmpty());

    const CommandResult mounted = bed_->runAsUser(diskutil(), {QStringLiteral("mount"), id});
    ASSERT_TRUE(mounted.ok()) << mounted.err.toStdString();
    EXPECT_EQ(mounted.out.trimmed(), "Volume USERDISK on " + id.toUtf8() + " mounted");
    // UDisks2 mounted it for the user, in the bed's namespace.
    const CommandResult mounts = bed_->runAsRoot(
        QStringLiteral("/bin/findmnt"), {QStringLiteral("-no"), QStringLiteral("TARGET"), device});
    EXPECT_EQ(mounts.out.trimmed(), "/media/" + bed_->user().toUtf8() + "/USERDISK");

    const CommandResult listed = bed_->runAsUser(cli(), {QStringLiteral("list")});
    EXPECT_TRUE(listed.ok()) << listed.err.toStdString();
    EXPECT_TRUE(listed.out.contains(id.toUtf8())) << listed.out.toStdString();

    const CommandResult unmounted = bed_->runAsUser(diskutil(), {QStringLiteral("unmount"), id});
    EXPECT_TRUE(unmounted.ok()) << unmounted.err.toStdString();
    ASSERT_TRUE(bed_->runAsUser(diskutil(), {QStringLiteral("mount"), id}).ok());

    // The app's eject: unmount, then the loop device goes.
    const CommandResult ejected = bed_->runAsUser(cli(), {QStringLiteral("eject"), id});
    EXPECT_TRUE(ejected.ok()) << ejected.out.toStdString() << ejected.err.toStdString();
    EXPECT_TRUE(loopDetachedSoon(*bed_, device));
}

// A disk that takes in writes slowly, 64 MB still to be written when the user ejects it: UDisks2
// unmounts it, and the eject waits for the write-back however long it takes and tells it as it
// goes; UDisks2 deletes the loop device only once the file system is gone, and the data is whole
// afterwards.
TEST_F(UserDiskActions, AnEjectWaitsForASlowWriteBack)
{
    const passwd* account = ::getpwnam(bed_->user().toLocal8Bit().constData());
    ASSERT_NE(account, nullptr);
    // The volume's root is the user's, as on a stick the user formatted.
    SlowLoopDisk disk(
        bed_->folder(),
        {QStringLiteral("-L"), QStringLiteral("SLOWDISK"), QStringLiteral("-E"),
         QStringLiteral("root_owner=%1:%2").arg(account->pw_uid).arg(account->pw_gid)});
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    bed_->settle(disk.device());
    const QString id = bundledDiskIdForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    const CommandResult mounted = bed_->runAsUser(diskutil(), {QStringLiteral("mount"), id});
    ASSERT_TRUE(mounted.ok()) << mounted.err.toStdString();
    const QString point = QStringLiteral("/media/%1/SLOWDISK").arg(bed_->user());
    disk.setSlow(true);
    // Written without sync: the kernel holds it until the unmount writes it back.
    const CommandResult written = bed_->runAsUser(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("head -c 64M /dev/urandom > \"$1/data\" && sha256sum < \"$1/data\""),
         QStringLiteral("sh"), point});
    ASSERT_TRUE(written.ok()) << written.err.toStdString();
    const QString out = bed_->folder() + QStringLiteral("/eject");
    ASSERT_TRUE(QDir().mkpath(out));
    const CommandResult ran =
        bed_->runAsRoot(QStringLiteral("/bin/sh"),
                        {watchEjectScript(), out, disk.device(), disk.image(),
                         QStringLiteral("/usr/sbin/runuser"), QStringLiteral("-u"), bed_->user(),
                         QStringLiteral("--"), diskutil(), QStringLiteral("eject"), id},
                        {}, 1800000);
    disk.setSlow(false);
    ASSERT_TRUE(ran.ok()) << ran.exitCode << ran.err.toStdString();
    const WatchedEject eject = watchedEject(out);
    EXPECT_EQ(eject.status, 0) << eject.err.toStdString();
    EXPECT_EQ(eject.out.toStdString(), "Disk " + id.toStdString() + " ejected\n");
    EXPECT_FALSE(eject.armedEarly);
    EXPECT_TRUE(eject.toldProgressIfLong()) << eject.tookMs << " ms\n" << eject.err.toStdString();
    EXPECT_TRUE(loopDetachedSoon(*bed_, disk.device()));
    const CommandResult checked = disk.sumOnImage(QStringLiteral("data"));
    EXPECT_EQ(checked.out, written.out) << checked.err.toStdString();
}

// A normal user's disks go by names a person knows, never by the tools' identifiers (which
// change with every attach): the list the app and the command-line tool show names a volume by
// its label, else its partition's own name, else its size and file system, and a file system
// on a whole disk by the disk's name (the image's); UDisks2 mounts it on a folder named by its
// label, else by its file system's UUID.
TEST_F(UserDiskActions, VolumesGoByNamesAPersonKnows)
{
    const QString named = QStringLiteral("label: gpt\nsize=24MiB, type=L, name=\"Vexa Part\"\n");
    const struct {
        const char* what;
        QString sfdiskScript; // empty: the file system lies on the whole image
        QString label;
        QString name; // empty: the image's file name
    } cases[] = {
        {"label", named, QStringLiteral("VXUSER"), QStringLiteral("VXUSER")},
        {"no label, a named partition", named, {}, QStringLiteral("Vexa Part")},
        {"no label",
         QStringLiteral("label: dos\nsize=24MiB, type=83\n"),
         {},
         QStringLiteral("25 MB ext4 Volume")},
        {"no label, no partition table", {}, {}, {}},
    };
    // Every image is attached before any is looked at: a loop device's partition node is made
    // anew (with another device number) each time an image is attached to it, and the bed's copy
    // of /dev may keep the one from before.
    struct Attached {
        QString device, node, diskId, id, uuid, name, folder;
    };
    std::vector<Attached> attached;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The image: the file system on its first partition (1 MiB in, as sfdisk places it) or
        // on the whole of it.
        const QString image =
            bed_->folder() + QStringLiteral("/named%1.img").arg(attached.size() + 1);
        writeFile(image, {});
        ASSERT_TRUE(QFile::resize(image, 32 << 20));
        const bool partitioned = !c.sfdiskScript.isEmpty();
        if (partitioned)
            ASSERT_TRUE(run(QStringLiteral("/sbin/sfdisk"), {QStringLiteral("--quiet"), image},
                            c.sfdiskScript.toUtf8())
                            .ok());
        QStringList mkfs{QStringLiteral("-q"), QStringLiteral("-F")};
        if (!c.label.isEmpty())
            mkfs << QStringLiteral("-L") << c.label;
        if (partitioned)
            mkfs << QStringLiteral("-E") << QStringLiteral("offset=1048576") << image
                 << QStringLiteral("24M");
        else
            mkfs << image;
        ASSERT_TRUE(run(QStringLiteral("/sbin/mkfs.ext4"), mkfs).ok());
        ASSERT_TRUE(bed_->giveToUser(image));
        Attached a;
        a.device = bed_->attachLoop(image);
        ASSERT_FALSE(a.device.isEmpty());
        a.node = partitioned ? a.device + QStringLiteral("p1") : a.device;
        if (partitioned) { // where the kernel did not read the table itself
            ASSERT_TRUE(addLoopPartitions(a.device, a.node));
            bed_->settle(a.device);
        }
        a.diskId = bundledDiskIdForNode(a.device);
        ASSERT_FALSE(a.diskId.isEmpty());
        a.id = partitioned ? a.diskId + QStringLiteral("s1") : a.diskId;
        a.uuid = QString::fromUtf8(
                     run(QStringLiteral("/sbin/blkid"),
                         {QStringLiteral("-p"), QStringLiteral("-s"), QStringLiteral("UUID"),
                          QStringLiteral("-o"), QStringLiteral("value"), a.node})
                         .out)
                     .trimmed();
        ASSERT_FALSE(a.uuid.isEmpty());
        a.name = c.name.isEmpty() ? QFileInfo(image).fileName() : c.name;
        a.folder =
            QStringLiteral("/media/%1/%2").arg(bed_->user(), c.label.isEmpty() ? a.uuid : c.label);
        attached.push_back(a);
    }

    // The name the list carries for each volume: the one the drives list, the mount toast and
    // the lock resolver show.
    const CommandResult listed =
        bed_->runAsUser(cli(), {QStringLiteral("list"), QStringLiteral("--json")});
    ASSERT_TRUE(listed.ok()) << listed.err.toStdString();
    QHash<QString, QString> shown;
    const QJsonArray disks = QJsonDocument::fromJson(listed.out).object()[u"disks"].toArray();
    for (const QJsonValue& disk : disks)
        for (const QJsonValue& volume : disk[u"volumes"].toArray())
            shown.insert(volume[u"id"].toString(), volume[u"name"].toString());
    for (size_t i = 0; i < attached.size(); ++i) {
        const Attached& a = attached[i];
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(shown.value(a.id).toStdString(), a.name.toStdString())
            << listed.out.toStdString();
        const CommandResult mounted = bed_->runAsUser(diskutil(), {QStringLiteral("mount"), a.id});
        EXPECT_TRUE(mounted.ok()) << mounted.err.toStdString();
        const CommandResult mounts =
            bed_->runAsRoot(QStringLiteral("/bin/findmnt"),
                            {QStringLiteral("-no"), QStringLiteral("TARGET"), a.node});
        EXPECT_EQ(QString::fromUtf8(mounts.out).trimmed().toStdString(), a.folder.toStdString());
        const CommandResult ejected = bed_->runAsUser(cli(), {QStringLiteral("eject"), a.diskId});
        EXPECT_TRUE(ejected.ok()) << ejected.out.toStdString() << ejected.err.toStdString();
        EXPECT_TRUE(loopDetachedSoon(*bed_, a.device));
    }
}

// A refusal (no polkit rule for the user, and no agent that could ask) ends the action at once
// with one clear line, also when the tool has a controlling terminal it could prompt on.
TEST_F(UserDiskActions, RefusalsEndAtOnceWithOneClearLine)
{
    QString device;
    const QString id = attachDisk(QStringLiteral("REFUSED"), &device);
    ASSERT_FALSE(id.isEmpty());
    const QString plain = makeImage(QStringLiteral("plain.img"), QStringLiteral("PLAIN"));
    ASSERT_FALSE(plain.isEmpty());
    bed_->setAuthorized(false);

    const struct {
        QString program;
        QStringList args;
        bool terminal;
        QByteArray line; // the start of the one line the person reads
    } cases[] = {
        {diskutil(),
         {QStringLiteral("mount"), id},
         false,
         "Not authorized to mount " + device.toUtf8()},
        {diskutil(),
         {QStringLiteral("mount"), id},
         true,
         "Not authorized to mount " + device.toUtf8()},
        {diskutil(),
         {QStringLiteral("eject"), id},
         false,
         "Not authorized to eject " + device.toUtf8()},
        {QStringLiteral("/usr/bin/env"),
         {QStringLiteral("LANGUAGE=en"), cli(), QStringLiteral("eject"), id},
         true,
         "Error: Not authorized to eject " + id.toUtf8() +
             ": no administrator approval was given."},
        {hdiutil(),
         {QStringLiteral("attach"), plain},
         false,
         "hdiutil: Not authorized to attach " + plain.toUtf8()},
        {hdiutil(),
         {QStringLiteral("attach"), plain},
         true,
         "hdiutil: Not authorized to attach " + plain.toUtf8()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2%3")
                         .arg(QFileInfo(c.program).fileName(), c.args.join(QLatin1Char(' ')),
                              c.terminal ? QStringLiteral(" (with a terminal)") : QString())
                         .toStdString());
        // Far below the tools' own five-minute bound: a prompt or a wait would run into it.
        const CommandResult r = bed_->runAsUser(c.program, c.args, {}, 30000, c.terminal);
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
        // Under a terminal both streams arrive through it.
        const QByteArray said = withoutProgressLines(c.terminal ? r.out : r.err).trimmed();
        EXPECT_TRUE(said.startsWith(c.line)) << said.toStdString();
        EXPECT_EQ(said.count('\n'), 0) << said.toStdString();
        EXPECT_FALSE(said.contains("org.freedesktop")) << said.toStdString();
    }
    EXPECT_TRUE(bed_->holdsLoop(device));
}

// Another user's process keeps the volume busy: the user cannot see it, but the reason says
// busy, so the app can send the person to the lock resolver.
TEST_F(UserDiskActions, AVolumeHeldByAnotherUserIsReportedBusy)
{
    QString device;
    const QString id = attachDisk(QStringLiteral("HELD"), &device);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(bed_->runAsUser(diskutil(), {QStringLiteral("mount"), id}).ok());
    const QString point = QStringLiteral("/media/%1/HELD").arg(bed_->user());

    // A root process of the namespace sits in the volume until it is ended.
    const QString pidFile = bed_->folder() + QStringLiteral("/holder.pid");
    const auto holder = bed_->startAsRoot(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && echo $$ > \"$2\" && exec sleep 300"),
         QStringLiteral("sh"), point, pidFile});
    ASSERT_TRUE(processEventsUntil([&] { return QFileInfo(pidFile).size() > 0; }, 10000));

    // The tool's status says busy (4), whatever the words.
    const CommandResult tool = bed_->runAsUser(diskutil(), {QStringLiteral("eject"), id});
    EXPECT_EQ(tool.exitCode, 4);
    EXPECT_TRUE(tool.err.contains("busy")) << tool.err.toStdString();
    // The mount that stays busy, for the app to open the lock resolver on.
    EXPECT_EQ(QString::fromUtf8(tool.out), point + QLatin1Char('\n'));
    EXPECT_FALSE(tool.err.contains("org.freedesktop")) << tool.err.toStdString();
    const CommandResult app =
        bed_->runAsUser(QStringLiteral("/usr/bin/env"),
                        {QStringLiteral("LANGUAGE=en"), cli(), QStringLiteral("eject"), id});
    // Not ejected while another program holds it (status 3); the user cannot see root's
    // program, and the message names none.
    EXPECT_EQ(app.exitCode, 3);
    EXPECT_FALSE(app.err.contains("(PID ")) << app.err.toStdString();
    EXPECT_TRUE(app.out.contains("busy") || app.err.contains("busy"))
        << app.out.toStdString() << app.err.toStdString();
    EXPECT_TRUE(bed_->holdsLoop(device));

    bed_->runAsRoot(QStringLiteral("/bin/kill"), {QString::fromUtf8(readFile(pidFile)).trimmed()});
    holder->waitForFinished(10000);
}

// A disk with two volumes the user mounted, a program working in one: the eject unmounts what it
// can, in order, and the refusal names the mount that stays busy on standard output, whichever
// it is (the app opens the lock resolver there, not on a volume the eject just unmounted).
TEST_F(UserDiskActions, ABusyEjectOfTwoVolumesNamesTheOneThatStaysBusy)
{
    const struct {
        const char* what;
        QList<int> mounted;
        int busy;
    } cases[] = {
        {"the second volume busy", {1, 2}, 2},
        {"the first volume busy", {1, 2}, 1},
        {"only the second mounted, busy", {2}, 2},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++made;
        const QString image = bed_->folder() + QStringLiteral("/two%1.img").arg(made);
        writeFile(image, {});
        ASSERT_TRUE(QFile::resize(image, 64 << 20));
        ASSERT_TRUE(run(QStringLiteral("/sbin/sfdisk"), {QStringLiteral("--quiet"), image},
                        "label: gpt\nsize=24MiB, type=L\nsize=24MiB, type=L\n")
                        .ok());
        QStringList labels;
        for (const int part : {1, 2}) {
            labels << QStringLiteral("TWO%1P%2").arg(made).arg(part);
            // sfdisk places the first partition 1 MiB in and the second right after it.
            ASSERT_TRUE(run(QStringLiteral("/sbin/mkfs.ext4"),
                            {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"),
                             labels.last(), QStringLiteral("-E"),
                             QStringLiteral("offset=%1").arg((part == 1 ? 1 : 25) << 20), image,
                             QStringLiteral("24M")})
                            .ok());
        }
        ASSERT_TRUE(bed_->giveToUser(image));
        const QString device = bed_->attachLoop(image);
        ASSERT_FALSE(device.isEmpty());
        ASSERT_TRUE(addLoopPartitions(device, device + QStringLiteral("p2")));
        bed_->settle(device);
        const QString id = bundledDiskIdForNode(device);
        ASSERT_FALSE(id.isEmpty());
        for (const int part : c.mounted) {
            const CommandResult mounted = bed_->runAsUser(
                diskutil(), {QStringLiteral("mount"), id + QStringLiteral("s%1").arg(part)});
            ASSERT_TRUE(mounted.ok()) << mounted.err.toStdString();
        }
        const QString point =
            QStringLiteral("/media/%1/%2").arg(bed_->user(), labels.at(c.busy - 1));
        const QString pidFile = bed_->folder() + QStringLiteral("/two%1.pid").arg(made);
        const auto holder =
            bed_->startAsRoot(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"),
                               QStringLiteral("cd \"$1\" && echo $$ > \"$2\" && exec sleep 300"),
                               QStringLiteral("sh"), point, pidFile});
        ASSERT_TRUE(processEventsUntil([&] { return QFileInfo(pidFile).size() > 0; }, 10000));

        const CommandResult tool = bed_->runAsUser(diskutil(), {QStringLiteral("eject"), id});
        EXPECT_EQ(tool.exitCode, 4) << tool.err.toStdString();
        EXPECT_EQ(QString::fromUtf8(tool.out), point + QLatin1Char('\n'));
        EXPECT_TRUE(bed_->holdsLoop(device));

        bed_->runAsRoot(QStringLiteral("/bin/kill"),
                        {QString::fromUtf8(readFile(pidFile)).trimmed()});
        holder->waitForFinished(10000);
    }
}

// The user's own shell works in the volume: the eject is refused as busy and names it, as it
// does for root. Another program of the user's that has only the volume's node open (as a disk
// list has, for a moment) keeps nothing mounted and goes unnamed.
TEST_F(UserDiskActions, AVolumeTheUserWorksInNamesTheProgramThatUsesIt)
{
    QString device;
    const QString id = attachDisk(QStringLiteral("INUSE"), &device);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(bed_->runAsUser(diskutil(), {QStringLiteral("mount"), id}).ok());
    const QString point = QStringLiteral("/media/%1/INUSE").arg(bed_->user());

    // Both run as the user; root opens the node for the reader, which the user may not.
    const auto startAsUser = [&](const QString& pidFile, const QString& script,
                                 const QString& input) {
        return bed_->startAsRoot(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("exec /usr/sbin/runuser -u \"$1\" -- /bin/sh -c \"$2\" sh \"$3\" "
                            "\"$4\" < \"$5\""),
             QStringLiteral("sh"), bed_->user(), script, pidFile, point, input});
    };
    const QString workerPid = bed_->folder() + QStringLiteral("/worker.pid");
    const QString readerPid = bed_->folder() + QStringLiteral("/reader.pid");
    const auto worker =
        startAsUser(workerPid, QStringLiteral("cd \"$2\" && echo $$ > \"$1\" && exec sleep 300"),
                    QStringLiteral("/dev/null"));
    const auto reader =
        startAsUser(readerPid, QStringLiteral("echo $$ > \"$1\" && exec sleep 300"), device);
    ASSERT_TRUE(processEventsUntil(
        [&] { return QFileInfo(workerPid).size() > 0 && QFileInfo(readerPid).size() > 0; }, 10000));
    const QByteArray workerName = "sleep (PID " + readFile(workerPid).trimmed() + ")";

    const CommandResult app =
        bed_->runAsUser(QStringLiteral("/usr/bin/env"),
                        {QStringLiteral("LANGUAGE=en"), cli(), QStringLiteral("eject"), id});
    EXPECT_EQ(app.exitCode, 3) << app.err.toStdString();
    EXPECT_TRUE(app.err.endsWith("in use by " + workerName + "\n")) << app.err.toStdString();
    EXPECT_TRUE(bed_->holdsLoop(device));

    for (const QString& pidFile : {workerPid, readerPid})
        bed_->runAsRoot(QStringLiteral("/bin/kill"),
                        {QString::fromUtf8(readFile(pidFile)).trimmed()});
    worker->waitForFinished(10000);
    reader->waitForFinished(10000);
}

// A partition something else keeps, where a mount would put a second file system beside a live
// one: a loop device bound to its node, or its file system mounted in a mount namespace of
// root's (as a system service's). The user's list tells its state as root's does, and the user's
// Mount is refused before UDisks2 is asked, naming what keeps it; nothing is mounted.
TEST_F(UserDiskActions, APartitionKeptElsewhereIsToldAndRefusedAsForRoot)
{
    enum class How { stacked, elsewhere };
    const struct {
        const char* what;
        How how;
    } rows[] = {
        {"a loop device bound to it", How::stacked},
        {"mounted in root's namespace only", How::elsewhere},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const QString image = bed_->folder() + QStringLiteral("/kept%1.img").arg(int(row.how));
        writeFile(image, {});
        ASSERT_TRUE(QFile::resize(image, 32 << 20));
        ASSERT_TRUE(run(QStringLiteral("/sbin/sfdisk"), {QStringLiteral("--quiet"), image},
                        "label: dos\nsize=24MiB, type=83\n")
                        .ok());
        ASSERT_TRUE(run(QStringLiteral("/sbin/mkfs.ext4"),
                        {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-E"),
                         QStringLiteral("offset=1048576"), image, QStringLiteral("24M")})
                        .ok());
        ASSERT_TRUE(bed_->giveToUser(image));
        const QString device = bed_->attachLoop(image);
        ASSERT_FALSE(device.isEmpty());
        const QString node = device + QStringLiteral("p1");
        ASSERT_TRUE(addLoopPartitions(device, node));
        bed_->settle(device);
        const QString id = bundledDiskIdForNode(device) + QStringLiteral("s1");
        ASSERT_NE(id, QStringLiteral("s1"));

        // What keeps it, made by root in the bed, and undone before the bed detaches the disk.
        QString keeper; // as a refusal names it
        QString elsewhere;
        std::function<void()> undo;
        if (row.how == How::stacked) {
            const CommandResult bound =
                bed_->runAsRoot(QStringLiteral("/sbin/losetup"),
                                {QStringLiteral("--find"), QStringLiteral("--show"), node});
            ASSERT_TRUE(bound.ok()) << bound.err.toStdString();
            const QString loop = QString::fromUtf8(bound.out).trimmed();
            keeper = loop.mid(5);
            undo = [this, loop] {
                bed_->runAsRoot(QStringLiteral("/sbin/losetup"), {QStringLiteral("-d"), loop});
            };
        } else {
            elsewhere = bed_->folder() + QStringLiteral("/there");
            const QString started = bed_->folder() + QStringLiteral("/there.pid");
            ASSERT_TRUE(QDir().mkpath(elsewhere));
            std::shared_ptr<QProcess> sleeper = bed_->startAsRoot(
                QStringLiteral("/usr/bin/unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                 QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                 QStringLiteral("mount \"$0\" \"$1\" && echo $$ > \"$2\" && exec sleep 600"), node,
                 elsewhere, started});
            ASSERT_TRUE(waitUntil([&] { return !readFile(started).trimmed().isEmpty(); }, 10000));
            const QString pid = QString::fromUtf8(readFile(started)).trimmed();
            keeper = QStringLiteral("sleep (PID %1)").arg(pid);
            undo = [this, sleeper, pid] {
                bed_->runAsRoot(QStringLiteral("/bin/kill"), {pid});
                sleeper->waitForFinished(10000);
            };
        }
        const auto undone = qScopeGuard([&] { undo(); });

        // The states the list carries ("key=value"), the user's the same as root's.
        const auto states = [&](const CommandResult& r) {
            EXPECT_TRUE(r.ok()) << r.err.toStdString();
            const QVariantMap plist = detail::readPropertyList(r.out).value_or(QVariant()).toMap();
            QStringList told;
            for (const QString& key :
                 {QStringLiteral("StackedBy"), QStringLiteral("MountedElsewhereAt"),
                  QStringLiteral("Unmounting")})
                if (plist.contains(key))
                    told << key + QLatin1Char('=') +
                                plist.value(key).toStringList().join(QLatin1Char(','));
            return told.join(QLatin1Char(' ')).toStdString();
        };
        const QStringList info{QStringLiteral("info"), QStringLiteral("-plist"), id};
        const std::string expected =
            (row.how == How::stacked ? QStringLiteral("StackedBy=") + keeper
                                     : QStringLiteral("MountedElsewhereAt=") + elsewhere)
                .toStdString();
        EXPECT_EQ(states(bed_->runAsRoot(diskutil(), info)), expected);
        EXPECT_EQ(states(bed_->runAsUser(diskutil(), info)), expected);

        const CommandResult mounted = bed_->runAsUser(diskutil(), {QStringLiteral("mount"), id});
        EXPECT_EQ(mounted.exitCode, 4) << mounted.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(mounted.err).contains(keeper)) << mounted.err.toStdString();
        const CommandResult mounts =
            bed_->runAsRoot(QStringLiteral("/bin/findmnt"),
                            {QStringLiteral("-no"), QStringLiteral("TARGET"), node});
        EXPECT_TRUE(mounts.out.trimmed().isEmpty()) << mounts.out.toStdString();
    }
}

// A program of the user's keeps the disk itself open: UDisks2 accepts the eject, but the kernel
// detaches the loop device only when that program lets go. The eject says so as it does for root
// (exit status 3, the holders the user can see), the disk stays listed, and it goes once the
// holder ends.
TEST_F(UserDiskActions, AnEjectOfADiskTheUserHoldsOpenSaysItIsNotEjected)
{
    QString device;
    const QString id = attachDisk(QStringLiteral("HELDOPEN"), &device);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(bed_->holdsLoop(device)); // over the test's own image
    ASSERT_TRUE(bed_->runAsUser(diskutil(), {QStringLiteral("mount"), id}).ok());

    // The user may not open the device node: root opens it and hands it to the user's program.
    // runuser's own root process keeps a copy; the user cannot see it, and it goes unnamed.
    const QString pidFile = bed_->folder() + QStringLiteral("/holder.pid");
    const auto holder = bed_->startAsRoot(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("exec /usr/sbin/runuser -u \"$1\" -- /bin/sh -c "
                        "'echo $$ > \"$1\" && exec sleep 300' sh \"$2\" < \"$3\""),
         QStringLiteral("sh"), bed_->user(), pidFile, device});
    ASSERT_TRUE(processEventsUntil([&] { return QFileInfo(pidFile).size() > 0; }, 10000));
    const QByteArray holderName = "sleep (PID " + readFile(pidFile).trimmed() + ")";
    // The holder as the disk tool's reason form gives it to a program, blanks escaped.
    const QByteArray holderForm = "sleep\\040(PID\\040" + readFile(pidFile).trimmed() + ")";

    const struct {
        const char* what;
        QString program;
        QStringList args;
        QByteArray out;
        QByteArray err;
    } cases[] = {
        {"disk tool",
         diskutil(),
         {QStringLiteral("eject"), id},
         holderName + '\n',
         "reason: deferred-by " + id.toUtf8() + ' ' + holderForm + "\nDisk " + id.toUtf8() +
             " is still in use by " + holderName +
             "; it will be detached when the last user closes it\n"},
        {"vexadisk",
         QStringLiteral("/usr/bin/env"),
         {QStringLiteral("LC_ALL=C.UTF-8"), QStringLiteral("LANG=C.UTF-8"),
          QStringLiteral("LANGUAGE="), cli(), QStringLiteral("eject"), id},
         {},
         "Error: " + id.toUtf8() + " is not ejected: it is still in use by " + holderName +
             " and will be detached when the last user closes it.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult r = bed_->runAsUser(c.program, c.args);
        EXPECT_EQ(r.exitCode, 3) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out.toStdString(), c.out.toStdString());
        EXPECT_EQ(withoutProgressLines(r.err).toStdString(), c.err.toStdString());
        EXPECT_TRUE(bed_->holdsLoop(device));
        const CommandResult listed = bed_->runAsUser(cli(), {QStringLiteral("list")});
        EXPECT_TRUE(listed.out.contains(id.toUtf8())) << listed.out.toStdString();
    }

    bed_->runAsRoot(QStringLiteral("/bin/kill"), {QString::fromUtf8(readFile(pidFile)).trimmed()});
    holder->waitForFinished(10000);
    EXPECT_TRUE(loopDetachedSoon(*bed_, device)) << "detached when the last user closed it";
}

// A disk whose file system something keeps after the user's unmount, where no check can name it
// (an overlay with a layer on the volume, detached lazily while a program has a file of it open:
// no mount table lists it, no process holds a file of the volume's), is neither detached nor
// powered off: the eject mounts the volume again through UDisks2, says in its own words that the
// disk stays in use and where the volume is, never UDisks2's, and the disk goes once that file
// system has. An ext4 volume shows its life in sysfs; a squashfs one (read-only, as a FAT stick
// is a file system sysfs says nothing of) only to the kernel's question.
TEST_F(UserDiskActions, ADiskStillHeldAfterItsUnmountIsMountedBackThroughUDisks)
{
    VEXA_REQUIRE(QFileInfo(QStringLiteral("/usr/bin/mksquashfs")).isExecutable(),
                 "needs mksquashfs");
    const struct {
        const char* what;
        bool squashfs; // else ext4
    } cases[] = {
        {"ext4, written through an overlay's upper folder on it", false},
        {"squashfs, read through an overlay's lower folder on it", true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString device, id;
        if (c.squashfs) {
            const QString content = bed_->folder() + QStringLiteral("/content");
            ASSERT_TRUE(QDir().mkpath(content));
            writeFile(content + QStringLiteral("/held"), "kept open");
            const QString image = bed_->folder() + QStringLiteral("/squash.img");
            ASSERT_TRUE(run(QStringLiteral("/usr/bin/mksquashfs"),
                            {content, image, QStringLiteral("-noappend"), QStringLiteral("-quiet")})
                            .ok());
            ASSERT_TRUE(bed_->giveToUser(image));
            // Read-only, so that UDisks2 mounts it read-only each time.
            const CommandResult attached =
                bed_->runAsRoot(QStringLiteral("/sbin/losetup"),
                                {QStringLiteral("--find"), QStringLiteral("--show"),
                                 QStringLiteral("--read-only"), image});
            device = QString::fromUtf8(attached.out).trimmed();
            ASSERT_FALSE(device.isEmpty()) << attached.err.toStdString();
            bed_->settle(device);
            id = bundledDiskIdForNode(device);
        } else {
            id = attachDisk(QStringLiteral("USERBACK%1").arg(row), &device);
        }
        ++row;
        ASSERT_FALSE(id.isEmpty());
        const CommandResult mounted = bed_->runAsUser(diskutil(), {QStringLiteral("mount"), id});
        ASSERT_TRUE(mounted.ok()) << mounted.err.toStdString();
        const auto pointOf = [&] {
            return QString::fromUtf8(
                bed_->runAsRoot(QStringLiteral("/bin/findmnt"),
                                {QStringLiteral("-no"), QStringLiteral("TARGET"), device})
                    .out.trimmed());
        };
        const QString point = pointOf();
        ASSERT_FALSE(point.isEmpty());

        // The overlay lives in the bed's namespace, its other folders in the bed's folder.
        const QString keeper = bed_->folder() + QStringLiteral("/keeper%1").arg(row);
        const QString pidFile = keeper + QStringLiteral("/pid");
        const QString layers =
            c.squashfs ? QStringLiteral("lowerdir=%2,upperdir=%1/up,workdir=%1/work")
                       : QStringLiteral("lowerdir=%1/lower,upperdir=%2/up,workdir=%2/work");
        const QString layerFolders = c.squashfs ? QStringLiteral("\"$1/up\" \"$1/work\"")
                                                : QStringLiteral("\"$2/up\" \"$2/work\"");
        const QString open = c.squashfs ? QStringLiteral("3<\"$1/merged/held\"")
                                        : QStringLiteral("3>>\"$1/merged/log\"");
        const auto writer = bed_->startAsRoot(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("set -e; mkdir -p \"$1/lower\" \"$1/merged\" %1; "
                            "mount -t overlay overlay -o \"%2\" \"$1/merged\"; exec %3; "
                            "umount -l \"$1/merged\"; echo $$ > \"$1/pid\"; exec sleep 300")
                 .arg(layerFolders, layers.arg(QStringLiteral("$1"), QStringLiteral("$2")), open),
             QStringLiteral("sh"), keeper, point});
        const auto stopWriter = [&] {
            if (QFileInfo(pidFile).size() > 0)
                bed_->runAsRoot(QStringLiteral("/bin/kill"),
                                {QString::fromUtf8(readFile(pidFile)).trimmed()});
            writer->waitForFinished(10000);
        };
        auto endWriter = qScopeGuard(stopWriter);
        ASSERT_TRUE(processEventsUntil([&] { return QFileInfo(pidFile).size() > 0; }, 10000))
            << writer->readAllStandardError().toStdString();

        const CommandResult ejected = bed_->runAsUser(diskutil(), {QStringLiteral("eject"), id});
        // Busy, as root's eject of such a disk says it; the form for a program, then the words.
        EXPECT_EQ(ejected.exitCode, 4) << ejected.err.toStdString();
        EXPECT_EQ(withoutProgressLines(ejected.err).toStdString(),
                  ("reason: still-held-unnamed " + id + QLatin1Char(' ') + point + "\nDisk " + id +
                   " is still in use by something the checks cannot name; left mounted at " +
                   point + QLatin1Char('\n'))
                      .toStdString());
        EXPECT_EQ(QString::fromUtf8(ejected.out), point + QLatin1Char('\n'));
        // Mounted again by UDisks2 for the user: the same file system, the overlay's file on it.
        EXPECT_EQ(pointOf(), point);
        const QString kept =
            point + (c.squashfs ? QStringLiteral("/held") : QStringLiteral("/up/log"));
        EXPECT_TRUE(
            bed_->runAsRoot(QStringLiteral("/bin/test"), {QStringLiteral("-f"), kept}).ok());
        EXPECT_TRUE(bed_->holdsLoop(device));

        // Once that file system is gone, the disk goes.
        endWriter.dismiss();
        stopWriter();
        const CommandResult again = bed_->runAsUser(diskutil(), {QStringLiteral("eject"), id});
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_TRUE(loopDetachedSoon(*bed_, device));
    }
}

// A volume UDisks2 mounted for the user, on a disk root's eject cannot take (a program outside
// every check keeps its other partition open), comes back as it was once the partitions are put
// back: on its folder, with its file system's own options, a FAT stick's still the user's own
// (uid=, gid=, umask= of UDisks2's mount), where the user can still write.
TEST_F(UserDiskActions, AUsersVolumeOnADiskRootCouldNotEjectComesBackAsTheUsersOwn)
{
    const bool fatKnown = readFile(QStringLiteral("/proc/filesystems")).contains("\tvfat\n");
    const struct {
        const char* what;
        QString mkfs;
        bool fat;
    } cases[] = {
        {"ext4", QStringLiteral("/sbin/mkfs.ext4"), false},
        {"FAT", QStringLiteral("/sbin/mkfs.vfat"), true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fat && (!fatKnown || !QFileInfo(c.mkfs).isExecutable()))
            GTEST_SKIP() << "this kernel has no vfat driver (or mkfs.vfat is missing): the FAT "
                            "stick cannot be mounted here";
        const QString image = bed_->folder() + QStringLiteral("/stick%1.img").arg(row++);
        writeFile(image, {});
        ASSERT_TRUE(QFile::resize(image, 48 << 20));
        ASSERT_TRUE(run(QStringLiteral("/sbin/sfdisk"), {QStringLiteral("--quiet"), image},
                        "label: gpt\nsize=24MiB\nsize=8MiB\n")
                        .ok());
        ASSERT_TRUE(bed_->giveToUser(image));
        const QString device = bed_->attachLoop(image);
        ASSERT_FALSE(device.isEmpty());
        const QString node = device + QStringLiteral("p1");
        ASSERT_TRUE(addLoopPartitions(device, node));
        // The ext4 volume's top folder the user's, as a FAT stick's is through its options.
        const passwd* user = ::getpwnam(bed_->user().toLocal8Bit().constData());
        ASSERT_NE(user, nullptr);
        const QStringList options =
            c.fat ? QStringList{}
                  : QStringList{
                        QStringLiteral("-q"), QStringLiteral("-E"),
                        QStringLiteral("root_owner=%1:%2").arg(user->pw_uid).arg(user->pw_gid)};
        const CommandResult made = bed_->runAsRoot(c.mkfs, options + QStringList{node});
        ASSERT_TRUE(made.ok()) << made.err.toStdString();
        bed_->settle(device);
        const QString disk = bundledDiskIdForNode(device);
        ASSERT_FALSE(disk.isEmpty());
        const CommandResult mounted =
            bed_->runAsUser(diskutil(), {QStringLiteral("mount"), disk + QStringLiteral("s1")});
        ASSERT_TRUE(mounted.ok()) << mounted.err.toStdString();
        // Where it is, with what options, and whose its top folder is.
        const auto state = [&] {
            const CommandResult mount = bed_->runAsRoot(
                QStringLiteral("/bin/findmnt"),
                {QStringLiteral("-no"), QStringLiteral("TARGET,VFS-OPTIONS,FS-OPTIONS"), node});
            const QString point = QString::fromUtf8(mount.out).section(QLatin1Char(' '), 0, 0);
            return QString::fromUtf8(mount.out).simplified() + QLatin1Char(' ') +
                   QString::fromUtf8(
                       bed_->runAsRoot(QStringLiteral("/usr/bin/stat"),
                                       {QStringLiteral("-c"), QStringLiteral("%u:%g %a"), point})
                           .out.trimmed());
        };
        const QString before = state();
        const QString point = before.section(QLatin1Char(' '), 0, 0);
        ASSERT_TRUE(point.startsWith(QStringLiteral("/media/"))) << before.toStdString();

        // The holder reads partition 2 from outside the bed: no process the eject can see.
        QProcess holder;
        holder.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("echo ready; exec sleep 600 < \"$0\""),
                      device + QStringLiteral("p2")});
        const auto endHolder = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });
        ASSERT_TRUE(holder.waitForReadyRead(10000));

        const CommandResult ejected = bed_->runAsRoot(diskutil(), {QStringLiteral("eject"), disk});
        EXPECT_EQ(ejected.exitCode, 4) << ejected.err.toStdString();
        const QByteArray words = withoutProgressLines(ejected.err).trimmed().split('\n').last();
        EXPECT_TRUE(words.contains("; partitions removed and put back: " +
                                   QFileInfo(node).fileName().toUtf8()) &&
                    words.contains("left mounted at " + point.toUtf8()) &&
                    !words.contains("could not"))
            << ejected.err.toStdString();
        EXPECT_EQ(state().toStdString(), before.toStdString()) << ejected.err.toStdString();
        const QString mine = point + QStringLiteral("/mine");
        const CommandResult written = bed_->runAsUser(QStringLiteral("/usr/bin/touch"), {mine});
        EXPECT_TRUE(written.ok()) << written.err.toStdString();

        holder.kill();
        holder.waitForFinished();
        const CommandResult again = bed_->runAsUser(diskutil(), {QStringLiteral("eject"), disk});
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_TRUE(loopDetachedSoon(*bed_, device));
    }
}

// Two ejects of one disk at once, as the user: the disk is gone, and each says it ejected it or,
// when it looked only after the other had taken it, that it found no such disk. An eject of a
// disk that is gone already finds none.
TEST_F(UserDiskActions, EjectsRacingForOneDiskLeaveItGone)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QString device;
        const QString id = attachDisk(QStringLiteral("RACED%1").arg(round), &device);
        ASSERT_FALSE(id.isEmpty());
        ASSERT_TRUE(bed_->runAsUser(diskutil(), {QStringLiteral("mount"), id}).ok());
        const QByteArray ejected = "Disk " + id.toUtf8() + " ejected\n";
        std::unique_ptr<QProcess> ejects[2];
        for (auto& eject : ejects)
            eject = bed_->startAsRoot(QStringLiteral("/usr/sbin/runuser"),
                                      {QStringLiteral("-u"), bed_->user(), QStringLiteral("--"),
                                       diskutil(), QStringLiteral("eject"), id});
        // The reason's form for a program, then its words.
        const QByteArray notFound =
            "reason: not-found " + id.toUtf8() + "\nUnable to find disk for " + id.toUtf8() + "\n";
        int done = 0;
        for (auto& eject : ejects) {
            ASSERT_TRUE(eject->waitForFinished(120000));
            if (eject->exitCode() == 0) {
                ++done;
                EXPECT_EQ(eject->readAllStandardOutput().toStdString(), ejected.toStdString());
            } else {
                EXPECT_EQ(eject->exitCode(), 1);
                EXPECT_EQ(eject->readAllStandardError().toStdString(), notFound.toStdString());
            }
        }
        EXPECT_GE(done, 1);
        EXPECT_TRUE(loopDetachedSoon(*bed_, device));
        const CommandResult again = bed_->runAsUser(diskutil(), {QStringLiteral("eject"), id});
        EXPECT_EQ(again.exitCode, 1) << again.out.toStdString();
        EXPECT_EQ(again.err.toStdString(), notFound.toStdString());
    }
}

// An eject names its disk by the kernel's number for that attach; the loop device is found by
// name. When the name went to another image meanwhile (the disk was detached by someone else and
// the free device taken at once, as between two racing ejects), neither the unmount nor the
// detach may touch that image.
TEST_F(UserDiskActions, AnEjectLeavesAloneTheImageThatTookItsLoopDevice)
{
    const DiskAndSpare disk =
        attachReadOnlyDiskWithSpare(QStringLiteral("FIRST"), QStringLiteral("SECOND"));
    ASSERT_FALSE(disk.id.isEmpty());
    const QString &id = disk.id, &device = disk.device, &second = disk.spare;
    // Behind the tools' back the device now carries the second image.
    ASSERT_TRUE(putInPlaceOf(device, second)) << std::strerror(errno);
    ASSERT_TRUE(loopBackedBy(device, second));
    ASSERT_NE(bundledDiskIdForNode(device), id);
    const QString sequence = id.mid(4);
    const QString helper = bundle_ + QStringLiteral("/Contents/Helpers/udisks-helper");
    ASSERT_TRUE(
        bed_->runAsUser(diskutil(), {QStringLiteral("mount"), bundledDiskIdForNode(device)}).ok());

    const struct {
        const char* what;
        QString program;
        QStringList args;
        bool ok;
    } cases[] = {
        {"helper unmount", helper, {QStringLiteral("unmount"), device, sequence}, false},
        {"helper loop-delete", helper, {QStringLiteral("loop-delete"), device, sequence}, false},
        // The disk itself is gone before the eject looks: it finds no such disk.
        {"eject", diskutil(), {QStringLiteral("eject"), id}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult r = bed_->runAsUser(c.program, c.args);
        EXPECT_EQ(r.ok(), c.ok) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(loopBackedBy(device, second));
        EXPECT_TRUE(
            bed_->runAsUser(QStringLiteral("/bin/findmnt"), {QStringLiteral("-S"), device}).ok());
    }
}

// Two ejects of one disk at once go one after the other: the later one waits for the user's
// eject lock, then finds the disk gone and says it is ejected, and leaves alone the image that
// took the freed loop device meanwhile (UDisks2 would delete whatever the device carries).
TEST_F(UserDiskActions, AnEjectWaitsForTheOneBeforeItAndLeavesTheNextImageAlone)
{
    const DiskAndSpare disk =
        attachReadOnlyDiskWithSpare(QStringLiteral("WAITED"), QStringLiteral("NEXT"));
    ASSERT_FALSE(disk.id.isEmpty());
    const QString &id = disk.id, &device = disk.device, &second = disk.spare;
    const passwd* account = ::getpwnam(bed_->user().toLocal8Bit().constData());
    ASSERT_NE(account, nullptr);
    const QString lockFile = QStringLiteral("/tmp/vexadisk-eject-%1.lock").arg(account->pw_uid);
    const auto runAsUser = [&](const QStringList& command) {
        return bed_->startAsRoot(
            QStringLiteral("/usr/sbin/runuser"),
            QStringList{QStringLiteral("-u"), bed_->user(), QStringLiteral("--")} + command);
    };
    // An eject in progress: it holds the lock until its input ends.
    std::unique_ptr<QProcess> before =
        runAsUser({QStringLiteral("/usr/bin/flock"), lockFile, QStringLiteral("/bin/cat")});
    const auto release = [&] {
        before->closeWriteChannel();
        before->waitForFinished(10000);
    };
    auto releaseOnEveryPath = qScopeGuard(release);
    // Held once a lock of our own on the same file is refused (udevd and others hold locks of
    // their own on the machine, so any lock at all says nothing).
    const auto heldByTheOneBefore = [&] {
        const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    };
    QDeadlineTimer lockDeadline(10000);
    while (!heldByTheOneBefore() && !lockDeadline.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(heldByTheOneBefore()) << "the eject before did not take the lock";
    std::unique_ptr<QProcess> eject = runAsUser({diskutil(), QStringLiteral("eject"), id});
    EXPECT_FALSE(eject->waitForFinished(1500)) << "the eject did not wait for the one before";

    // The one before takes the disk away, and another image takes its loop device.
    ASSERT_TRUE(putInPlaceOf(device, second)) << std::strerror(errno);
    releaseOnEveryPath.dismiss();
    release();
    ASSERT_TRUE(eject->waitForFinished(20000)) << "the eject did not go on once it could";
    EXPECT_EQ(eject->exitCode(), 0) << eject->readAllStandardError().toStdString();
    EXPECT_EQ(eject->readAllStandardOutput().toStdString(),
              "Disk " + id.toStdString() + " ejected\n");
    EXPECT_TRUE(loopBackedBy(device, second));
    QFile::remove(lockFile);
}

// A format through UDisks2 (the way a vault's volume is made inside LUKS2 where the kernel has
// device-mapper): the new file system is what the user mounts next.
TEST_F(UserDiskActions, FormatsThroughUDisks)
{
    QString device;
    const QString id = attachDisk(QStringLiteral("OLDNAME"), &device);
    ASSERT_FALSE(id.isEmpty());
    const CommandResult formatted = bed_->runAsUser(
        bundle_ + QStringLiteral("/Contents/Helpers/udisks-helper"),
        {QStringLiteral("format"), device, QStringLiteral("ext4"), QStringLiteral("NEWNAME")});
    ASSERT_TRUE(formatted.ok()) << formatted.err.toStdString();
    const CommandResult mounted = bed_->runAsUser(diskutil(), {QStringLiteral("mount"), id});
    EXPECT_TRUE(mounted.ok()) << mounted.err.toStdString();
    EXPECT_EQ(mounted.out.trimmed(), "Volume NEWNAME on " + id.toUtf8() + " mounted");
}

TEST_F(UserDiskActions, AttachesAPlainImageAndDetachesItWithAnEject)
{
    const QString image = makeImage(QStringLiteral("plain.img"), QStringLiteral("PLAINIMG"));
    ASSERT_FALSE(image.isEmpty());
    const CommandResult attached = bed_->runAsUser(hdiutil(), {QStringLiteral("attach"), image});
    ASSERT_TRUE(attached.ok()) << attached.err.toStdString();
    // One line: the loop device, two tabs, the mount point.
    const QList<QByteArray> fields = attached.out.trimmed().split('\t');
    ASSERT_EQ(fields.size(), 3) << attached.out.toStdString();
    const QString device = QString::fromUtf8(fields[0]);
    EXPECT_TRUE(device.startsWith(QStringLiteral("/dev/loop")));
    EXPECT_EQ(fields[2], "/media/" + bed_->user().toUtf8() + "/PLAINIMG");
    bed_->settle(device);

    const QString id = bundledDiskIdForNode(device);
    ASSERT_FALSE(id.isEmpty());
    const CommandResult ejected = bed_->runAsUser(diskutil(), {QStringLiteral("eject"), id});
    EXPECT_TRUE(ejected.ok()) << ejected.err.toStdString();
    EXPECT_TRUE(loopDetachedSoon(*bed_, device));
}

// An image attached a second time by the user (or attached already by someone else) is not
// put on a second loop device: the loop device UDisks2 shows over the file is used and its
// mount reported, or mounted when it is not.
TEST_F(UserDiskActions, AttachingAnAttachedImageUsesItsLoopDevice)
{
    const auto loopsOver = [](const QString& image) {
        int count = 0;
        for (const QString& name :
             QDir(QStringLiteral("/sys/block"))
                 .entryList({QStringLiteral("loop*")}, QDir::Dirs | QDir::System)) {
            const QByteArray backing =
                readFile(QStringLiteral("/sys/block/%1/loop/backing_file").arg(name)).trimmed();
            count += backing == image.toUtf8();
        }
        return count;
    };
    const QString image = makeImage(QStringLiteral("twice.img"), QStringLiteral("TWICE"));
    ASSERT_FALSE(image.isEmpty());
    const CommandResult first = bed_->runAsUser(hdiutil(), {QStringLiteral("attach"), image});
    ASSERT_TRUE(first.ok()) << first.err.toStdString();
    const QString device = QString::fromUtf8(first.out.split('\t').first());
    bed_->settle(device);
    const CommandResult again = bed_->runAsUser(hdiutil(), {QStringLiteral("attach"), image});
    EXPECT_TRUE(again.ok()) << again.err.toStdString();
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(loopsOver(image), 1);
    const QString id = bundledDiskIdForNode(device);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(bed_->runAsUser(diskutil(), {QStringLiteral("eject"), id}).ok());
    ASSERT_TRUE(loopDetachedSoon(*bed_, device));

    // Attached by root (as a loop device another program made), not mounted: the user's attach
    // mounts that loop device.
    const QString loop = bed_->attachLoop(image);
    ASSERT_FALSE(loop.isEmpty());
    const CommandResult mounted = bed_->runAsUser(hdiutil(), {QStringLiteral("attach"), image});
    EXPECT_TRUE(mounted.ok()) << mounted.err.toStdString();
    EXPECT_EQ(mounted.out, loop.toUtf8() + "\t\t/media/" + bed_->user().toUtf8() + "/TWICE\n");
    EXPECT_EQ(loopsOver(image), 1);
}

// Creating a vault needs no root; the image utilities keep working as the user.
TEST_F(UserDiskActions, CreatesAVaultAndRunsTheImageUtilities)
{
    const QString vault = bed_->folder() + QStringLiteral("/Secret.dmg");
    const CommandResult created =
        bed_->runAsUser(hdiutil(),
                        {QStringLiteral("create"), QStringLiteral("-size"), QStringLiteral("64m"),
                         QStringLiteral("-fs"), QStringLiteral("APFS"), QStringLiteral("-volname"),
                         QStringLiteral("Secret"), QStringLiteral("-type"),
                         QStringLiteral("SPARSEBUNDLE"), QStringLiteral("-encryption"),
                         QStringLiteral("AES-256"), QStringLiteral("-stdinpass"), vault},
                        QByteArray("correct horse", 14), 120000);
    ASSERT_TRUE(created.ok()) << created.err.toStdString();
    EXPECT_EQ(QFileInfo(vault).owner(), bed_->user());
    const CommandResult opens = run(QStringLiteral("/usr/sbin/cryptsetup"),
                                    {QStringLiteral("open"), QStringLiteral("--test-passphrase"),
                                     QStringLiteral("--key-file"), QStringLiteral("-"), vault},
                                    "correct horse");
    EXPECT_TRUE(opens.ok()) << opens.err.toStdString();

    const QString plain = makeImage(QStringLiteral("plain.img"), QStringLiteral("PLAIN"));
    ASSERT_FALSE(plain.isEmpty());
    // A vault compacted without its password reclaims nothing, and its status says why: the
    // password is needed (3), or this kernel cannot open the vault at all (4).
    const CommandResult compacted =
        bed_->runAsUser(hdiutil(), {QStringLiteral("compact"), vault}, {}, 120000);
    EXPECT_EQ(compacted.exitCode, kernelHasDeviceMapper() ? 3 : 4) << compacted.out.toStdString();
    EXPECT_TRUE(compacted.out.contains("Nothing could be reclaimed from "));
    const QStringList utilities[] = {
        {QStringLiteral("verify"), vault},
        {QStringLiteral("verify"), plain},
        {QStringLiteral("convert"), plain, QStringLiteral("-format"), QStringLiteral("UDZO"),
         QStringLiteral("-o"), bed_->folder() + QStringLiteral("/plain.gz")},
    };
    for (const QStringList& args : utilities) {
        const CommandResult r = bed_->runAsUser(hdiutil(), args, {}, 120000);
        EXPECT_TRUE(r.ok()) << args.join(QLatin1Char(' ')).toStdString() << ": "
                            << r.err.toStdString();
    }
}

TEST_F(UserDiskActions, OpensAVaultWithItsPassphraseAndClosesItWithAnEject)
{
    if (!kernelHasDeviceMapper())
        GTEST_SKIP() << "this kernel has no device-mapper (dm-crypt): an encrypted vault cannot "
                        "be unlocked here";
    const QString vault = bed_->folder() + QStringLiteral("/Open.dmg");
    ASSERT_TRUE(bed_->runAsUser(hdiutil(),
                                {QStringLiteral("create"), QStringLiteral("-size"),
                                 QStringLiteral("64m"), QStringLiteral("-fs"),
                                 QStringLiteral("Case-sensitive APFS"), QStringLiteral("-volname"),
                                 QStringLiteral("Open"), QStringLiteral("-type"),
                                 QStringLiteral("UDRW"), QStringLiteral("-encryption"),
                                 QStringLiteral("AES-256"), QStringLiteral("-stdinpass"), vault},
                                "right words", 120000)
                    .ok());

    const CommandResult wrong = bed_->runAsUser(
        hdiutil(), {QStringLiteral("attach"), QStringLiteral("-stdinpass"), vault}, "wrong words");
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(wrong.err.trimmed(), "hdiutil: The passphrase is wrong.");

    const CommandResult opened = bed_->runAsUser(
        hdiutil(), {QStringLiteral("attach"), QStringLiteral("-stdinpass"), vault}, "right words");
    ASSERT_TRUE(opened.ok()) << opened.err.toStdString();
    const QList<QByteArray> lines = opened.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << opened.out.toStdString();
    const QString loop = QString::fromUtf8(lines[0].trimmed());
    bed_->settle(loop);
    const QString id = bundledDiskIdForNode(loop);
    ASSERT_FALSE(id.isEmpty());
    const CommandResult ejected = bed_->runAsUser(diskutil(), {QStringLiteral("eject"), id});
    EXPECT_TRUE(ejected.ok()) << ejected.err.toStdString();
    EXPECT_TRUE(loopDetachedSoon(*bed_, loop));
}

// Flashing as the user, the way the installed app does it: the flash engine unmounts the disk
// through UDisks2, runs the root-owned writer through pkexec under our own polkit action (the
// person answers a polkit agent's password prompt), and ejects the disk. Refusals end at once
// with one clear line and write nothing; a per-user copy of the writer is refused before
// anything runs.
TEST_F(UserDiskActions, FlashesThroughPkexecOnlyWithTheRightPassword)
{
    VEXA_REQUIRE_TEST_HOOKS();
#ifdef VEXA_TEST_ANSWER_AGENT
    const QString agentBuilt = QStringLiteral(VEXA_TEST_ANSWER_AGENT);
#else
    const QString agentBuilt;
#endif
    VEXA_REQUIRE(!agentBuilt.isEmpty(), "built without polkit-agent-1 (libpolkit-agent-1-dev)");
    ASSERT_TRUE(bed_->setPassword("right words"));
    // The user's own copies of the test's programs, and the writer as a per-user install has it.
    const QString programs = bed_->folder() + QStringLiteral("/programs");
    const QString agent = programs + QStringLiteral("/answer-agent");
    const QString driver = programs + QStringLiteral("/flash-as-user");
    const QString ownHelpers =
        bed_->folder() + QStringLiteral("/Applications/VexaDisk.app/Contents/Helpers");
    ASSERT_TRUE(QDir().mkpath(programs) && QDir().mkpath(ownHelpers));
    ASSERT_TRUE(QFile::copy(agentBuilt, agent));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VEXA_TEST_FLASH_AS_USER), driver));
    ASSERT_TRUE(QFile::copy(bundleHelper(QStringLiteral("vexadisk-flash")),
                            ownHelpers + QStringLiteral("/vexadisk-flash")));
    ASSERT_TRUE(
        run(QStringLiteral("/bin/chown"), {QStringLiteral("-R"), bed_->user(), programs,
                                           bed_->folder() + QStringLiteral("/Applications")})
            .ok());
    const QString systemWriter = bed_->systemHelpers() + QStringLiteral("/vexadisk-flash");
    // The disk tool reports the test's loop disks as removable USB media (a test hook).
    const QString removable = bed_->folder() + QStringLiteral("/removable-loops");

    const QByteArray plain = bytePattern(5 * 1024 * 1024 + 777);
    const QByteArray unpacked = bytePattern(6 * 1024 * 1024 + 4321).right(6 * 1024 * 1024);
    const CommandResult gzip =
        run(QStringLiteral("/usr/bin/gzip"), {QStringLiteral("-c")}, unpacked);
    ASSERT_TRUE(gzip.ok());
    const QString plainImage = bed_->folder() + QStringLiteral("/stick image.img");
    const QString packedImage = bed_->folder() + QStringLiteral("/stick image.img.gz");
    writeFile(plainImage, plain);
    writeFile(packedImage, gzip.out);
    ASSERT_TRUE(bed_->giveToUser(plainImage) && bed_->giveToUser(packedImage));

    const struct {
        const char* what;
        QByteArray answer; // what the agent types; empty: the dialog is closed; null: no agent
        const char* locale;
        const QString* image;
        const QByteArray* written; // what lands on the disk; nothing when null
        bool mounted;              // the stick has a volume the user mounted
        bool ownCopy;              // the writer of a per-user install
        QString line;              // the one line the person reads (with <image>, <disk>, <folder>)
    } cases[] = {
        {"right password, plain image",
         "right words",
         "en_US.UTF-8",
         &plainImage,
         &plain,
         true,
         false,
         {}},
        {"right password, gzip image",
         "right words",
         "tr_TR.UTF-8",
         &packedImage,
         &unpacked,
         false,
         false,
         {}},
        {"wrong password", "wrong words", "en_US.UTF-8", &plainImage, nullptr, false, false,
         QStringLiteral("Not authorized to write <image> onto <disk>: nothing was written.")},
        {"wrong password, in Turkish", "wrong words", "tr_TR.UTF-8", &packedImage, nullptr, false,
         false,
         QStringLiteral(
             "<image> kalıbını <disk> diskine yazma izni verilmedi: hiçbir şey yazılmadı.")},
        {"dialog closed", QByteArray(""), "en_US.UTF-8", &plainImage, nullptr, false, false,
         QStringLiteral("Not authorized to write <image> onto <disk>: nothing was written.")},
        {"no agent", QByteArray(), "en_US.UTF-8", &plainImage, nullptr, false, false,
         QStringLiteral("Not authorized to write <image> onto <disk>: nothing was written. (No "
                        "authentication agent answered.)")},
        {"per-user copy of the writer", "right words", "en_US.UTF-8", &plainImage, nullptr, true,
         true,
         QStringLiteral("Cannot flash from this copy of VexaDisk: it is installed for your user "
                        "only (<folder>), and writing a disk needs the system-wide VexaDisk "
                        "package.")},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A plugged-in stick: an ext4 volume, or bytes of its own that no write can pass for.
        const QString stick = QStringLiteral("STICK%1").arg(++round);
        const QString backing = bed_->folder() + QLatin1Char('/') + stick + QStringLiteral(".img");
        QString device;
        QString id;
        if (c.mounted) {
            id = attachDisk(stick, &device);
        } else {
            writeFile(backing, bytePattern(32 * 1024 * 1024).right(32 * 1024 * 1024 - round));
            QFile::resize(backing, 32 * 1024 * 1024);
            ASSERT_TRUE(bed_->giveToUser(backing));
            device = bed_->attachLoop(backing);
            id = device.isEmpty() ? QString() : bundledDiskIdForNode(device);
        }
        ASSERT_FALSE(id.isEmpty());
        writeFile(removable, backing.toUtf8() + '\n');
        ASSERT_TRUE(QFile::setPermissions(
            removable, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        if (c.mounted) {
            const CommandResult mount = bed_->runAsUser(diskutil(), {QStringLiteral("mount"), id});
            ASSERT_TRUE(mount.ok()) << mount.err.toStdString();
        }
        const QByteArray before =
            QCryptographicHash::hash(readFile(backing), QCryptographicHash::Sha256);
        const QString agentLog = bed_->folder() + QStringLiteral("/agent%1.log").arg(round);

        // The agent answers for the shell, which then becomes the flashing program. A refusal
        // has far less time than a write: a prompt that waits for nobody would run into it.
        const CommandResult r = bed_->runAsUser(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("export LANGUAGE=\"$1\" LANG=\"$1\" LC_ALL=\"$1\" "
                            "VEXA_TEST_REMOVABLE_LOOPS=\"$2\"; shift 2\n"
                            "if [ -n \"$1\" ]; then \"$1\" $$ \"$2\" || exit 9; fi\n"
                            "shift 2; exec \"$@\""),
             QStringLiteral("sh"), QString::fromLatin1(c.locale), removable,
             c.answer.isNull() ? QString() : agent, agentLog, driver, diskutil(),
             c.ownCopy ? ownHelpers + QStringLiteral("/vexadisk-flash") : systemWriter, *c.image,
             device},
            c.answer + '\n', c.written ? 120000 : 30000);
        const QByteArray asked = readFile(agentLog);
        if (c.written) {
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(r.out, "written\n");
            // Asked once, for our action, with the image and the disk in the message.
            EXPECT_TRUE(asked.startsWith("ask com.corvanton.vexadisk.flash: ")) << asked.data();
            EXPECT_TRUE(asked.contains(c.image->toUtf8()) && asked.contains(device.toUtf8()))
                << asked.data();
            EXPECT_TRUE(asked.endsWith("\nauthorized\n")) << asked.data();
            // Ejected (the loop device is gone); the stick holds the image, unpacked.
            EXPECT_TRUE(loopDetachedSoon(*bed_, device));
            EXPECT_TRUE(readFileHead(backing, c.written->size()) == *c.written);
            continue;
        }
        QString line = c.line;
        line.replace(QStringLiteral("<image>"), QFileInfo(*c.image).fileName())
            .replace(QStringLiteral("<disk>"), device)
            .replace(QStringLiteral("<folder>"), ownHelpers);
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.err.toStdString(), line.toStdString() + '\n');
        if (c.ownCopy) {
            // Refused before anything ran: no prompt, the volume is still mounted.
            EXPECT_TRUE(asked.isEmpty()) << asked.data();
            EXPECT_FALSE(bed_->runAsRoot(QStringLiteral("/bin/findmnt"),
                                         {QStringLiteral("-no"), QStringLiteral("TARGET"), device})
                             .out.trimmed()
                             .isEmpty());
            continue;
        }
        EXPECT_TRUE(QCryptographicHash::hash(readFile(backing), QCryptographicHash::Sha256) ==
                    before);
        if (!c.answer.isNull()) {
            EXPECT_TRUE(asked.startsWith("ask com.corvanton.vexadisk.flash: ")) << asked.data();
            EXPECT_TRUE(asked.endsWith(c.answer.isEmpty() ? "\ndismissed\n" : "\nrefused\n"))
                << asked.data();
        }
    }
}
