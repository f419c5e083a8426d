/*
 * Puts the live status records and the activity tile through their rules for JSON, construction
 * and freshness. The table from recordKinds() pairs each record type with a fixture and its key
 * lists; the first two tests loop over it, so a new row brings the shared checks with it. The
 * tests after them cover what differs by type, such as defaults, limits and derived values. The
 * last two judge process IDs, with forked children standing in for an ended process and for one
 * without root rights.
 */
#include "Suite/VexaSuiteLiveStatus.h"
#include "Suite/VexaLiveActivityTile.h"
#include "Suite/VexaSuiteJson.h"
#include "Suite/VexaSuiteTelemetryBus.h"

#include "SuiteTestSupport.h"
#include "VexaTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A file that cannot be opened is recorded as a failure here, but one that does not parse is not:
// it comes back as an empty object and shows up later, when decoding misses its required keys.
QJsonObject fixture(const char* name)
{
    QFile file(QStringLiteral(VEXA_TEST_FIXTURES_DIR "/records/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QJsonDocument::fromJson(file.readAll()).object();
}

// How one record type decodes and re-encodes, for the shared table of cases.
struct RecordKind {
    const char* name;
    const char* fixture;
    // These two functions hide the concrete record type, so one list can hold types that share no
    // base class.
    std::function<bool(const QJsonObject&)> decodes;
    std::function<std::optional<QJsonObject>(const QJsonObject&)> roundTrip;
    // A required key must be present and not null, while an optional one may be missing or null.
    // The tests derive their altered objects from these two lists.
    QStringList required;
    QStringList optional;
};

// Builds the table row for T, which needs a static fromJson() returning an optional and a toJson()
// whose result converts to an optional object. T appears in no parameter, so the call has to name
// it.
template <typename T>
RecordKind kind(const char* name, const char* file, QStringList required, QStringList optional = {})
{
    return {name,
            file,
            [](const QJsonObject& o) { return T::fromJson(o).has_value(); },
            [](const QJsonObject& o) -> std::optional<QJsonObject> {
                // An empty result can mean that decoding failed or that encoding did. Callers that
                // need to tell the two apart check decodes first.
                const auto record = T::fromJson(o);
                if (!record)
                    return std::nullopt;
                return record->toJson();
            },
            std::move(required),
            std::move(optional)};
}

const QList<RecordKind>& recordKinds()
{
    // The table is built on first use and then shared by the tests. A key left out of a row
    // escapes the missing, null and wrong-type checks without any test noticing, so a new field
    // belongs in the fixture and in its row.
    static const QList<RecordKind> kinds = {
        kind<VexaRAMLiveStatus>("ram", "ram.json",
                                {"timestamp",
                                 "senderPID",
                                 "physicalTotalBytes",
                                 "physicalUsedBytes",
                                 "compressedBytes",
                                 "usedPercent",
                                 "swapTotalBytes",
                                 "swapUsedBytes",
                                 "swapFileCount",
                                 "swapEncrypted",
                                 "pressureLevel",
                                 "healthScore",
                                 "activeDiskPoolCount",
                                 "diskPoolVirtualBytes",
                                 "diskPoolActualDiskBytes",
                                 "diskPoolNames",
                                 "mountedSparseDiskCount",
                                 "sparseDiskVirtualBytes",
                                 "sparseDiskActualBytes",
                                 "sparseDiskNames",
                                 "mountedRAMDiskCount",
                                 "ramDiskTotalBytes",
                                 "ramDiskNames",
                                 "frozenAppCount",
                                 "frozenPIDs",
                                 "reclaimedFromFrozenBytes"},
                                {"offloadProgress"}),
        kind<VexaPulseLiveStatus>("pulse", "pulse.json",
                                  {"timestamp", "senderPID", "cpuTotalPercent", "gpuTotalPercent",
                                   "memoryUsedPercent", "swapUsedBytes", "healthScore",
                                   "thermalState"},
                                  {"cpuTempCelsius", "gpuTempCelsius", "socTempCelsius",
                                   "fanMaxRPM", "systemWatts", "nvmeHealthPercent"}),
        kind<VexaKillLiveStatus>("kill", "kill.json",
                                 {"timestamp", "senderPID", "totalProcessCount",
                                  "unresponsiveCount", "problematicCount", "unresponsiveAppNames",
                                  "memoryLeakCount", "autoFrozenPIDs", "reclaimedFocusBytes",
                                  "listeningPortCount"},
                                 {"activeFocusProfileName"}),
        kind<VexaMixerLiveStatus>(
            "mixer", "mixer.json",
            {"timestamp", "senderPID", "masterVolume", "outputDeviceName", "channels"}),
        kind<VexaMusicLiveStatus>("music", "music.json",
                                  {"timestamp", "senderPID", "title", "artist", "album",
                                   "qualityBadge", "isPlaying", "elapsedSeconds", "durationSeconds",
                                   "volume"}),
        kind<VexaFocusLiveStatus>(
            "focus", "focus.json", {"timestamp", "senderPID"},
            {"isRunning", "isBreak", "sessionModeRaw", "remainingSeconds", "totalSeconds",
             "currentIntention", "activeTaskID", "activeTaskTitle", "activeProjectName",
             "isShieldActive", "lockedAppsCount", "blockedDomainsCount", "isStrictMode",
             "isAmbientPlaying", "focusScorePercent", "completedSessionsToday", "currentStreakDays",
             "todayProductiveSeconds", "isDockedInsideVexaTask"}),
        kind<VexaTaskLiveStatus>("task", "task.json", {"timestamp", "senderPID"},
                                 {"openTodayCount", "completedTodayCount", "overdueCount",
                                  "inProgressCount", "plannedMinutesToday", "dailyCapacityMinutes",
                                  "nextBestTaskID", "nextBestTaskTitle", "nextBestTaskMinutes",
                                  "miniPanelFrame", "studioWindowFrame", "isFocusDockedInside"}),
        kind<VexaLiveActivityTile>("tile", "tile.json",
                                   {"app", "timestamp", "senderPID", "titleEN", "titleTR",
                                    "primaryMetric", "symbolName", "tone", "priority"},
                                   {"secondaryMetric", "progress"}),
    };
    return kinds;
}

// A JSON value of a type that no field of these records accepts for this key.
QJsonValue wrongTypeFor(const QJsonValue& v)
{
    // The replacement depends on the type found in the fixture. A string becomes a number and a
    // number becomes the text "12", which shows that numeric text is not converted. An object, a
    // null or an absent value falls through to the end and becomes an array.
    if (v.isString())
        return 12;
    if (v.isBool())
        return QStringLiteral("true");
    if (v.isDouble())
        return QStringLiteral("12");
    if (v.isArray())
        return QJsonObject();
    return QJsonArray();
}

} // namespace

TEST(VexaSuiteRecords, FixturesDecodeAndRoundTrip)
{
    for (const RecordKind& k : recordKinds()) {
        const QJsonObject valid = fixture(k.fixture);
        // An assertion is used because the steps below build on a valid fixture. It also ends the
        // whole test, so the records later in the table go unchecked until this one passes.
        ASSERT_TRUE(k.decodes(valid)) << k.name;
        const auto written = k.roundTrip(valid);
        ASSERT_TRUE(written) << k.name;
        // The comparison is between the first and second output, not with the fixture, so the file
        // may spell a value differently, such as a time with an offset. What counts is that
        // writing is stable after one pass.
        EXPECT_EQ(k.roundTrip(*written), written) << k.name;
        // Every key is written back; unknown keys are ignored on reading.
        const QStringList writtenKeys = written->keys();
        const QStringList validKeys = valid.keys();
        // Both lists are sorted, so order plays no part. A field the writer forgets and a key it
        // adds on its own would both show up here.
        EXPECT_EQ(writtenKeys, validKeys) << k.name;
        QJsonObject extra = valid;
        extra.insert(QStringLiteral("futureKey"), QJsonArray{1, 2});
        EXPECT_TRUE(k.decodes(extra)) << k.name;
    }
}

TEST(VexaSuiteRecords, RequiredKeysAndTypesAreEnforced)
{
    for (const RecordKind& k : recordKinds()) {
        const QJsonObject valid = fixture(k.fixture);
        // Each change starts from a fresh copy of the valid object, so a rejection can be put down
        // to this one key.
        for (const QString& key : k.required) {
            QJsonObject missing = valid;
            missing.remove(key);
            EXPECT_FALSE(k.decodes(missing)) << k.name << " without " << qPrintable(key);
            QJsonObject null = valid;
            null.insert(key, QJsonValue::Null);
            EXPECT_FALSE(k.decodes(null)) << k.name << " with null " << qPrintable(key);
        }
        // Optional keys are included because a wrong type must not be treated as if the value were
        // absent.
        for (const QString& key : k.required + k.optional) {
            QJsonObject wrong = valid;
            wrong.insert(key, wrongTypeFor(valid.value(key)));
            EXPECT_FALSE(k.decodes(wrong))
                << k.name << " with a wrong type for " << qPrintable(key);
        }
        for (const QString& key : k.optional) {
            QJsonObject missing = valid;
            missing.remove(key);
            EXPECT_TRUE(k.decodes(missing)) << k.name << " without optional " << qPrintable(key);
            QJsonObject null = valid;
            null.insert(key, QJsonValue::Null);
            EXPECT_TRUE(k.decodes(null)) << k.name << " with null " << qPrintable(key);
        }
        // These two keys are required in every row of the table, so the same bad values can be
        // tried on each record. 2147483648 is one above the largest signed 32-bit integer, and the
        // times fail for a fraction of a second and for lacking the T and the zone.
        struct Bad {
            const char* key;
            QJsonValue value;
        } bads[] = {
            {"timestamp", QStringLiteral("2026-03-01T08:15:30.5Z")},
            {"timestamp", QStringLiteral("2026-03-01 08:15:30")},
            {"senderPID", 2147483648.0},
            {"senderPID", 12.5},
        };
        for (const Bad& b : bads) {
            QJsonObject bad = valid;
            bad.insert(QLatin1String(b.key), b.value);
            EXPECT_FALSE(k.decodes(bad)) << k.name << " " << b.key;
        }
    }
}

TEST(VexaSuiteRecords, NestedRecordsAreStrictToo)
{
    QJsonObject ram = fixture("ram.json");
    QJsonObject progress = ram.value(QStringLiteral("offloadProgress")).toObject();
    progress.remove(QStringLiteral("livePressure"));
    // toObject() returned a copy, so the shortened object has to be put back before the parent
    // sees the change.
    ram.insert(QStringLiteral("offloadProgress"), progress);
    EXPECT_FALSE(VexaRAMLiveStatus::fromJson(ram));

    QJsonObject mixer = fixture("mixer.json");
    QJsonObject channel = mixer.value(QStringLiteral("channels")).toArray().first().toObject();
    channel.remove(QStringLiteral("rmsLevel"));
    mixer.insert(QStringLiteral("channels"), QJsonArray{channel});
    EXPECT_FALSE(VexaMixerLiveStatus::fromJson(mixer));
    // Adding the key again repairs the channel, which leaves the size of the number as the reason
    // for the refusal. The largest 32-bit float is about 3.4e38, so the range has to be checked
    // before the value is narrowed.
    channel.insert(QStringLiteral("rmsLevel"), 1e300); // beyond a 32-bit float
    mixer.insert(QStringLiteral("channels"), QJsonArray{channel});
    EXPECT_FALSE(VexaMixerLiveStatus::fromJson(mixer));

    QJsonObject task = fixture("task.json");
    // The rectangle lacks its height. The frame itself is optional, but once given it has to be
    // complete, and a partial one fails the whole record.
    task.insert(QStringLiteral("miniPanelFrame"), QJsonObject{{"x", 1}, {"y", 2}, {"width", 3}});
    EXPECT_FALSE(VexaTaskLiveStatus::fromJson(task));

    QJsonObject kill = fixture("kill.json");
    // The first ID is fine and the second is 2^32. One bad element fails the record instead of
    // being dropped from the list.
    kill.insert(QStringLiteral("autoFrozenPIDs"), QJsonArray{1, 4294967296.0});
    EXPECT_FALSE(VexaKillLiveStatus::fromJson(kill));
}

TEST(VexaSuiteRecords, DecodingStoresValuesAsWritten)
{
    QJsonObject ram = fixture("ram.json");
    QJsonObject progress = ram.value(QStringLiteral("offloadProgress")).toObject();
    // The constructor would limit 1.5 to 1 and raise a step count of 0 to 1. fromJson() does
    // neither for this type, so a reader of the record can meet values outside those limits.
    progress.insert(QStringLiteral("fractionCompleted"), 1.5);
    progress.insert(QStringLiteral("totalSteps"), 0);
    ram.insert(QStringLiteral("offloadProgress"), progress);
    const auto decoded = VexaRAMLiveStatus::fromJson(ram);
    ASSERT_TRUE(decoded && decoded->offloadProgress);
    EXPECT_EQ(decoded->offloadProgress->fractionCompleted, 1.5);
    EXPECT_EQ(decoded->offloadProgress->totalSteps, 0);
    // Without the key the record still decodes, and the nested progress is simply empty.
    ram.remove(QStringLiteral("offloadProgress"));
    EXPECT_FALSE(VexaRAMLiveStatus::fromJson(ram)->offloadProgress);

    QJsonObject mixer = fixture("mixer.json");
    // The constructor limits the master volume to 1.0, but a decoded 3 stays 3.
    mixer.insert(QStringLiteral("masterVolume"), 3);
    EXPECT_EQ(VexaMixerLiveStatus::fromJson(mixer)->masterVolume, 3);
}

TEST(VexaSuiteRecords, FocusAndTaskFillDefaultsAndLimitsWhenRead)
{
    // Just the two required keys are present, so the other fields must come from defaults. Unlike
    // the records in the previous test, the focus and task types also apply their limits while
    // decoding.
    const QJsonObject bare{{"timestamp", "2026-03-01T08:15:30Z"}, {"senderPID", 7}};
    const auto focus = VexaFocusLiveStatus::fromJson(bare);
    ASSERT_TRUE(focus);
    EXPECT_FALSE(focus->isRunning);
    EXPECT_FALSE(focus->isBreak);
    EXPECT_EQ(focus->sessionModeRaw, QStringLiteral("pomodoro25"));
    // 1500 seconds are 25 minutes. With the remaining time equal to the total nothing has elapsed,
    // which is why progress() below gives 0.
    EXPECT_EQ(focus->remainingSeconds, 1500);
    EXPECT_EQ(focus->totalSeconds, 1500);
    EXPECT_EQ(focus->currentIntention, QString());
    EXPECT_FALSE(focus->activeTaskID || focus->activeTaskTitle || focus->activeProjectName);
    EXPECT_EQ(focus->focusScorePercent, 0);
    EXPECT_EQ(focus->todayProductiveSeconds, 0);
    EXPECT_FALSE(focus->isDockedInsideVexaTask);
    EXPECT_EQ(focus->progress(), 0);

    QJsonObject limited = bare;
    // Out-of-range values are moved to the nearest limit and do not fail the record: -5 becomes 0,
    // 250 becomes 100 and a total of 0 becomes 1. The total therefore never reaches 0 here, and
    // with 0 of 1 second remaining progress() gives 1.
    limited.insert(QStringLiteral("remainingSeconds"), -5);
    limited.insert(QStringLiteral("totalSeconds"), 0);
    limited.insert(QStringLiteral("focusScorePercent"), 250);
    limited.insert(QStringLiteral("todayProductiveSeconds"), -3.5);
    const auto clamped = VexaFocusLiveStatus::fromJson(limited);
    EXPECT_EQ(clamped->remainingSeconds, 0);
    EXPECT_EQ(clamped->totalSeconds, 1);
    EXPECT_EQ(clamped->focusScorePercent, 100);
    EXPECT_EQ(clamped->todayProductiveSeconds, 0);
    EXPECT_EQ(clamped->progress(), 1);

    const auto task = VexaTaskLiveStatus::fromJson(bare);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->openTodayCount, 0);
    EXPECT_EQ(task->dailyCapacityMinutes, 360);
    EXPECT_EQ(task->nextBestTaskMinutes, 25);
    EXPECT_FALSE(task->miniPanelFrame || task->studioWindowFrame);
    EXPECT_FALSE(task->isFocusDockedInside);
    QJsonObject low = bare;
    // Limits and defaults are separate rules. A missing capacity becomes 360 but a given 10 is
    // raised to 30, and a missing task length becomes 25 but a given 0 is raised to 5.
    low.insert(QStringLiteral("dailyCapacityMinutes"), 10);
    low.insert(QStringLiteral("nextBestTaskMinutes"), 0);
    low.insert(QStringLiteral("overdueCount"), -2);
    const auto raised = VexaTaskLiveStatus::fromJson(low);
    EXPECT_EQ(raised->dailyCapacityMinutes, 30);
    EXPECT_EQ(raised->nextBestTaskMinutes, 5);
    EXPECT_EQ(raised->overdueCount, 0);
}

