/*
 * Checks the release log from file to display: the reader turns a file of one JSON object per line
 * into records, newest first, and the records supply localized texts, an identity and their JSON
 * form. Most tests write a small log to a temporary folder; the last reads the history in the
 * application bundle and holds it against the bundle's version and the version policy.
 */
#include "Utilities/VexaAppVersion.h"
#include "Utilities/VexaReleaseLogReader.h"
#include "Utilities/VexaVersionPolicy.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace {

// Uses the same file name on each call, so a second log in one folder replaces the first, and a
// path returned earlier then leads to the new content. The file is closed when f goes out of
// scope, so its content is written out before a caller reads it.
QString writeLog(const QTemporaryDir& dir, const QByteArray& content)
{
    const QString path = dir.filePath(QStringLiteral("release-log.jsonl"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    return path;
}

// Keeps the order of the records, so comparing the result checks the sorting as well as the
// selection.
QStringList summaries(const QList<VexaReleaseLogRecord>& records)
{
    QStringList out;
    for (const auto& r : records)
        out.append(r.summary);
    return out;
}

} // namespace

TEST(VexaReleaseLog, ReadsLinesNewestFirstSkippingBadOnes)
{
    QTemporaryDir dir;
    // A known key with a value of the wrong type drops its whole line instead of falling back to a
    // default: a build as text or as 1.5, a number among the details, a map entry that is no text
    // or no list. An unknown key such as "extra" does no harm, and neither do blank lines or a
    // CRLF ending.
    const QString path = writeLog(dir, R"({"app":"A","summary":"one"}
not json
{"app":"A","summary":"bad build","toBuild":"101"}
[{"app":"A"}]

{"app":"A","summary":"bad details","details":["x",1]}
{"app":"A","summary":"bad map","summary_i18n":{"tr":5}}
{"app":"A","summary":"bad list map","details_i18n":{"tr":"x"}}
{"app":"A","summary":"fraction","fromBuild":1.5}
{"app":"A","summary":"two","extra":{"ignored":true}}
{"app":"A","summary":"three"})"
                                       "\r\n");
    EXPECT_EQ(summaries(VexaReleaseLogReader::load(path)), (QStringList{"three", "two", "one"}));

    // Nothing to read is no error.
    EXPECT_TRUE(VexaReleaseLogReader::load(dir.filePath(QStringLiteral("missing"))).isEmpty());
    EXPECT_TRUE(VexaReleaseLogReader::load(writeLog(dir, "")).isEmpty());
    EXPECT_TRUE(VexaReleaseLogReader::load(QString()).isEmpty());
    EXPECT_TRUE(VexaReleaseLogReader::load(dir.path()).isEmpty()); // a folder
}

TEST(VexaReleaseLog, AbsentKeysTakeTheirDefaults)
{
    QTemporaryDir dir;
    // The section is present but null, which counts as absent: it reads as "Changed", just like a
    // key that is left out.
    const auto records =
        VexaReleaseLogReader::load(writeLog(dir, "{\"app\": \"VexaDisk\", \"section\": null}\n"));
    ASSERT_EQ(records.size(), 1);
    const VexaReleaseLogRecord& r = records[0];
    EXPECT_EQ(r.app, QStringLiteral("VexaDisk"));
    EXPECT_EQ(r.fromVersion, QStringLiteral("0.0.0"));
    EXPECT_EQ(r.toVersion, QStringLiteral("1.0.0"));
    EXPECT_EQ(r.fromBuild, 0);
    EXPECT_EQ(r.toBuild, 100);
    EXPECT_EQ(r.bumpKind, QStringLiteral("patch"));
    EXPECT_EQ(r.section, QStringLiteral("Changed"));
    EXPECT_TRUE(r.timestamp.isEmpty() && r.summary.isEmpty() && r.details.isEmpty() &&
                r.summaryI18n.isEmpty() && r.detailsI18n.isEmpty() && r.gitCommit.isEmpty());
}

TEST(VexaReleaseLog, FiltersByAppIgnoringCase)
{
    QTemporaryDir dir;
    const QString path = writeLog(dir, R"({"app":"VexaDisk","summary":"a"}
{"app":"Other","summary":"b"}
{"app":"VEXADISK","summary":"c"}
{"summary":"d"}
)");
    // The record "d" names no app, so a filter leaves it out, while loading without a filter
    // returns it.
    EXPECT_EQ(summaries(VexaReleaseLogReader::load(path, QStringLiteral("vexadisk"))),
              (QStringList{"c", "a"}));
    EXPECT_EQ(summaries(VexaReleaseLogReader::load(path)), (QStringList{"d", "c", "b", "a"}));
    // Case folding does not follow the user's locale (no dotless i under Turkish).
    const QString turkishPath = writeLog(dir, R"({"app":"VEXAISLE","summary":"i"})");
    EXPECT_EQ(VexaReleaseLogReader::load(turkishPath, QStringLiteral("vexaisle")).size(), 1);
}

