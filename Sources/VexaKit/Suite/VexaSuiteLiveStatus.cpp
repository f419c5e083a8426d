/*
 * Converts the suite's live-status records to and from JSON objects, limits out-of-range values,
 * and decides whether a received record is recent enough to use. A sender builds a record and
 * calls toJson(), which writes through one VexaSuiteJsonWriter and ends in finish(). A receiver
 * passes the object to fromJson(), which reads through one VexaSuiteJsonReader, ends in done(),
 * and can then ask isFresh(). Errors gather in the writer's or reader's ok flag and are checked
 * once at the end, so the result is a complete record or none. Nested records report failure to
 * their parent, which then fails as well.
 */
#include "Suite/VexaSuiteLiveStatus.h"

#include "Suite/VexaSuiteJson.h"
#include "Suite/VexaSuiteTelemetryBus.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace {

// Kept within [low, high]; a value that is not a number becomes `low`.
double within(double value, double low, double high)
{
    // The explicit test is needed because comparisons with a NaN are false, so std::clamp would
    // hand the NaN straight back.
    if (std::isnan(value))
        return low;
    // Infinities are limited too: within(1.7, 0, 1) and within(+infinity, 0, 1) both give 1.
    return std::clamp(value, low, high);
}

// Lower limit only, for values with no natural maximum. A NaN becomes `low`, but positive infinity
// passes through and makes a later toJson() return none, because the writer refuses non-finite
// numbers.
double atLeast(double value, double low)
{
    return std::isnan(value) ? low : std::max(value, low);
}

// Turns the writer's collected state into the result of a toJson(). T only names the record type
// at the call and has no effect on the result; it can't be deduced, so callers must spell it out.
template <typename T> std::optional<QJsonObject> finish(const VexaSuiteJsonWriter& w)
{
    if (!w.ok())
        return std::nullopt;
    return w.object();
}

// Counterpart of finish() for reading. After a failed read the record holds neutral values in the
// bad fields, so it must be dropped here as a whole. Every fromJson() has to return through this
// check, or such a half-filled record would reach the caller.
template <typename T> std::optional<T> done(const VexaSuiteJsonReader& r, T value)
{
    if (!r.ok())
        return std::nullopt;
    return value;
}

// Keys of the records, spelled once.
#define KEY(name) QStringLiteral(#name)

} // namespace

namespace detail {

// Shared test behind the isFresh() methods: the record must be close enough in time to `now`, and
// its sender must still be running. The PID is looked up last, so records that are already too old
// cost no process query.
bool isFreshRecord(const QDateTime& timestamp, qint32 senderPID, const QDateTime& now,
                   double maxAgeSeconds)
{
    // msecsTo() returns 0 when either time is invalid, so without this test a record lacking a
    // valid timestamp would look brand new.
    if (!timestamp.isValid() || !now.isValid())
        return false;
    // The distance counts in both directions, so a sender whose clock runs slightly ahead is
    // accepted. With a limit of 5 seconds, a timestamp 3 seconds in the future passes and one 6
    // seconds ahead does not. Timestamps lose their fraction when written, so a record read back
    // can look up to one second older than it is.
    const double distance = std::abs(double(now.msecsTo(timestamp))) / 1000.0;
    // The limit itself is still fresh. Written as a negated <= so that a NaN limit rejects the
    // record instead of letting it through.
    if (!(distance <= maxAgeSeconds))
        return false;
    return VexaSuiteTelemetryBus::isPIDAlive(senderPID);
}

} // namespace detail

// --- VexaRAMOffloadLiveProgress -------------------------------------------------------------

VexaRAMOffloadLiveProgress::VexaRAMOffloadLiveProgress(
    QDateTime timestamp, bool isRunning, bool isCompletedSummary, qint64 stepIndex,
    qint64 totalSteps, double fractionCompleted, QString phaseTitleEN, QString phaseTitleTR,
    QString detailEN, QString detailTR, qint64 allocatedBytes, qint64 targetBytes,
    QStringList frozenAppNames, QString livePressure)
    : timestamp(std::move(timestamp)), isRunning(isRunning), isCompletedSummary(isCompletedSummary),
      stepIndex(stepIndex), totalSteps(std::max<qint64>(totalSteps, 1)),
      fractionCompleted(within(fractionCompleted, 0, 1)), phaseTitleEN(std::move(phaseTitleEN)),
      phaseTitleTR(std::move(phaseTitleTR)), detailEN(std::move(detailEN)),
      detailTR(std::move(detailTR)), allocatedBytes(allocatedBytes), targetBytes(targetBytes),
      frozenAppNames(std::move(frozenAppNames)), livePressure(std::move(livePressure))
{
}

