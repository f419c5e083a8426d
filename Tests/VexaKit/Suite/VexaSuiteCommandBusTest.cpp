/*
 * Checks how a command travels from one suite app to another: an envelope is written into the
 * target's single file slot, announced by a D-Bus notification, then peeked at or consumed by the
 * target. The plain tests work on that slot in a temporary folder, while the VexaSuiteSend tests
 * go through execute and send, which choose between running the target's tool, handing the command
 * to a running app and starting an installed one. A held bus name stands for a running app, and a
 * scripted bundle in a temporary home for an installed one. The tests share one session bus
 * connection and one current language, so bus names are released by a destructor and the language
 * is reset before each sending test.
 */
#include "Suite/VexaSuiteCommandBus.h"
#include "Suite/VexaSuiteCLIBridge.h"
#include "Suite/VexaSuiteNotifications.h"

#include "Localization/VexaLanguage.h"
#include "SuiteTestSupport.h"
#include "VexaTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sys/stat.h>

using suitetest::TemporaryHome;
using suitetest::waitFor;

namespace {

using Kind = VexaSuiteCommandKind;
using App = VexaSuiteApp;

// Builds a command sent by vexaRAM and then overwrites its timestamp, so a test can choose its
// age: -10 gives a command made ten seconds ago, a positive value one from the future.
VexaSuiteCommandEnvelope envelopeFor(App target, Kind kind, qint64 secondsFromNow = 0)
{
    auto e = VexaSuiteCommandEnvelope::make(kind, App::vexaRAM, target);
    e.timestamp = QDateTime::currentDateTimeUtc().addSecs(secondsFromNow);
    return e;
}

int modeOf(const QString& path)
{
    // Zeroed first, so that a failed stat reads as mode 0, which matches neither 0700 nor 0600,
    // instead of leftover stack bytes.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // The mask drops the file type and keeps the permission bits: a regular file with st_mode
    // 0100600 gives 0600.
    return int(info.st_mode & 07777);
}

bool hasSessionBus()
{
    return QDBusConnection::sessionBus().isConnected();
}

// Counts the suite notifications of one name that reach this process.
struct NotificationCounter {
    // The callback keeps this object's address, so a counter has to stay where it was constructed.
    explicit NotificationCounter(const QString& name)
        : observer(detail::observeSuiteNotification(name, [this] { ++count; }))
    {
    }
    // Declared before the observer on purpose: the count is ready before a callback can arrive,
    // and the observer is destroyed first, while the count still exists.
    int count = 0;
    std::unique_ptr<QObject> observer;
};

// Holds a well-known bus name, as a running suite app does.
struct RunningApp {
    explicit RunningApp(App app) : name(VexaSuiteApps::bundleIdentifier(app))
    {
        // Registration can fail, for instance when another process owns the name, so tests assert
        // the stored result before they treat the app as running.
        registered = QDBusConnection::sessionBus().registerService(name);
    }
    // Gives the name back, so that a later test again sees this app as not running.
    ~RunningApp() { QDBusConnection::sessionBus().unregisterService(name); }
    QString name;
    bool registered = false;
};

// The desktop's activation interface of a running app; counts the requests it gets.
class ActivationProbe : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    int activations = 0;
public Q_SLOTS:
    // Qt D-Bus matches a call by slot name and signature, so this has to be called Activate and
    // take the a{sv} map as a QVariantMap.
    void Activate(const QVariantMap&) { ++activations; }
};

} // namespace

