// The one reading of the kernel's mount table and loop-device numbers that the tools share.
#include "MountInfo.h"
#include "LoopDevices.h"
#include "VexaStalledFuse.h"
#include "VexaTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using vexa::mounts::Entry;

TEST(MountInfo, ReadsEachFieldOfALineWithItsEscapesUndone)
{
    const std::string table =
        // Propagation fields, a blank and a backslash in the paths, read-only file system.
        "36 35 8:17 /sub\\134dir /media/me/My\\040Disk rw,nosuid shared:12 master:3 - ext4 "
        "/dev/sdb1 ro,errors=remount-ro\n"
        // No optional field; an anonymous device number; a tab written as \011.
        "40 36 0:52 / /run/user/1000/doc\\011x rw,relatime - fuse.portal portal rw\n"
        "garbage\n"
        "41 36 x:y / /bad rw - ext4 /dev/x rw\n"
        // An escape cut short at the end of a field stays as it is.
        "42 36 7:3 / /mnt/a\\04 ro - vfat /dev/loop3 rw";
    const std::vector<Entry> entries = vexa::mounts::parse(table);
    ASSERT_EQ(entries.size(), 3u);

    const Entry& disk = entries[0];
    EXPECT_EQ(disk.id, 36);
    EXPECT_EQ(disk.parentId, 35);
    EXPECT_EQ(disk.device, makedev(8, 17));
    EXPECT_EQ(disk.root, "/sub\\dir");
    EXPECT_EQ(disk.mountPoint, "/media/me/My Disk");
    EXPECT_EQ(disk.options, "rw,nosuid");
    EXPECT_EQ(disk.optionalFields, (std::vector<std::string>{"shared:12", "master:3"}));
    EXPECT_EQ(disk.group("shared"), 12);
    EXPECT_EQ(disk.group("master"), 3);
    EXPECT_EQ(disk.group("propagate_from"), 0);
    EXPECT_EQ(disk.fsType, "ext4");
    EXPECT_EQ(disk.source, "/dev/sdb1");
    EXPECT_EQ(disk.superOptions, "ro,errors=remount-ro");
    EXPECT_TRUE(disk.readOnly()); // the file system's own option

    const Entry& portal = entries[1];
    EXPECT_EQ(portal.device, makedev(0, 52));
    EXPECT_EQ(portal.mountPoint, "/run/user/1000/doc\tx");
    EXPECT_TRUE(portal.optionalFields.empty());
    EXPECT_EQ(portal.group("shared"), 0);
    EXPECT_EQ(portal.fsType, "fuse.portal");
    EXPECT_EQ(portal.source, "portal");
    EXPECT_FALSE(portal.readOnly());

    EXPECT_EQ(entries[2].mountPoint, "/mnt/a\\04");
    EXPECT_TRUE(entries[2].readOnly()); // the mount's own option
    EXPECT_EQ(vexa::mounts::mountsOf(entries, makedev(8, 17)).size(), 1u);
    EXPECT_TRUE(vexa::mounts::mountsOf(entries, makedev(8, 18)).empty());
}

TEST(MountInfo, ThisProcessHasARootMount)
{
    bool root = false;
    for (const Entry& entry : vexa::mounts::read())
        root = root || entry.mountPoint == "/";
    EXPECT_TRUE(root);
}

// An overlay's folders from its file system options as the table shows them: a comma, a blank
// or a backslash in a folder's name comes as \ooo, a colon in a lowerdir layer as "\:" (its
// backslash written \134).
TEST(MountInfo, ReadsTheFoldersAnOverlayStacks)
{
    using Layers = std::vector<std::string>;
    const std::pair<const char*, Layers> cases[] = {
        {"rw,relatime,lowerdir=/l1:/l2,upperdir=/u,workdir=/w", {"/l1", "/l2", "/u", "/w"}},
        {"rw,lowerdir=/my\\040dir:/a\\134:b:/c\\054d,upperdir=/u\\134x,workdir=/w",
         {"/my dir", "/a:b", "/c,d", "/u\\x", "/w"}},
        // Data-only layers after "::".
        {"ro,lowerdir=/l1::/d1::/d2", {"/l1", "/d1", "/d2"}},
        // The layers one option each.
        {"rw,lowerdir+=/l1,lowerdir+=/l2,datadir+=/d,upperdir=/u,workdir=/w",
         {"/l1", "/l2", "/d", "/u", "/w"}},
        {"rw,xino=off,redirect_dir=on", {}},
        {"", {}},
    };
    for (const auto& [options, layers] : cases)
        EXPECT_EQ(vexa::mounts::overlayLayers(options), layers) << options;
}