// KEY turns the field name into the JSON key, so renaming a field here also renames it in the
// exchanged record, and fromJson() must change with it. The order of the calls doesn't matter,
// because QJsonObject keeps its keys sorted. In this record only the timestamp and
// fractionCompleted are anything other than text, Booleans, integers or lists of text.
std::optional<QJsonObject> VexaRAMOffloadLiveProgress::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(KEY(timestamp), timestamp);
    w.set(KEY(isRunning), isRunning);
    w.set(KEY(isCompletedSummary), isCompletedSummary);
    w.set(KEY(stepIndex), stepIndex);
    w.set(KEY(totalSteps), totalSteps);
    w.set(KEY(fractionCompleted), fractionCompleted);
    w.set(KEY(phaseTitleEN), phaseTitleEN);
    w.set(KEY(phaseTitleTR), phaseTitleTR);
    w.set(KEY(detailEN), detailEN);
    w.set(KEY(detailTR), detailTR);
    w.set(KEY(allocatedBytes), allocatedBytes);
    w.set(KEY(targetBytes), targetBytes);
    w.set(KEY(frozenAppNames), frozenAppNames);
    w.set(KEY(livePressure), livePressure);
    return finish<VexaRAMOffloadLiveProgress>(w);
}

// All fields are required: a single missing, null or wrongly typed one gives none. Values are
// assigned straight to the fields and so don't pass the limits of the constructor above; a
// totalSteps of 0 or a fractionCompleted of 1.5 is kept as received.
std::optional<VexaRAMOffloadLiveProgress>
VexaRAMOffloadLiveProgress::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaRAMOffloadLiveProgress p;
    p.timestamp = r.date(KEY(timestamp));
    p.isRunning = r.boolean(KEY(isRunning));
    p.isCompletedSummary = r.boolean(KEY(isCompletedSummary));
    p.stepIndex = r.integer(KEY(stepIndex));
    p.totalSteps = r.integer(KEY(totalSteps));
    p.fractionCompleted = r.number(KEY(fractionCompleted));
    p.phaseTitleEN = r.string(KEY(phaseTitleEN));
    p.phaseTitleTR = r.string(KEY(phaseTitleTR));
    p.detailEN = r.string(KEY(detailEN));
    p.detailTR = r.string(KEY(detailTR));
    p.allocatedBytes = r.integer(KEY(allocatedBytes));
    p.targetBytes = r.integer(KEY(targetBytes));
    p.frozenAppNames = r.stringList(KEY(frozenAppNames));
    p.livePressure = r.string(KEY(livePressure));
    return done(r, p);
}

// --- VexaRAMLiveStatus -------------------------------------------------------------------------

bool VexaRAMLiveStatus::hasVirtualDiskExpansion() const
{
    // Goes by the three counts alone, not by byte sizes, so a mounted disk reported with 0 bytes
    // still counts.
    return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
}

// Adds disk pools and sparse disks; RAM disks are left out. With 100 GB of pools, 50 GB of sparse
// disks and a 4 GB RAM disk the result is 150 GB. hasVirtualDiskExpansion() can therefore be true
// while this is 0, when only a RAM disk is mounted.
qint64 VexaRAMLiveStatus::totalVirtualPoolCapacityBytes() const
{
    return diskPoolVirtualBytes + sparseDiskVirtualBytes;
}

// Covers the same two kinds of disk as totalVirtualPoolCapacityBytes(), so the two sums can be
// compared. A disk kind added to one must be added to the other.
qint64 VexaRAMLiveStatus::totalVirtualDiskActualBytes() const
{
    return diskPoolActualDiskBytes + sparseDiskActualBytes;
}

// Depends on timestamp and senderPID only; how plausible the other fields are plays no part.
bool VexaRAMLiveStatus::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return detail::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds);
}

// Writes the plain fields first and the optional nested progress last. Except for offloadProgress
// every key is always set, which fromJson() relies on, since it treats them as required.
std::optional<QJsonObject> VexaRAMLiveStatus::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(KEY(timestamp), timestamp);
    w.set(KEY(senderPID), senderPID);
    w.set(KEY(physicalTotalBytes), physicalTotalBytes);
    w.set(KEY(physicalUsedBytes), physicalUsedBytes);
    w.set(KEY(compressedBytes), compressedBytes);
    w.set(KEY(usedPercent), usedPercent);
    w.set(KEY(swapTotalBytes), swapTotalBytes);
    w.set(KEY(swapUsedBytes), swapUsedBytes);
    w.set(KEY(swapFileCount), swapFileCount);
    w.set(KEY(swapEncrypted), swapEncrypted);
    w.set(KEY(pressureLevel), pressureLevel);
    w.set(KEY(healthScore), healthScore);
    w.set(KEY(activeDiskPoolCount), activeDiskPoolCount);
    w.set(KEY(diskPoolVirtualBytes), diskPoolVirtualBytes);
    w.set(KEY(diskPoolActualDiskBytes), diskPoolActualDiskBytes);
    w.set(KEY(diskPoolNames), diskPoolNames);
    w.set(KEY(mountedSparseDiskCount), mountedSparseDiskCount);
    w.set(KEY(sparseDiskVirtualBytes), sparseDiskVirtualBytes);
    w.set(KEY(sparseDiskActualBytes), sparseDiskActualBytes);
    w.set(KEY(sparseDiskNames), sparseDiskNames);
    w.set(KEY(mountedRAMDiskCount), mountedRAMDiskCount);
    w.set(KEY(ramDiskTotalBytes), ramDiskTotalBytes);
    w.set(KEY(ramDiskNames), ramDiskNames);
    w.set(KEY(frozenAppCount), frozenAppCount);
    w.set(KEY(frozenPIDs), frozenPIDs);
    w.set(KEY(reclaimedFromFrozenBytes), reclaimedFromFrozenBytes);
    // Without progress the key is left out instead of being written as null; fromJson() accepts
    // either form.
    if (offloadProgress) {
        const auto nested = offloadProgress->toJson();
        // Progress that can't be encoded fails the whole status. Leaving only the key out would
        // tell the receiver that no offload is in progress.
        if (!nested)
            w.fail();
        else
            w.set(KEY(offloadProgress), QJsonValue(*nested));
    }
    return finish<VexaRAMLiveStatus>(w);
}