TEST(VexaSuiteCommandBus, EnqueueWritesAPrivateOneSlotFile)
{
    QTemporaryDir base;
    VexaSuiteCommandBus bus(base.path());
    EXPECT_EQ(bus.commandsDirectory(), base.path() + QStringLiteral("/Commands"));
    // Constructing a bus and asking for its paths creates nothing on disk; the folder appears with
    // the first enqueue.
    EXPECT_FALSE(QFileInfo::exists(bus.commandsDirectory()));

    const auto first = envelopeFor(App::vexaDisk, Kind::diskInspectLocks);
    ASSERT_TRUE(bus.enqueue(first));
    const QString file = bus.commandsDirectory() + QStringLiteral("/vexadisk-cmd.json");
    EXPECT_EQ(bus.commandFilePath(App::vexaDisk), file);
    EXPECT_TRUE(QFileInfo(file).isFile());
    EXPECT_EQ(modeOf(bus.commandsDirectory()), 0700);
    EXPECT_EQ(modeOf(file), 0600);

    // A second command for the same app overwrites the first one still waiting, so the peek below
    // has to return the second id.
    auto second = envelopeFor(App::vexaDisk, Kind::diskOpenFlasher);
    second.payload = QStringLiteral("/tmp/x.iso");
    ASSERT_TRUE(bus.enqueue(second));
    const auto peeked = bus.peekPendingCommand(App::vexaDisk, QDateTime::currentDateTimeUtc(), 25);
    ASSERT_TRUE(peeked);
    EXPECT_EQ(peeked->id, second.id);
    // Checked again because the replacement has to be as private as the first file was.
    EXPECT_EQ(modeOf(file), 0600);
    // One entry means the replacement left neither a second command nor a visible temporary file
    // behind.
    EXPECT_EQ(QDir(bus.commandsDirectory()).entryList(QDir::Files).size(), 1);

    EXPECT_EQ(VexaSuiteCommandBus::notificationName(App::vexaDisk),
              QStringLiteral("com.corvanton.suite.command.vexadisk"));
    EXPECT_EQ(VexaSuiteCLIBridge::dataChangedNotificationName(App::vexaDisk),
              QStringLiteral("com.corvanton.suite.datachanged.vexadisk"));
}

