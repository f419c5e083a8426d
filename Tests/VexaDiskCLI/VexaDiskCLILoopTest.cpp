// vexadisk-cli end to end as root: the bundled program with the bundled disk tool, on loop disks
// the test makes itself.

#include "Utilities/VexaBundle.h"

#include "VexaTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

using namespace Qt::StringLiterals;
using vexa::test::LoopDisk;
using vexa::test::run;

namespace {

QString cli()
{
    return vexa::test::bundleProgram(u"vexadisk-cli"_s);
}

} // namespace

TEST(VexaDiskCLIOnLoopDisks, ListsAndEjectsItsOwnDisks)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk first(32), second(32);
    ASSERT_TRUE(first.isValid() && second.isValid());
    ASSERT_TRUE(first.makeFileSystem(first.device(), u"ext4"_s, u"CliFirst"_s));
    const QString point = first.mount(first.device());
    ASSERT_FALSE(point.isEmpty());
    const QString firstId = vexa::test::bundledDiskIdForNode(first.device());
    const QString secondId = vexa::test::bundledDiskIdForNode(second.device());
    ASSERT_FALSE(firstId.isEmpty());
    ASSERT_FALSE(secondId.isEmpty());

    const auto text = run(cli(), {u"list"_s});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    const QString expectedLine = firstId + u"\t[IMAGE]\tDisk Image\t"_s;
    bool found = false;
    for (const QString& line : QString::fromUtf8(text.out).split(u'\n')) {
        if (line.startsWith(expectedLine)) {
            found = true;
            EXPECT_TRUE(line.endsWith(u" -> "_s + point)) << line.toStdString();
        }
        if (line.startsWith(u"disk0\t"_s))
            EXPECT_TRUE(line.startsWith(u"disk0\t[INTERNAL]\t"_s)) << line.toStdString();
    }
    EXPECT_TRUE(found) << text.out.toStdString();

    const auto json = run(cli(), {u"list"_s, u"--external"_s, u"--json"_s});
    ASSERT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.out.count('\n'), 1);
    EXPECT_TRUE(json.out.startsWith("{\"count\":"));
    QByteArray escapedPoint = "\"mountPoint\":\"" + point.toUtf8();
    escapedPoint.replace("/", "\\/");
    EXPECT_TRUE(json.out.contains(escapedPoint));
    QStringList ids;
    const QJsonObject reply = QJsonDocument::fromJson(json.out).object();
    for (const QJsonValue& d : reply.value(u"disks"_s).toArray())
        ids << d.toObject().value(u"id"_s).toString();
    EXPECT_TRUE(ids.contains(firstId));
    EXPECT_FALSE(ids.contains(u"disk0"_s));

    // A real JSON parser reads the reply.
    const QString python = QStandardPaths::findExecutable(u"python3"_s);
    VEXA_REQUIRE(!python.isEmpty(), "python3 is needed to check the JSON");
    const auto parsed =
        run(python,
            {u"-c"_s, u"import json,sys; d=json.load(sys.stdin); "
                      "print(d['ok'], d['count']==len(d['disks']), list(d)==sorted(d))"_s},
            json.out);
    EXPECT_EQ(parsed.out.trimmed(), "True True True") << parsed.err.toStdString();

    const auto eject = run(cli(), {u"eject"_s, firstId});
    EXPECT_EQ(eject.exitCode, 0) << eject.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(eject.out).trimmed(), u"Disk "_s + firstId + u" ejected"_s);
    EXPECT_FALSE(first.isAttached());

    const auto ejectDev = run(cli(), {u"eject"_s, u"/dev/"_s + secondId, u"--json"_s});
    EXPECT_EQ(ejectDev.exitCode, 0) << ejectDev.out.toStdString();
    EXPECT_TRUE(ejectDev.out.contains("\"identifier\":\"\\/dev\\/" + secondId.toUtf8() + "\""));
    EXPECT_FALSE(second.isAttached());

    const auto system = run(cli(), {u"eject"_s, u"disk0"_s});
    EXPECT_EQ(system.exitCode, 1);
    EXPECT_TRUE(system.err.startsWith("Error: "));
}

