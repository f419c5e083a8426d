// What the disk tool's eject and the lock scan answer beside the mount namespaces that other
// users and programs leave on a machine: a normal user's FIFO bound over the file that keeps a
// namespace, many namespaces kept by nsfs files, a normal user keeping many, namespaces of
// thousands of mounts. Each answer comes (a watchdog fails the test when one does not), and a
// disk still in use is never called ejected or safe. Root only: loop disks and namespaces of the
// test's own, ended on every path. They run alone: a hundred namespaces and forty thousand mounts
// slow every other scan of the machine meanwhile.
#include "Engine/VolumeLockResolver.h"
#include "Views/Presenters/LockResolverPresenter.h"

#include "VexaPlantedNamespaces.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/mount.h>
#include <thread>

using namespace LockResolverPresenter;
using namespace Qt::StringLiterals;

namespace {

// A generous bound on each answer: a look that waits on another user's file or a stalled file
// system never comes at all.
constexpr int kAnswerMs = 60000;
// A bound on making the surroundings (namespaces made again while the kernel refuses them).
constexpr int kSetUpMs = 240000;

QString supportScript(const QString& name)
{
    return vexa::test::sourceDir() + u"/Tests/Support/"_s + name;
}

// `work`'s result, or nothing when it has not come within `ms` (the work is left running on a
// thread of its own, owning what it uses).
template <typename T> std::optional<T> withinDeadline(std::function<T()> work, int ms)
{
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    std::thread([promise, work = std::move(work)] { promise->set_value(work()); }).detach();
    if (result.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

// Programs that made namespaces and sleep in them; killed (and the namespaces they keep with
// them) when this goes. Each runs as root in a mount namespace of its own without the machine's
// loop and FUSE mounts (another test's volume must not be kept busy by it), or from there as
// `nobody` in a user and mount namespace of its own, and says "ready" once set up.
class Surroundings {
public:
    Surroundings() { QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)); }

    ~Surroundings()
    {
        for (auto it = processes.rbegin(); it != processes.rend(); ++it) {
            (*it)->kill();
            (*it)->waitForFinished();
        }
        for (auto it = undo.rbegin(); it != undo.rend(); ++it)
            (*it)();
    }
    Surroundings(const Surroundings&) = delete;
    Surroundings& operator=(const Surroundings&) = delete;

    // Runs `script` with /bin/sh, `args` as $1...; its pid once it said "ready", else 0.
    qint64 start(bool asNobody, const QString& script, const QStringList& args)
    {
        const QString inner =
            asNobody ? u"exec /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups "
                       "/usr/bin/unshare -Urm --propagation private /bin/sh -c \"$@\""_s
                     : u"exec /bin/sh -c \"$@\""_s;
        auto process = std::make_shared<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(u"/usr/bin/unshare"_s,
                       QStringList{u"--mount"_s, u"--propagation"_s, u"private"_s, u"/bin/sh"_s,
                                   u"-c"_s, u"/bin/sh \"$1\" && shift && "_s + inner, u"sh"_s,
                                   supportScript(u"drop-foreign-mounts.sh"_s), script, u"sh"_s} +
                           args);
        processes.push_back(process);
        QByteArray said;
        vexa::test::waitUntil(
            [&] {
                process->waitForReadyRead(100);
                said += process->readAllStandardOutput();
                return said.contains("ready") || process->state() == QProcess::NotRunning;
            },
            kSetUpMs);
        return said.contains("ready") ? process->processId() : 0;
    }

    QTemporaryDir dir; // open to anyone: a normal user's namespaces keep their files here
    std::vector<std::shared_ptr<QProcess>> processes;
    std::vector<std::function<void()>> undo; // after the processes have gone
};

// One surrounding: made by `setUp`, which returns the keepers a lock scan cannot check (as the
// scan names them), or nothing when it failed.
struct Surrounding {
    const char* what;
    std::function<std::optional<QStringList>(Surroundings&)> setUp;
};

// Makes `count` namespaces kept by nsfs files in a folder of the surroundings, as root or as a
// normal user in a namespace of its own; with `fifo`, a FIFO is bound over the first one's file
// (then none can check it). With `mount` (a device and a folder), the first one has the device
// mounted at that folder. The keepers a lock scan cannot check (as it names them), or nothing
// when they could not be made.
std::optional<QStringList> keepNamespaces(Surroundings& s, bool asNobody, int count, bool fifo,
                                          const QStringList& mount = {u""_s, u""_s})
{
    if (!QDir().mkpath(s.dir.path() + u"/kept"_s))
        return std::nullopt;
    const QString folder = QFileInfo(s.dir.path() + u"/kept"_s).canonicalFilePath();
    const qint64 pid =
        s.start(asNobody,
                // The kept namespaces' files are bound on a tmpfs of this namespace's own.
                QString::fromUtf8(R"(mount -t tmpfs kept "$1" && cd "$1" && i=0 &&
            while [ $i -lt "$3" ]; do
              i=$((i + 1))
              touch $i && /bin/sh "$2" $i '[ "$1" != 1 ] || [ -z "$2" ] || mount "$2" "$3"' \
                sh $i "$5" "$6" || exit 1
            done &&
            if [ "$4" = fifo ]; then mkfifo fifo && mount --bind fifo 1 || exit 1; fi &&
            echo ready && exec sleep 600)"),
                QStringList{folder, supportScript(u"keep-mount-namespace.sh"_s),
                            QString::number(count), fifo ? u"fifo"_s : u"none"_s} +
                    mount);
    if (pid == 0)
        return std::nullopt;
    return fifo ? QStringList{u"/proc/%1/root%2/1"_s.arg(pid).arg(folder)} : QStringList{};
}

// Surroundings made by `setUp`, and what it returned. Now and then the kernel refuses every bind
// of one new namespace's file (EINVAL, each time it is made again): the surroundings are then
// made afresh, with new files, up to 3 times; nothing is returned when every time failed.
std::pair<std::unique_ptr<Surroundings>, std::optional<QStringList>>
madeAfresh(const std::function<std::optional<QStringList>(Surroundings&)>& setUp)
{
    std::unique_ptr<Surroundings> s;
    std::optional<QStringList> unchecked;
    for (int attempt = 0; attempt < 3 && !unchecked; ++attempt) {
        s.reset();
        s = std::make_unique<Surroundings>();
        unchecked = setUp(*s);
    }
    return {std::move(s), std::move(unchecked)};
}

} // namespace

