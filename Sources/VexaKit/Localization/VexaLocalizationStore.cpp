/*
 * Finds the text to show for an English original, an optional key and a language. resolve() asks
 * the custom overrides first, answers English and Turkish from the caller's own pair, and
 * otherwise asks the catalog of the language, then that of its fallback parent. A catalog is built
 * on first use: the packs of all candidate folders are merged, and their templates are compiled
 * into buckets that lookup() tries after the exact strings. One mutex guards the overrides, the
 * cached catalogs and the folder list. It is not recursive, so packs are read and locking methods
 * called with it released.
 */
#include "VexaLocalizationStore.h"

#include "Localization/VexaLZFSE.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaAppPaths.h"
#include "Utilities/VexaBundle.h"
#include "Utilities/VexaJsonObject.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutexLocker>
#include <QStandardPaths>

#include <algorithm>

namespace {

// The order matters: loadCatalog() takes the first usable file of a folder, so a compressed pack
// wins over a plain one beside it.
const QStringList kPackExtensions = {QStringLiteral("json.lzfse"), QStringLiteral("json")};

// compile() searches for this marker and apply() replaces it, so both sides of a template depend
// on the same spelling: 0 gives {0}.
QString placeholder(int n)
{
    return QLatin1Char('{') + QString::number(n) + QLatin1Char('}');
}

// Folder of the running bundle's resources, when the executable lives in a bundle.
QString bundleResourcesDirectory()
{
    const VexaBundle& bundle = VexaBundle::main();
    // An empty result makes candidateDirectories() leave this folder out.
    return bundle.isBundle() ? bundle.resourcesPath() : QString();
}

QString developmentDirectory()
{
#ifdef VEXA_KIT_SOURCE_ROOT
    // The macro must expand to a string literal, because it is joined to the rest of the path at
    // compile time.
    return QStringLiteral(VEXA_KIT_SOURCE_ROOT "/Resources/Localizations");
#else
    return {};
#endif
}

// A flat object of string to string; none when any value is not a string.
std::optional<QHash<QString, QString>> flatMap(const QJsonObject& object)
{
    QHash<QString, QString> map;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // One non-string value rejects the whole object. loadJSONPack() relies on this to tell a
        // flat map from a pack, whose nested "strings" object fails here. An empty object gives an
        // empty map, not none.
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

std::optional<QMap<QString, QString>> stringMap(const QJsonValue& value)
{
    // A missing section is an empty map, so a pack may carry only strings or only templates; none
    // is kept for a wrong type.
    if (value.isUndefined() || value.isNull())
        return QMap<QString, QString>();
    if (!value.isObject())
        return std::nullopt;
    QMap<QString, QString> map;
    // Kept in a local because toObject() returns a new object on each call, and both iterators
    // must belong to the same one.
    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

// Reads a pack file's content: the raw bytes, LZFSE-decoded for a ".lzfse" name.
std::optional<QByteArray> readPackBytes(const QString& path, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own and may return only part of the file, so the
    // error state is checked before the bytes are used.
    if (file.error() != QFileDevice::NoError) {
        if (why)
            *why = file.errorString();
        return std::nullopt;
    }
    // suffix() is just the part after the last dot, so "de.json.lzfse" gives "lzfse".
    if (QFileInfo(path).suffix().toLower() == QLatin1String("lzfse"))
        return VexaLZFSE::decompress(bytes, VexaLZFSE::kDefaultMaxOutputBytes, why);
    return bytes;
}

} // namespace

// --- VexaLocalizationPack ----------------------------------------------------------------

QJsonObject VexaLocalizationPack::toJson() const
{
    auto mapToJson = [](const QMap<QString, QString>& map) {
        QJsonObject object;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), it.value());
        return object;
    };
    // fromJson() reads these same key names, so a pack written here compares equal once read back.
    // A key renamed in one place must be renamed in the other.
    return QJsonObject{
        {QStringLiteral("code"), code},
        {QStringLiteral("nativeName"), nativeName},
        {QStringLiteral("englishName"), englishName},
        {QStringLiteral("isRTL"), isRTL},
        {QStringLiteral("strings"), mapToJson(strings)},
        {QStringLiteral("templates"), mapToJson(templates)},
    };
}

