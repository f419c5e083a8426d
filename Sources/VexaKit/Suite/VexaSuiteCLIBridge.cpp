/*
 * Turns suite command envelopes into calls of the sibling apps' command-line tools, runs them
 * under a time limit and condenses the output into a result. invocation() finds the table row for
 * the command kind, cleans the inputs and has argumentsFor() build the list that the row's shape
 * asks for. runCLI() then locates the tool and hands it to runExecutable() on a pool thread, where
 * extractSummary() picks the text to show. runRawCLI() bypasses the table and takes its arguments
 * as given. An empty optional from runCLI() means that no tool was started, which differs from a
 * run that failed.
 */
#include "Suite/VexaSuiteCLIBridge.h"

#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessRunner.h"
#include "Suite/VexaSuiteNotifications.h"
#include "Suite/VexaSuiteText.h"
#include "Utilities/VexaError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace {

using Kind = VexaSuiteCommandKind;
using App = VexaSuiteApp;

// How a row turns the envelope's inputs into arguments.
enum class Shape : quint8 {
    fixed,                      // words as they are
    toggle,                     // verb, normalised toggle action, --json
    payloadRequired,            // verb, payload [, --json]
    payloadElseName,            // verb, payload|name, --json
    payloadElseNameWithOption,  // verb, payload|name, option, number, --json
    payloadElseNameElseFixed,   // verb, payload|name; else the fallback list
    nameElsePayload,            // verb, name|payload, then the tail
    optionalNameElsePayload,    // verb [, name|payload], --json
    optionalPayloadElseName,    // verb [, payload|name], --json
    payloadWithDefault,         // verb, payload or the default [, --json]
    processNameOptional,        // verb, pid [, --name, name]
    processElseNameElsePayload, // verb, pid|name|payload, --json
    pathAndSQL,                 // verb, path, sql, --json
    payloadWithTitleElseFixed,  // verb, payload, --json [, --title, name]; else the fallback list
};

// What follows the main argument where rows of one shape differ.
enum class Tail : quint8 { json, none, headless, payloadWhenBoth };

// The kind is the lookup key and should occur once, since rowFor() stops at the first match. The
// meaning of extra depends on the shape: {"--size-gb", "2"} is added after the main value,
// {"play", "--resume"} replaces the whole list including the verb, and {"/"} is a single default
// value. Only payloadRequired, nameElsePayload and payloadWithDefault read the tail; for the other
// shapes it has no effect.
struct Row {
    Kind kind;
    App app;
    Shape shape;
    QStringList words; // fixed: the whole list; otherwise words[0] is the verb
    Tail tail = Tail::json;
    QStringList extra; // option and number, fallback list, or default value
};

