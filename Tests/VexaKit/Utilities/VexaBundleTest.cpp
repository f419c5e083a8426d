/*
 * Checks how a bundle is located, read and queried, using the bundle the build produced, small
 * ones assembled in temporary folders, and a full copy placed elsewhere. The test program plays
 * two roles: normally it runs the tests, but a copy of it placed in a bundle and started with the
 * probe variable only reports what it sees there as JSON, which the parent process compares with
 * the expected paths. The last checks look inside the bundle's programs with ldd and readelf.
 * Those tools, /bin/cp and /proc tie the tests to Linux.
 */
#include "Utilities/VexaBundle.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <plist/plist.h>

using namespace vexa::test;

namespace {

// When this test program is started with VEXA_BUNDLE_PROBE=1 (from a copy placed inside a
// bundle by the tests below), it prints what it sees of its own bundle as one JSON object and
// exits before any test runs.
[[maybe_unused]] const bool kProbeRan = [] {
    // This initializer runs in every start of the test program, before main(), so an ordinary run
    // has to leave here at once. On the probe path no QCoreApplication exists yet, and
    // VexaBundle::main() has to work without one.
    if (qEnvironmentVariable("VEXA_BUNDLE_PROBE") != QLatin1String("1"))
        return false;
    const VexaBundle& bundle = VexaBundle::main();
    const QJsonObject report{
        {QStringLiteral("isBundle"), bundle.isBundle()},
        {QStringLiteral("bundlePath"), bundle.bundlePath()},
        {QStringLiteral("identifier"), bundle.bundleIdentifier()},
        {QStringLiteral("name"), bundle.name()},
        {QStringLiteral("shortVersion"), bundle.shortVersionString()},
        {QStringLiteral("build"), bundle.bundleVersion()},
        {QStringLiteral("resources"), bundle.resourcesPath()},
        {QStringLiteral("releaseLog"),
         bundle.pathForResource(QStringLiteral("release-log"), QStringLiteral("jsonl"))},
        {QStringLiteral("helper"), bundle.helperPath(QStringLiteral("diskutil"))},
    };
    const QByteArray out = QJsonDocument(report).toJson(QJsonDocument::Compact);
    // Standard output must carry nothing but the JSON, because runProbe() parses all of it as one
    // document.
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    // _Exit() runs no static destructors or exit handlers and need not flush stdio, so without
    // this flush the report could be lost when stdout is a pipe.
    std::fflush(stdout);
    std::_Exit(0);
}();

// On Linux /proc/self/exe links to the file of the running process, so this gives the real program
// whatever the working directory or the name it was started by.
QString selfExecutable()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QJsonObject runProbe(const QString& program)
{
    // The child inherits this variable. Without it the copy would run the whole test suite,
    // including the test that started it. Output that is not valid JSON yields an empty object, so
    // the caller's comparisons fail instead of crashing.
    const vexa::test::ScopedEnv probe("VEXA_BUNDLE_PROBE", QByteArray("1"));
    const CommandResult r = run(program, {});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

using vexa::test::writeFile;

// A bundle folder with the given Info.plist bytes (none when empty).
QString makeBundle(const QTemporaryDir& dir, const QByteArray& infoPlist)
{
    // The space in the name makes each test using this folder also cover paths with spaces. The
    // name is the same on each call, so two different bundles need two temporary folders.
    const QString bundle = dir.filePath(QStringLiteral("Other App.app"));
    QDir().mkpath(bundle + QStringLiteral("/Contents/Resources/Sub"));
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    QDir().mkpath(bundle + QStringLiteral("/Contents/Helpers"));
    // Empty bytes mean that no file is written at all, which is not the same as an empty
    // Info.plist.
    if (!infoPlist.isEmpty())
        writeFile(bundle + QStringLiteral("/Contents/Info.plist"), infoPlist);
    return bundle;
}

// Writes the binary plist form through libplist, with a boolean and an unsigned integer next to
// the strings so that the reader's type handling can be checked.
QByteArray binaryInfoPlist()
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("com.corvanton.other"));
    plist_dict_set_item(dict, "CFBundleName", plist_new_string("Other"));
    plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string("2.3.4"));
    plist_dict_set_item(dict, "CFBundleVersion", plist_new_string("77"));
    plist_dict_set_item(dict, "Flag", plist_new_bool(1));
    plist_dict_set_item(dict, "Count", plist_new_uint(42));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    // QByteArray copies the bytes here, so the buffer allocated by plist_to_bin() can be released
    // right after. The dictionary owns the nodes set into it, and the single plist_free() releases
    // them all.
    QByteArray out(bytes, static_cast<qsizetype>(length));
    plist_to_bin_free(bytes);
    plist_free(dict);
    return out;
}

} // namespace

