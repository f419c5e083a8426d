/*
 * Checks the catalog of app identities: its fixed numbering, the exact raw values used in JSON,
 * the looser matching of names, and how a running program finds out which app it is. Most tests
 * call the lookup functions directly. The last one needs a real process inside a real bundle, so
 * it copies this test program into one, starts it with an environment variable set and reads the
 * identity that the probe test prints.
 */
#include "Design/Emblems/VexaAppIdentity.h"
#include "Suite/VexaSuiteApp.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

using namespace VexaAppIdentities;

TEST(VexaAppIdentity, CatalogHasFixedCountGroupsAndPositions)
{
    // Stops the test if the catalog is shorter or longer, so the fixed positions read below are
    // not looked up in a wrong list.
    ASSERT_EQ(allCases<VexaAppIdentity>().size(), 82);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(number(allCases<VexaAppIdentity>()[i]), i);
    EXPECT_EQ(number(VexaAppIdentity::vexaDisk), 72);
    EXPECT_EQ(rawValue(VexaAppIdentity::vexaDisk), "vexadisk");
    EXPECT_EQ(id(VexaAppIdentity::vexaDisk), "vexadisk");
    // The group bounds are inclusive, hence the added one. The groups of 31, 18 and 33 add up to
    // the 82 entries.
    EXPECT_EQ(lastProductivity - firstProductivity + 1, 31);
    EXPECT_EQ(lastMedia - firstMedia + 1, 18);
    EXPECT_EQ(lastSystemNet - firstSystemNet + 1, 33);
    // vexaBrowser is a second name for the entry at position 56, not an entry of its own.
    EXPECT_EQ(vexaBrowser, allCases<VexaAppIdentity>()[56]);
}

TEST(VexaAppIdentity, RawValuesAreLowerCasedCaseNamesAndUnique)
{
    QSet<QString> seen;
    for (VexaAppIdentity app : allCases<VexaAppIdentity>()) {
        const QString name = caseName(app);
        ASSERT_TRUE(name.startsWith(QLatin1String("vexa"))) << name.toStdString();
        // Index 4 is the first character after the "vexa" prefix, and its capital marks where the
        // app's own name begins.
        ASSERT_TRUE(name.at(4).isUpper()) << name.toStdString();
        for (QChar c : name)
            ASSERT_TRUE(c.isLetterOrNumber() && c.unicode() < 128) << name.toStdString();
        EXPECT_EQ(rawValue(app), name.toLower());
        // Checked before the insert below, as the value would otherwise always be found.
        EXPECT_FALSE(seen.contains(rawValue(app))) << name.toStdString();
        seen.insert(rawValue(app));
        // Closes the circle from identity to raw value and back, which holds only while no two
        // apps share a value.
        EXPECT_EQ(fromRawValue<VexaAppIdentity>(rawValue(app)), app);
    }
}

// Letter case, surrounding spaces and aliases all make this lookup fail, unlike resolve, which
// accepts many spellings.
TEST(VexaAppIdentity, RawValueMatchIsExact)
{
    EXPECT_EQ(fromRawValue<VexaAppIdentity>(u"vexadisk"), VexaAppIdentity::vexaDisk);
    EXPECT_EQ(fromRawValue<VexaAppIdentity>(u"VexaDisk"), std::nullopt);
    EXPECT_EQ(fromRawValue<VexaAppIdentity>(u" vexadisk"), std::nullopt);
    EXPECT_EQ(fromRawValue<VexaAppIdentity>(u""), std::nullopt);
    EXPECT_EQ(fromRawValue<VexaAppIdentity>(u"vexabrowser"),
              std::nullopt); // an alias, not a raw value
}

TEST(VexaAppIdentity, JsonIsTheRawValueString)
{
    EXPECT_EQ(toJson(VexaAppIdentity::vexaDisk), QJsonValue(QStringLiteral("vexadisk")));
    EXPECT_EQ(fromJson(QJsonValue(QStringLiteral("vexaram"))), VexaAppIdentity::vexaRAM);
    EXPECT_EQ(fromJson(QJsonValue(QStringLiteral("VexaRAM"))), std::nullopt);
    // 72 is the position of vexaDisk, yet a number is refused: JSON holds the raw value string and
    // nothing else.
    EXPECT_EQ(fromJson(QJsonValue(72)), std::nullopt);
    EXPECT_EQ(fromJson(QJsonValue(QJsonArray{QStringLiteral("vexadisk")})), std::nullopt);
}

