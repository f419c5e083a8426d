/*
 * Answers, for one app of the suite, what it is called, where it is installed, whether it runs,
 * and how to start it or find its command-line tool. The raw value drives the rest: the bus name,
 * bundle path, process name and default tool names are all built from it. The running check asks
 * the session bus first and then scans /proc, and launch() uses both before it turns to the
 * installed bundle. The name table and the symbol array follow the enum's declaration order, so a
 * new app has to go in at the same position in all three.
 */
#include "Suite/VexaSuiteApp.h"

#include "System/VexaBinaryLocator.h"
#include "System/VexaSingleInstance.h"
#include "Utilities/VexaBundle.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QVariantMap>

#include <unistd.h>

// The catalog. Raw values are the case names with the first letter upper-cased.
const std::array<VexaEnumEntry<VexaSuiteApp>, 50> VexaEnumTraits<VexaSuiteApp>::entries = {{
    {VexaSuiteApp::vexaTask, u"VexaTask"},         {VexaSuiteApp::vexaFocus, u"VexaFocus"},
    {VexaSuiteApp::vexaMind, u"VexaMind"},         {VexaSuiteApp::vexaOmni, u"VexaOmni"},
    {VexaSuiteApp::vexaNotes, u"VexaNotes"},       {VexaSuiteApp::vexaCalendar, u"VexaCalendar"},
    {VexaSuiteApp::vexaMail, u"VexaMail"},         {VexaSuiteApp::vexaWrite, u"VexaWrite"},
    {VexaSuiteApp::vexaPDF, u"VexaPDF"},           {VexaSuiteApp::vexaTranslate, u"VexaTranslate"},
    {VexaSuiteApp::vexaOCR, u"VexaOCR"},           {VexaSuiteApp::vexaClip, u"VexaClip"},
    {VexaSuiteApp::vexaSnippets, u"VexaSnippets"}, {VexaSuiteApp::vexaTimer, u"VexaTimer"},
    {VexaSuiteApp::vexaHabit, u"VexaHabit"},       {VexaSuiteApp::vexaReader, u"VexaReader"},
    {VexaSuiteApp::vexaCode, u"VexaCode"},         {VexaSuiteApp::vexaSheets, u"VexaSheets"},
    {VexaSuiteApp::vexaMusic, u"VexaMusic"},       {VexaSuiteApp::vexaMixer, u"VexaMixer"},
    {VexaSuiteApp::vexaPlayer, u"VexaPlayer"},     {VexaSuiteApp::vexaPhoto, u"VexaPhoto"},
    {VexaSuiteApp::vexaVideo, u"VexaVideo"},       {VexaSuiteApp::vexaRecord, u"VexaRecord"},
    {VexaSuiteApp::vexaRadio, u"VexaRadio"},       {VexaSuiteApp::vexaPodcast, u"VexaPodcast"},
    {VexaSuiteApp::vexaCast, u"VexaCast"},         {VexaSuiteApp::vexaConvert, u"VexaConvert"},
    {VexaSuiteApp::vexaRAM, u"VexaRAM"},           {VexaSuiteApp::vexaPulse, u"VexaPulse"},
    {VexaSuiteApp::vexaKill, u"VexaKill"},         {VexaSuiteApp::vexaClean, u"VexaClean"},
    {VexaSuiteApp::vexaBattery, u"VexaBattery"},   {VexaSuiteApp::vexaThermal, u"VexaThermal"},
    {VexaSuiteApp::vexaNet, u"VexaNet"},           {VexaSuiteApp::vexaWifi, u"VexaWifi"},
    {VexaSuiteApp::vexaFirewall, u"VexaFirewall"}, {VexaSuiteApp::vexaBackup, u"VexaBackup"},
    {VexaSuiteApp::vexaDisk, u"VexaDisk"},         {VexaSuiteApp::vexaSync, u"VexaSync"},
    {VexaSuiteApp::vexaShield, u"VexaShield"},     {VexaSuiteApp::vexaPort, u"VexaPort"},
    {VexaSuiteApp::vexaDNS, u"VexaDNS"},           {VexaSuiteApp::vexaUpdate, u"VexaUpdate"},
    {VexaSuiteApp::vexaLauncher, u"VexaLauncher"}, {VexaSuiteApp::vexaDock, u"VexaDock"},
    {VexaSuiteApp::vexaShot, u"VexaShot"},         {VexaSuiteApp::vexaWindow, u"VexaWindow"},
    {VexaSuiteApp::vexaKeys, u"VexaKeys"},         {VexaSuiteApp::vexaDB, u"VexaDB"},
}};

