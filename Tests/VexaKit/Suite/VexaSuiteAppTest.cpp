/*
 * Checks the suite's app catalog: its fixed rows and exact names, where an installed bundle is
 * looked for, how a running app is noticed and when launch() succeeds. Lookups run against
 * temporary homes and roots, so the answers come from folders the tests make. The activation test
 * starts this same executable again as child processes, and an environment variable read during
 * static initialization turns each child into an app or a launcher before main is reached. Parent
 * and children talk through lines on standard output, and closing a child's standard input asks it
 * to quit.
 */
#include "Suite/VexaSuiteApp.h"

#include "SuiteTestSupport.h"
#include "System/VexaSingleInstance.h"
#include "VexaTestBus.h"
#include "VexaTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using suitetest::TemporaryHome;

namespace {

void say(const QString& line)
{
    // Flushes after each line: a child's standard output is a pipe and would be buffered in
    // blocks, leaving the parent waiting for a line that was already printed.
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// This test program doubles as two processes of the activation test, on the session bus its
// environment names, each running until its standard input closes:
// - VEXA_KIT_APP=<app>: a running app of the kit. It holds the app's name as every app of the
//   kit does (VexaSingleInstance) and prints each request it gets: "activate", "open <urls>",
//   "action <name> [<parameter>]".
// - VEXA_SUITE_LAUNCH=<app>: the catalog's launcher. It prints what launch() returned.
int runAsActivationProcess()
{
    const QString kitApp = qEnvironmentVariable("VEXA_KIT_APP");
    const QString launched = qEnvironmentVariable("VEXA_SUITE_LAUNCH");
    // -1 stands for an ordinary test run with neither variable set. Other results become the
    // child's exit code: 2 for an unknown app name, 3 when the bus name was not won.
    if (kitApp.isEmpty() && launched.isEmpty())
        return -1;
    // QCoreApplication keeps referring to argc and argv for as long as it lives, so they have
    // static storage.
    static int argc = 1;
    static char name[] = "activation-test";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    // The app role wins if both variables are set, here and in the branch below.
    const auto app = VexaSuiteApps::fromRawValue(kitApp.isEmpty() ? launched : kitApp);
    if (!app)
        return 2;
    VexaSingleInstance instance;
    if (!kitApp.isEmpty()) {
        // The handlers are connected before claim(), so that a request arriving as soon as the
        // name is held still gets printed.
        QObject::connect(&instance, &VexaSingleInstance::reopenRequested,
                         [] { say(QStringLiteral("activate")); });
        QObject::connect(
            &instance, &VexaSingleInstance::openRequested,
            [](const QStringList& urls) { say(QStringLiteral("open ") + urls.join(u' ')); });
        QObject::connect(&instance, &VexaSingleInstance::actionRequested,
                         [](const QString& action, const QVariantList& parameter) {
                             QString line = QStringLiteral("action ") + action;
                             // Each parameter is turned into text and added after a space; without
                             // parameters the line is just the action's name, as in "action
                             // eject-all".
                             for (const QVariant& value : parameter)
                                 line += u' ' + value.toString();
                             say(line);
                         });
        const QString busName = VexaSingleInstance::busName(VexaSuiteApps::bundleIdentifier(*app),
                                                            VexaSuiteApps::rawValue(*app));
        // Without the primary role this process cannot stand in for the app, so it ends before
        // "ready" is printed and the parent's wait fails.
        if (instance.claim(busName) != VexaSingleInstance::Role::primary)
            return 3;
        // The parent starts the launcher after it has read this line, when the bus name is already
        // held.
        say(QStringLiteral("ready"));
    } else {
        // The result goes out as a line rather than as an exit code, because the launcher also
        // keeps running until its input closes.
        say(VexaSuiteApps::launch(*app) ? QStringLiteral("launched")
                                        : QStringLiteral("not launched"));
    }
    // A notifier is used because a blocking read would hold up the D-Bus deliveries of the event
    // loop. End of file (0) or an error (-1) quits; bytes that do arrive are read one at a time
    // and dropped.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            application.quit();
    });
    return application.exec();
}

// Initializing this variable runs the child's whole life before main, so a child gets to no test.
// In the ordinary run the code is -1, the variable becomes false and main follows.
[[maybe_unused]] const bool activationProcessRan = [] {
    const int code = runAsActivationProcess();
    // _Exit skips static destructors and exit handlers, which suits a process whose static
    // initialization may be only half done. say() has flushed its lines by then, so none is lost.
    if (code >= 0)
        std::_Exit(code);
    return false;
}();

