/*
 * Checks how VexaDiskSettings is constructed, decoded from JSON and kept in the user defaults. The
 * constructor clamps the benchmark size, but decoding keeps any whole 64-bit number, and a
 * document with a missing or wrongly typed key is refused as a whole. The fixture tests go through
 * the real store: one plants broken values and expects load to give the defaults, the other saves
 * settings and reads them back, both through load and as raw bytes.
 */
#include "Models/VexaDiskSettings.h"

#include "Utilities/VexaUserDefaults.h"
#include "VexaTestEnv.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// Spelled out instead of default-constructed, so that a changed default makes the tests fail.
const VexaDiskSettings kDefaults(false, false, false, true, true, true, 256);

// Decoding does not clamp, so a stored size can lie outside the initialiser's range.
VexaDiskSettings withStoredSize(VexaDiskSettings settings, qint64 size)
{
    // Assigning the field goes round the constructor, which would turn 8 into 32.
    settings.defaultBenchmarkSizeMB = size;
    return settings;
}

// Keeps the user defaults of this test program in a private home.
class VexaDiskSettingsStore : public ::testing::Test {
protected:
    // Writes the bytes straight under the settings key, without save, so that a test can plant
    // documents save would not produce. A failed assertion here ends only this helper, not the
    // calling test.
    void store(const QByteArray& data)
    {
        ASSERT_TRUE(VexaUserDefaults::standard().setValue(
            QLatin1String(VexaDiskSettings::kDefaultsKey), QVariant(data)));
    }
    // GoogleTest builds a new fixture object for each test, so every test gets its own home; the
    // first check of the load test relies on finding nothing stored.
    vexa::test::TempHome home_;
};

} // namespace

TEST(VexaDiskSettings, DefaultsAndClampingInitialiser)
{
    EXPECT_EQ(VexaDiskSettings(), kDefaults);
    // The range is 32 to 4096: 8 is raised to 32, 100000 is lowered to 4096, and 512 passes
    // unchanged.
    EXPECT_EQ(VexaDiskSettings(true, true, true, false, false, false, 8).defaultBenchmarkSizeMB,
              32);
    EXPECT_EQ(
        VexaDiskSettings(false, false, false, true, true, true, 100000).defaultBenchmarkSizeMB,
        4096);
    EXPECT_EQ(VexaDiskSettings(false, false, false, true, true, true, 512).defaultBenchmarkSizeMB,
              512);
}

