/*
 * Checks how the app picks the Qt platform to open its window with, or the one line it ends with
 * when no window can be opened. The choice is split in two: environmentFacts looks at the
 * variables, plugins and displays, and choose turns those facts into an answer. The first test
 * feeds choose made-up facts, the second runs environmentFacts against real sockets, and the last
 * two start the built program and read its exit code and error output. The environment has to be
 * set before the facts are read or the program starts.
 */
#include "App/DiskPlatformChoice.h"

#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// The facts are plain values, so no display is needed. A platform drops out when its display is
// unset, its plugin is absent or its display does not answer: with wayland-0, :0 and no Wayland
// plugin, xcb is left. When the user names platforms, just those are judged, and one that can work
// is enough.
TEST(DiskPlatformChoice, WaylandFirstWhereTheSessionHasItOneLineWhereNothingCanOpenAWindow)
{
    const vexa::test::ScopedEnv english("LANGUAGE", QByteArray("en"));
    const struct {
        const char* what;
        // In order: QT_QPA_PLATFORM, the Wayland display, the X display, whether the Wayland and
        // the X11 plugin are there, and whether the Wayland and the X display answer. Rows that
        // stop after five values count both displays as answering, so the plain X11 session still
        // gives xcb.
        DiskPlatformChoice::Facts facts;
        // Empty has two meanings, told apart by the problem: without one, the user's own setting
        // stands and goes to Qt; with one, no window can be opened. Otherwise this is the list
        // chosen, which Qt tries from left to right.
        QString platforms;
        const char* problemMentions; // nullptr: no problem
    } cases[] = {
        {"the user's platform wins", {u"xcb"_s, u"wayland-0"_s, u":0"_s, true, true}, {}, nullptr},
        {"the user's platform wins, missing plugins or not",
         {u"offscreen"_s, {}, {}, false, false},
         {},
         nullptr},
        {"Wayland session with XWayland",
         {{}, u"wayland-0"_s, u":0"_s, true, true},
         u"wayland;xcb"_s,
         nullptr},
        {"Wayland-only session", {{}, u"wayland-0"_s, {}, true, true}, u"wayland"_s, nullptr},
        {"X11 session", {{}, {}, u":0"_s, true, true}, u"xcb"_s, nullptr},
        {"Wayland session without the Wayland plugin falls back to XWayland",
         {{}, u"wayland-0"_s, u":0"_s, false, true},
         u"xcb"_s,
         nullptr},
        {"Wayland-only session without the Wayland plugin",
         {{}, u"wayland-0"_s, {}, false, true},
         {},
         "qt6-wayland"},
        {"no plugin at all", {{}, u"wayland-0"_s, u":0"_s, false, false}, {}, "qt6-qpa-plugins"},
        {"X11 without its plugin", {{}, {}, u":0"_s, true, false}, {}, "qt6-qpa-plugins"},
        {"no display", {{}, {}, {}, true, true}, {}, "WAYLAND_DISPLAY"},
        {"a blank QT_QPA_PLATFORM is none", {u"  "_s, {}, u":1"_s, true, true}, u"xcb"_s, nullptr},
        {"a Wayland display that does not answer falls back to X11",
         {{}, u"wayland-0"_s, u":0"_s, true, true, false, true},
         u"xcb"_s,
         nullptr},
        {"an X display that does not answer is left out",
         {{}, u"wayland-0"_s, u":0"_s, true, true, true, false},
         u"wayland"_s,
         nullptr},
        {"a left-over Wayland display and no X display",
         {{}, u"wayland-9"_s, {}, true, true, false, true},
         {},
         "\"wayland-9\" does not answer, and no X display is set"},
        {"a stopped X server",
         {{}, {}, u":5"_s, true, true, true, false},
         {},
         "the X display \":5\" does not answer."},
        {"neither answers",
         {{}, u"wayland-0"_s, u":0"_s, true, true, false, false},
         {},
         "\"wayland-0\" does not answer, and the X display \":0\" does not answer"},
        {"a missing plugin and a display that does not answer",
         {{}, u"wayland-0"_s, u":0"_s, false, true, true, false},
         {},
         "qt6-wayland), and the X display"},
        // The user's platforms are the only ones tried: when none of them can reach its display,
        // one line says so in place of Qt's abort.
        {"the user's Wayland, its display does not answer",
         {u"wayland"_s, u"wayland-1"_s, {}, true, true, false, true},
         {},
         "VexaDisk cannot open a window: the Wayland display \"wayland-1\" does not answer."},
        {"the user's Wayland, a live X display is not tried",
         {u"wayland"_s, u"wayland-1"_s, u":0"_s, true, true, false, true},
         {},
         "VexaDisk cannot open a window: the Wayland display \"wayland-1\" does not answer."},
        {"the user's Wayland by another plugin's name",
         {u"wayland-egl"_s, u"wayland-1"_s, {}, true, true, false, true},
         {},
         "\"wayland-1\" does not answer."},
        {"the user's Wayland without its plugin",
         {u"wayland"_s, u"wayland-0"_s, {}, false, true},
         {},
         "qt6-wayland"},
        {"the user's X11, its display does not answer",
         {u"xcb"_s, u"wayland-0"_s, u":3"_s, true, true, true, false},
         {},
         "VexaDisk cannot open a window: the X display \":3\" does not answer."},
        {"the user's X11 without a display",
         {u"xcb"_s, u"wayland-0"_s, {}, true, true},
         {},
         "no X display is set."},
        {"the user's Wayland then X11, only X11 answers",
         {u"wayland;xcb"_s, u"wayland-1"_s, u":0"_s, true, true, false, true},
         {},
         nullptr},
        {"the user's Wayland then X11, neither answers",
         {u"wayland;xcb"_s, u"wayland-1"_s, u":0"_s, true, true, false, false},
         {},
         "\"wayland-1\" does not answer, and the X display \":0\" does not answer."},
        {"the user's X11 with an option, a remote display",
         {u"xcb:nograb"_s, {}, u"host:0"_s, true, true},
         {},
         nullptr},
        {"a platform this choice does not judge goes to Qt",
         {u"wayland;offscreen"_s, u"wayland-1"_s, {}, true, true, false, true},
         {},
         nullptr},
    };
    for (const auto& c : cases) {
        const DiskPlatformChoice::Choice choice = DiskPlatformChoice::choose(c.facts);
        EXPECT_EQ(choice.platforms, c.platforms) << c.what;
        // nullptr does not skip the check: it asks for an empty problem, so a message where a
        // window could open fails the row.
        if (c.problemMentions) {
            EXPECT_TRUE(choice.problem.contains(QString::fromUtf8(c.problemMentions))) << c.what;
            EXPECT_FALSE(choice.problem.contains(u'\n')) << c.what << ": one line";
        } else {
            EXPECT_TRUE(choice.problem.isEmpty()) << c.what;
        }
    }
}