// Where else a volume mounted here (7:3 at /media/stick, its parent /media shared) is reachable:
// in another namespace's table, a mount its unmount here takes away is the copy at the same
// place only; anything else of its file system stays there, held. An overlay keeps the file
// system under any of its folders, by device, not by the text of its path.
TEST(MountInfo, AnUnmountHereReachesOnlyTheCopyAtTheSamePlace)
{
    const std::string media = "20 1 0:30 / /media rw shared:5 - tmpfs media rw\n";
    const std::vector<Entry> here =
        vexa::mounts::parse(media + "30 20 7:3 / /media/stick rw shared:9 - ext4 /dev/loop3 rw\n");
    const std::string slaveMedia = "120 101 0:30 / /media rw master:5 - tmpfs media rw\n";
    const struct {
        const char* what;
        std::string table; // the other namespace's
        bool kept;
    } mounts[] = {
        {"a slave copy at the same place",
         slaveMedia + "130 120 7:3 / /media/stick rw master:9 - ext4 /dev/loop3 rw\n", false},
        {"a peer copy at the same place",
         slaveMedia + "130 120 7:3 / /media/stick rw shared:9 - ext4 /dev/loop3 rw\n", false},
        {"a slave bind of a folder of it elsewhere",
         slaveMedia + "131 120 7:3 /folder /media/Lzz rw master:9 - ext4 /dev/loop3 rw\n", true},
        {"a slave bind of the whole of it elsewhere",
         slaveMedia + "131 120 7:3 / /media/Lzz rw master:9 - ext4 /dev/loop3 rw\n", true},
        {"a slave bind of a folder of it over the same place",
         slaveMedia + "131 120 7:3 /folder /media/stick rw master:9 - ext4 /dev/loop3 rw\n", true},
        {"a peer bind elsewhere",
         slaveMedia + "131 120 7:3 / /mnt/x rw shared:9 - ext4 /dev/loop3 rw\n", true},
        {"a private mount of it at the same place",
         slaveMedia + "130 120 7:3 / /media/stick rw - ext4 /dev/loop3 rw\n", false},
        {"a slave copy at the same place with a mount on it",
         slaveMedia + "130 120 7:3 / /media/stick rw master:9 - ext4 /dev/loop3 rw\n"
                      "140 130 0:70 / /media/stick/in rw - tmpfs t rw\n",
         true},
        {"a slave copy in a slave of its parent bound elsewhere (a container's view)",
         "120 101 0:30 / /mnt/host rw master:5 - tmpfs media rw\n"
         "130 120 7:3 / /mnt/host/stick rw master:9 - ext4 /dev/loop3 rw\n",
         false},
        {"a slave copy at the same place under a parent a slave of a slave",
         "120 101 0:30 / /media rw master:77 propagate_from:5 - tmpfs media rw\n"
         "130 120 7:3 / /media/stick rw master:9 - ext4 /dev/loop3 rw\n",
         false},
        {"a slave copy at the same place under a private parent",
         "120 101 0:30 / /media rw - tmpfs media rw\n"
         "130 120 7:3 / /media/stick rw master:9 - ext4 /dev/loop3 rw\n",
         true},
        {"a mount through another node",
         slaveMedia + "131 120 7:3 / /mnt/node rw - ext4 /tmp/node rw\n", true},
        {"another device's mount",
         slaveMedia + "131 120 7:4 / /media/stick rw - ext4 /dev/loop4 rw\n", false},
    };
    for (const auto& c : mounts) {
        SCOPED_TRACE(c.what);
        const vexa::mounts::NamespaceTable other{{4026532001, 4242, {}, -1, {}, 0},
                                                 vexa::mounts::parse(c.table)};
        std::vector<vexa::mounts::KeptElsewhere> kept;
        vexa::mounts::addKeptIn({makedev(7, 3)}, here, other, kept);
        ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(kept.front().pid, 4242);
        }
    }

    // Each folder as placeLayers would place it (found anew from the overlay's namespace root):
    // here by a table of the row's.
    using Place = vexa::mounts::LayerPlace;
    const auto found = [](int mountId, dev_t device) {
        return Place{Place::Kind::found, mountId, device};
    };
    const struct {
        const char* what;
        std::string overlay; // its options, mounted on /merged
        std::map<std::string, Place> places;
        const char* layer; // the folder named; none when it holds nothing of 7:3
        bool placed = true;
    } overlays[] = {
        {"upper and work folders on it",
         "lowerdir=/usr,upperdir=/media/stick/up,workdir=/media/stick/work",
         {{"/usr", found(1, makedev(8, 1))},
          {"/media/stick/up", found(30, makedev(7, 3))},
          {"/media/stick/work", found(30, makedev(7, 3))}},
         "/media/stick/up"},
        {"a lower folder reached through a link, by the mount it leads to",
         "lowerdir=/usr:/srv/link/lower",
         {{"/usr", found(1, makedev(8, 1))}, {"/srv/link/lower", found(30, makedev(0, 99))}},
         "/srv/link/lower"},
        {"an upper folder whose path passes through .., by its device",
         "lowerdir=/usr,upperdir=/tmp/../media/stick/up,workdir=/tmp/../media/stick/w",
         {{"/usr", found(1, makedev(8, 1))},
          {"/tmp/../media/stick/up", found(77, makedev(7, 3))},
          {"/tmp/../media/stick/w", found(77, makedev(7, 3))}},
         "/tmp/../media/stick/up"},
        {"folders named like it whose paths lead elsewhere",
         "lowerdir=/usr,upperdir=/media/stick/up,workdir=/media/stick/work",
         {{"/usr", found(1, makedev(8, 1))},
          {"/media/stick/up", found(31, makedev(0, 71))},
          {"/media/stick/work", found(31, makedev(0, 71))}},
         nullptr},
        {"a folder named from the mounter's working folder",
         "lowerdir=/usr,upperdir=./up,workdir=./wk",
         {{"/usr", found(1, makedev(8, 1))},
          {"./up", {Place::Kind::relative}},
          {"./wk", {Place::Kind::relative}}},
         "./up",
         false},
        {"a folder whose path leads nowhere now",
         "lowerdir=/media/stick/lo",
         {{"/media/stick/lo", {Place::Kind::gone}}},
         "/media/stick/lo",
         false},
        {"a folder not found out", "lowerdir=/hung/lo", {{"/hung/lo", {}}}, "/hung/lo", false},
        {"an overlay whose namespace ended before its folders were looked for",
         "lowerdir=lo:/media/stick/lower",
         {{"lo", {Place::Kind::ended}}, {"/media/stick/lower", {Place::Kind::ended}}},
         nullptr},
        {"one folder on it beside one that cannot be placed",
         "lowerdir=lo:/media/stick/lower",
         {{"lo", {Place::Kind::relative}}, {"/media/stick/lower", found(30, makedev(7, 3))}},
         "/media/stick/lower"},
    };
    for (const auto& c : overlays) {
        SCOPED_TRACE(c.what);
        const std::vector<Entry> table =
            vexa::mounts::parse(media +
                                "30 20 7:3 / /media/stick rw shared:9 - ext4 /dev/loop3 rw\n"
                                "31 30 0:71 / /media/stick/in rw - tmpfs in rw\n"
                                "40 1 0:60 / /merged rw - overlay overlay rw," +
                                vexa::mounts::escape(c.overlay) + "\n");
        std::vector<std::string> asked;
        const auto place = [&](const std::vector<std::string>& layers) {
            asked = layers;
            std::vector<Place> places;
            for (const std::string& layer : layers)
                places.push_back(c.places.at(layer));
            return places;
        };
        std::vector<vexa::mounts::LayerHolder> layers;
        vexa::mounts::addLayersIn({makedev(7, 3)}, table, {}, true, layers, place);
        EXPECT_EQ(asked, vexa::mounts::overlayLayers(table.back().superOptions));
        ASSERT_EQ(layers.size(), c.layer ? 1u : 0u);
        if (c.layer) {
            EXPECT_EQ(layers.front().layer, c.layer);
            EXPECT_EQ(layers.front().placed, c.placed);
            // Where the folder was found: the mount here that stays busy.
            EXPECT_EQ(layers.front().mountId, c.placed ? c.places.at(c.layer).mountId : 0);
            EXPECT_EQ(layers.front().overlay.mountPoint, "/merged");
            EXPECT_TRUE(layers.front().here);
        }
    }

    // One overlay shown by several namespaces (the same device in each table): a container
    // engine's mount here or in a namespace of its own, and the container's pivoted view, where
    // it is the root and its folders lead nowhere. Each folder is placed from the namespaces that
    // show it at a place of theirs, then from this one, then from those that show it as their
    // root; in `places` by the namespace's pid (0: this one) and the folder.
    const std::string options = "lowerdir=/var/c/lower,upperdir=/media/stick/c/up,"
                                "workdir=/media/stick/c/work";
    const std::string elsewhere = "lowerdir=/var/c/lower,upperdir=/var/c/up,workdir=/var/c/work";
    const auto overlayAt = [](const std::string& point, const std::string& with) {
        return "50 1 0:61 / " + point + " rw - overlay overlay rw," + with + "\n";
    };
    const std::string hereTable = media + "30 20 7:3 / /media/stick rw shared:9 - ext4 /dev/loop3 "
                                          "rw\n1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
    struct View {
        long pid;            // 0: this namespace
        std::string overlay; // where it shows the overlay ("" none), and its options
        std::string with;
        bool holds = true;
    };
    const auto ok = [&](int id, dev_t device) { return found(id, device); };
    const struct {
        const char* what;
        std::vector<View> views;
        std::map<std::pair<long, std::string>, Place> places;
        // The namespaces asked, in order; the holders told: namespace, folder, placed.
        std::vector<long> asked;
        std::vector<std::tuple<long, std::string, bool>> holders;
    } shown[] = {
        {"mounted here, the container's pivoted view beside a volume it does not stack",
         {{0, "/var/c/merged", elsewhere}, {77, "/", elsewhere}},
         {{{0, "/var/c/lower"}, ok(1, makedev(8, 1))},
          {{0, "/var/c/up"}, ok(1, makedev(8, 1))},
          {{0, "/var/c/work"}, ok(1, makedev(8, 1))}},
         {0},
         {}},
        {"mounted here with its upper folder on the volume, the container's pivoted view",
         {{0, "/var/c/merged", options}, {77, "/", options}},
         {{{0, "/var/c/lower"}, ok(1, makedev(8, 1))},
          {{0, "/media/stick/c/up"}, ok(30, makedev(7, 3))},
          {{0, "/media/stick/c/work"}, ok(30, makedev(7, 3))}},
         {0},
         {{0, "/media/stick/c/up", true}, {77, "/media/stick/c/up", true}}},
        {"mounted by the container itself before it pivoted: placed from this namespace",
         {{0, "", ""}, {77, "/", options}},
         {{{0, "/var/c/lower"}, ok(1, makedev(8, 1))},
          {{0, "/media/stick/c/up"}, ok(30, makedev(7, 3))},
          {{0, "/media/stick/c/work"}, ok(30, makedev(7, 3))}},
         {0},
         {{77, "/media/stick/c/up", true}}},
        {"a rootless engine's namespace that mounted it, read before, helps its container's view",
         {{0, "", ""}, {55, "/home/u/c/merged", elsewhere, false}, {77, "/", elsewhere}},
         {{{55, "/var/c/lower"}, ok(90, makedev(8, 1))},
          {{55, "/var/c/up"}, ok(90, makedev(8, 1))},
          {{55, "/var/c/work"}, ok(90, makedev(8, 1))}},
         {55},
         {}},
        {"folders that lead nowhere from any namespace",
         {{0, "", ""}, {77, "/", options}},
         {{{77, "/var/c/lower"}, {Place::Kind::gone}},
          {{77, "/media/stick/c/up"}, {Place::Kind::gone}},
          {{77, "/media/stick/c/work"}, {Place::Kind::gone}},
          {{0, "/var/c/lower"}, {Place::Kind::gone}},
          {{0, "/media/stick/c/up"}, {Place::Kind::gone}},
          {{0, "/media/stick/c/work"}, {Place::Kind::gone}}},
         {0, 77},
         {{77, "/var/c/lower", false}}},
    };
    for (const auto& c : shown) {
        SCOPED_TRACE(c.what);
        std::vector<vexa::mounts::Namespace> namespaces;
        std::vector<std::vector<Entry>> tables;
        for (const View& view : c.views) {
            namespaces.push_back({ino_t(4026532000 + view.pid), view.pid, {}, -1, {}, 0});
            tables.push_back(vexa::mounts::parse(
                (view.pid == 0 ? hereTable : std::string()) +
                (view.overlay.empty() ? std::string() : overlayAt(view.overlay, view.with))));
        }
        std::vector<vexa::mounts::OverlayView> views;
        for (size_t i = 0; i < c.views.size(); ++i)
            views.push_back({&namespaces[i], c.views[i].pid == 0, &tables[i], c.views[i].holds});
        std::vector<long> asked;
        const auto place = [&](const vexa::mounts::Namespace& ns, bool here,
                               const std::vector<std::string>& layers) {
            EXPECT_EQ(here, ns.pid == 0);
            asked.push_back(ns.pid);
            std::vector<Place> places;
            for (const std::string& layer : layers)
                places.push_back(c.places.at({ns.pid, layer}));
            return places;
        };
        std::vector<vexa::mounts::LayerHolder> layers;
        vexa::mounts::addLayersAcross({makedev(7, 3)}, views, layers, place);
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, c.asked);
        std::vector<std::tuple<long, std::string, bool>> told;
        for (const vexa::mounts::LayerHolder& layer : layers)
            told.emplace_back(layer.pid, layer.layer, layer.placed);
        EXPECT_EQ(told, c.holders);
    }
}

