// What the lock resolver says of a volume that something really keeps in use, each cause made
// by the test on a loop disk of its own (root only): the scan and the facts the engine finds,
// read by the screen's verdict in both languages.
#include "Engine/VolumeLockResolver.h"
#include "Views/Presenters/LockResolverPresenter.h"

#include "System/VexaProcessError.h"

#include "VexaPlantedNamespaces.h"
#include "VexaTestFuse.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/io_uring.h>
#include <memory>
#include <set>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/swap.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

extern char** environ;

using namespace LockResolverPresenter;

namespace {

bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        if (condition())
            return true;
        QThread::msleep(10);
    }
    return false;
}

QString linkOf(pid_t pid, const char* what)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
}

ino_t namespaceOf(long pid)
{
    struct stat st {};
    return ::stat(QStringLiteral("/proc/%1/ns/mnt").arg(pid).toUtf8().constData(), &st) == 0
               ? st.st_ino
               : 0;
}

// One cause set up on a fresh ext4 loop disk: what it made is undone in reverse order, before
// the disk itself goes.
struct Scene {
    vexa::test::LoopDisk disk{32};
    QString volume; // the disk's mount point
    std::vector<std::function<void()>> undo;
    std::set<ino_t> namespaces; // mount namespaces the scene made
    QStringList keepers;        // nsfs files the scene bound, each keeping a namespace
    QStringList holderLinesEn, holderLinesTr;
    // What the disk tool's eject of the disk then says (-1: not asked): its status, and words
    // its message holds. Refused as busy (4), the volume stays mounted.
    int ejectStatus = -1;
    QString ejectSays;
    // A file system that does not answer whose exemption from the scan would pass over where the
    // target is held: the scan then says that it does not answer, never that nothing holds it.
    QString silent;
    ~Scene()
    {
        for (auto it = undo.rbegin(); it != undo.rend(); ++it)
            (*it)();
    }

    // Binds `folder` (made when missing) on a fresh folder outside the volume, unbound at the
    // end; returns that folder's path.
    QString bindOutside(const QString& folder)
    {
        auto outside = std::make_shared<QTemporaryDir>();
        EXPECT_TRUE(QDir().mkpath(folder) && outside->isValid());
        const QString bound = QFileInfo(outside->path()).canonicalFilePath();
        EXPECT_EQ(::mount(QFile::encodeName(folder).constData(),
                          QFile::encodeName(bound).constData(), nullptr, MS_BIND, nullptr),
                  0);
        undo.push_back(
            [outside, bound] { ::umount2(QFile::encodeName(bound).constData(), MNT_DETACH); });
        return bound;
    }