namespace {

// A local socket at `path`; listening while the returned descriptor is open, a file that no
// one answers on once it is closed.
int listeningSocket(const QString& path)
{
    // Close-on-exec keeps a child process from inheriting the descriptor; an inherited copy would
    // leave the socket listening after this process has closed its own.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // bind creates the file and listen makes it answer. No one here calls accept: the kernel
    // completes a client's connection while it waits in the queue, so a connect succeeds all the
    // same.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0)
        return -1;
    return fd;
}

} // namespace

// wayland-7 listens throughout the loop, wayland-8 has a socket file with no listener, so a
// connect to it is refused, and wayland-none has no file. Looking for the file alone would get
// wayland-8 wrong.
TEST(DiskPlatformChoice, AWaylandDisplayAnswersOnlyWhileItsCompositorListens)
{
    QTemporaryDir runtime;
    // A Wayland display given as a bare name is looked up in this folder, so a private one keeps
    // the machine's real compositor out of the result.
    const vexa::test::ScopedEnv dir("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const vexa::test::ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
    const vexa::test::ScopedEnv x11("DISPLAY", std::nullopt);
    const int listening = listeningSocket(runtime.filePath(u"wayland-7"_s));
    ASSERT_GE(listening, 0);
    const int stale = listeningSocket(runtime.filePath(u"wayland-8"_s));
    ASSERT_GE(stale, 0);
    ::close(stale); // its file stays, as a crashed compositor's does

    const struct {
        QByteArray display;
        bool answers;
    } cases[] = {
        {"wayland-7", true},
        {QFile::encodeName(runtime.filePath(u"wayland-7"_s)), true}, // a path names the socket
        {"wayland-8", false},
        {"wayland-none", false},
    };
    for (const auto& c : cases) {
        const vexa::test::ScopedEnv wayland("WAYLAND_DISPLAY", c.display);
        const DiskPlatformChoice::Facts facts = DiskPlatformChoice::environmentFacts();
        // A missing plugin is a matter of the machine and not of the code tested, so it skips the
        // test instead of failing it.
        if (!facts.hasWaylandPlugin)
            GTEST_SKIP() << "Qt's Wayland platform plugin is not installed here";
        EXPECT_EQ(facts.waylandAnswers, c.answers) << c.display.constData();
    }
    ::close(listening);
}

// Started with a WAYLAND_DISPLAY that no compositor answers and no X display, the app ends with
// one line that says so, not with Qt's abort.
TEST(DiskPlatformChoice, TheAppSaysInOneLineThatTheDisplayDoesNotAnswer)
{
    QTemporaryDir runtime;
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"QT_QPA_PLATFORM"_s);
    // With an X display set, X11 could be chosen or named in the message; the text expected below
    // says that none is set.
    environment.remove(u"DISPLAY"_s);
    environment.insert(u"WAYLAND_DISPLAY"_s, u"wayland-gone"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    environment.insert(u"LANGUAGE"_s, u"en"_s);
    app.setProcessEnvironment(environment);
    app.start(vexa::test::bundleProgram(u"VexaDisk"_s), {});
    ASSERT_TRUE(app.waitForFinished(30000));
    // An abort ends the process by a signal, which QProcess reports as CrashExit, so this line
    // tells the app's own exit from Qt's abort.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
    // This is everything the app wrote to standard error, less the line break at its end, so one
    // more line from Qt would fail the comparison.
    const QString said = QString::fromUtf8(app.readAllStandardError()).trimmed();
    EXPECT_EQ(said, u"VexaDisk cannot open a window: the Wayland display \"wayland-gone\" does "
                    u"not answer, and no X display is set."_s);
}

// Where the user names Wayland alone (QT_QPA_PLATFORM=wayland, as sway set-ups often do) and no
// compositor answers, the app ends with the same one line and an exit code, not with Qt's abort.
TEST(DiskPlatformChoice, TheAppSaysInOneLineThatTheNamedWaylandDisplayDoesNotAnswer)
{
    const struct {
        std::optional<QString> waylandDisplay;
        QString said;
    } cases[] = {
        {u"wayland-gone"_s,
         u"VexaDisk cannot open a window: the Wayland display \"wayland-gone\" does not answer."_s},
        // None set: Qt's plugin would connect to libwayland's default.
        {std::nullopt,
         u"VexaDisk cannot open a window: the Wayland display \"wayland-0\" does not answer."_s},
    };
    for (const auto& c : cases) {
        // New and empty for each row, so neither wayland-gone nor the default wayland-0 has a
        // socket in it.
        QTemporaryDir runtime;
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"wayland"_s);
        // Removed first, as an inherited value would otherwise stay in the row that sets none.
        environment.remove(u"WAYLAND_DISPLAY"_s);
        if (c.waylandDisplay)
            environment.insert(u"WAYLAND_DISPLAY"_s, *c.waylandDisplay);
        // Set although it must play no part: the user named Wayland alone, so the expected line
        // ends after the Wayland display and says nothing of X, unlike the one in the test before.
        environment.insert(u"DISPLAY"_s, u":0"_s);
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
        environment.insert(u"LANGUAGE"_s, u"en"_s);
        app.setProcessEnvironment(environment);
        app.start(vexa::test::bundleProgram(u"VexaDisk"_s), {});
        ASSERT_TRUE(app.waitForFinished(30000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << c.said.toStdString();
        EXPECT_EQ(app.exitCode(), 1) << c.said.toStdString();
        EXPECT_EQ(QString::fromUtf8(app.readAllStandardError()).trimmed(), c.said);
    }
}