TEST(VexaSuiteRecords, InitialisersKeepValuesInTheirDomain)
{
    const QDateTime t = QDateTime::currentDateTimeUtc();
    // A step count of 0 is raised to 1 and the fraction 1.7 is cut to 1.
    const VexaRAMOffloadLiveProgress p(t, true, false, 0, 0, 1.7, {}, {}, {}, {}, 0, 0, {}, {});
    EXPECT_EQ(p.totalSteps, 1);
    EXPECT_EQ(p.fractionCompleted, 1);
    // NaN compares false with both bounds, so an ordinary clamp could let it through. The
    // constructor has to turn it into 0.
    EXPECT_EQ(
        VexaRAMOffloadLiveProgress(t, true, false, 0, 3, std::nan(""), {}, {}, {}, {}, 0, 0, {}, {})
            .fractionCompleted,
        0);

    // A channel's volume may go up to 2.0, twice the limit of the master volume below, so the two
    // cannot share one clamp.
    EXPECT_EQ(VexaMixerAudioAppItem("a", "b", "c", true, false, 2.5, 0).volume, 2.0);
    EXPECT_EQ(VexaMixerAudioAppItem("a", "b", "c", true, false, -1, 0).volume, 0);
    EXPECT_EQ(VexaMixerAudioAppItem("a", "b", "c", true, false, 1, -0.2f).rmsLevel, 0);
    // The second item has both flags set. It counts as muted but not as actively playing, which
    // gives 1 and 2 rather than 2 and 2.
    const VexaMixerLiveStatus mixer(t, 1, 1.2, "out",
                                    {VexaMixerAudioAppItem("1", "", "", true, false, 1, 0),
                                     VexaMixerAudioAppItem("2", "", "", true, true, 1, 0),
                                     VexaMixerAudioAppItem("3", "", "", false, true, 1, 0)});
    EXPECT_EQ(mixer.masterVolume, 1.0);
    EXPECT_EQ(mixer.activePlayingCount(), 1);
    EXPECT_EQ(mixer.mutedCount(), 2);

    // A duration of 0 gives a progress of 0 instead of a division by zero, and 300 seconds of a
    // 200-second track stop at 1.
    EXPECT_EQ(VexaMusicLiveStatus(t, 1, "", "", "", "", true, 10, 0, 0.5).progress(), 0);
    EXPECT_EQ(VexaMusicLiveStatus(t, 1, "", "", "", "", true, 300, 200, 0.5).progress(), 1);
    const VexaMusicLiveStatus music(t, 1, "", "", "", "", true, -4, -1, 1.5);
    EXPECT_EQ(music.elapsedSeconds, 0);
    EXPECT_EQ(music.durationSeconds, 0);
    EXPECT_EQ(music.volume, 1);

    // The constructor applies the same limits as decoding does for this type, so both ways of
    // making a record agree.
    const VexaFocusLiveStatus focus(t, 1, false, false, "m", -5, 0, "", {}, {}, {}, false, -1, -1,
                                    false, false, 250, -1, -1, -2, false);
    EXPECT_EQ(focus.remainingSeconds, 0);
    EXPECT_EQ(focus.totalSeconds, 1);
    EXPECT_EQ(focus.focusScorePercent, 100);
    EXPECT_EQ(focus.lockedAppsCount, 0);

    const VexaTaskLiveStatus task(t, 1, -1, -1, -1, -1, -1, 10, {}, {}, 0, {}, {}, false);
    EXPECT_EQ(task.dailyCapacityMinutes, 30);
    EXPECT_EQ(task.nextBestTaskMinutes, 5);
    EXPECT_EQ(task.openTodayCount, 0);

    // A negative size is cut to 0 and the origin stays where it is. Normalising the rectangle
    // instead would have moved x from 5 to -5 and kept a width of 10.
    const VexaScreenRect rect(5, 6, -10, 20);
    EXPECT_EQ(rect.width, 0);
    EXPECT_EQ(rect.rect(), QRectF(5, 6, 0, 20));
    EXPECT_EQ(VexaScreenRect(QRectF(1, 2, 3, -4)).height, 0);

    // Readings that are not set are skipped: the GPU value 41 is used while it stands alone, the
    // CPU value 50 once all three are set, and the SoC value 45 after the CPU reading is cleared.
    VexaPulseLiveStatus pulse;
    pulse.gpuTempCelsius = 41;
    EXPECT_EQ(pulse.headlineTempCelsius(), 41);
    pulse.cpuTempCelsius = 50;
    pulse.socTempCelsius = 45;
    EXPECT_EQ(pulse.headlineTempCelsius(), 50);
    pulse.cpuTempCelsius.reset();
    EXPECT_EQ(pulse.headlineTempCelsius(), 45);

    VexaRAMLiveStatus ram;
    EXPECT_FALSE(ram.hasVirtualDiskExpansion());
    ram.mountedRAMDiskCount = 1;
    ram.diskPoolVirtualBytes = 10;
    ram.sparseDiskVirtualBytes = 5;
    // The RAM disk's 100 bytes stay out of the pool capacity, which is 10 + 5 = 15.
    ram.ramDiskTotalBytes = 100;
    EXPECT_TRUE(ram.hasVirtualDiskExpansion());
    EXPECT_EQ(ram.totalVirtualPoolCapacityBytes(), 15);
}