// The command-line rows of the suite: which kinds a sibling's tool carries, and how. The row's
// app is always the kind's owner. The words are the sibling tools' own vocabulary.
const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {Kind::ramSmartOffload, App::vexaRAM, Shape::fixed, {"offload", "--smart", "--json"}},
        {Kind::ramThawAll, App::vexaRAM, Shape::fixed, {"thaw", "--all", "--json"}},
        {Kind::ramPurgeInactive, App::vexaRAM, Shape::fixed, {"purge"}},
        {Kind::ramFreezeApp, App::vexaRAM, Shape::payloadElseName, {"freeze"}},
        {Kind::ramThawApp, App::vexaRAM, Shape::payloadElseName, {"thaw"}},
        {Kind::ramCreateRAMDisk,
         App::vexaRAM,
         Shape::payloadElseNameWithOption,
         {"ramdisk"},
         Tail::json,
         {"--size-gb", "2"}},
        {Kind::killAllFrozen, App::vexaKill, Shape::fixed, {"kill", "--frozen", "--json"}},
        {Kind::killQuitApp, App::vexaKill, Shape::nameElsePayload, {"quit"}, Tail::json},
        {Kind::killTerminateProcess, App::vexaKill, Shape::processNameOptional, {"terminate"}},
        {Kind::killInspectProcess, App::vexaKill, Shape::processElseNameElsePayload, {"inspect"}},
        {Kind::pulseSnapshot, App::vexaPulse, Shape::fixed, {"snapshot", "--json"}},
        {Kind::pulseTopProcesses, App::vexaPulse, Shape::optionalNameElsePayload, {"top"}},
        {Kind::taskAddTask, App::vexaTask, Shape::payloadRequired, {"add"}, Tail::json},
        {Kind::taskListToday, App::vexaTask, Shape::optionalPayloadElseName, {"today"}},
        {Kind::focusStartSession,
         App::vexaFocus,
         Shape::payloadElseNameWithOption,
         {"start"},
         Tail::json,
         {"--minutes", "25"}},
        {Kind::focusToggleDoNotDisturb, App::vexaFocus, Shape::toggle, {"dnd"}},
        {Kind::notesCreateNote,
         App::vexaNotes,
         Shape::payloadWithTitleElseFixed,
         {"create"},
         Tail::json,
         {"create", "--empty", "--json"}},
        {Kind::notesAppendNote, App::vexaNotes, Shape::payloadRequired, {"append"}, Tail::json},
        {Kind::calendarListAgenda, App::vexaCalendar, Shape::optionalPayloadElseName, {"agenda"}},
        {Kind::mailCheckInbox, App::vexaMail, Shape::optionalPayloadElseName, {"inbox"}},
        {Kind::translateText,
         App::vexaTranslate,
         Shape::payloadRequired,
         {"translate"},
         Tail::json},
        {Kind::ocrRecognizeFile, App::vexaOCR, Shape::payloadRequired, {"recognize"}, Tail::none},
        {Kind::clipCopyText, App::vexaClip, Shape::payloadRequired, {"copy"}, Tail::json},
        {Kind::habitCheckIn, App::vexaHabit, Shape::optionalPayloadElseName, {"checkin"}},
        {Kind::launcherOpenApp, App::vexaLauncher, Shape::nameElsePayload, {"open"}, Tail::none},
        {Kind::diskRefreshDrives, App::vexaDisk, Shape::fixed, {"list", "--json"}},
        {Kind::diskEjectAllExternal, App::vexaDisk, Shape::fixed, {"eject-all", "--json"}},
        {Kind::dockToggleAutohide, App::vexaDock, Shape::toggle, {"autohide"}},
        {Kind::windowMoveApp,
         App::vexaWindow,
         Shape::nameElsePayload,
         {"move"},
         Tail::payloadWhenBoth},
        {Kind::musicPlay,
         App::vexaMusic,
         Shape::payloadElseNameElseFixed,
         {"play"},
         Tail::none,
         {"play", "--resume"}},
        {Kind::mixerMuteApp, App::vexaMixer, Shape::payloadElseName, {"mute"}},
        {Kind::mixerToggleMuteAll, App::vexaMixer, Shape::toggle, {"mute-all"}},
        {Kind::recordStartCapture,
         App::vexaRecord,
         Shape::nameElsePayload,
         {"record"},
         Tail::headless},
        {Kind::convertFile, App::vexaConvert, Shape::payloadRequired, {"convert"}, Tail::none},
        {Kind::cleanListCaches, App::vexaClean, Shape::fixed, {"caches", "--json"}},
        {Kind::cleanScanPath,
         App::vexaClean,
         Shape::payloadWithDefault,
         {"scan"},
         Tail::json,
         {"/"}},
        {Kind::batteryReadHealth, App::vexaBattery, Shape::fixed, {"health", "--json"}},
        {Kind::thermalReadSensors, App::vexaThermal, Shape::fixed, {"sensors", "--json"}},
        {Kind::wifiScanNetworks, App::vexaWifi, Shape::fixed, {"scan", "--json"}},
        {Kind::wifiTogglePower, App::vexaWifi, Shape::toggle, {"power"}},
        {Kind::firewallToggleEnforcement, App::vexaFirewall, Shape::toggle, {"enforce"}},
        {Kind::shieldScanPath, App::vexaShield, Shape::payloadElseName, {"scan"}},
        {Kind::portListListeners, App::vexaPort, Shape::fixed, {"list", "--listening", "--json"}},
        {Kind::dnsFlushCache, App::vexaDNS, Shape::fixed, {"flush", "--json"}},
        {Kind::syncStatus, App::vexaSync, Shape::fixed, {"status", "--json"}},
        {Kind::syncRunFolder,
         App::vexaSync,
         Shape::payloadWithDefault,
         {"sync"},
         Tail::none,
         {"all"}},
        {Kind::backupRunNow, App::vexaBackup, Shape::fixed, {"run", "--json"}},
        {Kind::dbRunQuery, App::vexaDB, Shape::pathAndSQL, {"query"}},
        {Kind::dbExplainQuery, App::vexaDB, Shape::pathAndSQL, {"explain"}},
        {Kind::updateCheckAll, App::vexaUpdate, Shape::fixed, {"check", "--all", "--json"}},
    };
    return table;
}