std::optional<VexaLocalizationPack> VexaLocalizationPack::fromJson(const QJsonObject& object)
{
    VexaLocalizationPack pack;
    // Gives true for an absent key, leaving the field at its default, and false for a wrong type,
    // so the chain of calls below stops at the first bad field.
    auto text = [&](const char* key, QString* out) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return true;
        if (!v.isString())
            return false;
        *out = v.toString();
        return true;
    };
    if (!text("code", &pack.code) || !text("nativeName", &pack.nativeName) ||
        !text("englishName", &pack.englishName))
        return std::nullopt;
    const QJsonValue rtl = object.value(QLatin1String("isRTL"));
    // Only a JSON boolean will do: the string "true" or the number 1 rejects the pack.
    if (rtl.isBool())
        pack.isRTL = rtl.toBool();
    else if (!rtl.isUndefined() && !rtl.isNull())
        return std::nullopt;
    const auto strings = stringMap(object.value(QLatin1String("strings")));
    const auto templates = stringMap(object.value(QLatin1String("templates")));
    if (!strings || !templates)
        return std::nullopt;
    pack.strings = *strings;
    pack.templates = *templates;
    return pack;
}

// --- CompiledTemplate --------------------------------------------------------------------

std::optional<CompiledTemplate> CompiledTemplate::compile(const QString& englishPattern,
                                                          const QString& translatedPattern)
{
    // Markers are searched in rising order, each after the one before, and the scan ends at the
    // first number not found. "Copy {0} of {1}" gives the literals "Copy ", " of " and "", two
    // placeholders and a weight of 5 + 4 = 9.
    CompiledTemplate t;
    qsizetype position = 0;
    int n = 0;
    for (;;) {
        const QString marker = placeholder(n);
        const qsizetype found = englishPattern.indexOf(marker, position);
        if (found < 0)
            break;
        t.sourceLiterals.append(englishPattern.mid(position, found - position));
        position = found + marker.size();
        ++n;
    }
    if (n == 0)
        return std::nullopt;
    // The rest after the last marker is added even when it is empty. This keeps one literal more
    // than there are placeholders, so first() and last() in apply() are always the two ends of the
    // pattern.
    t.sourceLiterals.append(englishPattern.mid(position));
    t.placeholderCount = n;
    t.targetTemplate = translatedPattern;
    for (const QString& literal : t.sourceLiterals)
        t.literalWeight += int(literal.size());
    // Too little fixed text would fit almost any input: "{0}!" weighs 1 and is refused, while "{0}
    // !" weighs 2 and is kept.
    if (t.literalWeight < 2)
        return std::nullopt;
    return t;
}

