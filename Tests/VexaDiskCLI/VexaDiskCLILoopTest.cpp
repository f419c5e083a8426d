// vexadisk-cli end to end as root: the bundled program with the bundled disk tool, on loop disks
// the test makes itself.

#include "Utilities/VexaBundle.h"
#include "Utilities/VexaPropertyList.h"

#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
        // Named as the user named it: the tool's identifier means nothing to them.
        EXPECT_EQ(reply.value(u"summary"_s).toString(), u"Disk "_s + typed + u" ejected"_s)
            << c.kind;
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

// A sleeping child that holds something until it is killed: /bin/sh runs `script` with
// `arguments` as $1, $2, ..., and the script ends by starting the program that sleeps, whose
// file name (`name`) is its process name; it is ready once that program runs.
class Holder {
public:
    Holder(const char* script, const QList<QByteArray>& arguments, const QByteArray& name = "sleep")
    {
        std::vector<const char*> argv{"/bin/sh", "-c", script, "holder"};
        for (const QByteArray& argument : arguments)
            argv.push_back(argument.constData());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv.data()),
                          environ) != 0)
            pid_ = -1;
        const QString comm = u"/proc/%1/comm"_s.arg(pid_);
        for (int i = 0; i < 1000 && pid_ > 0 && !holding_; ++i) {
            QFile file(comm);
            holding_ = file.open(QIODevice::ReadOnly) && file.readAll() == name + '\n';
            if (!holding_)
                QThread::msleep(10);
        }
    }
    // Holds `path` open as its descriptor 3.
    static std::unique_ptr<Holder> opening(const QString& path)
    {
        return std::make_unique<Holder>("exec /bin/sleep 600 3<\"$1\"",
                                        QList<QByteArray>{QFile::encodeName(path)});
    }
    // Works in `folder`; `program` is the program that sleeps (a link to sleep under another
    // name gives that name).
    static std::unique_ptr<Holder> workingIn(const QString& folder,
                                             const QByteArray& program = "/bin/sleep")
    {
        return std::make_unique<Holder>("cd \"$1\" && exec \"$2\" 600",
                                        QList<QByteArray>{QFile::encodeName(folder), program},
                                        program.mid(program.lastIndexOf('/') + 1));
    }
    ~Holder() { stop(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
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
    const auto holder = Holder::opening(disk.device());
    ASSERT_TRUE(holder->isHolding());

    const auto eject = run(cli(), {u"eject"_s, id, u"--json"_s});
    EXPECT_EQ(eject.exitCode, 3) << eject.out.toStdString() << eject.err.toStdString();
    const QJsonObject reply = QJsonDocument::fromJson(eject.out).object();
    EXPECT_FALSE(reply.value(u"ok"_s).toBool(true));
    // In the interface language; the holder is named either way.
    const QString summary = reply.value(u"summary"_s).toString();
    EXPECT_TRUE(summary.startsWith(id + u' ') &&
                summary.contains(u"sleep (PID "_s + QString::number(holder->pid()) + u')'))
        << summary.toStdString();
    // The text form, in English: standard error, the same exit status.
    const auto text = run(u"/usr/bin/env"_s, {u"LC_ALL=C.UTF-8"_s, u"LANG=C.UTF-8"_s,
                                              u"LANGUAGE="_s, cli(), u"eject"_s, id});
    EXPECT_EQ(text.exitCode, 3);
    EXPECT_EQ(text.err,
              (u"Error: "_s + id + u" is not ejected: it is still in use by sleep (PID "_s +
               QString::number(holder->pid()) +
               u") and will be detached when the last user closes it.\n"_s)
                  .toUtf8());
    // Named by its node, the disk is told by it, never by the tool's identifier.
    const auto byNode = run(u"/usr/bin/env"_s, {u"LC_ALL=C.UTF-8"_s, u"LANG=C.UTF-8"_s,
                                                u"LANGUAGE="_s, cli(), u"eject"_s, disk.device()});
    EXPECT_EQ(byNode.exitCode, 3);
    EXPECT_EQ(byNode.err, (u"Error: "_s + disk.device() +
                           u" is not ejected: it is still in use by sleep (PID "_s +
                           QString::number(holder->pid()) +
                           u") and will be detached when the last user closes it.\n"_s)
                              .toUtf8());
    EXPECT_TRUE(disk.isAttached());
    EXPECT_FALSE(vexa::test::bundledDiskIdForNode(disk.device()).isEmpty()) << "still listed";

    holder->stop();
    for (int i = 0; i < 500 && disk.isAttached(); ++i)
        QThread::msleep(10);
    EXPECT_FALSE(disk.isAttached()) << "detached when the last user closed it";
}

namespace {

// A run of the program with its messages in English.
vexa::test::CommandResult runInEnglish(const QStringList& args)
{
    return run(u"/usr/bin/env"_s,
               QStringList{u"LC_ALL=C.UTF-8"_s, u"LANG=C.UTF-8"_s, u"LANGUAGE="_s, cli()} + args);
}

// A child of `parent` that has stopped itself, once there is one; -1 when none does.
pid_t stoppedChildOf(qint64 parent)
{
    for (int attempt = 0; attempt < 3000; ++attempt) {
        for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
            QFile stat(u"/proc/"_s + entry + u"/stat"_s);
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // pid (name) state ppid ...: the name may hold blanks and parentheses.
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[0] == "T" && fields[1].toLongLong() == parent)
                return pid_t(entry.toInt());
        }
        QThread::msleep(10);
    }
    return -1;
}