TEST(VexaBundle, BuiltBundleCarriesTheGeneratedInfo)
{
    const VexaBundle bundle(bundleDir());
    // Asserted first because the checks below would otherwise all fail for the same reason; the
    // message shows which path was tried.
    ASSERT_TRUE(bundle.hasInfo()) << bundle.infoPlistPath().toStdString();
    EXPECT_EQ(bundle.bundleIdentifier(), QStringLiteral("com.corvanton.vexadisk"));
    EXPECT_EQ(bundle.name(), QStringLiteral("VexaDisk"));
    EXPECT_EQ(bundle.displayName(), QStringLiteral("VexaDisk"));
    // Anchored at both ends: exactly three dot-separated numbers pass, while "1.4" or "1.4.2-beta"
    // would not. VexaAppVersion needs three components to form a semantic version.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"))
                    .match(bundle.shortVersionString())
                    .hasMatch())
        << bundle.shortVersionString().toStdString();
    EXPECT_FALSE(bundle.bundleVersion().isEmpty());
    EXPECT_EQ(bundle.helperPath(QStringLiteral("diskutil")),
              bundleDir() + QStringLiteral("/Contents/Helpers/diskutil"));
    EXPECT_EQ(bundle.executablePath(QStringLiteral("vexadisk-cli")),
              bundleDir() + QStringLiteral("/Contents/MacOS/vexadisk-cli"));
}

TEST(VexaBundle, ProgramOutsideABundleHasNone)
{
    // The test program itself lives in the build tree, not in a bundle.
    const VexaBundle& bundle = VexaBundle::main();
    // With no bundle, the path lookups give empty strings rather than paths relative to the
    // program's folder, so callers can test for emptiness.
    EXPECT_FALSE(bundle.isBundle());
    EXPECT_FALSE(bundle.hasInfo());
    EXPECT_TRUE(bundle.resourcesPath().isEmpty());
    EXPECT_TRUE(
        bundle.pathForResource(QStringLiteral("release-log"), QStringLiteral("jsonl")).isEmpty());
    EXPECT_TRUE(bundle.helperPath(QStringLiteral("diskutil")).isEmpty());
}

TEST(VexaBundle, FindsTheBundleOfAnExecutablePath)
{
    struct Case {
        const char* executable;
        const char* bundle; // nullptr: not inside a bundle
    };
    // What counts is the folder layout: the program must sit directly in Contents/MacOS or
    // Contents/Helpers, and the bundle is the folder above Contents. The .app suffix is not
    // required, as "Renamed Copy" shows, but Contents/Resources or a missing Contents level gives
    // no bundle. The test creates none of these bundle folders, so the answer has to come from the
    // path text.
    const Case cases[] = {
        {"/opt/x/VexaDisk.app/Contents/MacOS/VexaDisk", "/opt/x/VexaDisk.app"},
        {"/opt/x/VexaDisk.app/Contents/Helpers/diskutil", "/opt/x/VexaDisk.app"},
        {"/home/u/Applications/Renamed Copy/Contents/MacOS/vexadisk-cli",
         "/home/u/Applications/Renamed Copy"},
        {"/opt/x/VexaDisk.app/Contents/Resources/tool", nullptr},
        {"/opt/x/VexaDisk.app/MacOS/VexaDisk", nullptr},
        {"/usr/bin/true", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto bundle = VexaBundle::containingExecutable(QString::fromUtf8(c.executable));
        if (!c.bundle) {
            EXPECT_FALSE(bundle.has_value()) << c.executable;
            continue;
        }
        // Must stop the test on failure, since the next line dereferences the optional.
        ASSERT_TRUE(bundle.has_value()) << c.executable;
        EXPECT_EQ(bundle->bundlePath(), QString::fromUtf8(c.bundle)) << c.executable;
    }
}

TEST(VexaBundle, ReadsXmlAndBinaryInfoAndKeepsValueTypes)
{
    QTemporaryDir dir;
    // The short version is deliberately an integer and the build number has blanks around it, to
    // separate "the value is present" from "the value is usable text".
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.corvanton.other</string>
  <key>CFBundleName</key><string>Other</string>
  <key>CFBundleShortVersionString</key><integer>3</integer>
  <key>CFBundleVersion</key><string> 12 </string>
  <key>List</key><array><string>a</string><true/></array>
</dict></plist>)";
    const VexaBundle fromXml(makeBundle(dir, xml));
    ASSERT_TRUE(fromXml.hasInfo());
    EXPECT_EQ(fromXml.bundleIdentifier(), QStringLiteral("com.corvanton.other"));
    EXPECT_EQ(fromXml.displayName(), QStringLiteral("Other")); // no display name: the name
    // A version that is not a string is no version text; the value itself is kept.
    EXPECT_FALSE(fromXml.infoString(QStringLiteral("CFBundleShortVersionString")).has_value());
    EXPECT_EQ(fromXml.infoValue(QStringLiteral("CFBundleShortVersionString")).toLongLong(), 3);
    // The blanks survive here; trimming is done later, by VexaAppVersion::current().
    EXPECT_EQ(fromXml.bundleVersion(), QStringLiteral(" 12 ")); // values as written
    const QVariantList list = fromXml.infoValue(QStringLiteral("List")).toList();
    // Asserted because list[1] is read next. That element must stay a boolean and not turn into a
    // number or text.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].typeId(), QMetaType::Bool);

    // A second folder is needed because makeBundle() reuses the same bundle name; in the first one
    // it would write over the XML plist.
    QTemporaryDir dir2;
    const VexaBundle fromBinary(makeBundle(dir2, binaryInfoPlist()));
    ASSERT_TRUE(fromBinary.hasInfo());
    EXPECT_EQ(fromBinary.shortVersionString(), QStringLiteral("2.3.4"));
    EXPECT_EQ(fromBinary.bundleVersion(), QStringLiteral("77"));
    EXPECT_EQ(fromBinary.infoValue(QStringLiteral("Flag")).typeId(), QMetaType::Bool);
    EXPECT_EQ(fromBinary.infoValue(QStringLiteral("Count")).toLongLong(), 42);
}