std::optional<QString> CompiledTemplate::apply(const QString& text) const
{
    // A shorter text cannot hold all the literals. Passing this test also means that the first and
    // last literals cannot overlap in the text, since both count towards the weight.
    if (text.size() < literalWeight)
        return std::nullopt;
    const QString& first = sourceLiterals.first();
    const QString& last = sourceLiterals.last();
    if (!first.isEmpty() && !text.startsWith(first))
        return std::nullopt;
    if (!last.isEmpty() && !text.endsWith(last))
        return std::nullopt;
    const qsizetype middleStart = first.size();
    const qsizetype middleEnd = text.size() - last.size();
    if (middleEnd < middleStart)
        return std::nullopt;

    // What lies between the two end literals is split into one value per placeholder. For "Copy
    // {0} of {1}" and "Copy 3 of 12" the middle is "3 of 12"; " of " is found at 1, so the values
    // are "3" and "12".
    QStringList values;
    if (placeholderCount == 1) {
        if (middleEnd == middleStart)
            return std::nullopt;
        values.append(text.mid(middleStart, middleEnd - middleStart));
    } else {
        const QStringView middle = QStringView(text).mid(middleStart, middleEnd - middleStart);
        qsizetype position = 0;
        for (int i = 1; i < sourceLiterals.size() - 1; ++i) {
            const QString& literal = sourceLiterals.at(i);
            // Adjacent placeholders, as in {0}{1}, leave no boundary to split at, so such a
            // pattern never fits.
            if (literal.isEmpty())
                return std::nullopt;
            const qsizetype found = middle.indexOf(literal, position);
            // The leftmost occurrence ends the value: "Move {0} to {1}" on "Move a to b to c"
            // gives "a" and "b to c". A literal found right at the position would mean an empty
            // value, which counts as no fit.
            if (found < 0 || found == position)
                return std::nullopt;
            values.append(middle.mid(position, found - position).toString());
            position = found + literal.size();
        }
        // Nothing left for the last placeholder is also an empty value, and so no fit.
        if (position >= middle.size())
            return std::nullopt;
        values.append(middle.mid(position).toString());
    }

    QString result = targetTemplate;
    for (int j = 0; j < values.size(); ++j)
        result.replace(placeholder(j), values.at(j));
    return result;
}

// --- LoadedLanguageCatalog ----------------------------------------------------------------

LoadedLanguageCatalog
LoadedLanguageCatalog::build(const QHash<QString, QString>& strings,
                             const QList<std::pair<QString, QString>>& templates)
{
    LoadedLanguageCatalog catalog;
    catalog.strings = strings;
    for (const auto& [pattern, translation] : templates) {
        // An empty translation means "not translated"; compiling it would turn a matching text
        // into an empty one.
        if (translation.isEmpty())
            continue;
        const auto compiled = CompiledTemplate::compile(pattern, translation);
        if (!compiled)
            continue;
        const QString& first = compiled->sourceLiterals.first();
        const QString& last = compiled->sourceLiterals.last();
        // The bucket key is up to three characters of the literal, so "Copy {0}" goes under "Cop"
        // and "# {0}" under the two characters "# ". The end of the pattern is used only when its
        // start is too short. A pattern with fewer than two characters at both ends, such as "{0}
        // of {1}", enters neither table and is never tried.
        if (first.size() >= 2)
            catalog.byPrefix[first.left(3)].append(*compiled);
        else if (last.size() >= 2)
            catalog.bySuffix[last.right(3)].append(*compiled);
    }
    // The heaviest template comes first because lookup() takes the first that fits: "Copy {0} of
    // {1}" must be tried before "Copy {0}", which would fit the same texts. The stable sort keeps
    // equal weights in the order given.
    auto order = [](QHash<QString, QList<CompiledTemplate>>& buckets) {
        for (auto& list : buckets)
            std::stable_sort(list.begin(), list.end(),
                             [](const CompiledTemplate& a, const CompiledTemplate& b) {
                                 return a.literalWeight > b.literalWeight;
                             });
    };
    order(catalog.byPrefix);
    order(catalog.bySuffix);
    return catalog;
}

const std::shared_ptr<const LoadedLanguageCatalog>& LoadedLanguageCatalog::empty()
{
    // One immutable instance is shared by every language without a usable pack.
    static const std::shared_ptr<const LoadedLanguageCatalog> catalog =
        std::make_shared<const LoadedLanguageCatalog>();
    return catalog;
}

