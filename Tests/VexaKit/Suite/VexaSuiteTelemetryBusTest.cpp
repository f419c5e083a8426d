/*
 * These tests drive a bus that stores what the suite's apps publish as JSON files in one folder
 * and announces some of those writes over D-Bus. Most tests publish a record into a temporary
 * folder and read it back at a chosen time, since a reader drops records that are too old or whose
 * writing process has ended. The memory tests instead feed the bus imitation kernel files and
 * check how those figures merge with the memory app's own record. D-Bus tests need an application
 * object and a running event loop before they can count what arrives.
 */
#include "Suite/VexaSuiteTelemetryBus.h"
#include "Suite/VexaSuiteNotifications.h"

#include "SuiteTestSupport.h"
#include "VexaTestSupport.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using suitetest::waitFor;

namespace {

using App = VexaSuiteApp;

// Records carry this PID when they must pass the reader's check that their writer is still
// running.
qint32 self()
{
    return qint32(::getpid());
}

// Cutting the milliseconds gives records a whole-second timestamp, so they compare equal after a
// round trip and ages such as 30 or 18 seconds come out exact.
QDateTime wholeNow()
{
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
}

// A process ID that named a process which has ended.
qint32 endedPID()
{
    // The parent reaps the child before returning. Without waitpid the child would stay a zombie,
    // and a zombie's PID still counts as existing.
    const pid_t child = ::fork();
    // _exit skips exit handlers and static destructors, which belong to the parent's copy of the
    // test program.
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return qint32(child);
}

// Larger secondsAgo values make an older tile. The default PID is evaluated at each call, so a
// tile counts as alive unless a test passes an ended process.
VexaLiveActivityTile tile(App app, qint64 priority, qint64 secondsAgo, qint32 pid = self())
{
    return VexaLiveActivityTile(app, wholeNow().addSecs(-secondsAgo), pid, "EN", "TR", "1",
                                std::nullopt, std::nullopt, std::nullopt,
                                VexaLiveActivityTile::Tone::neutral, priority);
}

struct Counter {
    explicit Counter(const QString& name)
        : observer(detail::observeSuiteNotification(name, [this] { ++count; }))
    {
    }
    int count = 0;
    std::unique_ptr<QObject> observer;
};

QString fixtures(const char* sub)
{
    // The macro is joined to "/" by the preprocessor and compiler, so the build must define it as
    // a quoted string literal.
    return QStringLiteral(VEXA_TEST_FIXTURES_DIR "/") + QLatin1String(sub);
}

} // namespace

TEST(VexaSuiteTelemetryBus, UsesAGivenFolderUnchangedAndTheSuiteFolderByDefault)
{
    // The default folder is expected below this home, so the object must exist before the bus is
    // constructed.
    suitetest::TemporaryHome home;
    EXPECT_EQ(VexaSuiteTelemetryBus().baseDirectory(),
              home.path() + QStringLiteral("/.local/share/CorvantOn/SuiteTelemetry"));
    QTemporaryDir base;
    VexaSuiteTelemetryBus bus(base.path());
    EXPECT_EQ(bus.baseDirectory(), base.path());
    EXPECT_EQ(bus.liveTilesDirectory(), base.path() + QStringLiteral("/LiveTiles"));
    EXPECT_EQ(*bus.statusFilePath(App::vexaFocus),
              base.path() + QStringLiteral("/vexafocus-live.json"));
    // VexaDisk has no status file and shows itself through a tile alone, so callers must test the
    // optional before using the path.
    EXPECT_FALSE(bus.statusFilePath(App::vexaDisk));
}

