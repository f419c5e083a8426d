#include "VexaDiskCLI.h"
#include "VexaDiskCLIJson.h"

#include "Utilities/VexaByteFormatter.h"
#include "Utilities/VexaPropertyList.h"

#include "VexaFakeTool.h"
#include "VexaHostileNames.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using vexa::test::FakeTool;

namespace {

using vexa::test::xmlPlist;

QString disk(const QString& id, const QString& media, bool internal, const QString& bus,
             const QString& extra = {})
{
    return u"<dict><key>DeviceIdentifier</key><string>%1</string><key>MediaName</key><string>%2</"
           u"string>"
           "<key>Size</key><integer>64000000000</integer><key>Internal</key><%3/>"
           "<key>Ejectable</key><%4/><key>BusProtocol</key><string>%5</string>%6</dict>"_s.arg(
               id, media, internal ? u"true"_s : u"false"_s, internal ? u"false"_s : u"true"_s, bus,
               extra);
}

// disk0 internal, disk4 a USB stick with a mounted volume, disk6 an attached image, disk7 a
// second USB disk.
void answerMachine(FakeTool& tool)
{
    tool.on(
        {u"list"_s, u"-plist"_s},
        xmlPlist(
            u"<dict><key>WholeDisks</key><array><string>disk0</string><string>disk4</string>"
            "<string>disk6</string><string>disk7</string></array><key>AllDisksAndPartitions</"
            "key><array>"
            "<dict><key>DeviceIdentifier</key><string>disk4</string><key>Partitions</key><array>"
            "<dict><key>DeviceIdentifier</key><string>disk4s1</string><key>MountPoint</"
            "key><string>/Volumes/USB</string></dict>"
            "</array></dict></array></dict>"_s));
    tool.on({u"info"_s, u"-plist"_s, u"disk0"_s},
            xmlPlist(disk(u"disk0"_s, u"Internal SSD"_s, true, u"NVMe"_s)));
    tool.on({u"info"_s, u"-plist"_s, u"disk4"_s},
            xmlPlist(disk(u"disk4"_s, u"SanDisk"_s, false, u"USB"_s)));
    tool.on({u"info"_s, u"-plist"_s, u"disk4s1"_s},
            xmlPlist(
                u"<dict><key>DeviceIdentifier</key><string>disk4s1</string><key>MountPoint</key>"
                "<string>/Volumes/USB</string><key>VolumeName</key><string>USB</string></dict>"_s));
    tool.on({u"info"_s, u"-plist"_s, u"disk6"_s},
            xmlPlist(disk(u"disk6"_s, u"img.iso"_s, false, u"Disk Image"_s)));
    tool.on({u"info"_s, u"-plist"_s, u"disk7"_s},
            xmlPlist(disk(u"disk7"_s, u"Ext \"HD\""_s, false, u"USB"_s)));
}

struct Case {
    QStringList args;
    int status;
    QString out; // expected standard output (exact), or a prefix when it ends with "*"
    QString err;
};

void check(const Case& c, const VexaDiskCLI::Outcome& o)
{
    const std::string where = c.args.join(u' ').toStdString();
    EXPECT_EQ(o.exitCode, c.status) << where;
    const QString out = QString::fromUtf8(o.out);
    if (c.out.endsWith(u'*'))
        EXPECT_TRUE(out.startsWith(c.out.chopped(1))) << where << ": " << out.toStdString();
    else
        EXPECT_EQ(out, c.out) << where;
    EXPECT_EQ(QString::fromUtf8(o.err), c.err) << where;
}

} // namespace

