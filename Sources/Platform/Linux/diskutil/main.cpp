// diskutil for Linux: lists disks and volumes as property lists and mounts, unmounts and ejects
// them, with the verbs, identifiers (diskN, diskNsM), keys and exit status that VexaDisk's disk
// engine expects of a disk tool.
//
//   diskutil list -plist
//   diskutil info -plist <id> [<id>...]
//   diskutil mount <id> | unmount <id> | unmountDisk <id> | eject <id>
//
// <id> is diskN or diskNsM, or the kernel name or node of a listed disk or partition (sdb,
// /dev/sdb1).
//
// The list also carries, under "DiskInfo", the info dictionary of every disk and partition it
// names (what `info -plist` answers about each), so that a scan needs one run of the tool.
//
// `info` with one identifier answers with that disk's or volume's dictionary. With several, it
// answers them all from one look at the machine, as one property list: an array with one item
// per identifier, in the order asked, that is the identifier's dictionary, or a string with the
// reason it could not be answered (an unknown disk, a malformed identifier) where a run for it
// alone would have failed; the exit status is then 0.
//
// Exit status 0 on success; 1 with the reason on standard error when the action fails; 4 with the
// reason on standard error when it was refused because the volume or disk is in use, as the
// kernel (or UDisks2) said, never read from a message (the reason then is the tool's own,
// "<mount point> is busy", or names the other mount namespace that keeps it, and ends "; in use
// by " and the holders that can be seen; when the refusal is of a mount here, standard output
// holds that mount point as it is, then a line break); 2 with the usage on standard error for an
// unknown verb or a malformed identifier; 3 when an eject was accepted but another program still
// holds the disk open, so that it stays attached until the last user closes it: the reason on
// standard error, the holders that can be seen ("name (PID n)", comma-separated, the first few
// named and the rest counted: "and 12 more"; an empty line when none) on standard output.
//
// A reason (status 1, 3 or 4) is one line on standard error, whatever the names and the other
// programs' words in it hold: a backslash and each control character in it are written as a
// backslash and three octal digits, as the mount table writes them. A reason in the tool's own
// words comes after one line per form of DiskToolReasons.h it is made of, "reason: <code>[
// <argument>]...", each argument escaped as the mount table escapes a field, so that a program
// reads it whatever its words say; words that are not the tool's own (mount(8)'s, umount(8)'s,
// cryptsetup's, UDisks2's) come alone. Only the lines before the reason's own line are the
// tool's forms: nothing that line holds is one.
//
// An unmount waits for the kernel to write back what the volume still holds, however long that
// takes, and an eject never lets the disk go before: while the unmount of a volume runs longer
// than a moment and its disk takes in writes, standard error gets, every two seconds, the line
// "progress: writing <bytes> <mount point>" (<bytes> written to its disk since the unmount began,
// in decimal; in the mount point, a backslash and each control character are written as a
// backslash and three octal digits). Only an unmount that writes nothing for a minute is given up
// ("umount does not answer for <mount point>; the disk stays attached", status 1); it is left to
// run.
//
// Before each step that changes the disk, standard error gets one line (DiskToolSteps.h), so
// that a program that runs the tool can tell what may have been done should the tool be killed:
// "progress: unmounting <major>:<minor> <mount point>" before a mount is unmounted (the mount
// point escaped as above), "progress: removing <partition>" before a partition (its kernel name)
// is taken out of the kernel's table.
//
// SIGTERM (also SIGINT, SIGHUP) stops an unmount or eject: no further step is taken, the unmount
// under way is given a second to end, and the reason on standard error says what is true, in
// one of these forms (status 1; 3 when the detach was already armed):
//   stopped before anything was unmounted
//   stopped part way; unmounted: <mount points, comma-separated>
//   stopped part way; unmounted: <mount points>; the unmount of <mount point> goes on
//   stopped part way; the unmount of <mount point> goes on
//   stopped part way; its volumes are unmounted and <id> will be detached when its last user
//   closes it
//   stopped part way; <what was put back: partitions, volumes mounted again>
// The folders of the volumes that were unmounted are removed.

#include "Actions.h"
#include "BlockDevices.h"
#include "DisplayNames.h"
#include "PropertyList.h"
#include "StopRequest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace diskutil;