TEST(VexaAppIdentity, ResolveNames)
{
    using enum VexaAppIdentity;
    // Names are compared by their last part between dots, ignoring case, spaces and punctuation.
    // "com.corvanton.vexadisk." still ends in vexadisk, whereas "VexaDisk.app" ends in "app" and
    // "vexadisk-cli" becomes vexadiskcli, so neither matches.
    const struct {
        const char16_t* name;
        std::optional<VexaAppIdentity> expected;
    } cases[] = {
        {u"com.corvanton.vexadisk", vexaDisk},
        {u"VexaDisk", vexaDisk},
        {u"vexadisk", vexaDisk},
        {u"VEXA DISK", vexaDisk},
        {u"VEXA-DISK", vexaDisk},
        {u"com.corvanton.vexadisk.", vexaDisk},
        {u"VexaDisk.app", std::nullopt},
        {u"vexadisk-cli", std::nullopt},
        {u"", std::nullopt},
        {u"...", std::nullopt},
        {u"com.corvanton.", std::nullopt},
        // Upper-case I lower-cases to i whatever the user's locale (the suite runs in Turkish).
        {u"VEXAKILL", vexaKill},
        {u"VexaPDF", vexaPDF},
        {u"vexa_wifi", vexaWifi},
        // Other spellings of four apps.
        {u"VexaBrowser", vexaAgentBrowser},
        {u"com.corvanton.vexaagentbrowser", vexaAgentBrowser},
        {u"Vexa Tasks", vexaTask},
        {u"VexaTask Planner", vexaTask},
        {u"VexaNote", vexaNotes},
        {u"com.corvanton.vexacal", vexaCalendar},
        // Letters of other scripts are kept, so they do not vanish into a match.
        {u"vexadiskı", std::nullopt},
        {u"vexa\u00B7disk", vexaDisk},
        {u"Nothing", std::nullopt},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf16(c.name);
        EXPECT_EQ(resolve(name), c.expected) << name.toStdString();
    }
}

TEST(VexaAppIdentity, EveryAppResolvesFromItsNamesAndBundleIdentifier)
{
    for (VexaAppIdentity app : allCases<VexaAppIdentity>()) {
        const QString name = caseName(app);
        // The display name is the case name with a capital first letter. The upper-case check
        // below shows that no app depends on its inner capitals.
        const QString display = name.at(0).toUpper() + name.mid(1); // "VexaDisk"
        EXPECT_EQ(resolve(display), app) << display.toStdString();
        EXPECT_EQ(resolve(QStringLiteral("com.corvanton.") + rawValue(app)), app);
        EXPECT_EQ(resolve(display.toUpper()), app) << display.toStdString();
    }
}

TEST(VexaAppIdentity, RunningAppTakesTheFirstSourceThatResolves)
{
    using detail::identityOfRunningApp;
    // Wraps a text in an optional, so a row can tell a source that is absent from one that is
    // present but empty.
    const auto s = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    // All four sources name a different app here, so the result shows which is asked first.
    EXPECT_EQ(
        identityOfRunningApp(s("com.corvanton.vexadisk"), s("VexaRAM"), s("VexaKill"), "vexapulse"),
        VexaAppIdentity::vexaDisk);
    // An identifier that does not resolve passes on to the display name.
    EXPECT_EQ(identityOfRunningApp(s("org.example.tool"), s("VexaRAM"), s("VexaKill"), "x"),
              VexaAppIdentity::vexaRAM);
    EXPECT_EQ(identityOfRunningApp(std::nullopt, std::nullopt, s("Vexa Kill"), "x"),
              VexaAppIdentity::vexaKill);
    // An empty display name counts as unresolved and passes on, just like an absent one.
    EXPECT_EQ(identityOfRunningApp(std::nullopt, s(""), std::nullopt, "vexapulse"),
              VexaAppIdentity::vexaPulse);
    EXPECT_EQ(identityOfRunningApp(std::nullopt, std::nullopt, std::nullopt, "bash"), std::nullopt);
}

TEST(VexaAppIdentity, CurrentFallsBackToTheProcessName)
{
    // This test program is no app of the suite and sits in no bundle.
    EXPECT_EQ(current(), std::nullopt);
}

TEST(VexaAppIdentity, EverySuiteAppHasTheIdentityOfTheSameName)
{
    for (VexaSuiteApp suiteApp : allCases<VexaSuiteApp>()) {
        const QString name = rawValue(suiteApp); // "VexaDisk"
        const std::optional<VexaAppIdentity> app = resolve(name);
        ASSERT_TRUE(app.has_value()) << name.toStdString();
        // Compares the names themselves, because resolve also accepts aliases: a suite app that
        // reached its identity through an alias would end up with a different case name.
        EXPECT_EQ(caseName(*app), name.at(0).toLower() + name.mid(1));
        EXPECT_EQ(resolve(VexaSuiteApps::bundleIdentifier(suiteApp)), app);
    }
}