TEST(VexaDiskCLI, ArgumentLinesGiveTheirOutputStreamAndStatus)
{
    FakeTool tool(u"diskutil"_s);
    answerMachine(tool);
    tool.on({u"eject"_s, u"disk4"_s}, "Disk disk4 ejected\n");
    tool.on({u"eject"_s, u"disk7"_s}, "");
    const DiskDiscoveryEngine engine(tool.path());
    const QString usage = VexaDiskCLI::usageText() + u"\n"_s;
    const QString size = VexaByteFormatter::format(64'000'000'000);
    const QString version = u"vexadisk v1.0.0 (100) (CorvantOn Headless Disk Utility CLI)\n"_s;
    const QString unknownJson =
        u"{\"error\":\"Unknown command '--json'. Run `vexadisk --help`.\",\"ok\":false,"
        "\"summary\":\"Unknown command '--json'. Run `vexadisk --help`.\"}\n"_s;
    const Case cases[] = {
        {{}, 0, usage, {}},
        {{u"HELP"_s}, 0, usage, {}},
        {{u"-h"_s, u"--json"_s}, 0, usage, {}},
        {{u"--version"_s, u"--json"_s}, 0, version, {}},
        {{u"VERSION"_s}, 0, version, {}},
        {{u"--json"_s}, 2, unknownJson, {}},
        {{u"frob"_s}, 2, {}, u"Error: Unknown command 'frob'. Run `vexadisk --help`.\n"_s},
        {{u"--external"_s, u"list"_s},
         2,
         {},
         u"Error: Unknown command '--external'. Run `vexadisk --help`.\n"_s},
        {{u"eject"_s}, 2, {}, u"Error: Usage: vexadisk eject <disk-or-volume-id> [--json]\n"_s},
        {{u"eject"_s, u"--json"_s},
         2,
         u"{\"error\":\"Usage: vexadisk eject <disk-or-volume-id> [--json]\",\"ok\":false,"
         "\"summary\":\"Usage: vexadisk eject <disk-or-volume-id> [--json]\"}\n"_s,
         {}},
        {{u"eject"_s, u"--json"_s, u"/dev/disk4"_s},
         0,
         u"{\"identifier\":\"\\/dev\\/disk4\",\"ok\":true,\"summary\":\"Disk disk4 ejected\"}\n"_s,
         {}},
        {{u"eject"_s, u"disk7"_s}, 0, u"Ejected disk7.\n"_s, {}},
        {{u"List"_s},
         0,
         u"disk4\t[EXTERNAL]\tUSB\t64 GB\tSanDisk -> /Volumes/USB\n"
         "disk7\t[EXTERNAL]\tUSB\t64 GB\tExt \"HD\"\n"
         "disk6\t[IMAGE]\tDisk Image\t64 GB\timg.iso\n"
         "disk0\t[INTERNAL]\tNVMe\t64 GB\tInternal SSD\n"_s.replace(u"64 GB"_s, size),
         {}},
        {{u"LS"_s, u"--external"_s, u"--json"_s},
         0,
         u"{\"count\":3,\"disks\":[{\"busProtocol\":\"USB\"*"_s,
         {}},
    };
    for (const Case& c : cases)
        check(c, VexaDiskCLI::run(c.args, engine, u"v1.0.0 (100)"_s));
}

// Every command takes only its own options (--json, and --external for list), written exactly,
// and no extra argument: anything else is a usage error, and nothing is listed or ejected.
TEST(VexaDiskCLI, CommandsRefuseUnknownOptionsAndExtraArguments)
{
    FakeTool tool(u"diskutil"_s);
    answerMachine(tool);
    tool.on({u"eject"_s, u"disk4"_s}, "Disk disk4 ejected\n");
    const DiskDiscoveryEngine engine(tool.path());
    const vexa::test::ScopedEnv english("LANGUAGE", QByteArray("en"));
    const QString ejectUsage = u"Usage: vexadisk eject <disk-or-volume-id> [--json]"_s;
    const QString allUsage = u"Usage: vexadisk eject-all [--json]"_s;
    const QString listUsage = u"Usage: vexadisk list [--external] [--json]"_s;
    const Case cases[] = {
        {{u"list"_s, u"--extrnal"_s},
         2,
         {},
         u"Error: Unknown option '--extrnal'. "_s + listUsage + u"\n"_s},
        {{u"LIST"_s, u"--EXTERNAL"_s},
         2,
         {},
         u"Error: Unknown option '--EXTERNAL'. "_s + listUsage + u"\n"_s},
        {{u"ls"_s, u"-e"_s}, 2, {}, u"Error: Unknown option '-e'. "_s + listUsage + u"\n"_s},
        {{u"refresh"_s, u"--external"_s, u"disk4"_s},
         2,
         {},
         u"Error: Unexpected argument 'disk4'. "_s + listUsage + u"\n"_s},
        {{u"list"_s, u"--json"_s, u"--extrnal"_s},
         2,
         u"{\"error\":\"Unknown option '--extrnal'. "_s + listUsage +
             u"\",\"ok\":false,\"summary\":\"Unknown option '--extrnal'. "_s + listUsage +
             u"\"}\n"_s,
         {}},
        {{u"eject-all"_s, u"--dry-run"_s},
         2,
         {},
         u"Error: Unknown option '--dry-run'. "_s + allUsage + u"\n"_s},
        {{u"eject-all"_s, u"--json"_s, u"--dry-run"_s},
         2,
         u"{\"error\":\"Unknown option '--dry-run'. "_s + allUsage +
             u"\",\"ok\":false,\"summary\":\"Unknown option '--dry-run'. "_s + allUsage +
             u"\"}\n"_s,
         {}},
        {{u"eject-all"_s, u"disk4"_s},
         2,
         {},
         u"Error: Unexpected argument 'disk4'. "_s + allUsage + u"\n"_s},
        {{u"eject"_s, u"disk4"_s, u"--force"_s},
         2,
         {},
         u"Error: Unknown option '--force'. "_s + ejectUsage + u"\n"_s},
        {{u"eject"_s, u"--JSON"_s, u"disk4"_s},
         2,
         {},
         u"Error: Unknown option '--JSON'. "_s + ejectUsage + u"\n"_s},
        {{u"eject"_s, u"disk4"_s, u"disk7"_s},
         2,
         {},
         u"Error: Unexpected argument 'disk7'. "_s + ejectUsage + u"\n"_s},
        {{u"eject"_s, u""_s}, 2, {}, u"Error: "_s + ejectUsage + u"\n"_s},
        // Malformed identifiers: one line, not the disk tool's usage text.
        {{u"eject"_s, u"disk"_s}, 1, {}, u"Error: Invalid disk identifier: disk\n"_s},
        {{u"eject"_s, u"/dev/disk0s"_s}, 1, {}, u"Error: Invalid disk identifier: /dev/disk0s\n"_s},
        {{u"eject"_s, u"disk4s1s2"_s}, 1, {}, u"Error: Invalid disk identifier: disk4s1s2\n"_s},
        {{u"eject"_s, u"--json"_s, u"disk0s"_s},
         1,
         u"{\"error\":\"Invalid disk identifier: disk0s\",\"ok\":false,"
         "\"summary\":\"Invalid disk identifier: disk0s\"}\n"_s,
         {}},
    };
    for (const Case& c : cases)
        check(c, VexaDiskCLI::run(c.args, engine, {}));
    EXPECT_EQ(tool.calls(), QStringList()) << "a usage error ran the disk tool";

    check({{u"eject"_s, u"disk4"_s, u"--json"_s, u"--json"_s},
           0,
           u"{\"identifier\":\"disk4\",\"ok\":true,\"summary\":\"Disk disk4 ejected\"}\n"_s,
           {}},
          VexaDiskCLI::run({u"eject"_s, u"disk4"_s, u"--json"_s, u"--json"_s}, engine, {}));
}

// How a failed eject ends: status 3 when programs hold the disk (the disk tool's busy status,
// whatever its words, or its deferred eject), naming them in one line with their names escaped
// as the list escapes labels; in JSON the message whole. Other failures end with status 1, also
// one on a path with "busy" in it.
TEST(VexaDiskCLI, AFailedEjectNamesTheHoldersInOneLine)
{
    const vexa::test::ScopedEnv english("LANGUAGE", QByteArray("en"));
    // A holder's name with a line break, an escape sequence, a right-to-left override and a
    // byte that is no UTF-8.
    const QByteArray hostile = "ev\n\x1b[1m\xe2\x80\xaex\xffy (PID 12)";
    const QString shown = u"ev\\x0a\\x1b[1m\\u202ex\\xffy (PID 12)"_s;
    const QString busy = u"umount: /Volumes/USB: target is busy"_s;
    const struct {
        const char* what;
        int toolStatus;
        QByteArray toolOut, toolErr;
        int status;
        QString message; // in the text form, after "Error: "
    } cases[] = {
        {"busy volume, holders named",
         4,
         {},
         busy.toUtf8() + "; in use by " + hostile + ", sleep (PID 13) and 4 more\n",
         3,
         u"Could not eject disk7: "_s + busy + u"; in use by "_s + shown +
             u", sleep (PID 13) and 4 more"_s},
        {"busy volume, no holder seen",
         4,
         {},
         busy.toUtf8() + ".\n",
         3,
         u"Could not eject disk7: "_s + busy + u"."_s},
        {"busy volume, told by a translated umount",
         4,
         {},
         "umount: /Volumes/USB: hedef me\xc5\x9fgul.; in use by sleep (PID 13)\n",
         3,
         u"Could not eject disk7: umount: /Volumes/USB: hedef meşgul.; in use by sleep (PID 13)"_s},
        {"another failure on a path named busy",
         1,
         {},
         "umount: /Volumes/busy: not mounted.\n",
         1,
         u"Could not eject disk7: umount: /Volumes/busy: not mounted."_s},
        {"deferred eject", 3, hostile + "\n", "Disk disk7 is still in use\n", 3,
         u"disk7 is not ejected: it is still in use by "_s + shown +
             u" and will be detached when the last user closes it."_s},
        {"unknown disk",
         1,
         {},
         "Unable to find disk for disk7\n",
         1,
         u"Could not eject disk7: Unable to find disk for disk7"_s},
        {"refused",
         1,
         {},
         "Not authorized to eject /dev/sdc\n",
         1,
         u"Not authorized to eject disk7: no administrator approval was given."_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTool tool(u"diskutil"_s);
        tool.on({u"eject"_s, u"disk7"_s}, c.toolOut, c.toolStatus, c.toolErr);
        const DiskDiscoveryEngine engine(tool.path());
        check({{}, c.status, {}, u"Error: "_s + c.message + u"\n"_s},
              VexaDiskCLI::run({u"eject"_s, u"disk7"_s}, engine, {}));

        const auto json = VexaDiskCLI::run({u"eject"_s, u"disk7"_s, u"--json"_s}, engine, {});
        EXPECT_EQ(json.exitCode, c.status);
        EXPECT_EQ(json.out.count('\n'), 1);
        const QJsonObject reply = QJsonDocument::fromJson(json.out).object();
        EXPECT_FALSE(reply.value(u"ok"_s).toBool(true));
        // The names whole, as the JSON list gives labels: the byte that is no UTF-8 as \udcff.
        QString whole = c.message;
        whole.replace(shown, detail::decodeUtf8Losslessly(hostile.constData(), hostile.size()));
        EXPECT_EQ(json.out.contains("\\udcff"), c.message.contains(shown));
        EXPECT_EQ(reply.value(u"error"_s).toString(), whole);
        EXPECT_EQ(reply.value(u"summary"_s).toString(), whole);
    }
}

TEST(VexaDiskCLI, ListSummaryCountsExternalDisksWithoutImages)
{
    FakeTool tool(u"diskutil"_s);
    answerMachine(tool);
    const DiskDiscoveryEngine engine(tool.path());
    const auto o = VexaDiskCLI::run({u"refresh"_s, u"--json"_s, u"--external"_s}, engine, {});
    const QJsonObject reply = QJsonDocument::fromJson(o.out).object();
    EXPECT_EQ(reply.value(u"summary"_s).toString(), u"Detected 3 disk(s) (2 external)."_s);
    EXPECT_EQ(reply.value(u"count"_s).toInt(), 3);
}

// A list the disk tool could not give is no machine without disks: each command that needs the
// list fails, naming what is missing, and ejects nothing.
TEST(VexaDiskCLI, WithoutTheDiskToolEveryCommandSaysItIsMissing)
{
    const vexa::test::ScopedEnv english("LANGUAGE", QByteArray("en"));
    const DiskDiscoveryEngine engine(u"/nonexistent/diskutil"_s);
    const QString missing = u"Required executable '/nonexistent/diskutil' was not found."_s;
    const QString noList = u"The disk list could not be read: "_s + missing;
    // The error reply, as the JSON form writes it (every "/" as "\/").
    const auto reply = [](QString message) {
        message.replace(u"/"_s, u"\\/"_s);
        return u"{\"error\":\""_s + message + u"\",\"ok\":false,\"summary\":\""_s + message +
               u"\"}\n"_s;
    };
    const Case cases[] = {
        {{u"list"_s, u"--json"_s}, 1, reply(noList), {}},
        {{u"list"_s}, 1, {}, u"Error: "_s + noList + u'\n'},
        {{u"eject-all"_s, u"--json"_s}, 1, reply(noList), {}},
        {{u"eject-all"_s}, 1, {}, u"Error: "_s + noList + u'\n'},
    };
    for (const Case& c : cases)
        check(c, VexaDiskCLI::run(c.args, engine, {}));
    const auto failed = VexaDiskCLI::run({u"eject"_s, u"disk4"_s}, engine, {});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.startsWith("Error: "));
}

TEST(VexaDiskCLI, EjectAllGoesOnAfterAFailureAndReportsIt)
{
    FakeTool tool(u"diskutil"_s);
    answerMachine(tool);
    tool.on({u"eject"_s, u"disk4"_s}, "Disk disk4 ejected\n");
    tool.on({u"eject"_s, u"disk7"_s}, "", 1, "Resource busy\n");
    tool.on({u"eject"_s, u"disk6"_s}, "Disk disk6 ejected\n");
    const DiskDiscoveryEngine engine(tool.path());
    const vexa::test::ScopedEnv english("LANGUAGE", QByteArray("en"));
    const auto text = VexaDiskCLI::run({u"eject-all"_s}, engine, {});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.out, "Ejected 2 drive(s), 1 failed.\n");
    // The entry leads with the identifier (for programs); the message names the drive as the
    // list does, not by the tool's identifier.
    EXPECT_EQ(text.err, "  ! disk7: Could not eject Ext \"HD\": Resource busy\n");
    QStringList ejects;
    for (const QString& call : tool.calls())
        if (call.startsWith(u"eject"_s))
            ejects << call;
    // The internal disk is never a candidate; the rest in scan order.
    EXPECT_EQ(ejects, (QStringList{u"eject disk4"_s, u"eject disk7"_s, u"eject disk6"_s}));

    const auto json = VexaDiskCLI::run({u"eject-all"_s, u"--json"_s}, engine, {});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(json.out,
              "{\"ejected\":[\"disk4\",\"disk6\"],\"failed\":[\"disk7: Could not eject Ext "
              "\\\"HD\\\": Resource busy\"],\"ok\":false,\"summary\":\"Ejected 2 drive(s), 1 "
              "failed.\"}\n");
    EXPECT_TRUE(json.err.isEmpty());
}

