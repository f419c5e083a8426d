/*
 * Runs the presenter's layout, label and routing functions on fixed inputs and compares the plain
 * values they return, without building a window or a view model. Most tests walk a local table
 * whose rows sit on both sides of a limit, so moving a limit by one unit fails the row next to it.
 * The health tests share one report builder; otherwise each test owns its data, and the order in
 * which tests run does not matter. Failure messages carry a row's name or input, because one
 * assertion line serves a whole table.
 */
#include "Views/Presenters/StudioRootPresenter.h"

#include "Utilities/VexaByteFormatter.h"

#include <gtest/gtest.h>
#include <limits>

using namespace StudioRootPresenter;

namespace {

// Builds an available report in which just wear and temperature vary. The spare figures stay at
// 100 against a threshold of 10, so the rows that use this helper differ by their two arguments
// alone.
NVMeSmartReport report(int percentageUsed, int temperature)
{
    NVMeSmartReport r;
    r.isAvailable = true;
    r.percentageUsed = percentageUsed;
    r.availableSparePercent = 100;
    r.availableSpareThreshold = 10;
    r.temperatureCelsius = temperature;
    return r;
}

} // namespace

// The score is 100 minus the wear, and the warning begins between 20 and 21 percent used: 80% is
// still plain, 79% warns.
TEST(StudioRootPresenter, HeaderPillThresholdAndTemperature)
{
    struct Row {
        int used;
        int temperature;
        const char* score;
        bool warning;
        // An empty optional means the pill has no temperature part. Readings of 0 and -5 give
        // that, while 1 already gives a text, so the limit lies just above zero.
        std::optional<QString> temperatureText;
    };
    const Row rows[] = {
        {20, 41, "NVMe 80%", false, QStringLiteral("41°C")},
        {21, 41, "NVMe 79%", true, QStringLiteral("41°C")},
        {0, 0, "NVMe 100%", false, std::nullopt},
        {0, 1, "NVMe 100%", false, QStringLiteral("1°C")},
        {0, -5, "NVMe 100%", false, std::nullopt},
    };
    for (const Row& row : rows) {
        const HeaderHealthPill pill = headerHealthPill(report(row.used, row.temperature));
        EXPECT_EQ(pill.scoreText, QString::fromUtf8(row.score));
        EXPECT_EQ(pill.isWarning, row.warning) << row.score;
        // Comparing the optionals themselves keeps "no text" distinct from an empty text; a
        // presenter returning an empty string for 0 degrees would fail here.
        EXPECT_EQ(pill.temperatureText, row.temperatureText) << row.temperature;
    }
}

// The same report with 0 degrees that leaves the header without a temperature prints "0°C" here.
// The two pills must therefore not share the header's rule for hiding it.
TEST(StudioRootPresenter, PopoverPillHasNoThresholdAndAlwaysTheTemperature)
{
    EXPECT_EQ(popoverHealthPill(report(0, 0)), QString::fromUtf8("NVMe 100% · 0°C"));
    EXPECT_EQ(popoverHealthPill(report(50, 38)), QString::fromUtf8("NVMe 50% · 38°C"));
}

TEST(StudioRootPresenter, HeaderGivesWayNameFirstThenPillThenEjectAllTitle)
{
    // Essentials 400, name 80, pill 120, title 150: 750 in all.
    struct Row {
        double available;
        double healthPill;
        // The three flags are, in order, the name, the pill and the title of the Eject All button.
        HeaderLayout layout;
    };
    // Each limit is the sum of what is still shown. Without the name 750 - 80 = 670 is needed, and
    // without the pill as well 670 - 120 = 550; one point less drops the next part. With no pill
    // the full header needs 630, so 629 loses the name, and the remaining 550 still fits.
    const Row rows[] = {
        {1000, 120, {true, true, true}},
        {750, 120, {true, true, true}},  // just fits
        {749, 120, {false, true, true}}, // the name goes first
        {670, 120, {false, true, true}},
        {669, 120, {false, false, true}}, // then the pill
        {550, 120, {false, false, true}},
        {549, 120, {false, false, false}}, // then the title; the symbol stays
        {300, 120, {false, false, false}}, // narrower than the essentials: all three gone
        {629, 0, {false, true, true}},     // no pill: the name alone makes room
        {549, 0, {false, true, false}},    // and an absent pill is not taken away
    };
    for (const Row& row : rows) {
        HeaderWidths widths;
        widths.available = row.available;
        widths.essentials = 400;
        widths.appName = 80;
        widths.healthPill = row.healthPill;
        widths.ejectAllTitle = 150;
        const HeaderLayout layout = headerLayout(widths);
        EXPECT_EQ(layout.showsAppName, row.layout.showsAppName) << row.available;
        EXPECT_EQ(layout.ejectAllShowsTitle, row.layout.ejectAllShowsTitle) << row.available;
        // A pill of zero width takes no room, so its flag is not compared; in those rows the
        // table's middle value has no effect on the result.
        if (row.healthPill > 0)
            EXPECT_EQ(layout.showsHealthPill, row.layout.showsHealthPill) << row.available;
    }
}

