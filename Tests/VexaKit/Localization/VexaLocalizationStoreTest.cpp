/*
 * Checks how the store finds a translation: language packs are read from a list of folders, merged
 * into one cached catalog per language and searched for an exact text or a template. A custom pack
 * outranks these catalogs in every language, and a text found nowhere comes back in English, or as
 * the Turkish argument for tr. Each test writes its packs into temporary folders under a TempHome.
 * Since catalogs are cached, a pack changed after its language was first looked up shows only
 * after reloadCatalogs or registerSearchDirectory.
 */
#include "Localization/VexaLocalizationStore.h"
#include "Localization/VexaText.h"

#include "LzfseStreamBuilder.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <gtest/gtest.h>

namespace {

using L = VexaLanguage;

using vexa::test::writeFile;

// The code is "xx" whatever the pack is for, because the store goes by the file name: the same
// content serves as de.json or pt-BR.json. Empty maps are left out entirely, not written as empty
// objects.
QByteArray packJson(const QVariantMap& strings, const QVariantMap& templates = {})
{
    QVariantMap pack{{QStringLiteral("code"), QStringLiteral("xx")}};
    if (!strings.isEmpty())
        pack.insert(QStringLiteral("strings"), strings);
    if (!templates.isEmpty())
        pack.insert(QStringLiteral("templates"), templates);
    return QJsonDocument::fromVariant(pack).toJson();
}

// The end block is required; a stream without it is rejected as damaged.
QByteArray compressed(const QByteArray& json)
{
    return lzfse_test::lzfseBlock(lzfse_test::parse(json)) + lzfse_test::endBlock();
}

// Looks a text up with an empty key, so the English text itself is what the packs are searched
// for. The Turkish argument matters only when the language is tr.
QString t(VexaLocalizationStore& store, const char* en, L language, const char* tr = "Türkçe")
{
    return store.resolve({}, QString::fromUtf8(en), QString::fromUtf8(tr), language);
}

// Text no real language pack carries, so that packs shipped with the kit cannot interfere.
const char* kText = "Vexa store probe: open the gate";

} // namespace

TEST(VexaLocalizationStore, WithoutPacksEnglishIsTheLastResort)
{
    vexa::test::TempHome home;
    QTemporaryDir dir;
    VexaLocalizationStore store({dir.path()});
    for (L language : VexaLanguageInfo::allCases()) {
        const QString expected =
            language == L::tr ? QStringLiteral("Türkçe") : QString::fromUtf8(kText);
        EXPECT_EQ(t(store, kText, language), expected)
            << VexaLanguageInfo::rawValue(language).toStdString();
    }
    // An empty Turkish argument counts as missing, so even tr ends at the English text.
    EXPECT_EQ(t(store, kText, L::tr, ""), QString::fromUtf8(kText));
    EXPECT_EQ(store.catalog(L::de), LoadedLanguageCatalog::empty());
}

TEST(VexaLocalizationStore, RegionalLanguagesFallBackToTheirParent)
{
    vexa::test::TempHome home;
    QTemporaryDir dir;
    const QString en = QString::fromUtf8(kText);
    writeFile(dir.filePath("pt-BR.json"), packJson({{en, QStringLiteral("abrir o portão")}}));
    writeFile(dir.filePath("pt-PT.json"),
              packJson({{QStringLiteral("other"), QStringLiteral("outro")}}));
    writeFile(dir.filePath("zh-Hans.json"), packJson({{en, QStringLiteral("开门")}}));
    writeFile(dir.filePath("de.json"), packJson({{en, QString()}}));
    VexaLocalizationStore store({dir.path()});
    // The fallback works per text, not per file: pt-PT has a pack of its own, but without this
    // text, so pt-BR supplies it. zh-Hant has no pack in this folder and goes to zh-Hans.
    EXPECT_EQ(t(store, kText, L::ptPT), QStringLiteral("abrir o portão"));
    EXPECT_EQ(t(store, kText, L::zhHant), QStringLiteral("开门"));
    EXPECT_EQ(t(store, kText, L::ptBR), QStringLiteral("abrir o portão"));
    // The fallback runs one way only: a text found in pt-PT is not visible from pt-BR.
    EXPECT_EQ(t(store, "other", L::ptBR), QStringLiteral("other"));
    // An empty translation counts as missing.
    EXPECT_EQ(t(store, kText, L::de), en);
}

