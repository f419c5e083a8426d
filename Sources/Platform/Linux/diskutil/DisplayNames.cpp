/*
 * Turns the raw facts a probe gives about a volume (file system type and version, partition type,
 * table type, size) into the words shown to a user. The functions only look up and format what
 * they are handed: they ask no device and keep nothing but constant tables. A value the tables
 * don't know is passed on in some form rather than dropped, while an empty one gives an empty
 * string. A partition's media name is its own entry name if it has one, and otherwise is composed
 * from size and file system.
 */
#include "DisplayNames.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>

namespace diskutil {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// text pass through untouched.
std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

} // namespace

// The lookup is case-sensitive, and a type not in the table is returned as it came.
std::string fileSystemDisplayName(const ProbeFacts& facts)
{
    const std::string& t = facts.fsType;
    if (t.empty())
        return {};
    if (t == "vfat") {
        if (facts.fsVersion == "FAT12" || facts.fsVersion == "FAT16")
            return "MS-DOS (" + facts.fsVersion + ")";
        // Any other version, an empty one included, is shown as FAT32.
        return "MS-DOS (FAT32)";
    }
    static const std::map<std::string, std::string> names = {
        {"exfat", "ExFAT"},
        {"ntfs", "NTFS"},
        {"hfsplus", "HFS+"},
        {"hfs", "HFS"},
        {"apfs", "APFS"},
        {"iso9660", "ISO 9660"},
        {"udf", "UDF"},
        {"ext2", "ext2"},
        {"ext3", "ext3"},
        {"ext4", "ext4"},
        {"btrfs", "btrfs"},
        {"xfs", "XFS"},
        // Written apart so that the name is not read as HFS.
        {"squashfs", "Squash FS"},
        {"erofs", "EROFS"},
        {"swap", "Linux Swap"},
        {"crypto_LUKS", "LUKS Encrypted"},
        {"LVM2_member", "LVM Physical Volume"},
        {"linux_raid_member", "Linux RAID Member"},
        {"zfs_member", "ZFS Member"},
        {"f2fs", "F2FS"},
    };
    auto it = names.find(t);
    return it != names.end() ? it->second : t;
}