TEST(VexaDiskCLIJson, SortsKeysEscapesSlashesAndKeepsIntegersExact)
{
    const QJsonObject object{
        {u"z"_s, 1},
        {u"a"_s, QJsonObject{{u"y"_s, u"/x\"\\\n\u0001ü"_s}, {u"b"_s, true}}},
        {u"m"_s, QJsonArray{qint64(9007199254740993LL), std::numeric_limits<qint64>::max()}}};
    EXPECT_EQ(vexaDiskCLIEncodeJson(object),
              "{\"a\":{\"b\":true,\"y\":\"\\/x\\\"\\\\\\n\\u0001\xc3\xbc\"},"
              "\"m\":[9007199254740993,9223372036854775807],\"z\":1}");
}

namespace {

// A copy of the real program in a bundle of its own, with the given Info.plist (none when
// empty) and no disk tool.
QString programInBundle(const QTemporaryDir& dir, const QByteArray& infoPlist)
{
    const QString contents = dir.filePath(u"Elsewhere.app/Contents"_s);
    QDir().mkpath(contents + u"/MacOS"_s);
    if (!infoPlist.isEmpty()) {
        QFile info(contents + u"/Info.plist"_s);
        info.open(QIODevice::WriteOnly);
        info.write(infoPlist);
    }
    const QString program = contents + u"/MacOS/vexadisk-cli"_s;
    QFile::copy(vexa::test::bundleProgram(u"vexadisk-cli"_s), program);
    return program;
}

} // namespace