// The pointer stays valid for the rest of the program because the table is a constant static that
// never grows. A null result means that no tool carries this kind, and invocation() passes that on
// as no value.
const Row* rowFor(Kind kind)
{
    for (const Row& row : rows()) {
        if (row.kind == kind)
            return &row;
    }
    return nullptr;
}

// Trimmed; blank counts as absent.
std::optional<QString> present(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    // The trimmed text is what later steps see. That matters for the option check: "  --all"
    // becomes "--all" and is then recognised by its leading dash.
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// A value from outside that must not be read by the tool as an option.
bool looksLikeOption(const QString& value)
{
    // A lone "-" is refused too, which many tools take to mean standard input.
    return value.startsWith(QLatin1Char('-'));
}

QString normalizeToggleAction(const std::optional<QString>& payload)
{
    if (!payload)
        return QStringLiteral("toggle");
    // Case is ignored, so "Enabled" gives on and "0" gives off. A word in neither list, such as
    // "maybe", ends as toggle rather than as an error.
    const QString word = payload->toLower();
    static const QStringList on = {"on", "enable", "enabled", "true", "1"};
    static const QStringList off = {"off", "disable", "disabled", "false", "0"};
    if (on.contains(word))
        return QStringLiteral("on");
    if (off.contains(word))
        return QStringLiteral("off");
    return QStringLiteral("toggle");
}

// Accepts three forms in this order: a JSON object with path and SQL, the text "path::sql", and
// plain SQL with the target name as the path. A form that lacks either part falls through to the
// next, and no value comes back when none fits.
std::optional<std::pair<QString, QString>> parsePathAndSQL(const std::optional<QString>& payload,
                                                           const std::optional<QString>& targetName)
{
    if (!payload)
        return std::nullopt;
    const QString& p = *payload;
    if (p.startsWith(QLatin1Char('{'))) {
        const QJsonDocument doc = QJsonDocument::fromJson(p.toUtf8());
        if (doc.isObject()) {
            const QJsonObject o = doc.object();
            // The second key is looked at only if the first holds no string. An empty string under
            // "path" is therefore taken as it is, and "file" is not consulted.
            const auto text = [&o](const char* first, const char* second) {
                const QJsonValue a = o.value(QLatin1String(first));
                if (a.isString())
                    return a.toString().trimmed();
                const QJsonValue b = o.value(QLatin1String(second));
                return b.isString() ? b.toString().trimmed() : QString();
            };
            const QString path = text("path", "file");
            const QString sql = text("sql", "query");
            if (!path.isEmpty() && !sql.isEmpty())
                return std::pair{path, sql};
        }
    }
    // Only the first "::" separates the parts, so later ones stay in the SQL: "/tmp/a.db::SELECT
    // x::text" gives the path "/tmp/a.db" and the SQL "SELECT x::text".
    const qsizetype split = p.indexOf(QLatin1String("::"));
    if (split >= 0) {
        const QString path = p.left(split).trimmed();
        const QString sql = p.mid(split + 2).trimmed();
        if (!path.isEmpty() && !sql.isEmpty())
            return std::pair{path, sql};
    }
    if (targetName && !p.isEmpty())
        return std::pair{*targetName, p};
    return std::nullopt;
}

// The values none and payloadWhenBoth add nothing here; the latter is dealt with in the
// nameElsePayload case.
QStringList withTail(QStringList args, Tail tail)
{
    if (tail == Tail::json)
        args << QStringLiteral("--json");
    else if (tail == Tail::headless)
        args << QStringLiteral("--headless");
    return args;
}

// Expects inputs already cleaned by invocation(): blank texts are absent, texts do not begin with
// a dash, and a pid is above 1. The result holds one element per argument with the verb first, and
// no value means that an input the shape requires is missing.
std::optional<QStringList> argumentsFor(const Row& row, const std::optional<QString>& payload,
                                        const std::optional<QString>& name,
                                        std::optional<qint32> pid)
{
    const QString verb = row.words.value(0);
    const auto first = [](const std::optional<QString>& a, const std::optional<QString>& b) {
        return a ? a : b;
    };
    switch (row.shape) {
    case Shape::fixed:
        return row.words;
    case Shape::toggle:
        return QStringList{verb, normalizeToggleAction(payload), QStringLiteral("--json")};
    case Shape::payloadRequired:
        if (!payload)
            return std::nullopt;
        return withTail({verb, *payload}, row.tail);
    case Shape::payloadElseName: {
        const auto value = first(payload, name);
        if (!value)
            return std::nullopt;
        return QStringList{verb, *value, QStringLiteral("--json")};
    }
    // With the payload "Scratch", the ramCreateRAMDisk row gives: ramdisk Scratch --size-gb 2
    // --json.
    case Shape::payloadElseNameWithOption: {
        const auto value = first(payload, name);
        if (!value)
            return std::nullopt;
        return QStringList{verb, *value} + row.extra + QStringList{QStringLiteral("--json")};
    }
    case Shape::payloadElseNameElseFixed: {
        const auto value = first(payload, name);
        // The fallback list already contains its verb, so it is returned whole: musicPlay without
        // inputs becomes play --resume.
        if (!value)
            return row.extra;
        return QStringList{verb, *value};
    }
    case Shape::nameElsePayload: {
        const auto value = first(name, payload);
        if (!value)
            return std::nullopt;
        // For windowMoveApp the name "Notes" and the payload "left" give: move Notes left. If only
        // one of them is present it already serves as the main value and must not be added twice.
        if (row.tail == Tail::payloadWhenBoth) {
            QStringList args{verb, *value};
            if (name && payload)
                args << *payload;
            return args;
        }
        return withTail({verb, *value}, row.tail);
    }
    // These two shapes differ only in which input wins when both are present. With neither, the
    // verb is sent alone with --json.
    case Shape::optionalNameElsePayload:
    case Shape::optionalPayloadElseName: {
        const auto value = row.shape == Shape::optionalNameElsePayload ? first(name, payload)
                                                                       : first(payload, name);
        QStringList args{verb};
        if (value)
            args << *value;
        return args << QStringLiteral("--json");
    }
    case Shape::payloadWithDefault:
        // Without a payload, cleanScanPath becomes scan / --json and syncRunFolder becomes sync
        // all.
        return withTail({verb, payload.value_or(row.extra.value(0))}, row.tail);
    case Shape::processNameOptional: {
        // The pid is mandatory, so a process is never terminated by name alone; the name only
        // travels along as an extra option.
        if (!pid)
            return std::nullopt;
        QStringList args{verb, QString::number(*pid)};
        if (name)
            args << QStringLiteral("--name") << *name;
        return args;
    }
    case Shape::processElseNameElsePayload: {
        // The pid wins because it points at one process, while a name may fit several.
        const auto value =
            pid ? std::optional<QString>(QString::number(*pid)) : first(name, payload);
        if (!value)
            return std::nullopt;
        return QStringList{verb, *value, QStringLiteral("--json")};
    }
    case Shape::pathAndSQL: {
        const auto pair = parsePathAndSQL(payload, name);
        // The parts need their own check because invocation() saw only the start of the whole
        // payload. In "a.db::-x" the payload begins harmlessly but its second part would reach the
        // tool as an option. SQL that opens with a "--" comment is refused for the same reason.
        if (!pair || looksLikeOption(pair->first) || looksLikeOption(pair->second))
            return std::nullopt;
        return QStringList{verb, pair->first, pair->second, QStringLiteral("--json")};
    }
    case Shape::payloadWithTitleElseFixed: {
        if (!payload)
            return row.extra;
        // The payload "Milk" with the name "Shopping" gives: create Milk --json --title Shopping.
        QStringList args{verb, *payload, QStringLiteral("--json")};
        if (name)
            args << QStringLiteral("--title") << *name;
        return args;
    }
    }
    // Each case above returns, so this line is reached only with a value outside the enumerators.
    return std::nullopt;
}

// Every tool run carries a fresh tag in its environment, inherited by whatever it starts, so a
// stuck run can be ended as a whole.
const char kRunTagVariable[] = "VEXA_SUITE_RUN_ID";

// Finds processes by the tag in their environment rather than by parentage, so children that were
// detached from the tool are found as well. Processes whose environment cannot be read are passed
// over, and so is one that was started with a cleared environment.
void killTaggedProcesses(const QByteArray& tag)
{
    const QByteArray entry = QByteArray(kRunTagVariable) + '=' + tag;
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const pid_t self = ::getpid();
    for (const QString& name : pids) {
        bool numeric = false;
        const pid_t pid = pid_t(name.toLongLong(&numeric));
        if (!numeric || pid == self)
            continue;
        QFile envFile(QStringLiteral("/proc/%1/environ").arg(name));
        if (!envFile.open(QIODevice::ReadOnly))
            continue;
        // Splitting at NUL and comparing whole entries keeps the tag from matching inside some
        // other variable's value.
        const QList<QByteArray> vars = envFile.readAll().split('\0');
        if (vars.contains(entry))
            ::kill(pid, SIGKILL);
    }
}

// Serves twice: as the time a tool has to end after the polite request, and as the pause between
// repeated kill rounds.
constexpr auto kKillGrace = std::chrono::seconds(2);

} // namespace

