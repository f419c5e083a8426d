/*
 * Builds throwaway bundles around a hand-written Info.plist and checks how the version and build
 * number are derived from it. Each value is decided separately: a usable string is trimmed and
 * kept, otherwise the caller's fallback takes its place. The later tests read the built bundle and
 * the running program, then check which version texts convert to a three-part number.
 */
#include "Utilities/VexaAppVersion.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// A bundle whose Info.plist dictionary holds `entries` (raw XML between <dict> and </dict>).
QString bundleWithInfo(const QTemporaryDir& dir, const QByteArray& entries)
{
    const QString bundle = dir.filePath(QStringLiteral("App.app"));
    QDir().mkpath(bundle + QStringLiteral("/Contents"));
    QFile f(bundle + QStringLiteral("/Contents/Info.plist"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // The data reaches disk at the latest when f is destroyed on return, so the plist is complete
    // before the caller constructs a VexaBundle from the path.
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
            "</dict></plist>\n");
    return bundle;
}

// The fallbacks are fixed at 1.0.0 and 100, so seeing those in a result means the plist value was
// not used. The temporary folder is deleted on return, so the result must not need the bundle
// afterwards.
VexaAppVersion versionOf(const QByteArray& entries)
{
    QTemporaryDir dir;
    return VexaAppVersion::current(VexaBundle(bundleWithInfo(dir, entries)),
                                   QStringLiteral("1.0.0"), QStringLiteral("100"));
}

} // namespace

TEST(VexaAppVersion, TrimsInfoValuesAndFallsBackPerValue)
{
    const VexaAppVersion v =
        versionOf("<key>CFBundleShortVersionString</key><string>  2.0.1\n</string>");
    EXPECT_EQ(v.shortVersion, QStringLiteral("2.0.1"));
    EXPECT_EQ(v.buildNumber, QStringLiteral("100"));
    EXPECT_EQ(v.detailedDisplay(), QStringLiteral("v2.0.1 (100)"));
    EXPECT_EQ(v.tag(), QStringLiteral("v2.0.1"));

    struct Case {
        QByteArray entries;
        const char* version;
        const char* build;
    };
    // Only usable text counts. An empty or all-blank string, an integer and a boolean all lead to
    // the fallback: integer 3 gives 1.0.0, not "3". In the first row the version falls back while
    // the build stays 57, so one bad value does not discard the other.
    const Case cases[] = {
        {"<key>CFBundleShortVersionString</key><string></string>"
         "<key>CFBundleVersion</key><string>57</string>",
         "1.0.0", "57"},
        {"<key>CFBundleShortVersionString</key><string>   </string>", "1.0.0", "100"},
        {"<key>CFBundleShortVersionString</key><integer>3</integer>"
         "<key>CFBundleVersion</key><true/>",
         "1.0.0", "100"},
        {"", "1.0.0", "100"},
    };
    for (const Case& c : cases) {
        const VexaAppVersion got = versionOf(c.entries);
        EXPECT_EQ(got.shortVersion, QString::fromUtf8(c.version)) << c.entries.constData();
        EXPECT_EQ(got.buildNumber, QString::fromUtf8(c.build)) << c.entries.constData();
    }

    // A fallback is used as given, untrimmed; a bundle that is not there falls back too.
    EXPECT_EQ(VexaAppVersion::current(VexaBundle(), QStringLiteral(" 9 "), QStringLiteral("")),
              VexaAppVersion(QStringLiteral(" 9 "), QString()));
}

TEST(VexaAppVersion, ReadsTheBuiltBundleAndTheRunningProgram)
{
    const VexaBundle built(vexa::test::bundleDir());
    // The fallbacks "x" and "y" are not plausible versions, so a failed read of the built bundle
    // would show up in the comparisons below.
    const VexaAppVersion v =
        VexaAppVersion::current(built, QStringLiteral("x"), QStringLiteral("y"));
    EXPECT_EQ(v.shortVersion, built.shortVersionString());
    EXPECT_EQ(v.buildNumber, built.bundleVersion());
    EXPECT_TRUE(v.semVer().has_value());
    // The test program is not inside a bundle: the defaults answer.
    EXPECT_EQ(VexaAppVersion::current(),
              VexaAppVersion(QStringLiteral("1.0.0"), QStringLiteral("100")));
}

TEST(VexaAppVersion, SemVerOnlyForThreeComponents)
{
    // Two components give no value rather than 1.4.0, while a leading "v" is accepted: "v1.4.2"
    // becomes 1, 4, 2.
    EXPECT_FALSE(VexaAppVersion(QStringLiteral("1.4"), QStringLiteral("1")).semVer().has_value());
    EXPECT_EQ(VexaAppVersion(QStringLiteral("v1.4.2"), QStringLiteral("1")).semVer(),
              VexaSemVer(1, 4, 2));
}