TEST(VexaDiskCLIProgram, VersionComesFromTheBundleItRunsIn)
{
    QTemporaryDir bare, versioned;
    const auto fallback = vexa::test::run(programInBundle(bare, {}), {u"--version"_s, u"--json"_s});
    EXPECT_EQ(fallback.exitCode, 0);
    EXPECT_EQ(fallback.out, "vexadisk v1.0.0 (100) (CorvantOn Headless Disk Utility CLI)\n");

    const QByteArray info =
        xmlPlist(u"<dict><key>CFBundleShortVersionString</key><string>2.5.1</string>"
                 "<key>CFBundleVersion</key><string>77</string></dict>"_s);
    const auto own = vexa::test::run(programInBundle(versioned, info), {u"version"_s});
    EXPECT_EQ(own.out, "vexadisk v2.5.1 (77) (CorvantOn Headless Disk Utility CLI)\n");

    // Without its disk tool the program has no list, and says where it looked for the tool.
    const vexa::test::ScopedEnv english("LANGUAGE", QByteArray("en"));
    const QString program = programInBundle(bare, {});
    const auto list = vexa::test::run(program, {u"list"_s, u"--json"_s});
    EXPECT_EQ(list.exitCode, 1);
    const QJsonObject reply = QJsonDocument::fromJson(list.out).object();
    EXPECT_FALSE(reply.value(u"ok"_s).toBool(true));
    EXPECT_EQ(reply.value(u"error"_s).toString(),
              u"The disk list could not be read: Required executable '"_s +
                  QFileInfo(program).path().section(u'/', 0, -2) +
                  u"/Helpers/diskutil' was not found."_s);
}