namespace detail {

// Tool runs block their thread until the tool ends, so they get a pool of their own instead of
// taking threads from Qt's global one. At most 16 run at a time and further ones queue. The pool
// is never deleted, because its destructor would wait for running tools when the program exits.
QThreadPool& suiteToolPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(16);
        return p;
    }();
    return *pool;
}

} // namespace detail

namespace VexaSuiteCLIBridge {

std::optional<VexaSuiteCLIInvocation> invocation(const VexaSuiteCommandEnvelope& envelope)
{
    const Row* row = rowFor(envelope.kind);
    if (!row)
        return std::nullopt;
    const auto payload = present(envelope.payload);
    const auto name = present(envelope.targetName);
    // For the kill call, 0 and negative numbers address whole groups of processes, and 1 is the
    // init process. Such values are treated as if no pid had been given.
    const auto pid =
        envelope.targetPID && *envelope.targetPID > 1 ? envelope.targetPID : std::nullopt;
    // Outside texts never reach a tool where it would read them as options.
    if ((payload && looksLikeOption(*payload)) || (name && looksLikeOption(*name)))
        return std::nullopt;
    const auto args = argumentsFor(*row, payload, name, pid);
    if (!args)
        return std::nullopt;
    return VexaSuiteCLIInvocation{row->app, *args};
}

// Blocks the calling thread until the tool has ended, which is why runCLI() and runRawCLI() call
// it on the tool pool. Failures come back in the result and not as exceptions of the caught types.
// While the tool runs, a second thread watches the clock.
VexaSuiteCommandResult runExecutable(const QString& executable, const QStringList& arguments,
                                     double timeoutSeconds)
{
    const QString binaryName = QFileInfo(executable).fileName();
    // NaN is tested first because std::max would return it unchanged. A limit of 0.2 is raised to
    // 1 second, and 1e9 is lowered by the next line.
    double limit = std::isnan(timeoutSeconds) ? 1.0 : std::max(timeoutSeconds, 1.0);
    limit = std::min(limit, 1.0e7); // beyond any real use; keeps the clock arithmetic finite
    const QByteArray tag = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);

