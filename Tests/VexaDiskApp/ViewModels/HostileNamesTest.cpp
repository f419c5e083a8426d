// Names of other users' programs and files through every surface of the app that shows them.

#include "Engine/VolumeLockResolver.h"
#include "Utilities/VexaByteFormatter.h"
#include "Utilities/VexaPropertyList.h"
#include "ViewModels/DiskStudioRecords.h"
#include "ViewModels/LockProcessListModel.h"
#include "Views/Presenters/BenchmarkPresenter.h"
#include "Views/Presenters/DrivesOverviewPresenter.h"
#include "Views/Presenters/ImageFlasherPresenter.h"
#include "Views/Presenters/LockResolverPresenter.h"
#include "Views/ScreenModels/BenchmarkScreenModel.h"
#include "Views/Studio/StudioScreensModel.h"

#include "DiskStudioTestKit.h"
#include "VexaHostileNames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Checks in two ways that names chosen by others reach people escaped. The first test runs a table
// in which each row puts a name into a record, or through a view model over fake engines, and
// returns the text a surface shows, to be compared with text built from the escaped name. The
// second starts real processes whose program and open file carry such names, scans for them and
// reads the row of the lock list. Both take the raw bytes and the expected spelling from
// hostileNames().
extern char** environ;

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;

namespace {

// A name as the engines read it: a byte that is no UTF-8 as the lone surrogate U+DC00 + byte.
QString read(const QByteArray& bytes)
{
    return detail::decodeUtf8Losslessly(bytes.constData(), bytes.size());
}

constexpr qint64 kImageBytes = 1'500'000'000;

// The name ends the path and is the image's own name as well, so lines that print either one carry
// it. No file is made for it.
FlashImageInfo flashImage(const QString& name)
{
    return FlashImageInfo(u"/home/me/"_s + name, name, kImageBytes, DiskImageFormatKind::rawImage,
                          std::nullopt, std::nullopt);
}

// The name goes into mediaName, from which the titles are taken. The node is fixed because the
// expected target lines spell it out.
PhysicalDiskInfo namedDisk(const QString& name)
{
    PhysicalDiskInfo disk = usbDisk(u"disk4"_s);
    disk.mediaName = name;
    disk.deviceNode = u"/dev/sdx"_s;
    return disk;
}

// Only the name varies. The mount point stays /media/me/stick, on which the home chip relies: its
// home folder, /media/me/stick/home, lies below it.
DiskVolumeInfo namedVolume(const QString& name)
{
    DiskVolumeInfo v = volume(u"disk4s1"_s, u"/media/me/stick"_s);
    v.name = name;
    return v;
}

// Makes the file `path` (bytes, not a QString: a byte that is no UTF-8 stays itself) holding
// `content`.
bool writeBytes(const QByteArray& path, const QByteArray& content, mode_t mode)
{
    // O_EXCL makes an existing file an error, so neither an old file nor a link in its place is
    // written.
    const int fd = ::open(path.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // A short write counts as a failure. For empty content write returns 0, which equals the size,
    // so making an empty file succeeds.
    const bool written = ::write(fd, content.constData(), content.size()) == content.size();
    // close comes first in the condition so that the descriptor is closed even when the write
    // failed, and an error from close fails the call too.
    return ::close(fd) == 0 && written;
}

} // namespace

// The hostile names (VexaHostileNames.h) and a long name. Every toast, lock row, flasher and
// confirmation line, drive card, lock screen line and speed test line shows them escaped, the
// rest of the text as it is.
TEST(HostileNames, EverySurfaceShowsThemEscaped)
{
    // The engines' errors speak the interface language.
    const vexa::test::ScopedEnv english("LANGUAGE", QByteArray("en"));
    // name is what the engines would hand on, lone surrogates included; shown is what a person
    // must read.
    struct Name {
        QString name;
        QString shown;
    };
    std::vector<Name> names;
    for (const vexa::test::HostileName& n : vexa::test::hostileNames())
        names.push_back({read(n.bytes), n.shown});
    // 200 letters with nothing to escape must come out unchanged and uncut on each surface in the
    // table.
    const QString longName(200, u'n');
    names.push_back({longName, longName});

    // The name is both the process name and the last part of the locked path, so one record serves
    // the toasts and both columns of the lock list. The PID 21548 returns in the expected toasts.
    const auto holder = [](const QString& name) {
        return VolumeLockProcess(21548, name, u"/usr/bin/holder"_s, u"3r"_s,
                                 u"/media/USB/"_s + name, u"root"_s);
    };
    // show gets the unescaped name and returns what the surface prints; expected gets the spelling
    // from hostileNames(). No row calls the escaping function for its expectation, so the code is
    // not measured against itself. A further surface needs only a further row.
    const struct {
        const char* surface;
        std::function<QString(Studio&, const QString& name)> show;
        std::function<QString(const QString& shown)> expected;
    } surfaces[] = {
        {"release toast",
         [&](Studio& s, const QString& name) {
             s.vm().setLockTargetPath(u"/media/USB"_s);
             // The toast is read right after the call without a wait, so it has to be set by the
             // time releaseLockProcess returns; the ejects below are waited for.
             s.vm().releaseLockProcess(holder(name), false);
             return s.vm().toastMessage();
         },
         [](const QString& shown) {
             return u"Sent release signal to "_s + shown + u" (PID 21548)."_s;
         }},
        {"refused release toast",
         [&](Studio& s, const QString& name) {
             s.fake().onRelease = [](const VolumeLockProcess&, bool) { return false; };
             s.vm().releaseLockProcess(holder(name), true);
             return s.vm().toastMessage();
         },
         [](const QString& shown) { return u"Permission denied releasing "_s + shown + u"."_s; }},
        {"failed eject toast",
         [&](Studio& s, const QString& name) {
             // name is captured by value, as the handler is stored and run after this statement.
             // The return type is written out because a body that only throws would be deduced as
             // void.
             s.fake().onEject = [name](const QString& id) -> QString {
                 throw DiskOperationError::ejectFailed(
                     id, u"umount: /media/USB: target is busy; in use by "_s + name +
                             u" (PID 21548)"_s);
             };
             Studio::wait(s.vm().ejectDisk(u"disk4"_s, u"USB"_s));
             return s.vm().toastMessage();
         },
         [](const QString& shown) {
             return u"Could not eject disk4: umount: /media/USB: target is busy; in use by "_s +
                    shown + u" (PID 21548)"_s;
         }},
        {"deferred eject toast",
         [&](Studio& s, const QString& name) {
             s.fake().onEject = [name](const QString& id) -> QString {
                 throw DiskOperationError::ejectDeferred(id, name + u" (PID 21548)"_s);
             };
             Studio::wait(s.vm().ejectDisk(u"disk4"_s, u"USB"_s));
             return s.vm().toastMessage();
         },
         [](const QString& shown) {
             return u"disk4 is not ejected: it is still in use by "_s + shown +
                    u" (PID 21548) and will be detached when the last user closes it."_s;
         }},
        {"lock row: the process",
         [&](Studio&, const QString& name) {
             LockProcessListModel model;
             model.setList(LockProcessList::build({holder(name)}));
             return model.data(model.index(0), model.roleNames().key("processName")).toString();
         },
         [](const QString& shown) { return shown; }},
        {"lock row: its file",
         [&](Studio&, const QString& name) {
             LockProcessListModel model;
             model.setList(LockProcessList::build({holder(name)}));
             return model.data(model.index(0), model.roleNames().key("lockedPath")).toString();
         },
         [](const QString& shown) { return u"/media/USB/"_s + shown; }},
        {"flasher: the image's name",
         [&](Studio&, const QString& name) {
             return ImageFlasherPresenter::imageNameLine(flashImage(name));
         },
         [](const QString& shown) { return shown; }},
        {"flasher: the image's facts",
         [&](Studio&, const QString& name) {
             return ImageFlasherPresenter::imageFactsLine(flashImage(name));
         },
         [](const QString& shown) {
             return u"Raw IMG / Disk Image · "_s + VexaByteFormatter::format(kImageBytes) +
                    u" · /home/me/"_s + shown;
         }},
        {"flasher: a target row",
         [&](Studio&, const QString& name) {
             return DiskStudioRecords::disk(namedDisk(name)).value(u"shownTitle"_s).toString();
         },
         [](const QString& shown) { return shown; }},
        {"confirmation: the image line",
         [&](Studio&, const QString& name) {
             return ImageFlasherPresenter::confirmationImageLine(flashImage(name));
         },
         [](const QString& shown) {
             return u"Image: "_s + shown + u" ("_s + VexaByteFormatter::format(kImageBytes) +
                    u")"_s;
         }},
        {"confirmation: the target line",
         [&](Studio&, const QString& name) {
             return ImageFlasherPresenter::confirmationTargetLine(namedDisk(name));
         },
         [](const QString& shown) {
             return u"Target: "_s + shown + u" (/dev/sdx · "_s +
                    VexaByteFormatter::format(namedDisk({}).sizeBytes) + u")"_s;
         }},
        {"confirmation: the departed target",
         [&](Studio&, const QString& name) {
             // section(..., 0, 0) keeps what stands before the separator: from "Stick (/dev/sdx)
             // is no longer" it leaves "Stick (/dev/sdx)".
             return ImageFlasherPresenter::departedTargetNotice(namedDisk(name), VexaLanguage::en)
                 .section(u" is no longer"_s, 0, 0);
         },
         [](const QString& shown) { return shown + u" (/dev/sdx)"_s; }},
        {"confirmation: the command",
         [&](Studio& s, const QString& name) {
             // The disk is listed before it is chosen, and the hash is waited for before the sheet
             // opens. The preview need not be there as soon as the sheet is, so it is waited for
             // until it is no longer empty.
             s.fake().disks = {usbDisk(u"disk4"_s)};
             Studio::wait(s.vm().refreshAll());
             s.vm().loadFlashImage(u"/home/me/"_s + name);
             Studio::waitUntil([&] { return !s.vm().isComputingHash(); });
             s.vm().setSelectedFlashDiskIDText(u"disk4"_s);
             s.vm().setShowFlashConfirmationSheet(true);
             Studio::waitUntil([&] { return !s.vm().flashCommandPreview().isEmpty(); });
             return StudioScreensModel(&s.vm()).commandPreview();
         },
         [](const QString& shown) { return u"write /home/me/"_s + shown + u" to disk4"_s; }},
        {"popover: a drive",
         [&](Studio& s, const QString& name) {
             s.fake().disks = {namedDisk(name)};
             Studio::wait(s.vm().refreshAll());
             // value() gives an empty entry when the list or map lacks it, so a missing drive ends
             // as a failed comparison and not as a crash.
             return StudioScreensModel(&s.vm())
                 .popoverDisks()
                 .value(0)
                 .toMap()
                 .value(u"displayTitle"_s)
                 .toString();
         },
         [](const QString& shown) { return shown; }},
        {"drive card: the title",
         [&](Studio&, const QString& name) {
             return DrivesOverviewPresenter::diskCard(namedDisk(name), VexaLanguage::en)
                 .value(u"title"_s)
                 .toString();
         },
         [](const QString& shown) { return shown; }},
        {"drive card: a volume",
         [&](Studio&, const QString& name) {
             return DrivesOverviewPresenter::volumeRow(namedVolume(name), VexaLanguage::en)
                 .value(u"name"_s)
                 .toString();
         },
         [](const QString& shown) { return shown; }},
        {"drives: the NTFS banner",
         [&](Studio&, const QString& name) {
             // Two names, one of them plain, show that the escaping leaves the other name and the
             // comma between them alone.
             return DrivesOverviewPresenter::ntfsBannerBody({u"Data"_s, name}, VexaLanguage::en)
                 .section(u" is mounted read-only."_s, 0, 0);
         },
         [](const QString& shown) { return u"Data, "_s + shown; }},
        {"lock screen: a quick pick",
         [&](Studio&, const QString& name) {
             return LockResolverPresenter::quickPicks({namedVolume(name)}, {}).value(0).name;
         },
         [](const QString& shown) { return shown; }},
        {"lock screen: the target",
         [&](Studio&, const QString& name) {
             // targetMissing selects the verdict that quotes the path.
             LockResolverPresenter::ScanFacts facts;
             facts.targetMissing = true;
             return LockResolverPresenter::verdict(u"/media/"_s + name, 0, facts, VexaLanguage::en)
                 .text;
         },
         [](const QString& shown) { return u"The path does not exist: /media/"_s + shown; }},
        {"lock screen: what else holds it",
         [&](Studio&, const QString& name) {
             LockResolverPresenter::ScanFacts facts;
             facts.holders.push_back(
                 {LockTargetHolder::Kind::attachedImage, u"/home/me/"_s + name, u"/dev/loop7"_s});
             return LockResolverPresenter::verdict(u"/media/USB"_s, 0, facts, VexaLanguage::en)
                 .holderLines.value(0);
         },
         [](const QString& shown) {
             return u"Disk image /home/me/"_s + shown + u" is attached as /dev/loop7"_s;
         }},
        {"speed test: the home chip",
         [&](Studio&, const QString& name) {
             return BenchmarkPresenter::homeChip({namedVolume(name)}, u"/media/me/stick/home"_s)
                 .label;
         },
         [](const QString& shown) { return shown; }},
        {"speed test: a volume's chip",
         [&](Studio& s, const QString& name) {
             s.fake().disks = {usbDisk(u"disk4"_s, {namedVolume(name)})};
             Studio::wait(s.vm().refreshAll());
             BenchmarkScreenModel screen;
             screen.setViewModelObject(&s.vm());
             // The volume's chip is the second one here, hence index 1; a missing chip gives an
             // empty label.
             return screen.chips().value(1).toMap().value(u"label"_s).toString();
         },
         [](const QString& shown) { return shown; }},
        {"speed test: the target folder",
         [&](Studio& s, const QString& name) {
             BenchmarkScreenModel screen;
             screen.setViewModelObject(&s.vm());
             s.vm().setBenchmarkTargetPath(u"/media/me/"_s + name);
             return screen.targetPathText();
         },
         [](const QString& shown) { return u"/media/me/"_s + shown; }},
        {"speed test: a run's volume",
         [&](Studio&, const QString& name) {
             DiskBenchmarkResult run;
             // The suffix is part of the same string, so the escaping must change the name alone
             // and leave " (Home)" as it is.
             run.volumeName = name + u" (Home)"_s;
             return BenchmarkPresenter::runRecord(run).value(u"volumeName"_s).toString();
         },
         [](const QString& shown) { return shown + u" (Home)"_s; }},
        {"health card: the drive's model",
         [&](Studio&, const QString& name) {
             NVMeSmartReport report;
             report.modelName = name;
             return BenchmarkPresenter::smartCardRecord(report, VexaLanguage::en)
                 .value(u"modelName"_s)
                 .toString();
         },
         [](const QString& shown) { return shown; }},
    };
    // Each pair of surface and name gets a new Studio, so a toast, disk list or fake handler from
    // one pair cannot answer for the next.
    for (const auto& surface : surfaces) {
        for (const Name& n : names) {
            SCOPED_TRACE(std::string(surface.surface) + ": " + n.shown.left(40).toStdString());
            Studio s;
            EXPECT_EQ(surface.show(s, n.name), surface.expected(n.shown));
        }
    }
}

// A lock row from a real scan: a program under each hostile name holding a file of that name.
// The row shows both as the command-line tool writes them, a byte that is no UTF-8 as \xNN
// (not as a replacement character), a line feed as \x0a (not in lsof's own form, \n); a name
// that holds a backslash or caret of its own, as it is.
TEST(HostileNames, ALockRowFromARealScanShowsTheBytesEscaped)
{
    VEXA_REQUIRE(QFileInfo(QString::fromLatin1(detail::kLsofPath)).isExecutable(),
                 "lsof is missing");
    guiApplication();
    QTemporaryDir programs;
    QTemporaryDir files;
    // Canonical, since /proc gives a file's path with links resolved: with a temporary folder
    // reached through a link, a comparison like the one with descriptor 3 below would not match.
    const QByteArray programFolder =
        QFile::encodeName(QFileInfo(programs.path()).canonicalFilePath());
    const QString fileFolder = QFileInfo(files.path()).canonicalFilePath();
    const QByteArray sleepProgram = vexa::test::readFile(QStringLiteral("/bin/sleep"));
    ASSERT_FALSE(sleepProgram.isEmpty());
    std::vector<vexa::test::HostileName> names = vexa::test::hostileNames();
    // Read as lsof writes a line feed and an escape, but the name's own backslash and caret.
    names.push_back({"a backslash and a caret", "a\\nb^[c", u"a\\nb^[c"_s});
    for (const vexa::test::HostileName& n : names) {
        SCOPED_TRACE(n.what);
        // The program's own copy of sleep, so that the kernel names the process by its file.
        const QByteArray program = programFolder + '/' + n.bytes;
        const QByteArray file = QFile::encodeName(fileFolder) + '/' + n.bytes;
        // Removed here: QTemporaryDir cannot remove a name that is no UTF-8.
        const auto removeFiles = qScopeGuard([&] {
            ::unlink(program.constData());
            ::unlink(file.constData());
        });
        // Mode 0700 lets the copy be run. writeBytes has closed it by now, as it must, because the
        // kernel refuses to run a file that is still open for writing.
        ASSERT_TRUE(writeBytes(program, sleepProgram, 0700));
        ASSERT_TRUE(writeBytes(file, {}, 0600));

        // "holder" becomes $0, the program $1 and the file $2. The shell opens the file as
        // descriptor 3, and exec then turns it into the program under the same process id, so pid
        // is that of the holder. The arguments are raw bytes from end to end, with no QString
        // between.
        const char* argv[] = {
            "/bin/sh",        "-c",   "exec \"$1\" 600 3<\"$2\"", "holder", program.constData(),
            file.constData(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(
            ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        // Declared after removeFiles, it runs before it, so the process has ended when its files
        // go. waitpid collects the killed child, which would otherwise stay as a zombie until the
        // test program ends.
        const auto reap = qScopeGuard([pid] {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        });
        const QByteArray fd3 = "/proc/" + QByteArray::number(pid) + "/fd/3";
        const auto holding = [&] {
            char target[4096];
            // readlink adds no terminating zero, so the result is built from the returned length.
            // A negative value means the link could not be read, for example because descriptor 3
            // is not open yet.
            const ssize_t got = ::readlink(fd3.constData(), target, sizeof target);
            return got > 0 && QByteArray(target, got) == file;
        };
        QElapsedTimer waited;
        waited.start();
        // posix_spawn can return before the shell has opened the file, so the link is polled every
        // 10 ms for up to 10 s. The assertion after the loop decides, whichever way it ended.
        while (!holding() && waited.elapsed() < 10000)
            QThread::msleep(10);
        ASSERT_TRUE(holding());

        std::vector<VolumeLockProcess> found;
        // Other processes are left out by pid. Exactly one record must remain, so the one open
        // file may give neither no row nor two.
        for (const VolumeLockProcess& record : VolumeLockResolver().scanLocks(fileFolder))
            if (record.pid == pid)
                found.push_back(record);
        ASSERT_EQ(found.size(), 1u);
        LockProcessListModel model;
        model.setList(LockProcessList::build(found));
        const auto row = [&](const char* role) {
            return model.data(model.index(0), model.roleNames().key(role)).toString();
        };
        EXPECT_EQ(row("processName"), n.shown);
        EXPECT_EQ(row("lockedPath"), fileFolder + u'/' + n.shown);
    }
}