    // Makes a swap file at `swap` and switches it on until the end; it is what holds the volume.
    void switchOnSwapFile(const QString& swap)
    {
        QFile file(swap);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)); // swap takes no holes: zeros written
        EXPECT_EQ(file.write(QByteArray(16 * 1024 * 1024, '\0')), 16 * 1024 * 1024);
        file.close();
        EXPECT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        EXPECT_TRUE(vexa::test::run(QStringLiteral("/sbin/mkswap"), {swap}).ok());
        const QByteArray path = QFile::encodeName(swap);
        EXPECT_EQ(::swapon(path.constData(), 0), 0) << std::strerror(errno);
        undo.push_back([path] { ::swapoff(path.constData()); });
        holderLinesEn = {QStringLiteral("Swap file ") + swap + QStringLiteral(" is in use")};
        holderLinesTr = {QString::fromUtf8("Takas dosyası ") + swap +
                         QString::fromUtf8(" kullanımda")};
    }

    // A folder of the scene's own (links resolved), kept to the end.
    QString folder()
    {
        auto dir = std::make_shared<QTemporaryDir>();
        undo.push_back([dir] {});
        return QFileInfo(dir->path()).canonicalFilePath();
    }

    // A file system of the scene's own that stops answering once the scene is set up (until its
    // end), mounted on a new folder in `parent`; its mount point.
    QString silentFileSystemIn(const QString& parent)
    {
        auto fuse = std::make_shared<vexa::test::TestFuse>(QStringLiteral("vexa-silent"), parent);
        EXPECT_TRUE(fuse->isValid()) << fuse->error().toStdString();
        undo.push_back([fuse]() mutable { fuse.reset(); });
        stall = [weak = std::weak_ptr(fuse)] {
            if (const auto fuse = weak.lock())
                fuse->setMode(vexa::test::TestFuse::Mode::hang);
        };
        silent = fuse->mountPoint();
        return silent;
    }
    std::function<void()> stall;

    // Folders `names` made in `parent`; the first of them.
    static QString makeFolders(const QString& parent, const QStringList& names)
    {
        for (const QString& name : names)
            EXPECT_TRUE(QDir().mkpath(parent + QLatin1Char('/') + name));
        return parent + QLatin1Char('/') + names.first();
    }

    // Runs `script` in the overlay's own namespace (with `namespaceWith`, "--propagation" and
    // it, in a new mount namespace whose copies of other programs' loop, FUSE and overlay
    // mounts go first, the volume's staying) until it runs sleep: its "$1" is the volume, "$2"
    // the overlay's mount point, "$3" the disk's node. The overlay there is unmounted at the end.
    pid_t overlayBy(const QString& script, const QString& merged,
                    const char* namespaceWith = nullptr)
    {
        const QByteArray volumeBytes = QFile::encodeName(volume);
        const QByteArray mergedBytes = QFile::encodeName(merged);
        const QByteArray device = QFile::encodeName(disk.device());
        const QByteArray drop = QFile::encodeName(
            vexa::test::sourceDir() + QStringLiteral("/Tests/Support/drop-foreign-mounts.sh"));
        const QByteArray body =
            (namespaceWith ? QByteArray("/bin/sh \"$4\" \"$3\" && ") : QByteArray()) +
            script.toUtf8();
        std::vector<const char*> argv;
        if (namespaceWith)
            argv = {"/usr/bin/unshare", "--mount", "--propagation", namespaceWith, "/bin/sh"};
        else
            argv = {"/bin/sh"};
        for (const char* arg : {"-c", body.constData(), "sh", volumeBytes.constData(),
                                mergedBytes.constData(), device.constData(), drop.constData()})
            argv.push_back(arg);
        const pid_t pid = spawn(argv);
        EXPECT_TRUE(waitFor([&] {
            return linkOf(pid, "exe").endsWith(QLatin1String("/sleep")) &&
                   (!namespaceWith || namespaceOf(pid) != namespaceOf(::getpid()));
        }));
        if (namespaceWith)
            namespaces.insert(namespaceOf(pid));
        else
            undo.push_back([mergedBytes] { ::umount2(mergedBytes.constData(), MNT_DETACH); });
        return pid;
    }

    // The lines and the eject's refusal for an overlay mounted at `merged` (in the namespace of
    // process `pid`, 0: this one) that stacks `layer`, a folder of the volume's, or (not
    // `placed`) whose folder `layer` cannot be placed.
    void overlayHolds(const QString& layer, const QString& merged, bool placed, pid_t pid = 0)
    {
        const QString p = QString::number(pid);
        const QString in =
            pid ? QStringLiteral(" in another mount namespace (PID ") + p + QLatin1Char(')')
                : QString();
        const QString inTr = pid ? QString::fromUtf8("başka bir bağlama ad alanında (PID ") + p +
                                       QStringLiteral(") ")
                                 : QString();
        if (placed) {
            holderLinesEn << layer + QStringLiteral(" is a layer of the overlay mounted at ") +
                                 merged + in;
            holderLinesTr << layer + QStringLiteral(",") +
                                 (pid ? QStringLiteral(" ") + inTr : QStringLiteral(" ")) + merged +
                                 QString::fromUtf8(
                                     " konumuna bağlı katmanlı dosya sisteminin bir katmanı");
        } else {
            holderLinesEn << QStringLiteral("could not tell where the folder ") + layer +
                                 QStringLiteral(" of the overlay mounted at ") + merged + in +
                                 QStringLiteral(" lies");
            holderLinesTr << inTr + merged +
                                 QString::fromUtf8(" konumuna bağlı katmanlı dosya sisteminin ") +
                                 layer +
                                 QString::fromUtf8(" klasörünün nerede olduğu anlaşılamadı");
        }
        ejectStatus = 4;
        ejectSays =
            (placed ? layer + QStringLiteral(" is a layer of the overlay mounted at ") + merged
                    : QStringLiteral("could not tell where the folder ") + layer +
                          QStringLiteral(" of the overlay mounted at ") + merged) +
            (pid ? QStringLiteral(" in another mount namespace") : QString());
    }

    // A shell script that makes the overlay mounted at `merged` (a shell word) the root of its
    // mount namespace, as a container engine does, lets go of the old root and writes to a file
    // there from /bin/sleep.
    static QString pivotInto(const QString& merged)
    {
        return QStringLiteral("/bin/mkdir -p \"%1/proc\" && /bin/mount -t proc proc \"%1/proc\" && "
                              "cd \"%1\" && /usr/sbin/pivot_root . . && /bin/umount -l . && "
                              "cd / && exec 3>>/log && exec /bin/sleep 600")
            .arg(merged);
    }

    // A file of the volume that only the kernel knows of: opened by a child, put in flight in a
    // unix socket (`inFlight`, sent and not received) or registered with io_uring, then closed;
    // the child sleeps until it is killed at the end. What the lock scan and the eject then say.
    void holdOutOfSight(bool inFlight)
    {
        const QByteArray file = QFile::encodeName(volume + QStringLiteral("/hidden"));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only system calls: the test runs threads of its own.
            ::close(ready[0]);
            const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            bool held = false;
            if (fd >= 0 && inFlight) {
                int pair[2];
                char byte = 'x';
                iovec data{&byte, 1};
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
                msghdr message{};
                message.msg_iov = &data;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                cmsghdr* rights = CMSG_FIRSTHDR(&message);
                rights->cmsg_level = SOL_SOCKET;
                rights->cmsg_type = SCM_RIGHTS;
                rights->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
                held = ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) == 0 &&
                       ::sendmsg(pair[0], &message, 0) == 1;
            } else if (fd >= 0) {
                io_uring_params params{};
                const int ring = int(::syscall(__NR_io_uring_setup, 4, &params));
                held = ring >= 0 &&
                       ::syscall(__NR_io_uring_register, ring, IORING_REGISTER_FILES, &fd, 1) == 0;
            }
            if (fd >= 0)
                ::close(fd);
            const char said = held ? '1' : '0';
            (void)!::write(ready[1], &said, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        ASSERT_GT(pid, 0);
        undo.push_back([pid] {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        });
        char said = '0';
        EXPECT_EQ(::read(ready[0], &said, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(said, '1') << (inFlight ? "no file in flight" : "no file registered");
        holderLinesEn = {volume + QStringLiteral(" is in use by something the scan cannot name")};
        holderLinesTr = {volume + QString::fromUtf8(" taramanın adlandıramadığı bir şey "
                                                    "tarafından kullanılıyor")};
        // The eject's unmount is refused as the kernel refuses it.
        ejectStatus = 4;
        ejectSays = volume + QStringLiteral(" is busy");
    }

    // A process that keeps `file` open for appending (made when missing); killed at the end.
    pid_t appendTo(const QString& file)
    {
        const QByteArray path = QFile::encodeName(file);
        const pid_t pid = spawn(
            {"/bin/sh", "-c", "exec 3>>\"$1\" && exec /bin/sleep 600", "sh", path.constData()});
        EXPECT_TRUE(waitFor([&] { return linkOf(pid, "exe").endsWith(QLatin1String("/sleep")); }));
        return pid;
    }

    // Starts `argv` (a program by absolute path); killed and reaped at the end.
    pid_t spawn(std::vector<const char*> argv)
    {
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()),
                          environ) != 0)
            return -1;
        undo.push_back([pid] {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        });
        return pid;
    }
};

