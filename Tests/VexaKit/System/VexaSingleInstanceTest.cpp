/*
 * Tests how one process claims a name on a D-Bus bus and how later claims pass it their URLs,
 * reopen requests and activation tokens. The program plays both sides: launchAgain() starts a copy
 * of it, and a static initializer turns that copy into a later launch that prints its role and
 * exits before main. Meanwhile the parent runs its event loop, so its instance can answer and emit
 * the signals the tests record. These tests use a private bus; the others check the helpers for
 * names, arguments and tokens directly.
 */
#include "System/VexaSingleInstance.h"

#include "VexaTestBus.h"
#include "VexaTestSupport.h"
#include "VexaAnyNamesTemporaryDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace Qt::StringLiterals;
using vexa::test::processEventsUntil;

namespace {

// Parent and child must claim the same name, or the child would become primary instead of finding
// the running instance.
const QString testName = u"com.corvanton.singleinstancetest"_s;

// This test program doubles as the later launch: started with VEXA_SINGLE_INSTANCE_BUS set, it
// claims the test name on that bus with its arguments as URLs, prints its role and ends before
// any test runs. With VEXA_SINGLE_INSTANCE_BEFORE_APP set it claims before any application
// object exists, as the app does.
int runAsLaterLaunch()
{
    // Unset or empty means an ordinary test run; -1 tells the initializer below to carry on to
    // main.
    const QByteArray address = qgetenv("VEXA_SINGLE_INSTANCE_BUS");
    if (address.isEmpty())
        return -1;
    // QCoreApplication keeps referring to argc and argv, so they are static and outlive it. The
    // array ends in a null pointer, as main's does.
    static int argc = 1;
    static char name[] = "later-launch";
    static char* argv[] = {name, nullptr};
    std::optional<QCoreApplication> app;
    if (!qEnvironmentVariableIsSet("VEXA_SINGLE_INSTANCE_BEFORE_APP"))
        app.emplace(argc, argv);
    // Counterpart of the join in launchAgain(): URLs travel as one string separated by newlines.
    // Empty parts are dropped, and an unset variable gives an empty list, which is the reopen
    // case.
    const QStringList urls =
        qEnvironmentVariableIsSet("VEXA_SINGLE_INSTANCE_URLS")
            ? qEnvironmentVariable("VEXA_SINGLE_INSTANCE_URLS").split(u'\n', Qt::SkipEmptyParts)
            : QStringList();
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromUtf8(address), u"later-launch"_s);
    VexaSingleInstance instance;
    const auto role = instance.claim(testName, urls, bus);
    const char* text = role == VexaSingleInstance::Role::primary     ? "primary"
                       : role == VexaSingleInstance::Role::secondary ? "secondary"
                                                                     : "standalone";
    // The printed word is the child's whole result, since the exit code is 0 for every role.
    std::printf("%s\n", text);
    // std::_Exit does not flush stdio buffers, so without this the role would be lost when
    // standard output is a pipe.
    std::fflush(stdout);
    return 0;
}

// Runs during static initialization, so no test starts in the child. testName stands earlier in
// this source file and is therefore already constructed. Nothing reads the value, hence
// maybe_unused.
[[maybe_unused]] const bool laterLaunchRan = [] {
    const int code = runAsLaterLaunch();
    if (code >= 0)
        std::_Exit(code);
    return false;
}();