TEST(VexaDiskCLIOnLoopDisks, TakesTheNamesLinuxGivesDisksAndPartitions)
{
    VEXA_REQUIRE_ROOT();
    // Each name a person may type for a disk: its kernel name, its node, a partition's node
    // (which ejects the whole disk, as a volume identifier does).
    const struct {
        const char* kind;
        QString (*name)(const LoopDisk&);
    } cases[] = {
        {"kernel name", [](const LoopDisk& d) { return d.name(); }},
        {"node", [](const LoopDisk& d) { return d.device(); }},
        {"partition node", [](const LoopDisk& d) { return d.partition(2); }},
        {"partition kernel name", [](const LoopDisk& d) { return d.partition(1).mid(5); }},
    };
    for (const auto& c : cases) {
        LoopDisk disk(32, u"label: gpt\nsize=8MiB\nsize=8MiB\n"_s);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.partition(2), u"ext4"_s, u"Named"_s))
            << disk.device().toStdString() << ": " << disk.error().toStdString();
        ASSERT_FALSE(disk.mount(disk.partition(2)).isEmpty())
            << disk.device().toStdString() << ": " << disk.error().toStdString();
        const QString id = vexa::test::bundledDiskIdForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());

        // The text list names the disk's node after its five columns.
        const auto text = run(cli(), {u"list"_s});
        bool listed = false;
        for (const QString& line : QString::fromUtf8(text.out).split(u'\n'))
            if (line.startsWith(id + u'\t')) {
                listed = true;
                EXPECT_EQ(line.split(u'\t').value(5).section(u" -> "_s, 0, 0), disk.device())
                    << line.toStdString();
            }
        EXPECT_TRUE(listed) << text.out.toStdString();

        const QString typed = c.name(disk);
        const auto eject = run(cli(), {u"eject"_s, typed, u"--json"_s});
        EXPECT_EQ(eject.exitCode, 0) << c.kind << ": " << eject.out.toStdString();
        const QJsonObject reply = QJsonDocument::fromJson(eject.out).object();
        EXPECT_EQ(reply.value(u"identifier"_s).toString(), typed) << c.kind;
        EXPECT_EQ(reply.value(u"summary"_s).toString(), u"Disk "_s + id + u" ejected"_s) << c.kind;
        EXPECT_FALSE(disk.isAttached()) << c.kind;
    }

    // Names of nothing the tool lists, and texts that are no names at all, are refused
    // before anything runs.
    for (const QString& bad : {u"/dev/nosuchdisk9"_s, u"sdzz"_s, u"../../dev/loop0"_s,
                               u"/dev/loop0;reboot"_s, u"/sys/block/loop0"_s}) {
        const auto r = run(cli(), {u"eject"_s, bad});
        EXPECT_EQ(r.exitCode, 1) << bad.toStdString();
        EXPECT_TRUE(r.err.startsWith("Error: ") && r.err.contains(bad.toUtf8()))
            << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1);
    }
}

namespace {

// A child process that holds a file or device open as its descriptor 3 until it is killed.
class OpenHolder {
public:
    explicit OpenHolder(const QString& path)
    {
        const QByteArray arg = QFile::encodeName(path);
        const char* argv[] = {"/bin/sh", "-c", "exec /bin/sleep 600 3<\"$1\"", "holder",
                              arg.constData(), nullptr};
        if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv),
                          environ) != 0)
            pid_ = -1;
        const QString fd = u"/proc/%1/fd/3"_s.arg(pid_);
        for (int i = 0; i < 1000 && QFile::symLinkTarget(fd) != path; ++i)
            QThread::msleep(10);
        holding_ = pid_ > 0 && QFile::symLinkTarget(fd) == path;
    }
    ~OpenHolder() { stop(); }
    bool isHolding() const { return holding_; }
    pid_t pid() const { return pid_; }
    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

// Mounts made by a test at paths of its own choosing, unmounted on every way out.
struct OwnMounts {
    QList<QByteArray> points;
    ~OwnMounts()
    {
        // Removed here too: Qt cannot name a folder whose name is no UTF-8.
        for (const QByteArray& point : points) {
            ::umount2(point.constData(), MNT_DETACH);
            ::rmdir(point.constData());
        }
    }
};

} // namespace

// An eject while another program holds the disk open: the kernel detaches it only when that
// program lets go, so the eject says so (exit status 3), names the holder and leaves the disk
// listed; it goes once the holder ends.
TEST(VexaDiskCLIOnLoopDisks, AnEjectOfAHeldDiskSaysItIsNotEjected)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s, u"Held"_s));
    ASSERT_FALSE(disk.mount(disk.device()).isEmpty());
    const QString id = vexa::test::bundledDiskIdForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    OpenHolder holder(disk.device());
    ASSERT_TRUE(holder.isHolding());

    const auto eject = run(cli(), {u"eject"_s, id, u"--json"_s});
    EXPECT_EQ(eject.exitCode, 3) << eject.out.toStdString() << eject.err.toStdString();
    const QJsonObject reply = QJsonDocument::fromJson(eject.out).object();
    EXPECT_FALSE(reply.value(u"ok"_s).toBool(true));
    // In the interface language; the holder is named either way.
    const QString summary = reply.value(u"summary"_s).toString();
    EXPECT_TRUE(summary.startsWith(id + u' ') &&
                summary.contains(u"sleep (PID "_s + QString::number(holder.pid()) + u')'))
        << summary.toStdString();
    // The text form, in English: standard error, the same exit status.
    const auto text = run(u"/usr/bin/env"_s,
                          {u"LC_ALL=C.UTF-8"_s, u"LANG=C.UTF-8"_s, u"LANGUAGE="_s, cli(),
                           u"eject"_s, id});
    EXPECT_EQ(text.exitCode, 3);
    EXPECT_EQ(text.err, (u"Error: "_s + id + u" is not ejected: it is still in use by sleep (PID "_s +
                         QString::number(holder.pid()) +
                         u") and will be detached when the last user closes it.\n"_s)
                            .toUtf8());
    EXPECT_TRUE(disk.isAttached());
    EXPECT_FALSE(vexa::test::bundledDiskIdForNode(disk.device()).isEmpty()) << "still listed";

    holder.stop();
    for (int i = 0; i < 500 && disk.isAttached(); ++i)
        QThread::msleep(10);
    EXPECT_FALSE(disk.isAttached()) << "detached when the last user closed it";
}