std::optional<QString> LoadedLanguageCatalog::lookup(const QString& key,
                                                     const QString& englishText) const
{
    // The key is asked before the English text, so one English wording can have different
    // translations in different places. An empty value counts as missing and lets the search go
    // on.
    if (!key.isEmpty()) {
        const QString value = strings.value(key);
        if (!value.isEmpty())
            return value;
    }
    const QString exact = strings.value(englishText);
    if (!exact.isEmpty())
        return exact;
    // A template needs at least two literal characters and one for a value, so shorter texts
    // cannot fit one.
    if (englishText.size() < 3)
        return std::nullopt;

    auto tryList = [&](const QHash<QString, QList<CompiledTemplate>>& buckets,
                       const QString& bucket) -> std::optional<QString> {
        const auto it = buckets.constFind(bucket);
        if (it == buckets.cend())
            return std::nullopt;
        for (const CompiledTemplate& t : *it)
            if (auto applied = t.apply(englishText))
                return applied;
        return std::nullopt;
    };
    // Buckets are keyed by two or three characters, so both lengths are tried, the more specific
    // first. Templates found by their start win over those found by their end, whatever their
    // weights.
    if (!byPrefix.isEmpty()) {
        if (auto r = tryList(byPrefix, englishText.left(3)))
            return r;
        if (auto r = tryList(byPrefix, englishText.left(2)))
            return r;
    }
    if (!bySuffix.isEmpty()) {
        if (auto r = tryList(bySuffix, englishText.right(3)))
            return r;
        if (auto r = tryList(bySuffix, englishText.right(2)))
            return r;
    }
    return std::nullopt;
}

// --- VexaLocalizationError ----------------------------------------------------------------

VexaLocalizationError::VexaLocalizationError(Kind kind, QString path, QString detail)
    : kind_(kind), path_(std::move(path)), detail_(std::move(detail))
{
}

QString VexaLocalizationError::localizedDescription() const
{
    // The text is looked up here, not when the error is thrown, so it follows the language current
    // at the time of the call.
    QString text;
    switch (kind_) {
    case Kind::ReadFailed:
        text = vexaText(QStringLiteral("The language pack %1 could not be read."),
                        QStringLiteral("%1 dil paketi okunamadı."));
        break;
    case Kind::DecompressionFailed:
        text = vexaText(QStringLiteral("The language pack %1 could not be decompressed."),
                        QStringLiteral("%1 dil paketinin sıkıştırması açılamadı."));
        break;
    case Kind::DecodingFailed:
        text = vexaText(QStringLiteral("The language pack %1 is not valid JSON of texts."),
                        QStringLiteral("%1 dil paketi geçerli bir metin JSON'u değil."));
        break;
    }
    // The path is filled in after the lookup, because packs can only know the sentence with its
    // %1. The detail is appended later still, so a percent sign in it is not taken for a place
    // marker.
    text = text.arg(path_);
    if (!detail_.isEmpty())
        text += QStringLiteral(" (") + detail_ + QLatin1Char(')');
    return text;
}

// --- VexaLocalizationStore ----------------------------------------------------------------

VexaLocalizationStore& VexaLocalizationStore::shared()
{
    // Created on first use and never deleted, so it stays usable while other static objects are
    // being destroyed at exit.
    static auto* store = new VexaLocalizationStore();
    return *store;
}

VexaLocalizationStore::VexaLocalizationStore(const QStringList& searchDirectories)
    : extraSearchDirectories_(searchDirectories)
{
}

QString VexaLocalizationStore::resolve(const QString& key, const QString& en, const QString& tr,
                                       VexaLanguage language)
{
    {
        // Overrides apply to every language, English and Turkish included. The lock ends with this
        // block because catalog() below takes the same mutex and would otherwise deadlock.
        QMutexLocker locker(&lock_);
        if (!customOverrides_.isEmpty()) {
            if (!key.isEmpty()) {
                const QString value = customOverrides_.value(key);
                if (!value.isEmpty())
                    return value;
            }
            const QString value = customOverrides_.value(en);
            if (!value.isEmpty())
                return value;
        }
    }
    if (language == VexaLanguage::en)
        return en;
    if (language == VexaLanguage::tr)
        return tr.isEmpty() ? en : tr;
    // The whole catalog of the language, templates included, is tried before its parent, so a
    // template match here beats an exact string there.
    if (auto found = catalog(language)->lookup(key, en))
        return *found;
    if (const auto parent = VexaLanguageInfo::fallbackParent(language))
        if (auto found = catalog(*parent)->lookup(key, en))
            return *found;
    return en;
}

