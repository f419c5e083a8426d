/*
 * Checks the disk, volume and benchmark records as plain values: derived sizes, title and path
 * fallbacks, eject rules, JSON form, equality and hashing. The builders supply an external USB
 * disk holding one volume, and a test then alters the fields it is about. The constructors clamp
 * negative sizes to zero, while decoding and direct assignment keep them, so the derived figures
 * are also tried on values no constructor would let through.
 */
#include "Models/DiskBenchmarkResult.h"
#include "Models/DiskVolumeInfo.h"
#include "Models/PhysicalDiskInfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Clearing mounted also drops the mount point, so the two never contradict each other.
DiskVolumeInfo volume(qint64 total, qint64 free, bool internal = false, bool mounted = true)
{
    return DiskVolumeInfo(u"disk4s1"_s, u"disk4"_s, u"USB"_s,
                          mounted ? std::optional<QString>(u"/media/USB"_s) : std::nullopt,
                          u"ExFAT"_s, DiskFileSystemKind::exFAT, total, free, mounted, false,
                          internal, true, true, false, false, DiskBusProtocol::usb, u"1234-ABCD"_s,
                          u"SanDisk Ultra"_s);
}

PhysicalDiskInfo disk(const QString& media, const QString& model, qint64 size = 1000)
{
    return PhysicalDiskInfo(u"disk4"_s, media, model, size, false, true, true, false, false, false,
                            DiskBusProtocol::usb, u"GPT"_s, u""_s, {volume(100, 40)});
}

} // namespace

TEST(DiskRecords, InitialisersClampNegativeSizes)
{
    const DiskVolumeInfo v = volume(-5, -7);
    EXPECT_EQ(v.totalBytes, 0);
    EXPECT_EQ(v.freeBytes, 0);
    EXPECT_EQ(disk(u"x"_s, u""_s, -1).sizeBytes, 0);
}

TEST(DiskRecords, UsedBytesAndFraction)
{
    EXPECT_EQ(volume(100, 40).usedBytes(), 60);
    EXPECT_DOUBLE_EQ(volume(100, 40).usedFraction(), 0.6);
    // A zero total has to be handled apart, because 0 / 0 would give NaN.
    EXPECT_DOUBLE_EQ(volume(0, 0).usedFraction(), 0.0);
    // More free space than total, 100 - 250 = -150, counts as nothing used instead of a negative
    // amount.
    EXPECT_EQ(volume(100, 250).usedBytes(), 0);
    EXPECT_DOUBLE_EQ(volume(100, 250).usedFraction(), 0.0);
    // Decoded records keep sizes as written; the fraction still stays within 0...1.
    DiskVolumeInfo odd = volume(100, 0);
    // Assigning the field bypasses the constructor's clamp. Used space is then 100 + 50 = 150,
    // which would be a fraction of 1.5 without an upper bound.
    odd.freeBytes = -50;
    EXPECT_LE(odd.usedFraction(), 1.0);
    odd.totalBytes = std::numeric_limits<qint64>::max();
    odd.freeBytes = std::numeric_limits<qint64>::min();
    EXPECT_EQ(odd.usedBytes(), std::numeric_limits<qint64>::max()); // no signed overflow
    EXPECT_DOUBLE_EQ(odd.usedFraction(), 1.0);
}

TEST(DiskRecords, DisplayTitleFallsBackToModelThenId)
{
    // A media name of nothing but whitespace counts as empty; with the model empty too, the
    // identifier is left.
    EXPECT_EQ(disk(u"  \n"_s, u""_s).displayTitle(), u"disk4"_s);
    EXPECT_EQ(disk(u"  SanDisk  "_s, u"x"_s).displayTitle(), u"SanDisk"_s);
    // The media name is trimmed, but the model comes back with its spaces intact.
    EXPECT_EQ(disk(u""_s, u" Model "_s).displayTitle(), u" Model "_s);
    EXPECT_EQ(disk(u""_s, u""_s).rawDevicePath(), u"/dev/rdisk4"_s);
    EXPECT_EQ(disk(u""_s, u""_s).blockDevicePath(), u"/dev/disk4"_s);
}