// What holds the target besides processes, as far as the scene made it: other programs on a
// shared machine make mount namespaces of their own now and then, each holding a copy of every
// mount of the moment (this test's too) for as long as it lasts. Namespaces that cannot be
// looked into are the scene's, or those planted on this machine on purpose and no others.
std::vector<LockTargetHolder> heldByScene(const LockTargetFacts& facts, const Scene& scene,
                                          const QString& target)
{
    std::vector<LockTargetHolder> holders;
    QStringList planted;
    for (const LockTargetHolder& holder : facts.holders) {
        const bool scenes = holder.pid > 0 ? scene.namespaces.count(namespaceOf(holder.pid)) > 0
                                           : scene.keepers.contains(holder.keeper);
        // What another namespace holds: a mount there, or an overlay mounted there.
        const bool elsewhere = holder.kind == LockTargetHolder::Kind::otherNamespaceMount ||
                               ((holder.kind == LockTargetHolder::Kind::overlayLayer ||
                                 holder.kind == LockTargetHolder::Kind::unplacedOverlayLayer) &&
                                (holder.pid > 0 || !holder.keeper.isEmpty()));
        if (holder.kind == LockTargetHolder::Kind::uncheckedNamespace && !scenes)
            planted << holder.keeper;
        else if (!elsewhere || scenes)
            holders.push_back(holder);
    }
    EXPECT_EQ(planted, vexa::test::plantedUncheckedKeepersFor(target));
    return holders;
}

} // namespace

