#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sys/types.h>
#include <utility>
#include <vector>

class QCoreApplication;

namespace vexa::test {

// Empty when the test may run here; else the reason it cannot (not root, no loop devices...).
QString missingRootPrivilege();
// True when VEXA_REQUIRE_PRIVILEGED=1: a test that cannot run must fail instead of skipping.
bool privilegedRequired();

// Skips the test (or fails it under VEXA_REQUIRE_PRIVILEGED=1) unless it runs as root with
// loop devices available.
#define VEXA_REQUIRE_ROOT()                                                                        \
    do {                                                                                           \
        const QString vexaWhy_ = ::vexa::test::missingRootPrivilege();                             \
        if (!vexaWhy_.isEmpty()) {                                                                 \
            if (::vexa::test::privilegedRequired())                                                \
                FAIL() << "privileged test cannot run: " << vexaWhy_.toStdString();                \
            else                                                                                   \
                GTEST_SKIP() << vexaWhy_.toStdString();                                            \
        }                                                                                          \
    } while (0)

// Same rule for any other facility a test needs (a session bus, Xvfb, a tool).
#define VEXA_REQUIRE(condition, reason)                                                            \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            if (::vexa::test::privilegedRequired())                                                \
                FAIL() << "required facility missing: " << (reason);                               \
            else                                                                                   \
                GTEST_SKIP() << (reason);                                                          \
        }                                                                                          \
    } while (0)

struct CommandResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return exitCode == 0; }
};

// Runs a program synchronously (no shell). Standard input gets `input`.
CommandResult run(const QString& program, const QStringList& args, const QByteArray& input = {},
                  int timeoutMs = 120000);

// Runs `script` with /bin/sh in a mount namespace of its own (private propagation), `args` as
// its $0, $1, ... Its copies of other programs' loop-device and FUSE mounts are dropped first
// (drop-foreign-mounts.sh): while they last they keep those devices busy.
CommandResult runInOwnMountNamespace(const QString& script, const QStringList& args,
                                     int timeoutMs = 120000);

// The process's application object (timers, queued calls and D-Bus deliveries need one): the
// one that exists, else a QCoreApplication made on first use and kept for the process's life.
QCoreApplication& coreApplication();

// Runs the event loop of this thread until `condition` holds or `timeoutMs` passes; returns
// whether it holds. Needs a QCoreApplication (or a subclass) to exist.
bool processEventsUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
// Looks at `condition` every `pollMs` until it holds or `timeoutMs` has passed, without
// running an event loop (for conditions outside this process); whether it holds.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs = 50);

// This process's children (made by any of its threads) that have not been reaped, with the
// state the kernel gives each ('Z' for one that has ended).
std::vector<std::pair<pid_t, char>> childProcesses();

// The built bundle (VexaDisk.app) and its parts.
QString bundleDir();
QString bundleHelper(const QString& name);  // Contents/Helpers/<name>
QString bundleProgram(const QString& name); // Contents/MacOS/<name>
QString sourceDir();

// Writes `bytes` to the file at `path` (replacing it), making its folder when missing.
void writeFile(const QString& path, const QByteArray& bytes);
// The whole content of a file; empty when it cannot be read.
QByteArray readFile(const QString& path);
// The first `size` bytes of a file (or of a device); empty when it cannot be read.
QByteArray readFileHead(const QString& path, qint64 size);
// `size` bytes of a fixed pattern that no run of zeros or repeated block can pass for.
QByteArray bytePattern(qint64 size);

// The first bytes of files packed in ways the flash cannot unpack, one for each form each
// packing comes in, with the name the refusal gives the packing.
struct PackedHead {
    const char* name;
    QByteArray bytes;
};
std::vector<PackedHead> packingsNotUnpacked();

// An XML property-list document around `body` (the top-level element and its contents).
QByteArray xmlPlist(const QString& body);

// Writes an executable /bin/sh script (owner only) with `body` below its first line, making
// its folder when missing; returns `path`.
QString writeScript(const QString& path, const QByteArray& body);