TEST(VexaSuiteTelemetryBus, LiveStatusFilesRoundTripAndClear)
{
    QTemporaryDir base;
    // The subfolder does not exist yet, so the first publish has to create it.
    VexaSuiteTelemetryBus bus(base.path() + QStringLiteral("/board"));
    const QDateTime now = wholeNow();

    VexaRAMLiveStatus ram;
    ram.timestamp = now;
    ram.senderPID = self();
    ram.pressureLevel = QStringLiteral("warning");
    ram.frozenPIDs = {10, 11};
    // False keeps the write silent. The pulse and kill publishers take no such flag.
    bus.publishRAMStatus(ram, false);
    EXPECT_EQ(bus.readRAMStatus(now, 5), ram);

    VexaPulseLiveStatus pulse;
    pulse.timestamp = now;
    pulse.senderPID = self();
    pulse.cpuTempCelsius = 51.5;
    pulse.thermalState = QStringLiteral("nominal");
    bus.publishPulseStatus(pulse);
    EXPECT_EQ(bus.readPulseStatus(now, 5), pulse);

    VexaKillLiveStatus kill;
    kill.timestamp = now;
    kill.senderPID = self();
    kill.activeFocusProfileName = QStringLiteral("Deep");
    bus.publishKillStatus(kill);
    EXPECT_EQ(bus.readKillStatus(now, 5), kill);

    // The item list and the float 0.1f must come back equal too, so nested values may not lose
    // precision on the way through JSON.
    const VexaMixerLiveStatus mixer(now, self(), 0.5, "Speakers",
                                    {VexaMixerAudioAppItem("a", "b", "c", true, false, 1.5, 0.1f)});
    bus.publishMixerStatus(mixer, false);
    EXPECT_EQ(bus.readMixerStatus(now, 5), mixer);

    const VexaMusicLiveStatus music(now, self(), "T", "A", "L", "Hi-Res", true, 10, 100, 0.3);
    bus.publishMusicStatus(music, false);
    EXPECT_EQ(bus.readMusicStatus(now, 5), music);

    const VexaFocusLiveStatus focus(now, self(), true, false, "pomodoro25", 100, 1500, "Write",
                                    QStringLiteral("t"), {}, {}, true, 1, 2, false, true, 50, 3, 4,
                                    12.5, false);
    bus.publishFocusStatus(focus, false);
    EXPECT_EQ(bus.readFocusStatus(now, 5), focus);

    const VexaTaskLiveStatus task(now, self(), 1, 2, 3, 4, 5, 360, {}, QStringLiteral("Next"), 25,
                                  VexaScreenRect(1, 2, 3, 4), {}, true);
    bus.publishTaskStatus(task, false);
    EXPECT_EQ(bus.readTaskStatus(now, 5), task);

    // The names are spelled out here because other processes find the records by them; a renamed
    // file would still pass the round trips above.
    for (const char* name :
         {"vexaram-live.json", "vexapulse-live.json", "vexakill-live.json", "vexamixer-live.json",
          "vexamusic-live.json", "vexafocus-live.json", "vexatask-live.json"})
        EXPECT_TRUE(QFileInfo::exists(bus.baseDirectory() + QLatin1Char('/') + QLatin1String(name)))
            << name;

    // Freshness: 30 seconds old reads with a limit of 30, not 29; never deleted by a reader.
    EXPECT_TRUE(bus.readFocusStatus(now.addSecs(30), 30));
    EXPECT_FALSE(bus.readFocusStatus(now.addSecs(30), 29));
    // Here the reader's clock is 31 seconds behind the record. A timestamp in the future is held
    // to the same limit as one in the past: 31 is over 30, so the record is refused.
    EXPECT_FALSE(bus.readFocusStatus(now.addSecs(-31), 30));
    EXPECT_TRUE(bus.readFocusStatus(now, 5));

    // An ended writer.
    VexaKillLiveStatus orphan = kill;
    // The copy keeps the timestamp of now, so age cannot be the reason for the refusal; only the
    // PID differs.
    orphan.senderPID = endedPID();
    bus.publishKillStatus(orphan);
    EXPECT_FALSE(bus.readKillStatus(now, 5));

    // Clearing an app without a status file must leave the other records alone, hence the
    // comparison of whole listings.
    const QStringList before = QDir(bus.baseDirectory()).entryList(QDir::Files);
    bus.clearStatus(App::vexaDisk);
    EXPECT_EQ(QDir(bus.baseDirectory()).entryList(QDir::Files), before);
    bus.clearStatus(App::vexaMusic);
    EXPECT_FALSE(bus.readMusicStatus(now, 5));
    EXPECT_FALSE(QFileInfo::exists(bus.baseDirectory() + QStringLiteral("/vexamusic-live.json")));
    bus.clearStatus(App::vexaMusic); // already gone: nothing happens
}