namespace {

// The symbol image of each app, in declaration order.
constexpr const char* kSymbolNames[VexaSuiteApps::count] = {
    "checklist",                               // VexaTask
    "scope",                                   // VexaFocus
    "brain.head.profile",                      // VexaMind
    "sparkles",                                // VexaOmni
    "note.text",                               // VexaNotes
    "calendar",                                // VexaCalendar
    "envelope.fill",                           // VexaMail
    "pencil.and.outline",                      // VexaWrite
    "doc.richtext",                            // VexaPDF
    "character.bubble",                        // VexaTranslate
    "text.viewfinder",                         // VexaOCR
    "doc.on.clipboard",                        // VexaClip
    "text.insert",                             // VexaSnippets
    "timer",                                   // VexaTimer
    "repeat.circle",                           // VexaHabit
    "book.fill",                               // VexaReader
    "chevron.left.forwardslash.chevron.right", // VexaCode
    "tablecells",                              // VexaSheets
    "music.note",                              // VexaMusic
    "slider.vertical.3",                       // VexaMixer
    "play.rectangle.fill",                     // VexaPlayer
    "photo.on.rectangle",                      // VexaPhoto
    "film",                                    // VexaVideo
    "record.circle",                           // VexaRecord
    "dot.radiowaves.left.and.right",           // VexaRadio
    "mic.fill",                                // VexaPodcast
    "tv.and.mediabox",                         // VexaCast
    "arrow.triangle.2.circlepath",             // VexaConvert
    "memorychip",                              // VexaRAM
    "waveform.path.ecg",                       // VexaPulse
    "xmark.octagon.fill",                      // VexaKill
    "trash.circle.fill",                       // VexaClean
    "battery.100",                             // VexaBattery
    "thermometer.medium",                      // VexaThermal
    "network",                                 // VexaNet
    "wifi",                                    // VexaWifi
    "shield.lefthalf.filled",                  // VexaFirewall
    "clock.arrow.circlepath",                  // VexaBackup
    "externaldrive.fill.badge.checkmark",      // VexaDisk
    "arrow.triangle.2.circlepath.circle",      // VexaSync
    "lock.shield.fill",                        // VexaShield
    "point.3.connected.trianglepath.dotted",   // VexaPort
    "globe",                                   // VexaDNS
    "arrow.down.app",                          // VexaUpdate
    "square.grid.3x3.fill",                    // VexaLauncher
    "dock.rectangle",                          // VexaDock
    "camera.viewfinder",                       // VexaShot
    "macwindow.on.rectangle",                  // VexaWindow
    "key.fill",                                // VexaKeys
    "cylinder.split.1x2",                      // VexaDB
};

// Two tools that do not follow the "<name>-cli", "<name>" rule.
QStringList specialBinaryNames(VexaSuiteApp app)
{
    // The list order is the search order, so for vexaKill the name "vkill" is tried before
    // "vexakill-cli" and "vexakill". An empty list tells cliBinaryNames() to apply the general
    // rule instead.
    switch (app) {
    case VexaSuiteApp::vexaPulse:
        return {QStringLiteral("vexapulse"), QStringLiteral("vexapulse-cli")};
    case VexaSuiteApp::vexaKill:
        return {QStringLiteral("vkill"), QStringLiteral("vexakill-cli"),
                QStringLiteral("vexakill")};
    default:
        return {};
    }
}

// The session-bus name this app holds while it runs, when some owner holds it (any case).
std::optional<QString> runningBusName(VexaSuiteApp app)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // An unreachable bus gives the same answer as a name without an owner, so isRunning() and
    // launch() simply go on to the process scan.
    if (!bus.isConnected() || !bus.interface())
        return std::nullopt;
    const QString wanted = VexaSuiteApps::bundleIdentifier(app);
    const QStringList names = bus.interface()->registeredServiceNames().value();
    for (const QString& name : names) {
        // The owner's own spelling is returned, not the wanted one, because bus names are
        // case-sensitive when a message is addressed. If the app holds "com.corvanton.VexaDisk",
        // the wanted "com.corvanton.vexadisk" finds it, and launch() must then use the first form.
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return name;
    }
    return std::nullopt;
}

