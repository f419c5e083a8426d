/*
 * Holds the catalog of the suite's apps and tells, for one app, whether it is installed or
 * running; it also starts the app or asks it to come forward, and finds its command-line tool. The
 * names it searches for come from kRows: the raw value gives the bundle identifier, the bundle
 * folder, the process name and, but for two apps, the tool names. Running is judged by the session
 * bus first and by /proc second, so an app that holds no bus name is still found. These lookups
 * are not cached: a later call sees the bus, the processes and the disk as they are then.
 */
#include "System/VexaSuiteApp.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>

#include <unistd.h>

namespace {

// One catalog entry. Its position in kRows must equal the number of its enum value, because row()
// uses that number as the index; a new case therefore needs its row at the same place, and a
// larger count.
struct Row {
    VexaSuiteApp app;
    const char* rawValue;
    const char* symbolName;
};

// The catalog. Raw values are the case names with the first letter upper-cased.
constexpr Row kRows[VexaSuiteApps::count] = {
    {VexaSuiteApp::vexaTask, "VexaTask", "checklist"},
    {VexaSuiteApp::vexaFocus, "VexaFocus", "scope"},
    {VexaSuiteApp::vexaMind, "VexaMind", "brain.head.profile"},
    {VexaSuiteApp::vexaOmni, "VexaOmni", "sparkles"},
    {VexaSuiteApp::vexaNotes, "VexaNotes", "note.text"},
    {VexaSuiteApp::vexaCalendar, "VexaCalendar", "calendar"},
    {VexaSuiteApp::vexaMail, "VexaMail", "envelope.fill"},
    {VexaSuiteApp::vexaWrite, "VexaWrite", "pencil.and.outline"},
    {VexaSuiteApp::vexaPDF, "VexaPDF", "doc.richtext"},
    {VexaSuiteApp::vexaTranslate, "VexaTranslate", "character.bubble"},
    {VexaSuiteApp::vexaOCR, "VexaOCR", "text.viewfinder"},
    {VexaSuiteApp::vexaClip, "VexaClip", "doc.on.clipboard"},
    {VexaSuiteApp::vexaSnippets, "VexaSnippets", "text.insert"},
    {VexaSuiteApp::vexaTimer, "VexaTimer", "timer"},
    {VexaSuiteApp::vexaHabit, "VexaHabit", "repeat.circle"},
    {VexaSuiteApp::vexaReader, "VexaReader", "book.fill"},
    {VexaSuiteApp::vexaCode, "VexaCode", "chevron.left.forwardslash.chevron.right"},
    {VexaSuiteApp::vexaSheets, "VexaSheets", "tablecells"},
    {VexaSuiteApp::vexaMusic, "VexaMusic", "music.note"},
    {VexaSuiteApp::vexaMixer, "VexaMixer", "slider.vertical.3"},
    {VexaSuiteApp::vexaPlayer, "VexaPlayer", "play.rectangle.fill"},
    {VexaSuiteApp::vexaPhoto, "VexaPhoto", "photo.on.rectangle"},
    {VexaSuiteApp::vexaVideo, "VexaVideo", "film"},
    {VexaSuiteApp::vexaRecord, "VexaRecord", "record.circle"},
    {VexaSuiteApp::vexaRadio, "VexaRadio", "dot.radiowaves.left.and.right"},
    {VexaSuiteApp::vexaPodcast, "VexaPodcast", "mic.fill"},
    {VexaSuiteApp::vexaCast, "VexaCast", "tv.and.mediabox"},
    {VexaSuiteApp::vexaConvert, "VexaConvert", "arrow.triangle.2.circlepath"},
    {VexaSuiteApp::vexaRAM, "VexaRAM", "memorychip"},
    {VexaSuiteApp::vexaPulse, "VexaPulse", "waveform.path.ecg"},
    {VexaSuiteApp::vexaKill, "VexaKill", "xmark.octagon.fill"},
    {VexaSuiteApp::vexaClean, "VexaClean", "trash.circle.fill"},
    {VexaSuiteApp::vexaBattery, "VexaBattery", "battery.100"},
    {VexaSuiteApp::vexaThermal, "VexaThermal", "thermometer.medium"},
    {VexaSuiteApp::vexaNet, "VexaNet", "network"},
    {VexaSuiteApp::vexaWifi, "VexaWifi", "wifi"},
    {VexaSuiteApp::vexaFirewall, "VexaFirewall", "shield.lefthalf.filled"},
    {VexaSuiteApp::vexaBackup, "VexaBackup", "clock.arrow.circlepath"},
    {VexaSuiteApp::vexaDisk, "VexaDisk", "externaldrive.fill.badge.checkmark"},
    {VexaSuiteApp::vexaSync, "VexaSync", "arrow.triangle.2.circlepath.circle"},
    {VexaSuiteApp::vexaShield, "VexaShield", "lock.shield.fill"},
    {VexaSuiteApp::vexaPort, "VexaPort", "point.3.connected.trianglepath.dotted"},
    {VexaSuiteApp::vexaDNS, "VexaDNS", "globe"},
    {VexaSuiteApp::vexaUpdate, "VexaUpdate", "arrow.down.app"},
    {VexaSuiteApp::vexaLauncher, "VexaLauncher", "square.grid.3x3.fill"},
    {VexaSuiteApp::vexaDock, "VexaDock", "dock.rectangle"},
    {VexaSuiteApp::vexaShot, "VexaShot", "camera.viewfinder"},
    {VexaSuiteApp::vexaWindow, "VexaWindow", "macwindow.on.rectangle"},
    {VexaSuiteApp::vexaKeys, "VexaKeys", "keyboard"},
    {VexaSuiteApp::vexaDB, "VexaDB", "cylinder.split.1x2"},
};

// Two tools that do not follow the "<name>-cli", "<name>" rule.
QStringList specialBinaryNames(VexaSuiteApp app)
{
    // The order is the order of preference: vexaPulse tries "vexapulse" before "vexapulse-cli",
    // the reverse of the general rule.
    switch (app) {
    case VexaSuiteApp::vexaPulse:
        return {QStringLiteral("vexapulse"), QStringLiteral("vexapulse-cli")};
    case VexaSuiteApp::vexaKill:
        return {QStringLiteral("vkill"), QStringLiteral("vexakill-cli"),
                QStringLiteral("vexakill")};
    // An empty list tells cliBinaryNames to apply the general rule.
    default:
        return {};
    }
}

// `app` must be a declared case: a value cast from a number outside 0 to count - 1 has no row.
const Row& row(VexaSuiteApp app)
{
    return kRows[static_cast<int>(app)];
}

bool isExecutableFile(const QString& path)
{
    // isFile() is needed because folders usually carry the execute permission too. QFileInfo
    // follows symbolic links, so a link to a tool is judged by its target.
    const QFileInfo info(path);
    return info.exists() && info.isFile() && info.isExecutable();
}

// The session-bus name this app holds while it runs, when some owner holds it (any case).
std::optional<QString> runningBusName(VexaSuiteApp app)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the answer is the same as for an app that holds no name, and the
    // callers go on to hasNamedProcess.
    if (!bus.isConnected() || !bus.interface())
        return std::nullopt;
    const QString wanted = VexaSuiteApps::bundleIdentifier(app);
    // A failed call yields an empty list here, since an invalid reply's value is
    // default-constructed, and so ends in nullopt.
    const QStringList names = bus.interface()->registeredServiceNames().value();
    // Bus names are case-sensitive, so the owner's own spelling is returned: if the bus lists
    // com.corvanton.VexaTask, launch() must address that and not the lower-case `wanted`.
    for (const QString& name : names) {
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return name;
    }
    return std::nullopt;
}