// Starts this program as a later launch on `bus` asking to open `urls`; returns its role.
QString launchAgain(const vexa::test::PrivateBus& bus, const QStringList& urls,
                    const QMap<QString, QString>& launcherEnvironment = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A token inherited from the desktop that started the tests would reach the running instance
    // as an unexpected event.
    env.remove(u"XDG_ACTIVATION_TOKEN"_s);
    env.remove(u"DESKTOP_STARTUP_ID"_s);
    // No compositor to ask for a token of its own.
    env.remove(u"WAYLAND_DISPLAY"_s);
    // Applied after the removals, so a test can put back exactly the token it wants to see
    // delivered.
    for (auto it = launcherEnvironment.begin(); it != launcherEnvironment.end(); ++it)
        env.insert(it.key(), it.value());
    env.insert(u"VEXA_SINGLE_INSTANCE_BUS"_s, bus.address());
    if (!urls.isEmpty())
        env.insert(u"VEXA_SINGLE_INSTANCE_URLS"_s, urls.join(u'\n'));
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), {});
    // The running instance answers from this process's event loop.
    processEventsUntil([&] { return process.state() == QProcess::NotRunning; }, 30000);
    // A child still running after 30 seconds is killed and reaped, so a lost answer fails the
    // caller's comparison instead of hanging the run. A child that could not start counts as not
    // running and gives an empty string.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(VexaSingleInstance, BusNamesAndObjectPathsAreValidForEveryApp)
{
    // Expected rules, row by row: an identifier wins over the app name; a name's space becomes
    // "-", which the object path turns into "_" because D-Bus paths do not allow hyphens; an
    // element starting with a digit gets a leading "_"; empty elements vanish; a lone element gets
    // a prefix, since a bus name needs at least two. "Işık" becomes "i__k": ş and ı each turn into
    // one underscore.
    struct Case {
        QString identifier, appName, expected, path;
    } cases[] = {
        {u"com.corvanton.vexamemory"_s, u"ignored"_s, u"com.corvanton.vexamemory"_s,
         u"/com/corvanton/vexamemory"_s},
        {u""_s, u"Vexa Memory"_s, u"com.corvanton.vexa-memory"_s, u"/com/corvanton/vexa_memory"_s},
        {u"com.corvanton.3d view"_s, u""_s, u"com.corvanton._3d_view"_s,
         u"/com/corvanton/_3d_view"_s},
        {u"com..corvanton.x"_s, u""_s, u"com.corvanton.x"_s, u"/com/corvanton/x"_s},
        {u"single"_s, u""_s, u"com_corvanton.single"_s, u"/com_corvanton/single"_s},
        {u""_s, u"Işık"_s, u"com.corvanton.i__k"_s, u"/com/corvanton/i__k"_s},
    };
    for (const Case& c : cases) {
        const QString name = VexaSingleInstance::busName(c.identifier, c.appName);
        EXPECT_EQ(name, c.expected)
            << c.identifier.toStdString() << " / " << c.appName.toStdString();
        EXPECT_EQ(VexaSingleInstance::objectPath(name), c.path) << name.toStdString();
    }
}

TEST(VexaSingleInstance, CommandLineArgumentsBecomeURLs)
{
    vexa::test::AnyNamesTemporaryDir dir;
    vexa::test::writeFile(dir.filePath(u"My Image.ISO"_s), "x");
    vexa::test::writeFile(dir.filePath(u"vexadisk:odd"_s), "x");
    QDir(dir.path()).mkpath(u"sub"_s);
    // A name with a byte that is no UTF-8 (as the kernel has it), taken as the app gets it.
    const QString oddByte = u"vexadisk:caf"_s + QChar(char16_t(0xDCFF));
    vexa::test::writeFile(dir.filePath(u"vexadisk:caf"_s), "x");
    // The C call hands the raw byte 0xFF to the kernel, without an encoding step that could change
    // it.
    ASSERT_EQ(::rename(QFile::encodeName(dir.filePath(u"vexadisk:caf"_s)).constData(),
                       (QFile::encodeName(dir.path()) + "/vexadisk:caf\xff").constData()),
              0);
    const QString base = QUrl::fromLocalFile(dir.path()).toString();
    // A byte that is no UTF-8 arrives as the surrogate 0xDC00 plus the byte, and must come out as
    // that byte: 0xDCFF gives %FF and 0xDCFE gives %FE. Ordinary text is encoded as UTF-8 instead,
    // so "ı" gives %C4%B1.
    struct Case {
        QString argument, expected;
    } cases[] = {
        {u"My Image.ISO"_s, base + u"/My%20Image.ISO"_s},
        {u"./sub/../My Image.ISO"_s, base + u"/My%20Image.ISO"_s},
        {u"sub"_s, base + u"/sub"_s},
        {u"/tmp"_s, u"file:///tmp"_s},
        {u"vexadisk://eject-all"_s, u"vexadisk://eject-all"_s},
        {u"vexadisk://locks?path=/tmp/a%20b"_s, u"vexadisk://locks?path=/tmp/a%20b"_s},
        {u"file:///tmp/x.img"_s, u"file:///tmp/x.img"_s},
        // A file of that name wins over the scheme.
        {u"vexadisk:odd"_s, base + u"/vexadisk:odd"_s},
        // Not there and no scheme: still a path, so the app can say it is missing.
        {u"missing.img"_s, base + u"/missing.img"_s},
        {u"ışık.img"_s, base + u"/%C4%B1%C5%9F%C4%B1k.img"_s},
        {oddByte, base + u"/vexadisk:caf%FF"_s},
        {u"a"_s + QChar(char16_t(0xDCFE)) + u"\n.img"_s, base + u"/a%FE%0A.img"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VexaSingleInstance::urlsFromArguments({c.argument}, dir.path()),
                  QStringList{c.expected})
            << c.argument.toStdString();
    EXPECT_EQ(VexaSingleInstance::urlsFromArguments({u""_s, u"sub"_s, u"/tmp"_s}, dir.path()),
              (QStringList{base + u"/sub"_s, u"file:///tmp"_s}))
        << "order kept, empty arguments skipped";
}

TEST(VexaSingleInstance, LaterLaunchesHandTheirRequestToTheRunningProcess)
{
    vexa::test::coreApplication();
    vexa::test::PrivateBus bus;
    VEXA_REQUIRE(bus.isValid(), bus.error().toStdString());

    int reopens = 0;
    QList<QStringList> opened;
    {
        // The inner block matters: leaving it destroys this instance, which frees the name for the
        // last launch of the test.
        VexaSingleInstance running;
        QObject::connect(&running, &VexaSingleInstance::reopenRequested, [&] { ++reopens; });
        QObject::connect(&running, &VexaSingleInstance::openRequested,
                         [&](const QStringList& urls) { opened.append(urls); });
        // The signals are connected before the claim, so a request that arrives as soon as the
        // name is taken is not missed.
        ASSERT_EQ(running.claim(testName, {}, bus.connect(u"running"_s)),
                  VexaSingleInstance::Role::primary);

        EXPECT_EQ(launchAgain(bus, {}), u"secondary"_s);
        EXPECT_EQ(reopens, 1) << "nothing to open: a reopen";
        EXPECT_TRUE(opened.isEmpty());

        // The %20 in the second URL also checks that escapes arrive unchanged, neither decoded nor
        // encoded twice.
        const QStringList urls{u"vexadisk://eject-all"_s, u"file:///tmp/a%20b.iso"_s};
        EXPECT_EQ(launchAgain(bus, urls), u"secondary"_s);
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened.first(), urls) << "every URL, in order, in one request";
        EXPECT_EQ(reopens, 1) << "opening is no reopen";

        // A claim on another connection of this process is a later launch too.
        VexaSingleInstance second;
        EXPECT_EQ(second.claim(testName, {}, bus.connect(u"second"_s)),
                  VexaSingleInstance::Role::secondary);
        // Both ends live in this process, so the request is delivered only as the event loop
        // turns; the count is waited for, not read at once.
        EXPECT_TRUE(processEventsUntil([&] { return reopens == 2; }));
    }
    // The running process has ended: the next launch runs.
    EXPECT_EQ(launchAgain(bus, {}), u"primary"_s);
}