bool isMountedAt(const QString& point)
{
    QFile mounts(u"/proc/self/mounts"_s);
    return mounts.open(QIODevice::ReadOnly) &&
           mounts.readAll().contains(' ' + point.toUtf8() + ' ');
}

} // namespace

// An eject says "ejected" only of a disk it saw: one it ejected, and one it found that another
// eject then took away. An identifier of no disk it saw (one gone before it looked, a number
// never listed) is an error, as is one of no disk at all.
TEST(VexaDiskCLIOnLoopDisks, AnEjectSaysEjectedOnlyOfADiskItSaw)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    LoopDisk raced(32), own(32);
    ASSERT_TRUE(raced.isValid() && own.isValid());
    ASSERT_TRUE(raced.makeFileSystem(raced.device(), u"ext4"_s, u"Raced"_s));
    ASSERT_FALSE(raced.mount(raced.device()).isEmpty());
    const QString racedId = vexa::test::bundledDiskIdForNode(raced.device());
    const QString ownId = vexa::test::bundledDiskIdForNode(own.device());
    ASSERT_FALSE(racedId.isEmpty());
    ASSERT_FALSE(ownId.isEmpty());

    // A disk number given out before the test's own that no listed disk has now.
    QStringList listed;
    const auto list = run(cli(), {u"list"_s, u"--json"_s});
    for (const QJsonValue& d :
         QJsonDocument::fromJson(list.out).object().value(u"disks"_s).toArray())
        listed << d.toObject().value(u"id"_s).toString();
    QString unlisted;
    for (int n = ownId.mid(4).toInt() - 1; n > 0 && unlisted.isEmpty(); --n)
        if (!listed.contains(u"disk%1"_s.arg(n)))
            unlisted = u"disk%1"_s.arg(n);
    ASSERT_FALSE(unlisted.isEmpty()) << listed.join(u' ').toStdString();

    // The eject that loses the race finds the disk and stops there (the disk tool's test
    // hook) while the other one takes the disk away.
    QProcess loser;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"VEXA_TEST_STOP_EJECT"_s, raced.imagePath());
    environment.insert(u"LANGUAGE"_s, u"en"_s);
    loser.setProcessEnvironment(environment);
    loser.start(cli(), {u"eject"_s, racedId});
    const pid_t stopped = stoppedChildOf(loser.processId());
    const auto stopCleanup = qScopeGuard([&] {
        if (stopped > 0)
            ::kill(stopped, SIGCONT);
        loser.waitForFinished(60000);
    });
    ASSERT_GT(stopped, 0) << "the eject did not stop at the disk";
    const auto winner = runInEnglish({u"eject"_s, racedId});
    ::kill(stopped, SIGCONT);
    ASSERT_TRUE(loser.waitForFinished(60000));
    const vexa::test::CommandResult lost{loser.exitCode(), loser.readAllStandardOutput(),
                                         loser.readAllStandardError()};

    const auto ejected = [](const QString& id) {
        return (u"Disk "_s + id + u" ejected\n"_s).toUtf8();
    };
    const auto notFound = [](const QString& id) {
        return (u"Error: Could not eject "_s + id + u": Unable to find disk for "_s + id + u"\n"_s)
            .toUtf8();
    };
    const auto invalid = [](const QString& id) {
        return (u"Error: Invalid disk identifier: "_s + id + u"\n"_s).toUtf8();
    };
    const struct {
        const char* what;
        vexa::test::CommandResult result;
        int status;
        QByteArray out, err;
    } cases[] = {
        {"listed", runInEnglish({u"eject"_s, ownId}), 0, ejected(ownId), {}},
        {"won the race", winner, 0, ejected(racedId), {}},
        {"lost the race", lost, 0, ejected(racedId), {}},
        {"gone before it looked", runInEnglish({u"eject"_s, racedId}), 1, {}, notFound(racedId)},
        {"never listed", runInEnglish({u"eject"_s, unlisted}), 1, {}, notFound(unlisted)},
        {"no such number yet",
         runInEnglish({u"eject"_s, u"disk999999"_s}),
         1,
         {},
         notFound(u"disk999999"_s)},
        {"no number", runInEnglish({u"eject"_s, u"disk"_s}), 1, {}, invalid(u"disk"_s)},
        {"a letter", runInEnglish({u"eject"_s, u"diskx"_s}), 1, {}, invalid(u"diskx"_s)},
        {"no partition number",
         runInEnglish({u"eject"_s, u"disk3s"_s}),
         1,
         {},
         invalid(u"disk3s"_s)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result.exitCode, c.status);
        EXPECT_EQ(c.result.out.toStdString(), c.out.toStdString());
        EXPECT_EQ(c.result.err.toStdString(), c.err.toStdString());
    }
    EXPECT_FALSE(raced.isAttached());
    EXPECT_FALSE(own.isAttached());
}