// A process of the activation test whose printed lines are read as they come.
class ActivationProcess {
public:
    ActivationProcess(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment)
    {
        // Has to come before start(), which hands the environment to the new process.
        process_.setProcessEnvironment(environment);
        process_.start(program, arguments);
    }
    ~ActivationProcess()
    {
        // The closed input is the child's signal to quit. If it has not ended after 5 seconds it
        // is killed, and the second wait collects it before the QProcess member is destroyed.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // Waits until the process has printed `line` (a line of its own).
    bool waitForLine(const QString& line, int timeoutMs = 20000)
    {
        // Lines stay in lines_ once read, so a line that came in while waiting for another one is
        // still found, at once and without reading. The loop also gives up early when the process
        // is no longer running.
        QElapsedTimer clock;
        clock.start();
        while (!lines_.contains(line) && clock.elapsed() < timeoutMs &&
               process_.state() != QProcess::NotRunning) {
            // Short waits of 100 ms let the loop look at the clock and the process state again.
            // Just complete lines are taken; a partial one stays in the QProcess buffer until its
            // newline arrives.
            process_.waitForReadyRead(100);
            while (process_.canReadLine())
                lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        }
        return lines_.contains(line);
    }
    // Holds what waitForLine() has read so far; calling this reads nothing new.
    QStringList lines() const { return lines_; }
    // Empties the error channel, so a second call returns just what was written since.
    QString errors() { return QString::fromUtf8(process_.readAllStandardError()); }

private:
    QProcess process_;
    // Trimmed lines in the order they were printed, repeats included, which lets a test count
    // them.
    QStringList lines_;
};

} // namespace

// Ties the list order to index() and each raw name back to its case. The set of names still holds
// 50 at the end, which shows that no two apps share one.
TEST(VexaSuiteApp, CatalogShape)
{
    const auto& all = VexaSuiteApps::allCases();
    // Stops the test on a wrong size, because all[38] would be out of range in a shorter list.
    ASSERT_EQ(all.size(), 50u);
    EXPECT_EQ(all[38], VexaSuiteApp::vexaDisk);
    QSet<QString> seen;
    for (int i = 0; i < int(all.size()); ++i) {
        const QString raw = VexaSuiteApps::rawValue(all[i]);
        EXPECT_EQ(VexaSuiteApps::index(all[i]), i);
        // Character 4 is the first one after "Vexa", such as the D in VexaDisk.
        EXPECT_TRUE(raw.startsWith(QStringLiteral("Vexa")) && raw.at(4).isUpper())
            << qPrintable(raw);
        EXPECT_GE(raw.size(), 6);
        EXPECT_LE(raw.size(), 14);
        EXPECT_FALSE(VexaSuiteApps::symbolName(all[i]).isEmpty());
        EXPECT_EQ(VexaSuiteApps::fromRawValue(raw), all[i]);
        seen.insert(raw);
    }
    EXPECT_EQ(seen.size(), 50);
    for (const char* publisher :
         {"VexaRAM", "VexaPulse", "VexaKill", "VexaMixer", "VexaMusic", "VexaFocus", "VexaTask"})
        EXPECT_TRUE(seen.contains(QLatin1String(publisher))) << publisher;
}

TEST(VexaSuiteApp, DiskRow)
{
    const auto disk = VexaSuiteApp::vexaDisk;
    EXPECT_EQ(VexaSuiteApps::rawValue(disk), QStringLiteral("VexaDisk"));
    EXPECT_EQ(VexaSuiteApps::id(disk), QStringLiteral("VexaDisk"));
    EXPECT_EQ(VexaSuiteApps::bundleIdentifier(disk), QStringLiteral("com.corvanton.vexadisk"));
    EXPECT_EQ(VexaSuiteApps::symbolName(disk),
              QStringLiteral("externaldrive.fill.badge.checkmark"));
    // The identifier is in lower case even where the raw name has several capitals, as in VexaRAM.
    EXPECT_EQ(VexaSuiteApps::bundleIdentifier(VexaSuiteApp::vexaRAM),
              QStringLiteral("com.corvanton.vexaram"));
}

TEST(VexaSuiteApp, RawValuesAreExactAndJsonIsABareString)
{
    // Another case, a leading space or an empty text gives no app; the input is neither trimmed
    // nor folded.
    EXPECT_FALSE(VexaSuiteApps::fromRawValue(u"vexadisk"));
    EXPECT_FALSE(VexaSuiteApps::fromRawValue(u" VexaDisk"));
    EXPECT_FALSE(VexaSuiteApps::fromRawValue(u""));

    // QJsonDocument takes an array or an object at the top, so the bare string is wrapped in an
    // array to be written out.
    QJsonArray array{VexaSuiteApps::toJson(VexaSuiteApp::vexaDisk)};
    EXPECT_EQ(QJsonDocument(array).toJson(QJsonDocument::Compact), QByteArray(R"(["VexaDisk"])"));
    EXPECT_EQ(VexaSuiteApps::fromJson(QJsonValue(QStringLiteral("VexaDisk"))),
              VexaSuiteApp::vexaDisk);
    EXPECT_FALSE(VexaSuiteApps::fromJson(QJsonValue(QStringLiteral("vexadisk"))));
    // 38 is VexaDisk's position in the catalog, yet a number is not accepted in place of the name.
    EXPECT_FALSE(VexaSuiteApps::fromJson(QJsonValue(38)));
}

