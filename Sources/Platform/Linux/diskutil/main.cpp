// diskutil for Linux: lists disks and volumes as property lists and mounts, unmounts and ejects
// them, with the verbs, identifiers (diskN, diskNsM), keys and exit status that VexaDisk's disk
// engine expects of a disk tool.
//
//   diskutil list -plist
//   diskutil info -plist <id>
//   diskutil mount <id> | unmount <id> | unmountDisk <id> | eject <id>
//
// Exit status 0 on success; 1 with a one-line reason on standard error when the action fails;
// 2 with the usage on standard error for an unknown verb or a malformed identifier.

#include "Actions.h"
#include "BlockDevices.h"

#include <cstdio>
#include <cstring>
#include <plist/plist.h>
#include <string>
#include <sys/statvfs.h>
#include <vector>

using namespace diskutil;

namespace {

const char* const kUsage = "Usage: diskutil list -plist\n"
                           "       diskutil info -plist <disk-identifier>\n"
                           "       diskutil mount <disk-identifier>\n"
                           "       diskutil unmount <disk-identifier>\n"
                           "       diskutil unmountDisk <disk-identifier>\n"
                           "       diskutil eject <disk-identifier>\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// diskN or diskNsM, optionally written as /dev/diskN.
std::string parseIdentifier(std::string text)
{
    if (text.rfind("/dev/", 0) == 0)
        text = text.substr(5);
    if (text.size() < 5 || text.compare(0, 4, "disk") != 0)
        return {};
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

void setString(plist_t dict, const char* key, const std::string& value)
{
    plist_dict_set_item(dict, key, plist_new_string(value.c_str()));
}
void setBool(plist_t dict, const char* key, bool value)
{
    plist_dict_set_item(dict, key, plist_new_bool(value ? 1 : 0));
}
void setNumber(plist_t dict, const char* key, uint64_t value)
{
    plist_dict_set_item(dict, key, plist_new_uint(value));
}

void printPlist(plist_t root)
{
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    if (xml) {
        std::fwrite(xml, 1, length, stdout);
        plist_to_xml_free(xml);
    }
    plist_free(root);
}

// Keys a volume shares with a whole disk that carries its own file system.
void addVolumeKeys(plist_t dict, const Volume& volume)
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
        struct statvfs fs;
        if (::statvfs(volume.primary->mountPoint.c_str(), &fs) == 0)
            setNumber(dict, "FreeSpace", uint64_t(fs.f_bavail) * fs.f_frsize);
    }
}

void addDiskKeys(plist_t dict, const Disk& disk)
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
    setString(dict, "VirtualOrPhysical", disk.isLoop && !disk.testRemovable ? "Virtual" : "Physical");
}

std::string wholeDiskContent(const Disk& disk)
{
    if (!disk.self.facts.partTableType.empty())
        return partitionSchemeName(disk.self.facts.partTableType);
    return fileSystemDisplayName(disk.self.facts);
}

plist_t diskInfo(const Disk& disk)
{
    plist_t dict = plist_new_dict();
    setString(dict, "DeviceIdentifier", disk.id);
    setString(dict, "DeviceNode", disk.node);
    setString(dict, "ParentWholeDisk", disk.id);
    setBool(dict, "WholeDisk", true);
    setString(dict, "Content", wholeDiskContent(disk));
    setNumber(dict, "Size", disk.sizeBytes);
    setNumber(dict, "TotalSize", disk.sizeBytes);
    addDiskKeys(dict, disk);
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

plist_t volumeInfo(const Disk& disk, const Volume& volume)
{
    plist_t dict = plist_new_dict();
    setString(dict, "DeviceIdentifier", volume.id);
    setString(dict, "DeviceNode", volume.node);
    setString(dict, "ParentWholeDisk", disk.id);
    setBool(dict, "WholeDisk", false);
    setNumber(dict, "PartitionNumber", uint64_t(volume.partNumber));
    setString(dict, "Content", partitionContent(volume.facts));
    setNumber(dict, "Size", volume.sizeBytes);
    setNumber(dict, "TotalSize", volume.sizeBytes);
    addDiskKeys(dict, disk);
    // A partition's own name (GPT) is its media name; the disk's model stays the model.
    plist_dict_remove_item(dict, "MediaName");
    if (!volume.facts.partEntryName.empty())
        setString(dict, "MediaName", volume.facts.partEntryName);
    addVolumeKeys(dict, volume);
    return dict;
}

plist_t listEntry(const Volume& volume, const std::string& content)
{
    plist_t dict = plist_new_dict();
    setString(dict, "DeviceIdentifier", volume.id);
    setNumber(dict, "Size", volume.sizeBytes);
    setString(dict, "Content", content);
    if (volume.primary)
        setString(dict, "MountPoint", volume.primary->mountPoint);
    if (!volume.facts.label.empty())
        setString(dict, "VolumeName", volume.facts.label);
    return dict;
}

int list()
{
    const Snapshot snapshot = takeSnapshot(true);
    plist_t root = plist_new_dict();
    plist_t all = plist_new_array();
    plist_t entries = plist_new_array();
    plist_t whole = plist_new_array();
    plist_t mountedVolumes = plist_new_array();
    for (const Disk& disk : snapshot.disks) {
        plist_array_append_item(all, plist_new_string(disk.id.c_str()));
        plist_array_append_item(whole, plist_new_string(disk.id.c_str()));
        plist_t entry = listEntry(disk.self, wholeDiskContent(disk));
        plist_t partitions = plist_new_array();
        for (const Volume& part : disk.partitions) {
            plist_array_append_item(all, plist_new_string(part.id.c_str()));
            plist_array_append_item(partitions, listEntry(part, partitionContent(part.facts)));
            if (part.primary)
                plist_array_append_item(mountedVolumes, plist_new_string(part.id.c_str()));
        }
        if (disk.self.primary)
            plist_array_append_item(mountedVolumes, plist_new_string(disk.id.c_str()));
        plist_dict_set_item(entry, "Partitions", partitions);
        plist_array_append_item(entries, entry);
    }
    plist_dict_set_item(root, "AllDisks", all);
    plist_dict_set_item(root, "AllDisksAndPartitions", entries);
    plist_dict_set_item(root, "VolumesFromDisks", mountedVolumes);
    plist_dict_set_item(root, "WholeDisks", whole);
    printPlist(root);
    return 0;
}

int info(const std::string& id)
{
    const Snapshot snapshot = takeSnapshot(false, id);
    const Disk* disk = nullptr;
    const Volume* volume = nullptr;
    if (!snapshot.find(id, &disk, &volume)) {
        std::fprintf(stderr, "Could not find disk: %s\n", id.c_str());
        return 1;
    }
    printPlist(volume ? volumeInfo(*disk, *volume) : diskInfo(*disk));
    return 0;
}

int act(const std::string& verb, const std::string& id)
{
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
        std::fprintf(stderr, "%s\n", firstLine(result.message).c_str());
        return 1;
    }
    std::printf("%s\n", result.message.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    const std::string verb = args[0];
    if (verb == "list") {
        if (args.size() != 2 || args[1] != "-plist")
            return usage();
        return list();
    }
    if (verb == "info") {
        if (args.size() != 3 || args[1] != "-plist")
            return usage();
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