// Two ejects of one disk at once: the disk is gone, and each says it ejected it or, when it
// looked only after the other had taken it, that it found no such disk.
TEST(VexaDiskCLIOnLoopDisks, EjectsRacingForOneDiskLeaveItGone)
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
        // The loser's reason is read in English: the tool speaks the interface language.
        QProcessEnvironment english = QProcessEnvironment::systemEnvironment();
        english.insert(u"LANGUAGE"_s, u"en"_s);
        QProcess first, second;
        first.setProcessEnvironment(english);
        second.setProcessEnvironment(english);
        first.start(cli(), {u"eject"_s, id});
        second.start(cli(), {u"eject"_s, id});
        int done = 0;
        for (QProcess* p : {&first, &second}) {
            ASSERT_TRUE(p->waitForFinished(60000));
            const QByteArray out = p->readAllStandardOutput(), err = p->readAllStandardError();
            if (p->exitCode() == 0) {
                ++done;
                EXPECT_EQ(out.trimmed(), (u"Disk "_s + id + u" ejected"_s).toUtf8());
            } else {
                EXPECT_EQ(p->exitCode(), 1);
                EXPECT_TRUE(err.contains("Unable to find disk for " + id.toUtf8()))
                    << err.toStdString();
            }
        }
        EXPECT_GE(done, 1);
        EXPECT_FALSE(disk.isAttached());
    }
}

