#include "Engine/DiskDiscoveryEngine.h"
#include "Models/DiskOperationError.h"

#include "System/VexaProcessRunner.h"
#include "Utilities/VexaByteFormatter.h"
#include "Utilities/VexaCollator.h"
#include "VexaFakeTool.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using vexa::test::FakeTool;

namespace {

QString fixture(const QString& name)
{
    return QStringLiteral(VEXA_TEST_FIXTURES_DIR "/") + name;
}

QByteArray readFixture(const QString& name)
{
    QFile f(fixture(name));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

using vexa::test::xmlPlist;

// A fake disk tool that answers the scan of fixtures/scan: disk4s3 and disk5 fail.
void answerScan(FakeTool& tool)
{
    tool.onFile({u"list"_s, u"-plist"_s}, fixture(u"scan/list.plist"_s));
    for (const QString id :
         {u"disk0"_s, u"disk0s2"_s, u"disk1"_s, u"disk1s1"_s, u"disk1s5"_s, u"disk1s6"_s,
          u"disk4"_s, u"disk4s1"_s, u"disk4s2"_s, u"disk10"_s, u"disk6"_s, u"disk7"_s})
        tool.onFile({u"info"_s, u"-plist"_s, id}, fixture(u"scan/"_s + id + u".plist"_s));
    tool.on({u"info"_s, u"-plist"_s, u"disk4s3"_s}, "", 1, "Could not find disk");
    tool.on({u"info"_s, u"-plist"_s, u"disk5"_s}, "<plist><dict>", 1);
}

const DiskVolumeInfo* findVolume(const PhysicalDiskInfo& disk, const QString& id)
{
    for (const DiskVolumeInfo& v : disk.volumes)
        if (v.id == id)
            return &v;
    return nullptr;
}

} // namespace

TEST(DiskDiscoveryEngine, ScanRunsTheToolOncePerKeptIdentifierAndSkipsWhatTheRulesLeaveOut)
{
    FakeTool tool(u"diskutil"_s);
    answerScan(tool);
    const QList<PhysicalDiskInfo> disks = DiskDiscoveryEngine(tool.path()).scanAllDisks();

    // The list first, then one run about every kept identifier, which this tool does not
    // answer; then one run per identifier. Those overlap, so they may start in any order.
    const QStringList kept{u"disk0"_s,   u"disk0s2"_s, u"disk1"_s, u"disk10"_s,  u"disk1s1"_s,
                           u"disk1s5"_s, u"disk1s6"_s, u"disk4"_s, u"disk4s1"_s, u"disk4s2"_s,
                           u"disk4s3"_s, u"disk5"_s,   u"disk6"_s, u"disk7"_s};
    QStringList calls = tool.calls();
    ASSERT_GE(calls.size(), 2);
    EXPECT_EQ(calls.takeFirst(), u"list -plist"_s);
    QStringList atOnce = calls.takeFirst().split(u' ');
    EXPECT_EQ(atOnce.mid(0, 2), (QStringList{u"info"_s, u"-plist"_s}));
    atOnce = atOnce.mid(2);
    atOnce.sort();
    EXPECT_EQ(atOnce, kept);
    calls.sort();
    QStringList single;
    for (const QString& id : kept)
        single << u"info -plist "_s + id;
    EXPECT_EQ(calls, single);

    QStringList order;
    for (const PhysicalDiskInfo& d : disks)
        order << d.id;
    // External physical by number, then the non-internal image, then internal disks.
    EXPECT_EQ(order, (QStringList{u"disk4"_s, u"disk7"_s, u"disk10"_s, u"disk6"_s, u"disk0"_s,
                                  u"disk1"_s}));
}

// Within a group, identifiers keep the order of the user's collator in numeric mode, whether
// or not they are of the tool's own form (which is compared without loading the collator).
TEST(DiskDiscoveryEngine, SortOrdersIdentifiersAsTheCollatorDoes)
{
    const QStringList ids{u"disk10"_s,
                          u"disk4"_s,
                          u"Disk3"_s,
                          u"disk0"_s,
                          u"disk04"_s,
                          u"disk9s1"_s,
                          u"disk18446744073709551615"_s,
                          u"disk"_s,
                          u"disk2"_s,
                          u"disk9"_s,
                          u"diskA"_s,
                          u"disk1"_s,
                          u"disk100"_s};
    QList<PhysicalDiskInfo> disks;
    for (const QString& id : ids)
        disks << PhysicalDiskInfo(id, id, id, 1, false, false, false, false, false, false,
                                  DiskBusProtocol::usb, {}, {}, {});
    DiskDiscoveryEngine::sortDisks(disks);
    QStringList sorted;
    for (const PhysicalDiskInfo& d : disks)
        sorted << d.id;
    QStringList expected = ids;
    const QCollator collator = vexaUserCollator(Qt::CaseInsensitive, true);
    std::stable_sort(expected.begin(), expected.end(), [&](const QString& a, const QString& b) {
        return collator.compare(a, b) < 0;
    });
    EXPECT_EQ(sorted, expected);
    EXPECT_LT(sorted.indexOf(u"disk4"_s), sorted.indexOf(u"disk10"_s));
}

TEST(DiskDiscoveryEngine, ScanBuildsRecordsFromTheInfoDictionaries)
{
    FakeTool tool(u"diskutil"_s);
    answerScan(tool);
    const QList<PhysicalDiskInfo> disks = DiskDiscoveryEngine(tool.path()).scanAllDisks();
    ASSERT_EQ(disks.size(), 6);

    const PhysicalDiskInfo& usb = disks[0];
    EXPECT_EQ(usb.mediaName, u"SanDisk Ultra"_s);
    EXPECT_EQ(usb.deviceModel, u"SanDisk Ultra"_s);
    EXPECT_EQ(usb.sizeBytes, 64'000'000'000);
    EXPECT_EQ(usb.busProtocol, DiskBusProtocol::usb);
    EXPECT_EQ(usb.deviceNode, u"/dev/sdb"_s);
    EXPECT_EQ(usb.blockDevicePath(), u"/dev/sdb"_s);
    EXPECT_TRUE(usb.isExternalPhysical());
    ASSERT_EQ(usb.volumes.size(), 2); // the mounted EFI and the data volume; disk4s3 failed
    const DiskVolumeInfo* data = findVolume(usb, u"disk4s2"_s);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->name, u"Untitled 2"_s); // blank volume name: the media name
    EXPECT_EQ(data->mountPoint, u"/Volumes/USB"_s);
    EXPECT_EQ(data->fileSystem, DiskFileSystemKind::exFAT);
    EXPECT_EQ(data->totalBytes, 63'000'000'000);
    EXPECT_EQ(data->freeBytes, 0); // FreeSpace -5 wins over VolumeFreeSpace and is clamped
    EXPECT_EQ(data->deviceModel, u"SanDisk Ultra Media"_s);
    EXPECT_FALSE(data->isReadOnly);
    EXPECT_EQ(findVolume(usb, u"disk4s1"_s)->fileSystem, DiskFileSystemKind::fat32);

    const PhysicalDiskInfo& raw = disks[2]; // disk10: file system without partitions
    ASSERT_EQ(raw.volumes.size(), 1);
    EXPECT_EQ(raw.volumes[0].id, u"disk10"_s);
    EXPECT_EQ(raw.volumes[0].wholeDiskID, u"disk10"_s);
    EXPECT_EQ(raw.volumes[0].fileSystem, DiskFileSystemKind::linuxExt);

    EXPECT_TRUE(disks[1].volumes.isEmpty()); // disk7: nothing mounted, no partitions
    EXPECT_EQ(disks[1].busProtocol, DiskBusProtocol::sdCard);
    EXPECT_FALSE(disks[1].deviceNode.has_value()); // the tool named no node
    EXPECT_EQ(disks[1].blockDevicePath(), u"/dev/disk7"_s);

    const PhysicalDiskInfo& image = disks[3];
    EXPECT_TRUE(image.isDiskImage);
    EXPECT_FALSE(image.isVirtualAPFSContainer);
    EXPECT_EQ(image.busProtocol, DiskBusProtocol::diskImage);

    const PhysicalDiskInfo& internal = disks[4];
    EXPECT_TRUE(internal.containsBootVolume); // disk0, even without a boot volume
    EXPECT_EQ(internal.smartStatusText, u"Verified"_s);
    EXPECT_EQ(internal.busProtocol, DiskBusProtocol::appleFabric);
    ASSERT_EQ(internal.volumes.size(), 1);
    EXPECT_EQ(internal.volumes[0].name, u"disk0s2"_s); // empty media name: the id

    const PhysicalDiskInfo& container = disks[5];
    EXPECT_TRUE(container.isVirtualAPFSContainer);
    EXPECT_TRUE(container.containsBootVolume);
    ASSERT_EQ(container.volumes.size(), 3);
    const DiskVolumeInfo* dataVolume = findVolume(container, u"disk1s1"_s); // binary plist
    ASSERT_NE(dataVolume, nullptr);
    EXPECT_TRUE(dataVolume->isBootVolume);
    EXPECT_EQ(dataVolume->name, u"Macintosh HD - Data"_s);
    EXPECT_EQ(dataVolume->freeBytes, 200'000'000'000);
    EXPECT_EQ(dataVolume->uuid, u"AAAA-BBBB"_s);
    EXPECT_EQ(findVolume(container, u"disk1s5"_s)->totalBytes, 0); // size as text: missing
    const DiskVolumeInfo* preboot = findVolume(container, u"disk1s6"_s);
    EXPECT_EQ(preboot->totalBytes, 1000); // fraction cut off
    EXPECT_TRUE(preboot->isReadOnly);
}

// The info runs of a scan overlap, a few at a time: answers that come back in another order
// than asked (here the first disk's come last) still make the same records in the same order.
TEST(DiskDiscoveryEngine, OverlappingInfoRunsGiveTheSameRecordsAsTheirAnswers)
{
    FakeTool answers(u"diskutil"_s);
    answerScan(answers);
    const QList<PhysicalDiskInfo> expected = DiskDiscoveryEngine(answers.path()).scanAllDisks();
    ASSERT_EQ(expected.size(), 6);

    // In front of the same answers: each info run about one identifier marks itself running,
    // notes how many runs it sees going, and waits (at most 2 s) to see another one before it
    // answers.
    QTemporaryDir dir;
    const QString runs = dir.filePath(u"runs"_s);
    ASSERT_TRUE(QDir().mkpath(runs));
    const QString tool = dir.filePath(u"diskutil"_s);
    QFile script(tool);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nruns='" + runs.toUtf8() + "' answers='" + answers.path().toUtf8() +
                 "'\n" + R"(if [ "$1" = info ] && [ $# -eq 3 ]; then
  : > "$runs/$$"
  i=0
  while :; do
    n=$(ls "$runs" | grep -c '^[0-9]')
    echo "$n" >> "$runs/seen"
    { [ "$n" -ge 2 ] || [ $i -ge 20 ]; } && break
    i=$((i + 1)); sleep 0.1
  done
  case "$3" in disk0|disk0s2) sleep 0.5;; esac
  rm -f "$runs/$$"
fi
exec "$answers" "$@"
)");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QList<PhysicalDiskInfo> disks = DiskDiscoveryEngine(tool).scanAllDisks();
    ASSERT_EQ(disks.size(), expected.size());
    for (qsizetype i = 0; i < disks.size(); ++i)
        EXPECT_EQ(disks[i].toJson(), expected[i].toJson()) << disks[i].id.toStdString();

    QFile seen(dir.filePath(u"runs/seen"_s));
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    int most = 0;
    for (const QByteArray& line : seen.readAll().split('\n'))
        most = std::max(most, line.toInt());
    EXPECT_GE(most, 2) << "the info runs never overlapped";
    EXPECT_LE(most, DiskDiscoveryEngine::kConcurrentInfoRuns);
}

// One info run answers every identifier of a scan, in order: a dictionary, or a text where the
// tool could not answer. Any other answer to that run (a tool that takes one identifier at a
// time) sends the scan to one run per identifier, and the records stay the same.
TEST(DiskDiscoveryEngine, OneRunAnswersTheWholeScanOrEachIdentifierGetsItsOwn)
{
    const QString list =
        u"<dict><key>WholeDisks</key><array><string>disk2</string><string>disk3</string></array>"
        "<key>AllDisksAndPartitions</key><array>"
        "<dict><key>DeviceIdentifier</key><string>disk2</string><key>Partitions</key><array>"
        "<dict><key>DeviceIdentifier</key><string>disk2s1</string></dict>"
        "<dict><key>DeviceIdentifier</key><string>disk2s2</string></dict>"
        "<dict><key>DeviceIdentifier</key><string>disk2s3</string></dict></array></dict>"
        "<dict><key>DeviceIdentifier</key><string>disk3</string><key>Partitions</key><array/>"
        "</dict></array></dict>"_s;
    const QString disk2 = u"<dict><key>DeviceIdentifier</key><string>disk2</string>"
                          "<key>MediaName</key><string>Stick</string><key>Content</key>"
                          "<string>GPT</string><key>Size</key><integer>64000000</integer>"
                          "<key>BusProtocol</key><string>USB</string></dict>"_s;
    const QString disk2s1 = u"<dict><key>DeviceIdentifier</key><string>disk2s1</string>"
                            "<key>FilesystemType</key><string>exfat</string><key>VolumeName</key>"
                            "<string>ONE</string><key>MountPoint</key><string>/media/ONE</string>"
                            "<key>FreeSpace</key><integer>1000</integer></dict>"_s;
    const QString disk2s3 = u"<dict><key>DeviceIdentifier</key><string>disk2s3</string>"
                            "<key>FilesystemType</key><string>ext4</string></dict>"_s;
    const QString disk3 = u"<dict><key>DeviceIdentifier</key><string>disk3</string>"
                          "<key>Content</key><string>ext4</string><key>FilesystemType</key>"
                          "<string>ext4</string><key>Internal</key><true/></dict>"_s;
    const QStringList atOnce{u"info"_s,    u"-plist"_s,  u"disk2"_s, u"disk2s1"_s,
                             u"disk2s2"_s, u"disk2s3"_s, u"disk3"_s};
    // disk2s2 cannot be answered: its own run fails, the run about all names the reason.
    auto answerEach = [&](FakeTool& tool) {
        tool.on({u"list"_s, u"-plist"_s}, xmlPlist(list));
        tool.on({u"info"_s, u"-plist"_s, u"disk2"_s}, xmlPlist(disk2));
        tool.on({u"info"_s, u"-plist"_s, u"disk2s1"_s}, xmlPlist(disk2s1));
        tool.on({u"info"_s, u"-plist"_s, u"disk2s2"_s}, "", 1, "Could not find disk: disk2s2");
        tool.on({u"info"_s, u"-plist"_s, u"disk2s3"_s}, xmlPlist(disk2s3));
        tool.on({u"info"_s, u"-plist"_s, u"disk3"_s}, xmlPlist(disk3));
    };
    FakeTool eachAlone(u"diskutil"_s);
    answerEach(eachAlone);
    QList<QJsonObject> expected;
    for (const PhysicalDiskInfo& disk : DiskDiscoveryEngine(eachAlone.path()).scanAllDisks())
        expected << disk.toJson();
    ASSERT_EQ(expected.size(), 2);
    ASSERT_EQ(expected[0].value(u"volumes"_s).toArray().size(), 2); // disk2s1 and disk2s3

    const QString reason = u"<string>Could not find disk: disk2s2</string>"_s;
    const struct {
        const char* what;
        QByteArray out;
        int status;
        bool atOnce; // the scan took the answer of the one run
    } cases[] = {
        {"every answer in order",
         xmlPlist(u"<array>"_s + disk2 + disk2s1 + reason + disk2s3 + disk3 + u"</array>"_s), 0,
         true},
        {"a usage error", "", 2, false},
        {"a failed run",
         xmlPlist(u"<array>"_s + disk2 + disk2s1 + reason + disk2s3 + disk3 + u"</array>"_s), 1,
         false},
        {"the first identifier's dictionary", xmlPlist(disk2), 0, false},
        {"one answer short",
         xmlPlist(u"<array>"_s + disk2 + disk2s1 + reason + disk2s3 + u"</array>"_s), 0, false},
        {"an answer of another kind",
         xmlPlist(u"<array>"_s + disk2 + disk2s1 + u"<integer>1</integer>"_s + disk2s3 + disk3 +
                  u"</array>"_s),
         0, false},
        {"no property list", "Could not find disk", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTool tool(u"diskutil"_s);
        answerEach(tool);
        tool.on(atOnce, c.out, c.status);
        QList<QJsonObject> records;
        for (const PhysicalDiskInfo& disk : DiskDiscoveryEngine(tool.path()).scanAllDisks())
            records << disk.toJson();
        EXPECT_EQ(records, expected);
        const QStringList calls = tool.calls();
        ASSERT_GE(calls.size(), 2);
        EXPECT_EQ(calls[1], atOnce.join(u' '));
        EXPECT_EQ(calls.size(), c.atOnce ? 2 : 2 + 5);
    }
}

// A list that carries the info dictionaries ("DiskInfo") is the whole scan: no info run, and
// the same records as from info runs; a node it leaves out is one the tool could not answer.
TEST(DiskDiscoveryEngine, AListCarryingTheInfoDictionariesIsTheWholeScan)
{
    const QString partitions =
        u"<key>WholeDisks</key><array><string>disk2</string><string>disk3</string></array>"
        "<key>AllDisksAndPartitions</key><array>"
        "<dict><key>DeviceIdentifier</key><string>disk2</string><key>Partitions</key><array>"
        "<dict><key>DeviceIdentifier</key><string>disk2s1</string></dict>"
        "<dict><key>DeviceIdentifier</key><string>disk2s2</string></dict>"
        "<dict><key>Content</key><string>EFI</string>"
        "<key>DeviceIdentifier</key><string>disk2s3</string></dict></array></dict>"
        "<dict><key>DeviceIdentifier</key><string>disk3</string><key>Partitions</key><array/>"
        "</dict></array>"_s;
    const QString disk2 = u"<dict><key>DeviceIdentifier</key><string>disk2</string>"
                          "<key>MediaName</key><string>Stick</string><key>Content</key>"
                          "<string>GPT</string><key>Size</key><integer>64000000</integer>"
                          "<key>BusProtocol</key><string>USB</string></dict>"_s;
    const QString disk2s1 = u"<dict><key>DeviceIdentifier</key><string>disk2s1</string>"
                            "<key>FilesystemType</key><string>exfat</string><key>VolumeName</key>"
                            "<string>ONE</string><key>MountPoint</key><string>/media/ONE</string>"
                            "<key>FreeSpace</key><integer>1000</integer></dict>"_s;
    const QString disk2s3 = u"<dict><key>DeviceIdentifier</key><string>disk2s3</string>"
                            "<key>FilesystemType</key><string>vfat</string></dict>"_s;
    const QString disk3 = u"<dict><key>DeviceIdentifier</key><string>disk3</string>"
                          "<key>Content</key><string>ext4</string><key>FilesystemType</key>"
                          "<string>ext4</string><key>Internal</key><true/></dict>"_s;

    // Each asked alone: disk2s2 cannot be answered, disk2s3 (an unmounted EFI partition) is
    // never asked about.
    FakeTool eachAlone(u"diskutil"_s);
    eachAlone.on({u"list"_s, u"-plist"_s}, xmlPlist(u"<dict>"_s + partitions + u"</dict>"_s));
    eachAlone.on({u"info"_s, u"-plist"_s, u"disk2"_s}, xmlPlist(disk2));
    eachAlone.on({u"info"_s, u"-plist"_s, u"disk2s1"_s}, xmlPlist(disk2s1));
    eachAlone.on({u"info"_s, u"-plist"_s, u"disk2s2"_s}, "", 1, "Could not find disk: disk2s2");
    eachAlone.on({u"info"_s, u"-plist"_s, u"disk3"_s}, xmlPlist(disk3));
    QList<QJsonObject> expected;
    for (const PhysicalDiskInfo& disk : DiskDiscoveryEngine(eachAlone.path()).scanAllDisks())
        expected << disk.toJson();
    ASSERT_EQ(expected.size(), 2);
    ASSERT_EQ(expected[0].value(u"volumes"_s).toArray().size(), 1); // disk2s1

    FakeTool carrying(u"diskutil"_s);
    carrying.on({u"list"_s, u"-plist"_s},
                xmlPlist(u"<dict>"_s + partitions + u"<key>DiskInfo</key><dict>"_s +
                         u"<key>disk2</key>"_s + disk2 + u"<key>disk2s1</key>"_s + disk2s1 +
                         u"<key>disk2s3</key>"_s + disk2s3 + u"<key>disk3</key>"_s + disk3 +
                         u"</dict></dict>"_s));
    QList<QJsonObject> records;
    for (const PhysicalDiskInfo& disk : DiskDiscoveryEngine(carrying.path()).scanAllDisks())
        records << disk.toJson();
    EXPECT_EQ(records, expected);
    EXPECT_EQ(carrying.calls(), QStringList{u"list -plist"_s});
}

TEST(DiskDiscoveryEngine, ScanWithoutAUsableToolIsEmpty)
{
    QTemporaryDir dir;
    const QString notExecutable = dir.filePath(u"diskutil"_s);
    QFile f(notExecutable);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\necho ran > " + dir.filePath(u"ran"_s).toUtf8() + "\n");
    f.close();
    EXPECT_TRUE(DiskDiscoveryEngine(notExecutable).scanAllDisks().isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(u"ran"_s)));
    EXPECT_TRUE(DiskDiscoveryEngine(dir.filePath(u"missing"_s)).scanAllDisks().isEmpty());

    FakeTool failing(u"diskutil"_s);
    failing.on({u"list"_s, u"-plist"_s}, readFixture(u"scan/list.plist"_s), 1);
    EXPECT_TRUE(DiskDiscoveryEngine(failing.path()).scanAllDisks().isEmpty());
    FakeTool garbage(u"diskutil"_s);
    garbage.on({u"list"_s, u"-plist"_s}, "not a property list");
    EXPECT_TRUE(DiskDiscoveryEngine(garbage.path()).scanAllDisks().isEmpty());
    EXPECT_EQ(garbage.calls().size(), 1);
}

TEST(DiskDiscoveryEngine, WholeDiskIdentifiersFromEitherKey)
{
    EXPECT_EQ(
        DiskDiscoveryEngine::parseWholeDiskIdentifiers(readFixture(u"scan/list.plist"_s)).size(),
        7);
    EXPECT_EQ(DiskDiscoveryEngine::parseWholeDiskIdentifiers(xmlPlist(
                  u"<dict><key>WholeDisks</key><array><string>disk0</string><string>disk4</string>"
                  "<string>disk0</string></array></dict>"_s)),
              (QStringList{u"disk0"_s, u"disk4"_s, u"disk0"_s}));
    EXPECT_EQ(DiskDiscoveryEngine::parseWholeDiskIdentifiers(
                  xmlPlist(u"<dict><key>AllDisksAndPartitions</key><array>"
                           "<dict><key>DeviceIdentifier</key><string>disk3</string></dict><dict/>"
                           "<dict><key>DeviceIdentifier</key><string>disk2</string></dict>"
                           "</array></dict>"_s)),
              (QStringList{u"disk3"_s, u"disk2"_s}));
    EXPECT_TRUE(DiskDiscoveryEngine::parseWholeDiskIdentifiers(xmlPlist(u"<array/>"_s)).isEmpty());
    EXPECT_TRUE(DiskDiscoveryEngine::parseWholeDiskIdentifiers("garbage").isEmpty());
}

TEST(DiskDiscoveryEngine, PartitionSkipRules)
{
    const QByteArray list = readFixture(u"scan/list.plist"_s);
    EXPECT_EQ(DiskDiscoveryEngine::parsePartitionIdentifiers(list, u"disk0"_s),
              QStringList{u"disk0s2"_s});
    EXPECT_EQ(DiskDiscoveryEngine::parsePartitionIdentifiers(list, u"disk1"_s),
              (QStringList{u"disk1s1"_s, u"disk1s5"_s, u"disk1s6"_s}));
    EXPECT_EQ(DiskDiscoveryEngine::parsePartitionIdentifiers(list, u"disk4"_s),
              (QStringList{u"disk4s1"_s, u"disk4s2"_s, u"disk4s3"_s}));
    EXPECT_TRUE(DiskDiscoveryEngine::parsePartitionIdentifiers(list, u"DISK4"_s).isEmpty());

    const QByteArray recovery = xmlPlist(
        u"<dict><key>AllDisksAndPartitions</key><array><dict>"
        "<key>DeviceIdentifier</key><string>disk2</string><key>Partitions</key><array>"
        "<dict><key>DeviceIdentifier</key><string>disk2s1</string><key>Content</"
        "key><string>Apple_APFS_Recovery</string></dict>"
        "<dict><key>DeviceIdentifier</key><string>disk2s2</string><key>Content</"
        "key><string>Apple_APFS_ISC</string><key>MountPoint</key><string>/x</string></dict>"
        "<dict><key>DeviceIdentifier</key><string>disk2s3</string><key>Content</"
        "key><string>EFI</string><key>MountPoint</key><string></string></dict>"
        "</array><key>APFSVolumes</key><array>"
        "<dict><key>DeviceIdentifier</key><string>disk2s9</string><key>VolumeName</"
        "key><string>Update</string></dict>"
        "</array></dict></array></dict>"_s);
    EXPECT_EQ(DiskDiscoveryEngine::parsePartitionIdentifiers(recovery, u"disk2"_s),
              QStringList{u"disk2s2"_s});
}

TEST(DiskDiscoveryEngine, VolumeFieldsFollowTheirFallbacks)
{
    QVariantMap info{{u"DeviceIdentifier"_s, u"disk9s1"_s},
                     {u"MediaName"_s, u""_s},
                     {u"FilesystemType"_s, u"msdos"_s},
                     {u"Content"_s, u"Apple_HFS"_s},
                     {u"Size"_s, qint64(4096)},
                     {u"VolumeFreeSpace"_s, 1024.9},
                     {u"Removable"_s, true},
                     {u"Writable"_s, false},
                     {u"VirtualOrPhysical"_s, u"Virtual"_s},
                     {u"MountPoint"_s, u"  "_s}};
    auto v = DiskDiscoveryEngine::buildVolumeInfo(info, u"disk9"_s);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->wholeDiskID, u"disk9"_s);
    EXPECT_EQ(v->name, u"disk9s1"_s);
    EXPECT_FALSE(v->mountPoint.has_value()); // only blanks
    EXPECT_FALSE(v->isMounted);
    EXPECT_EQ(v->fileSystemRaw, u"msdos"_s);
    EXPECT_EQ(v->fileSystem, DiskFileSystemKind::fat32);
    EXPECT_EQ(v->totalBytes, 4096);
    EXPECT_EQ(v->freeBytes, 1024);
    EXPECT_TRUE(v->isRemovable);
    EXPECT_TRUE(v->isReadOnly);
    EXPECT_TRUE(v->isDiskImage); // virtual with no bus text
    EXPECT_EQ(v->busProtocol, DiskBusProtocol::diskImage);
    EXPECT_FALSE(v->uuid.has_value());
    EXPECT_EQ(v->deviceModel, u""_s);