// Strict about everything but offloadProgress: a sender that omits any other key has its whole
// status rejected. A newly added field read in this required way would also reject records from
// senders that don't write it yet.
std::optional<VexaRAMLiveStatus> VexaRAMLiveStatus::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaRAMLiveStatus s;
    s.timestamp = r.date(KEY(timestamp));
    // int32() checks the range before it narrows the number, so a PID such as 3000000000, above
    // the 32-bit maximum of 2147483647, fails the record instead of wrapping to some other
    // process's number.
    s.senderPID = r.int32(KEY(senderPID));
    s.physicalTotalBytes = r.integer(KEY(physicalTotalBytes));
    s.physicalUsedBytes = r.integer(KEY(physicalUsedBytes));
    s.compressedBytes = r.integer(KEY(compressedBytes));
    s.usedPercent = r.number(KEY(usedPercent));
    s.swapTotalBytes = r.integer(KEY(swapTotalBytes));
    s.swapUsedBytes = r.integer(KEY(swapUsedBytes));
    s.swapFileCount = r.integer(KEY(swapFileCount));
    s.swapEncrypted = r.boolean(KEY(swapEncrypted));
    s.pressureLevel = r.string(KEY(pressureLevel));
    s.healthScore = r.integer(KEY(healthScore));
    s.activeDiskPoolCount = r.integer(KEY(activeDiskPoolCount));
    s.diskPoolVirtualBytes = r.integer(KEY(diskPoolVirtualBytes));
    s.diskPoolActualDiskBytes = r.integer(KEY(diskPoolActualDiskBytes));
    s.diskPoolNames = r.stringList(KEY(diskPoolNames));
    s.mountedSparseDiskCount = r.integer(KEY(mountedSparseDiskCount));
    s.sparseDiskVirtualBytes = r.integer(KEY(sparseDiskVirtualBytes));
    s.sparseDiskActualBytes = r.integer(KEY(sparseDiskActualBytes));
    s.sparseDiskNames = r.stringList(KEY(sparseDiskNames));
    s.mountedRAMDiskCount = r.integer(KEY(mountedRAMDiskCount));
    s.ramDiskTotalBytes = r.integer(KEY(ramDiskTotalBytes));
    s.ramDiskNames = r.stringList(KEY(ramDiskNames));
    // The count and the PID list are read independently and are not compared, so code that uses
    // both must not assume that the count equals the list's length.
    s.frozenAppCount = r.integer(KEY(frozenAppCount));
    s.frozenPIDs = r.int32List(KEY(frozenPIDs));
    s.reclaimedFromFrozenBytes = r.integer(KEY(reclaimedFromFrozenBytes));
    // Three outcomes: a missing or null key gives no progress and the status stays valid; a valid
    // object gives the decoded progress; anything else, such as a text or an object with one bad
    // field, marks the outer reader failed and drops the whole status.
    s.offloadProgress =
        r.decodeOptional<VexaRAMOffloadLiveProgress>(KEY(offloadProgress), [](const QJsonValue& v) {
            return v.isObject() ? VexaRAMOffloadLiveProgress::fromJson(v.toObject()) : std::nullopt;
        });
    return done(r, s);
}

// --- VexaPulseLiveStatus -----------------------------------------------------------------------

std::optional<double> VexaPulseLiveStatus::headlineTempCelsius() const
{
    // Picks the first reading that is present, in the order CPU, SoC, GPU, not the highest. With
    // no CPU value, 61 for the SoC and 70 for the GPU, the result is 61. The test is for presence,
    // so a reading of 0 is still used.
    if (cpuTempCelsius)
        return cpuTempCelsius;
    if (socTempCelsius)
        return socTempCelsius;
    // May itself be absent, so callers get none when there is no reading at all.
    return gpuTempCelsius;
}

bool VexaPulseLiveStatus::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return detail::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds);
}

// Sensor values that are absent leave their keys out, so a receiver can tell "no reading" from a
// real 0, for example a fan at 0 RPM. A present but non-finite reading is different: it fails the
// whole record.
std::optional<QJsonObject> VexaPulseLiveStatus::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(KEY(timestamp), timestamp);
    w.set(KEY(senderPID), senderPID);
    w.set(KEY(cpuTotalPercent), cpuTotalPercent);
    w.set(KEY(gpuTotalPercent), gpuTotalPercent);
    w.set(KEY(memoryUsedPercent), memoryUsedPercent);
    w.set(KEY(swapUsedBytes), swapUsedBytes);
    w.setOptional(KEY(cpuTempCelsius), cpuTempCelsius);
    w.setOptional(KEY(gpuTempCelsius), gpuTempCelsius);
    w.setOptional(KEY(socTempCelsius), socTempCelsius);
    w.setOptional(KEY(fanMaxRPM), fanMaxRPM);
    w.setOptional(KEY(systemWatts), systemWatts);
    w.set(KEY(healthScore), healthScore);
    w.set(KEY(thermalState), thermalState);
    w.setOptional(KEY(nvmeHealthPercent), nvmeHealthPercent);
    return finish<VexaPulseLiveStatus>(w);
}