TEST(VexaReleaseLog, LocalizedTextsFallBackInOrder)
{
    VexaReleaseLogRecord r;
    r.summary = QStringLiteral("plain");
    // The lookup goes from the language's own entry to its sister variant, then to English, then
    // to the plain summary. Here European Portuguese finds the Brazilian text and Traditional
    // Chinese the Simplified one; Turkish has neither an entry nor an English text yet and ends at
    // "plain".
    r.summaryI18n = {{QStringLiteral("pt-BR"), QStringLiteral("brasil")},
                     {QStringLiteral("de"), QString()},
                     {QStringLiteral("zh-Hans"), QStringLiteral("hans")}};
    EXPECT_EQ(r.localizedSummary(VexaLanguage::ptPT), QStringLiteral("brasil"));
    EXPECT_EQ(r.localizedSummary(VexaLanguage::ptBR), QStringLiteral("brasil"));
    EXPECT_EQ(r.localizedSummary(VexaLanguage::zhHant), QStringLiteral("hans"));
    EXPECT_EQ(r.localizedSummary(VexaLanguage::de), QStringLiteral("plain")); // empty entry skipped
    EXPECT_EQ(r.localizedSummary(VexaLanguage::tr), QStringLiteral("plain"));
    r.summaryI18n.insert(QStringLiteral("en"), QStringLiteral("english"));
    // With an English entry present, the empty German one leads there before the plain summary is
    // tried.
    EXPECT_EQ(r.localizedSummary(VexaLanguage::de), QStringLiteral("english"));

    r.details = {QStringLiteral("plain detail")};
    // An empty list counts as a missing translation, as an empty text does for the summary.
    r.detailsI18n = {{QStringLiteral("tr"), {}}, {QStringLiteral("en"), {QStringLiteral("e1")}}};
    EXPECT_EQ(r.localizedDetails(VexaLanguage::tr), QStringList{QStringLiteral("e1")});
    r.detailsI18n.remove(QStringLiteral("en"));
    EXPECT_EQ(r.localizedDetails(VexaLanguage::tr), QStringList{QStringLiteral("plain detail")});
}

TEST(VexaReleaseLog, IdentityShortDateAndRoundTrip)
{
    const VexaReleaseLogRecord r(
        QStringLiteral("2025-03-01T10:00:00Z"), QStringLiteral("VexaDisk"), QStringLiteral("1.0.0"),
        QStringLiteral("1.0.1"), 100, 101, QStringLiteral("patch"), QStringLiteral("Fixed"),
        QStringLiteral("s"), {QStringLiteral("d")}, {{QStringLiteral("tr"), QStringLiteral("ö")}},
        {{QStringLiteral("tr"), {QStringLiteral("ç")}}}, QStringLiteral("abc123"));
    EXPECT_EQ(r.shortDate(), QStringLiteral("2025-03-01"));
    // The identity joins timestamp, app, new version and new build with hyphens.
    EXPECT_EQ(r.id(), QStringLiteral("2025-03-01T10:00:00Z-VexaDisk-1.0.1-101"));
    // A stamp shorter than a full date comes back whole.
    VexaReleaseLogRecord shortStamp;
    shortStamp.timestamp = QStringLiteral("2025");
    EXPECT_EQ(shortStamp.shortDate(), QStringLiteral("2025"));

    const QJsonObject json = r.toJson();
    // One key for each of the 13 constructor arguments. A default record writes all 13 too, so
    // empty fields are not left out.
    EXPECT_EQ(json.keys().size(), 13);
    EXPECT_TRUE(json.contains(QStringLiteral("summary_i18n")));
    EXPECT_TRUE(json.contains(QStringLiteral("details_i18n")));
    EXPECT_EQ(VexaReleaseLogRecord::fromJson(json), r);
    EXPECT_EQ(VexaReleaseLogRecord().toJson().keys().size(), 13);
}

TEST(VexaReleaseLog, TheBundledHistoryMatchesTheBundleVersion)
{
    // The shipped history must describe the version the bundle carries, in +1 steps.
    const VexaBundle bundle(vexa::test::bundleDir());
    const auto records = VexaReleaseLogReader::loadBundled(QStringLiteral("VexaDisk"), bundle);
    ASSERT_FALSE(records.isEmpty());
    // If a "?" came back as the build number, it could not equal a build printed in digits, so the
    // comparison below would fail.
    const VexaAppVersion version =
        VexaAppVersion::current(bundle, QStringLiteral("?"), QStringLiteral("?"));
    // Records come newest first, so the first one has to describe the version in the bundle.
    EXPECT_EQ(records.first().toVersion, version.shortVersion);
    EXPECT_EQ(QString::number(records.first().toBuild), version.buildNumber);
    for (const auto& r : records) {
        const auto kind = fromRawValue<VexaVersionBumpKind>(r.bumpKind);
        // Stops the test here on an unknown kind, as *kind below needs a value.
        ASSERT_TRUE(kind.has_value()) << r.bumpKind.toStdString();
        // Parsing happens inside the check, so a malformed version fails it just as a wrong step
        // does.
        EXPECT_NO_THROW(VexaSemVer::validateTransition(VexaSemVer::parse(r.fromVersion),
                                                       VexaSemVer::parse(r.toVersion), *kind))
            << r.id().toStdString();
        EXPECT_FALSE(r.localizedSummary(VexaLanguage::en).isEmpty());
        EXPECT_FALSE(r.localizedSummary(VexaLanguage::tr).isEmpty());
        // A missing Turkish text falls back to the English or the plain one and so passes the
        // check for emptiness; only the comparison with the English text reveals it.
        EXPECT_NE(r.localizedSummary(VexaLanguage::tr), r.localizedSummary(VexaLanguage::en));
    }
    // A bundle without the resource has no history.
    QTemporaryDir dir;
    EXPECT_TRUE(VexaReleaseLogReader::loadBundled(std::nullopt, VexaBundle(dir.path())).isEmpty());
    EXPECT_TRUE(VexaReleaseLogReader::loadBundled(std::nullopt, VexaBundle()).isEmpty());
}
