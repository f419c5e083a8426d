#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <array>
#include <optional>

// Every app of the maker, in a fixed order that the emblem drawings rely on: productivity apps
// are cases 0-30, media apps 31-48, system and network apps 49-81. An identity's raw value is its
// case name in lower case ("vexadisk").
enum class VexaAppIdentity : quint8 {
    // Productivity (0-30)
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
    vexaLauncher,
    vexaDock,
    vexaShot,
    vexaWindow,
    vexaCalc,
    vexaClock,
    vexaContacts,
    vexaBudget,
    vexaCards,
    vexaMap,
    vexaSign,
    vexaBoard,
    vexaMeet,
    // Media (31-48)
    vexaMusic,
    vexaMixer,
    vexaPlayer,
    vexaRecord,
    vexaPhoto,
    vexaVideo,
    vexaRadio,
    vexaPodcast,
    vexaCast,
    vexaConvert,
    vexaVoice,
    vexaPixel,
    vexaColor,
    vexaFont,
    vexaGIF,
    vexaCam,
    vexaTuner,
    vexaSubs,
    // System and network (49-81)
    vexaRAM,
    vexaPulse,
    vexaKill,
    vexaClean,
    vexaBattery,
    vexaThermal,
    vexaFan,
    vexaAgentBrowser,
    vexaNet,
    vexaWifi,
    vexaFirewall,
    vexaShield,
    vexaVPN,
    vexaPrivacy,
    vexaKeys,
    vexaPort,
    vexaDNS,
    vexaPing,
    vexaSpeed,
    vexaSync,
    vexaBackup,
    vexaCloud,
    vexaDB,
    vexaDisk,
    vexaUpdate,
    vexaSpace,
    vexaDupe,
    vexaArchive,
    vexaShell,
    vexaLog,
    vexaRemove,
    vexaBoot,
    vexaBright,
};

namespace VexaAppIdentities {

inline constexpr int count = 82;

// The three groups by case number; the emblem drawings are split the same way.
inline constexpr int firstProductivity = 0, lastProductivity = 30;
inline constexpr int firstMedia = 31, lastMedia = 48;
inline constexpr int firstSystemNet = 49, lastSystemNet = 81;

// The short second name of the agent browser.
inline constexpr VexaAppIdentity vexaBrowser = VexaAppIdentity::vexaAgentBrowser;

// All identities in case order.
const std::array<VexaAppIdentity, count>& allCases();
// The case number (0-81).
inline int number(VexaAppIdentity app)
{
    return static_cast<int>(app);
}

// The case name in lower case, e.g. "vexadisk".
QString rawValue(VexaAppIdentity app);
// Exact, case-sensitive match of a raw value; none for any other text.
std::optional<VexaAppIdentity> fromRawValue(QStringView text);
inline QString id(VexaAppIdentity app)
{
    return rawValue(app);
}
// The case name as written in code, e.g. "vexaDisk".
QString caseName(VexaAppIdentity app);

// JSON form: one string, the raw value; any other value fails to decode.
QJsonValue toJson(VexaAppIdentity app);
std::optional<VexaAppIdentity> fromJson(const QJsonValue& value);

// An app name or bundle identifier to an identity: the last dot-separated piece, lower-cased,
// stripped to letters, marks and digits, then a few known other spellings, then the raw values.
// "com.corvanton.vexadisk", "VexaDisk" and "VEXA-DISK" all give vexaDisk. Pure; any thread.
std::optional<VexaAppIdentity> resolve(const QString& name);

// The running app: the first of the bundle identifier, the display name, the bundle name and
// the process name that resolves. Read afresh on every call.
std::optional<VexaAppIdentity> current();

} // namespace VexaAppIdentities

namespace detail {
// The rule of VexaAppIdentities::current() over given values; a missing value is skipped.
std::optional<VexaAppIdentity> identityOfRunningApp(const std::optional<QString>& bundleIdentifier,
                                                    const std::optional<QString>& displayName,
                                                    const std::optional<QString>& bundleName,
                                                    const QString& processName);
} // namespace detail