TEST(VexaLocalizationStore, FoldersMergeKeyByKeyHighestPriorityWinning)
{
    vexa::test::TempHome home;
    writeFile(VexaLocalizationStore::sharedSuiteLocalizationsDirectory() + "/de.json",
              packJson({{QStringLiteral("A probe"), QStringLiteral("A gemeinsam")},
                        {QStringLiteral("B probe"), QStringLiteral("B gemeinsam")}}));
    writeFile(VexaLocalizationStore::customLanguagePacksDirectory() + "/de.json",
              packJson({{QStringLiteral("A probe"), QStringLiteral("A eigen")}}));
    VexaLocalizationStore store;
    // Both folders hold "A probe" and the custom one wins. "B probe" is only in the shared folder
    // and is still found, so a pack of higher priority does not hide the whole file below it.
    EXPECT_EQ(t(store, "A probe", L::de), QStringLiteral("A eigen"));
    EXPECT_EQ(t(store, "B probe", L::de), QStringLiteral("B gemeinsam"));

    // A registered folder outranks both; the most recently registered comes first.
    QTemporaryDir low, high;
    writeFile(low.filePath("de.json"),
              packJson({{QStringLiteral("A probe"), QStringLiteral("A low")}}));
    writeFile(high.filePath("de.json"),
              packJson({{QStringLiteral("A probe"), QStringLiteral("A high")}}));
    // The de catalog is already cached by the lookups above; registering a folder drops it, so the
    // next lookup sees the new packs.
    store.registerSearchDirectory(low.path());
    store.registerSearchDirectory(high.path());
    EXPECT_EQ(t(store, "A probe", L::de), QStringLiteral("A high"));
    EXPECT_EQ(store.extraSearchDirectories(), (QStringList{high.path(), low.path()}));

    // The folders in priority order: registered ones, Custom, (the bundle's resources when
    // running from a bundle), the shared folder, and the source tree's development folder.
    const QStringList folders = store.candidateDirectories();
    // Five entries are the two registered folders, Custom, the shared folder and the development
    // folder. The tests do not run from a bundle, so nothing stands between Custom at 2 and the
    // shared folder at 3.
    ASSERT_EQ(folders.size(), 5);
    EXPECT_EQ(folders.at(2), VexaLocalizationStore::customLanguagePacksDirectory());
    EXPECT_EQ(folders.at(3), home.path() + QStringLiteral("/.local/share/CorvantOn/Localizations"));
    EXPECT_TRUE(folders.at(4).endsWith(QStringLiteral("/Resources/Localizations")));
}

TEST(VexaLocalizationStore, CompressedPackWinsAndADamagedOneFallsBackToJson)
{
    vexa::test::TempHome home;
    QTemporaryDir dir;
    const QString en = QString::fromUtf8(kText);
    writeFile(dir.filePath("de.json"), packJson({{en, QStringLiteral("aus JSON")}}));
    writeFile(dir.filePath("de.json.lzfse"),
              compressed(packJson({{en, QStringLiteral("aus LZFSE")}})));
    VexaLocalizationStore store({dir.path()});
    EXPECT_EQ(t(store, kText, L::de), QStringLiteral("aus LZFSE"));

    QByteArray damaged = compressed(packJson({{en, QStringLiteral("aus LZFSE")}}));
    damaged.chop(4); // no end-of-stream block
    writeFile(dir.filePath("de.json.lzfse"), damaged);
    // Without the reload the cached catalog would still answer "aus LZFSE" and the damaged file
    // would never be read.
    store.reloadCatalogs();
    EXPECT_EQ(t(store, kText, L::de), QStringLiteral("aus JSON"));

    // Not JSON at all, or JSON of the wrong shape: the English text.
    writeFile(dir.filePath("fr.json"), "{\"strings\": [1, 2");
    writeFile(dir.filePath("it.json"), "[\"not\", \"an object\"]");
    // No reload is needed for these two, as neither language has been looked up since the last
    // one.
    EXPECT_EQ(t(store, kText, L::fr), en);
    EXPECT_EQ(t(store, kText, L::it), en);
}

TEST(VexaLocalizationStore, PackWithoutMapsIsReadAsAFlatMap)
{
    vexa::test::TempHome home;
    QTemporaryDir dir;
    writeFile(dir.filePath("sv.json"),
              R"({"code":"sv","nativeName":"Svenska","englishName":"Swedish"})");
    // With a Boolean the flat reading fails, so the next file name (de.json) is used.
    writeFile(
        dir.filePath("da.json.lzfse"),
        compressed(R"({"code":"da","nativeName":"Dansk","englishName":"Danish","isRTL":false})"));
    writeFile(dir.filePath("da.json"), R"({"Vexa probe":"fra json"})");
    VexaLocalizationStore store({dir.path()});
    // With neither "strings" nor "templates" the whole object is taken as text pairs, so even the
    // pack's own "code" becomes a text that translates to "sv".
    EXPECT_EQ(t(store, "code", L::sv), QStringLiteral("sv"));
    EXPECT_EQ(t(store, "englishName", L::sv), QStringLiteral("Swedish"));
    EXPECT_EQ(t(store, "Vexa probe", L::da), QStringLiteral("fra json"));
}