TEST(VexaSuiteCommandBus, ConsumeAcceptsOnlyFreshCommandsForItsAppAndAlwaysDeletes)
{
    QTemporaryDir base;
    VexaSuiteCommandBus bus(base.path());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString file = bus.commandFilePath(App::vexaDisk);

    // An empty slot, here with no folder yet either, yields no command and no error.
    EXPECT_FALSE(bus.consumePendingCommand(App::vexaDisk, now, 25));

    // The age limit of 25 seconds is inclusive and works in both directions: offsets of -25 and 25
    // are accepted, -26 and 26 refused, so a sender's clock may run slightly ahead.
    struct Case {
        qint64 offset;
        bool accepted;
    } cases[] = {{-25, true}, {25, true}, {-26, false}, {26, false}, {0, true}};
    for (const Case& c : cases) {
        auto e = envelopeFor(App::vexaDisk, Kind::diskRefreshDrives);
        // Both this time and the reading time below are cut to whole seconds, so the distance is
        // exactly the offset. Read at a time ending in .700, the -25 case would be 25.7 seconds
        // old and no longer test the limit itself.
        e.timestamp = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch() + c.offset, Qt::UTC);
        ASSERT_TRUE(bus.enqueue(e));
        const QDateTime at = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC);
        // Peek runs before consume in each round: it gives the same verdict but has to leave the
        // file in place, while consume removes it even when the command is refused.
        EXPECT_EQ(bus.peekPendingCommand(App::vexaDisk, at, 25).has_value(), c.accepted)
            << c.offset;
        EXPECT_TRUE(QFileInfo::exists(file));
        EXPECT_EQ(bus.consumePendingCommand(App::vexaDisk, at, 25).has_value(), c.accepted)
            << c.offset;
        EXPECT_FALSE(QFileInfo::exists(file)) << c.offset;
    }

    // A command in the slot that is addressed to another app: dropped by consume, kept by peek.
    auto foreign = envelopeFor(App::vexaKill, Kind::killAllFrozen);
    ASSERT_TRUE(bus.enqueue(foreign));
    // Moves VexaKill's command into VexaDisk's slot. QFile::rename does not overwrite, so this
    // relies on the last round of the loop having emptied the slot.
    QFile::rename(bus.commandFilePath(App::vexaKill), file);
    EXPECT_FALSE(bus.peekPendingCommand(App::vexaDisk, now, 25));
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_FALSE(bus.consumePendingCommand(App::vexaDisk, now, 25));
    EXPECT_FALSE(QFileInfo::exists(file));

    QFile garbage(file);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("{not json");
    // Closing flushes the buffered text, so the reader meets the broken JSON and not an empty
    // file.
    garbage.close();
    EXPECT_FALSE(bus.consumePendingCommand(App::vexaDisk, now, 25));
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST(VexaSuiteCommandBus, ReaderRefusesLinksAndOversizedFiles)
{
    QTemporaryDir base;
    VexaSuiteCommandBus bus(base.path());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString slot = bus.commandFilePath(App::vexaDisk);

    // A valid command elsewhere, reached through a link in the slot.
    VexaSuiteCommandBus other(base.path() + QStringLiteral("/elsewhere"));
    ASSERT_TRUE(other.enqueue(envelopeFor(App::vexaDisk, Kind::diskRefreshDrives)));
    const QString target = other.commandFilePath(App::vexaDisk);
    // This bus has not enqueued anything yet, so its folder must be made by hand before a link can
    // be placed in it.
    QDir().mkpath(bus.commandsDirectory());
    ASSERT_TRUE(QFile::link(target, slot));
    EXPECT_FALSE(bus.peekPendingCommand(App::vexaDisk, now, 25));
    EXPECT_FALSE(bus.consumePendingCommand(App::vexaDisk, now, 25));
    // Tests for the link itself, because QFileInfo::exists follows links and would also report
    // false for one left dangling.
    EXPECT_FALSE(QFileInfo(slot).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target)) << "the link's target is not touched";

    // An enqueue over a link replaces the link and leaves its target alone.
    ASSERT_TRUE(QFile::link(target, slot));
    // The bytes are kept for comparison, because an enqueue that wrote through the link would
    // leave the target in place but change its content.
    const QByteArray before = vexa::test::readFile(target);
    ASSERT_TRUE(bus.enqueue(envelopeFor(App::vexaDisk, Kind::diskOpenBenchmark)));
    EXPECT_FALSE(QFileInfo(slot).isSymLink());
    EXPECT_EQ(vexa::test::readFile(target), before);
    EXPECT_EQ(bus.consumePendingCommand(App::vexaDisk, now, 25)->kind, Kind::diskOpenBenchmark);

    // A file far larger than any command.
    auto big = envelopeFor(App::vexaDisk, Kind::diskInspectLocks);
    // The payload alone is as long as the limit, so the JSON around it pushes the file over.
    // Enqueue still writes it; the limit is enforced by the reader, which also clears the slot.
    big.payload = QString(int(VexaSuiteCommandBus::maxCommandFileBytes), QLatin1Char('a'));
    ASSERT_TRUE(bus.enqueue(big));
    EXPECT_FALSE(bus.consumePendingCommand(App::vexaDisk, now, 25));
    EXPECT_FALSE(QFileInfo::exists(slot));
}