TEST(VexaSuiteRecords, NonFiniteNumbersCannotBeEncoded)
{
    // Assigning fields directly bypasses the limits of the constructors, so a non-finite number
    // can still reach toJson(). The valid timestamp leaves that number as the one reason for the
    // failure.
    VexaMusicLiveStatus music;
    music.timestamp = QDateTime::currentDateTimeUtc();
    music.elapsedSeconds = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(music.toJson());
    VexaPulseLiveStatus pulse;
    pulse.timestamp = music.timestamp;
    pulse.systemWatts = std::nan("");
    EXPECT_FALSE(pulse.toJson());
    VexaRAMLiveStatus ram;
    ram.timestamp = music.timestamp;
    ram.offloadProgress = VexaRAMOffloadLiveProgress();
    ram.offloadProgress->timestamp = music.timestamp;
    // The bad number sits in the nested record, so its failure has to be passed up and must not
    // end in an outer record that silently lacks its progress.
    ram.offloadProgress->fractionCompleted = std::nan("");
    EXPECT_FALSE(ram.toJson());
}

TEST(VexaSuiteRecords, TileInitialiserAndCodedForm)
{
    // The time is in whole seconds because the written form drops fractions; otherwise the
    // comparison after the round trip below would fail.
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1772352930, Qt::UTC);
    using Tone = VexaLiveActivityTile::Tone;
    // The progress of 1.4 is cut to 1.0. No symbol is passed, so the constructor supplies one,
    // whereas the explicit QString() given to the plain tile below is kept as it is.
    const VexaLiveActivityTile high(VexaSuiteApp::vexaDisk, t, 1, "Drives", "Sürücüler", "3",
                                    std::nullopt, 1.4);
    EXPECT_EQ(high.progress, 1.0);
    EXPECT_EQ(high.symbolName, QStringLiteral("externaldrive.fill.badge.checkmark"));
    EXPECT_EQ(VexaLiveActivityTile(VexaSuiteApp::vexaDisk, t, 1, "", "", "", {}, -0.1).progress,
              0.0);
    EXPECT_EQ(
        VexaLiveActivityTile(VexaSuiteApp::vexaDisk, t, 1, "", "", "", {}, std::nan("")).progress,
        0.0);
    const VexaLiveActivityTile plain(VexaSuiteApp::vexaDisk, t, 1, "", "", "", {}, {}, QString(),
                                     Tone::warning, 5);
    EXPECT_FALSE(plain.progress);
    EXPECT_EQ(plain.symbolName, QString());
    const QJsonObject json = *plain.toJson();
    // An absent optional is left out of the object, not written as null.
    EXPECT_FALSE(json.contains(QStringLiteral("progress")));
    EXPECT_FALSE(json.contains(QStringLiteral("secondaryMetric")));
    EXPECT_EQ(json.value(QStringLiteral("tone")).toString(), QStringLiteral("warning"));
    EXPECT_EQ(json.value(QStringLiteral("app")).toString(), QStringLiteral("VexaDisk"));
    EXPECT_EQ(VexaLiveActivityTile::fromJson(json), plain);
    // These two tiles differ in titles, metric, tone and priority yet share an ID, while the tile
    // of another app gets a different one. Content that changes between updates does not change
    // the identity.
    EXPECT_EQ(plain.id(), high.id());
    EXPECT_NE(plain.id(), VexaLiveActivityTile(VexaSuiteApp::vexaRAM, t, 1, "", "", "").id());

    QJsonObject file = fixture("tile.json");
    // Decoding keeps the 2 as written, although the constructor would have limited it to 1.0.
    file.insert(QStringLiteral("progress"), 2);
    EXPECT_EQ(VexaLiveActivityTile::fromJson(file)->progress, 2.0);
    // Both names are matched exactly: vexadisk differs from the accepted VexaDisk in letter case
    // alone. The fixture is read anew each time so that one bad key does not carry over to the
    // next case.
    for (const auto& [key, value] : {std::pair{"tone", "info"}, std::pair{"app", "vexadisk"}}) {
        QJsonObject bad = fixture("tile.json");
        bad.insert(QLatin1String(key), QLatin1String(value));
        EXPECT_FALSE(VexaLiveActivityTile::fromJson(bad)) << key;
    }
}