// A copy of the built bundle at `app` (a VexaDisk.app folder): its Info.plist, the real
// vexadisk-cli and, in place of the bundled disk tool, a /bin/sh script with `diskToolBody`.
// Returns the copied vexadisk-cli.
QString copyBundleWithDiskTool(const QString& app, const QByteArray& diskToolBody);

// A disk-tool body for copyBundleWithDiskTool(): it passes everything on to the bundled disk
// tool, but refuses to mount, unmount or eject any disk but `identifiers` (exit 1, "not made by
// this test"), so that an eject of all external disks touches only the test's own.
QByteArray diskToolGuardedTo(const QStringList& identifiers);

// The identifier the bundled disk tool gives the whole disk at `node` (/dev/loopN), or empty
// when it lists none there.
QString bundledDiskIdForNode(const QString& node);

// What runUnderDescriptorLimits came to.
struct DescriptorLimitRuns {
    int told = 0;      // runs that started and were given to `check`
    bool done = false; // a run under some limit was done (`isDone`)
};
// Runs `command` (a program and its arguments) under each limit of open descriptors from 4 up
// to 64, with no descriptor of the test's beyond the standard streams, until a run is done
// (`isDone`); every other run that started is given to `check`. Below some limit the program's
// libraries cannot even be loaded: such a run never started, and comes only before any that did.
DescriptorLimitRuns
runUnderDescriptorLimits(const QStringList& command,
                         const std::function<bool(const CommandResult&)>& isDone,
                         const std::function<void(const CommandResult&)>& check);

// The disk tool's standard error without the progress lines it writes as it works (the steps
// it takes, what an unmount still writes): its reason's forms and its words.
QByteArray withoutProgressLines(const QByteArray& toolErr);

// The mount namespaces of the machine's processes now, by their nsfs names ("mnt:[4026531841]").
std::set<QByteArray> mountNamespacesNow();

// Runs `eject` (an eject by the bundled disk tool) and asks it again a moment later, a few
// times, only while it is refused as busy (status 4) naming holders that are each gone by now or
// in a mount namespace made since `before` (mountNamespacesNow) was taken: a namespace being made
// by another program starts as a copy of the machine's mounts, the test's volume too, and drops
// what is not its own a moment later. A holder of any other kind named is what the eject says.
CommandResult ejectPastNamespacesBeingMade(const std::function<CommandResult()>& eject,
                                           const std::set<QByteArray>& before);

class LoopDisk;
// Makes an ext4 volume on `node` (the whole of `disk` or one of its partitions) and mounts it;
// its mount point in `point` and the disk's identifier (bundledDiskIdForNode) in `id`.
::testing::AssertionResult mountNewVolume(LoopDisk& disk, const QString& node, QString* point,
                                          QString* id);

// Asks the kernel for the partition nodes of a loop disk (`device`, /dev/loopN) and waits, bounded
// at about 5 s, until `firstPartition` exists; asks again while it does not (a table re-read can
// lose a race with another program opening the device). True once the node exists.
bool addLoopPartitions(const QString& device, const QString& firstPartition);

// Drops the partition nodes a loop disk (`device`, /dev/loopN) still has from an image that was
// attached there before (partx's partitions outlive the loop's detach).
void dropLoopPartitions(const QString& device);

// True while the loop device `device` (/dev/loopN) is attached to the file `backingFile` (also
// when that file has been deleted since). A loop device's name is reused by the next program
// that attaches one, so a test acts on a loop device only while this holds.
bool loopBackedBy(const QString& device, const QString& backingFile);
// Detaches `device` (its partitions first) only while it is backed by `backingFile`; a device
// that has gone to another program meanwhile is left alone. True when it was ours.
bool detachLoopBackedBy(const QString& device, const QString& backingFile);
// Detaches `device` (its partitions first) only while `ours` holds for the file it is attached
// to (the kernel's backing_file text), checked and done on one open descriptor so that the
// binding cannot change in between. True when it was detached.
bool detachLoopIf(const QString& device, const std::function<bool(const QString& backing)>& ours);