TEST(VexaSuiteCommandBus, ListeningDeliversEachCommandOnceAndPicksUpAnEarlierOne)
{
    VEXA_REQUIRE(hasSessionBus(), "no D-Bus session bus");
    suitetest::app();
    QTemporaryDir base;
    VexaSuiteCommandBus bus(base.path());

    // Written before anyone listens (a sender that then started the app).
    auto early = envelopeFor(App::vexaNotes, Kind::notesOpenNote, -10);
    ASSERT_TRUE(bus.enqueue(early));

    // Declared before the listener, whose callback refers to it, so it outlives the listener when
    // the test ends.
    QList<VexaSuiteCommandEnvelope> received;
    auto listener = bus.startListening(App::vexaNotes,
                                       [&](const VexaSuiteCommandEnvelope& e) { received << e; });
    // No listener existed when this command was written, so startListening has to look into the
    // slot itself rather than wait for a notification.
    ASSERT_TRUE(waitFor([&] { return !received.isEmpty(); }, 3000));
    EXPECT_EQ(received.first().id, early.id);
    // Delivery goes together with consuming: the file is gone once the callback has run, which is
    // why a command is not delivered twice.
    EXPECT_FALSE(QFileInfo::exists(bus.commandFilePath(App::vexaNotes)));

    // A command announced by its notification.
    const auto later = envelopeFor(App::vexaNotes, Kind::notesOpenQuickNote);
    ASSERT_TRUE(bus.enqueue(later));
    detail::postSuiteNotification(VexaSuiteCommandBus::notificationName(App::vexaNotes));
    ASSERT_TRUE(waitFor([&] { return received.size() == 2; }));
    EXPECT_EQ(received.last().id, later.id);

    // A second notification finds the slot empty: nothing more is delivered.
    detail::postSuiteNotification(VexaSuiteCommandBus::notificationName(App::vexaNotes));
    // A condition that is never true makes waitFor use up its whole timeout, giving an unwanted
    // second delivery the time to show itself.
    waitFor([] { return false; }, 500);
    EXPECT_EQ(received.size(), 2);

    // After the listener is gone, commands stay in their slot.
    listener.reset();
    ASSERT_TRUE(bus.enqueue(envelopeFor(App::vexaNotes, Kind::notesOpenNote)));
    detail::postSuiteNotification(VexaSuiteCommandBus::notificationName(App::vexaNotes));
    waitFor([] { return false; }, 500);
    EXPECT_EQ(received.size(), 2);
    EXPECT_TRUE(QFileInfo::exists(bus.commandFilePath(App::vexaNotes)));
}

TEST(VexaSuiteCommandBus, DataChangedReachesObservers)
{
    VEXA_REQUIRE(hasSessionBus(), "no D-Bus session bus");
    suitetest::app();
    int calls = 0;
    auto observer = VexaSuiteCommandBus::observeDataChanged(App::vexaClip, [&] { ++calls; });
    VexaSuiteCLIBridge::postDataChanged(App::vexaClip);
    VexaSuiteCLIBridge::postDataChanged(App::vexaMail); // someone else's
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    // The wait above ends as soon as the count is 1, perhaps before VexaMail's notification has
    // arrived, so a little more time is allowed before checking that it was not counted.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(calls, 1);
}

// --- sending ---------------------------------------------------------------------------------

class VexaSuiteSend : public ::testing::Test {
protected:
    // The expected messages are English, and one test switches to Turkish, so the language is set
    // anew before each test.
    void SetUp() override
    {
        suitetest::app();
        VexaLanguageInfo::setCurrent(VexaLanguage::en);
    }
    VexaSuiteCommandResult run(QFuture<VexaSuiteCommandResult> future)
    {
        // Waits with a limit before taking the result. After a timeout the expectation has already
        // failed, but result() would still block until the future finishes.
        EXPECT_TRUE(waitFor([&] { return future.isFinished(); }, 60000));
        return future.result();
    }
    // The order of these members matters: the temporary home is in place before the bus is built,
    // and the bus takes its path from base, which therefore has to come first.
    TemporaryHome home;
    QTemporaryDir base;
    VexaSuiteCommandBus bus{base.path()};
};