    VexaProcessCancellation token;
    std::mutex mutex;
    std::condition_variable finished;
    // Shared with the watchdog thread, and read and written only while the mutex is held.
    bool done = false;

    // The watchdog is needed because the call that runs the tool does not return until the tool is
    // finished. It uses this function's locals by reference, so it must be joined before they go
    // out of scope.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        const auto deadline = std::chrono::duration<double>(limit);
        if (finished.wait_for(lock, deadline, [&] { return done; }))
            return;
        // The lock is given up during the cancel call so that the main thread can set done in the
        // meantime without having to wait.
        lock.unlock();
        token.cancel(); // SIGTERM to the tool
        lock.lock();
        // A tool that ignores the request, or left children holding its output open, is
        // killed with everything it started.
        while (!finished.wait_for(lock, kKillGrace, [&] { return done; })) {
            // The scan of /proc also runs unlocked. It repeats every two seconds until the run
            // returns, since a child started during one scan may only be seen by the next.
            lock.unlock();
            killTaggedProcesses(tag);
            lock.lock();
        }
    });

    VexaSuiteCommandResult result;
    // Set before the run so that a result made from an exception still names the tool.
    result.transport = VexaSuiteCommandTransport::cli(binaryName);
    try {
        const VexaProcessResult run = VexaProcessRunner::run(
            executable, arguments, {},
            {{QString::fromLatin1(kRunTagVariable), QString::fromLatin1(tag)}}, true, &token);
        result.exitCode = run.exitCode;
        result.succeeded = run.exitCode == 0;
        result.stdout = run.stdoutString().trimmed();
        result.stderr = run.stderrString().trimmed();
        result.summary = extractSummary(result.stdout, result.stderr, binaryName, result.exitCode);
    } catch (const VexaError& error) {
        // Catching here is also what keeps the watchdog in order: if the exception left the
        // function, the unjoined std::thread would be destroyed and end the whole program.
        result.succeeded = false;
        // The value -1 stands for a run that yielded no exit code of its own.
        result.exitCode = -1;
        result.stderr = error.localizedDescription();
        result.summary = result.stderr;
    } catch (const std::exception& error) {
        result.succeeded = false;
        result.exitCode = -1;
        result.stderr = QString::fromLocal8Bit(error.what());
        result.summary = result.stderr;
    }
    {
        // Setting the flag under the lock rules out a lost wake-up, where the watchdog tests the
        // flag, finds it false and goes to sleep just after the notification.
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_all();
    // Returns promptly after a normal run, because the notification ends the watchdog's wait long
    // before the time limit.
    watchdog.join();
    return result;
}