// Mirrors toJson(): fields written with set() are required here, those written with setOptional()
// may be missing or null. Optional does not mean lenient, because a present value of the wrong
// kind, such as a fanMaxRPM of 1200.5, still fails the record. Percentages and scores are not
// limited, so a healthScore of 150 is kept.
std::optional<VexaPulseLiveStatus> VexaPulseLiveStatus::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaPulseLiveStatus s;
    s.timestamp = r.date(KEY(timestamp));
    s.senderPID = r.int32(KEY(senderPID));
    s.cpuTotalPercent = r.number(KEY(cpuTotalPercent));
    s.gpuTotalPercent = r.number(KEY(gpuTotalPercent));
    s.memoryUsedPercent = r.number(KEY(memoryUsedPercent));
    s.swapUsedBytes = r.integer(KEY(swapUsedBytes));
    s.cpuTempCelsius = r.optionalNumber(KEY(cpuTempCelsius));
    s.gpuTempCelsius = r.optionalNumber(KEY(gpuTempCelsius));
    s.socTempCelsius = r.optionalNumber(KEY(socTempCelsius));
    s.fanMaxRPM = r.optionalInteger(KEY(fanMaxRPM));
    s.systemWatts = r.optionalNumber(KEY(systemWatts));
    s.healthScore = r.integer(KEY(healthScore));
    s.thermalState = r.string(KEY(thermalState));
    s.nvmeHealthPercent = r.optionalInteger(KEY(nvmeHealthPercent));
    return done(r, s);
}

// --- VexaKillLiveStatus ------------------------------------------------------------------------

bool VexaKillLiveStatus::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return detail::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds);
}

// Only activeFocusProfileName can be left out. An empty name is still a present value and is
// written as an empty text, which keeps it distinct from having no profile.
std::optional<QJsonObject> VexaKillLiveStatus::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(KEY(timestamp), timestamp);
    w.set(KEY(senderPID), senderPID);
    w.set(KEY(totalProcessCount), totalProcessCount);
    w.set(KEY(unresponsiveCount), unresponsiveCount);
    w.set(KEY(problematicCount), problematicCount);
    w.set(KEY(unresponsiveAppNames), unresponsiveAppNames);
    w.set(KEY(memoryLeakCount), memoryLeakCount);
    w.set(KEY(autoFrozenPIDs), autoFrozenPIDs);
    w.setOptional(KEY(activeFocusProfileName), activeFocusProfileName);
    w.set(KEY(reclaimedFocusBytes), reclaimedFocusBytes);
    w.set(KEY(listeningPortCount), listeningPortCount);
    return finish<VexaKillLiveStatus>(w);
}

// The lists must be present even when there is nothing to report: an empty array is valid, a
// missing key is not. Counts such as unresponsiveCount are taken as sent and not checked against
// the names beside them.
std::optional<VexaKillLiveStatus> VexaKillLiveStatus::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaKillLiveStatus s;
    s.timestamp = r.date(KEY(timestamp));
    s.senderPID = r.int32(KEY(senderPID));
    s.totalProcessCount = r.integer(KEY(totalProcessCount));
    s.unresponsiveCount = r.integer(KEY(unresponsiveCount));
    s.problematicCount = r.integer(KEY(problematicCount));
    s.unresponsiveAppNames = r.stringList(KEY(unresponsiveAppNames));
    s.memoryLeakCount = r.integer(KEY(memoryLeakCount));
    s.autoFrozenPIDs = r.int32List(KEY(autoFrozenPIDs));
    s.activeFocusProfileName = r.optionalString(KEY(activeFocusProfileName));
    s.reclaimedFocusBytes = r.integer(KEY(reclaimedFocusBytes));
    s.listeningPortCount = r.integer(KEY(listeningPortCount));
    return done(r, s);
}

// --- VexaMixerAudioAppItem / VexaMixerLiveStatus -------------------------------------------------

VexaMixerAudioAppItem::VexaMixerAudioAppItem(QString id, QString bundleID, QString appName,
                                             bool isPlayingAudio, bool isMuted, double volume,
                                             float rmsLevel)
    : id(std::move(id)), bundleID(std::move(bundleID)), appName(std::move(appName)),
      isPlayingAudio(isPlayingAudio), isMuted(isMuted), volume(within(volume, 0, 2)),
      rmsLevel(float(atLeast(rmsLevel, 0)))
{
}