namespace {

// An eject the kernel will finish when the last user closes the disk (see above).
constexpr int kExitDeferred = 3;
// An action refused because the volume or disk is in use (see above).
constexpr int kExitBusy = 4;

const char* const kUsage = "Usage: diskutil list -plist\n"
                           "       diskutil info -plist <disk-identifier>...\n"
                           "       diskutil mount <disk-identifier>\n"
                           "       diskutil unmount <disk-identifier>\n"
                           "       diskutil unmountDisk <disk-identifier>\n"
                           "       diskutil eject <disk-identifier>\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// diskN or diskNsM, optionally written as /dev/diskN; or a disk or partition named as Linux
// names it (sdb, /dev/sdb1), which stands for its identifier.
std::string parseIdentifier(std::string text)
{
    if (text.rfind("/dev/", 0) == 0)
        text = text.substr(5);
    if (text.size() < 5 || text.compare(0, 4, "disk") != 0)
        return identifierForDeviceName(text);
    size_t i = 4;
    auto digits = [&text, &i]() {
        const size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i > start;
    };
    if (!digits())
        return {};
    if (i < text.size()) {
        if (text[i] != 's')
            return {};
        ++i;
        if (!digits() || i != text.size())
            return {};
    }
    return text;
}

void setString(PlistValue& dict, const char* key, const std::string& value)
{
    dict.set(key, PlistValue::string(value));
}
void setBool(PlistValue& dict, const char* key, bool value)
{
    dict.set(key, PlistValue::boolean(value));
}
void setNumber(PlistValue& dict, const char* key, uint64_t value)
{
    dict.set(key, PlistValue::integer(value));
}

void printPlist(const PlistValue& root)
{
    const std::string xml = root.toXml();
    std::fwrite(xml.data(), 1, xml.size(), stdout);
}

// Keys a volume shares with a whole disk that carries its own file system.
void addVolumeKeys(PlistValue& dict, const Volume& volume)
{
    const std::string fsName = fileSystemDisplayName(volume.facts);
    if (!volume.facts.fsType.empty()) {
        setString(dict, "FilesystemType", volume.facts.fsType);
        setString(dict, "FilesystemName", fsName);
    }
    if (!volume.facts.label.empty())
        setString(dict, "VolumeName", volume.facts.label);
    if (!volume.facts.uuid.empty())
        setString(dict, "VolumeUUID", volume.facts.uuid);
    setBool(dict, "Writable", !volume.deviceReadOnly);
    if (volume.primary) {
        setString(dict, "MountPoint", volume.primary->mountPoint);
        setBool(dict, "WritableVolume", !volume.primary->readOnly);
        // The figures df shows: the file system's size, the blocks in use and the blocks
        // free for a user. Unknown (left out) when the file system does not say them within a
        // moment.
        if (const std::optional<Figures>& figures = volume.figures) {
            setNumber(dict, "FreeSpace", figures->freeBytes);
            setNumber(dict, "VolumeTotalSpace", figures->totalBytes);
            setNumber(dict, "VolumeUsedSpace", figures->usedBytes);
        }
    } else if (volume.unmounting) {
        // Out of every table while its unmount still writes back: not yet unmounted.
        setBool(dict, "Unmounting", true);
    } else if (volume.mountedElsewhere) {
        // Mounted only in another mount namespace: where, as that namespace's table says.
        setString(dict, "MountedElsewhereAt", volume.mountedElsewhere->mountPoint);
    }
    // What the kernel keeps on its node (a loop device bound to it, device-mapper): in use.
    if (!volume.primary && !volume.stackedBy.empty()) {
        PlistValue names = PlistValue::array();
        for (const std::string& name : volume.stackedBy)
            names.append(PlistValue::string(name));
        dict.set("StackedBy", std::move(names));
    }
}

void addDiskKeys(PlistValue& dict, const Disk& disk)
{
    if (!disk.model.empty()) {
        setString(dict, "MediaName", disk.model);
        setString(dict, "IORegistryEntryName", disk.model);
    }
    if (!disk.bus.empty())
        setString(dict, "BusProtocol", disk.bus);
    setBool(dict, "Internal", disk.internal);
    setBool(dict, "RemovableMedia", disk.removableMedia);
    setBool(dict, "Ejectable", disk.ejectable);
    setString(dict, "VirtualOrPhysical",
              disk.isLoop && !disk.testRemovable ? "Virtual" : "Physical");
    // The disk's I/O does not answer: what is shown of it is what the kernel and udev say.
    if (disk.notAnswering)
        setBool(dict, "NotAnswering", true);
}

// What a whole disk holds: its partition scheme, else its own file system.
std::string wholeDiskContent(const ProbeFacts& facts)
{
    if (!facts.partTableType.empty())
        return partitionSchemeName(facts.partTableType);
    return fileSystemDisplayName(facts);
}

PlistValue diskInfo(const Disk& disk)
{
    PlistValue dict = PlistValue::dict();
    setString(dict, "DeviceIdentifier", disk.id);
    setString(dict, "DeviceNode", disk.node);
    setString(dict, "ParentWholeDisk", disk.id);
    setBool(dict, "WholeDisk", true);
    setString(dict, "Content", wholeDiskContent(disk.self.facts));
    setNumber(dict, "Size", disk.sizeBytes);
    setNumber(dict, "TotalSize", disk.sizeBytes);
    addDiskKeys(dict, disk);
    // A disk with no model that carries a file system of its own is named by that volume.
    if (disk.model.empty() && disk.self.facts.partTableType.empty() &&
        !disk.self.facts.fsType.empty())
        setString(dict, "MediaName", volumeWords(disk.self));
    if (disk.isLoop || disk.bus == "Virtio")
        setString(dict, "SMARTStatus", "Not Supported");
    if (disk.isLoop)
        setString(dict, "DiskImagePath", disk.backingFile);
    if (disk.self.facts.partTableType.empty())
        addVolumeKeys(dict, disk.self);
    else
        setBool(dict, "Writable", !disk.deviceReadOnly);
    return dict;
}

PlistValue volumeInfo(const Disk& disk, const Volume& volume)
{
    PlistValue dict = PlistValue::dict();
    setString(dict, "DeviceIdentifier", volume.id);
    setString(dict, "DeviceNode", volume.node);
    setString(dict, "ParentWholeDisk", disk.id);
    setBool(dict, "WholeDisk", false);
    setNumber(dict, "PartitionNumber", uint64_t(volume.partNumber));
    setString(dict, "Content", partitionContent(volume.facts));
    setNumber(dict, "Size", volume.sizeBytes);
    setNumber(dict, "TotalSize", volume.sizeBytes);
    addDiskKeys(dict, disk);
    // A partition's media name is its own (see partitionMediaName), never the disk's model,
    // which stays the model.
    setString(dict, "MediaName", partitionMediaName(volume));
    addVolumeKeys(dict, volume);
    return dict;
}

// A listing's entry of a disk or partition, from the facts a listing reads.
PlistValue listEntry(const Volume& volume, const std::string& content)
{
    PlistValue dict = PlistValue::dict();
    setString(dict, "DeviceIdentifier", volume.id);
    setNumber(dict, "Size", volume.sizeBytes);
    setString(dict, "Content", content);
    if (volume.primary)
        setString(dict, "MountPoint", volume.primary->mountPoint);
    if (!volume.listedFacts.label.empty())
        setString(dict, "VolumeName", volume.listedFacts.label);
    return dict;
}

// The info dictionary of the disk or partition `id`; none when the snapshot has no such one.
std::optional<PlistValue> infoOf(const Snapshot& snapshot, const std::string& id);

int list()
{
    const Snapshot snapshot = takeSnapshot(true, {}, true);
    std::set<std::string> listed;
    PlistValue root = PlistValue::dict();
    PlistValue all = PlistValue::array();
    PlistValue entries = PlistValue::array();
    PlistValue whole = PlistValue::array();
    PlistValue mountedVolumes = PlistValue::array();
    for (const Disk& disk : snapshot.disks) {
        listed.insert(disk.id);
        for (const Volume& part : disk.partitions)
            listed.insert(part.id);
        all.append(PlistValue::string(disk.id));
        whole.append(PlistValue::string(disk.id));
        PlistValue entry = listEntry(disk.self, wholeDiskContent(disk.self.listedFacts));
        if (disk.notAnswering)
            setBool(entry, "NotAnswering", true);
        PlistValue partitions = PlistValue::array();
        for (const Volume& part : disk.partitions) {
            all.append(PlistValue::string(part.id));
            partitions.append(listEntry(part, partitionContent(part.listedFacts)));
            if (part.primary)
                mountedVolumes.append(PlistValue::string(part.id));
        }
        if (disk.self.primary)
            mountedVolumes.append(PlistValue::string(disk.id));
        entry.set("Partitions", std::move(partitions));
        entries.append(std::move(entry));
    }
    root.set("AllDisks", std::move(all));
    root.set("AllDisksAndPartitions", std::move(entries));
    root.set("VolumesFromDisks", std::move(mountedVolumes));
    root.set("WholeDisks", std::move(whole));
    // The answers `info -plist` gives about them all, from the same snapshot.
    PlistValue info = PlistValue::dict();
    for (const std::string& id : listed)
        if (std::optional<PlistValue> answer = infoOf(snapshot, id))
            info.set(id, std::move(*answer));
    root.set("DiskInfo", std::move(info));
    printPlist(root);
    return 0;
}

std::optional<PlistValue> infoOf(const Snapshot& snapshot, const std::string& id)
{
    const Disk* disk = nullptr;
    const Volume* volume = nullptr;
    if (!snapshot.find(id, &disk, &volume))
        return std::nullopt;
    return volume ? volumeInfo(*disk, *volume) : diskInfo(*disk);
}

std::string notFound(const std::string& id)
{
    return "Could not find disk: " + id;
}

int info(const std::string& id)
{
    std::optional<PlistValue> answer = infoOf(takeSnapshot(false, id, true), id);
    if (!answer) {
        std::fprintf(stderr, "%s\n", notFound(id).c_str());
        return 1;
    }
    printPlist(*answer);
    return 0;
}

// Several identifiers (as written) answered from one snapshot.
int infoForEach(const std::vector<std::string>& written)
{
    std::vector<std::string> ids;
    std::set<std::string> asked;
    for (const std::string& text : written) {
        ids.push_back(parseIdentifier(text));
        if (!ids.back().empty())
            asked.insert(ids.back());
    }
    const Snapshot snapshot = takeSnapshot(asked, true);
    PlistValue answers = PlistValue::array();
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i].empty()) {
            answers.append(PlistValue::string("Not a disk identifier: " + written[i]));
            continue;
        }
        std::optional<PlistValue> answer = infoOf(snapshot, ids[i]);
        answers.append(answer ? std::move(*answer) : PlistValue::string(notFound(ids[i])));
    }
    printPlist(answers);
    return 0;
}