// A folder an overlay names is found anew as the kernel found it when the overlay was mounted:
// from the root (links and ".." followed), a relative one not at all (the mounter's working
// folder is not known); one whose path leads nowhere is told as gone.
TEST(MountInfo, PlacesAnOverlaysFoldersAsTheKernelFoundThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string real = QFileInfo(dir.path()).canonicalFilePath().toStdString();
    ASSERT_EQ(::mkdir((real + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((real + "/folder").c_str(), (real + "/link").c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    std::vector<Entry> table = vexa::mounts::read();
    const Entry* own = vexa::mounts::fileSystemAt(table, real);
    ASSERT_NE(own, nullptr);

    using Kind = vexa::mounts::LayerPlace::Kind;
    const std::vector<std::string> layers = {real + "/link", "/tmp/.." + real + "/folder/.",
                                             "./folder", "folder", real + "/none/lower"};
    const std::vector<vexa::mounts::LayerPlace> places =
        vexa::mounts::placeLayers({}, true, layers);
    ASSERT_EQ(places.size(), layers.size());
    for (size_t i : {0, 1}) {
        SCOPED_TRACE(layers[i]);
        EXPECT_EQ(places[i].kind, Kind::found);
        EXPECT_EQ(places[i].device, st.st_dev);
        EXPECT_EQ(places[i].mountId, own->id);
    }
    EXPECT_EQ(places[2].kind, Kind::relative);
    EXPECT_EQ(places[3].kind, Kind::relative);
    EXPECT_EQ(places[4].kind, Kind::gone);

    // Those of a namespace whose process has ended since its table was read went with it.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    vexa::mounts::Namespace gone;
    gone.inode = 1;
    gone.pid = ended;
    for (const vexa::mounts::LayerPlace& place : vexa::mounts::placeLayers(gone, false, layers))
        EXPECT_EQ(place.kind, Kind::ended);
}

// The loop driver gives device numbers in the kernel's 32-bit form: major in bits 8-19, minor
// split around it.
TEST(LoopDevices, DecodesTheKernelsDeviceNumbers)
{
    const auto encode = [](unsigned major, unsigned minor) -> uint64_t {
        return (minor & 0xff) | (uint64_t(major) << 8) | (uint64_t(minor & ~0xffu) << 12);
    };
    for (const auto& [major, minor] : {std::pair(7u, 3u), std::pair(259u, 300u), std::pair(0u, 52u),
                                       std::pair(4095u, 1048575u)}) {
        const dev_t device = vexa::loops::decodeKernelDevice(encode(major, minor));
        EXPECT_EQ(::major(device), major);
        EXPECT_EQ(::minor(device), minor);
    }
}

// The backing file as the kernel names it, up to the line break it ends the text with (a name
// may end in a blank), and known by its device and inode after it is deleted.
TEST(LoopDevices, NamesTheBackingFileAsItIsAndKnowsItOnceDeleted)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("disk "));
    vexa::test::writeFile(path, QByteArray(1 << 20, '\0'));
    const std::string file = QFileInfo(path).canonicalFilePath().toStdString();
    struct stat fileStat {};
    ASSERT_EQ(::stat(file.c_str(), &fileStat), 0);
    const vexa::test::CommandResult attached =
        vexa::test::run(QStringLiteral("/sbin/losetup"),
                        {QStringLiteral("--find"), QStringLiteral("--show"), path});
    ASSERT_TRUE(attached.ok()) << attached.err.toStdString();
    const QString device = QString::fromUtf8(attached.out).trimmed();
    const auto detach = qScopeGuard([&] {
        vexa::test::detachLoopIf(device, [&](const QString& backing) {
            return backing.startsWith(QString::fromStdString(file).trimmed());
        });
    });
    const std::string name = QFileInfo(device).fileName().toStdString();

    std::optional<vexa::loops::LoopDevice> loop = vexa::loops::query(name);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->backingFile, file);
    EXPECT_FALSE(loop->backingDeleted);
    EXPECT_TRUE(loop->fromStatus);
    EXPECT_TRUE(loop->backs(fileStat));

    ASSERT_EQ(::unlink(file.c_str()), 0);
    loop = vexa::loops::query(name);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->backingFile, file);
    EXPECT_TRUE(loop->backingDeleted);
    EXPECT_TRUE(loop->backs(fileStat));
}