// The full sidebar (232 points and its divider) leaves the workspace at least 440 points, or it
// is a rail: half of a 1366-pixel screen keeps the column, a third of it or 600 pixels do not.
TEST(StudioRootPresenter, SidebarIsARailWhereTheFullColumnLeavesTheWorkspaceTooNarrow)
{
    // The limit is 233 + 440 = 673: at exactly 673 the column stays, and at 672.5 it becomes a
    // rail. The half point shows that the width is compared as a fraction, not rounded to whole
    // points first.
    const struct {
        double available;
        bool rail;
    } rows[] = {{1280, false}, {960, false}, {683, false}, {673, false}, {672.5, true},
                {600, true},   {534, true},  {455, true},  {0, true}};
    for (const auto& row : rows)
        EXPECT_EQ(sidebarIsRail(row.available, 233), row.rail) << row.available;
}

TEST(StudioRootPresenter, EjectAllLabelAndDiskFacts)
{
    // A count of zero is still written out in the label.
    EXPECT_EQ(ejectAllLabel(0, VexaLanguage::en), QStringLiteral("Eject All External (0)"));
    EXPECT_EQ(ejectAllLabel(2, VexaLanguage::tr), QString::fromUtf8("Tüm Haricileri Çıkar (2)"));
    // The expected size comes from the formatter itself, so this checks the order of the parts and
    // their separators, not how bytes are written. The byte count does not fit in 32 bits, so a
    // narrower parameter would show up here.
    EXPECT_EQ(popoverDiskFacts(QStringLiteral("disk4"), 64'020'000'000, QStringLiteral("USB")),
              QStringLiteral("disk4 · ") + VexaByteFormatter::format(64'020'000'000) +
                  QStringLiteral(" · USB"));
}

// The popover on a 768-pixel screen whose panel (26 pixels, with the gap) is above it leaves 742
// pixels below the icon. Rows of 52 pixels with 8 between; the rest is the header, Eject All,
// the buttons that open the studio and the margins (180), with a three-line toast (262).
TEST(StudioRootPresenter, PopoverFitsItsRoomAndIsNoTallerThanWhatItShows)
{
    // Zero rows need their own case: the formula would give -8, a gap without rows. Ten rows make
    // 520 + 72 = 592, three make 156 + 16 = 172.
    const auto rows = [](int n) { return n == 0 ? 0.0 : n * 52.0 + (n - 1) * 8.0; };
    const struct {
        const char* what;
        double room, rest, rows, firstRow;
        // The pair is the popover's whole height and the list's share of it. The list gets the
        // room left after the rest, at least the first row and at most all its rows; the whole is
        // the rest plus that. With room 742 and rest 262 the list gets 480 of its 592. With room
        // 200 the difference is negative, so the first row's 52 wins and the whole, 314, exceeds
        // the room.
        PopoverFit expected;
    } cases[] = {
        {"10 drives and a toast: the list gives way and scrolls",
         742,
         262,
         rows(10),
         52,
         {742, 480}},
        {"10 drives, no toast: still capped", 742, 180, rows(10), 52, {742, 562}},
        {"after Eject All, one busy drive left with the toast: as tall as it shows",
         742,
         262,
         rows(1),
         52,
         {314, 52}},
        {"after Eject All, no drive left", 742, 262, rows(0), 0, {262, 0}},
        {"drives leaving: 3 left, shrinks with them", 742, 180, rows(3), 52, {352, 172}},
        {"no room cap (room unknown)",
         std::numeric_limits<double>::infinity(),
         180,
         rows(10),
         52,
         {180 + rows(10), rows(10)}},
        {"a room too small for more than the rest: the first row still shows",
         200,
         262,
         rows(10),
         52,
         {314, 52}},
        {"a first row taller than the room left: that row", 300, 262, rows(3), 70, {332, 70}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(popoverFit(c.room, c.rest, c.rows, c.firstRow), c.expected) << c.what;
}

// While the pointer is in the popover a drive that leaves keeps its row's place and one that
// comes goes last; once the pointer has left, the rows are the drives listed.
TEST(StudioRootPresenter, PopoverRowsStayInPlaceWhileThePointerIsIn)
{
    using Rows = QList<PopoverRow>;
    const QString a = QStringLiteral("disk4"), b = QStringLiteral("disk5"),
                  c = QStringLiteral("disk6"), d = QStringLiteral("disk7");
    const struct {
        const char* what;
        // A row is a drive's identifier and a flag that is true once the drive has left while its
        // row is kept. Rows written with the identifier alone stand for drives that are present.
        Rows shown;
        QList<QString> listed;
        bool pointerIn;
        // The order of the rows is part of the expectation. With the pointer in, shown rows b, c
        // and listed drives a, b, c give b, c, a: the old places win over the listing's order. A
        // returning drive clears the flag at its old index and adds no second row.
        Rows expected;
    } cases[] = {
        {"pointer out: the drives listed", {{a}, {b}}, {b, c}, false, {{b}, {c}}},
        {"pointer out: a row kept for a drive that left goes", {{a, true}, {b}}, {b}, false, {{b}}},
        {"the ejected drive above keeps its place",
         {{a}, {b}, {c}},
         {b, c},
         true,
         {{a, true}, {b}, {c}}},
        {"Eject All: every drive leaves, every place stays",
         {{a}, {b}, {c}},
         {},
         true,
         {{a, true}, {b, true}, {c, true}}},
        {"Eject All with one busy drive: its row stays where it was",
         {{a}, {b}, {c}},
         {b},
         true,
         {{a, true}, {b}, {c, true}}},
        {"a drive that comes goes last", {{b}, {c}}, {a, b, c}, true, {{b}, {c}, {a}}},
        {"a drive that comes back takes its kept place",
         {{a, true}, {b}},
         {a, b},
         true,
         {{a}, {b}}},
        {"first look, pointer in", {}, {a, d}, true, {{a}, {d}}},
    };
    for (const auto& t : cases)
        EXPECT_EQ(popoverRows(t.shown, t.listed, t.pointerIn), t.expected) << t.what;
}

// Eject All starts while a drive is left to eject; while it runs the same button stops it,
// once.
TEST(StudioRootPresenter, EjectAllStopsWhileItRuns)
{
    // The idle button passes this text through unchanged. It still reads "(2)" in the row with no
    // drive to eject, which shows that the count is not worked out again from the number given.
    const QString label = QStringLiteral("Eject All External (2)");
    const struct {
        const char* what;
        int ejectable;
        DiskEjectProgress progress;
        VexaLanguage language;
        // The first flag says whether a press can do something. The number of ejectable drives
        // decides it just while idle: running with 0 still allows Stop, and stopping with 2 stays
        // disabled. The other two flags are false when idle and true both while ejecting and while
        // stopping.
        EjectAllButton button;
    } cases[] = {
        {"drives to eject",
         2,
         DiskEjectProgress::idle,
         VexaLanguage::en,
         {label, true, false, false}},
        {"none", 0, DiskEjectProgress::idle, VexaLanguage::en, {label, false, false, false}},
        {"running",
         0,
         DiskEjectProgress::ejecting,
         VexaLanguage::en,
         {QStringLiteral("Stop"), true, true, true}},
        {"running, Turkish",
         0,
         DiskEjectProgress::ejecting,
         VexaLanguage::tr,
         {QStringLiteral("Durdur"), true, true, true}},
        {"stopping",
         2,
         DiskEjectProgress::stopping,
         VexaLanguage::en,
         {QString::fromUtf8("Stopping…"), false, true, true}},
        {"stopping, Turkish",
         0,
         DiskEjectProgress::stopping,
         VexaLanguage::tr,
         {QString::fromUtf8("Durduruluyor…"), false, true, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ejectAllButton(label, c.ejectable, c.progress, c.language), c.button) << c.what;
    // The popover's label takes the language alone and carries no count, unlike the header's.
    EXPECT_EQ(popoverEjectAllLabel(VexaLanguage::en), QStringLiteral("Eject All External Drives"));
    EXPECT_EQ(popoverEjectAllLabel(VexaLanguage::tr),
              QString::fromUtf8("Tüm Harici Diskleri Çıkar"));
}

TEST(StudioRootPresenter, DropRoutingPerItem)
{
    using Kind = DropRoute::Kind;
    struct Row {
        QUrl url;
        // No route means the item is not a local file, even where its address ends in an image
        // suffix.
        std::optional<DropRoute> route;
    };
    // The last suffix decides, in any letter case, and the path keeps its own spelling. A file
    // named just "iso" has no suffix, and "a.iso.txt" ends in another one, so both go to the lock
    // inspection. For a packed file the suffix below the packing counts: ".img.gz" is an image,
    // ".tar.gz" is not. The byte FF, invalid in UTF-8, becomes the lone surrogate DCFF, that is
    // DC00 + FF, so the byte can be recovered from the path.
    const Row rows[] = {
        {QUrl::fromLocalFile(QStringLiteral("/home/me/debian.iso")),
         DropRoute{Kind::flashImage, QStringLiteral("/home/me/debian.iso")}},
        {QUrl::fromLocalFile(QStringLiteral("/home/me/DEBIAN.ISO")),
         DropRoute{Kind::flashImage, QStringLiteral("/home/me/DEBIAN.ISO")}},
        {QUrl::fromLocalFile(QStringLiteral("/tmp/a.img")),
         DropRoute{Kind::flashImage, QStringLiteral("/tmp/a.img")}},
        {QUrl::fromLocalFile(QStringLiteral("/tmp/a.Dmg")),
         DropRoute{Kind::flashImage, QStringLiteral("/tmp/a.Dmg")}},
        {QUrl::fromLocalFile(QStringLiteral("/tmp/a.raw")),
         DropRoute{Kind::flashImage, QStringLiteral("/tmp/a.raw")}},
        {QUrl::fromLocalFile(QStringLiteral("/tmp/fw.bin")),
         DropRoute{Kind::flashImage, QStringLiteral("/tmp/fw.bin")}},
        {QUrl::fromLocalFile(QStringLiteral("/tmp/a.zip")),
         DropRoute{Kind::inspectLocks, QStringLiteral("/tmp/a.zip")}},
        {QUrl::fromLocalFile(QStringLiteral("/tmp/iso")),
         DropRoute{Kind::inspectLocks, QStringLiteral("/tmp/iso")}},
        {QUrl::fromLocalFile(QStringLiteral("/media/me/USB/")),
         DropRoute{Kind::inspectLocks, QStringLiteral("/media/me/USB/")}},
        {QUrl::fromLocalFile(QStringLiteral("/tmp/a.iso.txt")),
         DropRoute{Kind::inspectLocks, QStringLiteral("/tmp/a.iso.txt")}},
        // Packed images go to the flasher as opened ones do; other packed files do not.
        {QUrl::fromLocalFile(QStringLiteral("/tmp/flash.img.xz")),
         DropRoute{Kind::flashImage, QStringLiteral("/tmp/flash.img.xz")}},
        {QUrl::fromLocalFile(QStringLiteral("/tmp/VexaDisk.img.gz")),
         DropRoute{Kind::flashImage, QStringLiteral("/tmp/VexaDisk.img.gz")}},
        {QUrl::fromLocalFile(QStringLiteral("/tmp/src.tar.gz")),
         DropRoute{Kind::inspectLocks, QStringLiteral("/tmp/src.tar.gz")}},
        // A path's bytes as they are, also one that is no UTF-8.
        {QUrl(QStringLiteral("file:///tmp/caf%FF.img")),
         DropRoute{Kind::flashImage,
                   QStringLiteral("/tmp/caf") + QChar(char16_t(0xDCFF)) + QStringLiteral(".img")}},
        {QUrl(QStringLiteral("https://example.org/debian.iso")), std::nullopt},
        {QUrl(QStringLiteral("ftp://example.org/folder")), std::nullopt},
        {QUrl(), std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(routeDroppedItem(row.url), row.route) << row.url.toString().toStdString();

    const QUrl web(QStringLiteral("https://example.org/picture.png"));
    EXPECT_FALSE(acceptsDrop({}));
    EXPECT_FALSE(acceptsDrop({web}));
    // One local item is enough for a mixed drop to be accepted, so a caller still has to route
    // item by item and expect some without a route.
    EXPECT_TRUE(acceptsDrop({web, QUrl::fromLocalFile(QStringLiteral("/tmp"))}));
}
