#include "DiskQuestions.h"

#include "BoundedChild.h"
#include "LoopDevices.h"
#include "MountInfo.h"
#include "SysfsFolder.h"

#include <algorithm>
#include <blkid/blkid.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace diskutil {

namespace {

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

} // namespace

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

} // namespace diskutil