TEST(VexaSuiteApp, InstalledBundleInTheUsersFolderWins)
{
    TemporaryHome home;
    // A name nobody installs system-wide, so /Applications never interferes.
    const auto app = VexaSuiteApp::vexaSheets;
    EXPECT_FALSE(VexaSuiteApps::installedURL(app));
    EXPECT_FALSE(VexaSuiteApps::isInstalled(app));
    // There is neither a bundle to start nor a running app to activate, so launch() reports
    // failure.
    EXPECT_FALSE(VexaSuiteApps::launch(app));

    // Contents/MacOS stays empty: the bundle folder is enough to count as installed, without a
    // program in it.
    const QString bundle = home.makeBundle(QStringLiteral("VexaSheets"));
    EXPECT_EQ(VexaSuiteApps::installedURL(app), bundle);
    EXPECT_TRUE(VexaSuiteApps::isInstalled(app));
}

// The lookup under a made-up root laid out as the package installs it, with and without a
// per-user copy beside it.
TEST(VexaSuiteApp, InstalledBundleFollowsThePackageLayout)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString home = root.filePath(QStringLiteral("home/ada"));
    const QString packaged = root.path() + QStringLiteral("/usr/lib/vexadisk/VexaDisk.app");
    const QString plain = root.path() + QStringLiteral("/Applications/VexaDisk.app");
    const QString own = home + QStringLiteral("/Applications/VexaDisk.app");
    // Home and root are passed in, which keeps the lookup inside the made-up tree whatever HOME
    // says.
    const auto lookup = [&] {
        return VexaSuiteApps::installedURL(VexaSuiteApp::vexaDisk, home, root.path());
    };

    struct Step {
        QString make; // the bundle folder made before the lookup ("" makes none)
        std::optional<QString> expected;
    };
    // The folders pile up from step to step, and each row adds a place that outranks those already
    // there. At the last lookup three bundles exist and the one in home/ada answers.
    const Step steps[] = {
        {QString(), std::nullopt},
        {plain, plain},
        {packaged, packaged}, // the package's bundle before the plain folder
        {own, own},           // the per-user copy before both
    };
    for (const Step& step : steps) {
        if (!step.make.isEmpty())
            ASSERT_TRUE(QDir().mkpath(step.make + QStringLiteral("/Contents/MacOS")));
        EXPECT_EQ(lookup(), step.expected) << qPrintable(step.make);
    }
    // Another app is looked up under its own lower-case folder, not VexaDisk's.
    EXPECT_FALSE(VexaSuiteApps::installedURL(VexaSuiteApp::vexaSheets, home, root.path()));
}

TEST(VexaSuiteApp, RunningByBusNameInAnyCase)
{
    // This process plays the running app itself by owning the app's bundle identifier, written in
    // capitals, as a bus name.
    QDBusConnection bus = QDBusConnection::sessionBus();
    VEXA_REQUIRE(bus.isConnected(), "no D-Bus session bus");
    TemporaryHome home;
    const auto app = VexaSuiteApp::vexaCalendar;
    EXPECT_FALSE(VexaSuiteApps::isRunning(app));
    const QString name = QStringLiteral("COM.CORVANTON.VEXACALENDAR");
    ASSERT_TRUE(bus.registerService(name));
    EXPECT_TRUE(VexaSuiteApps::isRunning(app));
    // Running but not installed: launch activates and starts nothing.
    EXPECT_TRUE(VexaSuiteApps::launch(app));
    // Gives the name back, which must be enough for the app to count as stopped.
    bus.unregisterService(name);
    EXPECT_FALSE(VexaSuiteApps::isRunning(app));
}

TEST(VexaSuiteApp, RunningByProcessNameInAnyCase)
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("vexatimer"));
    // The copy of sleep runs under the name vexatimer, which must match VexaTimer despite its
    // case. QFile::copy carries the permissions over, so the copy can be run.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    const auto app = VexaSuiteApp::vexaTimer;
    EXPECT_FALSE(VexaSuiteApps::isRunning(app));
    QProcess process;
    process.start(program, {QStringLiteral("30")});
    ASSERT_TRUE(process.waitForStarted());
    EXPECT_TRUE(VexaSuiteApps::isRunning(app));
    process.kill();
    // Collects the killed process, so that it is gone from the process table before isRunning()
    // looks again.
    process.waitForFinished();
    EXPECT_FALSE(VexaSuiteApps::isRunning(app));
}