// JSON has no form for NaN, so encoding the second record fails. The old file must survive that
// failure whole, neither emptied nor half replaced.
TEST(VexaSuiteTelemetryBus, UnencodableRecordsKeepThePreviousFile)
{
    QTemporaryDir base;
    VexaSuiteTelemetryBus bus(base.path());
    const QDateTime now = wholeNow();
    VexaMusicLiveStatus music(now, self(), "Old", "", "", "", true, 1, 2, 0.5);
    bus.publishMusicStatus(music, false);
    VexaMusicLiveStatus broken = music;
    // The changed title shows which of the two records is on disk.
    broken.title = QStringLiteral("New");
    broken.durationSeconds = std::nan("");
    bus.publishMusicStatus(broken, false);
    EXPECT_EQ(bus.readMusicStatus(now, 5)->title, QStringLiteral("Old"));
}

// Seven publishes lead to two announcements: the RAM record and the valid tile, both sent with
// true. Pulse and kill records stay silent, as does the music record sent with false.
TEST(VexaSuiteTelemetryBus, NotificationsFollowThePublisher)
{
    VEXA_REQUIRE(QDBusConnection::sessionBus().isConnected(), "no D-Bus session bus");
    // D-Bus signals reach the observer through the event loop, which needs an application object.
    suitetest::app();
    QTemporaryDir base;
    VexaSuiteTelemetryBus bus(base.path());
    int updates = 0;
    // The returned observer must stay in scope, and it captures the counter by reference, so the
    // counter is declared first.
    auto observer = VexaSuiteTelemetryBus::observeTelemetryUpdates([&] { ++updates; });
    const QDateTime now = wholeNow();

    VexaPulseLiveStatus pulse;
    pulse.timestamp = now;
    bus.publishPulseStatus(pulse);
    bus.publishKillStatus(VexaKillLiveStatus{});
    bus.publishMusicStatus(VexaMusicLiveStatus(now, 1, "", "", "", "", false, 0, 0, 0), false);
    // A RAM record that cannot be encoded still announces itself when asked to.
    VexaRAMLiveStatus ram;
    ram.timestamp = now;
    ram.usedPercent = std::nan("");
    bus.publishRAMStatus(ram, true);
    // The announcement is independent of the write: no file appears, yet the count below still
    // goes up.
    EXPECT_FALSE(QFileInfo::exists(base.path() + QStringLiteral("/vexaram-live.json")));
    // The condition tests for equality, so a surplus announcement that carries the count past 1
    // makes the wait time out.
    ASSERT_TRUE(waitFor([&] { return updates == 1; }));
    // A tile that cannot be encoded is neither written nor announced.
    VexaLiveActivityTile badTile = tile(App::vexaDisk, 1, 0);
    badTile.progress = std::nan("");
    bus.publishLiveTile(badTile, true);
    bus.publishLiveTile(tile(App::vexaDisk, 1, 0), true);
    ASSERT_TRUE(waitFor([&] { return updates == 2; }));
    // This condition is never true, so the call just runs the event loop for 300 ms and gives a
    // late, surplus announcement time to be counted.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(updates, 2);
}