void VexaLocalizationStore::preloadIfNeeded(VexaLanguage language)
{
    // resolve() answers these two from the caller's pair and never asks for their own catalogs.
    if (language == VexaLanguage::en || language == VexaLanguage::tr)
        return;
    catalog(language);
}

void VexaLocalizationStore::registerSearchDirectory(const QString& directory)
{
    QMutexLocker locker(&lock_);
    // A new folder goes to the front, so the last one registered has the highest priority; one
    // already listed keeps its place.
    if (!extraSearchDirectories_.contains(directory))
        extraSearchDirectories_.prepend(directory);
    loadedCatalogs_.clear();
}

void VexaLocalizationStore::loadJSONPack(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VexaLocalizationError(VexaLocalizationError::Kind::ReadFailed, path,
                                    file.errorString());
    // Reading and decoding are done without the lock, so a slow file does not hold up resolve() on
    // other threads.
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw VexaLocalizationError(VexaLocalizationError::Kind::ReadFailed, path,
                                    file.errorString());
    if (QFileInfo(path).suffix().toLower() == QLatin1String("lzfse")) {
        QString why;
        auto decoded = VexaLZFSE::decompress(bytes, VexaLZFSE::kDefaultMaxOutputBytes, &why);
        if (!decoded)
            throw VexaLocalizationError(VexaLocalizationError::Kind::DecompressionFailed, path,
                                        why);
        bytes = *decoded;
    }
    const auto object = detail::parseJsonObject(bytes);
    std::optional<QHash<QString, QString>> overrides;
    // The flat form is tried first, so an object with nothing but string values is taken as
    // overrides even if its keys are those of a pack. An empty object is valid and leaves no
    // overrides.
    if (object)
        overrides = flatMap(*object);
    if (!overrides && object) {
        if (const auto pack = VexaLocalizationPack::fromJson(*object)) {
            overrides.emplace();
            // Overrides are matched exactly, so the templates of the pack are not taken over.
            for (auto it = pack->strings.cbegin(); it != pack->strings.cend(); ++it)
                overrides->insert(it.key(), it.value());
        }
    }
    if (!overrides)
        throw VexaLocalizationError(VexaLocalizationError::Kind::DecodingFailed, path);
    // Everything that can fail on the file's content lies behind; from here the old overrides are
    // replaced as a whole, not merged.
    QMutexLocker locker(&lock_);
    customOverrides_ = *overrides;
}

void VexaLocalizationStore::clearCustomPack()
{
    QMutexLocker locker(&lock_);
    customOverrides_.clear();
}

void VexaLocalizationStore::reloadCatalogs()
{
    QMutexLocker locker(&lock_);
    // Catalogs already handed out stay valid through their shared pointers. The next request reads
    // the folders again, which is how changed pack files are noticed.
    loadedCatalogs_.clear();
}

QString VexaLocalizationStore::sharedSuiteLocalizationsDirectory()
{
    return VexaAppPaths::makerSupportPath(QStringLiteral("Localizations"));
}

QString VexaLocalizationStore::customLanguagePacksDirectory()
{
    return sharedSuiteLocalizationsDirectory() + QStringLiteral("/Custom");
}

QStringList VexaLocalizationStore::extraSearchDirectories() const
{
    QMutexLocker locker(&lock_);
    return extraSearchDirectories_;
}

