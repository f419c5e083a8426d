#include "BlockDevices.h"

#include <algorithm>
#include <blkid/blkid.h>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <libudev.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace diskutil {

namespace {

const char* const kSysBlock = "/sys/block";
const char* const kSysClassBlock = "/sys/class/block";

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string realPath(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return {};
    return buffer;
}

std::vector<std::string> listDir(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t readNumber(const std::string& path, uint64_t fallback = 0)
{
    const std::string text = trim(readTextFile(path));
    if (text.empty())
        return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    return (end && *end == '\0') ? value : fallback;
}

dev_t readDevNumber(const std::string& sysDir)
{
    const std::string text = trim(readTextFile(sysDir + "/dev"));
    unsigned major = 0, minor = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &major, &minor) != 2)
        return 0;
    return makedev(major, minor);
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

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

// mountinfo writes blanks, tabs, line breaks and backslashes as \ooo.
std::string unescapeOctal(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() + 0 &&
            std::isdigit((unsigned char)text[i + 1]) && std::isdigit((unsigned char)text[i + 2]) &&
            std::isdigit((unsigned char)text[i + 3])) {
            out += char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// udev writes unsafe characters of labels and names as \xNN.
std::string unescapeHex(const char* text)
{
    std::string out;
    if (!text)
        return out;
    for (size_t i = 0; text[i]; ++i) {
        if (text[i] == '\\' && text[i + 1] == 'x' && std::isxdigit((unsigned char)text[i + 2]) &&
            std::isxdigit((unsigned char)text[i + 3])) {
            out += char(std::strtol(std::string(text + i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool hasOption(const std::string& options, const char* option)
{
    std::stringstream stream(options);
    std::string item;
    while (std::getline(stream, item, ','))
        if (item == option)
            return true;
    return false;
}

// The device number a mount source names, for mounts whose own number is anonymous.
dev_t sourceDevice(const std::string& source)
{
    if (!startsWith(source, "/dev/"))
        return 0;
    struct stat st;
    if (::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return 0;
    return st.st_rdev;
}

bool udevHasData(udev_device* device)
{
    return device && udev_device_get_is_initialized(device) > 0;
}

ProbeFacts factsFromUdev(udev_device* device)
{
    ProbeFacts facts;
    auto value = [device](const char* key) -> std::string {
        const char* v = udev_device_get_property_value(device, key);
        return v ? v : "";
    };
    facts.fsType = value("ID_FS_TYPE");
    facts.fsVersion = value("ID_FS_VERSION");
    const char* labelEnc = udev_device_get_property_value(device, "ID_FS_LABEL_ENC");
    facts.label = labelEnc ? unescapeHex(labelEnc) : value("ID_FS_LABEL");
    facts.uuid = value("ID_FS_UUID");
    facts.partTableType = value("ID_PART_TABLE_TYPE");
    facts.partEntryType = value("ID_PART_ENTRY_TYPE");
    facts.partEntryName = unescapeHex(udev_device_get_property_value(device, "ID_PART_ENTRY_NAME"));
    return facts;
}

ProbeFacts factsFromBlkid(const std::string& node)
{
    ProbeFacts facts;
    blkid_probe probe = blkid_new_probe_from_filename(node.c_str());
    if (!probe)
        return facts;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID |
                                                 BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
    blkid_probe_enable_partitions(probe, 1);
    blkid_probe_set_partitions_flags(probe, BLKID_PARTS_ENTRY_DETAILS);
    if (blkid_do_safeprobe(probe) == 0) {
        auto value = [probe](const char* key) -> std::string {
            const char* v = nullptr;
            size_t length = 0;
            if (blkid_probe_lookup_value(probe, key, &v, &length) != 0 || !v)
                return {};
            return std::string(v);
        };
        facts.fsType = value("TYPE");
        facts.fsVersion = value("VERSION");
        facts.label = value("LABEL");
        facts.uuid = value("UUID");
        facts.partTableType = value("PTTYPE");
        facts.partEntryType = value("PART_ENTRY_TYPE");
        facts.partEntryName = value("PART_ENTRY_NAME");
    }
    blkid_free_probe(probe);
    return facts;
}

// The partition entries of a whole disk's table, by partition number, from one probe of the
// disk: what a listing needs without probing every partition.
void entriesFromBlkid(blkid_probe probe, std::map<int, ProbeFacts>& entries)
{
    blkid_partlist list = blkid_probe_get_partitions(probe);
    if (!list)
        return;
    const int count = blkid_partlist_numof_partitions(list);
    for (int i = 0; i < count; ++i) {
        blkid_partition partition = blkid_partlist_get_partition(list, i);
        if (!partition)
            continue;
        ProbeFacts facts;
        if (const char* type = blkid_partition_get_type_string(partition)) {
            facts.partEntryType = type;
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%x", blkid_partition_get_type(partition));
            facts.partEntryType = hex;
        }
        if (const char* name = blkid_partition_get_name(partition))
            facts.partEntryName = name;
        entries[blkid_partition_get_partno(partition)] = facts;
    }
}

struct Prober {
    udev* context = nullptr;
    Prober() : context(udev_new()) {}
    ~Prober()
    {
        if (context)
            udev_unref(context);
    }
    // The udev database's facts, when udev has seen the device.
    bool fromUdev(const std::string& kname, ProbeFacts* facts)
    {
        if (!context)
            return false;
        udev_device* device =
            udev_device_new_from_subsystem_sysname(context, "block", kname.c_str());
        if (!device)
            return false;
        const bool useful = udevHasData(device);
        if (useful)
            *facts = factsFromUdev(device);
        udev_device_unref(device);
        return useful;
    }
    ProbeFacts probe(const std::string& kname, const std::string& node)
    {
        ProbeFacts facts;
        if (fromUdev(kname, &facts))
            return facts;
        return factsFromBlkid(node);
    }
    // A whole disk and the entries of its partition table, with one probe of the disk.
    void probeForListing(Disk& disk)
    {
        bool allFromUdev = fromUdev(disk.kname, &disk.self.facts);
        for (Volume& part : disk.partitions)
            allFromUdev = fromUdev(part.kname, &part.facts) && allFromUdev;
        if (allFromUdev)
            return;
        blkid_probe probe = blkid_new_probe_from_filename(disk.node.c_str());
        if (!probe)
            return;
        blkid_probe_enable_superblocks(probe, 1);
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID |
                                                     BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
        blkid_probe_enable_partitions(probe, 1);
        if (blkid_do_safeprobe(probe) == 0) {
            auto value = [probe](const char* key) -> std::string {
                const char* v = nullptr;
                if (blkid_probe_lookup_value(probe, key, &v, nullptr) != 0 || !v)
                    return {};
                return v;
            };
            disk.self.facts.fsType = value("TYPE");
            disk.self.facts.fsVersion = value("VERSION");
            disk.self.facts.label = value("LABEL");
            disk.self.facts.uuid = value("UUID");
            disk.self.facts.partTableType = value("PTTYPE");
        }
        std::map<int, ProbeFacts> entries;
        entriesFromBlkid(probe, entries);
        blkid_free_probe(probe);
        for (Volume& part : disk.partitions) {
            auto it = entries.find(part.partNumber);
            if (it != entries.end() && part.facts.partEntryType.empty()) {
                part.facts.partEntryType = it->second.partEntryType;
                part.facts.partEntryName = it->second.partEntryName;
            }
        }
    }
};

// Device numbers of everything the running system stands on: the file systems at "/", /boot,
// /boot/efi and /efi, and the active swap areas.
std::vector<dev_t> systemDevices(const std::vector<MountEntry>& mounts, dev_t* rootDevice)
{
    std::vector<dev_t> devices;
    *rootDevice = 0;
    for (const MountEntry& m : mounts) {
        const bool root = m.mountPoint == "/";
        if (!root && m.mountPoint != "/boot" && m.mountPoint != "/boot/efi" &&
            m.mountPoint != "/efi")
            continue;
        dev_t device = major(m.device) != 0 ? m.device : sourceDevice(m.source);
        if (device == 0)
            continue;
        devices.push_back(device);
        if (root && *rootDevice == 0)
            *rootDevice = device;
    }
    std::ifstream swaps("/proc/swaps");
    std::string line;
    std::getline(swaps, line); // header
    while (std::getline(swaps, line)) {
        std::stringstream fields(line);
        std::string path, type;
        fields >> path >> type;
        path = unescapeOctal(path);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            continue;
        devices.push_back(S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev);
    }
    return devices;
}

void collectWholeDisks(const std::string& sysDir, std::set<std::string>& out, int depth)
{
    if (depth > 16 || sysDir.empty())
        return;
    std::string dir = sysDir;
    if (exists(dir + "/partition"))
        dir = dir.substr(0, dir.rfind('/'));
    const std::vector<std::string> slaves = listDir(dir + "/slaves");
    if (slaves.empty()) {
        out.insert(dir.substr(dir.rfind('/') + 1));
        return;
    }
    for (const std::string& slave : slaves)
        collectWholeDisks(realPath(dir + "/slaves/" + slave), out, depth + 1);
}

// Kernel names of the devices stacked on top of a node (dm-crypt, LVM, md), recursively.
void collectHolders(const std::string& sysDir, std::set<std::string>& out, int depth)
{
    if (depth > 16)
        return;
    for (const std::string& holder : listDir(sysDir + "/holders")) {
        if (out.insert(holder).second)
            collectHolders(std::string(kSysClassBlock) + "/" + holder, out, depth + 1);
    }
}

bool listedDiskName(const std::string& name)
{
    static const char* const skipped[] = {"zram", "ram", "dm-", "md", "nbd"};
    for (const char* prefix : skipped)
        if (startsWith(name, prefix))
            return false;
    if (startsWith(name, "mmcblk") &&
        (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos))
        return false;
    return true;
}

void classifyBus(Disk& disk)
{
    const std::string path = disk.sysPath;
    if (disk.isLoop) {
        disk.bus = "Disk Image";
    } else if (path.find("/usb") != std::string::npos) {
        disk.bus = "USB";
        disk.isUsb = true;
    } else if (startsWith(disk.kname, "nvme")) {
        disk.bus = "NVMe";
    } else if (startsWith(disk.kname, "mmcblk")) {
        const std::string type = trim(readTextFile(disk.sysPath + "/device/type"));
        disk.isSdCard = type == "SD";
        disk.bus = disk.isSdCard ? "Secure Digital" : "eMMC";
    } else if (path.find("/virtio") != std::string::npos) {
        disk.bus = "Virtio";
    } else if (path.find("/ata") != std::string::npos) {
        disk.bus = "SATA";
    } else if (startsWith(disk.kname, "xvd")) {
        disk.bus = "Xen";
    } else if (path.find("/host") != std::string::npos) {
        disk.bus = "SCSI";
    } else {
        disk.bus = "";
    }
}

std::string diskModel(const Disk& disk)
{
    if (disk.isLoop)
        return disk.backingFile.empty() ? std::string()
                                        : disk.backingFile.substr(disk.backingFile.rfind('/') + 1);
    std::string vendor = trim(readTextFile(disk.sysPath + "/device/vendor"));
    std::string model = trim(readTextFile(disk.sysPath + "/device/model"));
    if (model.empty())
        model = trim(readTextFile(disk.sysPath + "/device/name")); // MMC cards
    if (vendor == "ATA" || startsWith(vendor, "0x"))
        vendor.clear();
    if (model.empty() && startsWith(disk.sysPath, "/sys/devices") &&
        disk.sysPath.find("/virtio") != std::string::npos)
        return "Virtio Block Device";
    if (!vendor.empty() && !model.empty() && !startsWith(model, vendor))
        return vendor + " " + model;
    return model.empty() ? vendor : model;
}

void attachMounts(Volume& volume, const std::vector<MountEntry>& mounts,
                  const std::set<dev_t>& holderDevs)
{
    std::vector<const MountEntry*> own, held;
    for (const MountEntry& m : mounts) {
        dev_t device = major(m.device) != 0 ? m.device : sourceDevice(m.source);
        if (device == 0)
            continue;
        if (device == volume.devno)
            own.push_back(&m);
        else if (holderDevs.count(device))
            held.push_back(&m);
    }
    for (const MountEntry* m : own)
        volume.mounts.push_back(*m);
    for (const MountEntry* m : held)
        volume.mounts.push_back(*m);
    // The mount of the whole file system wins over bind mounts of a subtree.
    for (const auto* group : {&own, &held}) {
        for (const MountEntry* m : *group)
            if (m->root == "/") {
                volume.primary = *m;
                return;
            }
        if (!group->empty()) {
            volume.primary = *group->front();
            return;
        }
    }
}

std::set<dev_t> holderDevices(const std::string& sysDir)
{
    std::set<std::string> names;
    collectHolders(sysDir, names, 0);
    std::set<dev_t> devices;
    for (const std::string& name : names)
        if (dev_t d = readDevNumber(std::string(kSysClassBlock) + "/" + name))
            devices.insert(d);
    return devices;
}

uint64_t diskNumber(const Disk& disk)
{
    const uint64_t seq = readNumber(disk.sysPath + "/diskseq", 0);
    if (seq != 0)
        return seq;
    // Kernels without disk sequence numbers: a number derived from the device number, stable
    // while the device exists.
    return 1000000ULL + uint64_t(major(disk.devno)) * 4096ULL + minor(disk.devno);
}

} // namespace

std::string readTextFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string trim(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace((unsigned char)text[begin]))
        ++begin;
    while (end > begin && std::isspace((unsigned char)text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::vector<MountEntry> readMountInfo()
{
    std::vector<MountEntry> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string id, parent, majmin, root, point, options;
        fields >> id >> parent >> majmin >> root >> point >> options;
        std::string field;
        while (fields >> field && field != "-") {
        }
        std::string fsType, source, superOptions;
        fields >> fsType >> source >> superOptions;
        unsigned ma = 0, mi = 0;
        if (std::sscanf(majmin.c_str(), "%u:%u", &ma, &mi) != 2)
            continue;
        MountEntry entry;
        entry.device = makedev(ma, mi);
        entry.root = unescapeOctal(root);
        entry.mountPoint = unescapeOctal(point);
        entry.fsType = fsType;
        entry.source = unescapeOctal(source);
        entry.readOnly = hasOption(options, "ro") || hasOption(superOptions, "ro");
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

std::set<std::string> wholeDisksUnder(dev_t device)
{
    std::set<std::string> out;
    char path[64];
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(device), minor(device));
    collectWholeDisks(realPath(path), out, 0);
    return out;
}

std::string fileSystemDisplayName(const ProbeFacts& facts)
{
    const std::string& t = facts.fsType;
    if (t.empty())
        return {};
    if (t == "vfat") {
        if (facts.fsVersion == "FAT12" || facts.fsVersion == "FAT16")
            return "MS-DOS (" + facts.fsVersion + ")";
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
        {"btrfs", "Btrfs"},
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

std::string partitionContent(const ProbeFacts& facts)
{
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
        while (digits.size() > 1 && digits[0] == '0')
            digits.erase(0, 1);
        auto it = dos.find("0x" + digits);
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

const Disk* Snapshot::findDisk(const std::string& id) const
{
    for (const Disk& disk : disks)
        if (disk.id == id)
            return &disk;
    return nullptr;
}

bool Snapshot::find(const std::string& id, const Disk** disk, const Volume** volume) const
{
    for (const Disk& d : disks) {
        if (d.id == id) {
            *disk = &d;
            *volume = nullptr;
            return true;
        }
        for (const Volume& v : d.partitions)
            if (v.id == id) {
                *disk = &d;
                *volume = &v;
                return true;
            }
    }
    return false;
}

// Test setting: loop devices named in this file (one kernel name per line) are reported as
// removable USB media, so that a real flash can be tried on a loop device. It is read only when
// it and its folder are owned by root and writable by root alone; it never affects any other
// kind of device.
constexpr const char* kTestRemovableLoops = "/run/vexadisk/test-removable-loops";

std::set<std::string> testRemovableLoops()
{
    std::set<std::string> names;
    const auto rootOnly = [](const char* path, bool directory) {
        struct stat st {};
        return ::lstat(path, &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
               (directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
    };
    if (!rootOnly("/run/vexadisk", true) || !rootOnly(kTestRemovableLoops, false))
        return names;
    std::string line;
    for (char c : readTextFile(kTestRemovableLoops)) {
        if (c != '\n') {
            line += c;
            continue;
        }
        line = trim(line);
        if (startsWith(line, "loop"))
            names.insert(line);
        line.clear();
    }
    line = trim(line);
    if (startsWith(line, "loop"))
        names.insert(line);
    return names;
}

Snapshot takeSnapshot(bool listing, const std::string& onlyId)
{
    Snapshot snapshot;
    snapshot.mounts = readMountInfo();

    dev_t rootDevice = 0;
    std::set<std::string> systemDisks;
    std::set<std::string> rootDisks;
    for (dev_t device : systemDevices(snapshot.mounts, &rootDevice)) {
        const std::set<std::string> under = wholeDisksUnder(device);
        systemDisks.insert(under.begin(), under.end());
        if (device == rootDevice)
            rootDisks.insert(under.begin(), under.end());
    }

    const std::set<std::string> testRemovable = testRemovableLoops();
    Prober prober;
    for (const std::string& name : listDir(kSysBlock)) {
        if (!listedDiskName(name))
            continue;
        Disk disk;
        disk.kname = name;
        disk.sysPath = realPath(std::string(kSysBlock) + "/" + name);
        if (disk.sysPath.empty())
            continue;
        if (readNumber(disk.sysPath + "/hidden", 0) == 1)
            continue;
        disk.isLoop = startsWith(name, "loop");
        if (disk.isLoop) {
            disk.backingFile = trim(readTextFile(disk.sysPath + "/loop/backing_file"));
            if (disk.backingFile.empty())
                continue; // nothing attached
        }
        disk.sizeBytes = readNumber(disk.sysPath + "/size") * 512ULL;
        if (disk.sizeBytes == 0)
            continue; // no medium
        disk.node = "/dev/" + name;
        disk.devno = readDevNumber(disk.sysPath);
        disk.deviceReadOnly = readNumber(disk.sysPath + "/ro") == 1;
        disk.isOptical = startsWith(name, "sr");
        classifyBus(disk);
        disk.model = diskModel(disk);
        disk.holdsSystem = systemDisks.count(name) > 0;
        if (disk.isLoop && testRemovable.count(name)) {
            disk.testRemovable = true;
            disk.bus = "USB";
            disk.isUsb = true;
        }
        const bool removableFlag = readNumber(disk.sysPath + "/removable") == 1 || disk.testRemovable;
        disk.removableMedia = removableFlag || disk.isSdCard;
        disk.ejectable = !disk.holdsSystem && (disk.isLoop || disk.isUsb || disk.isSdCard ||
                                               disk.isOptical || removableFlag);
        disk.internal = disk.holdsSystem || !(disk.isLoop || disk.isUsb || disk.isSdCard ||
                                              (removableFlag && !disk.isOptical));
        // The disk that holds "/" is disk0 (the first one, when "/" spans several).
        disk.id = !rootDisks.empty() && *rootDisks.begin() == name
                      ? std::string("disk0")
                      : "disk" + std::to_string(diskNumber(disk));

        disk.self.kname = name;
        disk.self.node = disk.node;
        disk.self.devno = disk.devno;
        disk.self.id = disk.id;
        disk.self.sizeBytes = disk.sizeBytes;
        disk.self.deviceReadOnly = disk.deviceReadOnly;

        for (const std::string& child : listDir(disk.sysPath)) {
            const std::string childDir = disk.sysPath + "/" + child;
            if (!startsWith(child, name) || !exists(childDir + "/partition"))
                continue;
            Volume part;
            part.kname = child;
            part.node = "/dev/" + child;
            part.devno = readDevNumber(childDir);
            part.partNumber = int(readNumber(childDir + "/partition"));
            part.id = disk.id + "s" + std::to_string(part.partNumber);
            part.sizeBytes = readNumber(childDir + "/size") * 512ULL;
            part.deviceReadOnly = disk.deviceReadOnly || readNumber(childDir + "/ro") == 1;
            attachMounts(part, snapshot.mounts, holderDevices(childDir));
            disk.partitions.push_back(std::move(part));
        }
        std::sort(disk.partitions.begin(), disk.partitions.end(),
                  [](const Volume& a, const Volume& b) { return a.partNumber < b.partNumber; });
        attachMounts(disk.self, snapshot.mounts, holderDevices(disk.sysPath));
        if (disk.isLoop && !disk.internal) {
            // Read-only system images (application images the system mounts) stay put.
            auto isImage = [](const Volume& v) {
                for (const MountEntry& m : v.mounts)
                    if (m.fsType == "squashfs" || m.fsType == "erofs")
                        return true;
                return false;
            };
            bool image = isImage(disk.self);
            for (const Volume& part : disk.partitions)
                image = image || isImage(part);
            disk.internal = image;
        }
        snapshot.disks.push_back(std::move(disk));
    }

    // Facts that need the udev database or a probe of the device. A listing probes each whole
    // disk once (its own file system and its partition table); `info` and the actions probe
    // only the node asked about.
    for (Disk& disk : snapshot.disks) {
        if (listing) {
            prober.probeForListing(disk);
            continue;
        }
        if (disk.id == onlyId)
            disk.self.facts = prober.probe(disk.kname, disk.node);
        for (Volume& part : disk.partitions)
            if (part.id == onlyId)
                part.facts = prober.probe(part.kname, part.node);
    }
    // A mounted file system that could not be probed (no udev data, device not readable)
    // still has the type the kernel mounted it with.
    for (Disk& disk : snapshot.disks) {
        auto fill = [](Volume& v) {
            if (v.facts.fsType.empty() && v.primary && v.primary->device == v.devno &&
                v.primary->fsType.rfind("fuse", 0) != 0)
                v.facts.fsType = v.primary->fsType;
        };
        if (disk.self.facts.partTableType.empty())
            fill(disk.self);
        for (Volume& part : disk.partitions)
            fill(part);
    }

    std::stable_sort(snapshot.disks.begin(), snapshot.disks.end(),
                     [](const Disk& a, const Disk& b) {
                         const uint64_t na = std::strtoull(a.id.c_str() + 4, nullptr, 10);
                         const uint64_t nb = std::strtoull(b.id.c_str() + 4, nullptr, 10);
                         return na < nb;
                     });
    return snapshot;
}

} // namespace diskutil
