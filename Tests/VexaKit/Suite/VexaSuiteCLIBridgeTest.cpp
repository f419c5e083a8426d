/*
 * Checks how a suite command becomes a command-line call and how the outcome is reported.
 * invocation() turns an envelope into a target app with arguments, or into nothing;
 * cliExecutableURL() finds the tool; runExecutable() and runRawCLI() run one, and extractSummary()
 * reduces its output to a short text. The argument tests are tables of envelopes and expected
 * lists, while the run tests write small scripts into temporary folders to act as tools. The
 * current language is shared by the process, so tests that compare translated messages set it
 * first.
 */
#include "Suite/VexaSuiteCLIBridge.h"

#include "Localization/VexaLanguage.h"
#include "SuiteTestSupport.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <signal.h>

using suitetest::TemporaryHome;

namespace {

using Kind = VexaSuiteCommandKind;
using App = VexaSuiteApp;

// Fixes the sender to VexaRAM and lets a test give just the inputs its row is about. The order
// here is payload, name, pid, while make() takes pid, name, payload, so the two calls must not be
// mixed up.
VexaSuiteCommandEnvelope envelope(Kind kind, std::optional<QString> payload = std::nullopt,
                                  std::optional<QString> name = std::nullopt,
                                  std::optional<qint32> pid = std::nullopt,
                                  App target = App::vexaDisk)
{
    return VexaSuiteCommandEnvelope::make(kind, App::vexaRAM, target, pid, name, payload);
}

// Keeps the arguments and drops the target app. nullopt means that there is no call, which differs
// from a call with an empty list.
std::optional<QStringList> argsOf(const VexaSuiteCommandEnvelope& e)
{
    const auto call = VexaSuiteCLIBridge::invocation(e);
    if (!call)
        return std::nullopt;
    return call->arguments;
}

} // namespace

TEST(VexaSuiteCLIBridge, DiskRowsAreFixedWhateverTheEnvelopeCarries)
{
    // Payload, name, pid and a VexaKill target are all given, and none of them counts: the kind
    // alone leads to VexaDisk with "list --json".
    const auto refresh = VexaSuiteCLIBridge::invocation(envelope(
        Kind::diskRefreshDrives, QStringLiteral("x"), QStringLiteral("y"), 4242, App::vexaKill));
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->targetApp, App::vexaDisk);
    EXPECT_EQ(refresh->arguments, (QStringList{"list", "--json"}));
    EXPECT_EQ(argsOf(envelope(Kind::diskEjectAllExternal)), (QStringList{"eject-all", "--json"}));
    // These three kinds have no command-line call, even with a volume path as payload.
    for (Kind k : {Kind::diskInspectLocks, Kind::diskOpenFlasher, Kind::diskOpenBenchmark})
        EXPECT_FALSE(VexaSuiteCLIBridge::invocation(envelope(k, QStringLiteral("/Volumes/X"))));
}

TEST(VexaSuiteCLIBridge, RowTableCoversFiftyHeadlessKindsOfTheirOwners)
{
    int rows = 0;
    // The payload contains "::" so that it also serves the kinds that need both a path and a
    // query.
    for (Kind kind : VexaSuiteCommandKinds::allCases()) {
        // Every input present, so that no row lacks what it needs.
        const auto call = VexaSuiteCLIBridge::invocation(
            envelope(kind, QStringLiteral("/tmp/a.db::select 1"), QStringLiteral("Name"), 4242));
        // A kind without a call is passed over here; the count at the end makes sure that not too
        // many are.
        if (!call)
            continue;
        ++rows;
        EXPECT_TRUE(VexaSuiteCommandKinds::isHeadlessFeature(kind))
            << qPrintable(VexaSuiteCommandKinds::rawValue(kind));
        // Dropping the four letters of "Vexa" and lowering the rest turns VexaDisk into "disk",
        // which the raw value of the kind must begin with. This catches a row that names the wrong
        // app.
        const QString owner = VexaSuiteApps::rawValue(call->targetApp).mid(4).toLower();
        EXPECT_TRUE(VexaSuiteCommandKinds::rawValue(kind).startsWith(owner));
    }
    // Adding or dropping a row in the table changes this number.
    EXPECT_EQ(rows, 50);
}