// A loop device over a file the test made itself, wherever it lies (LoopDisk makes a file of
// its own), attached with losetup's `options` (such as --read-only). Detached at the end, only
// while it is still over that file.
class FileLoopDevice {
public:
    explicit FileLoopDevice(const QString& file, const QStringList& options = {});
    ~FileLoopDevice();
    FileLoopDevice(const FileLoopDevice&) = delete;
    FileLoopDevice& operator=(const FileLoopDevice&) = delete;

    bool isValid() const { return !device_.isEmpty(); }
    QString error() const { return error_; }
    QString device() const { return device_; } // /dev/loopN

private:
    QString file_;
    QString device_;
    QString error_;
};

// A loop device over a sparse image file made by the test. Everything it made (mounts under
// its partitions, the loop device, the file) is undone in the destructor, also after a failed
// assertion.
class LoopDisk {
public:
    // sizeMiB: size of the backing file. sfdiskScript: when not empty, partitions the image
    // with sfdisk before attaching and adds the partitions with partx.
    explicit LoopDisk(qint64 sizeMiB, const QString& sfdiskScript = {});
    ~LoopDisk();
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    bool isValid() const { return !device_.isEmpty(); }
    QString error() const { return error_; }
    QString device() const { return device_; }      // /dev/loopN
    QString name() const { return device_.mid(5); } // loopN
    QString imagePath() const { return imagePath_; }
    QString partition(int number) const; // /dev/loopNpM
    // Makes a file system (mkfs.<type>) on a node of this disk; returns false with error() set.
    bool makeFileSystem(const QString& node, const QString& type, const QString& label = {});
    // Mounts a node of this disk on a fresh folder the disk cleans up; returns the mount point.
    QString mount(const QString& node);
    // Detaches now (the destructor then has nothing left to do).
    void detach();
    // True while this disk's image is still attached to its loop device (a tool under test
    // may have detached it).
    bool isAttached() const;

private:
    QTemporaryDir dir_;
    QString imagePath_;
    QString device_;
    QString error_;
    QStringList mountPoints_;
};

// True when the bundled programs were built with their test hooks (VEXA_TEST_HOOKS).
bool testHooksBuilt();

// Skips the test (or fails it under VEXA_REQUIRE_PRIVILEGED=1) unless the bundled programs
// have their test hooks.
#define VEXA_REQUIRE_TEST_HOOKS()                                                                  \
    VEXA_REQUIRE(::vexa::test::testHooksBuilt(), "built without test hooks")

// The bundled disk tool's test hook: loop devices backed by the files it names (the images the
// test made, such as LoopDisk::imagePath()) are reported as removable USB media to the disk
// tools this process starts while this object lives, so that a flash or an eject of external
// drives can be tried on them. A disk is named by its backing file, never by its kernel name
// (loop7): once the test's loop device is detached, that name goes to whoever attaches the next
// one. The paths go to a file of this object's own, named in this process's environment
// (VEXA_TEST_REMOVABLE_LOOPS); nothing machine-wide changes. Only builds with test hooks
// honour it.
class RemovableLoopSetting {
public:
    explicit RemovableLoopSetting(const QStringList& backingFiles);
    ~RemovableLoopSetting();
    RemovableLoopSetting(const RemovableLoopSetting&) = delete;
    RemovableLoopSetting& operator=(const RemovableLoopSetting&) = delete;

private:
    QTemporaryDir dir_;
    bool hadPrevious_ = false;
    QByteArray previous_;
};

// A file the test made (`sizeMiB` of zeros, sparse) attached as a loop device; detached when
// it goes, only while the device is still backed by that file. The file stays.
class AttachedFile {
public:
    AttachedFile(const QString& file, qint64 sizeMiB);
    ~AttachedFile();
    AttachedFile(const AttachedFile&) = delete;
    AttachedFile& operator=(const AttachedFile&) = delete;
    QString device() const { return device_; } // /dev/loopN; empty when attaching failed

private:
    QString file_;
    QString device_;
};

// A small tmpfs named `source` mounted on `point` (made when missing), a folder the test made;
// unmounted when it goes.
class TmpfsMount {
public:
    TmpfsMount(const QString& point, const QString& source);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool isMounted() const { return mounted_; }

private:
    QString point_;
    bool mounted_ = false;
};

} // namespace vexa::test