QFuture<std::optional<VexaSuiteCommandResult>> runCLI(const VexaSuiteCommandEnvelope& envelope,
                                                      const QStringList& extraSearchDirectories,
                                                      double timeoutSeconds)
{
    // Building the arguments and searching for the tool happen on the caller's thread; only the
    // run itself moves to the pool. Both early exits give a future that is already finished and
    // holds an empty optional.
    const auto call = invocation(envelope);
    if (!call)
        return QtFuture::makeReadyFuture(std::optional<VexaSuiteCommandResult>());
    const auto tool = VexaSuiteApps::cliExecutableURL(call->targetApp, extraSearchDirectories);
    if (!tool)
        return QtFuture::makeReadyFuture(std::optional<VexaSuiteCommandResult>());
    // The lambda keeps its own copies of path and arguments, as the caller's objects may be gone
    // when it runs. The time limit starts only when the run gets a thread, so waiting in the queue
    // does not count.
    return QtConcurrent::run(
        &detail::suiteToolPool(), [tool = *tool, args = call->arguments, timeoutSeconds] {
            return std::optional<VexaSuiteCommandResult>(runExecutable(tool, args, timeoutSeconds));
        });
}

QFuture<VexaSuiteCommandResult> runRawCLI(VexaSuiteApp app, const QStringList& arguments,
                                          const QStringList& extraSearchDirectories,
                                          double timeoutSeconds)
{
    const auto tool = VexaSuiteApps::cliExecutableURL(app, extraSearchDirectories);
    // Unlike runCLI(), a missing tool gives a filled-in result here, so the caller always has
    // something to show.
    if (!tool) {
        const QString raw = VexaSuiteApps::rawValue(app);
        VexaSuiteCommandResult result;
        result.succeeded = false;
        // Shells use 127 for a command that was not found, so callers can treat both cases alike.
        result.exitCode = 127;
        result.stderr = raw + QStringLiteral(" CLI binary not found.");
        result.transport = VexaSuiteCommandTransport::unavailable();
        result.summary = detail::suiteText(raw + QStringLiteral(" CLI is not installed."),
                                           raw + QStringLiteral(" CLI aracı kurulu değil."));
        return QtFuture::makeReadyFuture(result);
    }
    return QtConcurrent::run(&detail::suiteToolPool(), [tool = *tool, arguments, timeoutSeconds] {
        return runExecutable(tool, arguments, timeoutSeconds);
    });
}