TEST(VexaBundle, MissingOrBrokenInfoLeavesPathsWorking)
{
    // Each entry must end in hasInfo() being false, for a different reason: no file, truncated
    // XML, bytes that are no plist, and a well-formed plist whose root is a string. The third
    // gives its length explicitly (3 control bytes plus 7 letters is 10), since the leading zero
    // byte would otherwise end the text at once.
    const QByteArray broken[] = {
        QByteArray(),                                   // no Info.plist at all
        QByteArray("<plist><dict><key>CFBundleName</"), // cut short
        QByteArray("\x00\x01\x02garbage", 10),
        QByteArray("<plist version=\"1.0\"><string>not a dict</string></plist>"),
    };
    for (const QByteArray& info : broken) {
        QTemporaryDir dir;
        const QString path = makeBundle(dir, info);
        const VexaBundle bundle(path);
        // A bundle opened by its path still counts as one without readable info: text values come
        // back empty, but paths are built from the folder alone.
        EXPECT_TRUE(bundle.isBundle());
        EXPECT_FALSE(bundle.hasInfo());
        EXPECT_TRUE(bundle.bundleIdentifier().isEmpty());
        EXPECT_TRUE(bundle.shortVersionString().isEmpty());
        EXPECT_EQ(bundle.resourcesPath(), path + QStringLiteral("/Contents/Resources"));
    }
}

TEST(VexaBundle, ResolvesResourcesThatExist)
{
    QTemporaryDir dir;
    const QString path = makeBundle(dir, {});
    writeFile(path + QStringLiteral("/Contents/Resources/release-log.jsonl"), "{}\n");
    writeFile(path + QStringLiteral("/Contents/Resources/Sub/tr.json"), "{}");
    writeFile(path + QStringLiteral("/Contents/Resources/plain"), "x");
    const VexaBundle bundle(path);

    EXPECT_EQ(bundle.pathForResource(QStringLiteral("release-log"), QStringLiteral("jsonl")),
              path + QStringLiteral("/Contents/Resources/release-log.jsonl"));
    EXPECT_EQ(
        bundle.pathForResource(QStringLiteral("tr"), QStringLiteral("json"), QStringLiteral("Sub")),
        path + QStringLiteral("/Contents/Resources/Sub/tr.json"));
    EXPECT_EQ(bundle.pathForResource(QStringLiteral("plain")),
              path + QStringLiteral("/Contents/Resources/plain"));
    // A folder counts as a resource too, not just a regular file.
    EXPECT_EQ(bundle.pathForResource(QStringLiteral("Sub")),
              path + QStringLiteral("/Contents/Resources/Sub"));
    // Near misses give an empty string. The name without its extension does not match
    // release-log.jsonl, tr.json is not searched for below Resources unless "Sub" is given, and an
    // empty name does not return the Resources folder itself.
    EXPECT_TRUE(bundle.pathForResource(QStringLiteral("release-log")).isEmpty());
    EXPECT_TRUE(bundle.pathForResource(QStringLiteral("tr"), QStringLiteral("json")).isEmpty());
    EXPECT_TRUE(bundle.pathForResource(QString()).isEmpty());
}