TEST(CrowdedNamespaces, EjectAndLockScanAnswerAndNeverCallADiskInUseFree)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo(u"/usr/bin/setpriv"_s).isExecutable(), "setpriv is missing");

    const Surrounding surroundings[] = {
        {"nothing else", [](Surroundings&) { return std::optional<QStringList>(QStringList{}); }},
        {"a normal user's FIFO bound over the file that keeps a namespace",
         [](Surroundings& s) { return keepNamespaces(s, true, 1, true); }},
        {"100 namespaces kept by nsfs files bound in this namespace",
         [](Surroundings& s) -> std::optional<QStringList> {
             // On a private tmpfs of the test's own; unmounted, it takes the files with it.
             const QString folder = s.dir.path() + u"/here"_s;
             if (!QDir().mkpath(folder))
                 return std::nullopt;
             s.undo.push_back(
                 [folder] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
             const auto made = vexa::test::run(
                 u"/bin/sh"_s,
                 {u"-c"_s,
                  u"mount -t tmpfs kept \"$1\" && mount --make-private \"$1\" && cd \"$1\" && "
                  "i=0 && while [ $i -lt 100 ]; do i=$((i + 1)); touch $i && "
                  "/bin/sh \"$2\" $i || exit 1; done"_s,
                  u"sh"_s, folder, supportScript(u"keep-mount-namespace.sh"_s)});
             if (!made.ok())
                 return std::nullopt;
             return QStringList{};
         }},
        // As a container engine makes one: an overlay of folders named from the machine's root,
        // mounted in the container's namespace, which pivots into it and lets go of the old root.
        // Its folders lead nowhere from the container's root; they lie on none of the disks.
        {"a container that pivoted into an overlay of folders named from the machine's root",
         [](Surroundings& s) -> std::optional<QStringList> {
             const QString c = s.dir.path() + u"/container"_s;
             for (const QString& folder : {u"/up"_s, u"/wk"_s, u"/merged"_s})
                 if (!QDir().mkpath(c + folder))
                     return std::nullopt;
             if (s.start(
                     false,
                     u"mount -t overlay overlay -o \"lowerdir=/usr,upperdir=$1/up,workdir=$1/wk\" "
                     "\"$1/merged\" && mkdir -p \"$1/merged/proc\" && "
                     "mount -t proc proc \"$1/merged/proc\" && cd \"$1/merged\" && "
                     "/usr/sbin/pivot_root . . && umount -l . && cd / && echo ready && "
                     "exec sleep 600"_s,
                     {c}) == 0)
                 return std::nullopt;
             return QStringList{};
         }},
        // Under load the kernel refuses most binds of a namespace's file at first (each is made
        // again until bound): a few dozen keep the test's time in bounds.
        {"a normal user keeping 30 namespaces",
         [](Surroundings& s) { return keepNamespaces(s, true, 30, false); }},
        {"20 namespaces of 2,000 mounts each",
         [](Surroundings& s) -> std::optional<QStringList> {
             // A tmpfs bound recursively into itself 11 times: 2,048 mounts.
             for (int n = 0; n < 20; ++n) {
                 const QString folder = s.dir.path() + u"/many%1"_s.arg(n);
                 if (!QDir().mkpath(folder) ||
                     s.start(false,
                             u"mount -t tmpfs many \"$1\" && cd \"$1\" && mkdir $(seq 11) && "
                             "for i in $(seq 11); do mount --rbind . $i || exit 1; done && "
                             "echo ready && exec sleep 600"_s,
                             {folder}) == 0)
                     return std::nullopt;
             }
             return QStringList{};
         }},
    };
    for (const Surrounding& surrounding : surroundings) {
        SCOPED_TRACE(surrounding.what);
        auto [s, unchecked] = madeAfresh(surrounding.setUp);
        ASSERT_TRUE(unchecked.has_value());

        // An idle disk: no file system, mounted nowhere.
        vexa::test::LoopDisk idle(16);
        ASSERT_TRUE(idle.isValid()) << idle.error().toStdString();
        // A disk mounted here and in a namespace that an nsfs file keeps.
        vexa::test::LoopDisk kept(32);
        ASSERT_TRUE(kept.isValid() && kept.makeFileSystem(kept.device(), u"ext4"_s));
        const QString keptHere = QDir::cleanPath(kept.mount(kept.device()));
        ASSERT_FALSE(keptHere.isEmpty());
        QTemporaryDir there;
        const QString keepFolder = there.path() + u"/keep"_s;
        const QString keeper = keepFolder + u"/ns"_s;
        const QString keptThere = there.path() + u"/mnt"_s;
        vexa::test::TmpfsMount tmpfs(keepFolder, u"vexa-keep"_s);
        ASSERT_TRUE(tmpfs.isMounted());
        // Unbound, the namespace ends and its mount with it.
        const std::shared_ptr<void> unbind(
            nullptr, [&](void*) { ::umount2(QFile::encodeName(keeper).constData(), MNT_DETACH); });
        ASSERT_EQ(::mount(nullptr, QFile::encodeName(keepFolder).constData(), nullptr, MS_PRIVATE,
                          nullptr),
                  0);
        vexa::test::writeFile(keeper, {});
        ASSERT_TRUE(QDir().mkpath(keptThere));
        const auto made = vexa::test::run(
            u"/bin/sh"_s, {supportScript(u"keep-mount-namespace.sh"_s), keeper,
                           u"/bin/sh \"$1\" && /bin/mount \"$2\" \"$3\""_s, u"sh"_s,
                           supportScript(u"drop-foreign-mounts.sh"_s), kept.device(), keptThere});
        ASSERT_TRUE(made.ok()) << made.err.toStdString();
        // A disk mounted here only, idle.
        vexa::test::LoopDisk free(32);
        ASSERT_TRUE(free.isValid() && free.makeFileSystem(free.device(), u"ext4"_s));
        const QString freeHere = QDir::cleanPath(free.mount(free.device()));
        ASSERT_FALSE(freeHere.isEmpty());

        // The lock scan's verdict on a mount point, with the holders that this test made (other
        // programs on a shared machine make namespaces of their own now and then).
        const auto lockScan = [&](const QString& target) -> std::optional<VerdictCard> {
            const std::optional<LockTargetFacts> facts = withinDeadline<LockTargetFacts>(
                [target] { return VolumeLockResolver::targetFacts(target); }, kAnswerMs);
            if (!facts)
                return std::nullopt;
            ScanFacts scan;
            scan.sawEveryProcess = true;
            scan.onEjectableDisk = true;
            scan.isMountPoint = facts->isMountPoint;
            // Namespaces that cannot be checked: those the surroundings planted, and those
            // planted on this machine on purpose; no others.
            QStringList elsewhere;
            for (const LockTargetHolder& holder : facts->holders)
                if (holder.keeper == keeper || unchecked->contains(holder.keeper))
                    scan.holders.push_back(holder);
                else if (holder.kind == LockTargetHolder::Kind::uncheckedNamespace)
                    elsewhere << holder.keeper;
            EXPECT_EQ(elsewhere, vexa::test::plantedUncheckedKeepersFor(target));
            return verdict(target, 0, scan, VexaLanguage::en);
        };
        const std::optional<VerdictCard> keptCard = lockScan(keptHere);
        ASSERT_TRUE(keptCard) << "the lock scan of a volume kept elsewhere did not answer";
        EXPECT_EQ(keptCard->verdict, Verdict::heldByImageOrMount);
        EXPECT_TRUE(keptCard->holderLines.contains(
            kept.device() + u" is still mounted at "_s + keptThere +
            u" in another mount namespace (kept by "_s + keeper + u")"_s))
            << keptCard->holderLines.join(u'\n').toStdString();
        const std::optional<VerdictCard> freeCard = lockScan(freeHere);
        ASSERT_TRUE(freeCard) << "the lock scan of an idle volume did not answer";
        QStringList uncheckedLines;
        for (const QString& path : *unchecked)
            uncheckedLines.append(u"could not check the mount namespace kept at "_s + path);
        EXPECT_EQ(freeCard->verdict,
                  unchecked->isEmpty() ? Verdict::safeToEject : Verdict::uncheckedNamespace);
        EXPECT_EQ(freeCard->holderLines, uncheckedLines);

        const QString tool = vexa::test::bundleHelper(u"diskutil"_s);
        // The disk tool takes a disk's node for its identifier.
        const auto eject = [&](const vexa::test::LoopDisk& disk) {
            return vexa::test::run(tool, {u"eject"_s, disk.device()}, {}, kAnswerMs);
        };
        const auto refused = eject(kept);
        EXPECT_EQ(refused.exitCode, 4) << refused.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(refused.err)
                        .contains(kept.device() + u" is still mounted at "_s + keptThere +
                                  u" in another mount namespace (kept by "_s + keeper + u")"_s))
            << refused.err.toStdString();
        EXPECT_TRUE(kept.isAttached());
        const auto ejected = eject(idle);
        EXPECT_EQ(ejected.exitCode, 0) << ejected.err.toStdString();
        EXPECT_TRUE(ejected.out.contains(" ejected")) << ejected.out.toStdString();
    }
}