TEST(LockVerdictOnThisMachine, EachCauseOfABusyVolumeKeepsItFromBeingCalledSafe)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo(QStringLiteral("/usr/bin/lsof")).isExecutable(), "lsof is missing");

    const QString stillInUse =
        QString::fromUtf8("No process holds it open, but it is still in use — not safe to eject:");
    const QString stillInUseTr = QString::fromUtf8(
        "Hiçbir süreç onu açık tutmuyor, ancak hâlâ kullanımda — çıkarmak güvenli değil:");
    const QString unchecked = QString::fromUtf8("No process holds it open, but not every mount "
                                                "namespace could be checked — it may still be in "
                                                "use:");
    const QString uncheckedTr =
        QString::fromUtf8("Hiçbir süreç onu açık tutmuyor, ancak her bağlama "
                          "ad alanı denetlenemedi — hâlâ kullanımda "
                          "olabilir:");
    struct Case {
        const char* what;
        // Makes the cause on the scene's mounted volume; returns the target to scan.
        std::function<QString(Scene&)> setUp;
        Verdict verdict;
        QString en, tr;
    } cases[] = {
        {"a folder on the volume, a process working elsewhere on it",
         [](Scene& s) {
             const QString folder = s.volume + QStringLiteral("/photos");
             const QString elsewhere = s.volume + QStringLiteral("/work");
             EXPECT_TRUE(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
             const QByteArray dir = QFile::encodeName(elsewhere);
             const pid_t pid = s.spawn(
                 {"/bin/sh", "-c", "cd \"$1\" && exec /bin/sleep 600", "sh", dir.constData()});
             EXPECT_TRUE(waitFor([&] {
                 return linkOf(pid, "cwd") == elsewhere &&
                        linkOf(pid, "exe").endsWith(QLatin1String("/sleep"));
             }));
             return folder;
         },
         Verdict::nothingHoldsItem, QStringLiteral("Nothing holds this item open."),
         QString::fromUtf8("Bu öğeyi açık tutan hiçbir şey yok.")},
        {"a swap file on it in use",
         [](Scene& s) {
             s.switchOnSwapFile(s.volume + QStringLiteral("/swapfile"));
             return s.volume;
         },
         Verdict::heldByImageOrMount, stillInUse, stillInUseTr},
        {"still mounted in another mount namespace",
         [](Scene& s) {
             // The namespace keeps only this volume, mounted at a folder of the test's: its
             // copies of other programs' loop mounts go first (they would keep those busy).
             auto there = std::make_shared<QTemporaryDir>();
             s.undo.push_back([there] {});
             const QByteArray drop = QFile::encodeName(
                 vexa::test::sourceDir() + QStringLiteral("/Tests/Support/drop-foreign-mounts.sh"));
             const QByteArray device = QFile::encodeName(s.disk.device());
             const QByteArray point = QFile::encodeName(there->path());
             const pid_t pid =
                 s.spawn({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
                          "-c", "/bin/sh \"$1\" && /bin/mount \"$2\" \"$3\" && exec /bin/sleep 600",
                          "sh", drop.constData(), device.constData(), point.constData()});
             EXPECT_TRUE(waitFor([&] {
                 return linkOf(pid, "exe").endsWith(QLatin1String("/sleep")) &&
                        namespaceOf(pid) != namespaceOf(::getpid());
             }));
             s.namespaces.insert(namespaceOf(pid));
             const QString p = QString::number(pid);
             s.holderLinesEn = {
                 s.disk.device() + QStringLiteral(" is still mounted at ") + there->path() +
                 QStringLiteral(" in another mount namespace (PID ") + p + QStringLiteral(")")};
             s.holderLinesTr = {
                 s.disk.device() + QString::fromUtf8(", başka bir bağlama ad alanında (PID ") + p +
                 QStringLiteral(") ") + there->path() + QString::fromUtf8(" konumuna hâlâ bağlı")};
             return s.volume;
         },
         Verdict::heldByImageOrMount, stillInUse, stillInUseTr},
        {"still mounted in a mount namespace no process is in, kept by its nsfs file",
         [](Scene& s) {
             // `unshare --mount=FILE` binds the namespace's file at FILE and ends: no process
             // stays in the namespace. The kernel binds it only on a private mount: a tmpfs of
             // the test's own.
             auto there = std::make_shared<QTemporaryDir>();
             const QString keepFolder = there->path() + QStringLiteral("/keep");
             auto tmpfs =
                 std::make_shared<vexa::test::TmpfsMount>(keepFolder, QStringLiteral("vexa-keep"));
             s.undo.push_back([there, tmpfs]() mutable { tmpfs.reset(); });
             EXPECT_TRUE(tmpfs->isMounted());
             EXPECT_EQ(::mount(nullptr, QFile::encodeName(keepFolder).constData(), nullptr,
                               MS_PRIVATE, nullptr),
                       0);
             const QString keeper = keepFolder + QStringLiteral("/ns");
             const QString point = there->path() + QStringLiteral("/mnt");
             vexa::test::writeFile(keeper, {});
             EXPECT_TRUE(QDir().mkpath(point));
             const auto made = vexa::test::run(
                 QStringLiteral("/bin/sh"),
                 {vexa::test::sourceDir() +
                      QStringLiteral("/Tests/Support/keep-mount-namespace.sh"),
                  keeper, QStringLiteral("/bin/sh \"$1\" && /bin/mount \"$2\" \"$3\""),
                  QStringLiteral("sh"),
                  vexa::test::sourceDir() + QStringLiteral("/Tests/Support/drop-foreign-mounts.sh"),
                  s.disk.device(), point});
             EXPECT_TRUE(made.ok()) << made.err.toStdString();
             // Unbound, the namespace ends and its mount with it.
             s.undo.push_back(
                 [keeper] { ::umount2(QFile::encodeName(keeper).constData(), MNT_DETACH); });
             s.keepers.append(keeper);
             s.holderLinesEn = {s.disk.device() + QStringLiteral(" is still mounted at ") + point +
                                QStringLiteral(" in another mount namespace (kept by ") + keeper +
                                QStringLiteral(")")};
             s.holderLinesTr = {
                 s.disk.device() + QString::fromUtf8(", başka bir bağlama ad alanında (tutan: ") +
                 keeper + QStringLiteral(") ") + point + QString::fromUtf8(" konumuna hâlâ bağlı")};
             s.ejectStatus = 4;
             s.ejectSays = s.disk.device() + QStringLiteral(" is still mounted at ") + point +
                           QStringLiteral(" in another mount namespace (kept by ") + keeper +
                           QStringLiteral(")");
             return s.volume;
         },
         Verdict::heldByImageOrMount, stillInUse, stillInUseTr},
        {"a swap file on it switched on through a bind path",
         [](Scene& s) {
             s.switchOnSwapFile(s.bindOutside(s.volume + QStringLiteral("/swap")) +
                                QStringLiteral("/swapfile"));
             // The disk tool counts a disk that serves as swap as part of the running system.
             s.ejectStatus = 1;
             s.ejectSays = QStringLiteral(" holds the running system");
             return s.volume;
         },
         Verdict::heldByImageOrMount, stillInUse, stillInUseTr},
        {"an image on it attached through a bind mount, then deleted",
         [](Scene& s) {
             const QString image =
                 s.bindOutside(s.volume + QStringLiteral("/images")) + QStringLiteral("/stick.img");
             auto attached = std::make_shared<vexa::test::AttachedFile>(image, 4);
             s.undo.push_back([attached]() mutable { attached.reset(); });
             EXPECT_FALSE(attached->device().isEmpty());
             EXPECT_TRUE(QFile::remove(image));
             s.holderLinesEn = {QStringLiteral("Disk image ") + image +
                                QStringLiteral(" is attached as ") + attached->device()};
             s.holderLinesTr = {QString::fromUtf8("Disk görüntüsü ") + image +
                                QStringLiteral(", ") + attached->device() +
                                QString::fromUtf8(" olarak bağlı")};
             return s.volume;
         },
         Verdict::heldByImageOrMount, stillInUse, stillInUseTr},
        // Where else the volume's file system is reachable, written there.
        {"an overlay with its upper and work folders on it",
         [](Scene& s) {
             const QString there = s.folder();
             const QString merged = there + QStringLiteral("/merged");
             const QString upper = s.volume + QStringLiteral("/up");
             EXPECT_TRUE(QDir().mkpath(there + QStringLiteral("/lower")) && QDir().mkpath(merged) &&
                         QDir().mkpath(upper) && QDir().mkpath(s.volume + QStringLiteral("/work")));
             const QByteArray options =
                 QFile::encodeName(QStringLiteral("lowerdir=%1/lower,upperdir=%2,workdir=%3/work")
                                       .arg(there, upper, s.volume));
             const QByteArray point = QFile::encodeName(merged);
             EXPECT_EQ(::mount("overlay", point.constData(), "overlay", 0, options.constData()), 0)
                 << std::strerror(errno);
             s.undo.push_back([point] { ::umount2(point.constData(), MNT_DETACH); });
             s.appendTo(merged + QStringLiteral("/log"));
             s.holderLinesEn = {upper + QStringLiteral(" is a layer of the overlay mounted at ") +
                                merged};
             s.holderLinesTr = {
                 upper + QStringLiteral(", ") + merged +
                 QString::fromUtf8(" konumuna bağlı katmanlı dosya sisteminin bir katmanı")};
             s.ejectStatus = 4;
             s.ejectSays =
                 upper + QStringLiteral(" is a layer of the overlay mounted at ") + merged;
             return s.volume;
         },
         Verdict::heldByImageOrMount, stillInUse, stillInUseTr},
        // Overlays whose folders are named in other words than the mount table's: each is found
        // anew from the root of the overlay's namespace, links and ".." followed; one that cannot
        // be found (named from a working folder, or its path leads nowhere now) keeps the volume
        // from being told free.
        {"an overlay with folders typed relative, from a shell inside the volume, written through",
         [](Scene& s) {
             const QString merged = Scene::makeFolders(s.folder(), {QStringLiteral("merged")});
             Scene::makeFolders(s.volume,
                                {QStringLiteral("lo"), QStringLiteral("up"), QStringLiteral("wk")});
             s.overlayBy(QStringLiteral("cd \"$1\" && /bin/mount -t overlay overlay -o "
                                        "lowerdir=./lo,upperdir=./up,workdir=./wk \"$2\" && cd / "
                                        "&& exec 3>>\"$2/log\" && exec /bin/sleep 600"),
                         merged);
             s.overlayHolds(QStringLiteral("./lo"), merged, false);
             return s.volume;
         },
         Verdict::uncheckedNamespace, unchecked, uncheckedTr},
        {"an overlay with a lower folder reached through a link to the volume, a file of it read",
         [](Scene& s) {
             const QString there = s.folder();
             const QString merged =
                 Scene::makeFolders(there, {QStringLiteral("merged"), QStringLiteral("lo2")});
             Scene::makeFolders(s.volume, {QStringLiteral("lo")});
             vexa::test::writeFile(s.volume + QStringLiteral("/lo/file"), "data");
             EXPECT_TRUE(QFile::link(s.volume, there + QStringLiteral("/link")));
             s.overlayBy(
                 QStringLiteral("/bin/mount -t overlay overlay -o \"lowerdir=%1/link/lo:%1/lo2\" "
                                "\"$2\" && exec 3<\"$2/file\" && exec /bin/sleep 600")
                     .arg(there),
                 merged);
             s.overlayHolds(there + QStringLiteral("/link/lo"), merged, true);
             return s.volume;
         },
         Verdict::heldByImageOrMount, stillInUse, stillInUseTr},
        {"an overlay whose upper folder's path passes through ..",
         [](Scene& s) {
             const QString there = s.folder();
             const QString merged =
                 Scene::makeFolders(there, {QStringLiteral("merged"), QStringLiteral("lo")});
             Scene::makeFolders(s.volume, {QStringLiteral("up"), QStringLiteral("wk")});
             const QString up = QStringLiteral("/tmp/..") + s.volume + QStringLiteral("/up");
             s.overlayBy(
                 QStringLiteral("/bin/mount -t overlay overlay -o "
                                "\"lowerdir=%1/lo,upperdir=%2,workdir=/tmp/..$1/wk\" \"$2\" "
                                "&& exec 3>>\"$2/log\" && exec /bin/sleep 600")
                     .arg(there, up),
                 merged);
             s.overlayHolds(up, merged, true);
             return s.volume;
         },
         Verdict::heldByImageOrMount, stillInUse, stillInUseTr},
        {"an overlay with relative folders only in another namespace, which let go of the volume",
         [](Scene& s) {
             const QString merged = Scene::makeFolders(s.folder(), {QStringLiteral("merged")});
             Scene::makeFolders(s.volume,
                                {QStringLiteral("lo"), QStringLiteral("up"), QStringLiteral("wk")});
             const pid_t pid = s.overlayBy(
                 QStringLiteral("cd \"$1\" && /bin/mount -t overlay overlay -o "
                                "lowerdir=./lo,upperdir=./up,workdir=./wk \"$2\" && cd / && "
                                "/bin/umount -l \"$1\" && exec 3>>\"$2/log\" && "
                                "exec /bin/sleep 600"),
                 merged, "private");
             s.overlayHolds(QStringLiteral("./lo"), merged, false, pid);
             return s.volume;
         },
         Verdict::uncheckedNamespace, unchecked, uncheckedTr},
        {"an overlay in another namespace with a lower folder reached through a link",
         [](Scene& s) {
             const QString there = s.folder();
             const QString merged =
                 Scene::makeFolders(there, {QStringLiteral("merged"), QStringLiteral("lo2")});
             Scene::makeFolders(s.volume, {QStringLiteral("lo")});
             vexa::test::writeFile(s.volume + QStringLiteral("/lo/file"), "data");
             EXPECT_TRUE(QFile::link(s.volume, there + QStringLiteral("/link")));
             const pid_t pid = s.overlayBy(
                 QStringLiteral("/bin/mount -t overlay overlay -o \"lowerdir=%1/link/lo:%1/lo2\" "
                                "\"$2\" && exec 3<\"$2/file\" && exec /bin/sleep 600")
                     .arg(there),
                 merged, "private");
             // Its own copy of the volume, which an unmount here does not reach, is named first.
             const QString p = QString::number(pid);
             s.holderLinesEn << s.disk.device() + QStringLiteral(" is still mounted at ") +
                                    s.volume + QStringLiteral(" in another mount namespace (PID ") +
                                    p + QStringLiteral(")");
             s.holderLinesTr << s.disk.device() +
                                    QString::fromUtf8(", başka bir bağlama ad alanında (PID ") + p +
                                    QStringLiteral(") ") + s.volume +
                                    QString::fromUtf8(" konumuna hâlâ bağlı");
             s.overlayHolds(there + QStringLiteral("/link/lo"), merged, true, pid);
             s.ejectSays = s.disk.device() + QStringLiteral(" is still mounted at ") + s.volume +
                           QStringLiteral(" in another mount namespace");
             return s.volume;
         },
         Verdict::heldByImageOrMount, stillInUse, stillInUseTr},
        {"an overlay in another namespace whose lower folder is gone from it with the volume, "
         "found from this one",
         [](Scene& s) {
             const QString there = s.folder();
             const QString merged =
                 Scene::makeFolders(there, {QStringLiteral("merged"), QStringLiteral("lo2")});
             Scene::makeFolders(s.volume, {QStringLiteral("lo")});
             vexa::test::writeFile(s.volume + QStringLiteral("/lo/file"), "data");
             const pid_t pid = s.overlayBy(
                 QStringLiteral("/bin/mount -t overlay overlay -o \"lowerdir=$1/lo:%1/lo2\" "
                                "\"$2\" && /bin/umount -l \"$1\" && exec 3<\"$2/file\" && "
                                "exec /bin/sleep 600")
                     .arg(there),
                 merged, "private");
             s.overlayHolds(s.volume + QStringLiteral("/lo"), merged, true, pid);
             return s.volume;
         },
         Verdict::heldByImageOrMount, stillInUse, stillInUseTr},
        // Containers as their engines make them: an overlay whose folders are named from the
        // machine's root, a namespace that pivots into it and lets go of the old root, a program
        // running there. From the container's root its folders lead nowhere: they are placed from
        // a namespace that reaches them.
        {"beside a container that pivoted into an overlay it mounted of folders elsewhere",
         [](Scene& s) {
             const QString there = s.folder();
             const QString merged = Scene::makeFolders(
                 there, {QStringLiteral("merged"), QStringLiteral("up"), QStringLiteral("wk")});
             s.overlayBy(QStringLiteral("/bin/mount -t overlay overlay -o "
                                        "\"lowerdir=/usr,upperdir=%1/up,workdir=%1/wk\" \"$2\" && ")
                                 .arg(there) +
                             Scene::pivotInto(QStringLiteral("$2")),
                         merged, "private");
             s.ejectStatus = 0;
             s.ejectSays = QStringLiteral(" ejected");
             return s.volume;
         },
         Verdict::safeToEject, QString::fromUtf8("No open locks found — safe to eject!"),
         QString::fromUtf8("Açık dosya kilidi bulunamadı — güvenle çıkarılabilir!")},
        {"a container that pivoted into an overlay mounted here with its upper folder on it",
         [](Scene& s) {
             const QString merged = Scene::makeFolders(s.folder(), {QStringLiteral("merged")});
             Scene::makeFolders(s.volume, {QStringLiteral("c/up"), QStringLiteral("c/wk")});
             const QString up = s.volume + QStringLiteral("/c/up");
             const QByteArray options = QFile::encodeName(
                 QStringLiteral("lowerdir=/usr,upperdir=%1,workdir=%2/c/wk").arg(up, s.volume));
             const QByteArray point = QFile::encodeName(merged);
             EXPECT_EQ(::mount("overlay", point.constData(), "overlay", 0, options.constData()), 0)
                 << std::strerror(errno);
             s.undo.push_back([point] { ::umount2(point.constData(), MNT_DETACH); });
             // The container's copies of other programs' mounts go with the old root.
             const QByteArray script = Scene::pivotInto(QStringLiteral("$1")).toUtf8();
             const pid_t pid =
                 s.spawn({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
                          "-c", script.constData(), "sh", point.constData()});
             EXPECT_TRUE(waitFor([&] {
                 return linkOf(pid, "exe").endsWith(QLatin1String("/sleep")) &&
                        namespaceOf(pid) != namespaceOf(::getpid());
             }));
             s.namespaces.insert(namespaceOf(pid));
             s.overlayHolds(up, merged, true);
             s.overlayHolds(up, QStringLiteral("/"), true, pid);
             s.ejectSays = up + QStringLiteral(" is a layer of the overlay mounted at ") + merged;
             return s.volume;
         },
         Verdict::heldByImageOrMount, stillInUse, stillInUseTr},
        {"a folder of it bound elsewhere by a sandbox in a slave namespace, beside a silent mount "
         "whose path prefixes that place",
         [](Scene& s) {
             // A shared folder such as /media on a desktop, of the scene's own.
             const QString media = s.folder() + QStringLiteral("/media");
             auto tmpfs =
                 std::make_shared<vexa::test::TmpfsMount>(media, QStringLiteral("vexa-media"));
             s.undo.push_back([tmpfs]() mutable { tmpfs.reset(); });
             EXPECT_TRUE(tmpfs->isMounted());
             for (const QString& point : {media, s.volume})
                 EXPECT_EQ(::mount(nullptr, QFile::encodeName(point).constData(), nullptr,
                                   MS_SHARED, nullptr),
                           0);
             const QString bound = s.silentFileSystemIn(media) + QStringLiteral("z");
             EXPECT_TRUE(QDir().mkpath(bound) &&
                         QDir().mkpath(s.volume + QStringLiteral("/folder")));
             // The sandbox's copies of other programs' loop and FUSE mounts go first; it binds the
             // folder of the volume and lets go of its copy of the volume itself.
             const QByteArray drop = QFile::encodeName(
                 vexa::test::sourceDir() + QStringLiteral("/Tests/Support/drop-foreign-mounts.sh"));
             const QByteArray device = QFile::encodeName(s.disk.device());
             const QByteArray folder = QFile::encodeName(s.volume + QStringLiteral("/folder"));
             const QByteArray at = QFile::encodeName(bound);
             const QByteArray volume = QFile::encodeName(s.volume);
             const pid_t pid =
                 s.spawn({"/usr/bin/unshare", "--mount", "--propagation", "slave", "/bin/sh", "-c",
                          "/bin/sh \"$1\" \"$2\" && /bin/mount --bind \"$3\" \"$4\" && "
                          "/bin/umount -l \"$5\" && exec 3>>\"$4/log\" && exec /bin/sleep 600",
                          "sh", drop.constData(), device.constData(), folder.constData(),
                          at.constData(), volume.constData()});
             EXPECT_TRUE(waitFor([&] {
                 return linkOf(pid, "exe").endsWith(QLatin1String("/sleep")) &&
                        namespaceOf(pid) != namespaceOf(::getpid());
             }));
             s.namespaces.insert(namespaceOf(pid));
             const QString p = QString::number(pid);
             s.holderLinesEn = {s.disk.device() + QStringLiteral(" is still mounted at ") + bound +
                                QStringLiteral(" in another mount namespace (PID ") + p +
                                QStringLiteral(")")};
             s.holderLinesTr = {
                 s.disk.device() + QString::fromUtf8(", başka bir bağlama ad alanında (PID ") + p +
                 QStringLiteral(") ") + bound + QString::fromUtf8(" konumuna hâlâ bağlı")};
             s.ejectStatus = 4;
             s.ejectSays = s.disk.device() + QStringLiteral(" is still mounted at ") + bound +
                           QStringLiteral(" in another mount namespace");
             return s.volume;
         },
         Verdict::scanNoAnswer,
         {},
         {}},
        {"mounted again through another node, beside a silent mount whose path prefixes that "
         "place",
         [](Scene& s) {
             // A node of the scene's own, on a file system of its own that allows nodes.
             const QString nodes = s.folder() + QStringLiteral("/nodes");
             auto tmpfs =
                 std::make_shared<vexa::test::TmpfsMount>(nodes, QStringLiteral("vexa-nodes"));
             s.undo.push_back([tmpfs]() mutable { tmpfs.reset(); });
             EXPECT_TRUE(tmpfs->isMounted());
             EXPECT_EQ(::mount(nullptr, QFile::encodeName(nodes).constData(), nullptr, MS_PRIVATE,
                               nullptr),
                       0);
             struct stat disk {};
             EXPECT_EQ(::stat(QFile::encodeName(s.disk.device()).constData(), &disk), 0);
             const QByteArray node = QFile::encodeName(nodes + QStringLiteral("/stick"));
             EXPECT_EQ(::mknod(node.constData(), S_IFBLK | 0600, disk.st_rdev), 0);
             const QString again = s.silentFileSystemIn(nodes) + QStringLiteral("z");
             EXPECT_TRUE(QDir().mkpath(again));
             const QByteArray point = QFile::encodeName(again);
             EXPECT_EQ(::mount(node.constData(), point.constData(), "ext4", 0, nullptr), 0)
                 << std::strerror(errno);
             s.undo.push_back([point] { ::umount2(point.constData(), MNT_DETACH); });
             const pid_t pid = s.appendTo(again + QStringLiteral("/log"));
             // The kernel keeps that mount in use: the scan, which cannot look, names nobody.
             s.holderLinesEn = {again +
                                QStringLiteral(" is in use by something the scan cannot name")};
             s.holderLinesTr = {again + QString::fromUtf8(" taramanın adlandıramadığı bir şey "
                                                          "tarafından kullanılıyor")};
             // The eject unmounts every mount of the volume here: its writer refuses it.
             s.ejectStatus = 4;
             s.ejectSays = again + QStringLiteral(" is busy; in use by sleep (PID ") +
                           QString::number(pid) + QStringLiteral(")");
             return s.volume;
         },
         Verdict::scanNoAnswer,
         {},
         {}},
        // Files no process has open, which the kernel holds: no scan names them.
        {"a file of it in flight in a unix socket",
         [](Scene& s) {
             s.holdOutOfSight(true);
             return s.volume;
         },
         Verdict::heldByImageOrMount, stillInUse, stillInUseTr},
        {"a file of it registered with io_uring",
         [](Scene& s) {
             s.holdOutOfSight(false);
             return s.volume;
         },
         Verdict::heldByImageOrMount, stillInUse, stillInUseTr},
        {"a plain idle mount point",
         [](Scene& s) {
             s.ejectStatus = 0;
             s.ejectSays = QStringLiteral(" ejected");
             return s.volume;
         },
         Verdict::safeToEject, QString::fromUtf8("No open locks found — safe to eject!"),
         QString::fromUtf8("Açık dosya kilidi bulunamadı — güvenle çıkarılabilir!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        ASSERT_TRUE(scene.disk.isValid()) << scene.disk.error().toStdString();
        ASSERT_TRUE(scene.disk.makeFileSystem(scene.disk.device(), QStringLiteral("ext4")))
            << scene.disk.error().toStdString();
        scene.volume = QDir::cleanPath(scene.disk.mount(scene.disk.device()));
        ASSERT_FALSE(scene.volume.isEmpty()) << scene.disk.error().toStdString();
        const QString target = c.setUp(scene);
        if (::testing::Test::HasFatalFailure())
            return;
        const std::set<QByteArray> namespacesBefore = vexa::test::mountNamespacesNow();
        if (scene.stall)
            scene.stall();

        const LockTargetFacts facts = VolumeLockResolver::targetFacts(target);
        ScanFacts scan;
        scan.sawEveryProcess = VolumeLockResolver::seesEveryProcess();
        scan.onEjectableDisk = true; // the disk list's word; a loop disk is one that can go
        scan.isMountPoint = facts.isMountPoint;
        scan.holders = heldByScene(facts, scene, target);
        int processes = 0;
        try {
            processes = int(VolumeLockResolver().scanLocks(target).size());
        } catch (const VexaProcessError& error) {
            EXPECT_EQ(error.kind(), VexaProcessError::Kind::timedOut);
            scan.noAnswer = error.message();
        }
        EXPECT_EQ(scan.noAnswer,
                  scene.silent.isEmpty() ? std::nullopt : std::optional<QString>(scene.silent));
        for (const auto& [language, text, lines] :
             {std::tuple(VexaLanguage::en, c.en, scene.holderLinesEn),
              std::tuple(VexaLanguage::tr, c.tr, scene.holderLinesTr)}) {
            QStringList named;
            for (const LockTargetHolder& holder : scan.holders)
                named << holderLine(holder, language);
            EXPECT_EQ(named, lines);
            const VerdictCard card = verdict(target, processes, scan, language);
            EXPECT_EQ(card.verdict, c.verdict);
            if (!scene.silent.isEmpty())
                continue; // the words say which file system does not answer
            EXPECT_EQ(card.text, text);
            EXPECT_EQ(card.holderLines, lines);
        }
        if (scene.ejectStatus >= 0) {
            const QString id = vexa::test::bundledDiskIdForNode(scene.disk.device());
            ASSERT_FALSE(id.isEmpty());
            const auto ejectOnce = [&] {
                return vexa::test::run(vexa::test::bundleHelper(QStringLiteral("diskutil")),
                                       {QStringLiteral("eject"), id});
            };
            // Not refused for a namespace another program is making meanwhile.
            const auto eject = vexa::test::ejectPastNamespacesBeingMade(ejectOnce, namespacesBefore);
            EXPECT_EQ(eject.exitCode, scene.ejectStatus) << eject.err.toStdString();
            EXPECT_TRUE(QString::fromUtf8(eject.out + eject.err).contains(scene.ejectSays))
                << eject.out.toStdString() << eject.err.toStdString();
            if (scene.ejectStatus == 4) {
                EXPECT_EQ(QStorageInfo(scene.volume).rootPath(), scene.volume);
            }
        }
    }
}