// A mixer channel, used as an element of the array that VexaMixerLiveStatus::toJson() builds. The
// constructor raises a negative rmsLevel to 0 but lets infinity through, and that makes this
// return none.
std::optional<QJsonObject> VexaMixerAudioAppItem::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(KEY(id), id);
    w.set(KEY(bundleID), bundleID);
    w.set(KEY(appName), appName);
    w.set(KEY(isPlayingAudio), isPlayingAudio);
    w.set(KEY(isMuted), isMuted);
    w.set(KEY(volume), volume);
    w.set(KEY(rmsLevel), rmsLevel);
    return finish<VexaMixerAudioAppItem>(w);
}

// Assigns the fields directly, so the constructor's range of 0 to 2 for volume isn't applied here
// and a received volume of 3 stays 3.
std::optional<VexaMixerAudioAppItem> VexaMixerAudioAppItem::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaMixerAudioAppItem item;
    item.id = r.string(KEY(id));
    item.bundleID = r.string(KEY(bundleID));
    item.appName = r.string(KEY(appName));
    item.isPlayingAudio = r.boolean(KEY(isPlayingAudio));
    item.isMuted = r.boolean(KEY(isMuted));
    item.volume = r.number(KEY(volume));
    // float32() also rejects numbers too large for the field: 1e39 is a valid double but exceeds
    // the float maximum of about 3.4e38, and would otherwise turn into infinity.
    item.rmsLevel = r.float32(KEY(rmsLevel));
    return done(r, item);
}

// The master volume ends at 1, while a single channel may go up to 2. Inside the parentheses the
// names mean the parameters, whose contents are moved into the fields; code added to the body
// would see those moved-from parameters unless it writes this->.
VexaMixerLiveStatus::VexaMixerLiveStatus(QDateTime timestamp, qint32 senderPID, double masterVolume,
                                         QString outputDeviceName,
                                         QList<VexaMixerAudioAppItem> channels)
    : timestamp(std::move(timestamp)), senderPID(senderPID),
      masterVolume(within(masterVolume, 0, 1)), outputDeviceName(std::move(outputDeviceName)),
      channels(std::move(channels))
{
}

// Counts channels that are playing and not muted. A channel at volume 0 still counts, since only
// the mute flag is looked at.
qint64 VexaMixerLiveStatus::activePlayingCount() const
{
    return std::count_if(channels.cbegin(), channels.cend(),
                         [](const auto& c) { return c.isPlayingAudio && !c.isMuted; });
}

// Counts muted channels whether they play or not, so this and activePlayingCount() need not add up
// to the number of channels. For one playing, one playing but muted and one idle unmuted channel,
// both give 1 out of 3.
qint64 VexaMixerLiveStatus::mutedCount() const
{
    return std::count_if(channels.cbegin(), channels.cend(),
                         [](const auto& c) { return c.isMuted; });
}

bool VexaMixerLiveStatus::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return detail::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds);
}

// The channel list is written even when it is empty, because fromJson() requires the key.
std::optional<QJsonObject> VexaMixerLiveStatus::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(KEY(timestamp), timestamp);
    w.set(KEY(senderPID), senderPID);
    w.set(KEY(masterVolume), masterVolume);
    w.set(KEY(outputDeviceName), outputDeviceName);
    QJsonArray list;
    for (const VexaMixerAudioAppItem& channel : channels) {
        const auto item = channel.toJson();
        // The loop goes on after a failed channel, but the shortened list never gets out: the
        // writer is now marked failed and finish() returns none.
        if (!item)
            w.fail();
        else
            list.append(*item);
    }
    w.set(KEY(channels), QJsonValue(list));
    return finish<VexaMixerLiveStatus>(w);
}

// Reads the plain fields, then decodes the channels one by one in the order sent. masterVolume is
// taken as received, without the constructor's limits.
std::optional<VexaMixerLiveStatus> VexaMixerLiveStatus::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaMixerLiveStatus s;
    s.timestamp = r.date(KEY(timestamp));
    s.senderPID = r.int32(KEY(senderPID));
    s.masterVolume = r.number(KEY(masterVolume));
    s.outputDeviceName = r.string(KEY(outputDeviceName));
    // A missing or wrongly typed array has already marked the reader failed, so done() still
    // rejects the record even if the loop finds nothing to do. An array that is present but empty
    // is a valid status with no channels.
    for (const QJsonValue& v : r.array(KEY(channels))) {
        const auto item =
            v.isObject() ? VexaMixerAudioAppItem::fromJson(v.toObject()) : std::nullopt;
        // One bad channel, or an element that is no object, rejects the whole status, so a
        // receiver never sees a list with silent gaps. Decoding the rest would be wasted work.
        if (!item) {
            r.fail();
            break;
        }
        s.channels << *item;
    }
    return done(r, s);
}

// --- VexaMusicLiveStatus -----------------------------------------------------------------------

VexaMusicLiveStatus::VexaMusicLiveStatus(QDateTime timestamp, qint32 senderPID, QString title,
                                         QString artist, QString album, QString qualityBadge,
                                         bool isPlaying, double elapsedSeconds,
                                         double durationSeconds, double volume)
    : timestamp(std::move(timestamp)), senderPID(senderPID), title(std::move(title)),
      artist(std::move(artist)), album(std::move(album)), qualityBadge(std::move(qualityBadge)),
      isPlaying(isPlaying), elapsedSeconds(atLeast(elapsedSeconds, 0)),
      durationSeconds(atLeast(durationSeconds, 0)), volume(within(volume, 0, 1))
{
}

