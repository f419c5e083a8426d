/*
 * Turns language tags, environment locale names and a stored preference into one of the kit's
 * interface languages, and announces changes of that choice. A fixed table supplies names, codes
 * and text direction; match() maps a loose tag onto it, and resolve() runs a preference list
 * through match(). Reading the current language starts from the stored code and falls back to the
 * environment, with nothing kept in between. Changing it stores the code, preloads packs and then
 * posts the notification. A process-wide depth counter can hold back the storing step in
 * setCurrent().
 */
#include "VexaLanguage.h"

#include "Localization/VexaLocalizationStore.h"
#include "Utilities/VexaNotificationCenter.h"
#include "Utilities/VexaUserDefaults.h"

#include "Utilities/VexaCollator.h"

#include <QCollator>
#include <QHash>
#include <QVariant>

#include <algorithm>
#include <array>

namespace {

// One table row per language. A new language needs an enumeration case, a raw-value entry and a
// row here at the same position, plus a larger array length; a length raised without its row would
// leave null pointers in the last entry. The code must equal the raw value, because match()
// searches this table while rawValue() uses the enumeration's entries.
struct LanguageFacts {
    VexaLanguage language;
    const char* code;
    const char* nativeName; // UTF-8
    const char* englishName;
    const char* shortCode; // empty: the code upper-cased
    bool rtl;
};

// Declaration order; the enumeration's values index this table.
const std::array<LanguageFacts, 37> kLanguages = {{
    {VexaLanguage::ar, "ar", "العربية", "Arabic", "", true},
    {VexaLanguage::az, "az", "Azərbaycanca", "Azerbaijani", "", false},
    {VexaLanguage::bg, "bg", "Български", "Bulgarian", "", false},
    {VexaLanguage::ca, "ca", "Català", "Catalan", "", false},
    {VexaLanguage::cs, "cs", "Čeština", "Czech", "", false},
    {VexaLanguage::da, "da", "Dansk", "Danish", "", false},
    {VexaLanguage::de, "de", "Deutsch", "German", "", false},
    {VexaLanguage::el, "el", "Ελληνικά", "Greek", "", false},
    {VexaLanguage::en, "en", "English", "English", "", false},
    {VexaLanguage::es, "es", "Español", "Spanish", "", false},
    {VexaLanguage::fa, "fa", "فارسی", "Persian", "", true},
    {VexaLanguage::fi, "fi", "Suomi", "Finnish", "", false},
    {VexaLanguage::fr, "fr", "Français", "French", "", false},
    {VexaLanguage::he, "he", "עברית", "Hebrew", "", true},
    {VexaLanguage::hi, "hi", "हिन्दी", "Hindi", "", false},
    {VexaLanguage::hr, "hr", "Hrvatski", "Croatian", "", false},
    {VexaLanguage::hu, "hu", "Magyar", "Hungarian", "", false},
    {VexaLanguage::id, "id", "Bahasa Indonesia", "Indonesian", "", false},
    {VexaLanguage::it, "it", "Italiano", "Italian", "", false},
    {VexaLanguage::ja, "ja", "日本語", "Japanese", "", false},
    {VexaLanguage::ko, "ko", "한국어", "Korean", "", false},
    {VexaLanguage::ms, "ms", "Bahasa Melayu", "Malay", "", false},
    {VexaLanguage::nb, "nb", "Norsk Bokmål", "Norwegian Bokmål", "", false},
    {VexaLanguage::nl, "nl", "Nederlands", "Dutch", "", false},
    {VexaLanguage::pl, "pl", "Polski", "Polish", "", false},
    {VexaLanguage::ptBR, "pt-BR", "Português (Brasil)", "Portuguese (Brazil)", "PT", false},
    {VexaLanguage::ptPT, "pt-PT", "Português (Portugal)", "Portuguese (Portugal)", "PT-PT", false},
    {VexaLanguage::ro, "ro", "Română", "Romanian", "", false},
    {VexaLanguage::ru, "ru", "Русский", "Russian", "", false},
    {VexaLanguage::sk, "sk", "Slovenčina", "Slovak", "", false},
    {VexaLanguage::sv, "sv", "Svenska", "Swedish", "", false},
    {VexaLanguage::th, "th", "ไทย", "Thai", "", false},
    {VexaLanguage::tr, "tr", "Türkçe", "Turkish", "", false},
    {VexaLanguage::uk, "uk", "Українська", "Ukrainian", "", false},
    {VexaLanguage::vi, "vi", "Tiếng Việt", "Vietnamese", "", false},
    {VexaLanguage::zhHans, "zh-Hans", "简体中文", "Chinese (Simplified)", "ZH", false},
    {VexaLanguage::zhHant, "zh-Hant", "繁體中文", "Chinese (Traditional)", "ZH-TW", false},
}};

const LanguageFacts& facts(VexaLanguage language)
{
    // The enumeration value is the row number: ptBR is 25 and lands on the "pt-BR" row. A negative
    // value becomes a huge size_t, so the single upper bound covers both ends. Where assertions
    // are compiled out, an out-of-range value yields the last row, zhHant.
    const auto index = static_cast<size_t>(language);
    Q_ASSERT(index < kLanguages.size());
    return kLanguages[std::min(index, kLanguages.size() - 1)];
}

// Trimmed of white space and line breaks at both ends.
QString trimmed(const QString& text)
{
    return text.trimmed();
}

bool equalsIgnoringCase(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Locale names of the environment ("tr_TR.UTF-8", "sr_RS@latin") as tags ("tr_TR", "sr_RS").
QString tagFromLocaleName(QString name)
{
    name = name.trimmed();
    // The suffix is cut before the test for "C", so "C.UTF-8" becomes "C" and is dropped like the
    // bare name.
    for (const QChar stop : {QLatin1Char('.'), QLatin1Char('@')}) {
        const qsizetype cut = name.indexOf(stop);
        if (cut >= 0)
            name.truncate(cut);
    }
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return {};
    return name;
}

} // namespace

size_t qHash(VexaLanguage language, size_t seed) noexcept
{
    return qHash(VexaLanguageInfo::rawValue(language), seed);
}

size_t qHash(const VexaLanguageSelection& selection, size_t seed) noexcept
{
    // The leading 0 or 1 keeps "follow the system" and an explicit choice apart in the hash input,
    // even when the system resolves to that same language. It also means language() is
    // dereferenced only when it holds a value.
    if (selection.isSystem())
        return qHashMulti(seed, 0);
    return qHashMulti(seed, 1, VexaLanguageInfo::rawValue(*selection.language()));
}

VexaLanguageSelection VexaLanguageSelection::current()
{
    // A stored code that matches no language is still not "system", so it gives an explicit
    // selection of whatever current() falls back to.
    if (VexaLanguageInfo::isFollowingSystem())
        return system();
    return explicitLanguage(VexaLanguageInfo::current());
}

VexaLanguage VexaLanguageSelection::resolvedLanguage() const
{
    // The system case is worked out on each call, so the result can change with the environment
    // while the selection object stays equal to itself.
    return language_ ? *language_ : VexaLanguageInfo::systemResolved();
}

namespace VexaLanguageInfo {

QString rawValue(VexaLanguage language)
{
    // The leading :: selects the global enumeration helper. Without it, the call could resolve to
    // this function and recurse.
    return ::rawValue(language);
}

std::optional<VexaLanguage> fromRawValue(const QString& code)
{
    return ::fromRawValue<VexaLanguage>(code);
}

QString nativeName(VexaLanguage language)
{
    return QString::fromUtf8(facts(language).nativeName);
}

QString englishName(VexaLanguage language)
{
    return QString::fromUtf8(facts(language).englishName);
}

QString displayName(VexaLanguage language)
{
    const QString native = nativeName(language);
    const QString english = englishName(language);
    if (native.compare(english, Qt::CaseInsensitive) == 0)
        return native;
    return native + QStringLiteral(" (") + english + QLatin1Char(')');
}

QString shortCode(VexaLanguage language)
{
    const LanguageFacts& f = facts(language);
    // Tests the first character, so an empty literal means "derive from the code": de gives "DE",
    // while zhHant uses its own "ZH-TW".
    if (*f.shortCode)
        return QString::fromLatin1(f.shortCode);
    // Codes are ASCII: upper-casing them cannot meet the Turkish dotted i.
    return QString::fromLatin1(QByteArray(f.code).toUpper());
}

bool isRTL(VexaLanguage language)
{
    return facts(language).rtl;
}

QLocale locale(VexaLanguage language)
{
    return QLocale(rawValue(language));
}

std::optional<VexaLanguage> fallbackParent(VexaLanguage language)
{
    // The chain is one step long: ptBR and zhHans have no parent themselves, so following parents
    // cannot loop.
    switch (language) {
    case VexaLanguage::ptPT:
        return VexaLanguage::ptBR;
    case VexaLanguage::zhHant:
        return VexaLanguage::zhHans;
    default:
        return std::nullopt;
    }
}

const QList<VexaLanguage>& allCases()
{
    // Built once on first use, and the returned reference stays valid until static destruction at
    // exit.
    static const QList<VexaLanguage> cases = [] {
        QList<VexaLanguage> list;
        for (const LanguageFacts& f : kLanguages)
            list.append(f.language);
        return list;
    }();
    return cases;
}

QList<VexaLanguage> sortedCases()
{
    const QCollator collator = vexaUserCollator(Qt::CaseInsensitive);
    // Sorting works on a copy, since allCases() hands out the shared list in declaration order.
    QList<VexaLanguage> list = allCases();
    std::stable_sort(list.begin(), list.end(), [&](VexaLanguage a, VexaLanguage b) {
        return collator.compare(englishName(a), englishName(b)) < 0;
    });
    return list;
}

std::optional<VexaLanguage> match(const QString& tag)
{
    // Goes from strict to loose: the whole tag against the table, then the families with regional
    // rules, then the primary subtag alone. "pt_PT" becomes "pt-PT" and matches at once; "fr-CA"
    // gets through to the last loop and matches as "fr".
    QString text = trimmed(tag);
    text.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (text.isEmpty())
        return std::nullopt;

    // Codes are ASCII, so an ASCII case-insensitive comparison is exact in every locale.
    for (const LanguageFacts& f : kLanguages)
        if (equalsIgnoringCase(text, f.code))
            return f.language;

    const QString lower = text.toLower();
    auto isOrStartsWith = [&](QLatin1String code) {
        // The prefix must end at the end of the tag or at a hyphen, so "nob" does not count as
        // "no". The size test comes first, which keeps at() within the string.
        return lower.startsWith(code) &&
               (lower.size() == code.size() || lower.at(code.size()) == QLatin1Char('-'));
    };

    if (isOrStartsWith(QLatin1String("zh"))) {
        // Regions written in traditional script count as well as the script name: "zh-TW" gives
        // zhHant, while "zh" or "zh-CN" finds no marker and gives zhHans.
        for (const char* marker : {"hant", "-tw", "-hk", "-mo"})
            if (lower.contains(QLatin1String(marker)))
                return VexaLanguage::zhHant;
        return VexaLanguage::zhHans;
    }
    // Portuguese without the Portugal region goes to the Brazilian case, so "pt" and "pt-AO" both
    // give ptBR.
    if (isOrStartsWith(QLatin1String("pt")))
        return lower.startsWith(QLatin1String("pt-pt")) ? VexaLanguage::ptPT : VexaLanguage::ptBR;
    if (isOrStartsWith(QLatin1String("no")) || isOrStartsWith(QLatin1String("nb")) ||
        isOrStartsWith(QLatin1String("nn")))
        return VexaLanguage::nb;

    // The primary subtag: the first non-empty piece between hyphens.
    QStringView primary(lower);
    // Skipping empty pieces lets "-en" still yield "en". A tag made only of hyphens leaves primary
    // as the whole text, which matches nothing. The views point into lower, which must outlive
    // them.
    for (const QStringView piece : QStringView(lower).split(QLatin1Char('-'), Qt::SkipEmptyParts)) {
        primary = piece;
        break;
    }
    // "iw" and "in" are the old codes for Hebrew and Indonesian, which the table lists only as
    // "he" and "id".
    if (primary == QLatin1String("iw"))
        return VexaLanguage::he;
    if (primary == QLatin1String("in"))
        return VexaLanguage::id;
    // Codes are ASCII: comparing case-insensitively equals comparing lower-cased codes.
    for (const LanguageFacts& f : kLanguages)
        if (primary.compare(QLatin1String(f.code), Qt::CaseInsensitive) == 0)
            return f.language;
    return std::nullopt;
}

VexaLanguage resolve(const QStringList& tags)
{
    // List order decides, not closeness of match: "xx", "fr-CA", "de" gives fr.
    for (const QString& tag : tags)
        if (const auto language = match(tag))
            return *language;
    return VexaLanguage::en;
}

QStringList systemPreferredLanguages()
{
    QStringList tags;
    // $LANGUAGE is the user's priority list; the locale variables follow in gettext's order.
    for (const QString& entry :
         qEnvironmentVariable("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString tag = tagFromLocaleName(entry);
        if (!tag.isEmpty() && !tags.contains(tag))
            tags.append(tag);
    }
    const QString all = qEnvironmentVariable("LC_ALL");
    const QString messages = qEnvironmentVariable("LC_MESSAGES");
    const QString lang = qEnvironmentVariable("LANG");
    // An unset variable reads as an empty string and is skipped. Repeats are found by exact text,
    // so LANGUAGE "de:en_US" with LANG "de_DE.UTF-8" gives de, en_US, de_DE.
    for (const QString& name : {all, messages, lang}) {
        const QString tag = tagFromLocaleName(name);
        if (!tag.isEmpty() && !tags.contains(tag))
            tags.append(tag);
    }
    return tags;
}

VexaLanguage systemResolved()
{
    return resolve(systemPreferredLanguages());
}

QString storedPreferenceCode()
{
    const std::optional<QString> stored = VexaUserDefaults::standard().string(defaultsKey);
    const QString code = stored ? trimmed(*stored) : QString();
    return code.isEmpty() ? systemPreferenceCode : code;
}

bool isFollowingSystem()
{
    return storedPreferenceCode().compare(systemPreferenceCode, Qt::CaseInsensitive) == 0;
}

VexaLanguage current()
{
    const QString stored = storedPreferenceCode();
    if (stored.compare(systemPreferenceCode, Qt::CaseInsensitive) != 0)
        if (const auto language = match(stored))
            return *language;
    return systemResolved();
}

QJsonValue toJson(VexaLanguage language)
{
    return QJsonValue(rawValue(language));
}

VexaLanguage fromJson(const QJsonValue& value)
{
    // A non-string value is turned into empty text, so it shares the branch for empty and
    // "system".
    const QString text = value.isString() ? trimmed(value.toString()) : QString();
    if (text.isEmpty() || text.compare(systemPreferenceCode, Qt::CaseInsensitive) == 0)
        return systemResolved();
    if (const auto exact = fromRawValue(text))
        return *exact;
    if (const auto matched = match(text))
        return *matched;
    return systemResolved();
}

void setCurrent(VexaLanguage language)
{
    // Storing comes before the post, so an observer that calls current() sees the new choice.
    // While suppressed, the stored value stays as it was and current() keeps answering from it;
    // observers must then take the language from the notification.
    if (!VexaLanguagePersistenceGuard::shared().isSuppressing())
        VexaUserDefaults::standard().setValue(defaultsKey, rawValue(language));
    VexaLocalizationStore::shared().preloadIfNeeded(language);
    VexaNotificationCenter::shared().post(languageDidChangeNotification,
                                          QVariant::fromValue(language));
}

void setFollowSystem()
{
    // Written without consulting the guard, so a call made inside applyFollowSystem()'s body still
    // stores "system".
    VexaUserDefaults::standard().setValue(defaultsKey, systemPreferenceCode);
    const VexaLanguage resolved = systemResolved();
    VexaLocalizationStore::shared().preloadIfNeeded(resolved);
    VexaNotificationCenter::shared().post(languageDidChangeNotification,
                                          QVariant::fromValue(resolved));
}

void applyFollowSystem(const std::function<void()>& body)
{
    setFollowSystem();
    VexaLanguagePersistenceGuard::shared().begin();
    // The destructor lowers the depth even if body throws; otherwise later setCurrent() calls
    // would stop being stored. The depth is process-wide, so a setCurrent() on another thread
    // while body runs is not stored either.
    struct End {
        ~End() { VexaLanguagePersistenceGuard::shared().end(); }
    } end;
    if (body)
        body();
}

} // namespace VexaLanguageInfo

VexaLanguagePersistenceGuard& VexaLanguagePersistenceGuard::shared()
{
    static VexaLanguagePersistenceGuard guard;
    return guard;
}

void VexaLanguagePersistenceGuard::begin()
{
    QMutexLocker locker(&lock_);
    ++suppressDepth_;
}

void VexaLanguagePersistenceGuard::end()
{
    QMutexLocker locker(&lock_);
    // An unmatched end() at depth 0 stays at 0, so the next begin() still reaches 1 and
    // suppresses. With nested use, going from 2 to 1 keeps suppression on until the outer end().
    suppressDepth_ = std::max<qint64>(0, suppressDepth_ - 1);
}

qint64 VexaLanguagePersistenceGuard::suppressDepth() const
{
    QMutexLocker locker(&lock_);
    return suppressDepth_;
}