TEST_F(VexaSuiteSend, InvalidTargetProcessIDsAreRefused)
{
    // Process IDs below 2 are refused before any delivery is tried, with exit code 2 to tell them
    // from a failed delivery, which gives 1. The same check makes send return false.
    for (qint32 pid : {0, 1, -7}) {
        const auto r = run(bus.execute(Kind::diskOpenFlasher, App::vexaRAM, App::vexaDisk, pid));
        EXPECT_FALSE(r.succeeded);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.stderr, QStringLiteral("Invalid target PID."));
        EXPECT_EQ(r.summary, QStringLiteral("Invalid target process ID."));
        EXPECT_EQ(r.transport, VexaSuiteCommandTransport::unavailable());
        EXPECT_FALSE(bus.send(Kind::diskOpenFlasher, App::vexaRAM, App::vexaDisk, pid));
    }
    // PID 2 passes the check; the target here is neither running nor installed.
    const auto r = run(bus.execute(Kind::mailCompose, App::vexaRAM, App::vexaMail, 2));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.summary, QStringLiteral("VexaMail is not installed."));
    EXPECT_EQ(r.stderr, QStringLiteral("VexaMail is not installed or unavailable."));
    EXPECT_FALSE(QFileInfo::exists(bus.commandsDirectory()));
}

TEST_F(VexaSuiteSend, HeadlessKindRunsTheTargetsTool)
{
    const QString bundle = home.makeBundle(QStringLiteral("VexaDisk"));
    const QString argsFile = home.path() + QStringLiteral("/args");
    vexa::test::writeScript(bundle + QStringLiteral("/Contents/MacOS/vexadisk-cli"),
                            "echo \"$@\" > '" + argsFile.toUtf8() +
                                "'\necho '{\"ok\":true,\"summary\":\"2 drives found.\"}'");
    const auto r =
        run(bus.execute(Kind::diskRefreshDrives, App::vexaRAM, App::vexaDisk, std::nullopt,
                        QStringLiteral("ignored"), QStringLiteral("ignored too")));
    EXPECT_TRUE(r.succeeded);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.transport, VexaSuiteCommandTransport::cli(QStringLiteral("vexadisk-cli")));
    EXPECT_EQ(r.summary, QStringLiteral("2 drives found."));
    // The kind alone decides the arguments: neither of the two optional strings passed above shows
    // up here. The newline comes from echo.
    EXPECT_EQ(vexa::test::readFile(argsFile), QByteArray("list --json\n"));
    EXPECT_FALSE(QFileInfo::exists(bus.commandsDirectory())) << "no file work when a tool ran";
}

TEST_F(VexaSuiteSend, HeadlessKindWithoutToolGoesSilentlyToTheRunningTarget)
{
    VEXA_REQUIRE(hasSessionBus(), "no D-Bus session bus");
    const App target = App::vexaThermal; // no tool anywhere
    NotificationCounter posted(VexaSuiteCommandBus::notificationName(target));

    // Not running: nothing written, nothing launched, even when launching is allowed.
    home.makeBundle(QStringLiteral("VexaThermal"));
    auto r = run(bus.execute(Kind::thermalReadSensors, App::vexaRAM, target, std::nullopt,
                             std::nullopt, std::nullopt, true, true));
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.exitCode, 127);
    EXPECT_EQ(r.summary,
              QStringLiteral("VexaThermal CLI not found and app is not running in background."));
    EXPECT_EQ(r.stderr,
              QStringLiteral("VexaThermal CLI is unavailable and VexaThermal is not running."));
    EXPECT_FALSE(QFileInfo::exists(bus.commandFilePath(target)));

    // Holding the bus name is all it takes to count as running, so the same command now succeeds
    // through the slot and a notification.
    RunningApp running(target);
    ASSERT_TRUE(running.registered);
    r = run(bus.execute(Kind::thermalReadSensors, App::vexaRAM, target));
    EXPECT_TRUE(r.succeeded);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.transport, VexaSuiteCommandTransport::liveDaemonSilentIPC());
    EXPECT_EQ(r.summary,
              QStringLiteral("Sent thermalReadSensors silently to running VexaThermal."));
    // Nobody consumes the command here, so it is still in the slot and can be inspected.
    EXPECT_EQ(bus.peekPendingCommand(target, QDateTime::currentDateTimeUtc(), 25)->kind,
              Kind::thermalReadSensors);
    // The counter has been listening since before the refused attempt, so a total of 1 also shows
    // that the refusal posted nothing.
    EXPECT_TRUE(waitFor([&] { return posted.count == 1; }));

    // Turkish wording follows the current language.
    VexaLanguageInfo::setCurrent(VexaLanguage::tr);
    r = run(bus.execute(Kind::thermalReadSensors, App::vexaRAM, target));
    EXPECT_EQ(r.summary, QStringLiteral("VexaThermal arka plan işlemine sessizce iletildi."));
}