// Played share of the track from 0 to 1: 45 of 180 seconds gives 0.25.
double VexaMusicLiveStatus::progress() const
{
    // Avoids dividing by zero when the length is unknown or 0; the negated test also catches a
    // NaN.
    if (!(durationSeconds > 0))
        return 0;
    // Limited again because fromJson() skips the constructor's limits and the position may lie
    // past the end: 200 of 180 seconds gives 1, and a received position of -5 gives 0.
    return within(elapsedSeconds / durationSeconds, 0, 1);
}

bool VexaMusicLiveStatus::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return detail::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds);
}

std::optional<QJsonObject> VexaMusicLiveStatus::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(KEY(timestamp), timestamp);
    w.set(KEY(senderPID), senderPID);
    w.set(KEY(title), title);
    w.set(KEY(artist), artist);
    w.set(KEY(album), album);
    w.set(KEY(qualityBadge), qualityBadge);
    w.set(KEY(isPlaying), isPlaying);
    w.set(KEY(elapsedSeconds), elapsedSeconds);
    w.set(KEY(durationSeconds), durationSeconds);
    w.set(KEY(volume), volume);
    return finish<VexaMusicLiveStatus>(w);
}

// Every key is required, so a sender with nothing to show must still send its texts, empty if need
// be. Negative times and volumes above 1 are kept as read; progress() copes with them by its own
// limits.
std::optional<VexaMusicLiveStatus> VexaMusicLiveStatus::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaMusicLiveStatus s;
    s.timestamp = r.date(KEY(timestamp));
    s.senderPID = r.int32(KEY(senderPID));
    s.title = r.string(KEY(title));
    s.artist = r.string(KEY(artist));
    s.album = r.string(KEY(album));
    s.qualityBadge = r.string(KEY(qualityBadge));
    s.isPlaying = r.boolean(KEY(isPlaying));
    s.elapsedSeconds = r.number(KEY(elapsedSeconds));
    s.durationSeconds = r.number(KEY(durationSeconds));
    s.volume = r.number(KEY(volume));
    return done(r, s);
}

// --- VexaFocusLiveStatus -----------------------------------------------------------------------

VexaFocusLiveStatus::VexaFocusLiveStatus(
    QDateTime timestamp, qint32 senderPID, bool isRunning, bool isBreak, QString sessionModeRaw,
    qint64 remainingSeconds, qint64 totalSeconds, QString currentIntention,
    std::optional<QString> activeTaskID, std::optional<QString> activeTaskTitle,
    std::optional<QString> activeProjectName, bool isShieldActive, qint64 lockedAppsCount,
    qint64 blockedDomainsCount, bool isStrictMode, bool isAmbientPlaying, qint64 focusScorePercent,
    qint64 completedSessionsToday, qint64 currentStreakDays, double todayProductiveSeconds,
    bool isDockedInsideVexaTask)
    : timestamp(std::move(timestamp)), senderPID(senderPID), isRunning(isRunning), isBreak(isBreak),
      sessionModeRaw(std::move(sessionModeRaw)),
      remainingSeconds(std::max<qint64>(remainingSeconds, 0)),
      totalSeconds(std::max<qint64>(totalSeconds, 1)),
      currentIntention(std::move(currentIntention)), activeTaskID(std::move(activeTaskID)),
      activeTaskTitle(std::move(activeTaskTitle)), activeProjectName(std::move(activeProjectName)),
      isShieldActive(isShieldActive), lockedAppsCount(std::max<qint64>(lockedAppsCount, 0)),
      blockedDomainsCount(std::max<qint64>(blockedDomainsCount, 0)), isStrictMode(isStrictMode),
      isAmbientPlaying(isAmbientPlaying),
      focusScorePercent(std::clamp<qint64>(focusScorePercent, 0, 100)),
      completedSessionsToday(std::max<qint64>(completedSessionsToday, 0)),
      currentStreakDays(std::max<qint64>(currentStreakDays, 0)),
      todayProductiveSeconds(atLeast(todayProductiveSeconds, 0)),
      isDockedInsideVexaTask(isDockedInsideVexaTask)
{
}

// Finished share of the session, worked out from the time left: 300 of 1500 seconds remaining
// gives 0.8. The lower limit of 1 prevents a division by zero, and more time remaining than the
// total gives 0 instead of a negative share.
double VexaFocusLiveStatus::progress() const
{
    return within(1.0 - double(remainingSeconds) / double(std::max<qint64>(totalSeconds, 1)), 0, 1);
}

bool VexaFocusLiveStatus::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return detail::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds);
}

