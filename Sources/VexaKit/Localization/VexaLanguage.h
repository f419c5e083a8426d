#pragma once

#include "Utilities/VexaEnum.h"
#include <QJsonValue>
#include <QList>
#include <QLocale>

#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The interface languages of the kit, in declaration order. The raw value of each case is its
// language code (see VexaLanguageInfo::rawValue).
enum class VexaLanguage {
    ar,
    az,
    bg,
    ca,
    cs,
    da,
    de,
    el,
    en,
    es,
    fa,
    fi,
    fr,
    he,
    hi,
    hr,
    hu,
    id,
    it,
    ja,
    ko,
    ms,
    nb,
    nl,
    pl,
    ptBR,
    ptPT,
    ro,
    ru,
    sk,
    sv,
    th,
    tr,
    uk,
    vi,
    zhHans,
    zhHant,
};
Q_DECLARE_METATYPE(VexaLanguage)

// Raw values: the language codes (rawValue(VexaLanguage::ptBR) is "pt-BR").
template <> struct VexaEnumTraits<VexaLanguage> {
    static constexpr std::array entries{
        VexaEnumEntry{VexaLanguage::ar, u"ar"},
        VexaEnumEntry{VexaLanguage::az, u"az"},
        VexaEnumEntry{VexaLanguage::bg, u"bg"},
        VexaEnumEntry{VexaLanguage::ca, u"ca"},
        VexaEnumEntry{VexaLanguage::cs, u"cs"},
        VexaEnumEntry{VexaLanguage::da, u"da"},
        VexaEnumEntry{VexaLanguage::de, u"de"},
        VexaEnumEntry{VexaLanguage::el, u"el"},
        VexaEnumEntry{VexaLanguage::en, u"en"},
        VexaEnumEntry{VexaLanguage::es, u"es"},
        VexaEnumEntry{VexaLanguage::fa, u"fa"},
        VexaEnumEntry{VexaLanguage::fi, u"fi"},
        VexaEnumEntry{VexaLanguage::fr, u"fr"},
        VexaEnumEntry{VexaLanguage::he, u"he"},
        VexaEnumEntry{VexaLanguage::hi, u"hi"},
        VexaEnumEntry{VexaLanguage::hr, u"hr"},
        VexaEnumEntry{VexaLanguage::hu, u"hu"},
        VexaEnumEntry{VexaLanguage::id, u"id"},
        VexaEnumEntry{VexaLanguage::it, u"it"},
        VexaEnumEntry{VexaLanguage::ja, u"ja"},
        VexaEnumEntry{VexaLanguage::ko, u"ko"},
        VexaEnumEntry{VexaLanguage::ms, u"ms"},
        VexaEnumEntry{VexaLanguage::nb, u"nb"},
        VexaEnumEntry{VexaLanguage::nl, u"nl"},
        VexaEnumEntry{VexaLanguage::pl, u"pl"},
        VexaEnumEntry{VexaLanguage::ptBR, u"pt-BR"},
        VexaEnumEntry{VexaLanguage::ptPT, u"pt-PT"},
        VexaEnumEntry{VexaLanguage::ro, u"ro"},
        VexaEnumEntry{VexaLanguage::ru, u"ru"},
        VexaEnumEntry{VexaLanguage::sk, u"sk"},
        VexaEnumEntry{VexaLanguage::sv, u"sv"},
        VexaEnumEntry{VexaLanguage::th, u"th"},
        VexaEnumEntry{VexaLanguage::tr, u"tr"},
        VexaEnumEntry{VexaLanguage::uk, u"uk"},
        VexaEnumEntry{VexaLanguage::vi, u"vi"},
        VexaEnumEntry{VexaLanguage::zhHans, u"zh-Hans"},
        VexaEnumEntry{VexaLanguage::zhHant, u"zh-Hant"},
    };
};

size_t qHash(VexaLanguage language, size_t seed = 0) noexcept;

// What the user picked: one language, or "follow the system's languages".
class VexaLanguageSelection {
public:
    static VexaLanguageSelection system() { return VexaLanguageSelection(); }
    static VexaLanguageSelection explicitLanguage(VexaLanguage language)
    {
        return VexaLanguageSelection(language);
    }
    // `system` while the stored preference follows the system, else the current language.
    static VexaLanguageSelection current();