TEST(DiskRecords, SafeEjectAndExternalRules)
{
    DiskVolumeInfo v = volume(10, 1, /*internal*/ true, /*mounted*/ true);
    EXPECT_FALSE(v.canSafelyEject());
    v = volume(10, 1, false, false);
    // With all three flags cleared nothing allows ejecting. Setting isRemovable alone is then
    // enough, even though the volume is not mounted.
    v.isEjectable = false;
    v.isDiskImage = false;
    v.isRemovable = false;
    EXPECT_FALSE(v.canSafelyEject());
    v.isRemovable = true;
    EXPECT_TRUE(v.canSafelyEject());
    // The boot flag overrides the removable flag that allowed ejecting just above.
    v.isBootVolume = true;
    EXPECT_FALSE(v.canSafelyEject());

    DiskVolumeInfo ntfs = volume(10, 1);
    ntfs.fileSystem = DiskFileSystemKind::ntfs;
    EXPECT_FALSE(ntfs.isNTFSReadOnly());
    ntfs.isReadOnly = true;
    EXPECT_TRUE(ntfs.isNTFSReadOnly());

    PhysicalDiskInfo d = disk(u"x"_s, u""_s);
    EXPECT_TRUE(d.isExternalPhysical());
    d.isVirtualAPFSContainer = true;
    EXPECT_FALSE(d.isExternalPhysical());
}

TEST(DiskRecords, JsonUsesFieldNamesAndLeavesOutAbsentOptionals)
{
    const DiskVolumeInfo unmounted = volume(10, 1, false, false);
    const QJsonObject o = unmounted.toJson();
    EXPECT_FALSE(o.contains(u"mountPoint"_s));
    EXPECT_EQ(o.value(u"fileSystem"_s).toString(), u"ExFAT"_s);
    EXPECT_EQ(o.value(u"busProtocol"_s).toString(), u"USB"_s);
    // The constructor takes 18 values and the absent mount point drops one key, leaving 17. The
    // isFreeSpaceKnown key is written only when it is false, so it adds none here.
    EXPECT_EQ(o.size(), 17);

    PhysicalDiskInfo big = disk(u"m"_s, u"d"_s, std::numeric_limits<qint64>::max());
    big.volumes.clear();
    const QJsonObject d = big.toJson();
    // A double cannot hold 2^63 - 1 exactly, so this passes only if the size is stored as a JSON
    // integer.
    EXPECT_EQ(d.value(u"sizeBytes"_s).toInteger(), std::numeric_limits<qint64>::max());
    EXPECT_TRUE(d.value(u"volumes"_s).isArray());
    EXPECT_EQ(d.size(), 14);
}