int act(const std::string& verb, const std::string& id)
{
    if (verb != "mount")
        watchForStop();
    const Snapshot snapshot = takeSnapshot(false, id);
    ActionResult result;
    if (verb == "mount")
        result = mountVolume(snapshot, id);
    else if (verb == "unmount")
        result = unmountVolume(snapshot, id);
    else if (verb == "unmountDisk")
        result = unmountDisk(snapshot, id);
    else
        result = ejectDisk(snapshot, id);
    if (!result.ok) {
        // The reason's forms, for a program to read (see DiskToolReasons.h), then its words on
        // one line: what a name or another program's words hold can end no line of the tool's.
        for (const vexa::reasons::Part& part : result.parts)
            std::fprintf(stderr, "%s\n", vexa::reasons::line(part).c_str());
        std::fprintf(stderr, "%s\n", vexa::mounts::escape(trim(result.message), false).c_str());
    }
    if (result.deferred) {
        // The holders on one line, their names escaped as the tool's other lines escape them:
        // a process's name may hold a line break.
        std::printf("%s\n", vexa::mounts::escape(result.holders, false).c_str());
        return kExitDeferred;
    }
    if (!result.ok) {
        // The mount that stays busy, whole and as it is, for a program to go on from.
        if (result.busy && !result.busyPoint.empty())
            std::printf("%s\n", result.busyPoint.c_str());
        return result.busy ? kExitBusy : 1;
    }
    std::printf("%s\n", result.message.c_str());
    return 0;
}