// An eject of a disk whose volume programs use (as their working folder, through an open file)
// leaves it mounted: status 3, and the message names them, their names escaped in the text
// form (a name may hold a line break, an escape sequence or a mark that reorders the line) and
// whole in JSON. Once they are gone the eject goes through.
TEST(VexaDiskCLIOnLoopDisks, AnEjectOfAVolumeInUseNamesWhoUsesIt)
{
    VEXA_REQUIRE_ROOT();
    // sleep under other names (a link to it under that name): one with a line break, an escape
    // sequence, a right-to-left override and a byte that is no UTF-8, and ones that read as a
    // line the disk tool gives its reason's forms on.
    QTemporaryDir links;
    ASSERT_TRUE(links.isValid());
    using Hold = std::unique_ptr<Holder> (*)(const QString& point, const QByteArray& program);
    const Hold workingIn = [](const QString& point, const QByteArray& program) {
        return Holder::workingIn(point, program);
    };
    const struct {
        const char* what;
        Hold hold;
        QByteArray name;
        QString shown;
    } cases[] = {
        {"working folder", workingIn, "sleep", u"sleep"_s},
        {"open file",
         [](const QString& point, const QByteArray&) {
             QFile file(point + u"/open"_s);
             file.open(QIODevice::WriteOnly);
             file.close();
             return Holder::opening(file.fileName());
         },
         "sleep", u"sleep"_s},
        {"hostile name", workingIn, "ev\n\x1b[1m\xe2\x80\xaex\xffy",
         u"ev\\x0a\\x1b[1m\\u202ex\\xffy"_s},
        {"a name that reads as a form the tool does not know", workingIn, "\nreason: zz",
         u"\\x0areason: zz"_s},
        {"a name that reads as the busy form", workingIn, "\nreason: busy", u"\\x0areason: busy"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray program = "/bin/sleep";
        if (c.name != "sleep") {
            program = QFile::encodeName(links.path()) + '/' + c.name;
            ASSERT_TRUE(::symlink("/bin/sleep", program.constData()) == 0 || errno == EEXIST)
                << std::strerror(errno);
        }
        LoopDisk disk(32);
        QString point, id;
        ASSERT_TRUE(vexa::test::mountNewVolume(disk, disk.device(), &point, &id));
        const auto holder = c.hold(point, program);
        ASSERT_TRUE(holder->isHolding());
        const QString pid = u" (PID "_s + QString::number(holder->pid()) + u')';
        // A program that has only the volume's node open (as a disk list has, for a moment,
        // while it reads a loop device's status) keeps nothing mounted and goes unnamed.
        const auto reader = Holder::opening(QString::fromUtf8(QStorageInfo(point).device()));
        ASSERT_TRUE(reader->isHolding());
        const QString readerPid = u"PID "_s + QString::number(reader->pid());

        const auto text = runInEnglish({u"eject"_s, id});
        EXPECT_EQ(text.exitCode, 3) << text.out.toStdString() << text.err.toStdString();
        const QString line = QString::fromUtf8(text.err);
        EXPECT_TRUE(line.startsWith(u"Error: Could not eject "_s + id + u": "_s) &&
                    line.endsWith(u" is busy; in use by "_s + c.shown + pid + u"\n"_s))
            << line.toStdString();
        EXPECT_EQ(text.err.count('\n'), 1);

        const auto json = run(cli(), {u"eject"_s, id, u"--json"_s});
        EXPECT_EQ(json.exitCode, 3);
        const QJsonObject reply = QJsonDocument::fromJson(json.out).object();
        EXPECT_FALSE(reply.value(u"ok"_s).toBool(true));
        // The name whole: a byte that is no UTF-8 as its surrogate escape (\udcff).
        EXPECT_TRUE(
            reply.value(u"error"_s)
                .toString()
                .endsWith(detail::decodeUtf8Losslessly(c.name.constData(), c.name.size()) + pid))
            << json.out.toStdString();
        EXPECT_FALSE(line.contains(readerPid) || json.out.contains(readerPid.toUtf8()));
        EXPECT_TRUE(isMountedAt(point));
        EXPECT_TRUE(disk.isAttached());

        reader->stop();
        holder->stop();
        const auto freed = run(cli(), {u"eject"_s, id});
        EXPECT_EQ(freed.exitCode, 0) << freed.err.toStdString();
        EXPECT_FALSE(disk.isAttached());
    }
}

// Busy is what the kernel says, not what umount(8) prints: a volume in use is refused with status
// 3 and its holders named, whatever its mount path holds (a line break cuts no message short) and
// whatever language umount speaks; a refusal for another reason, whatever its words, is told as
// it is (status 1, nothing named). Each row runs in a mount namespace of its own, where the
// volume is mounted at the row's path and, for the rows that ask for it, a stand-in of the
// row's own is bound over umount(8).
TEST(VexaDiskCLIOnLoopDisks, AVolumeInUseIsBusyWhateverItsPathAndUmountsWords)
{
    VEXA_REQUIRE_ROOT();
    // Another program's expire of the mount, after each first eject.
    const QString python = QStandardPaths::findExecutable(u"python3"_s);
    VEXA_REQUIRE(!python.isEmpty(), "python3 is needed to expire a mount");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A umount that speaks Turkish whatever the locale: the real one (bound at REAL) does the
    // work, its failures are said in other words. Each names the mount as it was given it (the
    // last argument).
    const QByteArray turkish = "#!/bin/sh\nfor t; do :; done\n"
                               "\"REAL\" \"$@\" 2>/dev/null && exit 0\nstatus=$?\n"
                               "printf 'umount: %s: hedef me\xc5\x9fgul.\\n' \"$t\" >&2\n"
                               "exit $status\n";
    // A umount refused for a reason of its own, in words that speak of busy.
    const QByteArray refusing = "#!/bin/sh\nfor t; do :; done\nprintf 'umount: %s: target is busy: "
                                "not permitted here\\n' \"$t\" >&2\nexit 32\n";
    const struct {
        const char* what;
        QString point;     // below the folder
        QByteArray umount; // the stand-in's script; empty: the real umount
        bool held;
        QString said; // a refusal for another reason: its words, %1 the mount point
        // The same in Turkish (the JSON's language): umount's words stay as they are, the
        // tool's own are told in Turkish.
        QString saidInTurkish;
    } cases[] = {
        {"a plain path", u"/USB"_s, {}, true, {}},
        {"a path with a line break", u"/in\nuse"_s, {}, true, {}},
        {"umount speaking Turkish", u"/USB"_s, turkish, true, {}},
        {"a path that speaks of busy, refused for another reason", u"/target is busy"_s, refusing,
         false, u"umount: %1: target is busy: not permitted here"_s,
         u"umount: %1: target is busy: not permitted here"_s},
        // Refused twice for no reason it says, the volume not in use: asking the kernel whether
        // it is in use must leave nothing behind that makes the second ask an unmount.
        {"umount failing without a word, twice", u"/USB"_s, "#!/bin/sh\nexit 1\n", false,
         u"umount failed for %1"_s, u"umount, %1 için başarısız oldu"_s},
        // Paths that hold what reads as a line the disk tool gives its reason's forms on: a
        // mounted disk that cannot be found, an eject stopped with the detach armed.
        {"a path holding a line of another form", u"/in\nreason: not-found disk1"_s, {}, true, {}},
        {"a path holding a line of a stop account, refused for another reason",
         u"/x\nreason: stopped-detach-armed disk1"_s, refusing, false,
         u"umount: %1: target is busy: not permitted here"_s,
         u"umount: %1: target is busy: not permitted here"_s},
        {"a path holding a line of another form, refused for another reason",
         u"/y\nreason: not-found disk1"_s, refusing, false,
         u"umount: %1: target is busy: not permitted here"_s,
         u"umount: %1: target is busy: not permitted here"_s},
    };
    // In the namespace: the stand-in bound over umount (the real one kept beside it), the
    // volume mounted, a sleeper working in it, then the eject in text and in JSON; after each,
    // whether the volume is still mounted, read from the mount table alone (a look at the mount
    // itself would wipe out what a refusal may have left on it), after the first also once
    // another program has expired it, and at the end whether its folder is still there.
    const QString script = uR"sh(
dev=$1 point=$2 stand_in=$3 out=$4 cli=$5 id=$6 held=$7 listed=$8 python=$9
mounted() { LISTED=$listed awk '$5 == ENVIRON["LISTED"] { found = 1 } END { exit !found }' /proc/self/mountinfo; }
if [ -n "$stand_in" ]; then
  : > "$out/umount.real" && mount --bind /usr/bin/umount "$out/umount.real" &&
    mount --bind "$stand_in" /usr/bin/umount || exit 2
fi
mkdir -p "$point" && mount "$dev" "$point" || exit 3
holder=
if [ "$held" = 1 ]; then
  (cd "$point" && exec sleep 600) &
  holder=$!
  waited=0
  until [ /proc/$holder/cwd -ef "$point" ] && [ "$(cat /proc/$holder/comm)" = sleep ]; do
    waited=$((waited + 1))
    [ $waited -lt 1000 ] || exit 4
    sleep 0.01
  done
  echo $holder > "$out/holder"
fi
env LC_ALL=C.UTF-8 LANG=C.UTF-8 LANGUAGE= "$cli" eject "$id" > "$out/text.out" 2> "$out/text.err"
echo $? > "$out/text.status"
# Another program's expire of the mount (as an automounter does): it unmounts only a mount that
# an earlier expire marked and nothing used since.
"$python" -c 'import ctypes, sys; ctypes.CDLL(None).umount2(sys.argv[1].encode(), 4)' "$point"
mounted && : > "$out/text.mounted"
env LC_ALL=tr_TR.UTF-8 LANG=tr_TR.UTF-8 LANGUAGE= "$cli" eject "$id" --json > "$out/json.out"
echo $? > "$out/json.status"
mounted && : > "$out/json.mounted"
[ -d "$point" ] && : > "$out/folder.kept"
[ -z "$holder" ] || kill $holder
)sh"_s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        QString standIn;
        if (!c.umount.isEmpty()) {
            standIn = out.path() + u"/umount"_s;
            vexa::test::writeFile(standIn,
                                  QByteArray(c.umount).replace(
                                      "REAL", QFile::encodeName(out.path() + u"/umount.real"_s)));
            ASSERT_TRUE(QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner |
                                                           QFile::ExeOwner));
        }
        LoopDisk disk(32);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
        const QString id = vexa::test::bundledDiskIdForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        // The mount point as the mount table writes it.
        QString listed;
        for (const QChar ch : folder.path() + c.point)
            listed += ch == u' '    ? u"\\040"_s
                      : ch == u'\t' ? u"\\011"_s
                      : ch == u'\n' ? u"\\012"_s
                      : ch == u'\\' ? u"\\134"_s
                                    : QString(ch);
        const auto ran = vexa::test::runInOwnMountNamespace(
            script, {u"sh"_s, disk.device(), folder.path() + c.point, standIn, out.path(), cli(),
                     id, c.held ? u"1"_s : u"0"_s, listed, python});
        ASSERT_TRUE(ran.ok()) << ran.exitCode << ran.err.toStdString();
        const auto file = [&](const char* name) {
            return vexa::test::readFile(out.path() + u'/' + QLatin1String(name));
        };
        const QString textError = QString::fromUtf8(file("text.err"));
        const QJsonObject reply = QJsonDocument::fromJson(file("json.out")).object();
        EXPECT_FALSE(reply.value(u"ok"_s).toBool(true));
        const QString jsonError = reply.value(u"error"_s).toString();
        if (c.held) {
            const QString holder =
                u"sleep (PID "_s + QString::fromUtf8(file("holder").trimmed()) + u')';
            EXPECT_EQ(file("text.status").trimmed(), "3");
            // The mount that stays is named, a line break in its path escaped in the text.
            const QString point = folder.path() + c.point;
            const QString shown = QString(point).replace(u'\n', u"\\x0a"_s);
            EXPECT_EQ(textError.toStdString(),
                      (u"Error: Could not eject "_s + id + u": "_s + shown +
                       u" is busy; in use by "_s + holder + u"\n"_s)
                          .toStdString());
            EXPECT_EQ(file("json.status").trimmed(), "3");
            // In Turkish, busy in the app's own words; JSON names the path whole.
            EXPECT_EQ(jsonError.toStdString(),
                      (id + u" çıkarılamadı: "_s + point + u" kullanımda; kullanan: "_s + holder)
                          .toStdString());
        } else {
            // umount's words, whole and as they are, or the tool's when umount said none (a line
            // break escaped in the text).
            const QString said = c.said.arg(folder.path() + c.point).replace(u'\n', u"\\x0a"_s);
            EXPECT_EQ(file("text.status").trimmed(), "1");
            EXPECT_EQ(textError.toStdString(),
                      (u"Error: Could not eject "_s + id + u": "_s + said + u"\n"_s).toStdString());
            EXPECT_EQ(file("json.status").trimmed(), "1");
            EXPECT_TRUE(jsonError.endsWith(c.saidInTurkish.arg(folder.path() + c.point)))
                << jsonError.toStdString();
            EXPECT_FALSE(jsonError.contains(u"(PID "_s));
        }
        // Refused, the volume stays mounted after each try, and its folder stays.
        EXPECT_TRUE(QFileInfo::exists(out.path() + u"/text.mounted"_s));
        EXPECT_TRUE(QFileInfo::exists(out.path() + u"/json.mounted"_s));
        EXPECT_TRUE(QFileInfo::exists(out.path() + u"/folder.kept"_s));
        EXPECT_TRUE(disk.isAttached());
    }
}

