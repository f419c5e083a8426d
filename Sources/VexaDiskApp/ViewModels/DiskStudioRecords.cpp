/*
 * Flattens the disk, volume, health, benchmark and image records into maps of plain values that
 * views can read by key. Each builder copies fields and calls the record's own methods for derived
 * values, so a map is a snapshot that does not follow later changes of its record. disk() nests
 * the maps of volume(), and the key functions run a builder on a default record, so the list of
 * keys cannot drift from what the builder writes.
 */
#include "ViewModels/DiskStudioRecords.h"

#include "Localization/VexaText.h"
#include "Utilities/VexaShownText.h"

#include <QVariantList>

namespace DiskStudioRecords {

// Every key is written whatever the volume's state, so an unmounted volume still has a
// "mountPoint", as empty text. volumeKeys() relies on this. "freeBytes" is to be read together
// with "isFreeSpaceKnown", since the number alone does not tell whether it is known.
QVariantMap volume(const DiskVolumeInfo& v)
{
    return {
        {QStringLiteral("id"), v.id},
        {QStringLiteral("wholeDiskID"), v.wholeDiskID},
        {QStringLiteral("name"), v.name},
        {QStringLiteral("mountPoint"), v.mountPoint.value_or(QString())},
        {QStringLiteral("fileSystemRaw"), v.fileSystemRaw},
        {QStringLiteral("fileSystem"), rawValue(v.fileSystem)},
        {QStringLiteral("totalBytes"), v.totalBytes},
        {QStringLiteral("freeBytes"), v.freeBytes},
        {QStringLiteral("isFreeSpaceKnown"), v.isFreeSpaceKnown},
        {QStringLiteral("usedBytes"), v.usedBytes()},
        {QStringLiteral("usedFraction"), v.usedFraction()},
        {QStringLiteral("isMounted"), v.isMounted},
        {QStringLiteral("isReadOnly"), v.isReadOnly},
        {QStringLiteral("isInternal"), v.isInternal},
        {QStringLiteral("isRemovable"), v.isRemovable},
        {QStringLiteral("isEjectable"), v.isEjectable},
        {QStringLiteral("isDiskImage"), v.isDiskImage},
        {QStringLiteral("isBootVolume"), v.isBootVolume},
        {QStringLiteral("isNTFSReadOnly"), v.isNTFSReadOnly()},
        {QStringLiteral("canSafelyEject"), v.canSafelyEject()},
        {QStringLiteral("busProtocol"), rawValue(v.busProtocol)},
        {QStringLiteral("uuid"), v.uuid.value_or(QString())},
        {QStringLiteral("deviceModel"), v.deviceModel},
    };
}

// The volumes travel inside the disk's map as a list of maps, in the record's order. Comparing two
// disk maps therefore also compares their volumes: in a DiskStudioRecordModel, a change of one
// volume's free space marks the whole disk row as changed.
QVariantMap disk(const PhysicalDiskInfo& d)
{
    QVariantList volumes;
    for (const DiskVolumeInfo& v : d.volumes)
        volumes << volume(v);
    // "displayTitle" stays as the record gives it, beside the version prepared for display, so a
    // reader can choose either.
    return {
        {QStringLiteral("id"), d.id},
        {QStringLiteral("displayTitle"), d.displayTitle()},
        {QStringLiteral("shownTitle"), vexaShownText(d.displayTitle())},
        {QStringLiteral("blockDevicePath"), d.blockDevicePath()},
        {QStringLiteral("mediaName"), d.mediaName},
        {QStringLiteral("deviceModel"), d.deviceModel},
        {QStringLiteral("sizeBytes"), d.sizeBytes},
        {QStringLiteral("isInternal"), d.isInternal},
        {QStringLiteral("isRemovable"), d.isRemovable},
        {QStringLiteral("isEjectable"), d.isEjectable},
        {QStringLiteral("isDiskImage"), d.isDiskImage},
        {QStringLiteral("isVirtualAPFSContainer"), d.isVirtualAPFSContainer},
        {QStringLiteral("containsBootVolume"), d.containsBootVolume},
        {QStringLiteral("isExternalPhysical"), d.isExternalPhysical()},
        {QStringLiteral("busProtocol"), rawValue(d.busProtocol)},
        {QStringLiteral("partitionScheme"), d.partitionScheme},
        {QStringLiteral("smartStatusText"), d.smartStatusText},
        {QStringLiteral("volumes"), volumes},
    };
}

// "sampledAt" is part of the map, so two reports with equal readings but different sample times
// compare as different. "healthScore" is computed here, at the time of the call.
QVariantMap smartReport(const NVMeSmartReport& r)
{
    return {
        {QStringLiteral("id"), r.id},
        {QStringLiteral("isAvailable"), r.isAvailable},
        {QStringLiteral("modelName"), r.modelName},
        {QStringLiteral("criticalWarning"), int(r.criticalWarning)},
        {QStringLiteral("percentageUsed"), r.percentageUsed},
        {QStringLiteral("availableSparePercent"), r.availableSparePercent},
        {QStringLiteral("availableSpareThreshold"), r.availableSpareThreshold},
        {QStringLiteral("temperatureCelsius"), r.temperatureCelsius},
        {QStringLiteral("totalBytesRead"), r.totalBytesRead},
        {QStringLiteral("totalBytesWritten"), r.totalBytesWritten},
        {QStringLiteral("powerCycles"), r.powerCycles},
        {QStringLiteral("powerOnHours"), r.powerOnHours},
        {QStringLiteral("unsafeShutdowns"), r.unsafeShutdowns},
        {QStringLiteral("mediaErrors"), r.mediaErrors},
        {QStringLiteral("sampledAt"), r.sampledAt},
        {QStringLiteral("healthScore"), r.healthScore()},
    };
}

// The identity is stored as text without braces, the form in which anything that looks a result up
// by "id" must give it.
QVariantMap benchmarkResult(const DiskBenchmarkResult& r)
{
    return {
        {QStringLiteral("id"), r.id.toString(QUuid::WithoutBraces)},
        {QStringLiteral("volumeName"), r.volumeName},
        {QStringLiteral("targetPath"), r.targetPath},
        {QStringLiteral("sampleSizeMB"), r.sampleSizeMB},
        {QStringLiteral("sequentialWriteMBps"), r.sequentialWriteMBps},
        {QStringLiteral("sequentialReadMBps"), r.sequentialReadMBps},
        {QStringLiteral("random4KWriteMBps"), r.random4KWriteMBps},
        {QStringLiteral("random4KReadMBps"), r.random4KReadMBps},
        {QStringLiteral("random4KWriteIOPS"), r.random4KWriteIOPS},
        {QStringLiteral("random4KReadIOPS"), r.random4KReadIOPS},
        {QStringLiteral("elapsedSeconds"), r.elapsedSeconds},
        {QStringLiteral("timestamp"), r.timestamp},
    };
}

// This map has no "id", so it cannot serve as a distinct row of a DiskStudioRecordModel by itself.
// Since an absent checksum and an empty one look the same here, "checksumStatus" carries the
// record's own verdict.
QVariantMap flashImage(const FlashImageInfo& i)
{
    return {
        {QStringLiteral("url"), i.url},
        {QStringLiteral("fileName"), i.fileName},
        {QStringLiteral("sizeBytes"), i.sizeBytes},
        {QStringLiteral("format"), rawValue(i.format)},
        {QStringLiteral("sha256Hex"), i.sha256Hex.value_or(QString())},
        {QStringLiteral("expectedSHA256"), i.expectedSHA256.value_or(QString())},
        {QStringLiteral("checksumStatus"), rawValue(i.checksumStatus())},
    };
}

// The text in "phase" is chosen when the map is built, so a change of language shows only in a map
// built afterwards. Both source texts are kept beside it.
QVariantMap benchmarkProgress(const DiskBenchmarkProgress& p, VexaLanguage language)
{
    return {
        {QStringLiteral("fraction"), p.fraction},
        {QStringLiteral("phaseEN"), p.phaseEN},
        {QStringLiteral("phaseTR"), p.phaseTR},
        {QStringLiteral("phase"), vexaText(p.phaseEN, p.phaseTR, {}, language)},
        {QStringLiteral("currentMBps"), p.currentMBps},
    };
}

// Keys come out sorted, because QVariantMap orders its entries by key and not as they are written
// in the builder. A model numbering its roles from this list thus gives "blockDevicePath" the
// first role, and a new field can shift the numbers of others: refer to roles by name.
QStringList diskKeys()
{
    return disk(PhysicalDiskInfo()).keys();
}

// Works on an empty record because volume() adds no key conditionally; a key written only for some
// volumes would be missing from this list.
QStringList volumeKeys()
{
    return volume(DiskVolumeInfo()).keys();
}

QStringList smartReportKeys()
{
    return smartReport(NVMeSmartReport()).keys();
}

// A field added to benchmarkResult() appears here by itself, with no second list to maintain.
QStringList benchmarkResultKeys()
{
    return benchmarkResult(DiskBenchmarkResult()).keys();
}

} // namespace DiskStudioRecords