// A process of this user whose command name or program file is the app's name (any case).
bool hasNamedProcess(VexaSuiteApp app)
{
    const QString wanted = VexaSuiteApps::rawValue(app);
    const uint uid = ::getuid();
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // /proc also holds entries such as "sys" and "self"; only names that parse as a number are
    // processes.
    for (const QString& pid : pids) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString dir = QStringLiteral("/proc/") + pid;
        // A copy that another user runs on the same machine does not count.
        if (QFileInfo(dir).ownerId() != uid)
            continue;
        // Linux cuts this name to 15 characters. The longest raw value, VexaTranslate, has 13, so
        // whole names can be compared; a longer one would never match here. The text ends in a
        // newline, hence trimmed().
        QFile comm(dir + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly)) {
            const QString name = QString::fromUtf8(comm.readAll()).trimmed();
            if (name.compare(wanted, Qt::CaseInsensitive) == 0)
                return true;
        }
        // The program file finds a process whose command name differs, for instance one started
        // through a link of another name. The target is empty when the process has ended meanwhile
        // or the link cannot be read.
        const QString exe = QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget();
        if (!exe.isEmpty() && QFileInfo(exe).fileName().compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

namespace VexaSuiteApps {

const std::array<VexaSuiteApp, count>& allCases()
{
    // Built on first use, in the order of kRows; the returned reference stays valid while the
    // program runs.
    static const std::array<VexaSuiteApp, count> cases = [] {
        std::array<VexaSuiteApp, count> all{};
        for (int i = 0; i < count; ++i)
            all[i] = kRows[i].app;
        return all;
    }();
    return cases;
}

QString rawValue(VexaSuiteApp app)
{
    return QString::fromLatin1(row(app).rawValue);
}

// The match is exact: "VexaTask" gives the app, while "vexatask" and an empty text give nullopt.
std::optional<VexaSuiteApp> fromRawValue(QStringView text)
{
    for (const Row& r : kRows) {
        if (text == QLatin1StringView(r.rawValue))
            return r.app;
    }
    return std::nullopt;
}

// vexaPDF gives com.corvanton.vexapdf. Both the bus lookup and the object path in launch() rest on
// this form.
QString bundleIdentifier(VexaSuiteApp app)
{
    return QStringLiteral("com.corvanton.") + rawValue(app).toLower();
}

QString symbolName(VexaSuiteApp app)
{
    return QString::fromLatin1(row(app).symbolName);
}

// JSON holds the raw value and not the enum's number, so reordering the cases leaves stored values
// readable; renaming a raw value does not.
QJsonValue toJson(VexaSuiteApp app)
{
    return rawValue(app);
}

std::optional<VexaSuiteApp> fromJson(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return fromRawValue(value.toString());
}

// The copy in the user's home folder wins over the system-wide one. The result is a plain path,
// not a "file:" URL, and only its existence is tested.
std::optional<QString> installedURL(VexaSuiteApp app)
{
    const QString bundleName = rawValue(app) + QStringLiteral(".app");
    const QStringList candidates = {
        QDir::homePath() + QStringLiteral("/Applications/") + bundleName,
        QStringLiteral("/Applications/") + bundleName,
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool isInstalled(VexaSuiteApp app)
{
    return installedURL(app).has_value();
}

bool isRunning(VexaSuiteApp app)
{
    // The /proc scan runs only when the bus shows no owner.
    return runningBusName(app).has_value() || hasNamedProcess(app);
}

// Tries three steps in order: ask the bus-name owner to come forward, leave a process without a
// bus name as it is, start the installed bundle. False means the app is neither running nor
// installed.
bool launch(VexaSuiteApp app)
{
    if (const auto busName = runningBusName(app)) {
        // The freedesktop application interface: Activate(platform-data) on the path made from
        // the bundle identifier. A peer that does not offer it simply ignores the call.
        const QString path =
            QLatin1Char('/') + bundleIdentifier(app).replace(QLatin1Char('.'), QLatin1Char('/'));
        QDBusMessage call = QDBusMessage::createMethodCall(
            *busName, path, QStringLiteral("org.freedesktop.Application"),
            QStringLiteral("Activate"));
        // Activate takes one map argument, so an empty one is sent; it carries no activation
        // token.
        call << QVariantMap{};
        // If the owner has left the bus since the lookup, this call must not make the bus start a
        // service of that name.
        call.setAutoStartService(false);
        // NoBlock returns without waiting for a reply, so a busy app cannot hold up the caller.
        QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
        return true;
    }
    // There is no bus name to address here, and starting the bundle would add a second process.
    if (hasNamedProcess(app))
        return true;
    const auto bundle = installedURL(app);
    if (!bundle)
        return false;
    // The program bears the raw value, as in VexaTask.app/Contents/MacOS/VexaTask. Detached, it
    // lives on when this process ends.
    QProcess::startDetached(*bundle + QStringLiteral("/Contents/MacOS/") + rawValue(app), {},
                            QString());
    return true;
}

// Preferred name first: vexaTask gives "vexatask-cli", then "vexatask".
QStringList cliBinaryNames(VexaSuiteApp app)
{
    const QStringList special = specialBinaryNames(app);
    if (!special.isEmpty())
        return special;
    const QString lower = rawValue(app).toLower();
    return {lower + QStringLiteral("-cli"), lower};
}

// Searches the caller's directories, the bundle, ~/.local/bin and at last PATH, and returns the
// first executable file. Up to PATH the folder outranks the name: "vexatask" in an earlier folder
// beats "vexatask-cli" in a later one.
std::optional<QString> cliExecutableURL(VexaSuiteApp app, const QStringList& extraSearchDirectories)
{
    const QStringList names = cliBinaryNames(app);
    QStringList candidates;
    for (const QString& dir : extraSearchDirectories) {
        for (const QString& name : names)
            candidates << QDir(dir).filePath(name);
    }
    if (const auto bundle = installedURL(app)) {
        for (const char* sub : {"Contents/MacOS", "Contents/Helpers", "Contents/Resources/bin"}) {
            for (const QString& name : names)
                candidates << *bundle + QLatin1Char('/') + QLatin1String(sub) + QLatin1Char('/') +
                                  name;
        }
    }
    for (const QString& name : names)
        candidates << QDir::homePath() + QStringLiteral("/.local/bin/") + name;
    for (const QString& candidate : candidates) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    // On PATH the name outranks the folder: all of PATH is searched for the first name before the
    // second is tried.
    for (const QString& name : names) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            return found;
    }
    return std::nullopt;
}

bool isCLIAvailable(VexaSuiteApp app)
{
    return cliExecutableURL(app).has_value();
}

} // namespace VexaSuiteApps