TEST(VexaBundle, CopiedBundleFindsItselfFromWhereverItRuns)
{
    // Copy the built bundle somewhere else under another name, put this test program into the
    // copy and run it from there: it must see the copy, not the build tree.
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("Moved Apps/VexaDisk.app"));
    // Only the parent folder is created. If the target existed already, cp would put the bundle
    // inside it instead of giving it that name. The -a option keeps permissions and symbolic links
    // as they are.
    QDir().mkpath(QFileInfo(copy).absolutePath());
    const CommandResult cp =
        run(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), bundleDir(), copy});
    ASSERT_TRUE(cp.ok()) << cp.err.toStdString();
    const VexaBundle original(bundleDir());

    // Both program folders are tried because a helper has to find the same bundle as a main
    // program.
    for (const QString& where : {QStringLiteral("MacOS"), QStringLiteral("Helpers")}) {
        const QString probe =
            copy + QStringLiteral("/Contents/") + where + QStringLiteral("/probe");
        ASSERT_TRUE(QFile::copy(selfExecutable(), probe));
        // Adds the owner's execute bit to the permissions already there, since the copy is about
        // to be started.
        QFile::setPermissions(probe, QFile::permissions(probe) | QFileDevice::ExeOwner);
        const QJsonObject seen = runProbe(probe);
        EXPECT_TRUE(seen[QStringLiteral("isBundle")].toBool()) << where.toStdString();
        EXPECT_EQ(seen[QStringLiteral("bundlePath")].toString(), copy);
        EXPECT_EQ(seen[QStringLiteral("identifier")].toString(),
                  QStringLiteral("com.corvanton.vexadisk"));
        EXPECT_EQ(seen[QStringLiteral("shortVersion")].toString(), original.shortVersionString());
        EXPECT_EQ(seen[QStringLiteral("build")].toString(), original.bundleVersion());
        EXPECT_EQ(seen[QStringLiteral("resources")].toString(),
                  copy + QStringLiteral("/Contents/Resources"));
        EXPECT_EQ(seen[QStringLiteral("helper")].toString(),
                  copy + QStringLiteral("/Contents/Helpers/diskutil"));
        // The release log is compared only when the built bundle contains one; without it both
        // lookups would have nothing to find.
        if (!original.pathForResource(QStringLiteral("release-log"), QStringLiteral("jsonl"))
                 .isEmpty())
            EXPECT_EQ(seen[QStringLiteral("releaseLog")].toString(),
                      copy + QStringLiteral("/Contents/Resources/release-log.jsonl"));
        // The probe must be gone before the ldd loop below, which lists every executable in these
        // folders and would otherwise check the test program as if it belonged to the bundle.
        QFile::remove(probe);
    }

    // Every program of the copied bundle finds all its libraries (ldd only resolves them; the
    // programs themselves, the app among them, are not started).
    for (const QString& where : {QStringLiteral("MacOS"), QStringLiteral("Helpers")}) {
        const QDir programs(copy + QStringLiteral("/Contents/") + where);
        for (const QString& name : programs.entryList(QDir::Files | QDir::Executable)) {
            // ldd marks each library it cannot resolve with "not found", so the output is searched
            // for that text and the exit code is left out of it. A script or static program has no
            // such line and passes.
            const CommandResult r = run(QStringLiteral("/usr/bin/ldd"), {programs.filePath(name)});
            EXPECT_FALSE(r.out.contains("not found"))
                << name.toStdString() << ": " << r.out.toStdString();
        }
    }
}

TEST(VexaBundle, BundleProgramsDoNotPointIntoTheBuildTree)
{
    // A program that loads libraries from the build or source tree would break once the bundle
    // is copied elsewhere and the tree is gone.
    const QString buildTree = QStringLiteral(VEXA_TEST_BINARY_DIR);
    const QString sourceTree = sourceDir();
    QDirIterator it(bundleDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile f(file);
        // Every ELF file starts with the byte 0x7f and the letters ELF; other files are skipped,
        // as readelf could not read them. The literal is split because E is a hex digit and would
        // be taken into the \x7f escape.
        if (!f.open(QIODevice::ReadOnly) || f.read(4) != QByteArray("\x7f"
                                                                    "ELF"))
            continue;
        const CommandResult r =
            run(QStringLiteral("/usr/bin/readelf"), {QStringLiteral("-d"), file});
        ASSERT_TRUE(r.ok()) << r.err.toStdString();
        for (const QByteArray& line : r.out.split('\n')) {
            // RPATH and RUNPATH are the two dynamic entries that store library search folders
            // inside a program. An entry relative to the program, such as $ORIGIN/../lib, passes;
            // one naming the build or source tree fails.
            if (!line.contains("RPATH") && !line.contains("RUNPATH"))
                continue;
            EXPECT_FALSE(line.contains(buildTree.toUtf8()))
                << file.toStdString() << ": " << line.toStdString();
            EXPECT_FALSE(line.contains(sourceTree.toUtf8()))
                << file.toStdString() << ": " << line.toStdString();
        }
    }
}