// However many programs use a volume, the message names the first few and counts the rest.
TEST(VexaDiskCLIOnLoopDisks, AnEjectNamesTheFirstFewOfManyHolders)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(32);
    QString point, id;
    ASSERT_TRUE(vexa::test::mountNewVolume(disk, disk.device(), &point, &id));
    std::vector<std::unique_ptr<Holder>> holders;
    for (int i = 0; i < 40; ++i) {
        holders.push_back(Holder::workingIn(point));
        ASSERT_TRUE(holders.back()->isHolding());
    }
    const auto text = runInEnglish({u"eject"_s, id});
    EXPECT_EQ(text.exitCode, 3) << text.err.toStdString();
    EXPECT_EQ(text.err.count("sleep (PID "), 5) << text.err.toStdString();
    EXPECT_TRUE(text.err.endsWith(") and 35 more\n")) << text.err.toStdString();
    EXPECT_TRUE(isMountedAt(point));
}

// A mount point with a line break, one with a byte that is no UTF-8 and one with a mark that
// reorders text: the text list keeps one row per disk and shows them as lsblk does (\x0a,
// \xff), the mark as \u202e; the JSON list names them whole.
TEST(VexaDiskCLIOnLoopDisks, ListsStrangeMountPointsWithoutLosingThem)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath());
    const QByteArray points[] = {base + "/line\nbreak",
                                 base + "/bad\xff"
                                        "byte",
                                 base + "/rtl\xe2\x80\xae"
                                        "mark"};
    const QString shown[] = {QFile::decodeName(base) + u"/line\\x0abreak"_s,
                             QFile::decodeName(base) + u"/bad\\xffbyte"_s,
                             QFile::decodeName(base) + u"/rtl\\u202emark"_s};
    LoopDisk first(32), second(32), third(32);
    LoopDisk* disks[] = {&first, &second, &third};
    OwnMounts mounts;
    QStringList ids;
    for (int i = 0; i < 3; ++i) {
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
    for (int i = 0; i < 3; ++i) {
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
         QString::fromLatin1(points[1].toHex()), ids[2], QString::fromLatin1(points[2].toHex())},
        json.out);
    EXPECT_EQ(parsed.out, "True\nTrue\nTrue\n")
        << parsed.err.toStdString() << json.out.toStdString();
}