// True when the process at /proc/<pid> belongs to this desktop session: it was started with the
// same session bus address as this process (when this process has one).
bool inThisSession(const QString& procDir)
{
    // Read once and kept for the life of the process, so a later change of the variable has no
    // effect here.
    static const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Without an address of its own this process has nothing to compare with, so the session test
    // lets every process through.
    if (address.isEmpty())
        return true;
    QFile environ(procDir + QStringLiteral("/environ"));
    // A process whose environment cannot be read, for instance because it has just ended, counts
    // as outside the session.
    if (!environ.open(QIODevice::ReadOnly))
        return false;
    // The entries in environ are separated by NUL bytes. Comparing whole entries keeps an address
    // that merely begins with the same text from matching.
    return environ.readAll().split('\0').contains("DBUS_SESSION_BUS_ADDRESS=" + address);
}

// A process of this user and session whose command name or program file is the app's name (any
// case).
bool hasNamedProcess(VexaSuiteApp app)
{
    const QString wanted = VexaSuiteApps::rawValue(app);
    const uint uid = ::getuid();
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        // Process folders in /proc have purely numeric names; others such as /proc/sys are skipped
        // here.
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString dir = QStringLiteral("/proc/") + pid;
        if (QFileInfo(dir).ownerId() != uid)
            continue;
        bool named = false;
        // The kernel ends comm with a newline, hence the trimming, and cuts the name to 15
        // characters. The longest raw value, VexaTranslate, has 13, so whole names fit; an app
        // name above 15 could only be found through the exe link below.
        QFile comm(dir + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly))
            named =
                QString::fromUtf8(comm.readAll()).trimmed().compare(wanted, Qt::CaseInsensitive) ==
                0;
        if (!named) {
            // The link to the program file covers processes whose command name differs from their
            // file name. An unreadable link gives an empty target, which counts as no match.
            const QString exe = QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget();
            named = !exe.isEmpty() &&
                    QFileInfo(exe).fileName().compare(wanted, Qt::CaseInsensitive) == 0;
        }
        // The session test comes last because it reads and splits a whole environment, which is
        // needed only for processes that already match by name.
        if (named && inThisSession(dir))
            return true;
    }
    return false;
}

} // namespace