// Where /proc is not mounted (a container, a chroot) the program cannot find the bundle it runs
// from, nor the disk tool in it: every command that needs the disk tool fails and says why,
// never "no disks".
TEST(VexaDiskCLIProgram, WithoutProcEveryCommandSaysWhatIsMissing)
{
    VEXA_REQUIRE_ROOT();
    const vexa::test::ScopedEnv english("LANGUAGE", QByteArray("en"));
    const QString missing =
        u"The bundled tool 'diskutil' cannot be found: /proc is not mounted here, so this "
        "program cannot tell which folder it was started from."_s;
    const QString noList = u"The disk list could not be read: "_s + missing;
    const struct Row {
        QStringList args;
        QString error;
        bool json;
    } rows[] = {
        {{u"list"_s, u"--json"_s}, noList, true},
        {{u"list"_s, u"--external"_s}, noList, false},
        {{u"eject-all"_s, u"--json"_s}, noList, true},
        {{u"eject"_s, u"disk9"_s, u"--json"_s}, missing, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.join(u' ').toStdString());
        // An empty file system in the place of /proc, in a mount namespace of the run's own.
        const auto result = vexa::test::runInOwnMountNamespace(
            u"mount -t tmpfs vexa-no-proc /proc || exit 99; exec \"$0\" \"$@\""_s,
            QStringList{vexa::test::bundleProgram(u"vexadisk-cli"_s)} + row.args);
        ASSERT_NE(result.exitCode, 99) << result.err.toStdString();
        EXPECT_EQ(result.exitCode, 1) << result.out.toStdString() << result.err.toStdString();
        if (row.json) {
            const QJsonObject reply = QJsonDocument::fromJson(result.out).object();
            EXPECT_FALSE(reply.value(u"ok"_s).toBool(true)) << result.out.toStdString();
            EXPECT_EQ(reply.value(u"error"_s).toString(), row.error);
        } else {
            EXPECT_EQ(QString::fromUtf8(result.err), u"Error: "_s + row.error + u'\n');
        }
    }
}