// Tries structured output first, then the first line with text, and finally a stock sentence built
// from the tool's name and exit code.
QString extractSummary(const QString& stdout, const QString& stderr, const QString& binaryName,
                       qint32 exitCode)
{
    const QJsonDocument doc = QJsonDocument::fromJson(stdout.toUtf8());
    if (doc.isObject()) {
        const QJsonObject o = doc.object();
        // The keys are tried in this order and empty strings are passed over, so {"summary": "",
        // "message": "Done"} gives "Done". An object without a usable key goes on to the line
        // search below.
        for (const char* key : {"summary", "message", "error"}) {
            const QJsonValue v = o.value(QLatin1String(key));
            if (v.isString() && !v.toString().isEmpty())
                return v.toString();
        }
    } else if (doc.isArray()) {
        // A list of three entries from vexadisk-cli reads "vexadisk-cli: 3 item(s)".
        return binaryName + QStringLiteral(": ") + QString::number(doc.array().size()) +
               QStringLiteral(" item(s)");
    }
    // The error stream is preferred only when the run failed and wrote something there. After a
    // success its content, often just warnings, is ignored.
    const QString& text = (exitCode != 0 && !stderr.isEmpty()) ? stderr : stdout;
    // Covers the Unicode line separators besides the usual ones, and treats "\r\n" as two breaks
    // whose empty piece is skipped. The pattern is compiled once and reused.
    static const QRegularExpression lineBreaks(
        QStringLiteral("[\\n\\v\\f\\r\\x{85}\\x{2028}\\x{2029}]"));
    for (const QString& piece : text.split(lineBreaks, Qt::SkipEmptyParts)) {
        // The view only serves to test whether the line holds more than spaces and tabs; the text
        // returned is taken from the piece itself.
        QStringView rest(piece);
        while (!rest.isEmpty() && (rest.front() == u' ' || rest.front() == u'\t'))
            rest = rest.mid(1);
        while (!rest.isEmpty() && (rest.back() == u' ' || rest.back() == u'\t'))
            rest.chop(1);
        if (!rest.isEmpty())
            return piece.trimmed();
    }
    // Reached when there was no text to quote. Exit code 3 gives "vexadisk-cli exited with code
    // 3."
    if (exitCode != 0)
        return binaryName + QStringLiteral(" exited with code ") + QString::number(exitCode) +
               QLatin1Char('.');
    return binaryName + QStringLiteral(" completed.");
}

// For vexaDisk this is "com.corvanton.suite.datachanged.vexadisk". Listeners should get the name
// from this function, so that both sides keep the same lower-case spelling.
QString dataChangedNotificationName(VexaSuiteApp app)
{
    return QStringLiteral("com.corvanton.suite.datachanged.") +
           VexaSuiteApps::rawValue(app).toLower();
}

void postDataChanged(VexaSuiteApp app)
{
    detail::postSuiteNotification(dataChangedNotificationName(app));
}

} // namespace VexaSuiteCLIBridge