TEST(VexaDiskSettings, DecodesOnlyCompleteWellTypedDocuments)
{
    // Holds six of the seven keys and ends in a comma, so a row only appends the size and the
    // closing brace. The row without a size chops that comma off, which keeps the JSON valid and
    // leaves the missing key as the reason for refusal.
    const char* const all = R"("hideDockIcon":true,"startInMenuBarOnly":false,)"
                            R"("autoEjectBeforeSleep":true,"showInternalDisks":false,)"
                            R"("showDiskImages":true,"warnOnNTFSReadOnly":false,)";
    // The same values as the text above, in constructor order. They alternate, so two neighbouring
    // flags swapped by the decoder would show.
    const VexaDiskSettings stored(true, false, true, false, true, false, 512);
    // What counts is the number's value, not its spelling: 1e12 is whole and accepted, 256.5 is
    // not. 9223372036854775807 is 2^63 - 1, which a double would round up to 2^63, so it has to be
    // read as an integer to come back exactly; one more no longer fits and is refused.
    const struct {
        const char* name;
        QByteArray json;
        std::optional<VexaDiskSettings> expected;
    } cases[] = {
        {"all seven", QByteArray("{") + all + R"("defaultBenchmarkSizeMB":512})", stored},
        {"extra key ignored",
         QByteArray("{") + all + R"("defaultBenchmarkSizeMB":512,"theme":"dark"})", stored},
        {"size below range kept as stored",
         QByteArray("{") + all + R"("defaultBenchmarkSizeMB":8})", withStoredSize(stored, 8)},
        {"size as text", QByteArray("{") + all + R"("defaultBenchmarkSizeMB":"512"})",
         std::nullopt},
        {"size not whole", QByteArray("{") + all + R"("defaultBenchmarkSizeMB":256.5})",
         std::nullopt},
        {"size beyond 32 bits kept",
         QByteArray("{") + all + R"("defaultBenchmarkSizeMB":2147483648})",
         withStoredSize(stored, 2'147'483'648)},
        {"size written with an exponent",
         QByteArray("{") + all + R"("defaultBenchmarkSizeMB":1e12})",
         withStoredSize(stored, 1'000'000'000'000)},
        {"largest 64-bit size kept exactly",
         QByteArray("{") + all + R"("defaultBenchmarkSizeMB":9223372036854775807})",
         withStoredSize(stored, std::numeric_limits<qint64>::max())},
        {"negative size kept", QByteArray("{") + all + R"("defaultBenchmarkSizeMB":-5})",
         withStoredSize(stored, -5)},
        {"size too large for 64 bits",
         QByteArray("{") + all + R"("defaultBenchmarkSizeMB":9223372036854775808})", std::nullopt},
        {"size far too large", QByteArray("{") + all + R"("defaultBenchmarkSizeMB":1e300})",
         std::nullopt},
        {"size missing", QByteArray("{") + QByteArray(all).chopped(1) + "}", std::nullopt},
        {"boolean as text",
         R"({"hideDockIcon":"true","startInMenuBarOnly":false,"autoEjectBeforeSleep":false,)"
         R"("showInternalDisks":true,"showDiskImages":true,"warnOnNTFSReadOnly":true,)"
         R"("defaultBenchmarkSizeMB":256})",
         std::nullopt},
        {"boolean as number",
         R"({"hideDockIcon":1,"startInMenuBarOnly":false,"autoEjectBeforeSleep":false,)"
         R"("showInternalDisks":true,"showDiskImages":true,"warnOnNTFSReadOnly":true,)"
         R"("defaultBenchmarkSizeMB":256})",
         std::nullopt},
        {"warnOnNTFSReadOnly missing",
         R"({"hideDockIcon":true,"startInMenuBarOnly":true,"autoEjectBeforeSleep":true,)"
         R"("showInternalDisks":false,"showDiskImages":false,"defaultBenchmarkSizeMB":64})",
         std::nullopt},
        {"null value", QByteArray("{") + all + R"("defaultBenchmarkSizeMB":null})", std::nullopt},
        {"array", "[true]", std::nullopt},
        {"not JSON", "hideDockIcon=true", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VexaDiskSettings::fromJsonData(c.json), c.expected) << c.name;
    }
}

TEST_F(VexaDiskSettingsStore, LoadFallsBackToAllDefaults)
{
    EXPECT_EQ(VexaDiskSettings::load(), kDefaults); // nothing stored
    // Valid JSON that lacks warnOnNTFSReadOnly. Its size of 64 must not survive either: load has
    // to give the default 256 along with the default flags.
    store(R"({"hideDockIcon":true,"startInMenuBarOnly":true,"autoEjectBeforeSleep":true,)"
          R"("showInternalDisks":false,"showDiskImages":false,"defaultBenchmarkSizeMB":64})");
    EXPECT_EQ(VexaDiskSettings::load(), kDefaults); // one key missing: not a mix
    store("not json at all");
    EXPECT_EQ(VexaDiskSettings::load(), kDefaults);
    // The same document as a string or a dictionary is not the stored form.
    ASSERT_TRUE(VexaUserDefaults::standard().setValue(
        QLatin1String(VexaDiskSettings::kDefaultsKey),
        QString::fromUtf8(VexaDiskSettings(true, true, true, true, true, true, 64).toJsonData())));
    // The string held a complete, valid document, so the fallback here hinges on the stored type
    // and not on the content.
    EXPECT_EQ(VexaDiskSettings::load(), kDefaults);
    ASSERT_TRUE(VexaUserDefaults::standard().setValue(
        QLatin1String(VexaDiskSettings::kDefaultsKey),
        VexaDiskSettings(true, true, true, true, true, true, 64).toJson().toVariantMap()));
    EXPECT_EQ(VexaDiskSettings::load(), kDefaults);
    // Loading never writes: the broken value stays until the next save.
    EXPECT_TRUE(
        VexaUserDefaults::standard().contains(QLatin1String(VexaDiskSettings::kDefaultsKey)));
}

TEST_F(VexaDiskSettingsStore, SaveThenLoadGivesTheSameValue)
{
    // Differs from the defaults in several flags and in the size, so a load that quietly fell back
    // would not compare equal.
    const VexaDiskSettings settings(true, false, true, false, true, false, 1024);
    settings.save();
    EXPECT_EQ(VexaDiskSettings::load(), settings);
    // Reads the raw value under the key, which shows that save stores a byte array and that
    // fromJsonData decodes it without the help of load.
    const auto data =
        VexaUserDefaults::standard().data(QLatin1String(VexaDiskSettings::kDefaultsKey));
    ASSERT_TRUE(data.has_value());
    EXPECT_FALSE(data->contains('\n')); // one compact JSON object
    EXPECT_EQ(VexaDiskSettings::fromJsonData(*data), settings);

    // Other settings were stored just before, so getting the defaults back shows that they
    // replaced the old value.
    VexaDiskSettings().save();
    EXPECT_EQ(VexaDiskSettings::load(), kDefaults);

    // A stored size beyond 32 bits is neither lost nor a reason to fall back to the defaults.
    for (const qint64 size : {qint64(2'147'483'648), std::numeric_limits<qint64>::max()}) {
        // The constructor would cut these sizes to 4096, so they are set on a copy. Both must pass
        // through save and load without clamping or rounding.
        const VexaDiskSettings large = withStoredSize(settings, size);
        large.save();
        EXPECT_EQ(VexaDiskSettings::load(), large) << size;
    }
}