QStringList VexaLocalizationStore::candidateDirectories() const
{
    // This call takes the lock, so candidateDirectories() must not be called while holding it.
    QStringList folders = extraSearchDirectories();
    folders.append(customLanguagePacksDirectory());
    const QString resources = bundleResourcesDirectory();
    if (!resources.isEmpty())
        folders.append(resources + QStringLiteral("/Localizations"));
    // The "Custom" subfolder ranks above the bundled packs and this shared folder below them, so
    // shared packs only fill in what the bundle lacks.
    folders.append(sharedSuiteLocalizationsDirectory());
    const QString development = developmentDirectory();
    if (!development.isEmpty())
        folders.append(development);
    return folders;
}

std::shared_ptr<const LoadedLanguageCatalog> VexaLocalizationStore::catalog(VexaLanguage language)
{
    const QString code = VexaLanguageInfo::rawValue(language);
    {
        QMutexLocker locker(&lock_);
        const auto it = loadedCatalogs_.constFind(code);
        if (it != loadedCatalogs_.cend())
            return *it;
    }
    // Loading happens unlocked because it reads files and calls candidateDirectories(), which
    // locks. Two threads that miss together may both load; the later insert replaces the earlier,
    // and each caller keeps a valid catalog.
    std::shared_ptr<const LoadedLanguageCatalog> loaded = loadCatalog(language);
    QMutexLocker locker(&lock_);
    // The empty catalog is cached as well, so a language without packs does not search the disk on
    // every text.
    loadedCatalogs_.insert(code, loaded);
    return loaded;
}

std::shared_ptr<const LoadedLanguageCatalog>
VexaLocalizationStore::loadCatalog(VexaLanguage language) const
{
    const QString code = VexaLanguageInfo::rawValue(language);
    QHash<QString, QString> strings;
    QMap<QString, QString> templates;

    const QStringList folders = candidateDirectories();
    // Lowest priority first, so that higher-priority folders overwrite the same keys.
    for (auto folder = folders.crbegin(); folder != folders.crend(); ++folder) {
        for (const QString& extension : kPackExtensions) {
            const QString path = *folder + QLatin1Char('/') + code + QLatin1Char('.') + extension;
            // At most one file per folder is used. The next extension is tried when this one is
            // absent, unreadable or not in a known form.
            if (!QFileInfo::exists(path))
                continue;
            const auto bytes = readPackBytes(path, nullptr);
            if (!bytes)
                continue;
            const auto object = detail::parseJsonObject(*bytes);
            if (!object)
                continue;
            const auto pack = VexaLocalizationPack::fromJson(*object);
            // fromJson() ignores unknown keys, so a flat map such as {"Open": "Öffnen"} passes as
            // a pack with nothing in it. Requiring some content sends it on to the flat reading
            // below.
            if (pack && (!pack->strings.isEmpty() || !pack->templates.isEmpty())) {
                // Merging works per entry: a folder that translates three texts replaces just
                // those three. Empty values are skipped so that they do not wipe out a translation
                // from a lower folder.
                for (auto it = pack->strings.cbegin(); it != pack->strings.cend(); ++it)
                    if (!it.value().isEmpty())
                        strings.insert(it.key(), it.value());
                for (auto it = pack->templates.cbegin(); it != pack->templates.cend(); ++it)
                    if (!it.value().isEmpty())
                        templates.insert(it.key(), it.value());
                break;
            }
            if (const auto flat = flatMap(*object)) {
                for (auto it = flat->cbegin(); it != flat->cend(); ++it)
                    if (!it.value().isEmpty())
                        strings.insert(it.key(), it.value());
                break;
            }
        }
    }
    if (strings.isEmpty() && templates.isEmpty())
        return LoadedLanguageCatalog::empty();
    QList<std::pair<QString, QString>> templateList;
    // The map yields patterns in sorted order, which makes the order among templates of equal
    // weight the same on every load.
    for (auto it = templates.cbegin(); it != templates.cend(); ++it)
        templateList.append({it.key(), it.value()});
    return std::make_shared<const LoadedLanguageCatalog>(
        LoadedLanguageCatalog::build(strings, templateList));
}