TEST(VexaSingleInstance, ALaterLaunchWithoutAnApplicationObjectHandsItsRequestOver)
{
    vexa::test::coreApplication();
    vexa::test::PrivateBus bus;
    VEXA_REQUIRE(bus.isValid(), bus.error().toStdString());
    // One list for all three signals records their relative order, which separate counters could
    // not show.
    QStringList events;
    VexaSingleInstance running;
    QObject::connect(&running, &VexaSingleInstance::activationTokenReceived,
                     [&](const QString& token) { events << u"token "_s + token; });
    QObject::connect(&running, &VexaSingleInstance::reopenRequested,
                     [&] { events << u"reopen"_s; });
    QObject::connect(&running, &VexaSingleInstance::openRequested,
                     [&](const QStringList& urls) { events << u"open "_s + urls.join(u' '); });
    ASSERT_EQ(running.claim(testName, {}, bus.connect(u"running"_s)),
              VexaSingleInstance::Role::primary);

    // It waits for the answer without an event loop, so the request is not lost as it ends.
    const QMap<QString, QString> beforeApp{{u"VEXA_SINGLE_INSTANCE_BEFORE_APP"_s, u"1"_s}};
    EXPECT_EQ(launchAgain(bus, {}, beforeApp), u"secondary"_s);
    EXPECT_EQ(launchAgain(bus, {u"vexadisk://vaults"_s}, beforeApp), u"secondary"_s);
    QMap<QString, QString> withToken = beforeApp;
    withToken.insert(u"XDG_ACTIVATION_TOKEN"_s, u"wl-token-3"_s);
    EXPECT_EQ(launchAgain(bus, {}, withToken), u"secondary"_s);
    // Three launches give four events, because a token is an event of its own and comes before the
    // request it belongs to.
    EXPECT_EQ(events, (QStringList{u"reopen"_s, u"open vexadisk://vaults"_s, u"token wl-token-3"_s,
                                   u"reopen"_s}));
}