    info[u"BusProtocol"_s] = u"USB"_s;
    info[u"WritableVolume"_s] = u"no"_s; // wrong type: missing
    info[u"Writable"_s] = true;
    v = DiskDiscoveryEngine::buildVolumeInfo(info, u"disk9"_s);
    EXPECT_FALSE(v->isDiskImage);
    EXPECT_EQ(v->busProtocol, DiskBusProtocol::usb);
    EXPECT_FALSE(v->isReadOnly);

    EXPECT_FALSE(DiskDiscoveryEngine::buildVolumeInfo({{u"DeviceIdentifier"_s, u""_s}}, u"d"_s));
    EXPECT_FALSE(DiskDiscoveryEngine::buildVolumeInfo({{u"DeviceIdentifier"_s, 4}}, u"d"_s));
    EXPECT_FALSE(DiskDiscoveryEngine::buildPhysicalDiskInfo({}, {}));
}

TEST(DiskDiscoveryEngine, NumbersBeyondSignedRangeAreCapped)
{
    const QVariantMap info{{u"DeviceIdentifier"_s, u"disk3"_s},
                           {u"TotalSize"_s, QVariant::fromValue<qulonglong>(~0ULL)}};
    const auto d = DiskDiscoveryEngine::buildPhysicalDiskInfo(info, {});
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->sizeBytes, std::numeric_limits<qint64>::max());
    EXPECT_EQ(d->mediaName, u"disk3"_s); // no media name: the id
    EXPECT_EQ(d->deviceModel, u"disk3"_s);
}