// Writes every field it has, although fromJson() could fill most of them from defaults, so the
// receiver doesn't depend on having the same defaults. Just the task and project texts are left
// out when absent.
std::optional<QJsonObject> VexaFocusLiveStatus::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(KEY(timestamp), timestamp);
    w.set(KEY(senderPID), senderPID);
    w.set(KEY(isRunning), isRunning);
    w.set(KEY(isBreak), isBreak);
    w.set(KEY(sessionModeRaw), sessionModeRaw);
    w.set(KEY(remainingSeconds), remainingSeconds);
    w.set(KEY(totalSeconds), totalSeconds);
    w.set(KEY(currentIntention), currentIntention);
    w.setOptional(KEY(activeTaskID), activeTaskID);
    w.setOptional(KEY(activeTaskTitle), activeTaskTitle);
    w.setOptional(KEY(activeProjectName), activeProjectName);
    w.set(KEY(isShieldActive), isShieldActive);
    w.set(KEY(lockedAppsCount), lockedAppsCount);
    w.set(KEY(blockedDomainsCount), blockedDomainsCount);
    w.set(KEY(isStrictMode), isStrictMode);
    w.set(KEY(isAmbientPlaying), isAmbientPlaying);
    w.set(KEY(focusScorePercent), focusScorePercent);
    w.set(KEY(completedSessionsToday), completedSessionsToday);
    w.set(KEY(currentStreakDays), currentStreakDays);
    w.set(KEY(todayProductiveSeconds), todayProductiveSeconds);
    w.set(KEY(isDockedInsideVexaTask), isDockedInsideVexaTask);
    return finish<VexaFocusLiveStatus>(w);
}

// More tolerant than the readers above: only timestamp and senderPID are required. A default never
// hides a bad value, because a present key of the wrong type gives none, takes the default and
// also marks the reader failed, so done() drops the record. Going through the constructor limits
// what was read: a focusScorePercent of 140 becomes 100 and a totalSeconds of 0 becomes 1.
std::optional<VexaFocusLiveStatus> VexaFocusLiveStatus::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    // The fallbacks come from a default-built record, so they follow the type's own defaults and
    // need no second list here.
    const VexaFocusLiveStatus d; // defaults
    // Present values pass through the initialiser's limits; missing ones take the defaults.
    const VexaFocusLiveStatus s(
        r.date(KEY(timestamp)), r.int32(KEY(senderPID)),
        r.optionalBoolean(KEY(isRunning)).value_or(d.isRunning),
        r.optionalBoolean(KEY(isBreak)).value_or(d.isBreak),
        r.optionalString(KEY(sessionModeRaw)).value_or(d.sessionModeRaw),
        r.optionalInteger(KEY(remainingSeconds)).value_or(d.remainingSeconds),
        r.optionalInteger(KEY(totalSeconds)).value_or(d.totalSeconds),
        r.optionalString(KEY(currentIntention)).value_or(d.currentIntention),
        r.optionalString(KEY(activeTaskID)), r.optionalString(KEY(activeTaskTitle)),
        r.optionalString(KEY(activeProjectName)),
        r.optionalBoolean(KEY(isShieldActive)).value_or(d.isShieldActive),
        r.optionalInteger(KEY(lockedAppsCount)).value_or(d.lockedAppsCount),
        r.optionalInteger(KEY(blockedDomainsCount)).value_or(d.blockedDomainsCount),
        r.optionalBoolean(KEY(isStrictMode)).value_or(d.isStrictMode),
        r.optionalBoolean(KEY(isAmbientPlaying)).value_or(d.isAmbientPlaying),
        r.optionalInteger(KEY(focusScorePercent)).value_or(d.focusScorePercent),
        r.optionalInteger(KEY(completedSessionsToday)).value_or(d.completedSessionsToday),
        r.optionalInteger(KEY(currentStreakDays)).value_or(d.currentStreakDays),
        r.optionalNumber(KEY(todayProductiveSeconds)).value_or(d.todayProductiveSeconds),
        r.optionalBoolean(KEY(isDockedInsideVexaTask)).value_or(d.isDockedInsideVexaTask));
    return done(r, s);
}

// --- VexaScreenRect / VexaTaskLiveStatus ---------------------------------------------------------

VexaScreenRect::VexaScreenRect(double x, double y, double width, double height)
    : x(x), y(y), width(atLeast(width, 0)), height(atLeast(height, 0))
{
}

// Delegates so that the size limits apply here as well. A QRectF with a negative width is not
// normalised: x 10 and width -50 become x 10 and width 0, not a rectangle starting at -40.
VexaScreenRect::VexaScreenRect(const QRectF& rect)
    : VexaScreenRect(rect.x(), rect.y(), rect.width(), rect.height())
{
}

// The position isn't limited by the constructor, so negative coordinates are written as they are,
// while a NaN or infinite one makes the result none.
std::optional<QJsonObject> VexaScreenRect::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(KEY(x), x);
    w.set(KEY(y), y);
    w.set(KEY(width), width);
    w.set(KEY(height), height);
    return finish<VexaScreenRect>(w);
}

// All four numbers are required once a rectangle is present; a partial one fails, and with it the
// status that contains it. The size is assigned directly, so a negative width is kept as received.
std::optional<VexaScreenRect> VexaScreenRect::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaScreenRect rect;
    rect.x = r.number(KEY(x));
    rect.y = r.number(KEY(y));
    rect.width = r.number(KEY(width));
    rect.height = r.number(KEY(height));
    return done(r, rect);
}