// Where no compositor answers, a later launch hands its request over without a token (the
// running process then does what it can without one).
TEST(VexaSingleInstance, ALaterLaunchWithoutACompositorHandsItsRequestOverWithoutAToken)
{
    QTemporaryDir runtime;
    // A file in the socket's place that nothing answers on, as a crashed compositor leaves it.
    const QString deadSocket = runtime.filePath(u"wayland-dead"_s);
    // This is an ordinary empty file, not a socket, so a connection attempt to it fails.
    vexa::test::writeFile(deadSocket, {});
    const struct {
        const char* what;
        QString waylandDisplay;
    } cases[] = {
        {"no Wayland session", {}},
        {"a compositor that is gone", deadSocket},
        {"no compositor at that name", runtime.filePath(u"wayland-none"_s)},
    };
    // The unrelated key shows that the map comes back whole: nothing dropped and no empty token
    // added.
    const QVariantMap launch{{u"other"_s, u"kept"_s}};
    for (const auto& c : cases)
        EXPECT_EQ(VexaSingleInstance::withActivationToken(launch, c.waylandDisplay), launch)
            << c.what;
}

TEST(VexaSingleInstance, TheLaunchersActivationTokenReachesTheRunningProcessBeforeItsRequest)
{
    vexa::test::coreApplication();
    vexa::test::PrivateBus bus;
    VEXA_REQUIRE(bus.isValid(), bus.error().toStdString());

    QStringList events;
    VexaSingleInstance running;
    QObject::connect(&running, &VexaSingleInstance::activationTokenReceived,
                     [&](const QString& token) { events << u"token "_s + token; });
    QObject::connect(&running, &VexaSingleInstance::reopenRequested,
                     [&] { events << u"reopen"_s; });
    QObject::connect(&running, &VexaSingleInstance::openRequested,
                     [&](const QStringList&) { events << u"open"_s; });
    ASSERT_EQ(running.claim(testName, {}, bus.connect(u"running"_s)),
              VexaSingleInstance::Role::primary);

    // The last row has no launcher variables. It would fail if launchAgain() let a token from the
    // surrounding desktop through.
    const struct {
        QMap<QString, QString> environment;
        QStringList urls;
        QStringList expected;
    } cases[] = {
        {{{u"XDG_ACTIVATION_TOKEN"_s, u"wl-token-1"_s}}, {}, {u"token wl-token-1"_s, u"reopen"_s}},
        {{{u"DESKTOP_STARTUP_ID"_s, u"launcher-42_TIME1234"_s}},
         {u"vexadisk://eject-all"_s},
         {u"token launcher-42_TIME1234"_s, u"open"_s}},
        // Wayland's token wins over X11's startup id when a launcher sets both.
        {{{u"XDG_ACTIVATION_TOKEN"_s, u"wl-token-2"_s}, {u"DESKTOP_STARTUP_ID"_s, u"x11-id"_s}},
         {},
         {u"token wl-token-2"_s, u"reopen"_s}},
        {{}, {}, {u"reopen"_s}},
    };
    // One running instance serves all rows, so events of the previous launch are cleared first.
    for (const auto& c : cases) {
        events.clear();
        EXPECT_EQ(launchAgain(bus, c.urls, c.environment), u"secondary"_s);
        EXPECT_EQ(events, c.expected);
    }
}

TEST(VexaSingleInstance, ActivationTokenOfPlatformData)
{
    // "activation-token" comes first, but an empty one counts as absent and falls back to
    // "desktop-startup-id". The number 7 could be converted to the text "7", so the last row
    // demands a check of the type, not of convertibility.
    const struct {
        QVariantMap data;
        QString expected;
    } cases[] = {
        {{}, {}},
        {{{u"activation-token"_s, u"a"_s}}, u"a"_s},
        {{{u"desktop-startup-id"_s, u"s"_s}}, u"s"_s},
        {{{u"activation-token"_s, u"a"_s}, {u"desktop-startup-id"_s, u"s"_s}}, u"a"_s},
        {{{u"activation-token"_s, u""_s}, {u"desktop-startup-id"_s, u"s"_s}}, u"s"_s},
        // Not text: no token.
        {{{u"activation-token"_s, QVariant(7)}}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VexaSingleInstance::activationToken(c.data), c.expected)
            << c.data.keys().join(u',').toStdString();
}

TEST(VexaSingleInstance, WithoutABusTheProcessRunsAlone)
{
    vexa::test::coreApplication();
    VexaSingleInstance instance;
    // The name belongs to no opened connection, so the object is disconnected. The claim reports
    // this as a role of its own instead of failing.
    EXPECT_EQ(instance.claim(testName, {}, QDBusConnection(u"not-connected"_s)),
              VexaSingleInstance::Role::standalone);
}