// A namespace whose keeper cannot be checked (a FIFO is bound over it) may have the disk mounted:
// the eject unmounts it here, then goes on only when the kernel no longer holds the disk, and
// otherwise refuses naming the keeper. The disk stays attached then.
TEST(CrowdedNamespaces, BesideANamespaceThatCannotBeCheckedAnEjectGoesOnlyWhenTheDiskIsFree)
{
    VEXA_REQUIRE_ROOT();
    for (const bool mountedThere : {true, false}) {
        SCOPED_TRACE(mountedThere ? "mounted there" : "not mounted there");
        vexa::test::LoopDisk disk(32);
        ASSERT_TRUE(disk.isValid() && disk.makeFileSystem(disk.device(), u"ext4"_s));
        const QString point = disk.mount(disk.device());
        ASSERT_FALSE(point.isEmpty());
        QTemporaryDir there;
        auto [s, unchecked] = madeAfresh([&](Surroundings& made) {
            return keepNamespaces(made, false, 1, true,
                                  mountedThere ? QStringList{disk.device(), there.path()}
                                               : QStringList{u""_s, u""_s});
        });
        ASSERT_TRUE(unchecked && unchecked->size() == 1);
        const auto eject = vexa::test::run(vexa::test::bundleHelper(u"diskutil"_s),
                                           {u"eject"_s, disk.device()}, {}, kAnswerMs);
        if (mountedThere) {
            EXPECT_EQ(eject.exitCode, 4) << eject.err.toStdString();
            // The refusal names a keeper that could not be checked: the test's own, or one of
            // another namespace on the machine that cannot be checked either; its codes first,
            // then its words. The volume, whose file system lives on there, is mounted here
            // again, and the refusal says so.
            const QStringList said =
                QString::fromUtf8(vexa::test::withoutProgressLines(eject.err)).split(u'\n');
            EXPECT_TRUE(said.size() > 2 &&
                        said.at(0).startsWith(u"reason: namespace-unchecked "_s) &&
                        said.at(1) == u"reason: left-mounted "_s + point &&
                        said.at(2).startsWith(u"could not check the mount namespace kept at "_s) &&
                        said.at(2).endsWith(u"; left mounted at "_s + point))
                << eject.err.toStdString();
            EXPECT_EQ(QStorageInfo(point).rootPath(), point);
            EXPECT_TRUE(disk.isAttached());
        } else {
            EXPECT_EQ(eject.exitCode, 0) << eject.err.toStdString();
            EXPECT_FALSE(disk.isAttached());
        }
    }
}