TEST(DiskDiscoveryEngine, SanitizesIdentifiers)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {u"/dev/rdisk4s1"_s, u"disk4s1"_s},
        {u"  disk4 \n"_s, u"disk4"_s},
        {u"/dev/disk4"_s, u"disk4"_s},
        {u"x/dev/disk4"_s, u""_s},
        {u"rdisk4"_s, u""_s},
        {u"Disk4"_s, u""_s},
        {u"disk4;x"_s, u""_s},
        {u"disk 4"_s, u""_s},
        {u"disk"_s, u"disk"_s},
        {u"disk4s1/dev/"_s, u"disk4s1"_s},
        {u""_s, u""_s},
        {u"diskk"_s, u"diskk"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiskDiscoveryEngine::sanitizeDiskIdentifier(c.in), c.out) << c.in.toStdString();
}

TEST(DiskDiscoveryEngine, ActionsRunTheToolWithSanitisedIdentifiers)
{
    FakeTool tool(u"diskutil"_s);
    tool.on({u"eject"_s, u"disk4"_s}, "Disk disk4 ejected\n");
    tool.on({u"mount"_s, u"disk4s1"_s}, "  Volume USB on disk4s1 mounted \n");
    tool.on({u"unmountDisk"_s, u"disk4"_s}, "Unmount of all volumes on disk4 was successful\n");
    tool.on({u"unmount"_s, u"disk4s1"_s}, "ok\n");
    const DiskDiscoveryEngine engine(tool.path());
    EXPECT_EQ(engine.eject(u"/dev/disk4"_s), u"Disk disk4 ejected"_s);
    EXPECT_EQ(engine.mount(u"disk4s1"_s), u"Volume USB on disk4s1 mounted"_s);
    EXPECT_EQ(engine.unmount(u"/dev/rdisk4"_s, true),
              u"Unmount of all volumes on disk4 was successful"_s);
    EXPECT_EQ(engine.unmount(u"disk4s1"_s, false), u"ok"_s);
    EXPECT_EQ(tool.calls(), (QStringList{u"eject disk4"_s, u"mount disk4s1"_s,
                                         u"unmountDisk disk4"_s, u"unmount disk4s1"_s}));
}

