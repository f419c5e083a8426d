// What the lock resolver says of a volume that something really keeps in use, each cause made
// by the test on a loop disk of its own (root only): the scan and the facts the engine finds,
// read by the screen's verdict in both languages.
#include "Engine/VolumeLockResolver.h"
#include "Views/Presenters/LockResolverPresenter.h"

#include "VexaPlantedNamespaces.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/swap.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

extern char** environ;

using namespace LockResolverPresenter;

namespace {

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
    // its message holds.
    int ejectStatus = -1;
    QString ejectSays;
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
        if (holder.kind == LockTargetHolder::Kind::uncheckedNamespace && !scenes)
            planted << holder.keeper;
        else if (holder.kind != LockTargetHolder::Kind::otherNamespaceMount || scenes)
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

        const LockTargetFacts facts = VolumeLockResolver::targetFacts(target);
        ScanFacts scan;
        scan.sawEveryProcess = VolumeLockResolver::seesEveryProcess();
        scan.onEjectableDisk = true; // the disk list's word; a loop disk is one that can go
        scan.isMountPoint = facts.isMountPoint;
        scan.holders = heldByScene(facts, scene, target);
        const int processes = int(VolumeLockResolver().scanLocks(target).size());
        for (const auto& [language, text, lines] :
             {std::tuple(VexaLanguage::en, c.en, scene.holderLinesEn),
              std::tuple(VexaLanguage::tr, c.tr, scene.holderLinesTr)}) {
            const VerdictCard card = verdict(target, processes, scan, language);
            EXPECT_EQ(card.verdict, c.verdict);
            EXPECT_EQ(card.text, text);
            EXPECT_EQ(card.holderLines, lines);
        }
        if (scene.ejectStatus >= 0) {
            const QString id = vexa::test::bundledDiskIdForNode(scene.disk.device());
            ASSERT_FALSE(id.isEmpty());
            const auto eject = vexa::test::run(vexa::test::bundleHelper(QStringLiteral("diskutil")),
                                               {QStringLiteral("eject"), id});
            EXPECT_EQ(eject.exitCode, scene.ejectStatus) << eject.err.toStdString();
            EXPECT_TRUE(QString::fromUtf8(eject.out + eject.err).contains(scene.ejectSays))
                << eject.out.toStdString() << eject.err.toStdString();
        }
    }
}