// Two ejects of one disk at once both get what they asked for: the disk is gone. An eject of a
// disk that is gone already says so as a success.
TEST(VexaDiskCLIOnLoopDisks, EjectsRacingForOneDiskBothSucceed)
{
    VEXA_REQUIRE_ROOT();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        LoopDisk disk(32);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s, u"Raced"_s));
        ASSERT_FALSE(disk.mount(disk.device()).isEmpty());
        const QString id = vexa::test::bundledDiskIdForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        QProcess first, second;
        first.start(cli(), {u"eject"_s, id});
        second.start(cli(), {u"eject"_s, id});
        for (QProcess* p : {&first, &second}) {
            ASSERT_TRUE(p->waitForFinished(60000));
            EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
            EXPECT_EQ(p->readAllStandardOutput().trimmed(), (u"Disk "_s + id + u" ejected"_s).toUtf8());
        }
        EXPECT_FALSE(disk.isAttached());
        const auto again = run(cli(), {u"eject"_s, id});
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    }
    // A disk that never was is still an error.
    const auto never = run(cli(), {u"eject"_s, u"disk999999"_s});
    EXPECT_EQ(never.exitCode, 1);
}

// A mount point with a line break, and one with a byte that is no UTF-8: the text list keeps
// one row per disk and shows them as lsblk does (\x0a, \xff); the JSON list names them whole.
TEST(VexaDiskCLIOnLoopDisks, ListsStrangeMountPointsWithoutLosingThem)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath());
    const QByteArray points[] = {base + "/line\nbreak", base + "/bad\xff" "byte"};
    const QString shown[] = {QFile::decodeName(base) + u"/line\\x0abreak"_s,
                             QFile::decodeName(base) + u"/bad\\xffbyte"_s};
    LoopDisk first(32), second(32);
    LoopDisk* disks[] = {&first, &second};
    OwnMounts mounts;
    QStringList ids;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(disks[i]->isValid()) << disks[i]->error().toStdString();
        ASSERT_TRUE(disks[i]->makeFileSystem(disks[i]->device(), u"ext4"_s));
        ASSERT_EQ(::mkdir(points[i].constData(), 0755), 0);
        ASSERT_EQ(::mount(QFile::encodeName(disks[i]->device()).constData(), points[i].constData(),
                          "ext4", 0, nullptr),
                  0)
            << std::strerror(errno);
        mounts.points << points[i];
        ids << vexa::test::bundledDiskIdForNode(disks[i]->device());
        ASSERT_FALSE(ids.last().isEmpty());
    }

    const auto text = run(cli(), {u"list"_s});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    const QStringList lines = QString::fromUtf8(text.out).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines)
        EXPECT_TRUE(line.startsWith(u"disk"_s)) << "a row was split: " << line.toStdString();
    for (int i = 0; i < 2; ++i) {
        bool found = false;
        for (const QString& line : lines)
            if (line.startsWith(ids[i] + u'\t')) {
                found = true;
                EXPECT_TRUE(line.endsWith(u" -> "_s + shown[i])) << line.toStdString();
            }
        EXPECT_TRUE(found) << ids[i].toStdString();
    }

    // A real JSON parser reads the reply and gets every byte back (Python's surrogateescape).
    const auto json = run(cli(), {u"list"_s, u"--json"_s});
    ASSERT_EQ(json.exitCode, 0);
    const QString python = QStandardPaths::findExecutable(u"python3"_s);
    VEXA_REQUIRE(!python.isEmpty(), "python3 is needed to check the JSON");
    const auto parsed = run(
        python,
        {u"-c"_s,
         u"import json,sys\n"
         "d={x['id']:x for x in json.load(sys.stdin)['disks']}\n"
         "for i,h in zip(sys.argv[1::2],sys.argv[2::2]):\n"
         "  p=[v['mountPoint'] for v in d[i]['volumes'] if v.get('mountPoint')][0]\n"
         "  print(p.encode('utf-8','surrogateescape')==bytes.fromhex(h))\n"_s,
         ids[0], QString::fromLatin1(points[0].toHex()), ids[1],
         QString::fromLatin1(points[1].toHex())},
        json.out);
    EXPECT_EQ(parsed.out, "True\nTrue\n") << parsed.err.toStdString() << json.out.toStdString();
}