// The verb `args` name, done; its exit status.
int run(const std::vector<std::string>& args);

} // namespace

int main(int argc, char** argv)
{
    // libblkid reads each area it looks at into a fresh buffer (up to 256 KiB, four for every
    // device it checks for ZFS labels) and frees it after each device. Freed memory stays with
    // this short-lived program for the next buffer: handing it back to the kernel and taking it
    // anew cost more than the reads themselves (a page fault and a zeroing per page).
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    try {
        return run(args);
    } catch (const CannotAsk& failure) {
        // Nothing could be asked: no answer at all, never one that reads as disks not answering.
        const vexa::reasons::Part part = vexa::reasons::cannotAsk(failure.error);
        std::fprintf(stderr, "%s\n%s\n", vexa::reasons::line(part).c_str(),
                     vexa::mounts::escape(vexa::reasons::english({part}), false).c_str());
        return 1;
    }
}

namespace {

int run(const std::vector<std::string>& args)
{
    const std::string verb = args[0];
    if (verb == "list") {
        if (args.size() != 2 || args[1] != "-plist")
            return usage();
        return list();
    }
    if (verb == "info") {
        if (args.size() < 3 || args[1] != "-plist")
            return usage();
        if (args.size() > 3)
            return infoForEach({args.begin() + 2, args.end()});
        const std::string id = parseIdentifier(args[2]);
        return id.empty() ? usage() : info(id);
    }
    if (verb == "mount" || verb == "unmount" || verb == "unmountDisk" || verb == "eject") {
        if (args.size() != 2)
            return usage();
        const std::string id = parseIdentifier(args[1]);
        return id.empty() ? usage() : act(verb, id);
    }
    return usage();
}

} // namespace