namespace VexaSuiteApps {

const std::array<VexaSuiteApp, count>& allCases()
{
    // The list is built from the name table on the first call, and later calls return a reference
    // to the same array. Its order is therefore that of the table, and index() agrees with it only
    // while the table follows the enum.
    static const std::array<VexaSuiteApp, count> cases = [] {
        std::array<VexaSuiteApp, count> all{};
        for (int i = 0; i < count; ++i)
            all[i] = VexaEnumTraits<VexaSuiteApp>::entries[i].value;
        return all;
    }();
    return cases;
}

QString rawValue(VexaSuiteApp app)
{
    // The leading :: selects the global template that reads the enum table. Without it the call
    // would find this very function and recurse without end.
    return ::rawValue(app);
}

std::optional<VexaSuiteApp> fromRawValue(QStringView text)
{
    return ::fromRawValue<VexaSuiteApp>(text);
}

QString bundleIdentifier(VexaSuiteApp app)
{
    return QStringLiteral("com.corvanton.") + rawValue(app).toLower();
}

QString symbolName(VexaSuiteApp app)
{
    // The enum value is used directly as an array index with no range check, so app must be one of
    // the declared enumerators.
    return QString::fromLatin1(kSymbolNames[index(app)]);
}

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

std::optional<QString> installedURL(VexaSuiteApp app, const QString& home, const QString& root)
{
    const QString bundleName = rawValue(app) + QStringLiteral(".app");
    // The per-user copy first, then the system-wide ones: the package's folder
    // (/usr/lib/<name in lower case>) and the plain Applications folder.
    const QStringList candidates = {
        home + QStringLiteral("/Applications/") + bundleName,
        root + QStringLiteral("/usr/lib/") + rawValue(app).toLower() + QLatin1Char('/') +
            bundleName,
        root + QStringLiteral("/Applications/") + bundleName,
    };
    for (const QString& candidate : candidates) {
        // A link whose target is gone does not count as existing, so the search moves on to the
        // next place. Only the presence of the path is tested, not what the bundle contains.
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> installedURL(VexaSuiteApp app)
{
    // The empty root leaves the system-wide candidates as absolute paths from "/".
    return installedURL(app, QDir::homePath(), QString());
}

bool isInstalled(VexaSuiteApp app)
{
    return installedURL(app).has_value();
}

bool isRunning(VexaSuiteApp app)
{
    // The scan of /proc runs only when no owner was found on the bus, which spares the costlier
    // step for apps that registered their name.
    return runningBusName(app).has_value() || hasNamedProcess(app);
}

bool launch(VexaSuiteApp app)
{
    // The bus is tried first because a running app that holds its name can be asked to come
    // forward, whereas a process found by name offers no address to call.
    if (const auto busName = runningBusName(app)) {
        // The application interface every app of the kit answers (VexaSingleInstance):
        // Activate(platform-data) on the path made from the name it holds.
        QDBusMessage call = QDBusMessage::createMethodCall(
            *busName, VexaSingleInstance::objectPath(*busName), VexaSingleInstance::busInterface,
            QStringLiteral("Activate"));
        // The empty map is the platform-data argument. It has to be sent even with nothing in it,
        // since the method's signature expects one argument.
        call << QVariantMap{};
        // If the app quits between the name lookup and this call, the bus must not start a new
        // copy on its own.
        call.setAutoStartService(false);
        // The message is sent without waiting for a reply, so the calling thread is not held up by
        // a busy app. The true that follows means the request was handed over, not that the app
        // answered it.
        QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
        return true;
    }
    // The app runs but has no bus name to call, so nothing is sent. Returning true here keeps a
    // second copy from being started.
    if (hasNamedProcess(app))
        return true;
    const auto bundle = installedURL(app);
    if (!bundle)
        return false;
    // The outcome of openBundle() is not passed on, so true means that an installed bundle was
    // found. A caller that must know whether the program started has to call openBundle() itself.
    openBundle(app, *bundle);
    return true;
}

bool openBundle(VexaSuiteApp app, const QString& bundlePath)
{
    // The program gets no arguments and, because the last argument is an empty string, this
    // process's working directory. Being detached, it lives on when this process ends.
    return QProcess::startDetached(bundlePath + QStringLiteral("/Contents/MacOS/") + rawValue(app),
                                   {}, QString());
}

QStringList cliBinaryNames(VexaSuiteApp app)
{
    const QStringList special = specialBinaryNames(app);
    if (!special.isEmpty())
        return special;
    const QString lower = rawValue(app).toLower();
    return {lower + QStringLiteral("-cli"), lower};
}

std::optional<QString> cliExecutableURL(VexaSuiteApp app, const QStringList& extraSearchDirectories)
{
    const QStringList names = cliBinaryNames(app);
    QStringList candidates;
    // Folders form the outer loop, so an earlier folder wins even if it holds only the less
    // preferred name. For vexaDisk and the folder /opt/t the candidates are /opt/t/vexadisk-cli
    // and then /opt/t/vexadisk.
    for (const QString& dir : extraSearchDirectories) {
        for (const QString& name : names)
            candidates << QDir(dir).filePath(name);
    }
    // Without an installed bundle these candidates are left out and the search goes on with the
    // home folder.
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
        if (detail::isExecutableFile(candidate))
            return candidate;
    }
    // Reached only when none of the fixed places has an executable file. Here the names form the
    // outer loop, so the preferred name gets its full lookup before the next one is tried.
    for (const QString& name : names) {
        if (const auto found = VexaBinaryLocator::locate(name, VexaBundle::main()))
            return found;
    }
    return std::nullopt;
}

bool isCLIAvailable(VexaSuiteApp app)
{
    // This does the complete search and drops the path. A caller that needs the tool afterwards
    // should call cliExecutableURL() once and test its result.
    return cliExecutableURL(app).has_value();
}

} // namespace VexaSuiteApps