TEST(VexaLocalizationStore, TemplatesFillNumberedPlaceholders)
{
    vexa::test::TempHome home;
    QTemporaryDir dir;
    writeFile(
        dir.filePath("de.json"),
        packJson({{QStringLiteral("Exact probe"), QStringLiteral("Genau")}},
                 {{QStringLiteral("Deleted {0} files"), QStringLiteral("{0} dosya silindi")},
                  {QStringLiteral("{0} of {1}"), QStringLiteral("{1} von {0}")},
                  {QStringLiteral("{0} things"), QStringLiteral("{0} Dinge")},
                  {QStringLiteral("Copy {0} to {1}"), QStringLiteral("[{0}] nach [{1}]")},
                  {QStringLiteral("Swap {0} and {1}!"), QStringLiteral("{1} und {0} und {1}!")},
                  {QStringLiteral("Only {0} or {1}"), QStringLiteral("nur {1}")},
                  {QStringLiteral("No placeholder"), QStringLiteral("kein")}}));
    VexaLocalizationStore store({dir.path()});
    // A value ends at the first place where the next literal fits: in "Copy a to b to c" value 0
    // is "a" and the last placeholder takes the rest, "b to c". Values are filled in one after the
    // other: for "Swap {1} and x!" value 0 is "{1}", so the first step gives "{1} und {1} und
    // {1}!" and the second puts x in all three places. A translation may also drop a value, as
    // "nur {1}" does.
    const std::pair<const char*, const char*> cases[] = {
        {"Deleted 12 files", "12 dosya silindi"},
        {"Deleted  files", "Deleted  files"}, // an empty value does not match
        {"3 of 4", "3 of 4"},                 // literals too short to be bucketed
        {"many things", "many Dinge"},        // found through the suffix list
        {"Copy a to b to c", "[a] nach [b to c]"},
        {"Swap {1} and x!", "x und x und x!"}, // value 0 holds {1}, filled in the next step
        {"Only a or b", "nur b"},
        {"No placeholder", "No placeholder"},
        {"Exact probe", "Genau"},
        {"ab", "ab"},
    };
    for (const auto& [en, expected] : cases)
        EXPECT_EQ(t(store, en, L::de), QString::fromUtf8(expected)) << en;

    // Placeholders count only in ascending order from {0}.
    const auto outOfOrder =
        CompiledTemplate::compile(QStringLiteral("{1} then {0} end"), QStringLiteral("x"));
    // The scan looks for {0} first and so passes over {1}, which stays part of the leading
    // literal. No {1} follows {0}, so one placeholder remains between two literals.
    ASSERT_TRUE(outOfOrder.has_value());
    EXPECT_EQ(outOfOrder->placeholderCount, 1);
    EXPECT_EQ(outOfOrder->sourceLiterals,
              (QStringList{QStringLiteral("{1} then "), QStringLiteral(" end")}));
}

TEST(VexaLocalizationStore, HeavierTemplatesAreTriedFirst)
{
    vexa::test::TempHome home;
    QTemporaryDir dir;
    writeFile(dir.filePath("de.json"),
              packJson({}, {{QStringLiteral("Ejected {0}"), QStringLiteral("Ausgeworfen: {0}")},
                            {QStringLiteral("Ejected {0} drives"),
                             QStringLiteral("{0} Laufwerke ausgeworfen")}}));
    VexaLocalizationStore store({dir.path()});
    // "Ejected {0}" fits this text as well and would give "Ausgeworfen: 3 drives". The longer
    // template has 15 literal characters against 8 and must be tried first. "Ejected disk4" lacks
    // the ending " drives" and so falls through to the shorter one.
    EXPECT_EQ(t(store, "Ejected 3 drives", L::de), QStringLiteral("3 Laufwerke ausgeworfen"));
    EXPECT_EQ(t(store, "Ejected disk4", L::de), QStringLiteral("Ausgeworfen: disk4"));
}

