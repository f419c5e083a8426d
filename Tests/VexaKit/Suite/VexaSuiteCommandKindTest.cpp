/*
 * Pins the list of command kinds: its size and grouping, the raw spellings, the execution styles
 * and the JSON form. The second test walks allCases() once and passes each kind through
 * executionStyle(), rawValue() and fromRawValue(), tallying styles and owners as it goes. The
 * totals at its end shift when a kind is added or given another style, so they have to be updated
 * together with the list.
 */
#include "Suite/VexaSuiteCommandKind.h"
#include "Suite/VexaSuiteApp.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>

TEST(VexaSuiteCommandKind, DiskRunSitsAtItsIndexes)
{
    const auto& all = VexaSuiteCommandKinds::allCases();
    // This must be an assertion, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(all.size(), 139u);
    EXPECT_EQ(all[72], VexaSuiteCommandKind::diskRefreshDrives);
    EXPECT_EQ(all[73], VexaSuiteCommandKind::diskEjectAllExternal);
    EXPECT_EQ(all[74], VexaSuiteCommandKind::diskInspectLocks);
    EXPECT_EQ(all[75], VexaSuiteCommandKind::diskOpenFlasher);
    EXPECT_EQ(all[76], VexaSuiteCommandKind::diskOpenBenchmark);
    EXPECT_EQ(VexaSuiteCommandKinds::fromRawValue(u"diskOpenFlasher"),
              VexaSuiteCommandKind::diskOpenFlasher);
    // Lookup is exact: letter case matters and surrounding spaces are not trimmed.
    for (const char16_t* wrong :
         {u"diskopenflasher", u"DiskOpenFlasher", u" diskOpenFlasher", u"diskOpenFlasher ", u""})
        EXPECT_FALSE(VexaSuiteCommandKinds::fromRawValue(wrong));
}

TEST(VexaSuiteCommandKind, StylesAndOwnerRuns)
{
    using Style = VexaSuiteCommandExecutionStyle;
    QMap<Style, int> counts;
    QStringList owners; // prefixes in order of their runs
    QMap<QString, int> runLength;
    QSet<QString> appPrefixes;
    // Dropping four letters and lowering the case turns VexaDisk into disk, the form that starts
    // diskRefreshDrives.
    for (VexaSuiteApp app : VexaSuiteApps::allCases())
        appPrefixes.insert(VexaSuiteApps::rawValue(app).mid(4).toLower());

    for (VexaSuiteCommandKind kind : VexaSuiteCommandKinds::allCases()) {
        const Style style = VexaSuiteCommandKinds::executionStyle(kind);
        ++counts[style];
        EXPECT_EQ(VexaSuiteCommandKinds::isHeadlessFeature(kind), style == Style::headlessFeature);
        const QString raw = VexaSuiteCommandKinds::rawValue(kind);
        EXPECT_EQ(VexaSuiteCommandKinds::fromRawValue(raw), kind);
        // The owner's prefix: the leading lower-case letters.
        qsizetype cut = 0;
        // For diskOpenFlasher the scan stops at the O, so cut is 4 and the prefix is disk. The
        // size test ends the loop for a value without capitals.
        while (cut < raw.size() && !raw.at(cut).isUpper())
            ++cut;
        const QString prefix = raw.left(cut);
        EXPECT_TRUE(appPrefixes.contains(prefix)) << qPrintable(raw);
        // A change of prefix starts a new run. If that prefix is already recorded, kinds of
        // another owner lie in between: disk, ram, disk would fail at the second disk.
        if (owners.isEmpty() || owners.last() != prefix) {
            EXPECT_FALSE(owners.contains(prefix))
                << "run of " << qPrintable(prefix) << " is broken";
            owners << prefix;
        }
        ++runLength[prefix];
    }
    // The three totals add up to 139, the size of the list, which leaves no room for a kind with
    // some other style.
    EXPECT_EQ(counts[Style::headlessFeature], 75);
    EXPECT_EQ(counts[Style::overlayOrMiniUI], 14);
    EXPECT_EQ(counts[Style::openUI], 50);
    EXPECT_EQ(owners.size(), 40);
    for (auto it = runLength.cbegin(); it != runLength.cend(); ++it) {
        EXPECT_GE(it.value(), 1);
        EXPECT_LE(it.value(), 11) << qPrintable(it.key());
    }

    using K = VexaSuiteCommandKind;
    EXPECT_TRUE(VexaSuiteCommandKinds::isHeadlessFeature(K::diskRefreshDrives));
    EXPECT_TRUE(VexaSuiteCommandKinds::isHeadlessFeature(K::diskEjectAllExternal));
    for (K k : {K::diskInspectLocks, K::diskOpenFlasher, K::diskOpenBenchmark, K::ramOpenDiskLab,
                K::killOpenAnalytics24h, K::pulseOpenThermalsPower})
        EXPECT_EQ(VexaSuiteCommandKinds::executionStyle(k), Style::openUI);
    for (K k : {K::ramSmartOffload, K::ramThawAll, K::killAllFrozen})
        EXPECT_TRUE(VexaSuiteCommandKinds::isHeadlessFeature(k));
    // The style cannot be read off the name: killOpenCrosshair contains Open just as
    // ramOpenDiskLab does, yet it counts as an overlay.
    for (K k : {K::killOpenCrosshair, K::killToggleQuickHUD, K::pulseToggleHUD})
        EXPECT_EQ(VexaSuiteCommandKinds::executionStyle(k), Style::overlayOrMiniUI);
}

TEST(VexaSuiteCommandKind, JsonIsTheRawValueAndStylesParseExactly)
{
    // The value is wrapped in an array because a QJsonDocument is built from an array or an
    // object, not from a bare string.
    const QJsonArray array{VexaSuiteCommandKinds::toJson(VexaSuiteCommandKind::diskInspectLocks)};
    EXPECT_EQ(QJsonDocument(array).toJson(QJsonDocument::Compact),
              QByteArray(R"(["diskInspectLocks"])"));
    EXPECT_EQ(VexaSuiteCommandKinds::fromJson(array.at(0)), VexaSuiteCommandKind::diskInspectLocks);
    EXPECT_FALSE(VexaSuiteCommandKinds::fromJson(QJsonValue(QStringLiteral("diskNothing"))));
    // 74 is the index of diskInspectLocks in allCases(), so a number is refused even when it would
    // be a valid position.
    EXPECT_FALSE(VexaSuiteCommandKinds::fromJson(QJsonValue(74)));

    EXPECT_EQ(VexaSuiteCommandExecutionStyles::fromRawValue(u"overlayOrMiniUI"),
              VexaSuiteCommandExecutionStyle::overlayOrMiniUI);
    EXPECT_FALSE(VexaSuiteCommandExecutionStyles::fromRawValue(u"openui"));
    EXPECT_EQ(VexaSuiteCommandExecutionStyles::rawValue(VexaSuiteCommandExecutionStyle::openUI),
              QStringLiteral("openUI"));
}