    bool isSystem() const { return !language_.has_value(); }
    // The language of an explicit selection; none for `system`.
    std::optional<VexaLanguage> language() const { return language_; }
    // The explicit language, or the system-resolved one for `system`.
    VexaLanguage resolvedLanguage() const;

    bool operator==(const VexaLanguageSelection&) const = default;

private:
    VexaLanguageSelection() = default;
    explicit VexaLanguageSelection(VexaLanguage language) : language_(language) {}
    std::optional<VexaLanguage> language_;
};

size_t qHash(const VexaLanguageSelection& selection, size_t seed = 0) noexcept;

// Facts about each language, the current language, and changing it.
namespace VexaLanguageInfo {

// The user-defaults key of the stored preference and its follow-the-system value.
inline const QString defaultsKey = QStringLiteral("com.corvanton.preferredLanguage");
inline const QString systemPreferenceCode = QStringLiteral("system");
// Name of the in-process notification posted after every change (object: the new
// VexaLanguage in a QVariant).
inline const QString languageDidChangeNotification =
    QStringLiteral("com.corvanton.languageDidChange");

// --- Per-language values ---------------------------------------------------------------
QString rawValue(VexaLanguage language); // the code, e.g. "pt-BR"
inline QString id(VexaLanguage language)
{
    return rawValue(language);
}
// Exact, case-sensitive code to case.
std::optional<VexaLanguage> fromRawValue(const QString& code);
QString nativeName(VexaLanguage language);
QString englishName(VexaLanguage language);
// "English" for en, else "<native> (<English>)".
QString displayName(VexaLanguage language);
// Badge text: the code upper-cased, with PT, PT-PT, ZH and ZH-TW for the four regional codes.
QString shortCode(VexaLanguage language);
bool isRTL(VexaLanguage language);
QLocale locale(VexaLanguage language);
std::optional<VexaLanguage> fallbackParent(VexaLanguage language);

// All 37 cases in declaration order.
const QList<VexaLanguage>& allCases();
// All cases by English name (case-insensitive, the user's collation), stable.
QList<VexaLanguage> sortedCases();

// --- Matching and the current language -------------------------------------------------
// Maps a language tag (en-US, pt_PT, zh-Hant-TW, iw...) to a language, or none.
std::optional<VexaLanguage> match(const QString& tag);
// The first tag that matches, else en.
VexaLanguage resolve(const QStringList& tags);
// The system's preferred languages, most preferred first: the entries of $LANGUAGE, then
// $LC_ALL, $LC_MESSAGES and $LANG (encoding and modifier removed, "C"/"POSIX" skipped,
// repeats dropped).
// Read afresh on every call.
QStringList systemPreferredLanguages();
// The first system language that matches, else en.
VexaLanguage systemResolved();
// The stored value, trimmed; "system" when absent or empty.
QString storedPreferenceCode();
bool isFollowingSystem();
// The language to use now: the stored choice when it matches, else the system's language,
// else en. Nothing is cached.
VexaLanguage current();

// --- JSON form -------------------------------------------------------------------------
QJsonValue toJson(VexaLanguage language);
// Never fails: a non-string, empty or "system" value gives the system-resolved language; else
// the exact code, else match(tag:), else the system-resolved language.
VexaLanguage fromJson(const QJsonValue& value);

// --- Changing the language -------------------------------------------------------------
// Stores the code (unless persistence is suppressed), preloads the language's packs and
// posts languageDidChangeNotification with the language.
void setCurrent(VexaLanguage language);
// Stores "system", preloads the system-resolved language and posts the notification with it.
void setFollowSystem();
// setFollowSystem(), then runs `body` with persistence suppressed, so that a setCurrent()
// made inside it announces the language without storing it.
void applyFollowSystem(const std::function<void()>& body);

} // namespace VexaLanguageInfo

// The name of the in-process notification posted after every language change.
inline const QString vexaLanguageDidChange = VexaLanguageInfo::languageDidChangeNotification;

// Process-wide switch that keeps setCurrent() from writing the preference while a caller
// mirrors a follow-the-system choice into its own selection. Nested uses are counted.
class VexaLanguagePersistenceGuard {
public:
    static VexaLanguagePersistenceGuard& shared();
    void begin();
    // Never goes below 0.
    void end();
    qint64 suppressDepth() const;
    bool isSuppressing() const { return suppressDepth() >= 1; }

private:
    VexaLanguagePersistenceGuard() = default;
    mutable QMutex lock_;
    qint64 suppressDepth_ = 0;
};