TEST(DiskRecords, JsonRoundTripAndStrictDecoding)
{
    const PhysicalDiskInfo original = disk(u"SanDisk"_s, u"Ultra"_s, 64'000'000'000);
    const auto decoded = PhysicalDiskInfo::fromJson(original.toJson());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, original);
    EXPECT_EQ(qHash(*decoded), qHash(original));

    QJsonObject badEnum = original.toJson();
    // Enum text is matched with its case: the encoder writes USB, so usb fails the whole record.
    badEnum[u"busProtocol"_s] = u"usb"_s;
    EXPECT_FALSE(PhysicalDiskInfo::fromJson(badEnum).has_value());

    QJsonObject missing = original.toJson();
    missing.remove(u"smartStatusText"_s);
    EXPECT_FALSE(PhysicalDiskInfo::fromJson(missing).has_value());

    // The device node is optional: records without it still read, one with it keeps it.
    EXPECT_FALSE(original.toJson().contains(u"deviceNode"_s));
    PhysicalDiskInfo withNode = original;
    withNode.deviceNode = u"/dev/sdb"_s;
    const auto decodedNode = PhysicalDiskInfo::fromJson(withNode.toJson());
    ASSERT_TRUE(decodedNode.has_value());
    EXPECT_EQ(decodedNode->deviceNode, u"/dev/sdb"_s);
    // A device node replaces the path built from the identifier, which would be /dev/disk4.
    EXPECT_EQ(decodedNode->blockDevicePath(), u"/dev/sdb"_s);
    EXPECT_NE(*decodedNode, original);
    QJsonObject numericNode = withNode.toJson();
    numericNode[u"deviceNode"_s] = 3;
    EXPECT_FALSE(PhysicalDiskInfo::fromJson(numericNode).has_value());

    QJsonObject volumeWithoutOptionals = volume(5, 1).toJson();
    volumeWithoutOptionals.remove(u"mountPoint"_s);
    volumeWithoutOptionals.remove(u"uuid"_s);
    volumeWithoutOptionals[u"freeBytes"_s] = -3; // sizes are taken as written
    // Unknown keys are ignored, so a record with extra members still decodes.
    volumeWithoutOptionals[u"futureKey"_s] = true;
    const auto v = DiskVolumeInfo::fromJson(volumeWithoutOptionals);
    ASSERT_TRUE(v.has_value());
    EXPECT_FALSE(v->mountPoint.has_value());
    EXPECT_EQ(v->freeBytes, -3);

    // Free space that is not known says so; records without the member have theirs known.
    EXPECT_TRUE(v->isFreeSpaceKnown);
    EXPECT_FALSE(volume(5, 1).toJson().contains(u"isFreeSpaceKnown"_s));
    DiskVolumeInfo unknownFree = volume(5, 0);
    unknownFree.isFreeSpaceKnown = false;
    const QJsonObject unknownJson = unknownFree.toJson();
    EXPECT_EQ(unknownJson.value(u"isFreeSpaceKnown"_s), QJsonValue(false));
    EXPECT_EQ(unknownJson.value(u"freeBytes"_s), QJsonValue(0));
    EXPECT_EQ(DiskVolumeInfo::fromJson(unknownJson), unknownFree);
    // Both records hold 0 free bytes; only the flag tells an unknown amount from a full volume, so
    // equality has to include it.
    EXPECT_NE(unknownFree, volume(5, 0));
    QJsonObject textKnown = unknownJson;
    textKnown[u"isFreeSpaceKnown"_s] = u"no"_s;
    EXPECT_FALSE(DiskVolumeInfo::fromJson(textKnown).has_value());

    QJsonObject nullMount = volume(5, 1).toJson();
    // Leaving the key out is accepted, but an explicit null counts as a wrong type.
    nullMount[u"mountPoint"_s] = QJsonValue::Null;
    EXPECT_FALSE(DiskVolumeInfo::fromJson(nullMount).has_value());

    QJsonObject fractional = volume(5, 1).toJson();
    fractional[u"totalBytes"_s] = 1.5;
    EXPECT_FALSE(DiskVolumeInfo::fromJson(fractional).has_value());
}

TEST(DiskRecords, EqualityCoversVolumesElementByElement)
{
    PhysicalDiskInfo a = disk(u"x"_s, u""_s);
    PhysicalDiskInfo b = a;
    EXPECT_EQ(a, b);
    // One byte in a nested volume, 40 to 41, is enough to make the disks differ.
    b.volumes[0].freeBytes += 1;
    EXPECT_NE(a, b);
    // Equal records must hash alike, or the set would keep both.
    QSet<PhysicalDiskInfo> set{a, a};
    EXPECT_EQ(set.size(), 1);
}

TEST(DiskRecords, BenchmarkResultKeepsWhetherTheCacheWasBypassed)
{
    DiskBenchmarkResult buffered(QUuid::createUuid(), u"USB"_s, u"/media/USB"_s, 32, 100, 200, 1, 2,
                                 256, 512, 3.5,
                                 QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
    // False is the telling value: a missing key reads as true, so a key lost in writing would go
    // unnoticed with true.
    buffered.directIO = false;
    EXPECT_EQ(DiskBenchmarkResult::fromJson(buffered.toJson()), buffered);

    // A record written before the key existed counts as uncached; a key of another type is no
    // record.
    QJsonObject older = buffered.toJson();
    older.remove(u"directIO"_s);
    const auto read = DiskBenchmarkResult::fromJson(older);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->directIO);
    QJsonObject wrong = buffered.toJson();
    wrong.insert(u"directIO"_s, u"no"_s);
    EXPECT_FALSE(DiskBenchmarkResult::fromJson(wrong));
}