TEST_F(VexaSuiteSend, WindowKindsGoToTheRunningTargetAndActivateOnlyOpenUI)
{
    VEXA_REQUIRE(hasSessionBus(), "no D-Bus session bus");
    const App target = App::vexaShot;
    RunningApp running(target);
    ASSERT_TRUE(running.registered);
    ActivationProbe probe;
    const QString path = QStringLiteral("/com/corvanton/vexashot");
    // Activation requests are sent to this object path, so the probe has to be registered at
    // exactly this one to count them.
    ASSERT_TRUE(QDBusConnection::sessionBus().registerObject(path, &probe,
                                                             QDBusConnection::ExportAllSlots));
    NotificationCounter posted(VexaSuiteCommandBus::notificationName(target));

    // The last two arguments forbid launching and ask for activation; the target is already
    // running, so no launch is needed.
    const auto r = run(bus.execute(Kind::shotOpenEditor, App::vexaDisk, target, std::nullopt,
                                   std::nullopt, QStringLiteral("/tmp/shot.png"), false, true));
    EXPECT_TRUE(r.succeeded);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.transport, VexaSuiteCommandTransport::liveDaemonSilentIPC());
    EXPECT_EQ(r.summary, QStringLiteral("Dispatched shotOpenEditor to VexaShot."));
    const auto queued = bus.peekPendingCommand(target, QDateTime::currentDateTimeUtc(), 25);
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->payload, QStringLiteral("/tmp/shot.png"));
    EXPECT_EQ(queued->sourceApp, App::vexaDisk);
    // The notification and the activation call arrive separately and in no order the test relies
    // on, so both are awaited together.
    EXPECT_TRUE(waitFor([&] { return posted.count == 1 && probe.activations == 1; }));

    // An overlay kind is never brought to the front, nor a window kind not asked to be.
    EXPECT_TRUE(bus.send(Kind::killOpenCrosshair, App::vexaDisk, target, std::nullopt, std::nullopt,
                         std::nullopt, false, true));
    EXPECT_TRUE(run(bus.execute(Kind::shotOpenEditor, App::vexaDisk, target)).succeeded);
    // One notification from the first command and one from each of the two above make 3: skipping
    // activation does not skip delivery.
    EXPECT_TRUE(waitFor([&] { return posted.count == 3; }));
    waitFor([] { return false; }, 300);
    EXPECT_EQ(probe.activations, 1);
    QDBusConnection::sessionBus().unregisterObject(path);
}

TEST_F(VexaSuiteSend, WindowKindToAnInstalledTargetWritesTheFileThenStartsIt)
{
    const App target = App::vexaCast;
    const QString bundle = home.makeBundle(QStringLiteral("VexaCast"));
    const QString seen = home.path() + QStringLiteral("/seen.json");
    // The started app finds its command already waiting.
    vexa::test::writeScript(bundle + QStringLiteral("/Contents/MacOS/VexaCast"),
                            "cp '" + bus.commandFilePath(target).toUtf8() + "' '" + seen.toUtf8() +
                                "'");

    // Installed but not running, and launching is not allowed, so the command is refused before
    // the slot is written. A file left here could otherwise be picked up by a later start.
    auto r = run(bus.execute(Kind::castOpenDevices, App::vexaDisk, target));
    EXPECT_EQ(r.exitCode, 1) << "without launchIfNeeded nothing happens";
    EXPECT_EQ(r.summary, QStringLiteral("VexaCast is not installed."));
    EXPECT_FALSE(QFileInfo::exists(bus.commandFilePath(target)));

    r = run(bus.execute(Kind::castOpenDevices, App::vexaDisk, target, std::nullopt, std::nullopt,
                        std::nullopt, true, true));
    EXPECT_TRUE(r.succeeded);
    EXPECT_EQ(r.transport, VexaSuiteCommandTransport::guiLaunch());
    EXPECT_EQ(r.summary, QStringLiteral("Dispatched castOpenDevices to VexaCast."));
    // The copy may still be under way when the file appears: wait for a whole command.
    std::optional<VexaSuiteCommandEnvelope> copied;
    // The script copies the slot when it starts, so a decodable copy proves that the command was
    // written before the app was launched. In the other order the app could look into an empty
    // slot.
    ASSERT_TRUE(waitFor([&] {
        copied = VexaSuiteCommandEnvelope::decode(vexa::test::readFile(seen));
        return copied.has_value();
    }));
    EXPECT_EQ(copied->kind, Kind::castOpenDevices);
}

