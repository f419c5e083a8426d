#pragma once

#include "Utilities/VexaEnum.h"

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

// Raw values: the case names in lower case. rawValue(), fromRawValue<VexaAppIdentity>() (exact,
// case-sensitive) and allCases<VexaAppIdentity>() (case order) come from VexaEnum.h.
template <> struct VexaEnumTraits<VexaAppIdentity> {
    static constexpr std::array entries{
        VexaEnumEntry{VexaAppIdentity::vexaTask, u"vexatask"},
        VexaEnumEntry{VexaAppIdentity::vexaFocus, u"vexafocus"},
        VexaEnumEntry{VexaAppIdentity::vexaMind, u"vexamind"},
        VexaEnumEntry{VexaAppIdentity::vexaOmni, u"vexaomni"},
        VexaEnumEntry{VexaAppIdentity::vexaNotes, u"vexanotes"},
        VexaEnumEntry{VexaAppIdentity::vexaCalendar, u"vexacalendar"},
        VexaEnumEntry{VexaAppIdentity::vexaMail, u"vexamail"},
        VexaEnumEntry{VexaAppIdentity::vexaWrite, u"vexawrite"},
        VexaEnumEntry{VexaAppIdentity::vexaPDF, u"vexapdf"},
        VexaEnumEntry{VexaAppIdentity::vexaTranslate, u"vexatranslate"},
        VexaEnumEntry{VexaAppIdentity::vexaOCR, u"vexaocr"},
        VexaEnumEntry{VexaAppIdentity::vexaClip, u"vexaclip"},
        VexaEnumEntry{VexaAppIdentity::vexaSnippets, u"vexasnippets"},
        VexaEnumEntry{VexaAppIdentity::vexaTimer, u"vexatimer"},
        VexaEnumEntry{VexaAppIdentity::vexaHabit, u"vexahabit"},
        VexaEnumEntry{VexaAppIdentity::vexaReader, u"vexareader"},
        VexaEnumEntry{VexaAppIdentity::vexaCode, u"vexacode"},
        VexaEnumEntry{VexaAppIdentity::vexaSheets, u"vexasheets"},
        VexaEnumEntry{VexaAppIdentity::vexaLauncher, u"vexalauncher"},
        VexaEnumEntry{VexaAppIdentity::vexaDock, u"vexadock"},
        VexaEnumEntry{VexaAppIdentity::vexaShot, u"vexashot"},
        VexaEnumEntry{VexaAppIdentity::vexaWindow, u"vexawindow"},
        VexaEnumEntry{VexaAppIdentity::vexaCalc, u"vexacalc"},
        VexaEnumEntry{VexaAppIdentity::vexaClock, u"vexaclock"},
        VexaEnumEntry{VexaAppIdentity::vexaContacts, u"vexacontacts"},
        VexaEnumEntry{VexaAppIdentity::vexaBudget, u"vexabudget"},
        VexaEnumEntry{VexaAppIdentity::vexaCards, u"vexacards"},
        VexaEnumEntry{VexaAppIdentity::vexaMap, u"vexamap"},
        VexaEnumEntry{VexaAppIdentity::vexaSign, u"vexasign"},
        VexaEnumEntry{VexaAppIdentity::vexaBoard, u"vexaboard"},
        VexaEnumEntry{VexaAppIdentity::vexaMeet, u"vexameet"},
        VexaEnumEntry{VexaAppIdentity::vexaMusic, u"vexamusic"},
        VexaEnumEntry{VexaAppIdentity::vexaMixer, u"vexamixer"},
        VexaEnumEntry{VexaAppIdentity::vexaPlayer, u"vexaplayer"},
        VexaEnumEntry{VexaAppIdentity::vexaRecord, u"vexarecord"},
        VexaEnumEntry{VexaAppIdentity::vexaPhoto, u"vexaphoto"},
        VexaEnumEntry{VexaAppIdentity::vexaVideo, u"vexavideo"},
        VexaEnumEntry{VexaAppIdentity::vexaRadio, u"vexaradio"},
        VexaEnumEntry{VexaAppIdentity::vexaPodcast, u"vexapodcast"},
        VexaEnumEntry{VexaAppIdentity::vexaCast, u"vexacast"},
        VexaEnumEntry{VexaAppIdentity::vexaConvert, u"vexaconvert"},
        VexaEnumEntry{VexaAppIdentity::vexaVoice, u"vexavoice"},
        VexaEnumEntry{VexaAppIdentity::vexaPixel, u"vexapixel"},
        VexaEnumEntry{VexaAppIdentity::vexaColor, u"vexacolor"},
        VexaEnumEntry{VexaAppIdentity::vexaFont, u"vexafont"},
        VexaEnumEntry{VexaAppIdentity::vexaGIF, u"vexagif"},
        VexaEnumEntry{VexaAppIdentity::vexaCam, u"vexacam"},
        VexaEnumEntry{VexaAppIdentity::vexaTuner, u"vexatuner"},
        VexaEnumEntry{VexaAppIdentity::vexaSubs, u"vexasubs"},
        VexaEnumEntry{VexaAppIdentity::vexaRAM, u"vexaram"},
        VexaEnumEntry{VexaAppIdentity::vexaPulse, u"vexapulse"},
        VexaEnumEntry{VexaAppIdentity::vexaKill, u"vexakill"},
        VexaEnumEntry{VexaAppIdentity::vexaClean, u"vexaclean"},
        VexaEnumEntry{VexaAppIdentity::vexaBattery, u"vexabattery"},
        VexaEnumEntry{VexaAppIdentity::vexaThermal, u"vexathermal"},
        VexaEnumEntry{VexaAppIdentity::vexaFan, u"vexafan"},
        VexaEnumEntry{VexaAppIdentity::vexaAgentBrowser, u"vexaagentbrowser"},
        VexaEnumEntry{VexaAppIdentity::vexaNet, u"vexanet"},
        VexaEnumEntry{VexaAppIdentity::vexaWifi, u"vexawifi"},
        VexaEnumEntry{VexaAppIdentity::vexaFirewall, u"vexafirewall"},
        VexaEnumEntry{VexaAppIdentity::vexaShield, u"vexashield"},
        VexaEnumEntry{VexaAppIdentity::vexaVPN, u"vexavpn"},
        VexaEnumEntry{VexaAppIdentity::vexaPrivacy, u"vexaprivacy"},
        VexaEnumEntry{VexaAppIdentity::vexaKeys, u"vexakeys"},
        VexaEnumEntry{VexaAppIdentity::vexaPort, u"vexaport"},
        VexaEnumEntry{VexaAppIdentity::vexaDNS, u"vexadns"},
        VexaEnumEntry{VexaAppIdentity::vexaPing, u"vexaping"},
        VexaEnumEntry{VexaAppIdentity::vexaSpeed, u"vexaspeed"},
        VexaEnumEntry{VexaAppIdentity::vexaSync, u"vexasync"},
        VexaEnumEntry{VexaAppIdentity::vexaBackup, u"vexabackup"},
        VexaEnumEntry{VexaAppIdentity::vexaCloud, u"vexacloud"},
        VexaEnumEntry{VexaAppIdentity::vexaDB, u"vexadb"},
        VexaEnumEntry{VexaAppIdentity::vexaDisk, u"vexadisk"},
        VexaEnumEntry{VexaAppIdentity::vexaUpdate, u"vexaupdate"},
        VexaEnumEntry{VexaAppIdentity::vexaSpace, u"vexaspace"},
        VexaEnumEntry{VexaAppIdentity::vexaDupe, u"vexadupe"},
        VexaEnumEntry{VexaAppIdentity::vexaArchive, u"vexaarchive"},
        VexaEnumEntry{VexaAppIdentity::vexaShell, u"vexashell"},
        VexaEnumEntry{VexaAppIdentity::vexaLog, u"vexalog"},
        VexaEnumEntry{VexaAppIdentity::vexaRemove, u"vexaremove"},
        VexaEnumEntry{VexaAppIdentity::vexaBoot, u"vexaboot"},
        VexaEnumEntry{VexaAppIdentity::vexaBright, u"vexabright"},
    };
};

namespace VexaAppIdentities {

inline constexpr int count = 82;

// The three groups by case number; the emblem drawings are split the same way.
inline constexpr int firstProductivity = 0, lastProductivity = 30;
inline constexpr int firstMedia = 31, lastMedia = 48;
inline constexpr int firstSystemNet = 49, lastSystemNet = 81;

// The short second name of the agent browser.
inline constexpr VexaAppIdentity vexaBrowser = VexaAppIdentity::vexaAgentBrowser;

// The case number (0-81).
inline int number(VexaAppIdentity app)
{
    return static_cast<int>(app);
}

// The identity's id: its raw value.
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