// A mount namespace an nsfs file keeps is named by the root of that file's entry; other
// namespaces' files (a network namespace) and other file systems keep none.
TEST(MountInfo, KnowsTheMountNamespaceAnNsfsEntryKeeps)
{
    const struct {
        const char* line;
        ino_t kept;
    } cases[] = {
        {"50 36 0:4 mnt:[4026532811] /run/keep/ns rw - nsfs nsfs rw", 4026532811},
        {"51 36 0:4 net:[4026532900] /run/netns/a rw - nsfs nsfs rw", 0},
        {"52 36 0:4 mnt:[40265x] /run/keep/bad rw - nsfs nsfs rw", 0},
        {"53 36 0:4 mnt:[] /run/keep/empty rw - nsfs nsfs rw", 0},
        {"54 36 8:1 mnt:[4026532811] /srv rw - ext4 /dev/sda1 rw", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::vector<Entry> entries = vexa::mounts::parse(c.line);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(vexa::mounts::keptNamespaceOf(entries[0]), c.kept);
    }
}

// A kept namespace's table is read only through the nsfs file of that very namespace, reached
// without following a link and without opening what is there: a FIFO, a link to the file, a
// path through a linked folder, another namespace's file, a plain file or nothing are skipped
// as not checked (and none of them blocks the read of the others).
TEST(MountInfo, ReadsAKeptNamespaceOnlyThroughItsOwnNsfsFile)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/keep");
    vexa::test::TmpfsMount tmpfs(folder, QStringLiteral("vexa-keep"));
    ASSERT_TRUE(tmpfs.isMounted());
    ASSERT_EQ(::mount(nullptr, folder.toUtf8().constData(), nullptr, MS_PRIVATE, nullptr), 0);
    std::vector<std::string> bound;
    const auto unbind = qScopeGuard([&] {
        for (const std::string& keeper : bound)
            ::umount2(keeper.c_str(), MNT_DETACH);
    });
    const auto keep = [&](const QString& name) -> ino_t {
        const QString keeper = folder + u'/' + name;
        vexa::test::writeFile(keeper, {});
        const auto made = vexa::test::run(
            QStringLiteral("/bin/sh"),
            {vexa::test::sourceDir() + QStringLiteral("/Tests/Support/keep-mount-namespace.sh"),
             keeper});
        EXPECT_TRUE(made.ok()) << made.err.toStdString();
        bound.push_back(keeper.toStdString());
        struct stat st {};
        return ::stat(keeper.toUtf8().constData(), &st) == 0 ? st.st_ino : 0;
    };
    const ino_t kept = keep(QStringLiteral("ns"));
    const ino_t other = keep(QStringLiteral("other"));
    ASSERT_TRUE(kept != 0 && other != 0 && kept != other);
    const std::string base = folder.toStdString();
    ASSERT_EQ(::mkfifo((base + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((base + "/ns").c_str(), (base + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(base.c_str(), (base + "/folder").c_str()), 0);
    vexa::test::writeFile(folder + QStringLiteral("/plain"), "mnt");

    const struct {
        const char* point;
        vexa::mounts::KeptRead how;
    } cases[] = {
        {"/fifo", vexa::mounts::KeptRead::notChecked},
        {"/ns", vexa::mounts::KeptRead::read},
        {"/link", vexa::mounts::KeptRead::notChecked},
        {"/folder/ns", vexa::mounts::KeptRead::notChecked},
        {"/other", vexa::mounts::KeptRead::notChecked},
        {"/plain", vexa::mounts::KeptRead::notChecked},
        {"/missing", vexa::mounts::KeptRead::notChecked},
    };
    std::vector<vexa::mounts::Namespace> namespaces;
    for (const auto& c : cases)
        namespaces.push_back({kept, 0, base + c.point, -1, base + c.point, 0});
    const std::vector<vexa::mounts::KeptTable> tables = vexa::mounts::readKeptTables(namespaces);
    ASSERT_EQ(tables.size(), std::size(cases));
    for (size_t i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(cases[i].point);
        EXPECT_EQ(tables[i].how, cases[i].how);
        const std::vector<Entry> table = vexa::mounts::parse(tables[i].table);
        // The namespace's own table: it has a root, and the keeper's folder as it was copied.
        EXPECT_EQ(!table.empty() && table.front().mountPoint == "/",
                  cases[i].how == vexa::mounts::KeptRead::read);
    }
}

// A claim on a node is taken only while the name still stands for the disk asked about: a disk
// gone and another attached under its name (here: the attachment number of another disk, or a
// device number the node is not) is told so (ENODEV) without the name being claimed, even where
// nobody else holds it; the disk's own node is claimed, or told held by another (EBUSY).
TEST(MountInfo, AClaimIsTakenOnlyOnTheDiskTheNameStillStandsFor)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::LoopDisk disk(8);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    const std::string node = QFile::encodeName(disk.device()).toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(node.c_str(), &st), 0);
    const QString sys = QStringLiteral("/sys/block/") + QFileInfo(disk.device()).fileName() +
                        QStringLiteral("/diskseq");
    const uint64_t seq = vexa::test::readFile(sys).trimmed().toULongLong();
    ASSERT_NE(seq, 0u);
    const struct {
        const char* what;
        dev_t device;
        uint64_t diskseq;
        bool heldByAnother;
        int error; // 0: claimed
    } rows[] = {
        {"its own attachment, free", st.st_rdev, seq, false, 0},
        {"its own attachment, held by another", st.st_rdev, seq, true, EBUSY},
        {"any attachment, free", st.st_rdev, 0, false, 0},
        {"another attachment under its name", st.st_rdev, seq + 1, false, ENODEV},
        {"another attachment under its name, held", st.st_rdev, seq + 1, true, ENODEV},
        {"another device under its name", makedev(major(st.st_rdev), minor(st.st_rdev) + 1),
         seq, false, ENODEV},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        int other = -1;
        if (row.heldByAnother) {
            other = ::open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
            ASSERT_GE(other, 0);
        }
        const int claim = vexa::mounts::claimNode(node, row.device, row.diskseq);
        const int error = claim < 0 ? errno : 0;
        if (claim >= 0)
            ::close(claim);
        EXPECT_EQ(error, row.error) << std::strerror(error);
        EXPECT_EQ(vexa::mounts::nodeHeld(node, row.device, row.diskseq), row.error != 0);
        if (other >= 0)
            ::close(other);
    }
}