// Matching is case-sensitive: "Studio" arrives as no target, just as an explicit nullopt does,
// while "studio" arrives unchanged. An unknown name is still delivered, so four posts give four
// entries in posting order.
TEST(VexaSuiteTelemetryBus, FocusDockHoverCarriesOnlyKnownTargets)
{
    VEXA_REQUIRE(QDBusConnection::sessionBus().isConnected(), "no D-Bus session bus");
    suitetest::app();
    QList<std::optional<QString>> seen;
    auto observer = VexaSuiteTelemetryBus::observeFocusDockHover(
        [&](std::optional<QString> target) { seen << target; });
    VexaSuiteTelemetryBus::postFocusDockHoverTarget(QStringLiteral("mini"));
    VexaSuiteTelemetryBus::postFocusDockHoverTarget(std::nullopt);
    VexaSuiteTelemetryBus::postFocusDockHoverTarget(QStringLiteral("Studio"));
    VexaSuiteTelemetryBus::postFocusDockHoverTarget(QStringLiteral("studio"));
    ASSERT_TRUE(waitFor([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (QList<std::optional<QString>>{QStringLiteral("mini"), std::nullopt,
                                                   std::nullopt, QStringLiteral("studio")}));
}

// Tiles are sorted by priority, highest first, and equal priorities by newest timestamp. Each
// unwanted tile below has a priority that would put it at the front or an app that would show up
// in the list if its filter failed.
TEST(VexaSuiteTelemetryBus, LiveTilesPublishReadAndOrder)
{
    QTemporaryDir base;
    VexaSuiteTelemetryBus bus(base.path());
    EXPECT_TRUE(bus.readLiveTiles(wholeNow(), 60).isEmpty()) << "no folder yet";

    // VexaDisk's own tile, published silently, as the app does after each refresh.
    const VexaLiveActivityTile disk(App::vexaDisk, wholeNow().addSecs(-20), self(), "Drives",
                                    "Sürücüler", "3 drives", std::nullopt, std::nullopt,
                                    std::nullopt, VexaLiveActivityTile::Tone::success, 5);
    bus.publishLiveTile(disk, false);
    const QString diskFile = bus.liveTilesDirectory() + QStringLiteral("/vexadisk.json");
    ASSERT_TRUE(QFileInfo::exists(diskFile));
    const QJsonObject written = QJsonDocument::fromJson(vexa::test::readFile(diskFile)).object();
    // An empty optional leaves its key out instead of writing a null.
    EXPECT_FALSE(written.contains(QStringLiteral("progress")));
    EXPECT_FALSE(written.contains(QStringLiteral("secondaryMetric")));
    EXPECT_EQ(bus.readLiveTiles(wholeNow(), 60), QList<VexaLiveActivityTile>{disk});

    // This has the same priority as the disk tile, 5, but is 10 seconds old against 20, so it
    // comes first of the two.
    const auto newer = tile(App::vexaRAM, 5, 10);
    // The oldest tile, at 50 seconds, is still within the limit of 60 and leads by priority alone.
    const auto top = tile(App::vexaKill, 6, 50);
    // Priority 9 would put this tile first if ended writers were not dropped.
    const auto dead = tile(App::vexaMusic, 9, 0, endedPID());
    bus.publishLiveTile(newer, false);
    bus.publishLiveTile(top, false);
    bus.publishLiveTile(dead, false);
    // Foreign files: a hidden valid tile, an upper-case extension, a bad tone, a bad app, text.
    QFile::copy(bus.liveTilesDirectory() + QStringLiteral("/vexaram.json"),
                bus.liveTilesDirectory() + QStringLiteral("/.hidden.json"));
    // toJson gives an optional that is empty when a tile cannot be encoded; these tiles hold plain
    // values, so it can be dereferenced. This file is expected in the result, so the extension is
    // matched without regard to case.
    const QJsonObject upper = *tile(App::vexaTask, 1, 0).toJson();
    QFile upperFile(bus.liveTilesDirectory() + QStringLiteral("/OTHER.JSON"));
    ASSERT_TRUE(upperFile.open(QIODevice::WriteOnly));
    upperFile.write(QJsonDocument(upper).toJson());
    upperFile.close();
    // Each round spoils one key of an otherwise valid tile. Such a file must be skipped without
    // ending the read of the whole folder.
    for (const auto& [name, key, value] :
         {std::tuple{"tone.json", "tone", "info"}, std::tuple{"app.json", "app", "vexadisk"}}) {
        QJsonObject bad = *tile(App::vexaNotes, 100, 0).toJson();
        bad.insert(QLatin1String(key), QLatin1String(value));
        QFile f(bus.liveTilesDirectory() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(bad).toJson());
    }
    // The content is a valid tile, so only the extension keeps it out.
    QFile notes(bus.liveTilesDirectory() + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write(QJsonDocument(*tile(App::vexaNotes, 100, 0).toJson()).toJson());
    notes.close();
    // A folder whose name ends in .json must not be taken for a tile file.
    QDir().mkpath(bus.liveTilesDirectory() + QStringLiteral("/folder.json"));

    const QList<VexaLiveActivityTile> tiles = bus.readLiveTiles(wholeNow(), 60);
    QStringList order;
    for (const auto& t : tiles)
        order << t.id();
    // Kill has priority 6, RAM and Disk have 5 with RAM newer, and Task has 1 from the upper-case
    // file.
    EXPECT_EQ(order, (QStringList{"VexaKill", "VexaRAM", "VexaDisk", "VexaTask"}));

    // Publishing again replaces the app's tile; clearing removes it.
    auto replaced = disk;
    replaced.primaryMetric = QStringLiteral("4 drives");
    bus.publishLiveTile(replaced, false);
    // Index 2 is the disk tile's place in the order above; the new text does not move it, as
    // priority and timestamp are unchanged.
    EXPECT_EQ(bus.readLiveTiles(wholeNow(), 60).at(2).primaryMetric, QStringLiteral("4 drives"));
    bus.clearLiveTile(App::vexaDisk);
    EXPECT_FALSE(QFileInfo::exists(diskFile));
    bus.clearLiveTile(App::vexaCalendar); // never published: nothing happens
    // Four tiles less the disk's leave Kill, RAM and Task.
    EXPECT_EQ(bus.readLiveTiles(wholeNow(), 60).size(), 3);
}

// A target matches when the dragged panel's centre lies in it or when at least 22 percent of the
// panel's own area covers it. The panel from x 122 to 222 covers 22 of its 100 units of studio,
// which is enough; from 121.9 it covers 21.9, which is not. The share is not taken of the target:
// the panel centred on (100, 100) covers all of mini, but that is 1 percent of the panel, so
// nothing matches.
TEST(VexaSuiteTelemetryBus, DockDropTarget)
{
    const QRectF mini(0, 0, 100, 100);
    const QRectF studio(200, 0, 100, 100);
    const auto detect = VexaSuiteTelemetryBus::detectDockDropTarget;
    // In "over both" the centre (150, 50) lies between the targets and each gets 50 of 200 units,
    // or 25 percent; mini then wins. The corner cases have their centres at (0, 0) and (100, 100),
    // so a target includes its minimum edges but not its maximum ones.
    struct Case {
        const char* what;
        QRectF dragged;
        std::optional<QRectF> mini;
        std::optional<QRectF> studio;
        std::optional<QString> target;
    } cases[] = {
        {"centre inside mini", QRectF(40, 40, 20, 20), mini, studio, QStringLiteral("mini")},
        {"centre in mini, tiny overlap elsewhere", QRectF(-900, -900, 1850, 1850), mini,
         std::nullopt, QStringLiteral("mini")},
        {"over both", QRectF(50, 0, 200, 100), mini, studio, QStringLiteral("mini")},
        {"22 percent of the panel overlaps", QRectF(122, 0, 100, 100), std::nullopt, studio,
         QStringLiteral("studio")},
        {"21.9 percent", QRectF(121.9, 0, 100, 100), std::nullopt, studio, std::nullopt},
        {"width 1 matches nothing", QRectF(40, 40, 1, 20), mini, studio, std::nullopt},
        {"target of height 1", QRectF(40, 40, 20, 20), QRectF(0, 0, 100, 1), std::nullopt,
         std::nullopt},
        {"centre on the minimum corner is inside", QRectF(-500, -500, 1000, 1000), mini,
         std::nullopt, QStringLiteral("mini")},
        {"centre on the maximum corner is outside", QRectF(-400, -400, 1000, 1000), mini,
         std::nullopt, std::nullopt},
        {"no targets", QRectF(40, 40, 20, 20), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detect(c.dragged, c.mini, c.studio), c.target) << c.what;
}

// --- memory summary --------------------------------------------------------------------------

class VexaSuiteMemorySummary : public ::testing::Test {
protected:
    // Every root leads to a fixture or a temporary folder, which keeps the host's own memory and
    // disks out of the results. The struct is returned by value, so a test can redirect one root
    // and keep the rest.
    VexaSuiteKernelSources sources()
    {
        VexaSuiteKernelSources s;
        s.procRoot = fixtures("proc");
        s.sysRoot = fixtures("sys");
        s.volumeRoots = {volumes.path()};
        s.cachesDirectory = caches.path();
        s.applicationSupportDirectory = support.path();
        return s;
    }
    // The test framework builds a new fixture object for each test, so these folders start empty
    // and are removed afterwards.
    QTemporaryDir base, volumes, caches, support;
};

TEST_F(VexaSuiteMemorySummary, KernelFiguresFromProc)
{
    const VexaSuiteTelemetryBus bus(base.path(), sources());
    const VexaKernelMemoryFigures k = bus.readKernelMemoryAndSwap();
    // The fixture counts in KiB, while the bus reports bytes.
    EXPECT_EQ(k.physicalTotalBytes, 16303324LL * 1024);
    // Used is the total less the available memory: 16303324 - 9480404 = 6822920 KiB.
    EXPECT_EQ(k.physicalUsedBytes, (16303324LL - 9480404LL) * 1024);
    // Two sources are added here, one given in KiB and one already in bytes: 20971520 + 1048576 =
    // 22020096.
    EXPECT_EQ(k.compressedBytes, 20480LL * 1024 + 1048576);
    // The sizes of both swap areas are summed, as is their use in the next check.
    EXPECT_EQ(k.swapTotalBytes, (2097148LL + 2097152LL) * 1024);
    EXPECT_EQ(k.swapUsedBytes, 2 * 524288LL * 1024);
    EXPECT_TRUE(k.swapEncrypted) << "compressed memory and dm-crypt only";
    EXPECT_EQ(k.pressureLevel, QStringLiteral("warning"));

    // Without the files: nothing known, swap counted as encrypted, pressure normal.
    VexaSuiteKernelSources none = sources();
    // Only the proc root is redirected, to a folder that does not exist; the other sources stay as
    // they were.
    none.procRoot = base.path() + QStringLiteral("/missing");
    const VexaKernelMemoryFigures empty =
        VexaSuiteTelemetryBus(base.path(), none).readKernelMemoryAndSwap();
    EXPECT_EQ(empty.physicalTotalBytes, 0);
    EXPECT_EQ(empty.swapTotalBytes, 0);
    EXPECT_TRUE(empty.swapEncrypted);
    EXPECT_EQ(empty.pressureLevel, QStringLiteral("normal"));
}

// The word depends on both avg10 values, and the worse one decides. Warning starts at 10 for
// "some" or 1 for "full", critical at 40 or 10, with the limits themselves included. So 5 and 10
// is critical through "full" alone, and 39.9 and 9.9 is still a warning.
TEST_F(VexaSuiteMemorySummary, PressureLevels)
{
    QTemporaryDir proc;
    QDir().mkpath(proc.filePath(QStringLiteral("pressure")));
    VexaSuiteKernelSources s = sources();
    s.procRoot = proc.path();
    struct Case {
        double some;
        double full;
        const char* word;
    } cases[] = {{0, 0, "normal"},    {9.99, 0.99, "normal"}, {10, 0, "warning"},
                 {0, 1, "warning"},   {39.9, 9.9, "warning"}, {40, 0, "critical"},
                 {5, 10, "critical"}, {100, 100, "critical"}};
    for (const Case& c : cases) {
        // Truncating matters because the file is reused: a shorter text would otherwise leave the
        // end of the previous case behind.
        QFile f(proc.filePath(QStringLiteral("pressure/memory")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Two decimals keep 9.99 apart from 10.
        f.write(QString::asprintf("some avg10=%.2f avg60=0.00 avg300=0.00 total=1\n"
                                  "full avg10=%.2f avg60=0.00 avg300=0.00 total=1\n",
                                  c.some, c.full)
                    .toLatin1());
        f.close();
        EXPECT_EQ(VexaSuiteTelemetryBus(base.path(), s).readKernelMemoryAndSwap().pressureLevel,
                  QLatin1String(c.word))
            << c.some << " " << c.full;
    }
    // An unencrypted swap partition.
    QFile swaps(proc.filePath(QStringLiteral("swaps")));
    ASSERT_TRUE(swaps.open(QIODevice::WriteOnly));
    // None of this area is in use, yet it still makes swap count as unencrypted. Until this file
    // exists the folder lists no swap at all.
    swaps.write("Filename Type Size Used Priority\n/dev/sda2 partition 1024 0 -2\n");
    swaps.close();
    EXPECT_FALSE(VexaSuiteTelemetryBus(base.path(), s).readKernelMemoryAndSwap().swapEncrypted);
}

// The record does not replace the kernel's figures blindly: each field has its own rule, and the
// values below are chosen so that the two sources can be told apart.
TEST_F(VexaSuiteMemorySummary, MemoryAppRecordOverlaysTheKernelWhileFresh)
{
    const VexaSuiteTelemetryBus bus(base.path(), sources());
    const VexaKernelMemoryFigures kernel = bus.readKernelMemoryAndSwap();
    const QDateTime now = wholeNow();

    VexaRAMLiveStatus ram;
    // An age of 18 seconds is the oldest that is still accepted.
    ram.timestamp = now.addSecs(-18);
    ram.senderPID = self();
    ram.physicalTotalBytes = 0; // unknown: the kernel's figure stays
    // Used memory is taken from the record even though 5 is far below the kernel's figure, so no
    // maximum is applied to it.
    ram.physicalUsedBytes = 5;
    ram.swapTotalBytes = 1; // below the kernel's
    // For swap the larger figure counts: the record wins here by 7 bytes, but loses on the total
    // above.
    ram.swapUsedBytes = kernel.swapUsedBytes + 7;
    ram.swapFileCount = 3;
    ram.pressureLevel = QStringLiteral("critical");
    ram.activeDiskPoolCount = 1;
    ram.diskPoolVirtualBytes = 50;
    ram.diskPoolNames = {QStringLiteral("Main")};
    ram.mountedRAMDiskCount = 1;
    ram.frozenPIDs = {99};
    bus.publishRAMStatus(ram, false);

    VexaVirtualMemorySummary s = bus.readVirtualMemorySummary(now);
    EXPECT_TRUE(s.isVexaRAMRunning);
    EXPECT_EQ(s.physicalTotalBytes, kernel.physicalTotalBytes);
    EXPECT_EQ(s.physicalUsedBytes, 5);
    EXPECT_EQ(s.swapTotalBytes, kernel.swapTotalBytes);
    EXPECT_EQ(s.swapUsedBytes, kernel.swapUsedBytes + 7);
    EXPECT_EQ(s.swapFileCount, 3);
    EXPECT_EQ(s.pressureLevel, QStringLiteral("critical"));
    EXPECT_EQ(s.diskPoolNames, QStringList{"Main"});
    EXPECT_EQ(s.frozenPIDs, QList<qint32>{99});

    // 18.5 seconds old: not used.
    const QDateTime later = QDateTime::fromMSecsSinceEpoch(now.toMSecsSinceEpoch() + 500, Qt::UTC);
    s = bus.readVirtualMemorySummary(later);
    EXPECT_FALSE(s.isVexaRAMRunning);
    // Fields that only the record supplies fall back to zero or empty, while the others return to
    // the kernel's figures.
    EXPECT_EQ(s.swapFileCount, 0);
    EXPECT_EQ(s.pressureLevel, kernel.pressureLevel);
    EXPECT_EQ(s.physicalUsedBytes, kernel.physicalUsedBytes);
    EXPECT_TRUE(s.diskPoolNames.isEmpty());
    EXPECT_EQ(s.mountedRAMDiskCount, 0);

    // A fresh record of an ended writer: not used either.
    ram.timestamp = now;
    ram.senderPID = endedPID();
    bus.publishRAMStatus(ram, false);
    EXPECT_FALSE(bus.readVirtualMemorySummary(now).isVexaRAMRunning);
}

TEST_F(VexaSuiteMemorySummary, MountedSparseDisksOfTheMemoryApp)
{
    VEXA_REQUIRE(::geteuid() == 0, "needs root to mount the test volumes");
    // Pools: the default one under Caches and a custom one named in the app's settings.
    const QString pools = caches.path() + QStringLiteral("/VexaRAM/Pools");
    QTemporaryDir custom;
    // Both pools hold a Work bundle, which must count once. Idle varies the case of the extension,
    // and the last two in the default pool are a hidden bundle and another file type.
    for (const QString& bundle :
         {pools + QStringLiteral("/Work.sparsebundle"),
          pools + QStringLiteral("/Idle.SparseBundle"),
          pools + QStringLiteral("/.Hidden.sparsebundle"), pools + QStringLiteral("/Notes.dmg"),
          custom.path() + QStringLiteral("/Work.sparsebundle")})
        QDir().mkpath(bundle);
    QDir().mkpath(support.path() + QStringLiteral("/VexaRAM"));
    QFile config(support.path() + QStringLiteral("/VexaRAM/config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // The path is written with blanks and a line break around it, as a hand-edited setting might
    // have.
    config.write(
        QJsonDocument(QJsonObject{{"customPoolDirectory", "  " + custom.path() + "\n"}}).toJson());
    config.close();

    // Work is mounted (a 100 MiB volume with 40 MiB used); Idle has a folder but no volume.
    const QString work = volumes.path() + QStringLiteral("/Work");
    QDir().mkpath(work);
    // Idle remains an ordinary folder of the temporary file system, so the existence of a folder
    // is not enough to count as mounted.
    QDir().mkpath(volumes.path() + QStringLiteral("/Idle"));
    // The size option fixes the capacity, so the total can be compared exactly.
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(work).constData(), "tmpfs", 0, "size=100m"), 0);
    // The destructor also runs when a failed ASSERT leaves the test early. It must detach the
    // volume before the fixture removes the folder that contains it.
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(work)};
    // 40 blocks of 1 MiB give the 40 MiB of use expected below.
    const auto filled =
        vexa::test::run(QStringLiteral("/usr/bin/dd"), {"if=/dev/zero", "of=" + work + "/fill",
                                                        "bs=1M", "count=40", "status=none"});
    ASSERT_TRUE(filled.ok()) << filled.err.toStdString();

    const VexaSuiteTelemetryBus bus(base.path(), sources());
    const VexaMountedSparseDisks found = bus.detectMountedVexaRAMSparseDisks();
    EXPECT_EQ(found.count, 1);
    EXPECT_EQ(found.names, QStringList{"Work"});
    EXPECT_EQ(found.totalBytes, 100LL * 1024 * 1024);
    EXPECT_EQ(found.usedBytes, 40LL * 1024 * 1024);

    // No record was published, so the sparse disk figures come from the file system alone, while
    // the pool count stays at zero without the app's record.
    const VexaVirtualMemorySummary s = bus.readVirtualMemorySummary(wholeNow());
    EXPECT_FALSE(s.isVexaRAMRunning);
    EXPECT_EQ(s.mountedSparseDiskCount, 1);
    EXPECT_EQ(s.sparseDiskVirtualBytes, 100LL * 1024 * 1024);
    EXPECT_EQ(s.sparseDiskActualBytes, 40LL * 1024 * 1024);
    EXPECT_EQ(s.activeDiskPoolCount, 0);

    // A custom folder made only of blanks adds nothing; Work is still found once.
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(R"({"customPoolDirectory":"   "})");
    config.close();
    EXPECT_EQ(bus.detectMountedVexaRAMSparseDisks().count, 1);
}