namespace {

// Tells the child process that it is a probe. In a normal run it is unset and the probe test
// returns at once.
constexpr const char* probeVariable = "VEXA_EMBLEM_IDENTITY_PROBE";

// Copies this test program into <dir>/<bundle>.app/Contents/MacOS/<program> with an Info.plist
// holding `info` (key, string value pairs), runs the probe in it and returns what it printed.
QString currentIdentityInBundle(const QTemporaryDir& dir, const QString& bundle,
                                const QString& program,
                                const QList<std::pair<QString, QString>>& info)
{
    // Each failure from here on returns a text in angle brackets, which equals no raw value, so
    // the caller's comparison fails and shows the step that went wrong.
    const QString contents = dir.path() + "/" + bundle + ".app/Contents";
    if (!QDir().mkpath(contents + "/MacOS"))
        return QStringLiteral("<no bundle>");
    QString plist = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n");
    // Keys and values go into the XML unescaped, so callers must keep them free of characters such
    // as & and <.
    for (const auto& [key, value] : info)
        plist += "<key>" + key + "</key><string>" + value + "</string>\n";
    plist += "</dict>\n</plist>\n";
    QFile file(contents + "/Info.plist");
    if (!file.open(QIODevice::WriteOnly) || file.write(plist.toUtf8()) < 0)
        return QStringLiteral("<no Info.plist>");
    // Closing flushes the file, which the child process has to find complete.
    file.close();

    const QString exe = contents + "/MacOS/" + program;
    // A real copy and not a link, so that the child's own /proc/self/exe lies inside the bundle.
    // QFile::copy does not overwrite, so each call on the same folder needs its own bundle name.
    if (!QFile::copy(QFileInfo("/proc/self/exe").symLinkTarget(), exe))
        return QStringLiteral("<no program>");
    // The lambda limits the variable to the time the child runs, so it is gone again when the
    // output is read.
    const vexa::test::CommandResult r = [&] {
        const vexa::test::ScopedEnv probe(probeVariable, QByteArray("1"));
        // The filter runs the probe test alone. Without it the child would run the bundle test too
        // and start further copies of itself.
        return vexa::test::run(exe, {"--gtest_filter=VexaAppIdentityProbe.*"});
    }();
    // The test framework prints lines of its own around the answer, so the marked line has to be
    // picked out: "current=vexadisk" without its first eight characters is "vexadisk".
    for (const QByteArray& line : r.out.split('\n')) {
        if (line.startsWith("current="))
            return QString::fromUtf8(line.mid(8));
    }
    return QStringLiteral("<no answer>");
}

} // namespace

// Prints the running app's identity when run as a probe by the test below; passes otherwise.
TEST(VexaAppIdentityProbe, PrintCurrent)
{
    if (qEnvironmentVariableIsEmpty(probeVariable))
        return;
    const std::optional<VexaAppIdentity> app = current();
    std::printf("current=%s\n", app ? qPrintable(rawValue(*app)) : "none");
}

TEST(VexaAppIdentity, CurrentReadsTheRunningBundle)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The identifier decides first.
    EXPECT_EQ(currentIdentityInBundle(dir, "A", "probe",
                                      {{"CFBundleIdentifier", "com.corvanton.vexadisk"},
                                       {"CFBundleDisplayName", "VexaRAM"}}),
              "vexadisk");
    // An identifier that names no app passes on to the display name, then the bundle name.
    EXPECT_EQ(currentIdentityInBundle(dir, "B", "probe",
                                      {{"CFBundleIdentifier", "org.example.tool"},
                                       {"CFBundleDisplayName", "Vexa Disk"},
                                       {"CFBundleName", "VexaRAM"}}),
              "vexadisk");
    // There is no display name here, so the bundle name is the next source after the identifier
    // that fails.
    EXPECT_EQ(currentIdentityInBundle(
                  dir, "C", "probe",
                  {{"CFBundleIdentifier", "org.example.tool"}, {"CFBundleName", "VexaKill"}}),
              "vexakill");
    // Nothing in the bundle resolves: the process name is the answer.
    EXPECT_EQ(currentIdentityInBundle(dir, "D", "vexapulse", {{"CFBundleName", "Tool"}}),
              "vexapulse");
    // An empty plist and a program called "probe" leave no source that names an app, and the probe
    // prints "none".
    EXPECT_EQ(currentIdentityInBundle(dir, "E", "probe", {}), "none");
}