TEST(VexaSuiteRecords, FreshnessNeedsALivingWriterAndCountsBothDirections)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    VexaKillLiveStatus s;
    // The test's own process is certain to be running, so the checks that follow depend on the age
    // alone.
    s.senderPID = qint32(::getpid());
    // A time stamp 10 seconds ahead counts as 10 seconds old: it passes a limit of 15 and fails
    // one of 5. A writer whose clock runs far ahead therefore does not look fresh for ever.
    s.timestamp = now.addSecs(10);
    EXPECT_TRUE(s.isFresh(now, 15));
    EXPECT_FALSE(s.isFresh(now, 5));
    // The limit itself is included, so an age of exactly 15 passes 15 but not 14.9.
    s.timestamp = now.addSecs(-15);
    EXPECT_TRUE(s.isFresh(now, 15));
    EXPECT_FALSE(s.isFresh(now, 14.9));
    // To kill(), 0 means the caller's own process group and -1 every process it may signal, so
    // both could pass for living processes and must be ruled out beforehand. The stamp is 15
    // seconds old and within the limit of 60, which leaves the ID as the cause.
    for (qint32 pid : {0, -1}) {
        s.senderPID = pid;
        EXPECT_FALSE(s.isFresh(now, 60));
    }
    // A process that has ended.
    const pid_t child = ::fork();
    // _exit() ends the child without running the exit handlers and buffered output it inherited
    // from the test program.
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The wait above matters: until it is collected, an ended child remains as a zombie, and
    // kill() still succeeds on its ID.
    s.senderPID = child;
    EXPECT_FALSE(s.isFresh(now, 60));
}

TEST(VexaSuiteRecords, ProcessOfAnotherUserCountsAsAlive)
{
    VEXA_REQUIRE(::geteuid() == 0, "needs root to drop to another user");
    // A child that gave up root cannot signal init: kill() answers EPERM, so init counts as alive,
    // while a process ID that names nothing does not.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first, because setgid() is no longer permitted once setuid() has
        // given up root. Exit status 3 keeps a failed switch apart from a wrong answer, which
        // gives 1.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        // A failure recorded by the test framework in the child would be lost to the parent, so
        // the answers are gathered in plain variables and returned through the exit status.
        const bool initAlive = VexaSuiteTelemetryBus::isPIDAlive(1);
        // The largest 32-bit value lies above the process IDs the system hands out, so it names no
        // process.
        const bool nobodyAlive =
            VexaSuiteTelemetryBus::isPIDAlive(std::numeric_limits<qint32>::max());
        ::_exit(initAlive && !nobodyAlive ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS() has a meaning only for a child that exited normally, so a child ended by a
    // signal must stop the test before its status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