// The form of the type picks the table: a "0x" prefix means an MBR type byte, anything else is
// looked up as a GPT type GUID.
std::string partitionContent(const ProbeFacts& facts)
{
    // Keys must be in lower case, since the type is lowered before the lookup.
    static const std::map<std::string, std::string> gpt = {
        {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "EFI"},
        {"ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "Microsoft Basic Data"},
        {"e3c9e316-0b5c-4db8-817d-f92df00215ae", "Microsoft Reserved"},
        {"de94bba4-06d1-4d40-a16a-bfd50179d6ac", "Windows Recovery"},
        {"0fc63daf-8483-4772-8e79-3d69d8477de4", "Linux Filesystem"},
        {"4f68bce3-e8cd-4db1-96e7-fbcaf984b709", "Linux Root (x86-64)"},
        {"b921b045-1df0-41c3-af44-4c6f280d3fae", "Linux Root (ARM64)"},
        {"0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", "Linux Swap"},
        {"e6d6d379-f507-44c2-a23c-238f2a3df928", "Linux LVM"},
        {"a19d880f-05fc-4d3b-a006-743f0f84911e", "Linux RAID"},
        {"933ac7e1-2eb4-4f13-b844-0e14e2aef915", "Linux Home"},
        {"bc13c2ff-59e6-4262-a352-b275fd6f7172", "Linux Extended Boot"},
        {"ca7d7ccb-63ed-4c53-861c-1742536059cc", "Linux LUKS"},
        {"21686148-6449-6e6f-744e-656564454649", "BIOS Boot"},
        {"48465300-0000-11aa-aa11-00306543ecac", "Apple_HFS"},
        {"7c3457ef-0000-11aa-aa11-00306543ecac", "Apple_APFS"},
        {"52637672-7900-11aa-aa11-00306543ecac", "Apple_APFS_Recovery"},
        {"69646961-6700-11aa-aa11-00306543ecac", "Apple_APFS_ISC"},
        {"426f6f74-0000-11aa-aa11-00306543ecac", "Apple_Boot"},
    };
    // Keys need lower-case digits without leading zeros, or the normalised type below never
    // matches them.
    static const std::map<std::string, std::string> dos = {
        {"0x1", "DOS_FAT_12"},      {"0x4", "DOS_FAT_16"},   {"0x6", "DOS_FAT_16"},
        {"0xe", "DOS_FAT_16"},      {"0xb", "DOS_FAT_32"},   {"0xc", "DOS_FAT_32"},
        {"0x7", "Windows_NTFS"},    {"0x5", "DOS_Extended"}, {"0xf", "DOS_Extended"},
        {"0x85", "Linux_Extended"}, {"0x82", "Linux_Swap"},  {"0x83", "Linux"},
        {"0x8e", "Linux_LVM"},      {"0xfd", "Linux_RAID"},  {"0xef", "EFI"},
        {"0xee", "GPT_Protective"}, {"0xaf", "Apple_HFS"},   {"0x27", "Windows_Recovery"},
    };
    const std::string type = lower(facts.partEntryType);
    if (type.empty())
        return {};
    if (startsWith(type, "0x")) {
        // blkid writes 0xb, udev may write 0x0b: compare without leading zeros.
        std::string digits = type.substr(2);
        // The last digit stays even if it is 0, so "0x00" becomes "0" and ends as "DOS_Type_0".
        while (digits.size() > 1 && digits[0] == '0')
            digits.erase(0, 1);
        auto it = dos.find("0x" + digits);
        // An unlisted type keeps its number: "0xa5" gives "DOS_Type_A5".
        return it != dos.end() ? it->second : "DOS_Type_" + upper(digits);
    }
    auto it = gpt.find(type);
    return it != gpt.end() ? it->second : upper(type);
}

std::string partitionSchemeName(const std::string& tableType)
{
    if (tableType == "gpt")
        return "GPT";
    if (tableType == "dos")
        return "MBR";
    return tableType.empty() ? std::string() : upper(tableType);
}

namespace {

// A size as a name says it: decimal units, whole numbers from 10 up, one decimal below
// ("8.4 MB", "25 MB", "1.5 GB", "62 GB"), with a dot whatever the caller's locale (the tool
// never leaves the C locale).
std::string sizeWords(uint64_t bytes)
{
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes);
    size_t unit = 0;
    // The limit is 999.5 and not 1000 because "%.0f" would round such a value up to "1000": 999500
    // bytes become "1 MB", not "1000 KB".
    while (value >= 999.5 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    // From 9.95 up one decimal would print "10.0", so whole numbers start there. A decimal that
    // rounds to zero is left out: 8.04 gives "8", 8.4 gives "8.4".
    if (unit > 0 && value < 9.95 && std::lround(value * 10) % 10 != 0)
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    return text;
}

// The file system as a name says it: FAT by its width, the others as listed.
std::string fileSystemWords(const ProbeFacts& facts)
{
    // Unlike the display name, an unknown FAT version is not taken for FAT32 here.
    if (facts.fsType == "vfat")
        return facts.fsVersion.empty() ? std::string("FAT") : facts.fsVersion;
    return fileSystemDisplayName(facts);
}

} // namespace

// Each known part brings its own trailing space, so a missing one leaves no gap: "8.4 MB FAT32
// Volume", "FAT32 Volume", or just "Volume".
std::string volumeWords(const Volume& volume)
{
    std::string words;
    if (volume.sizeBytes > 0)
        words = sizeWords(volume.sizeBytes) + " ";
    const std::string fileSystem = fileSystemWords(volume.facts);
    if (!fileSystem.empty())
        words += fileSystem + " ";
    return words + "Volume";
}

std::string partitionMediaName(const Volume& volume)
{
    // Trimming only decides whether the name is blank; a name that is not blank is returned with
    // its spaces.
    return trim(volume.facts.partEntryName).empty() ? volumeWords(volume)
                                                    : volume.facts.partEntryName;
}

} // namespace diskutil
