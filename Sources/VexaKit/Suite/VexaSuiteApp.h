#pragma once

#include "Utilities/VexaEnum.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>
#include <optional>

// The maker's apps that address each other on one machine: every sender, target, command file,
// notification, command-line tool and live tile of the suite buses names one of these. The
// declaration order is the order of allCases(); the catalog table lives in VexaSuiteApp.cpp.
enum class VexaSuiteApp : quint8 {
    vexaTask,
    vexaFocus,
    vexaMind,
    vexaOmni,
    vexaNotes,
    vexaCalendar,
    vexaMail,
    vexaWrite,
    vexaPDF,
    vexaTranslate,
    vexaOCR,
    vexaClip,
    vexaSnippets,
    vexaTimer,
    vexaHabit,
    vexaReader,
    vexaCode,
    vexaSheets,
    vexaMusic,
    vexaMixer,
    vexaPlayer,
    vexaPhoto,
    vexaVideo,
    vexaRecord,
    vexaRadio,
    vexaPodcast,
    vexaCast,
    vexaConvert,
    vexaRAM,
    vexaPulse,
    vexaKill,
    vexaClean,
    vexaBattery,
    vexaThermal,
    vexaNet,
    vexaWifi,
    vexaFirewall,
    vexaBackup,
    vexaDisk,
    vexaSync,
    vexaShield,
    vexaPort,
    vexaDNS,
    vexaUpdate,
    vexaLauncher,
    vexaDock,
    vexaShot,
    vexaWindow,
    vexaKeys,
    vexaDB,
};

// Raw values for rawValue(app), fromRawValue<VexaSuiteApp>(text), allCases<VexaSuiteApp>().
template <> struct VexaEnumTraits<VexaSuiteApp> {
    static const std::array<VexaEnumEntry<VexaSuiteApp>, 50> entries;
};

// What a launcher needs to know about one suite app. Nothing is cached: every question reads
// the file system, the session bus and the process list afresh.
namespace VexaSuiteApps {

inline constexpr int count = 50;

// All apps in declaration order.
const std::array<VexaSuiteApp, count>& allCases();
// Position in declaration order (vexaDisk is 38).
inline int index(VexaSuiteApp app)
{
    return static_cast<int>(app);
}

// The app's display name, e.g. "VexaDisk"; case-sensitive.
QString rawValue(VexaSuiteApp app);
// Exact, case-sensitive match of a raw value; none for any other text.
std::optional<VexaSuiteApp> fromRawValue(QStringView text);
// Identity: the raw value.
inline QString id(VexaSuiteApp app)
{
    return rawValue(app);
}
// "com.corvanton." + the raw value in lower case.
QString bundleIdentifier(VexaSuiteApp app);
// Name of the symbol image that stands for the app.
QString symbolName(VexaSuiteApp app);

// JSON form: a single string, the raw value. Decoding accepts only an exact raw value.
QJsonValue toJson(VexaSuiteApp app);
std::optional<VexaSuiteApp> fromJson(const QJsonValue& value);

// The installed bundle: the per-user copy ~/Applications/<raw value>.app, else the package's
// /usr/lib/<raw value in lower case>/<raw value>.app, else /Applications/<raw value>.app.
std::optional<QString> installedURL(VexaSuiteApp app);
// The same lookup under another home folder and file-system root ("" is /).
std::optional<QString> installedURL(VexaSuiteApp app, const QString& home, const QString& root);
bool isInstalled(VexaSuiteApp app);
// True when the app holds its bundle identifier as a name on the session bus, or a process of
// this user and desktop session (same session bus) is named like the app; both compared
// ignoring case.
bool isRunning(VexaSuiteApp app);
// Activates the running app (a D-Bus call) or starts its installed bundle detached. False only
// when the app neither runs nor is installed. Call on the GUI thread.
bool launch(VexaSuiteApp app);
// Starts the program of the bundle at `bundlePath` (Contents/MacOS/<raw value>) detached; false
// when it cannot be started.
bool openBundle(VexaSuiteApp app, const QString& bundlePath);

// The app's command-line tool names in search order ("<name>-cli", then "<name>").
QStringList cliBinaryNames(VexaSuiteApp app);
// The tool: the extra folders first, then the installed bundle's Contents/MacOS,
// Contents/Helpers and Contents/Resources/bin, then ~/.local/bin, then the executable lookup.
std::optional<QString> cliExecutableURL(VexaSuiteApp app,
                                        const QStringList& extraSearchDirectories = {});
bool isCLIAvailable(VexaSuiteApp app);

} // namespace VexaSuiteApps