// The rows go through the shapes a call can take. Text is trimmed first, so "  Buy milk\n" becomes
// "Buy milk" and a blank payload counts as missing. Kinds that prefer the payload take Mail over
// Safari, and kinds that prefer the name take n over p. A missing required input gives no call, a
// missing optional one is left out, and a default such as "all" or "/" fills the gap.
TEST(VexaSuiteCLIBridge, InputsAreTrimmedAndShapedPerRow)
{
    const QString blank = QStringLiteral("  \n\t ");
    // Pids count from 2 up. With pid 1, killTerminateProcess gives no call and killInspectProcess
    // falls back to the name n, while pid 2 is passed on as "2".
    struct Case {
        const char* what;
        VexaSuiteCommandEnvelope e;
        // nullopt expects no call. A value that starts with a dash is refused and not replaced by
        // the default, so "-rf" does not become a scan of "/".
        std::optional<QStringList> args;
    } cases[] = {
        {"payload required, blank", envelope(Kind::taskAddTask, blank), std::nullopt},
        {"payload required", envelope(Kind::taskAddTask, QStringLiteral("  Buy milk\n")),
         QStringList{"add", "Buy milk", "--json"}},
        {"payload required, plain", envelope(Kind::convertFile, QStringLiteral("a.wav")),
         QStringList{"convert", "a.wav"}},
        {"payload else name", envelope(Kind::ramFreezeApp, std::nullopt, QStringLiteral("Safari")),
         QStringList{"freeze", "Safari", "--json"}},
        {"payload else name, both",
         envelope(Kind::ramFreezeApp, QStringLiteral("Mail"), QStringLiteral("Safari")),
         QStringList{"freeze", "Mail", "--json"}},
        {"with option", envelope(Kind::focusStartSession, QStringLiteral("Write")),
         QStringList{"start", "Write", "--minutes", "25", "--json"}},
        {"else fixed list", envelope(Kind::musicPlay), QStringList{"play", "--resume"}},
        {"name else payload", envelope(Kind::killQuitApp, QStringLiteral("p"), QStringLiteral("n")),
         QStringList{"quit", "n", "--json"}},
        {"name else payload, headless", envelope(Kind::recordStartCapture, QStringLiteral("p")),
         QStringList{"record", "p", "--headless"}},
        {"name else payload, nothing",
         envelope(Kind::launcherOpenApp, std::nullopt, QStringLiteral("Mail")),
         QStringList{"open", "Mail"}},
        {"name and payload",
         envelope(Kind::windowMoveApp, QStringLiteral("left-half"), QStringLiteral("Mail")),
         QStringList{"move", "Mail", "left-half"}},
        {"name only", envelope(Kind::windowMoveApp, std::nullopt, QStringLiteral("Mail")),
         QStringList{"move", "Mail"}},
        {"optional name", envelope(Kind::pulseTopProcesses), QStringList{"top", "--json"}},
        {"optional payload", envelope(Kind::taskListToday, std::nullopt, QStringLiteral("Work")),
         QStringList{"today", "Work", "--json"}},
        {"default all", envelope(Kind::syncRunFolder), QStringList{"sync", "all"}},
        {"default slash", envelope(Kind::cleanScanPath), QStringList{"scan", "/", "--json"}},
        {"pid 1 is absent", envelope(Kind::killTerminateProcess, std::nullopt, std::nullopt, 1),
         std::nullopt},
        {"pid with name",
         envelope(Kind::killTerminateProcess, std::nullopt, QStringLiteral("yes"), 2),
         QStringList{"terminate", "2", "--name", "yes"}},
        {"pid else name",
         envelope(Kind::killInspectProcess, QStringLiteral("p"), QStringLiteral("n"), 1),
         QStringList{"inspect", "n", "--json"}},
        {"title", envelope(Kind::notesCreateNote, QStringLiteral("text"), QStringLiteral("Title")),
         QStringList{"create", "text", "--json", "--title", "Title"}},
        {"title, no payload", envelope(Kind::notesCreateNote),
         QStringList{"create", "--empty", "--json"}},
        // A value that would read as an option never reaches a tool.
        {"payload like an option", envelope(Kind::taskAddTask, QStringLiteral("--delete-all")),
         std::nullopt},
        {"name like an option", envelope(Kind::killQuitApp, std::nullopt, QStringLiteral("-9")),
         std::nullopt},
        {"default not used for an option", envelope(Kind::cleanScanPath, QStringLiteral("-rf")),
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(argsOf(c.e), c.args) << c.what;
}

// The words for on and off are matched without regard to case: ENABLED gives on and Disable gives
// off. A missing, blank or unknown word does not stop the call but falls back to toggle.
TEST(VexaSuiteCLIBridge, ToggleWords)
{
    struct Case {
        std::optional<QString> payload;
        const char* action;
    } cases[] = {
        {std::nullopt, "toggle"},
        {QStringLiteral("ENABLED"), "on"},
        {QStringLiteral("1"), "on"},
        {QStringLiteral("true"), "on"},
        {QStringLiteral("0"), "off"},
        {QStringLiteral("Disable"), "off"},
        {QStringLiteral("maybe"), "toggle"},
        {QStringLiteral("  "), "toggle"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(argsOf(envelope(Kind::wifiTogglePower, c.payload)),
                  (QStringList{"power", QLatin1String(c.action), "--json"}))
            << qPrintable(c.payload.value_or(QStringLiteral("<none>")));
}

// The call needs a path and a query. They come from members of a JSON payload, from the two sides
// of "::", or from the name as path with the payload as query. If one of the two cannot be found
// there is no call, as with a lone "select 1".
TEST(VexaSuiteCLIBridge, PathAndQueryPairs)
{
    // In JSON, path goes before file, and the query may be called query or sql. Both halves are
    // trimmed, so " /a.db " and "/a.db  ::" each give "/a.db".
    struct Case {
        const char* what;
        std::optional<QString> payload;
        std::optional<QString> name;
        std::optional<QStringList> args;
    } cases[] = {
        {"json with file and query", QStringLiteral(R"({"file":" /a.db ","query":"select 1"})"),
         std::nullopt, QStringList{"query", "/a.db", "select 1", "--json"}},
        {"json path wins over file", QStringLiteral(R"({"path":"/p.db","file":"/f.db","sql":"x"})"),
         std::nullopt, QStringList{"query", "/p.db", "x", "--json"}},
        {"separator", QStringLiteral("/a.db  ::  select * from t"), std::nullopt,
         QStringList{"query", "/a.db", "select * from t", "--json"}},
        {"name as path", QStringLiteral("select 1"), QStringLiteral("/n.db"),
         QStringList{"query", "/n.db", "select 1", "--json"}},
        {"payload alone", QStringLiteral("select 1"), std::nullopt, std::nullopt},
        {"broken json split at first separator", QStringLiteral("{broken::a::b"), std::nullopt,
         QStringList{"query", "{broken", "a::b", "--json"}},
        {"json without members", QStringLiteral(R"({"sql":"x"})"), std::nullopt, std::nullopt},
        {"no payload", std::nullopt, QStringLiteral("/n.db"), std::nullopt},
    };
    // "{broken::a::b" is not valid JSON and is treated as plain text: the cut is at the first
    // "::", which leaves "{broken" as path and "a::b" as query.
    for (const Case& c : cases)
        EXPECT_EQ(argsOf(envelope(Kind::dbRunQuery, c.payload, c.name)), c.args) << c.what;
}

// Adds tools one by one, for VexaDisk each in a place that outranks the earlier ones, so the
// answer has to change every time: Contents/Helpers, then Contents/MacOS, then a folder given by
// the caller. VexaTask, which has no bundle here, covers ~/.local/bin and PATH.
TEST(VexaSuiteCLIBridge, ToolLookupOrder)
{
    TemporaryHome home;
    // PATH is a folder of the test's own. The fixed system folders (/usr/bin and the like) are
    // the machine's: with VexaDisk installed, its /usr/bin/vexadisk answers from there, after
    // everything the test makes. What the machine offers is the answer while the test has made
    // nothing that fits.
    QTemporaryDir pathDir;
    vexa::test::ScopedEnv path("PATH", pathDir.path().toUtf8());
    const App app = App::vexaDisk;
    const std::optional<QString> machine = VexaSuiteApps::cliExecutableURL(app);
    // The test's own folders are still empty, so an answer at this point can come just from
    // elsewhere on the machine.
    if (machine)
        EXPECT_FALSE(machine->startsWith(home.path()) || machine->startsWith(pathDir.path()));
    EXPECT_EQ(VexaSuiteApps::isCLIAvailable(app), machine.has_value());
    // The order of the names differs between apps: the -cli name is first for VexaDisk and second
    // for VexaPulse, and VexaKill has a short name in front of two longer ones.
    EXPECT_EQ(VexaSuiteApps::cliBinaryNames(app), (QStringList{"vexadisk-cli", "vexadisk"}));
    EXPECT_EQ(VexaSuiteApps::cliBinaryNames(App::vexaPulse),
              (QStringList{"vexapulse", "vexapulse-cli"}));
    EXPECT_EQ(VexaSuiteApps::cliBinaryNames(App::vexaKill),
              (QStringList{"vkill", "vexakill-cli", "vexakill"}));

    const QString bundle = home.makeBundle(QStringLiteral("VexaDisk"));
    // Not executable: skipped. (The user's bundle now goes before a packaged one, so what the
    // machine answers here may be its fixed folders' tool or nothing.)
    QFile plain(bundle + QStringLiteral("/Contents/MacOS/vexadisk-cli"));
    // Opening for writing creates an empty file, and a file made this way has no execute
    // permission.
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const std::optional<QString> skipped = VexaSuiteApps::cliExecutableURL(app);
    if (skipped)
        EXPECT_FALSE(skipped->startsWith(home.path()) || skipped->startsWith(pathDir.path()))
            << skipped->toStdString();

    // The file in Contents/MacOS exists but cannot be run, so the search moves on to
    // Contents/Helpers and to the app's other tool name.
    const QString helper =
        vexa::test::writeScript(bundle + QStringLiteral("/Contents/Helpers/vexadisk"), "true");
    EXPECT_EQ(VexaSuiteApps::cliExecutableURL(app), helper);
    // Puts a runnable script where the plain file was. Contents/MacOS now answers, although the
    // tool in Contents/Helpers is still there.
    const QString inMacOS = vexa::test::writeScript(plain.fileName(), "true");
    EXPECT_EQ(VexaSuiteApps::cliExecutableURL(app), inMacOS);
    EXPECT_TRUE(VexaSuiteApps::isCLIAvailable(app));

    QTemporaryDir extra;
    // This folder has just vexadisk, the second of the two names, and still beats the bundle's
    // vexadisk-cli: the order of folders counts before the order of names.
    const QString first =
        vexa::test::writeScript(extra.filePath(QStringLiteral("vexadisk")), "true");
    EXPECT_EQ(VexaSuiteApps::cliExecutableURL(app, {extra.path()}), first);

    // Without a bundle, ~/.local/bin.
    const QString local =
        vexa::test::writeScript(home.path() + QStringLiteral("/.local/bin/vexatask"), "true");
    EXPECT_EQ(VexaSuiteApps::cliExecutableURL(App::vexaTask), local);

    // PATH comes last: a tool there is taken only when no fixed system folder has one.
    const std::optional<QString> taskOfMachine = [] {
        // A second home hides the ~/.local/bin/vexatask made above, and PATH is still empty, so
        // the answer is the machine's own. It has to be taken before the script below is written.
        TemporaryHome bare;
        return VexaSuiteApps::cliExecutableURL(App::vexaTask);
    }();
    const QString onPath =
        vexa::test::writeScript(pathDir.filePath(QStringLiteral("vexatask-cli")), "true");
    {
        TemporaryHome bare;
        // If the fixed folders have a tool, the new script on PATH changes nothing; otherwise that
        // script is the answer.
        EXPECT_EQ(VexaSuiteApps::cliExecutableURL(App::vexaTask), taskOfMachine.value_or(onPath));
    }
}

// JSON is tried before plain text. A summary with text goes before message, and an empty one gives
// way to it; an array is reported by its length, so [1,2,3] gives 3 items. Plain text gives its
// first line that is not blank, from standard output after code 0 and from standard error after a
// failure. With no text at all, the tool's name and the exit code make up the sentence.
TEST(VexaSuiteCLIBridge, SummaryOfARun)
{
    struct Case {
        const char* out;
        const char* err;
        int code;
        const char* summary;
    } cases[] = {
        {R"({"summary":"","message":"Done it"})", "", 0, "Done it"},
        {R"({"summary":"3 drives","message":"x"})", "", 0, "3 drives"},
        {R"({"error":"No such disk"})", "", 1, "No such disk"},
        {R"([1,2,3])", "", 0, "vexadisk-cli: 3 item(s)"},
        {"", " \n  second line  \n", 1, "second line"},
        {"first\nsecond", "ignored", 0, "first"},
        {"out", "err", 2, "err"},
        {"", "", 0, "vexadisk-cli completed."},
        {"", "", 3, "vexadisk-cli exited with code 3."},
        {R"({"summary":5})", "", 0, R"({"summary":5})"},
    };
    // {"summary":5} is valid JSON, but the member is not text, so the output itself is returned
    // like a plain line.
    for (const Case& c : cases)
        EXPECT_EQ(VexaSuiteCLIBridge::extractSummary(QString::fromUtf8(c.out),
                                                     QString::fromUtf8(c.err),
                                                     QStringLiteral("vexadisk-cli"), c.code),
                  QString::fromUtf8(c.summary))
            << c.out << " / " << c.err;
    // The Unicode line and paragraph separators around the word are removed together with the
    // space and the tab.
    EXPECT_EQ(VexaSuiteCLIBridge::extractSummary(QStringLiteral("\u2028 \tline\u2029"), {},
                                                 QStringLiteral("t"), 0),
              QStringLiteral("line"));
}

TEST(VexaSuiteCLIBridge, RunReportsTheToolsOutcome)
{
    QTemporaryDir dir;
    // Padded text on both streams and exit code 4 show the trimming, the failure and the choice of
    // summary in a single run.
    const QString tool = vexa::test::writeScript(dir.filePath(QStringLiteral("tool")),
                                                 "echo \"  out $1 \"\necho ' err ' >&2\nexit 4");
    const auto r = VexaSuiteCLIBridge::runExecutable(tool, {QStringLiteral("a")}, 10);
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.stdout, QStringLiteral("out a"));
    EXPECT_EQ(r.stderr, QStringLiteral("err"));
    // Standard output has text as well, but after a failure the error text is preferred.
    EXPECT_EQ(r.summary, QStringLiteral("err"));
    // The transport names the tool by its file name, without the folder.
    EXPECT_EQ(r.transport, VexaSuiteCommandTransport::cli(QStringLiteral("tool")));

    // A tool that cannot be started still gives a normal result, with code -1 and the reason in
    // both stderr and summary.
    const auto missing =
        VexaSuiteCLIBridge::runExecutable(dir.filePath(QStringLiteral("absent")), {}, 10);
    EXPECT_EQ(missing.exitCode, -1);
    EXPECT_FALSE(missing.summary.isEmpty());
    EXPECT_EQ(missing.summary, missing.stderr);
}

TEST(VexaSuiteCLIBridge, TimeLimitEndsAToolThatIgnoresTermination)
{
    suitetest::app();
    // The cancellation message is compared word for word in English.
    VexaLanguageInfo::setCurrent(VexaLanguage::en);
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    // Ignores SIGTERM, and keeps the output open through a child of its own.
    const QString tool = vexa::test::writeScript(dir.filePath(QStringLiteral("stubborn")),
                                                 "trap '' TERM\nsleep 60 &\necho $! > '" +
                                                     pidFile.toUtf8() + "'\nwait");
    // The limit is in seconds. 0.2 is far below the minute that sleep would take, so the run can
    // end this early just because of the limit.
    const auto r = VexaSuiteCLIBridge::runExecutable(tool, {}, 0.2);
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.summary, QStringLiteral("Operation cancelled."));
    EXPECT_EQ(r.stderr, r.summary);
    // The script wrote $!, the pid of its background sleep, not its own.
    const pid_t child = pid_t(vexa::test::readFile(pidFile).trimmed().toInt());
    // An unreadable pid file gives 0, and kill() takes 0 as the caller's own process group; the
    // check below would then ask about the wrong processes.
    ASSERT_GT(child, 0);
    // Signal 0 delivers nothing and just asks whether the process exists, so the call fails once
    // sleep is gone. That can take a moment after the tool's end, because an orphaned process must
    // first be collected by its new parent.
    EXPECT_TRUE(suitetest::waitFor([&] { return ::kill(child, 0) != 0; }, 5000))
        << "the tool's own child was ended too";
}

TEST(VexaSuiteCLIBridge, RawRunWithoutAToolSays127)
{
    // The empty home keeps a bundle or a ~/.local/bin tool of the real user out of the lookup.
    TemporaryHome home;
    suitetest::app();
    VexaLanguageInfo::setCurrent(VexaLanguage::en);
    auto future = VexaSuiteCLIBridge::runRawCLI(App::vexaWifi, {QStringLiteral("scan")}, {}, 5);
    // result() blocks until the run has finished, so no event loop is needed in between.
    const auto r = future.result();
    EXPECT_FALSE(r.succeeded);
    // 127 is what a shell reports for a command it cannot find. It keeps a missing tool apart from
    // the -1 of a tool that failed to start or ran out of time.
    EXPECT_EQ(r.exitCode, 127);
    EXPECT_EQ(r.stderr, QStringLiteral("VexaWifi CLI binary not found."));
    EXPECT_EQ(r.summary, QStringLiteral("VexaWifi CLI is not installed."));
    EXPECT_EQ(r.transport, VexaSuiteCommandTransport::unavailable());
    // The same run now reports in Turkish, so the message follows the language current at the time
    // of the call. The setting stays for the rest of the test.
    VexaLanguageInfo::setCurrent(VexaLanguage::tr);
    EXPECT_EQ(VexaSuiteCLIBridge::runRawCLI(App::vexaWifi, {}, {}, 5).result().summary,
              QStringLiteral("VexaWifi CLI aracı kurulu değil."));

    QTemporaryDir extra;
    vexa::test::writeScript(extra.filePath(QStringLiteral("vexawifi-cli")), "echo '[1,2]'");
    // The caller's folder alone is enough to find the tool. Its output is a JSON array of two, so
    // the summary is the item count, in the same words even though Turkish is set.
    const auto ran = VexaSuiteCLIBridge::runRawCLI(App::vexaWifi, {}, {extra.path()}, 5).result();
    EXPECT_TRUE(ran.succeeded);
    EXPECT_EQ(ran.summary, QStringLiteral("vexawifi-cli: 2 item(s)"));
}