TEST(VexaLocalizationStore, CustomOverridesWinEverywhereAndBadPacksKeepThem)
{
    vexa::test::TempHome home;
    QTemporaryDir dir;
    VexaLocalizationStore store({dir.path()});
    writeFile(dir.filePath("custom.json"), R"({"Vexa probe":"Eigener Text","k1":"per key"})");
    // The custom pack is not tied to a language: the loop finds its text for en and tr as well,
    // ahead of the English and Turkish arguments.
    store.loadJSONPack(dir.filePath("custom.json"));
    for (L language : {L::en, L::tr, L::de, L::ja})
        EXPECT_EQ(t(store, "Vexa probe", language), QStringLiteral("Eigener Text"));
    // Here the key is given and matches "k1" in the pack, so the texts "x" and "y" are not used.
    EXPECT_EQ(store.resolve(QStringLiteral("k1"), QStringLiteral("x"), QStringLiteral("y"), L::tr),
              QStringLiteral("per key"));

    // A pack's "strings" are used when the file is not a flat map; templates are not.
    writeFile(dir.filePath("pack.json.lzfse"),
              compressed(packJson({{QStringLiteral("Vexa probe"), QStringLiteral("Aus Paket")}})));
    store.loadJSONPack(dir.filePath("pack.json.lzfse"));
    EXPECT_EQ(t(store, "Vexa probe", L::en), QStringLiteral("Aus Paket"));

    writeFile(dir.filePath("broken.json"), "{ nope");
    writeFile(dir.filePath("broken.json.lzfse"), "bvx2garbage");
    // The kind tells which step failed: reading the file, parsing its JSON or unpacking it. The
    // second and third files exist and can be read, so they must not be reported as ReadFailed.
    const std::pair<QString, VexaLocalizationError::Kind> failures[] = {
        {dir.filePath("missing.json"), VexaLocalizationError::Kind::ReadFailed},
        {dir.filePath("broken.json"), VexaLocalizationError::Kind::DecodingFailed},
        {dir.filePath("broken.json.lzfse"), VexaLocalizationError::Kind::DecompressionFailed},
    };
    for (const auto& [path, kind] : failures) {
        try {
            store.loadJSONPack(path);
            // Reached only when loadJSONPack returns without throwing, which would otherwise pass
            // unnoticed.
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const VexaLocalizationError& e) {
            EXPECT_EQ(e.kind(), kind);
            EXPECT_TRUE(e.localizedDescription().contains(path));
        }
    }
    // Three failed loads have not touched the custom texts loaded before them; only
    // clearCustomPack removes them.
    EXPECT_EQ(t(store, "Vexa probe", L::en), QStringLiteral("Aus Paket"));
    store.clearCustomPack();
    EXPECT_EQ(t(store, "Vexa probe", L::en), QStringLiteral("Vexa probe"));
}

TEST(VexaLocalizationStore, CatalogsAreCachedUntilReloadedOrAFolderIsRegistered)
{
    vexa::test::TempHome home;
    QTemporaryDir dir;
    writeFile(dir.filePath("nl.json"), R"({"Vexa probe":"eerste"})");
    VexaLocalizationStore store({dir.path()});
    // Reads the first version into the cache before the file is overwritten; otherwise the lookup
    // below would be the first to load it and would find "tweede".
    store.preloadIfNeeded(L::nl);
    writeFile(dir.filePath("nl.json"), R"({"Vexa probe":"tweede"})");
    EXPECT_EQ(t(store, "Vexa probe", L::nl), QStringLiteral("eerste"));
    // Registering a folder already listed keeps the list but drops the cache.
    store.registerSearchDirectory(dir.path());
    EXPECT_EQ(store.extraSearchDirectories(), QStringList{dir.path()});
    EXPECT_EQ(t(store, "Vexa probe", L::nl), QStringLiteral("tweede"));
    writeFile(dir.filePath("nl.json"), R"({"Vexa probe":"derde"})");
    store.reloadCatalogs();
    EXPECT_EQ(t(store, "Vexa probe", L::nl), QStringLiteral("derde"));
}

TEST(VexaLocalizationStore, LookupsFromManyThreadsAgree)
{
    vexa::test::TempHome home;
    QTemporaryDir dir;
    writeFile(dir.filePath("fi.json"), packJson({}, {{QStringLiteral("Disk {0} ready"),
                                                      QStringLiteral("Levy {0} valmis")}}));
    VexaLocalizationStore store({dir.path()});
    QList<int> jobs;
    for (int i = 0; i < 400; ++i)
        jobs.append(i);
    // Jobs 0, 50, 100 and so on up to 350 drop the cache while others are looking texts up, so
    // loading and searching overlap. The pack file never changes, so each job must get the same
    // kind of answer, whether its catalog was cached or freshly read. The call blocks until the
    // jobs are done, which keeps the captured store alive for them.
    const QList<QString> results = QtConcurrent::blockingMapped(jobs, [&](int i) {
        if (i % 50 == 0)
            store.reloadCatalogs();
        return store.resolve({}, QStringLiteral("Disk %1 ready").arg(i), {}, L::fi);
    });
    // blockingMapped keeps the order of its input, so result i belongs to job i: job 7 asks for
    // "Disk 7 ready" and must get "Levy 7 valmis". A value mixed up between threads would show
    // here.
    for (int i = 0; i < results.size(); ++i)
        ASSERT_EQ(results.at(i), QStringLiteral("Levy %1 valmis").arg(i));
}