// Counts can't go below 0, but two values have higher floors: dailyCapacityMinutes is at least 30
// and nextBestTaskMinutes at least 5. A capacity of 10 is therefore stored as 30, and code
// dividing by it after construction won't meet a zero.
VexaTaskLiveStatus::VexaTaskLiveStatus(
    QDateTime timestamp, qint32 senderPID, qint64 openTodayCount, qint64 completedTodayCount,
    qint64 overdueCount, qint64 inProgressCount, qint64 plannedMinutesToday,
    qint64 dailyCapacityMinutes, std::optional<QString> nextBestTaskID,
    std::optional<QString> nextBestTaskTitle, qint64 nextBestTaskMinutes,
    std::optional<VexaScreenRect> miniPanelFrame, std::optional<VexaScreenRect> studioWindowFrame,
    bool isFocusDockedInside)
    : timestamp(std::move(timestamp)), senderPID(senderPID),
      openTodayCount(std::max<qint64>(openTodayCount, 0)),
      completedTodayCount(std::max<qint64>(completedTodayCount, 0)),
      overdueCount(std::max<qint64>(overdueCount, 0)),
      inProgressCount(std::max<qint64>(inProgressCount, 0)),
      plannedMinutesToday(std::max<qint64>(plannedMinutesToday, 0)),
      dailyCapacityMinutes(std::max<qint64>(dailyCapacityMinutes, 30)),
      nextBestTaskID(std::move(nextBestTaskID)), nextBestTaskTitle(std::move(nextBestTaskTitle)),
      nextBestTaskMinutes(std::max<qint64>(nextBestTaskMinutes, 5)),
      miniPanelFrame(std::move(miniPanelFrame)), studioWindowFrame(std::move(studioWindowFrame)),
      isFocusDockedInside(isFocusDockedInside)
{
}

bool VexaTaskLiveStatus::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return detail::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds);
}

// Absent task texts and window frames leave their keys out; the other fields are always written.
std::optional<QJsonObject> VexaTaskLiveStatus::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(KEY(timestamp), timestamp);
    w.set(KEY(senderPID), senderPID);
    w.set(KEY(openTodayCount), openTodayCount);
    w.set(KEY(completedTodayCount), completedTodayCount);
    w.set(KEY(overdueCount), overdueCount);
    w.set(KEY(inProgressCount), inProgressCount);
    w.set(KEY(plannedMinutesToday), plannedMinutesToday);
    w.set(KEY(dailyCapacityMinutes), dailyCapacityMinutes);
    w.setOptional(KEY(nextBestTaskID), nextBestTaskID);
    w.setOptional(KEY(nextBestTaskTitle), nextBestTaskTitle);
    w.set(KEY(nextBestTaskMinutes), nextBestTaskMinutes);
    // Handles both frames with the same code. The braced list needs pairs of one type, so a
    // further entry must also be an optional VexaScreenRect.
    for (const auto& [key, frame] : {std::pair{KEY(miniPanelFrame), miniPanelFrame},
                                     std::pair{KEY(studioWindowFrame), studioWindowFrame}}) {
        if (!frame)
            continue;
        const auto nested = frame->toJson();
        // One frame that can't be encoded fails the whole status, so the receiver doesn't mistake
        // it for a window without a frame.
        if (!nested)
            w.fail();
        else
            w.set(key, QJsonValue(*nested));
    }
    w.set(KEY(isFocusDockedInside), isFocusDockedInside);
    return finish<VexaTaskLiveStatus>(w);
}

// Works like VexaFocusLiveStatus::fromJson(): two required keys, defaults for what is missing, and
// the constructor's limits on the rest.
std::optional<VexaTaskLiveStatus> VexaTaskLiveStatus::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    const VexaTaskLiveStatus d; // defaults
    // Captures the reader by reference so that a bad frame marks the same reader that done()
    // checks. A missing or null frame gives none without failing; a value that is no object fails.
    const auto frame = [&r](const QString& key) {
        return r.decodeOptional<VexaScreenRect>(key, [](const QJsonValue& v) {
            return v.isObject() ? VexaScreenRect::fromJson(v.toObject()) : std::nullopt;
        });
    };
    // The order in which constructor arguments are evaluated is not fixed. That does no harm here,
    // because each call looks up its own key and can only set the reader's flag to failed, never
    // back.
    const VexaTaskLiveStatus s(
        r.date(KEY(timestamp)), r.int32(KEY(senderPID)),
        r.optionalInteger(KEY(openTodayCount)).value_or(d.openTodayCount),
        r.optionalInteger(KEY(completedTodayCount)).value_or(d.completedTodayCount),
        r.optionalInteger(KEY(overdueCount)).value_or(d.overdueCount),
        r.optionalInteger(KEY(inProgressCount)).value_or(d.inProgressCount),
        r.optionalInteger(KEY(plannedMinutesToday)).value_or(d.plannedMinutesToday),
        r.optionalInteger(KEY(dailyCapacityMinutes)).value_or(d.dailyCapacityMinutes),
        r.optionalString(KEY(nextBestTaskID)), r.optionalString(KEY(nextBestTaskTitle)),
        r.optionalInteger(KEY(nextBestTaskMinutes)).value_or(d.nextBestTaskMinutes),
        frame(KEY(miniPanelFrame)), frame(KEY(studioWindowFrame)),
        r.optionalBoolean(KEY(isFocusDockedInside)).value_or(d.isFocusDockedInside));
    return done(r, s);
}
