/*
 * Turns app names, bundle identifiers and JSON strings into app identities and back. Lookups by
 * name meet in resolve(), which folds the text to a plain spelling and tries the aliases before
 * the raw values; current() feeds it the running app's bundle fields and process name in order of
 * preference. JSON takes a stricter path and accepts the exact raw value only. Nothing is cached
 * between calls.
 */
#include "VexaAppIdentity.h"

#include <QFileInfo>
#include <QStringList>

#include "Utilities/VexaBundle.h"

namespace {

// Must stay in the enum's order, because caseName() uses the case number as the index.
constexpr std::array<const char*, VexaAppIdentities::count> caseNames = {
    // Productivity
    "vexaTask", "vexaFocus", "vexaMind", "vexaOmni", "vexaNotes", "vexaCalendar", "vexaMail",
    "vexaWrite", "vexaPDF", "vexaTranslate", "vexaOCR", "vexaClip", "vexaSnippets", "vexaTimer",
    "vexaHabit", "vexaReader", "vexaCode", "vexaSheets", "vexaLauncher", "vexaDock", "vexaShot",
    "vexaWindow", "vexaCalc", "vexaClock", "vexaContacts", "vexaBudget", "vexaCards", "vexaMap",
    "vexaSign", "vexaBoard", "vexaMeet",
    // Media
    "vexaMusic", "vexaMixer", "vexaPlayer", "vexaRecord", "vexaPhoto", "vexaVideo", "vexaRadio",
    "vexaPodcast", "vexaCast", "vexaConvert", "vexaVoice", "vexaPixel", "vexaColor", "vexaFont",
    "vexaGIF", "vexaCam", "vexaTuner", "vexaSubs",
    // System and network
    "vexaRAM", "vexaPulse", "vexaKill", "vexaClean", "vexaBattery", "vexaThermal", "vexaFan",
    "vexaAgentBrowser", "vexaNet", "vexaWifi", "vexaFirewall", "vexaShield", "vexaVPN",
    "vexaPrivacy", "vexaKeys", "vexaPort", "vexaDNS", "vexaPing", "vexaSpeed", "vexaSync",
    "vexaBackup", "vexaCloud", "vexaDB", "vexaDisk", "vexaUpdate", "vexaSpace", "vexaDupe",
    "vexaArchive", "vexaShell", "vexaLog", "vexaRemove", "vexaBoot", "vexaBright"};

// Compares lengths only, so two names in swapped places would still compile.
static_assert(caseNames.size() == VexaEnumTraits<VexaAppIdentity>::entries.size());

// Other spellings people and bundles use for a few apps. None equals a raw value.
struct Alias {
    // Written as resolve() leaves a name after folding, in lower case without punctuation; any
    // other form would never match.
    const char* spelling;
    VexaAppIdentity app;
};
constexpr std::array<Alias, 5> aliases = {{
    {"vexatasks", VexaAppIdentity::vexaTask},
    {"vexataskplanner", VexaAppIdentity::vexaTask},
    {"vexanote", VexaAppIdentity::vexaNotes},
    {"vexacal", VexaAppIdentity::vexaCalendar},
    {"vexabrowser", VexaAppIdentities::vexaBrowser},
}};

// Marks count too, so a combining accent survives folding and the accented name stays different
// from the plain one.
bool isAlphanumeric(char32_t c)
{
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// Follows the /proc link to the executable, so the name is that of the file on disk and not of
// argv[0].
QString processName()
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QFileInfo(exe).fileName();
}

} // namespace

namespace VexaAppIdentities {

QString caseName(VexaAppIdentity app)
{
    // at() throws for a value cast from outside the enum's range.
    return QString::fromLatin1(caseNames.at(number(app)));
}

QJsonValue toJson(VexaAppIdentity app)
{
    return QJsonValue(rawValue(app));
}

std::optional<VexaAppIdentity> fromJson(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return fromRawValue<VexaAppIdentity>(value.toString());
}

// For example "org.example.Vexa-Tasks" is cut to "Vexa-Tasks", folded to "vexatasks" and found
// among the aliases as vexaTask.
std::optional<VexaAppIdentity> resolve(const QString& name)
{
    QString last = name;
    // Skipping empty parts lets "vexadisk." still give "vexadisk". A name that is empty or all
    // dots has no pieces and folds to an empty string.
    const QStringList pieces = name.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (!pieces.isEmpty())
        last = pieces.constLast();

    const QString lower = last.toLower();
    QString folded;
    folded.reserve(lower.size());
    // Goes by whole code points, since a character outside the basic plane is two QChars and
    // neither half would classify as a letter.
    for (const uint scalar : lower.toUcs4()) {
        const char32_t c = scalar;
        if (isAlphanumeric(c))
            folded.append(QString::fromUcs4(&c, 1));
    }

    for (const Alias& alias : aliases) {
        if (folded == QLatin1String(alias.spelling))
            return alias.app;
    }
    return fromRawValue<VexaAppIdentity>(folded);
}

std::optional<VexaAppIdentity> current()
{
    const VexaBundle& bundle = VexaBundle::main();
    return detail::identityOfRunningApp(bundle.infoString(QStringLiteral("CFBundleIdentifier")),
                                        bundle.infoString(QStringLiteral("CFBundleDisplayName")),
                                        bundle.infoString(QStringLiteral("CFBundleName")),
                                        processName());
}

} // namespace VexaAppIdentities

namespace detail {

std::optional<VexaAppIdentity> identityOfRunningApp(const std::optional<QString>& bundleIdentifier,
                                                    const std::optional<QString>& displayName,
                                                    const std::optional<QString>& bundleName,
                                                    const QString& processName)
{
    // The order is the priority. The list holds pointers so that the optionals are not copied.
    for (const auto* value : {&bundleIdentifier, &displayName, &bundleName}) {
        if (!value->has_value())
            continue;
        // A value that is present but names no known app does not end the search; the next one is
        // tried.
        if (auto app = VexaAppIdentities::resolve(**value))
            return app;
    }
    return VexaAppIdentities::resolve(processName);
}

} // namespace detail
