/*
 * Checks that a command envelope survives being written as JSON and read back, and that the reader
 * turns down malformed input. Both tests end in the static decode(), which gives an empty optional
 * for text it refuses. The first test builds on the shared sample() value and compares whole
 * envelopes, while the second feeds handwritten JSON to decode(), so the reader is judged without
 * help from the writer.
 */
#include "Suite/VexaSuiteCommandEnvelope.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

// The time carries 400 ms, which makes the cut to whole seconds visible in the encoded text. The
// three trailing optionals stay empty so that encoding has to leave their keys out.
VexaSuiteCommandEnvelope sample()
{
    return {QUuid::fromString(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301")),
            QDateTime::fromMSecsSinceEpoch(1767323045400, Qt::UTC),
            VexaSuiteApp::vexaRAM,
            VexaSuiteApp::vexaDisk,
            VexaSuiteCommandKind::diskInspectLocks,
            std::nullopt,
            std::nullopt,
            std::nullopt};
}

} // namespace

TEST(VexaSuiteCommandEnvelope, EncodesFieldNamesAndLeavesAbsentOptionalsOut)
{
    const auto bytes = sample().encoded();
    ASSERT_TRUE(bytes);
    const QJsonObject o = QJsonDocument::fromJson(*bytes).object();
    // QJsonObject keeps its keys sorted, so this list is alphabetical whatever order they were
    // inserted in. Comparing the complete list also shows that no key is written for an empty
    // optional.
    EXPECT_EQ(o.keys(), (QStringList{"id", "kind", "sourceApp", "targetApp", "timestamp"}));
    // QUuid::toString() gives lower case in braces by default, so the encoder has to produce this
    // bare upper-case form itself.
    EXPECT_EQ(o.value("id").toString(), QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    EXPECT_EQ(o.value("timestamp").toString(), QStringLiteral("2026-01-02T03:04:05Z"));
    EXPECT_EQ(o.value("sourceApp").toString(), QStringLiteral("VexaRAM"));
    EXPECT_EQ(o.value("kind").toString(), QStringLiteral("diskInspectLocks"));
    EXPECT_FALSE(bytes->contains('\n'));

    // Equal in every field once the time is cut to whole seconds.
    auto expected = sample();
    expected.timestamp = QDateTime::fromSecsSinceEpoch(1767323045, Qt::UTC);
    EXPECT_EQ(VexaSuiteCommandEnvelope::decode(*bytes), expected);

    // The time is already whole here, so the round trip must give back an identical value. The
    // spaces around the name show that text is not trimmed on the way.
    auto full = sample();
    full.targetPID = 4242;
    full.targetName = QStringLiteral(" Finder ");
    full.payload = QStringLiteral("/Volumes/Data");
    full.timestamp = expected.timestamp;
    EXPECT_EQ(VexaSuiteCommandEnvelope::decode(*full.encoded()), full);
}

TEST(VexaSuiteCommandEnvelope, DecodingIsStrict)
{
    // The closing brace is left off so that a case can append more members before it ends the
    // object.
    const QByteArray base =
        R"({"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","timestamp":"2026-01-02T03:04:05Z","sourceApp":"VexaRAM","targetApp":"VexaDisk","kind":"diskRefreshDrives")";
    struct Case {
        const char* name;
        QByteArray json;
        bool valid;
    } cases[] = {
        {"minimal", base + "}", true},
        {"nulls for optionals", base + R"(,"targetPID":null,"targetName":null,"payload":null})",
         true},
        {"unknown key", base + R"(,"extra":[1,2]})", true},
        {"lower-case id",
         R"({"id":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","timestamp":"2026-01-02T03:04:05Z","sourceApp":"VexaRAM","targetApp":"VexaDisk","kind":"diskRefreshDrives"})",
         true},
        {"fractional seconds",
         R"({"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","timestamp":"2026-01-02T03:04:05.5Z","sourceApp":"VexaRAM","targetApp":"VexaDisk","kind":"diskRefreshDrives"})",
         false},
        {"missing kind",
         R"({"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","timestamp":"2026-01-02T03:04:05Z","sourceApp":"VexaRAM","targetApp":"VexaDisk"})",
         false},
        {"unknown app",
         R"({"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","timestamp":"2026-01-02T03:04:05Z","sourceApp":"vexaram","targetApp":"VexaDisk","kind":"diskRefreshDrives"})",
         false},
        {"unknown kind",
         R"({"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","timestamp":"2026-01-02T03:04:05Z","sourceApp":"VexaRAM","targetApp":"VexaDisk","kind":"diskExplode"})",
         false},
        {"braced id",
         R"({"id":"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}","timestamp":"2026-01-02T03:04:05Z","sourceApp":"VexaRAM","targetApp":"VexaDisk","kind":"diskRefreshDrives"})",
         false},
        {"pid as text", base + R"(,"targetPID":"12"})", false},
        {"pid beyond 32 bits", base + R"(,"targetPID":4294967296})", false},
        {"payload as number", base + R"(,"payload":7})", false},
        {"not an object", "[]", false},
        {"not json", "{", false},
    };
    // Null counts as absent for an optional, but a value of the wrong type sinks the whole
    // envelope. The process ID 4294967296 is 2^32, which a plain cut to 32 bits would turn into 0
    // instead of refusing it.
    for (const Case& c : cases)
        EXPECT_EQ(VexaSuiteCommandEnvelope::decode(c.json).has_value(), c.valid) << c.name;
}