TEST_F(VexaSuiteSend, UnwritableCommandFolderIsReportedAndNothingIsPosted)
{
    VEXA_REQUIRE(hasSessionBus(), "no D-Bus session bus");
    const App target = App::vexaPort;
    RunningApp running(target);
    ASSERT_TRUE(running.registered);
    NotificationCounter posted(VexaSuiteCommandBus::notificationName(target));
    // The base is a plain file, so the commands folder cannot be made.
    const QString blocker = base.path() + QStringLiteral("/file");
    // Opening for writing creates the empty file, and the temporary QFile closes it again at the
    // end of the statement.
    QFile(blocker).open(QIODevice::WriteOnly);
    VexaSuiteCommandBus broken(blocker);

    // The target is running, but the write fails and launching is not allowed, so a window kind
    // ends with the same answer as an absent app. The headless kind below reports the failed write
    // instead.
    auto r = run(broken.execute(Kind::portOpenMonitor, App::vexaDisk, target));
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.summary, QStringLiteral("VexaPort is not installed."));
    r = run(broken.execute(Kind::dnsFlushCache, App::vexaDisk, App::vexaPort));
    // dnsFlushCache is VexaDNS's kind; sent to VexaPort it has VexaDNS's tool row, which is absent.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.stderr, QStringLiteral("Failed to enqueue silent IPC command."));
    EXPECT_EQ(r.summary, QStringLiteral("Failed to send command to VexaPort."));
    waitFor([] { return false; }, 300);
    // The notification follows a successful write, so a failed one must not wake the target to
    // look at an empty slot.
    EXPECT_EQ(posted.count, 0);
}

TEST_F(VexaSuiteSend, SendOfAHeadlessKindDoesNotWaitForTheTool)
{
    const QString bundle = home.makeBundle(QStringLiteral("VexaBackup"));
    const QString done = home.path() + QStringLiteral("/done");
    const QString gate = home.path() + QStringLiteral("/gate");
    // The tool loops until the gate file exists, so it cannot finish by chance before the check
    // that send has already returned.
    vexa::test::writeScript(bundle + QStringLiteral("/Contents/MacOS/vexabackup-cli"),
                            "while [ ! -e '" + gate.toUtf8() + "' ]; do sleep 0.05; done\ntouch '" +
                                done.toUtf8() + "'");
    // True here means that the work was handed over, not that the tool succeeded, since the tool
    // is still held at the gate.
    EXPECT_TRUE(bus.send(Kind::backupRunNow, App::vexaDisk, App::vexaBackup));
    EXPECT_FALSE(QFileInfo::exists(done)) << "send returned before the tool finished";
    QFile(gate).open(QIODevice::WriteOnly);
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(done); }, 30000));
    // The run is done with the tool but may still be returning; the test program's own ending
    // (with its application object among the statics) must not overtake it.
    detail::suiteToolPool().waitForDone();
}

#include "VexaSuiteCommandBusTest.moc"
