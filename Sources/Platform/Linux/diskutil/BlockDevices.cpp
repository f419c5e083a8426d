#include "BlockDevices.h"

#include "BoundedChild.h"
#include "DiskStorage.h"
#include "ExternalBus.h"
#include "FileSystemAnswers.h"
#include "ListedDiskName.h"
#include "MountInfo.h"
#include "VolumeStates.h"
#include "WholeFile.h"

#include <algorithm>
#include <blkid/blkid.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace diskutil {

namespace {

const char* const kSysBlock = "/sys/block";
const char* const kSysClassBlock = "/sys/class/block";

// A disk's facts are many small files in one sysfs folder, deep below /sys/devices. With the
// folder open, files in and below it are opened relative to it, which spares the kernel a walk
// over the whole path for each of them.
struct OpenFolder {
    OpenFolder() = default;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    std::string path;
    int fd = -1;
};

OpenFolder& openFolder()
{
    static thread_local OpenFolder folder;
    return folder;
}

void useFolder(const std::string& path)
{
    OpenFolder& folder = openFolder();
    if (folder.fd >= 0)
        ::close(folder.fd);
    folder.fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    folder.path = folder.fd >= 0 ? path : std::string();
}

// The name of `path` relative to the open folder, or null when it lies elsewhere.
const char* inOpenFolder(const std::string& path)
{
    const OpenFolder& folder = openFolder();
    if (folder.fd < 0 || path.size() <= folder.path.size() + 1 ||
        path.compare(0, folder.path.size(), folder.path) != 0 || path[folder.path.size()] != '/')
        return nullptr;
    return path.c_str() + folder.path.size() + 1;
}

int openFile(const std::string& path, int flags)
{
    if (const char* name = inOpenFolder(path))
        return ::openat(openFolder().fd, name, flags);
    return ::open(path.c_str(), flags);
}

bool exists(const std::string& path)
{
    struct stat st;
    if (const char* name = inOpenFolder(path))
        return ::fstatat(openFolder().fd, name, &st, 0) == 0;
    return ::stat(path.c_str(), &st) == 0;
}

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

// The number a sysfs file holds (its text); `fallback` when it holds none.
uint64_t numberIn(const std::string& fileText, uint64_t fallback = 0)
{
    const std::string text = trim(fileText);
    if (text.empty())
        return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    return (end && *end == '\0') ? value : fallback;
}

uint64_t readNumber(const std::string& path, uint64_t fallback = 0)
{
    return numberIn(readTextFile(path), fallback);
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

// The facts of a device's entry in the udev database (its text), as udev's own probe found
// them.
ProbeFacts factsFromUdevDatabase(const std::string& entry)
{
    // One property a line as "E:KEY=value", among lines of other kinds (S: links, I: the time
    // udev first saw the device, G: tags...).
    std::map<std::string, std::string> properties;
    for (const std::string& line : linesOf(entry)) {
        const size_t equals = line.find('=');
        if (startsWith(line, "E:") && equals != std::string::npos)
            properties[line.substr(2, equals - 2)] = line.substr(equals + 1); // the last wins
    }
    auto value = [&properties](const char* key) -> std::string {
        const auto it = properties.find(key);
        return it != properties.end() ? it->second : std::string();
    };
    ProbeFacts facts;
    facts.fsType = value("ID_FS_TYPE");
    facts.fsVersion = value("ID_FS_VERSION");
    const auto labelEnc = properties.find("ID_FS_LABEL_ENC");
    facts.label =
        labelEnc != properties.end() ? unescapeHex(labelEnc->second.c_str()) : value("ID_FS_LABEL");
    facts.uuid = value("ID_FS_UUID");
    facts.partTableType = value("ID_PART_TABLE_TYPE");
    facts.partEntryType = value("ID_PART_ENTRY_TYPE");
    facts.partEntryName = unescapeHex(value("ID_PART_ENTRY_NAME").c_str());
    return facts;
}

// The udev database's facts of a device, read straight from its entry (udev keeps one per
// device it has handled, named after the device number): udev has already probed what it
// found, so the device need not be read again. None when udev has no entry for the device (no
// udev daemon, or not handled yet): an entry exists only once udev has initialised the device.
std::optional<ProbeFacts> factsFromUdev(dev_t devno)
{
    // Without a udev daemon there is no database at all: looked at once per run.
    static const bool database = ::access("/run/udev/data", F_OK) == 0;
    if (!database)
        return std::nullopt;
    char path[64];
    std::snprintf(path, sizeof path, "/run/udev/data/b%u:%u", major(devno), minor(devno));
    const std::optional<std::string> entry = readExistingTextFile(path);
    if (!entry)
        return std::nullopt;
    return factsFromUdevDatabase(*entry);
}

// The heap a probe needs (libblkid's buffers for one device), taken from the kernel in one go
// before a thread's first probe. Page by page, the first touch of each page is a fault of its
// own, and on a virtual machine a fault costs about ten times what mapping the page along with
// the others does. The memory stays with the thread's heap (see the trim threshold in main) and
// serves every probe after. Nothing is taken while no device can be read.
void prepareHeapForProbes()
{
    static thread_local bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    constexpr size_t kBytes = 1536 * 1024;
    void* block = std::malloc(kBytes);
    if (!block)
        return;
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = (uintptr_t(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(block) + kBytes) & ~(page - 1);
    // Kernels before 5.14 do not know the advice: the pages are then faulted as they are used.
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    std::free(block);
}

// A probe of the device node `path`; null when it cannot be opened.
blkid_probe newNodeProbe(const std::string& path)
{
    blkid_probe probe = blkid_new_probe_from_filename(path.c_str());
    if (probe)
        prepareHeapForProbes();
    return probe;
}

// The bytes of a loop device, read from its backing file. The kernel drops a block device's
// page cache when its last user closes it, so every run of the tool would fetch the areas a
// probe looks at through the loop driver again; the backing file keeps its cache and holds the
// same bytes at the loop's offset.
class LoopBacking {
public:
    LoopBacking(const LoopBacking&) = delete;
    LoopBacking& operator=(const LoopBacking&) = delete;
    ~LoopBacking() { ::close(fd_); }

    // Null unless the file the loop device reads is the regular file named in sysfs, plainly
    // mapped (no transfer function) and readable here.
    static std::unique_ptr<LoopBacking> open(const Disk& disk)
    {
        if (!disk.isLoop || disk.backingFile.empty())
            return nullptr;
        const vexa::loops::LoopDevice& loop = disk.loop;
        if (!loop.fromStatus || loop.transformed || loop.backingDeleted)
            return nullptr;
        // The path is looked at without opening what it names (it may have been replaced by
        // anything since the loop device was set up: a FIFO, a device); only the very file the
        // loop device reads is then opened for reading.
        const int pathFd = ::open(loop.backingFile.c_str(), O_PATH | O_CLOEXEC);
        if (pathFd < 0)
            return nullptr;
        struct stat st;
        const bool same = ::fstat(pathFd, &st) == 0 && S_ISREG(st.st_mode) && loop.backs(st);
        int fd = -1;
        if (same) {
            char reopen[64];
            std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", pathFd);
            fd = ::open(reopen, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        }
        ::close(pathFd);
        if (fd < 0)
            return nullptr;
        const unsigned sectorSize =
            unsigned(readNumber(disk.sysPath + "/queue/logical_block_size", 512));
        return std::unique_ptr<LoopBacking>(new LoopBacking(fd, loop.offset, sectorSize));
    }

    // A probe of `size` bytes at `start` of the loop device.
    blkid_probe newProbe(uint64_t start, uint64_t size) const
    {
        blkid_probe probe = blkid_new_probe();
        if (!probe)
            return nullptr;
        if (blkid_probe_set_device(probe, fd_, blkid_loff_t(offset_ + start), blkid_loff_t(size)) !=
            0) {
            blkid_free_probe(probe);
            return nullptr;
        }
        blkid_probe_set_sectorsize(probe, sectorSize_);
        prepareHeapForProbes();
        return probe;
    }

private:
    LoopBacking(int fd, uint64_t offset, unsigned sectorSize)
        : fd_(fd), offset_(offset), sectorSize_(sectorSize)
    {
    }
    int fd_;
    uint64_t offset_;
    unsigned sectorSize_;
};

void enableChains(blkid_probe probe, bool entryDetails)
{
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID |
                                                 BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
    blkid_probe_enable_partitions(probe, 1);
    if (entryDetails)
        blkid_probe_set_partitions_flags(probe, BLKID_PARTS_ENTRY_DETAILS);
}

std::string probeValue(blkid_probe probe, const char* key)
{
    const char* v = nullptr;
    if (blkid_probe_lookup_value(probe, key, &v, nullptr) != 0 || !v)
        return {};
    return v;
}

void readFileSystemFacts(blkid_probe probe, ProbeFacts& facts)
{
    facts.fsType = probeValue(probe, "TYPE");
    facts.fsVersion = probeValue(probe, "VERSION");
    facts.label = probeValue(probe, "LABEL");
    facts.uuid = probeValue(probe, "UUID");
    facts.partTableType = probeValue(probe, "PTTYPE");
}

// Partition entries of a disk's table, by partition number.
using TableEntries = std::map<int, ProbeFacts>;

// The entry a partition has in its disk's table, when the table has one by its number.
void takeEntry(const TableEntries& entries, int partNumber, ProbeFacts& facts)
{
    const auto it = entries.find(partNumber);
    if (it != entries.end()) {
        facts.partEntryType = it->second.partEntryType;
        facts.partEntryName = it->second.partEntryName;
    }
}

// A probe of a node through its device file. A partition's entry in its disk's table comes
// from `entries` when they are given (the disk's table, already read), else libblkid reads
// the disk's table for it.
ProbeFacts factsFromBlkid(const Volume& node, const TableEntries* entries = nullptr)
{
    ProbeFacts facts;
    blkid_probe probe = newNodeProbe(node.node);
    if (!probe)
        return facts;
    enableChains(probe, entries == nullptr);
    const int found = blkid_do_safeprobe(probe);
    if (found == 0) {
        readFileSystemFacts(probe, facts);
        facts.partEntryType = probeValue(probe, "PART_ENTRY_TYPE");
        facts.partEntryName = probeValue(probe, "PART_ENTRY_NAME");
    }
    blkid_free_probe(probe);
    // As with libblkid's own lookup, a partition with nothing else on it still has its entry.
    if (entries && node.partNumber != 0 && (found == 0 || found == 1))
        takeEntry(*entries, node.partNumber, facts);
    return facts;
}

// The partition entries of a whole disk's table, by partition number, from one probe of the
// disk: what a listing needs without probing every partition.
void entriesFromBlkid(blkid_probe probe, TableEntries& entries)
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

// The udev database's facts of a disk's nodes (see factsFromUdev).
struct UdevFacts {
    std::optional<ProbeFacts> own;
    std::vector<std::optional<ProbeFacts>> parts; // in the order of the disk's partitions

    bool complete() const
    {
        return own && std::all_of(parts.begin(), parts.end(),
                                  [](const std::optional<ProbeFacts>& p) { return p.has_value(); });
    }
};

// The first step of a listing's look at a disk: the udev database's facts of each node, read
// once, become what the listing shows of it; when udev knows every node, they are also what
// `info` answers and nothing needs a probe.
UdevFacts takeFromUdev(Disk& disk)
{
    UdevFacts udev;
    udev.own = factsFromUdev(disk.devno);
    for (const Volume& part : disk.partitions)
        udev.parts.push_back(factsFromUdev(part.devno));
    disk.self.listedFacts = udev.own.value_or(ProbeFacts());
    for (size_t i = 0; i < disk.partitions.size(); ++i)
        disk.partitions[i].listedFacts = udev.parts[i].value_or(ProbeFacts());
    if (udev.complete()) {
        disk.self.facts = disk.self.listedFacts;
        for (Volume& part : disk.partitions)
            part.facts = part.listedFacts;
    }
    return udev;
}

// Reads the nodes of the machine's disks for one run of the tool. Each device is opened and
// probed at most once: a disk's backing file and its partition table, once read, serve every
// node of the disk.
class Prober {
public:
    // A node's facts (`node` is the disk itself or one of its partitions): the udev database's,
    // else a probe of the node.
    ProbeFacts probe(const Disk& disk, const Volume& node)
    {
        if (std::optional<ProbeFacts> known = factsFromUdev(node.devno))
            return std::move(*known);
        if (unreadable(disk))
            return {};
        return probeDevice(disk, node, nullptr);
    }

    // Every node of a disk, for a listing that also carries what `info` answers about each:
    // `listedFacts` as a listing reads them (udev's facts, else one probe of the whole disk for
    // its own file system and its partition table, which gives the partitions their table
    // entries) and `facts` as `probe` gives them. Each node's udev entry is read once, the
    // whole disk is probed at most once, and a partition udev has not seen is probed once
    // itself, taking its table entry from the disk's probe.
    //
    // `udev` is what takeFromUdev found; the disk is only probed when that is not all.
    void probeForListing(Disk& disk, const UdevFacts& udev)
    {
        if (udev.complete() || unreadable(disk))
            return;
        // Files of the disk and of its partitions are read below: from its folder, kept open.
        useFolder(disk.sysPath);
        const std::optional<ProbeFacts>& ownUdev = udev.own;
        const std::vector<std::optional<ProbeFacts>>& partsUdev = udev.parts;

        const WholeDisk whole = probeWholeDisk(disk);
        if (whole.found == 0) {
            // The probe's file system facts replace udev's; udev's entry facts stay.
            ProbeFacts& facts = disk.self.listedFacts;
            facts.fsType = whole.fileSystem.fsType;
            facts.fsVersion = whole.fileSystem.fsVersion;
            facts.label = whole.fileSystem.label;
            facts.uuid = whole.fileSystem.uuid;
            facts.partTableType = whole.fileSystem.partTableType;
        }
        for (Volume& part : disk.partitions)
            if (part.listedFacts.partEntryType.empty())
                takeEntry(whole.entries, part.partNumber, part.listedFacts);

        // The disk itself: the probe of the whole disk is the one `probe` makes of it.
        if (ownUdev)
            disk.self.facts = *ownUdev;
        else if (whole.found == 0)
            disk.self.facts = whole.fileSystem;
        for (size_t i = 0; i < disk.partitions.size(); ++i) {
            Volume& part = disk.partitions[i];
            part.facts = partsUdev[i] ? *partsUdev[i] : probeDevice(disk, part, &whole.entries);
        }
    }

private:
    // A loop disk whose file did not answer (its file system's daemon hangs, its server went):
    // reading the disk would wait on that file system, so it is not probed and shows no facts.
    static bool unreadable(const Disk& disk) { return disk.isLoop && disk.loop.noAnswer; }

    // What one probe of a whole disk found.
    struct WholeDisk {
        int found = 1;         // blkid_do_safeprobe's answer: 0 when something was found
        ProbeFacts fileSystem; // its own file system facts and table type, when found
        TableEntries entries;
    };

    // The disk's backing file while nothing has mounted the whole disk (a mounted file system
    // may hold newer bytes in the node's cache), else a probe of its node.
    WholeDisk probeWholeDisk(const Disk& disk)
    {
        WholeDisk whole;
        const LoopBacking* backing = disk.self.mounts.empty() ? backingOf(disk) : nullptr;
        blkid_probe probe = backing ? backing->newProbe(0, disk.sizeBytes) : nullptr;
        const bool throughBacking = probe != nullptr;
        if (!probe)
            probe = newNodeProbe(disk.node);
        if (!probe)
            return whole;
        enableChains(probe, false);
        whole.found = blkid_do_safeprobe(probe);
        if (whole.found == 0)
            readFileSystemFacts(probe, whole.fileSystem);
        entriesFromBlkid(probe, whole.entries);
        blkid_free_probe(probe);
        // The same table the partitions read through the backing file would find.
        if (throughBacking)
            tableEntries_.emplace(disk.kname, whole.entries);
        return whole;
    }

    // A probe of one node. Loop devices are read through their backing file while nothing has
    // the node mounted (a mounted file system may hold newer bytes in the node's cache).
    // `entries`: the disk's table entries, already read, for a partition read through its node.
    ProbeFacts probeDevice(const Disk& disk, const Volume& node, const TableEntries* entries)
    {
        const LoopBacking* backing = node.mounts.empty() ? backingOf(disk) : nullptr;
        if (!backing)
            return factsFromBlkid(node, entries);
        const bool partition = node.partNumber != 0;
        uint64_t start = 0;
        if (partition)
            start = readNumber(disk.sysPath + "/" + node.kname + "/start") * 512ULL;
        blkid_probe probe = backing->newProbe(start, node.sizeBytes);
        if (!probe)
            return factsFromBlkid(node, entries);
        ProbeFacts facts;
        enableChains(probe, false);
        const int found = blkid_do_safeprobe(probe);
        if (found == 0)
            readFileSystemFacts(probe, facts);
        blkid_free_probe(probe);
        // A partition's entry in its disk's table. Probing the partition node finds it too
        // (then also when nothing else was found on the partition), but not an area of a file.
        if (partition && (found == 0 || found == 1))
            takeEntry(tableEntries(disk, *backing), node.partNumber, facts);
        return facts;
    }

    // The loop disk's backing file, opened once for all of its nodes; null when it cannot be
    // read directly (see LoopBacking::open).
    const LoopBacking* backingOf(const Disk& disk)
    {
        auto it = backings_.find(disk.kname);
        if (it == backings_.end())
            it = backings_.emplace(disk.kname, LoopBacking::open(disk)).first;
        return it->second.get();
    }

    // The entries of a loop disk's partition table, read once for all of its partitions.
    const TableEntries& tableEntries(const Disk& disk, const LoopBacking& backing)
    {
        const auto known = tableEntries_.find(disk.kname);
        if (known != tableEntries_.end())
            return known->second;
        TableEntries& entries = tableEntries_[disk.kname];
        if (blkid_probe whole = backing.newProbe(0, disk.sizeBytes)) {
            blkid_probe_enable_partitions(whole, 1);
            entriesFromBlkid(whole, entries);
            blkid_free_probe(whole);
        }
        return entries;
    }

    std::map<std::string, std::unique_ptr<LoopBacking>> backings_; // by the disk's kernel name
    std::map<std::string, TableEntries> tableEntries_;             // by the disk's kernel name
};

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
        mounts.push_back(std::move(mount));
    }
    return mounts;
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

namespace {

// A size as a name says it: decimal units, whole numbers from 10 up, one decimal below
// ("8.4 MB", "25 MB", "1.5 GB", "62 GB"), with a dot whatever the caller's locale (the tool
// never leaves the C locale).
std::string sizeWords(uint64_t bytes)
{
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes);
    size_t unit = 0;
    while (value >= 999.5 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    if (unit > 0 && value < 9.95 && std::lround(value * 10) % 10 != 0)
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    return text;
}

// The file system as a name says it: FAT by its width, the others as listed.
std::string fileSystemWords(const ProbeFacts& facts)
{
    if (facts.fsType == "vfat")
        return facts.fsVersion.empty() ? std::string("FAT") : facts.fsVersion;
    return fileSystemDisplayName(facts);
}

} // namespace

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
    return trim(volume.facts.partEntryName).empty() ? volumeWords(volume)
                                                    : volume.facts.partEntryName;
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

// The answer of a child asked for a mount's figures when that mount has left the table.
constexpr char kMountGone[] = "gone";

// How the facts of a disk's nodes travel from the child that probed them: each text after its
// length.
void putText(std::string& out, const std::string& text)
{
    const uint32_t size = uint32_t(text.size());
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out += text;
}

bool takeText(std::string_view& in, std::string& text)
{
    uint32_t size = 0;
    if (in.size() < sizeof size)
        return false;
    std::memcpy(&size, in.data(), sizeof size);
    if (in.size() - sizeof size < size)
        return false;
    text.assign(in.substr(sizeof size, size));
    in.remove_prefix(sizeof size + size);
    return true;
}

constexpr std::string ProbeFacts::*kFactFields[] = {
    &ProbeFacts::fsType,        &ProbeFacts::fsVersion,     &ProbeFacts::label,
    &ProbeFacts::uuid,          &ProbeFacts::partTableType, &ProbeFacts::partEntryType,
    &ProbeFacts::partEntryName,
};

// Every node's `facts` and `listedFacts`: the disk itself, then its partitions in order.
std::string factsOfDisk(const Disk& disk)
{
    std::string out;
    const auto put = [&](const Volume& node) {
        for (const ProbeFacts* facts : {&node.facts, &node.listedFacts})
            for (std::string ProbeFacts::*field : kFactFields)
                putText(out, facts->*field);
    };
    put(disk.self);
    for (const Volume& part : disk.partitions)
        put(part);
    return out;
}

bool takeFactsOfDisk(std::string_view in, Disk& disk)
{
    std::vector<ProbeFacts> told(2 * (1 + disk.partitions.size()));
    for (ProbeFacts& facts : told)
        for (std::string ProbeFacts::*field : kFactFields)
            if (!takeText(in, facts.*field))
                return false;
    if (!in.empty())
        return false;
    disk.self.facts = std::move(told[0]);
    disk.self.listedFacts = std::move(told[1]);
    for (size_t i = 0; i < disk.partitions.size(); ++i) {
        disk.partitions[i].facts = std::move(told[2 + 2 * i]);
        disk.partitions[i].listedFacts = std::move(told[3 + 2 * i]);
    }
    return true;
}

// What may wait on a device or a file system, asked of the snapshot's disks by bounded
// children, all in one go: each loop device's file (its status), the probe of each disk that
// needs one, and the figures of each mounted volume asked for. A listing probes the disks udev
// does not know all about (Prober::probeForListing); otherwise the nodes `onlyIds` names that
// udev does not know are probed. A disk whose probe does not answer in time keeps what udev
// says of it and is marked as not answering, as is a loop disk whose file does not answer.
void askAboutDisks(std::vector<Disk>& disks, bool listing, const std::set<std::string>& onlyIds,
                   bool figures)
{
    enum class Kind { backing, probe, figures };
    struct Question {
        Kind kind;
        size_t disk;
        Volume* volume = nullptr; // figures: the volume
    };
    std::vector<Question> questions;
    std::vector<UdevFacts> udev(disks.size());
    std::set<std::string> toProbe; // nodes by identifier, outside a listing
    for (size_t d = 0; d < disks.size(); ++d) {
        Disk& disk = disks[d];
        if (disk.isLoop)
            questions.push_back({Kind::backing, d});
        bool probe = false;
        if (listing) {
            udev[d] = takeFromUdev(disk);
            probe = !udev[d].complete();
        } else {
            for (Volume* node : [&] {
                     std::vector<Volume*> nodes{&disk.self};
                     for (Volume& part : disk.partitions)
                         nodes.push_back(&part);
                     return nodes;
                 }()) {
                if (!onlyIds.count(node->id))
                    continue;
                if (std::optional<ProbeFacts> known = factsFromUdev(node->devno)) {
                    node->facts = std::move(*known);
                } else {
                    toProbe.insert(node->id);
                    probe = true;
                }
            }
        }
        if (probe)
            questions.push_back({Kind::probe, d});
    }
    if (figures)
        for (size_t d = 0; d < disks.size(); ++d)
            for (Volume* node : [&] {
                     std::vector<Volume*> nodes{&disks[d].self};
                     for (Volume& part : disks[d].partitions)
                         nodes.push_back(&part);
                     return nodes;
                 }())
                if (node->primary && (listing || onlyIds.count(node->id)))
                    questions.push_back({Kind::figures, d, node});
    if (questions.empty())
        return;

    // In a child: whether it asked a loop disk's file itself (its own copy of the disk then has
    // the answer).
    std::vector<char> backingAsked(disks.size(), 0);
    // Each disk, and each file system, is asked by one child at a time, in this program and in
    // any other of the user's: one still held on it elsewhere is told as not answering at once.
    vexa::bounded::Asking asking;
    asking.deadlineMs = vexa::bounded::kFileSystemAnswerMs;
    // The sysfs folder open last: files in it are read through it.
    asking.keep = {openFolder().fd};
    const std::vector<vexa::mounts::Entry> table = vexa::mounts::read();
    for (const Question& question : questions) {
        const Disk& disk = disks[question.disk];
        asking.waitsOn.push_back(
            question.kind == Kind::figures
                ? vexa::bounded::waitingOnFileSystem(question.volume->primary->mountPoint, table)
                : vexa::loops::waitingOnDevice(
                      disk.devno,
                      disk.isLoop ? disk.loop.diskseq : readNumber(disk.sysPath + "/diskseq", 0)));
    }
    // The children allocate (libblkid does): this program has no other thread.
    const std::vector<vexa::bounded::Told> asked = vexa::bounded::askEachTold(
        asking, questions.size(), [&](size_t q, vexa::bounded::Reply& reply) {
            const Question& question = questions[q];
            Disk& disk = disks[question.disk];
            if (question.kind == Kind::figures) {
                // Only the figures of the mount listed: an unmount may have taken it out of the
                // table since, and the folder it was on is then a folder of the file system
                // below (the root's figures for a stick's). Such a mount is told as gone.
                const int folder = ::open(question.volume->primary->mountPoint.c_str(),
                                          O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (folder < 0)
                    return;
                struct statx at {};
                if (::statx(folder, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &at) ==
                        0 &&
                    (at.stx_mask & STATX_MNT_ID) &&
                    at.stx_mnt_id != uint64_t(question.volume->primary->id)) {
                    ::close(folder);
                    reply.put(kMountGone, sizeof kMountGone - 1);
                    return;
                }
                struct statvfs fs {};
                const int read = ::fstatvfs(folder, &fs);
                ::close(folder);
                if (read != 0)
                    return;
                Figures figures;
                figures.freeBytes = uint64_t(fs.f_bavail) * fs.f_frsize;
                figures.totalBytes = uint64_t(fs.f_blocks) * fs.f_frsize;
                figures.usedBytes =
                    uint64_t(fs.f_blocks - std::min(fs.f_bfree, fs.f_blocks)) * fs.f_frsize;
                reply.put(&figures, sizeof figures);
                return;
            }
            if (disk.isLoop && !backingAsked[question.disk]) {
                const std::string backing = vexa::loops::detail::askBacking(disk.loop, false);
                vexa::loops::detail::takeBacking(disk.loop, backing);
                backingAsked[question.disk] = 1;
                if (question.kind == Kind::backing) {
                    reply.put(backing.data(), backing.size());
                    return;
                }
            }
            if (listing) {
                Prober().probeForListing(disk, udev[question.disk]);
            } else {
                Prober prober;
                if (toProbe.count(disk.self.id))
                    disk.self.facts = prober.probe(disk, disk.self);
                for (Volume& part : disk.partitions)
                    if (toProbe.count(part.id))
                        part.facts = prober.probe(disk, part);
            }
            const std::string facts = factsOfDisk(disk);
            reply.put(facts.data(), facts.size());
        });
    // No child could be started (out of descriptors or processes): nothing is known of the
    // disks, which are no disks that do not answer.
    vexa::bounded::throwIfCannotAsk(asked);
    std::vector<std::optional<std::string>> told(questions.size());
    for (size_t q = 0; q < questions.size(); ++q) {
        if (asked[q].kind == vexa::bounded::Told::Kind::answered)
            told[q] = asked[q].answer;
    }
    for (size_t q = 0; q < questions.size(); ++q) {
        const Question& question = questions[q];
        Disk& disk = disks[question.disk];
        switch (question.kind) {
        case Kind::backing:
            vexa::loops::detail::takeBacking(disk.loop, told[q]);
            disk.notAnswering = disk.notAnswering || disk.loop.noAnswer;
            break;
        case Kind::probe:
            if (!told[q] || !takeFactsOfDisk(*told[q], disk))
                disk.notAnswering = true;
            break;
        case Kind::figures:
            if (told[q] && *told[q] == kMountGone) {
                Volume& volume = *question.volume;
                const int gone = volume.primary->id;
                volume.mounts.erase(
                    std::remove_if(volume.mounts.begin(), volume.mounts.end(),
                                   [&](const MountEntry& m) { return m.id == gone; }),
                    volume.mounts.end());
                volume.primary.reset();
                if (!volume.mounts.empty())
                    volume.primary = volume.mounts.front();
            } else if (told[q] && told[q]->size() == sizeof(Figures)) {
                Figures figures;
                std::memcpy(&figures, told[q]->data(), sizeof figures);
                question.volume->figures = figures;
            }
            break;
        }
    }
}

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

} // namespace diskutil
