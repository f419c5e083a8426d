// vexadisk-cli end to end as root: the bundled program with the bundled disk tool, on loop disks
// the test makes itself.

#include "Utilities/VexaBundle.h"

#include "VexaTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using vexa::test::LoopDisk;
using vexa::test::run;

namespace {

QString cli()
{
    return vexa::test::bundleProgram(u"vexadisk-cli"_s);
}

} // namespace

TEST(VexaDiskCLIOnLoopDisks, ListsAndEjectsItsOwnDisks)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk first(32), second(32);
    ASSERT_TRUE(first.isValid() && second.isValid());
    ASSERT_TRUE(first.makeFileSystem(first.device(), u"ext4"_s, u"CliFirst"_s));
    const QString point = first.mount(first.device());
    ASSERT_FALSE(point.isEmpty());
    const QString firstId = vexa::test::bundledDiskIdForNode(first.device());
    const QString secondId = vexa::test::bundledDiskIdForNode(second.device());
    ASSERT_FALSE(firstId.isEmpty());
    ASSERT_FALSE(secondId.isEmpty());

    const auto text = run(cli(), {u"list"_s});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    const QString expectedLine = firstId + u"\t[IMAGE]\tDisk Image\t"_s;
    bool found = false;
    for (const QString& line : QString::fromUtf8(text.out).split(u'\n')) {
        if (line.startsWith(expectedLine)) {
            found = true;
            EXPECT_TRUE(line.endsWith(u" -> "_s + point)) << line.toStdString();
        }
        if (line.startsWith(u"disk0\t"_s))
            EXPECT_TRUE(line.startsWith(u"disk0\t[INTERNAL]\t"_s)) << line.toStdString();
    }
    EXPECT_TRUE(found) << text.out.toStdString();

    const auto json = run(cli(), {u"list"_s, u"--external"_s, u"--json"_s});
    ASSERT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.out.count('\n'), 1);
    EXPECT_TRUE(json.out.startsWith("{\"count\":"));
    QByteArray escapedPoint = "\"mountPoint\":\"" + point.toUtf8();
    escapedPoint.replace("/", "\\/");
    EXPECT_TRUE(json.out.contains(escapedPoint));
    QStringList ids;
    const QJsonObject reply = QJsonDocument::fromJson(json.out).object();
    for (const QJsonValue& d : reply.value(u"disks"_s).toArray())
        ids << d.toObject().value(u"id"_s).toString();
    EXPECT_TRUE(ids.contains(firstId));
    EXPECT_FALSE(ids.contains(u"disk0"_s));

    // A real JSON parser reads the reply.
    const QString python = QStandardPaths::findExecutable(u"python3"_s);
    VEXA_REQUIRE(!python.isEmpty(), "python3 is needed to check the JSON");
    const auto parsed =
        run(python,
            {u"-c"_s, u"import json,sys; d=json.load(sys.stdin); "
                      "print(d['ok'], d['count']==len(d['disks']), list(d)==sorted(d))"_s},
            json.out);
    EXPECT_EQ(parsed.out.trimmed(), "True True True") << parsed.err.toStdString();

    const auto eject = run(cli(), {u"eject"_s, firstId});
    EXPECT_EQ(eject.exitCode, 0) << eject.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(eject.out).trimmed(), u"Disk "_s + firstId + u" ejected"_s);
    EXPECT_FALSE(first.isAttached());

    const auto ejectDev = run(cli(), {u"eject"_s, u"/dev/"_s + secondId, u"--json"_s});
    EXPECT_EQ(ejectDev.exitCode, 0) << ejectDev.out.toStdString();
    EXPECT_TRUE(ejectDev.out.contains("\"identifier\":\"\\/dev\\/" + secondId.toUtf8() + "\""));
    EXPECT_FALSE(second.isAttached());

    const auto system = run(cli(), {u"eject"_s, u"disk0"_s});
    EXPECT_EQ(system.exitCode, 1);
    EXPECT_TRUE(system.err.startsWith("Error: "));
}

TEST(VexaDiskCLIOnLoopDisks, TakesTheNamesLinuxGivesDisksAndPartitions)
{
    VEXA_REQUIRE_ROOT();
    // Each name a person may type for a disk: its kernel name, its node, a partition's node
    // (which ejects the whole disk, as a volume identifier does).
    const struct {
        const char* kind;
        QString (*name)(const LoopDisk&);
    } cases[] = {
        {"kernel name", [](const LoopDisk& d) { return d.name(); }},
        {"node", [](const LoopDisk& d) { return d.device(); }},
        {"partition node", [](const LoopDisk& d) { return d.partition(2); }},
        {"partition kernel name", [](const LoopDisk& d) { return d.partition(1).mid(5); }},
    };
    for (const auto& c : cases) {
        LoopDisk disk(32, u"label: gpt\nsize=8MiB\nsize=8MiB\n"_s);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.partition(2), u"ext4"_s, u"Named"_s));
        ASSERT_FALSE(disk.mount(disk.partition(2)).isEmpty());
        const QString id = vexa::test::bundledDiskIdForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());

        // The text list names the disk's node after its five columns.
        const auto text = run(cli(), {u"list"_s});
        bool listed = false;
        for (const QString& line : QString::fromUtf8(text.out).split(u'\n'))
            if (line.startsWith(id + u'\t')) {
                listed = true;
                EXPECT_EQ(line.split(u'\t').value(5).section(u" -> "_s, 0, 0), disk.device())
                    << line.toStdString();
            }
        EXPECT_TRUE(listed) << text.out.toStdString();

        const QString typed = c.name(disk);
        const auto eject = run(cli(), {u"eject"_s, typed, u"--json"_s});
        EXPECT_EQ(eject.exitCode, 0) << c.kind << ": " << eject.out.toStdString();
        const QJsonObject reply = QJsonDocument::fromJson(eject.out).object();
        EXPECT_EQ(reply.value(u"identifier"_s).toString(), typed) << c.kind;
        EXPECT_EQ(reply.value(u"summary"_s).toString(), u"Disk "_s + id + u" ejected"_s) << c.kind;
        EXPECT_FALSE(disk.isAttached()) << c.kind;
    }

    // Names of nothing the tool lists, and texts that are no names at all, are refused
    // before anything runs.
    for (const QString& bad : {u"/dev/nosuchdisk9"_s, u"sdzz"_s, u"../../dev/loop0"_s,
                               u"/dev/loop0;reboot"_s, u"/sys/block/loop0"_s}) {
        const auto r = run(cli(), {u"eject"_s, bad});
        EXPECT_EQ(r.exitCode, 1) << bad.toStdString();
        EXPECT_TRUE(r.err.startsWith("Error: ") && r.err.contains(bad.toUtf8()))
            << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1);
    }
}