TEST(VexaSuiteApp, LaunchStartsTheInstalledBundle)
{
    TemporaryHome home;
    const auto app = VexaSuiteApp::vexaHabit;
    const QString bundle = home.makeBundle(QStringLiteral("VexaHabit"));
    const QString marker = home.path() + QStringLiteral("/started");
    // The program in Contents/MacOS bears the app's raw name, which is how launch() finds it; the
    // marker file proves that it ran.
    vexa::test::writeScript(bundle + QStringLiteral("/Contents/MacOS/VexaHabit"),
                            "touch '" + marker.toUtf8() + "'");

    EXPECT_TRUE(VexaSuiteApps::launch(app));
    // launch() may return before the script has done its work, so the marker is looked for up to
    // 100 times, 50 ms apart, about 5 seconds in all.
    for (int i = 0; i < 100 && !QFile::exists(marker); ++i)
        QThread::msleep(50);
    EXPECT_TRUE(QFile::exists(marker));
}

// The catalog brings a running app of the kit to the front, and the desktop's own launcher
// reaches it the same way: every side speaks the desktop's application interface. The app and
// the catalog are processes of their own on a private session bus.
TEST(VexaSuiteApp, LaunchActivatesARunningAppOfTheKit)
{
    vexa::test::coreApplication();
    vexa::test::PrivateBus bus;
    VEXA_REQUIRE(bus.isValid(), bus.error().toStdString());
    TemporaryHome home; // nothing installed: an activation is the only way launch() can succeed
    // Copied after TemporaryHome has changed HOME, so the children search the same empty home. The
    // private bus address added below reaches both children and gapplication.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    const QString self = QCoreApplication::applicationFilePath();

    QProcessEnvironment appEnvironment = environment;
    appEnvironment.insert(QStringLiteral("VEXA_KIT_APP"), QStringLiteral("VexaHabit"));
    ActivationProcess app(self, {}, appEnvironment);
    ASSERT_TRUE(app.waitForLine(QStringLiteral("ready"))) << app.errors().toStdString();

    // Starts from the common environment, not from the app's: with VEXA_KIT_APP still in it, this
    // child would take the app role.
    QProcessEnvironment launcherEnvironment = environment;
    launcherEnvironment.insert(QStringLiteral("VEXA_SUITE_LAUNCH"), QStringLiteral("VexaHabit"));
    {
        // The launcher ends with this block, so the later requests reach the app from gapplication
        // alone.
        ActivationProcess launcher(self, {}, launcherEnvironment);
        EXPECT_TRUE(launcher.waitForLine(QStringLiteral("launched")))
            << launcher.lines().join(u'|').toStdString();
        EXPECT_TRUE(app.waitForLine(QStringLiteral("activate")))
            << app.lines().join(u'|').toStdString();
    }

    // The desktop's launcher: opening files and running an action of the desktop entry.
    const QString gapplication = QStandardPaths::findExecutable(QStringLiteral("gapplication"));
    VEXA_REQUIRE(!gapplication.isEmpty(), "gapplication (libglib2.0-bin) is not installed");
    const auto desktop = [&](const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(gapplication, arguments);
        process.waitForFinished(20000);
        // The exit code means something just after a normal exit, so the exit status is checked
        // first.
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    QTemporaryDir dir;
    // The space in the name shows that the app receives an encoded URL, ending in a%20b.iso, and
    // not a plain path.
    const QString image = dir.filePath(QStringLiteral("a b.iso"));
    vexa::test::writeFile(image, "x");
    EXPECT_TRUE(
        desktop({QStringLiteral("launch"), QStringLiteral("com.corvanton.vexahabit"), image}));
    EXPECT_TRUE(app.waitForLine(QStringLiteral("open ") +
                                QUrl::fromLocalFile(image).toString(QUrl::FullyEncoded)))
        << app.lines().join(u'|').toStdString();
    EXPECT_TRUE(desktop({QStringLiteral("action"), QStringLiteral("com.corvanton.vexahabit"),
                         QStringLiteral("eject-all")}));
    EXPECT_TRUE(app.waitForLine(QStringLiteral("action eject-all")))
        << app.lines().join(u'|').toStdString();
    // The single activation is the launcher's: opening a file and running an action bring no
    // "activate" of their own.
    EXPECT_EQ(app.lines().count(QStringLiteral("activate")), 1);
}
