#include "BlockDevices.h"

#include "DiskQuestions.h"
#include "DiskStorage.h"
#include "ExternalBus.h"
#include "ListedDiskName.h"
#include "MountInfo.h"
#include "SysfsFolder.h"
#include "VolumeStates.h"
#include "WholeFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace diskutil {

namespace {

const char* const kSysBlock = "/sys/block";
const char* const kSysClassBlock = "/sys/class/block";

std::string realPath(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return {};
    return buffer;
}

} // namespace

std::vector<std::string> listDir(const std::string& path)
{
    std::vector<std::string> names;
    const int fd = openFile(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// /sys/block/<name> is a relative link into /sys/devices: one readlink resolves it, where
// realpath would look at every component of the path.
std::string sysBlockPath(const std::string& name)
{
    const std::string link = std::string(kSysBlock) + "/" + name;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return realPath(link);
    std::string target(buffer, size_t(n));
    std::string base = kSysBlock;
    while (startsWith(target, "../") && !base.empty()) {
        target.erase(0, 3);
        base.erase(base.rfind('/'));
    }
    // Anything but plain names below the base: let realpath sort it out.
    bool plain = !base.empty() && !target.empty();
    for (size_t start = 0; plain && start <= target.size();) {
        size_t end = target.find('/', start);
        if (end == std::string::npos)
            end = target.size();
        const std::string part = target.substr(start, end - start);
        plain = !part.empty() && part != "." && part != "..";
        start = end + 1;
    }
    return plain ? base + "/" + target : realPath(link);
}

// The fields of one line, split at white space.
std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace((unsigned char)line[i]))
            ++i;
        const size_t start = i;
        while (i < line.size() && !std::isspace((unsigned char)line[i]))
            ++i;
        if (i > start)
            fields.emplace_back(line, start, i - start);
    }
    return fields;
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
    // A disk behind an external-facing PCI port (a Thunderbolt/USB4 enclosure, a dock) is
    // external whatever its controller.
    if (!disk.isLoop && !disk.isUsb) {
        const ExternalLink link = externalLinkOf(path);
        disk.behindExternalPort = link != ExternalLink::none;
        if (link == ExternalLink::thunderbolt)
            disk.bus = "Thunderbolt";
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

// The device number each mount stands on: its own, or for anonymous ones (FUSE, btrfs) the
// one its source names; 0 when there is none.
std::vector<dev_t> mountDevices(const std::vector<MountEntry>& mounts)
{
    std::vector<dev_t> devices;
    devices.reserve(mounts.size());
    for (const MountEntry& m : mounts)
        devices.push_back(major(m.device) != 0 ? m.device : sourceDevice(m.source));
    return devices;
}

void attachMounts(Volume& volume, const std::vector<MountEntry>& mounts,
                  const std::vector<dev_t>& devices, const std::set<dev_t>& holderDevs)
{
    std::vector<const MountEntry*> own, held;
    for (size_t i = 0; i < mounts.size(); ++i) {
        const MountEntry& m = mounts[i];
        const dev_t device = devices[i];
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

std::optional<std::string> readExistingTextFile(const std::string& path)
{
    return vexa::readWholeFile(openFile(path, O_RDONLY | O_CLOEXEC));
}

std::string readTextFile(const std::string& path)
{
    return readExistingTextFile(path).value_or(std::string());
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return lines;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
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
    for (vexa::mounts::Entry& entry : vexa::mounts::read()) {
        MountEntry mount;
        mount.id = entry.id;
        mount.device = entry.device;
        mount.root = std::move(entry.root);
        mount.mountPoint = std::move(entry.mountPoint);
        mount.fsType = std::move(entry.fsType);
        mount.source = std::move(entry.source);
        mount.readOnly = entry.readOnly();
        mount.options = std::move(entry.options);
        mount.superOptions = std::move(entry.superOptions);
        mounts.push_back(std::move(mount));
    }
    return mounts;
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

std::string Snapshot::idForKernelName(const std::string& kname) const
{
    for (const Disk& disk : disks) {
        if (disk.kname == kname)
            return disk.id;
        for (const Volume& part : disk.partitions)
            if (part.kname == kname)
                return part.id;
    }
    return {};
}

std::string identifierForDeviceName(const std::string& name)
{
    const std::string kname = startsWith(name, "/dev/") ? name.substr(5) : name;
    if (kname.empty() || kname.size() > 64)
        return {};
    for (char c : kname)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return {};
    if (!exists(std::string(kSysClassBlock) + "/" + kname))
        return {};
    return takeSnapshot(false).idForKernelName(kname);
}

#ifdef VEXA_TEST_HOOKS
// Test hook (compiled only into test builds): a loop device backed by one of the files named in
// the file that VEXA_TEST_REMOVABLE_LOOPS names (one absolute path a line) is reported as
// removable USB media, so that a real flash or eject can be tried on a loop device. A disk is
// named by its backing file, never by its kernel name: once a test's loop device is detached,
// its name (loop0) is handed to the next program that attaches one, and that disk must never
// pass for the test's. Each test names a file of its own. The file is read only when it is a
// regular file owned by root or by the user running the tool and writable by its owner alone;
// it never affects any other kind of device.
std::set<std::string> testRemovableBackingFiles()
{
    std::set<std::string> files;
    const char* path = std::getenv("VEXA_TEST_REMOVABLE_LOOPS");
    struct stat st {};
    if (!path || !*path || ::lstat(path, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_uid != 0 && st.st_uid != ::getuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return files;
    for (const std::string& line : linesOf(readTextFile(path))) {
        const std::string name = trim(line);
        if (!startsWith(name, "/"))
            continue;
        // The kernel shows the backing file by its resolved path.
        char resolved[PATH_MAX];
        if (::realpath(name.c_str(), resolved))
            files.insert(resolved);
    }
    return files;
}
#else
// Release builds have no test hooks.
std::set<std::string> testRemovableBackingFiles()
{
    return {};
}
#endif

namespace {

// The names of the block devices that hold something, from /proc/partitions (the kernel lists
// there only devices with a size that are not hidden); none when it cannot be read. A machine
// has many loop devices with nothing attached: one read spares a look at each of them.
std::optional<std::set<std::string>> devicesWithMedia()
{
    const std::optional<std::string> text = readExistingTextFile("/proc/partitions");
    if (!text)
        return std::nullopt;
    std::set<std::string> names;
    for (const std::string& line : linesOf(*text)) {
        // major minor #blocks name, after a header line and a blank one
        const std::vector<std::string> fields = fieldsOf(line);
        if (fields.size() == 4 && !fields[0].empty() && std::isdigit((unsigned char)fields[0][0]))
            names.insert(fields[3]);
    }
    if (names.empty())
        return std::nullopt;
    return names;
}

// The whole disk an identifier names or lies on: disk4 for disk4 and disk4s2.
std::string wholeDiskOf(const std::string& id)
{
    return id.substr(0, id.find('s', 4));
}

// The attached loop devices, for what is bound to a volume's node: a listing has every one among
// its disks; another snapshot asks for them.
std::vector<vexa::loops::LoopDevice> loopsOf(const std::vector<Disk>& disks, bool listing)
{
    if (!listing)
        return vexa::loops::attached();
    std::vector<vexa::loops::LoopDevice> loops;
    for (const Disk& disk : disks)
        if (disk.isLoop)
            loops.push_back(disk.loop);
    return loops;
}

Snapshot snapshotOf(bool listing, const std::set<std::string>& onlyIds, bool figures)
{
    // Without the two descriptors a disk is read through (its sysfs folder, a file in it) to
    // spare, nothing of the machine can be read: said, never a machine without disks.
    {
        const int folder = ::open(kSysBlock, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        const int file = folder >= 0 ? ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC) : -1;
        const int fileError = errno;
        for (const int fd : {folder, file})
            if (fd >= 0)
                ::close(fd);
        const int failed = folder < 0 ? error : file < 0 ? fileError : 0;
        if (failed == EMFILE || failed == ENFILE)
            throw CannotAsk(failed);
    }
    Snapshot snapshot;
    snapshot.mounts = readMountInfo();

    const std::set<std::string> systemDisks = vexa::storage::systemDisks();
    const std::set<std::string> rootDisks = vexa::storage::rootDisks();

    const std::set<std::string> testRemovable = testRemovableBackingFiles();
    const std::vector<dev_t> mountDevs = mountDevices(snapshot.mounts);
    const std::string rootDiskName = rootDisks.empty() ? std::string() : *rootDisks.begin();
    // The whole disks the identifiers name or lie on; every other disk is left out of the
    // snapshot.
    std::set<std::string> onlyDisks;
    for (const std::string& id : onlyIds)
        onlyDisks.insert(wholeDiskOf(id));
    const std::optional<std::set<std::string>> withMedia = devicesWithMedia();
    for (const std::string& name : listDir(kSysBlock)) {
        if (!listedDiskName(name))
            continue;
        if (withMedia && !withMedia->count(name))
            continue; // nothing attached or inserted, or hidden: left out below as well
        if (!listing && !onlyDisks.empty()) {
            // A cheap look at the disk's identifier before reading anything else about it.
            std::string id = "disk0";
            if (name != rootDiskName) {
                const std::string dir = std::string(kSysBlock) + "/" + name;
                const uint64_t seq = readNumber(dir + "/diskseq", 0);
                if (seq != 0) {
                    id = "disk" + std::to_string(seq);
                } else {
                    Disk probe;
                    probe.sysPath = dir;
                    probe.devno = readDevNumber(dir);
                    id = "disk" + std::to_string(diskNumber(probe));
                }
            }
            if (!onlyDisks.count(id))
                continue;
        }
        Disk disk;
        disk.kname = name;
        disk.isLoop = startsWith(name, "loop");
        if (disk.isLoop) {
            // Most loop devices on a machine have nothing attached: one look tells. What its
            // file is is asked with the rest (askAboutDisks).
            std::optional<vexa::loops::LoopDevice> loop = vexa::loops::detail::fromSysfs(name);
            if (!loop)
                continue; // nothing attached
            disk.backingFile = loop->backingFile + (loop->backingDeleted ? " (deleted)" : "");
            disk.loop = std::move(*loop);
        }
        disk.sysPath = sysBlockPath(name);
        if (disk.sysPath.empty())
            continue;
        useFolder(disk.sysPath);
        if (readNumber(disk.sysPath + "/hidden", 0) == 1)
            continue;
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
        if (disk.isLoop && testRemovable.count(disk.backingFile)) {
            disk.testRemovable = true;
            disk.bus = "USB";
            disk.isUsb = true;
        }
        const bool removableFlag =
            readNumber(disk.sysPath + "/removable") == 1 || disk.testRemovable;
        disk.removableMedia = removableFlag || disk.isSdCard;
        const bool outside = disk.isLoop || disk.isUsb || disk.isSdCard || disk.behindExternalPort;
        disk.ejectable = !disk.holdsSystem && (outside || disk.isOptical || removableFlag);
        disk.internal = disk.holdsSystem || !(outside || (removableFlag && !disk.isOptical));
        // The disk that holds "/" is disk0 (the first one, when "/" spans several).
        disk.id = !rootDiskName.empty() && rootDiskName == name
                      ? std::string("disk0")
                      : "disk" + std::to_string(diskNumber(disk));

        disk.self.kname = name;
        disk.self.node = disk.node;
        disk.self.devno = disk.devno;
        disk.self.id = disk.id;
        disk.self.sizeBytes = disk.sizeBytes;
        disk.self.deviceReadOnly = disk.deviceReadOnly;

        for (const std::string& child : listDir(disk.sysPath)) {
            if (!startsWith(child, name))
                continue;
            const std::string childDir = disk.sysPath + "/" + child;
            const std::optional<std::string> number = readExistingTextFile(childDir + "/partition");
            if (!number)
                continue;
            Volume part;
            part.kname = child;
            part.node = "/dev/" + child;
            part.devno = readDevNumber(childDir);
            part.partNumber = int(numberIn(*number));
            part.id = disk.id + "s" + std::to_string(part.partNumber);
            part.sizeBytes = readNumber(childDir + "/size") * 512ULL;
            part.deviceReadOnly = disk.deviceReadOnly || readNumber(childDir + "/ro") == 1;
            attachMounts(part, snapshot.mounts, mountDevs, holderDevices(childDir));
            disk.partitions.push_back(std::move(part));
        }
        std::sort(disk.partitions.begin(), disk.partitions.end(),
                  [](const Volume& a, const Volume& b) { return a.partNumber < b.partNumber; });
        attachMounts(disk.self, snapshot.mounts, mountDevs, holderDevices(disk.sysPath));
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
    // disk once (its own file system and its partition table) and each partition udev has not
    // seen; `info` and the actions probe only the nodes asked about.
    askAboutDisks(snapshot.disks, listing, onlyIds, figures);
    if (figures)
        markVolumeStates(snapshot.disks, loopsOf(snapshot.disks, listing));
    // A file system on the whole device (a stick formatted without a partition table) starts
    // with a boot sector whose signature libblkid also reads as a DOS table. When the kernel
    // found no partitions in it, the disk is that one file system.
    for (Disk& disk : snapshot.disks) {
        for (ProbeFacts* facts : {&disk.self.facts, &disk.self.listedFacts})
            if (disk.partitions.empty() && !facts->fsType.empty() && facts->partTableType == "dos")
                facts->partTableType.clear();
    }
    // A mounted file system that could not be probed (no udev data, device not readable)
    // still has the type the kernel mounted it with.
    for (Disk& disk : snapshot.disks) {
        auto fill = [](const Volume& v, ProbeFacts& facts) {
            if (facts.fsType.empty() && v.primary && v.primary->device == v.devno &&
                v.primary->fsType.rfind("fuse", 0) != 0)
                facts.fsType = v.primary->fsType;
        };
        for (auto field : {&Volume::facts, &Volume::listedFacts}) {
            if ((disk.self.*field).partTableType.empty())
                fill(disk.self, disk.self.*field);
            for (Volume& part : disk.partitions)
                fill(part, part.*field);
        }
    }

    std::stable_sort(snapshot.disks.begin(), snapshot.disks.end(),
                     [](const Disk& a, const Disk& b) {
                         const uint64_t na = std::strtoull(a.id.c_str() + 4, nullptr, 10);
                         const uint64_t nb = std::strtoull(b.id.c_str() + 4, nullptr, 10);
                         return na < nb;
                     });
    return snapshot;
}

} // namespace

Snapshot takeSnapshot(bool listing, const std::string& onlyId, bool figures)
{
    return snapshotOf(
        listing, onlyId.empty() ? std::set<std::string>() : std::set<std::string>{onlyId}, figures);
}

Snapshot takeSnapshot(const std::set<std::string>& onlyIds, bool figures)
{
    return snapshotOf(false, onlyIds, figures);
}

bool isEncryptionMapping(const std::string& kname)
{
    return startsWith(trim(readTextFile(std::string(kSysClassBlock) + "/" + kname + "/dm/uuid")),
                      "CRYPT-");
}

std::vector<std::string> openEncryptionsOn(const Disk& disk)
{
    std::set<std::string> holders;
    collectHolders(disk.sysPath, holders, 0);
    for (const Volume& part : disk.partitions)
        collectHolders(std::string(kSysClassBlock) + "/" + part.kname, holders, 0);
    std::vector<std::string> names;
    for (const std::string& holder : holders) {
        if (!isEncryptionMapping(holder))
            continue;
        const std::string name =
            trim(readTextFile(std::string(kSysClassBlock) + "/" + holder + "/dm/name"));
        // Stacked mappings close from the top down.
        if (!name.empty())
            names.insert(names.begin(), name);
    }
    return names;
}

std::vector<const Volume*> volumesOf(const Disk& disk)
{
    std::vector<const Volume*> volumes;
    for (const Volume& part : disk.partitions)
        volumes.push_back(&part);
    volumes.push_back(&disk.self);
    return volumes;
}

} // namespace diskutil