// An eject whose disk tool is killed part way (here where it stops itself, through the tool's
// test hooks) says that it was stopped before it ended and what it had done by then: before it
// touched anything, nothing; at the removal of the partitions, both volumes unmounted and the
// first partition removed from the system, the second left, the disk still attached.
TEST(VexaDiskCLIOnLoopDisks, AnEjectKilledPartWaySaysWhatItHadDoneByThen)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    const struct {
        const char* stop; // the test hook the disk tool stops at
        bool partway;     // its volumes unmounted and its first partition removed by then
    } cases[] = {
        {"VEXA_TEST_STOP_EJECT", false},
        {"VEXA_TEST_STOP_EJECT_PARTITION_REMOVED", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stop);
        LoopDisk disk(48, u"label: gpt\nsize=16MiB, type=L\ntype=L\n"_s);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        QString first, second, id;
        ASSERT_TRUE(vexa::test::mountNewVolume(disk, disk.partition(1), &first, &id));
        ASSERT_TRUE(vexa::test::mountNewVolume(disk, disk.partition(2), &second, &id));
        const auto removeFolders = qScopeGuard([&] {
            for (const QString& point : {first, second})
                if (QStorageInfo(point).rootPath() != point)
                    QDir().rmdir(point);
        });

        QProcess eject;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"LANGUAGE"_s, u"en"_s);
        environment.insert(QString::fromLatin1(c.stop), disk.imagePath());
        eject.setProcessEnvironment(environment);
        eject.start(cli(), {u"eject"_s, id});
        ASSERT_TRUE(eject.waitForStarted());
        const pid_t tool = stoppedChildOf(eject.processId());
        ASSERT_GT(tool, 0) << eject.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(tool, SIGKILL), 0);
        ASSERT_TRUE(eject.waitForFinished(60000));

        const QString name = QFileInfo(disk.device()).fileName();
        const QString done = c.partway ? u"; unmounted by then: "_s + first + u", "_s + second +
                                             u"; partitions removed from the system by then: "_s +
                                             name + u"p1"_s
                                       : u"; nothing had been unmounted or removed by then"_s;
        EXPECT_EQ(eject.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(eject.readAllStandardError()),
                  u"Error: Could not eject "_s + id +
                      u": the eject was stopped before it ended: the disk tool was ended by "
                      u"signal 9"_s +
                      done + u'\n');
        // What it says is what is so.
        EXPECT_EQ(QStorageInfo(first).rootPath() == first, !c.partway);
        EXPECT_EQ(QStorageInfo(second).rootPath() == second, !c.partway);
        EXPECT_EQ(QFileInfo::exists(u"/sys/class/block/"_s + name + u"p1"_s), !c.partway);
        EXPECT_TRUE(QFileInfo::exists(u"/sys/class/block/"_s + name + u"p2"_s));
        EXPECT_TRUE(disk.isAttached());
    }
}