// Under limits too low to ask anything (descriptors, processes), a list fails and says why,
// in the program's failure form, never a list of disks that all "do not answer", nor one without
// disks, never a crash: the disk tool with a descriptor or three to spare (none for its askers'
// pipes, none to read the disks), the program with seven, and a normal user's program with one
// process (root's processes are not counted against it). Run with no descriptor of the test's
// beyond the standard streams.
TEST(VexaDiskCLIProgram, UnderLimitsTooLowToAskAListFailsInWords)
{
    VEXA_REQUIRE_ROOT();
    const vexa::test::ScopedEnv english("LANGUAGE", QByteArray("en"));
    const QString program = vexa::test::bundleProgram(u"vexadisk-cli"_s);
    const QString tool = vexa::test::bundleHelper(u"diskutil"_s);
    const QString cannotAsk =
        u"Cannot ask whether the disks and file systems answer: Too many open files"_s;
    const QString noList = u"The disk list could not be read: "_s;
    const struct Row {
        const char* what;
        QStringList command;
        bool cli;      // else the disk tool's list
        QString error; // what the error begins with
    } rows[] = {
        {"the disk tool, one descriptor to spare",
         {u"/usr/bin/prlimit"_s, u"--nofile=4"_s, tool, u"list"_s, u"-plist"_s}, false, cannotAsk},
        {"the disk tool, three to spare",
         {u"/usr/bin/prlimit"_s, u"--nofile=6"_s, tool, u"list"_s, u"-plist"_s}, false, cannotAsk},
        {"seven descriptors", {u"/usr/bin/prlimit"_s, u"--nofile=7"_s, program, u"list"_s}, true,
         noList + cannotAsk},
        {"one process, a normal user's",
         {u"/usr/bin/setpriv"_s, u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
          u"/usr/bin/prlimit"_s, u"--nproc=1"_s, program, u"list"_s},
         true, noList},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const bool json : {true, false}) {
            if (json && !row.cli)
                continue;
            const QStringList command =
                row.command + (json ? QStringList{u"--json"_s} : QStringList());
            const auto result = vexa::test::run(
                u"/bin/sh"_s,
                QStringList{u"-c"_s, u"exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; exec \"$@\""_s,
                            u"sh"_s} +
                    command);
            EXPECT_EQ(result.exitCode, 1) << result.out.toStdString() << result.err.toStdString();
            if (json) {
                const QJsonObject reply = QJsonDocument::fromJson(result.out).object();
                EXPECT_FALSE(reply.value(u"ok"_s).toBool(true)) << result.out.toStdString();
                EXPECT_TRUE(reply.value(u"error"_s).toString().startsWith(row.error))
                    << result.out.toStdString();
            } else {
                EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
                const QString said = QString::fromUtf8(result.err).trimmed().section(u'\n', -1);
                EXPECT_TRUE(said.startsWith(row.cli ? u"Error: "_s + row.error : row.error))
                    << result.err.toStdString();
            }
        }
    }
}