TEST(DiskDiscoveryEngine, FailuresCarryTheReason)
{
    FakeTool tool(u"diskutil"_s);
    tool.on({u"eject"_s, u"disk4"_s}, "only stdout\n", 1);
    tool.on({u"mount"_s, u"disk4s1"_s}, "only stdout\n", 1);
    tool.on({u"unmountDisk"_s, u"disk4"_s}, "out\n", 1, "  busy \n");
    tool.on({u"unmount"_s, u"disk4s2"_s}, "stdout\n", 3);
    const DiskDiscoveryEngine engine(tool.path());

    auto caught = [](auto&& call) -> std::optional<DiskOperationError> {
        try {
            call();
        } catch (const DiskOperationError& e) {
            return e;
        }
        return std::nullopt;
    };
    auto e = caught([&] { engine.eject(u"/dev/disk4"_s); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->errorCase(), DiskOperationError::Case::ejectFailed);
    EXPECT_EQ(e->identifier(), u"disk4"_s);
    EXPECT_EQ(e->reason(), u"only stdout"_s);

    e = caught([&] { engine.mount(u"disk4s1"_s); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->errorCase(), DiskOperationError::Case::mountFailed);
    EXPECT_EQ(e->reason(), u"only stdout\n"_s); // mount keeps the line break

    e = caught([&] { engine.unmount(u"disk4"_s, true); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->errorCase(), DiskOperationError::Case::ejectFailed);
    EXPECT_EQ(e->reason(), u"busy"_s); // standard error alone

    e = caught([&] { engine.unmount(u"disk4s2"_s, false); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->reason(), u"stdout\n"_s);

    e = caught([&] { engine.mount(u"disk4s1; rm"_s); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->errorCase(), DiskOperationError::Case::invalidDiskIdentifier);
    EXPECT_EQ(e->identifier(), u"disk4s1; rm"_s);
    EXPECT_EQ(tool.calls().size(), 4); // the bad identifier started nothing
}

TEST(DiskDiscoveryEngine, LaunchFailuresPropagate)
{
    const DiskDiscoveryEngine engine(u"/nonexistent/diskutil"_s);
    EXPECT_THROW(engine.eject(u"disk4"_s), VexaError);
}

// Each eject's progress reaches the caller with its disk, and an empty line once that eject has
// ended, failed or not; a disk whose eject told nothing gets no line.
TEST(DiskDiscoveryEngine, EjectAllTakesOnlyExternalPhysicalDisksAndGoesOn)
{
    auto disk = [](const QString& id, bool internal, bool image, bool virtualContainer, bool boot) {
        return PhysicalDiskInfo(id, id, id, 1, internal, false, false, image, virtualContainer,
                                boot, DiskBusProtocol::usb, {}, {}, {});
    };
    FakeTool tool(u"diskutil"_s);
    const QByteArray writingA = "progress: writing 1048576 /media/A";
    const QByteArray writingB = "progress: writing 2097152 /media/B";
    tool.on({u"eject"_s, u"disk8"_s}, "", 1, writingA + "\nResource busy");
    tool.on({u"eject"_s, u"disk9"_s}, "Disk disk9 ejected", 0, writingB + "\n");
    tool.on({u"eject"_s, u"disk10"_s}, "Disk disk10 ejected");
    const DiskDiscoveryEngine engine(tool.path());
    QList<QPair<QString, QString>> told;
    const auto result = engine.ejectAllExternal(
        {disk(u"disk0"_s, true, false, false, false), disk(u"disk2"_s, false, true, false, false),
         disk(u"disk3"_s, false, false, true, false), disk(u"disk5"_s, false, false, false, true),
         disk(u"disk8"_s, false, false, false, false), disk(u"disk9"_s, false, false, false, false),
         disk(u"disk10"_s, false, false, false, false)},
        [&](const QString& identifier, const DiskDiscoveryEngine::WriteBack& progress) {
            told.append({identifier, progress.mountPoint.isEmpty() ? QString() : progress.text()});
        });
    EXPECT_EQ(tool.calls(), (QStringList{u"eject disk8"_s, u"eject disk9"_s, u"eject disk10"_s}));
    EXPECT_EQ(told, (QList<QPair<QString, QString>>{
                        {u"disk8"_s, DiskDiscoveryEngine::writeBack(writingA)->text()},
                        {u"disk8"_s, {}},
                        {u"disk9"_s, DiskDiscoveryEngine::writeBack(writingB)->text()},
                        {u"disk9"_s, {}}}));
    EXPECT_EQ(result.ejected, (QStringList{u"disk9"_s, u"disk10"_s}));
    ASSERT_EQ(result.failed.size(), 1);
    EXPECT_EQ(result.failed[0].first, u"disk8"_s);
    EXPECT_EQ(
        result.failed[0].second,
        DiskOperationError::ejectFailed(u"disk8"_s, u"Resource busy"_s).localizedDescription());

    const auto none = engine.ejectAllExternal({});
    EXPECT_TRUE(none.ejected.isEmpty());
    EXPECT_TRUE(none.failed.isEmpty());
    EXPECT_EQ(tool.calls().size(), 3);
}

TEST(DiskDiscoveryEngine, MountedVolumesTakeTheFileSystemsOwnFigures)
{
    // As df counts them: the file system's size and blocks in use; free is what a user may
    // still write. Not mounted, the tool's figures are not the file system's and stay out.
    QVariantMap info{
        {u"DeviceIdentifier"_s, u"disk9s1"_s},  {u"DeviceNode"_s, u"/dev/sdb1"_s},
        {u"FilesystemType"_s, u"ext4"_s},       {u"TotalSize"_s, qint64(67108864)},
        {u"MountPoint"_s, u"/media/x"_s},       {u"VolumeTotalSpace"_s, qint64(65011712)},
        {u"VolumeUsedSpace"_s, qint64(540672)}, {u"FreeSpace"_s, qint64(61140992)}};
    auto v = DiskDiscoveryEngine::buildVolumeInfo(info, u"disk9"_s);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->totalBytes, 65011712);
    EXPECT_EQ(v->fileSystemUsedBytes, 540672);
    EXPECT_EQ(v->usedBytes(), 540672);
    EXPECT_EQ(v->freeBytes, 61140992);
    EXPECT_EQ(v->deviceNode, u"/dev/sdb1"_s);

    info.remove(u"MountPoint"_s);
    v = DiskDiscoveryEngine::buildVolumeInfo(info, u"disk9"_s);
    EXPECT_EQ(v->totalBytes, 67108864);
    EXPECT_FALSE(v->fileSystemUsedBytes);

    // The figures survive the JSON the command-line tool prints.
    info[u"MountPoint"_s] = u"/media/x"_s;
    v = DiskDiscoveryEngine::buildVolumeInfo(info, u"disk9"_s);
    EXPECT_TRUE(v->isFreeSpaceKnown);
    EXPECT_EQ(DiskVolumeInfo::fromJson(v->toJson()), v);

    // A file system that did not answer in time: the tool leaves its figures out, and its free
    // space is unknown rather than 0. Not mounted, there is no free space to know.
    for (const QString key : {u"VolumeTotalSpace"_s, u"VolumeUsedSpace"_s, u"FreeSpace"_s})
        info.remove(key);
    v = DiskDiscoveryEngine::buildVolumeInfo(info, u"disk9"_s);
    EXPECT_FALSE(v->isFreeSpaceKnown);
    EXPECT_EQ(v->totalBytes, 67108864);
    EXPECT_EQ(DiskVolumeInfo::fromJson(v->toJson()), v);
    info.remove(u"MountPoint"_s);
    EXPECT_TRUE(DiskDiscoveryEngine::buildVolumeInfo(info, u"disk9"_s)->isFreeSpaceKnown);

    // Out of the mount table while its file system lives on: being unmounted, which survives the
    // JSON too; a volume with a mount point is mounted, whatever else the tool says.
    info[u"Unmounting"_s] = true;
    v = DiskDiscoveryEngine::buildVolumeInfo(info, u"disk9"_s);
    EXPECT_TRUE(v->isUnmounting);
    EXPECT_EQ(DiskVolumeInfo::fromJson(v->toJson()), v);
    info[u"MountPoint"_s] = u"/media/x"_s;
    EXPECT_FALSE(DiskDiscoveryEngine::buildVolumeInfo(info, u"disk9"_s)->isUnmounting);

    // In use though not mounted here: mounted in another namespace, or under what is stacked on
    // its node; both survive the JSON. Mounted here, neither is a state of it.
    info.remove(u"MountPoint"_s);
    info.remove(u"Unmounting"_s);
    info[u"MountedElsewhereAt"_s] = u"/run/c/USB"_s;
    info[u"StackedBy"_s] = QVariantList{u"loop7"_s, u"dm-0"_s};
    v = DiskDiscoveryEngine::buildVolumeInfo(info, u"disk9"_s);
    EXPECT_EQ(v->mountedElsewhereAt, u"/run/c/USB"_s);
    EXPECT_EQ(v->stackedBy, (QStringList{u"loop7"_s, u"dm-0"_s}));
    EXPECT_EQ(DiskVolumeInfo::fromJson(v->toJson()), v);
    info[u"MountPoint"_s] = u"/media/x"_s;
    v = DiskDiscoveryEngine::buildVolumeInfo(info, u"disk9"_s);
    EXPECT_FALSE(v->mountedElsewhereAt);
    EXPECT_TRUE(v->stackedBy.isEmpty());
}

TEST(DiskDiscoveryEngine, AWholeDiskFileSystemIsTheDisksVolumeMountedOrNot)
{
    // The scan of a machine with one disk without partitions, listed with `content`, whose info
    // has `keys` besides its identifier, node, size and bus.
    const auto scan = [](const QString& content, const QString& keys) {
        FakeTool tool(u"diskutil"_s);
        tool.on({u"list"_s, u"-plist"_s},
                xmlPlist(u"<dict><key>WholeDisks</key><array><string>disk12</string></array>"
                         "<key>AllDisksAndPartitions</key><array><dict><key>DeviceIdentifier</key>"
                         "<string>disk12</string><key>Content</key><string>"_s +
                         content +
                         u"</string><key>Partitions</key><array/></dict></array></dict>"_s));
        tool.on({u"info"_s, u"-plist"_s, u"disk12"_s},
                xmlPlist(u"<dict><key>DeviceIdentifier</key><string>disk12</string>"
                         "<key>DeviceNode</key><string>/dev/sdc</string>"
                         "<key>Content</key><string>"_s +
                         content + u"</string>"_s + keys +
                         u"<key>Size</key><integer>64000000</integer>"
                         "<key>BusProtocol</key><string>USB</string></dict>"_s));
        return DiskDiscoveryEngine(tool.path()).scanAllDisks();
    };
    const QList<PhysicalDiskInfo> disks =
        scan(u"ExFAT"_s, u"<key>FilesystemType</key><string>exfat</string>"
                         "<key>FilesystemName</key><string>ExFAT</string>"
                         "<key>VolumeName</key><string>CAMERA</string>"_s);
    ASSERT_EQ(disks.size(), 1);
    ASSERT_EQ(disks[0].volumes.size(), 1);
    const DiskVolumeInfo& v = disks[0].volumes[0];
    EXPECT_EQ(v.id, u"disk12"_s);
    EXPECT_EQ(v.name, u"CAMERA"_s);
    EXPECT_EQ(v.fileSystem, DiskFileSystemKind::exFAT);
    EXPECT_FALSE(v.isMounted);
    EXPECT_EQ(v.totalBytes, 64000000);
    EXPECT_EQ(v.deviceNode, u"/dev/sdc"_s);

    // Its reads waiting behind its unmount, the tool could not say its file system, only that
    // it is being unmounted: still the disk's volume, told so.
    const QList<PhysicalDiskInfo> slow =
        scan({}, u"<key>Unmounting</key><true/><key>NotAnswering</key><true/>"_s);
    ASSERT_EQ(slow.size(), 1);
    ASSERT_EQ(slow[0].volumes.size(), 1);
    EXPECT_EQ(slow[0].volumes[0].id, u"disk12"_s);
    EXPECT_TRUE(slow[0].volumes[0].isUnmounting);
    // Nor a file system nor an unmount: no volume.
    const QList<PhysicalDiskInfo> bare = scan({}, {});
    ASSERT_EQ(bare.size(), 1);
    EXPECT_TRUE(bare[0].volumes.isEmpty());
}

TEST(DiskDiscoveryEngine, LinuxNamesAreAskedOfTheTool)
{
    FakeTool tool(u"diskutil"_s);
    tool.on({u"info"_s, u"-plist"_s, u"/dev/sdb1"_s},
            xmlPlist(u"<dict><key>DeviceIdentifier</key><string>disk7s1</string></dict>"_s));
    tool.on({u"info"_s, u"-plist"_s, u"sdb"_s},
            xmlPlist(u"<dict><key>DeviceIdentifier</key><string>disk7</string></dict>"_s));
    tool.on({u"info"_s, u"-plist"_s, u"sdq"_s}, "", 2, "usage");
    const DiskDiscoveryEngine engine(tool.path());
    EXPECT_EQ(engine.identifierForDeviceName(u"/dev/sdb1"_s), u"disk7s1"_s);
    EXPECT_EQ(engine.identifierForDeviceName(u"sdb"_s), u"disk7"_s);
    EXPECT_FALSE(engine.identifierForDeviceName(u"sdq"_s)); // the tool lists no such device
    // Texts that are no kernel names never reach the tool.
    for (const QString& text : {u""_s, u"disk4"_s, u"/dev/disk4"_s, u"sdb;reboot"_s, u"../sdb"_s,
                                u"/dev/../sdb"_s, u"SDB"_s, u"-h"_s})
        EXPECT_FALSE(engine.identifierForDeviceName(text)) << text.toStdString();
    EXPECT_EQ(tool.calls(), (QStringList{u"info -plist /dev/sdb1"_s, u"info -plist sdb"_s,
                                         u"info -plist sdq"_s}));
}

// A refusal in the tool's own forms is told from their codes, in the interface language, and
// what the codes say of the disk is what counts (its status too says busy, but need not);
// words without a code, or with a code the table does not know (a newer tool's), are told as
// they are, and only the status says busy.
TEST(DiskDiscoveryEngine, ARefusalIsToldFromItsCodesElseAsItsWords)
{
    const vexa::test::TempHome home;
    const vexa::test::ScopedEnv language("LANGUAGE");
    using Cause = DiskOperationError::Cause;
    const struct {
        const char* what;
        const char* verb;
        QByteArray out;
        int status;
        QByteArray err;
        QString english;
        QString turkish;
        Cause cause;
        QString busyPoint;
        bool detachesWhenReleased;
    } cases[] = {
        {"a volume in use, its holders counted", "eject", "/media/St\xffick\nTwo\n", 4,
         "reason: busy /media/St\\377ick\\012Two\n"
         "reason: in-use-by-more sleep\\040(PID\\0407),\\040%1 12\n"
         "/media/St\xffick\nTwo is busy; in use by sleep (PID 7), %1 and 12 more\n",
         u"/media/St\xdcffick\nTwo is busy; in use by sleep (PID 7), %1 and 12 more"_s,
         u"/media/St\xdcffick\nTwo kullanımda; kullanan: sleep (PID 7), %1 ve 12 tane daha"_s,
         Cause::busy, u"/media/St\xdcffick\nTwo"_s, false},
        {"busy by its code, whatever the status",
         "mount",
         "",
         1,
         "reason: kept-in-namespace /dev/sdb1 /mnt/usb\n"
         "/dev/sdb1 is still mounted at /mnt/usb in another mount namespace\n",
         u"/dev/sdb1 is still mounted at /mnt/usb in another mount namespace"_s,
         u"/dev/sdb1, başka bir bağlama ad alanında /mnt/usb konumuna hâlâ bağlı"_s,
         Cause::busy,
         {},
         false},
        {"a disk it cannot find",
         "eject",
         "",
         1,
         "reason: not-found disk4\nUnable to find disk for disk4\n",
         u"Unable to find disk for disk4"_s,
         u"disk4 için disk bulunamadı"_s,
         Cause::notFound,
         {},
         false},
        {"an eject stopped once the detach was armed",
         "eject",
         "",
         1,
         "reason: stopped-detach-armed disk4\n"
         "stopped part way; its volumes are unmounted and disk4 will be detached when its last "
         "user closes it\n",
         u"stopped part way; its volumes are unmounted and disk4 will be detached when its last "
         u"user closes it"_s,
         u"yarıda durduruldu; birimleri ayrıldı, disk4 ise son kullanan onu kapattığında "
         u"ayrılacak"_s,
         Cause::other,
         {},
         true},
        {"a code the table does not know",
         "eject",
         "",
         1,
         "reason: future-form /media/USB\n/media/USB is busy\n",
         u"/media/USB is busy"_s,
         u"/media/USB is busy"_s,
         Cause::other,
         {},
         false},
        {"words without a code, busy by the status", "eject", "/media/USB\n", 4,
         "/media/USB is busy; in use by sleep (PID 7)\n",
         u"/media/USB is busy; in use by sleep (PID 7)"_s,
         u"/media/USB is busy; in use by sleep (PID 7)"_s, Cause::busy, u"/media/USB"_s, false},
        {"umount's words",
         "eject",
         "",
         1,
         "umount: /media/USB: not mounted.\n",
         u"umount: /media/USB: not mounted."_s,
         u"umount: /media/USB: not mounted."_s,
         Cause::other,
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTool tool(u"diskutil"_s);
        tool.on({QString::fromLatin1(c.verb), u"disk4"_s}, c.out, c.status, c.err);
        const DiskDiscoveryEngine engine(tool.path());
        try {
            QByteArray(c.verb) == "mount" ? engine.mount(u"disk4"_s) : engine.eject(u"disk4"_s);
            ADD_FAILURE() << "not refused";
        } catch (const DiskOperationError& error) {
            EXPECT_EQ(error.reason(), c.english);
            EXPECT_EQ(error.cause(), c.cause);
            EXPECT_EQ(error.busyMountPoint(), c.busyPoint);
            EXPECT_EQ(error.detachesWhenReleased(), c.detachesWhenReleased);
            qputenv("LANGUAGE", "en");
            EXPECT_EQ(error.reasonDescription(), c.english);
            qputenv("LANGUAGE", "tr");
            EXPECT_EQ(error.reasonDescription(), c.turkish);
        }
    }
    // An eject that waits for the disk's last user: the holders it counts rather than names
    // are told from its account; without one, the list stays as it is.
    for (const bool coded : {true, false}) {
        SCOPED_TRACE(coded);
        FakeTool tool(u"diskutil"_s);
        tool.on(
            {u"eject"_s, u"disk4"_s}, "sleep (PID 7) and 12 more\n", 3,
            QByteArray(coded ? "reason: deferred-by-more disk4 sleep\\040(PID\\0407) 12\n" : "") +
                "Disk disk4 is still in use by sleep (PID 7) and 12 more; it will be detached "
                "when the last user closes it\n");
        try {
            DiskDiscoveryEngine(tool.path()).eject(u"disk4"_s);
            ADD_FAILURE() << "not deferred";
        } catch (const DiskOperationError& error) {
            EXPECT_EQ(error.errorCase(), DiskOperationError::Case::ejectDeferred);
            qputenv("LANGUAGE", "tr");
            EXPECT_EQ(error.errorDescription(),
                      u"disk4 çıkarılmadı: sleep (PID 7) "_s +
                          (coded ? u"ve 12 tane daha"_s : u"and 12 more"_s) +
                          u" onu hâlâ kullanıyor; son kullanan kapattığında ayrılacak."_s);
        }
    }
}

// A tool ended by a signal whose number is one of the tool's own statuses (SIGQUIT: an eject
// that waits for the disk's last user; SIGILL: in use) is a failure of the tool, whatever it
// wrote before it ended.
TEST(DiskDiscoveryEngine, AToolEndedByASignalIsNeitherBusyNorWaiting)
{
    const vexa::test::TempHome home;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* signal : {"QUIT", "ILL"}) {
        SCOPED_TRACE(signal);
        const QString tool = vexa::test::writeScript(
            dir.filePath(u"diskutil-%1"_s.arg(QLatin1String(signal))),
            QByteArray("#!/bin/sh\necho /media/USB\n"
                       "echo 'reason: busy /media/USB' >&2\necho '/media/USB is busy' >&2\n"
                       "kill -") +
                signal + " $$\n");
        for (const bool mount : {false, true}) {
            try {
                const DiskDiscoveryEngine engine(tool);
                mount ? engine.mount(u"disk4"_s) : engine.eject(u"disk4"_s);
                ADD_FAILURE() << "not refused";
            } catch (const DiskOperationError& error) {
                EXPECT_NE(error.errorCase(), DiskOperationError::Case::ejectDeferred);
                EXPECT_NE(error.cause(), DiskOperationError::Cause::busy);
                EXPECT_TRUE(error.reason().contains(u"was ended by signal"_s))
                    << error.reason().toStdString();
            }
        }
    }
}

// An eject whose tool is killed before it can say anything says so, and what the steps the tool
// told it was taking had done by then as the kernel shows it afterwards: a mount gone from the
// mount table is unmounted (one still there is not), a partition gone from the system removed.
// Only the tool's framed lines are steps: one after its words is not.
TEST(DiskDiscoveryEngine, AnEjectWhoseToolIsKilledSaysWhatItHadDoneByThen)
{
    const vexa::test::TempHome home;
    const vexa::test::ScopedEnv language("LANGUAGE");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The machine's root is mounted whatever else is: its device as the mount table gives it.
    QByteArray rootDevice;
    for (const QByteArray& line : vexa::test::readFile(u"/proc/self/mountinfo"_s).split('\n'))
        if (const QList<QByteArray> fields = line.split(' ');
            fields.size() > 4 && fields[4] == "/" && rootDevice.isEmpty())
            rootDevice = fields[2];
    ASSERT_FALSE(rootDevice.isEmpty());
    const QByteArray gone = QFile::encodeName(dir.path()) + "/gone";
    const struct {
        const char* what;
        QByteArray told; // standard error before the kill
        const char* language;
        QString reason;
    } cases[] = {
        {"nothing told", "", "en",
         u"the eject was stopped before it ended: the disk tool was ended by signal 9; nothing "
         u"had been unmounted or removed by then"_s},
        {"two mounts gone, one still there, a partition gone",
         "progress: unmounting 7:1 " + gone + "\\040A\n" + "progress: unmounting " + rootDevice +
             " /\n" + "progress: unmounting 7:2 " + gone + "/B\n" +
             "progress: removing vexatestp1\n",
         "en",
         u"the eject was stopped before it ended: the disk tool was ended by signal 9; unmounted "
         u"by then: "_s +
             QFile::decodeName(gone) + u" A, "_s + QFile::decodeName(gone) +
             u"/B; partitions removed from the system by then: vexatestp1"_s},
        {"the same in Turkish",
         "progress: unmounting 7:2 " + gone + "/B\nprogress: removing vexatestp1\n", "tr",
         u"çıkarma bitmeden durduruldu: disk aracı 9 sinyaliyle sonlandırıldı; o ana dek "
         u"ayrılanlar: "_s +
             QFile::decodeName(gone) +
             u"/B; o ana dek sistemden kaldırılan bölümler: vexatestp1"_s},
        {"only the root, still mounted", "progress: unmounting " + rootDevice + " /\n", "en",
         u"the eject was stopped before it ended: the disk tool was ended by signal 9; nothing "
         u"had been unmounted or removed by then"_s},
        {"a step line after words", "some words\nprogress: removing vexatestp1\n", "en",
         u"the eject was stopped before it ended: the disk tool was ended by signal 9; nothing "
         u"had been unmounted or removed by then"_s},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile told(dir.filePath(u"told%1"_s.arg(row)));
        ASSERT_TRUE(told.open(QIODevice::WriteOnly));
        told.write(c.told);
        told.close();
        const QString tool = vexa::test::writeScript(
            dir.filePath(u"diskutil%1"_s.arg(row++)),
            "#!/bin/sh\ncat '" + QFile::encodeName(told.fileName()) + "' >&2\nkill -KILL $$\n");
        qputenv("LANGUAGE", c.language);
        try {
            DiskDiscoveryEngine(tool).eject(u"disk4"_s);
            ADD_FAILURE() << "not failed";
        } catch (const DiskOperationError& error) {
            EXPECT_EQ(error.errorCase(), DiskOperationError::Case::ejectFailed);
            EXPECT_NE(error.cause(), DiskOperationError::Cause::busy);
            EXPECT_EQ(error.reasonDescription(), c.reason);
        }
    }
}

// The tool's progress line read, and told as a person reads it: an unmount whose disk has taken
// in nothing since it began is waiting on the disk, not writing.
TEST(DiskDiscoveryEngine, AWriteBackIsToldAsWritingOnlyOnceTheDiskTookSomething)
{
    // The language follows LANGUAGE here, whatever a stored choice says.
    const vexa::test::TempHome home;
    const struct {
        QByteArray line;
        DiskDiscoveryEngine::WriteBack read;
        QString en;
        QString tr;
    } rows[] = {
        {"progress: writing 21000000 /media/SLOW\040STICK",
         {u"/media/SLOW STICK"_s, 21000000},
         u"Still writing to /media/SLOW STICK: "_s + VexaByteFormatter::format(21000000) +
             u" written so far…"_s,
         u"/media/SLOW STICK konumuna hâlâ yazılıyor: şimdiye dek "_s +
             VexaByteFormatter::format(21000000) + u" yazıldı…"_s},
        {"progress: writing 0 /media/HUNG",
         {u"/media/HUNG"_s, 0},
         u"Waiting for the disk to take in what is still to be written to /media/HUNG: nothing "
         "written so far…"_s,
         u"/media/HUNG konumuna yazılacakların diske geçmesi bekleniyor: şimdiye dek hiçbir şey "
         "yazılmadı…"_s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line.toStdString());
        const std::optional<DiskDiscoveryEngine::WriteBack> read =
            DiskDiscoveryEngine::writeBack(row.line);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, row.read);
        for (const auto& [code, expected] : {std::pair{"en", row.en}, std::pair{"tr", row.tr}}) {
            const vexa::test::ScopedEnv language("LANGUAGE", QByteArray(code));
            EXPECT_EQ(read->text(), expected) << code;
        }
    }
    for (const QByteArray other : {QByteArray("progress: writing -1 /media/X"),
                                   QByteArray("reason: busy /media/X"), QByteArray()})
        EXPECT_FALSE(DiskDiscoveryEngine::writeBack(other)) << other.toStdString();
}

// While an unmount writes back, the tool's progress lines reach the caller as a person reads
// them, in the interface language (never as part of a reason); stopped, the tool's account of
// what is true is what the eject throws, not the runner's bare cancel.
TEST(DiskDiscoveryEngine, AnEjectTellsItsProgressAndWhatIsTrueWhenStopped)
{
    const vexa::test::TempHome home;
    const vexa::test::ScopedEnv language("LANGUAGE");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A mount point with a backslash and a line break, as the tool escapes them.
    const QString tool = vexa::test::writeScript(
        dir.filePath(u"diskutil"_s),
        "#!/bin/sh\n"
        "trap 'echo \"reason: stopped-unmounted /media/A\" >&2; echo \"stopped part way; "
        "unmounted: /media/A\" >&2; exit 1' TERM\n"
        "printf '%s\\n' 'progress: writing 1048576 /media/a\\134b\\012c' >&2\n"
        "[ \"$2\" = disk5 ] && { echo 'umount does not answer for /media/A; the disk stays "
        "attached' >&2; exit 1; }\n"
        "sleep 300 & wait\n");
    const DiskDiscoveryEngine engine(tool);
    for (const char* code : {"en", "tr"}) {
        qputenv("LANGUAGE", code);
        const QString size = VexaByteFormatter::format(1048576);
        const QString expected =
            QByteArray(code) == "en"
                ? u"Still writing to /media/a\\b\nc: "_s + size + u" written so far…"_s
                : u"/media/a\\b\nc konumuna hâlâ yazılıyor: şimdiye dek "_s + size + u" yazıldı…"_s;
        QStringList told;
        // A failure's reason leaves the progress out.
        try {
            engine.eject(u"disk5"_s, [&](const DiskDiscoveryEngine::WriteBack& progress) {
                told << progress.text();
            });
            ADD_FAILURE() << "not failed";
        } catch (const DiskOperationError& error) {
            EXPECT_EQ(error.reason(),
                      u"umount does not answer for /media/A; the disk stays attached"_s);
        }
        EXPECT_EQ(told, QStringList{expected}) << code;
        told.clear();
        VexaProcessCancellation token;
        try {
            const VexaProcessCancellationScope scope(&token);
            engine.eject(u"disk4"_s, [&](const DiskDiscoveryEngine::WriteBack& progress) {
                told << progress.text();
                token.cancel();
            });
            ADD_FAILURE() << "not stopped";
        } catch (const DiskOperationError& error) {
            EXPECT_EQ(error.errorCase(), DiskOperationError::Case::ejectFailed);
            EXPECT_EQ(error.reason(), u"stopped part way; unmounted: /media/A"_s);
        }
        EXPECT_EQ(told.size(), 1);
    }
    // Without a word of its own, a stopped tool's cancel goes through as it is.
    const QString silent =
        vexa::test::writeScript(dir.filePath(u"silent"_s), "#!/bin/sh\nsleep 300 & wait\n");
    VexaProcessCancellation token;
    token.setDeadline(200);
    const VexaProcessCancellationScope scope(&token);
    EXPECT_THROW(DiskDiscoveryEngine(silent).eject(u"disk4"_s), VexaProcessError);
}