TEST(VexaDiskCLIProgram, InstallLinksTheProgramIntoTheUsersBin)
{
    QTemporaryDir home;
    QProcess install;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home.path());
    install.setProcessEnvironment(env);
    install.start(vexa::test::sourceDir() + u"/scripts/install-cli"_s, {vexa::test::bundleDir()});
    ASSERT_TRUE(install.waitForFinished(30000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    const QFileInfo link(home.filePath(u".local/bin/vexadisk"_s));
    EXPECT_TRUE(link.isSymLink());
    EXPECT_EQ(link.canonicalFilePath(),
              QFileInfo(vexa::test::bundleProgram(u"vexadisk-cli"_s)).canonicalFilePath());
    const auto version = vexa::test::run(link.absoluteFilePath(), {u"--version"_s});
    EXPECT_TRUE(version.out.startsWith("vexadisk v")) << version.out.toStdString();
}

// Every hostile name a message quotes (here: the holder of a deferred eject) is written by the
// one rule in the text form and whole in JSON.
TEST(VexaDiskCLI, TheTextFormWritesEachHostileNameByTheOneRule)
{
    const vexa::test::ScopedEnv english("LANGUAGE", QByteArray("en"));
    for (const vexa::test::HostileName& n : vexa::test::hostileNames()) {
        SCOPED_TRACE(n.what);
        FakeTool tool(u"diskutil"_s);
        tool.on({u"eject"_s, u"disk7"_s}, n.bytes + "\n", 3, "Disk disk7 is still in use\n");
        const DiskDiscoveryEngine engine(tool.path());
        const auto said = [](const QString& name) {
            return u"disk7 is not ejected: it is still in use by "_s + name +
                   u" and will be detached when the last user closes it."_s;
        };
        const auto text = VexaDiskCLI::run({u"eject"_s, u"disk7"_s}, engine, {});
        EXPECT_EQ(text.exitCode, 3);
        EXPECT_EQ(QString::fromUtf8(text.err), u"Error: "_s + said(n.shown) + u"\n"_s);
        const auto json = VexaDiskCLI::run({u"eject"_s, u"disk7"_s, u"--json"_s}, engine, {});
        EXPECT_EQ(QJsonDocument::fromJson(json.out).object().value(u"error"_s).toString(),
                  said(detail::decodeUtf8Losslessly(n.bytes.constData(), n.bytes.size())));
    }
}

namespace {

// Whether the process `pid` has ended (gone, or a zombie that holds nothing any more).
bool processEnded(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end < 0 || line.mid(end + 2, 1) == "Z";
}

} // namespace

// A signal to the program stops the disk tool it runs (the tool is in a process group of its
// own, out of reach of the terminal's Ctrl-C): the tool and what it started end, and the program
// says what the tool said was true, or that it said nothing, and fails. An eject's progress is
// shown to people as it comes, never in the JSON form.
TEST(VexaDiskCLIProgram, ASignalStopsTheRunningDiskToolAndTellsWhatIsTrue)
{
    const vexa::test::ScopedEnv english("LANGUAGE", QByteArray("en"));
    const struct {
        const char* what;
        int signal;
        bool json;
        // Shell lines run when the tool is asked to stop; none: it does not answer the request.
        QByteArray onStop;
        int status;
        QString message;
    } cases[] = {
        {"Ctrl-C, a tool that does not answer",
         SIGINT,
         false,
         {},
         1,
         u"Stopped: the disk tool was ended before it said what it had done; disk4 may be partly "
         u"unmounted."_s},
        {"SIGHUP, nothing unmounted", SIGHUP, false,
         "echo 'reason: stopped-before-unmount' >&2; "
         "echo 'stopped before anything was unmounted' >&2; exit 1",
         1, u"Could not eject disk4: stopped before anything was unmounted"_s},
        {"SIGTERM, the disk goes when its holder lets go", SIGTERM, true,
         "echo 'reason: stopped-detach-armed disk4' >&2; "
         "echo 'stopped part way; its volumes are unmounted and disk4 will be detached when its "
         "last user closes it' >&2; exit 1",
         3,
         u"Could not eject disk4: stopped part way; its volumes are unmounted and disk4 will be "
         u"detached when its last user closes it"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString pids = dir.filePath(u"pids"_s);
        // The stand-in starts a helper of its own, reports progress and waits for it; one that
        // does not answer the stop ignores SIGTERM, as its helper does.
        const QByteArray onStop =
            c.onStop.isEmpty() ? QByteArray("trap '' TERM") : "trap \"" + c.onStop + "\" TERM";
        const QString program = vexa::test::copyBundleWithDiskTool(
            dir.filePath(u"VexaDisk.app"_s),
            "[ \"$1\" = eject ] || exit 1\n" + onStop +
                "\n"
                "sleep 1000 &\n"
                "echo 'progress: writing 12000000 /media/USB' >&2\n"
                "echo \"$$ $!\" > '" +
                pids.toUtf8() + ".tmp' && mv '" + pids.toUtf8() + ".tmp' '" + pids.toUtf8() +
                "'\n"
                "while :; do wait; done\n");
        QProcess cli;
        QStringList args{u"eject"_s, u"disk4"_s};
        if (c.json)
            args << u"--json"_s;
        cli.start(program, args);
        ASSERT_TRUE(cli.waitForStarted());
        const auto ours = [&] {
            const QList<QByteArray> ids = vexa::test::readFile(pids).trimmed().split(' ');
            QList<qint64> result;
            for (const QByteArray& id : ids)
                if (id.toLongLong() > 1)
                    result << id.toLongLong();
            return result;
        };
        const bool toolRuns = vexa::test::waitUntil([&] { return QFile::exists(pids); }, 60000);
        const QList<qint64> started = ours();
        if (toolRuns)
            ::kill(pid_t(cli.processId()), c.signal);
        const bool cliEnded = cli.waitForFinished(60000);
        const bool toolEnded = vexa::test::waitUntil(
            [&] { return std::all_of(started.begin(), started.end(), processEnded); }, 60000);
        // Whatever went wrong, nothing of this row is left running.
        if (!started.isEmpty())
            ::kill(-pid_t(started.first()), SIGKILL);
        if (!cliEnded)
            cli.kill();
        ASSERT_TRUE(toolRuns);
        ASSERT_EQ(started.size(), 2);
        ASSERT_TRUE(cliEnded);
        EXPECT_TRUE(toolEnded);
        EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(cli.exitCode(), c.status);
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        if (c.json) {
            EXPECT_EQ(err.toStdString(), "");
            const QJsonObject reply = QJsonDocument::fromJson(out.toUtf8()).object();
            EXPECT_FALSE(reply.value(u"ok"_s).toBool(true));
            EXPECT_EQ(reply.value(u"error"_s).toString().toStdString(), c.message.toStdString());
        } else {
            EXPECT_EQ(out.toStdString(), "");
            EXPECT_EQ(err.toStdString(),
                      (u"Still writing to /media/USB: "_s + VexaByteFormatter::format(12000000) +
                       u" written so far…\n"_s + u"Error: "_s + c.message + u"\n"_s)
                          .toStdString());
        }
    }
}
