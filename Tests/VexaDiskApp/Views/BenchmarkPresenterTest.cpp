/*
 * Checks the functions that turn volumes, benchmark results and SMART reports into the chips,
 * cards, texts and colours of the speed-test screen, with no screen or view model involved.
 * Volumes are filtered into target chips, with the home folder first. A target's free space
 * decides which sample sizes fit, and those decide which size a run uses. Most tests change a few
 * fields of a sample record or walk a table of cases, and they compare whole lists, so order
 * counts as well as content. The tests share only constant data and can run in any order.
 */
#include "Views/Presenters/BenchmarkPresenter.h"

#include "Views/Presenters/DiskVisualStyle.h"

#include "DiskScreenMachine.h"

#include "Design/Theme/VexaGlassTokens.h"

#include <QVariantList>
#include <gtest/gtest.h>
#include <limits>

namespace P = BenchmarkPresenter;
using namespace vexa::sample;

namespace {

// The home folder is passed to the presenter, so the results do not depend on the account that
// runs the tests. The mount points in the home chip cases are written to match this path.
const QString home = QStringLiteral("/nonexistent-home/alex");

// Volumes made here differ only in id, name, mount point and the read-only flag. A mount point of
// nullopt and an empty one are separate inputs, and the candidates test covers both.
DiskVolumeInfo mounted(const char* id, const char* name, std::optional<QString> mountPoint,
                       bool readOnly = false)
{
    return sampleVolume(QString::fromUtf8(id), QString::fromUtf8(name), std::move(mountPoint),
                        DiskFileSystemKind::exFAT, 100, 50, readOnly);
}

// Keeps the order of the volumes, so comparing the ids also checks the order in which they were
// returned.
QStringList ids(const QList<DiskVolumeInfo>& volumes)
{
    QStringList out;
    for (const DiskVolumeInfo& v : volumes)
        out << v.id;
    return out;
}

} // namespace

TEST(BenchmarkPresenter, CandidatesLeaveOutReadOnlySystemAndUnmountedVolumes)
{
    const QList<DiskVolumeInfo> volumes{
        mounted("disk0s2", "Debian", QStringLiteral("/")),
        mounted("disk1s1", "Data", QStringLiteral("/System/Volumes/Data")),
        mounted("disk4s1", "EXTREME", QStringLiteral("/media/alex/EXTREME")),
        mounted("disk5s1", "WINDATA", QStringLiteral("/media/alex/WINDATA"), true),
        mounted("disk7s1", "Gone", std::nullopt),
        mounted("disk8s1", "Blank", QString()),
        mounted("disk0s4", "home", QStringLiteral("/home")),
    };
    // Two of the seven remain, in their input order. The root, the /System/Volumes/Data mount, the
    // read-only volume and the two without a usable mount point drop out. The /home partition
    // stays although it shares disk0 with the root: the mount point decides, not the disk.
    EXPECT_EQ(ids(P::candidateVolumes(volumes)),
              (QStringList{QStringLiteral("disk4s1"), QStringLiteral("disk0s4")}));
}

TEST(BenchmarkPresenter, HomeChipNamesTheVolumeHoldingTheHomeFolder)
{
    // The deepest mount point that holds the home folder gives the name, so Homes wins although
    // the root is listed first and holds it too. "/nonexistent-home/al" is a textual prefix of
    // "/nonexistent-home/alex" but not a parent folder, so paths must be compared by whole
    // components. A name made of spaces counts as no name.
    const struct {
        const char* kind;
        QList<DiskVolumeInfo> volumes;
        const char* label;
    } cases[] = {
        {"root only", {mounted("disk0s2", "Debian", QStringLiteral("/"))}, "Debian"},
        {"home partition wins over root",
         {mounted("disk0s2", "Debian", QStringLiteral("/")),
          mounted("disk0s4", "Homes", QStringLiteral("/nonexistent-home")),
          mounted("disk0s5", "Other", QStringLiteral("/nonexistent-home/al"))},
         "Homes"},
        {"no volume holds it", {mounted("disk4s1", "EXTREME", QStringLiteral("/media/x"))}, "Home"},
        {"holder without a name", {mounted("disk0s2", "  ", QStringLiteral("/"))}, "Home"},
        {"no volumes", {}, "Home"},
    };
    for (const auto& c : cases) {
        // The fallback label gets the same suffix as a real name, so a home folder that no volume
        // holds is recorded as "Home (Home)".
        const P::TargetChip chip = P::homeChip(c.volumes, home);
        EXPECT_EQ(chip.label, QString::fromUtf8(c.label)) << c.kind;
        EXPECT_EQ(chip.volumeName, QString::fromUtf8(c.label) + QStringLiteral(" (Home)"));
        EXPECT_EQ(chip.path, home) << "the home folder, never the volume root";
        EXPECT_EQ(chip.symbol, QStringLiteral("internaldrive.fill"));
    }
}

TEST(BenchmarkPresenter, ChipsAndWhichOneLooksActive)
{
    // Collects the mounted volumes of all the sample disks, the root among them: the home chip
    // needs it for its name.
    QList<DiskVolumeInfo> volumes;
    for (const PhysicalDiskInfo& disk : disks())
        for (const DiskVolumeInfo& v : disk.volumes)
            if (v.mountPoint)
                volumes << v;
    const QList<P::TargetChip> chips = P::targetChips(volumes, home);
    QStringList labels;
    for (const P::TargetChip& chip : chips)
        labels << chip.label;
    // The first label is the home chip, named after the root volume. The root gets no chip of its
    // own, so the other labels are the candidate volumes and chips[1] is EXTREME.
    EXPECT_EQ(labels, (QStringList{"Debian", "EXTREME", "Backups", "EFI"}));
    EXPECT_EQ(chips[1].symbol, QStringLiteral("externaldrive.fill"));
    EXPECT_EQ(chips[1].path, QStringLiteral("/media/alex/EXTREME"));
    EXPECT_EQ(chips[1].volumeName, QStringLiteral("EXTREME"));

    // A chip is active only when its path equals the target exactly. A trailing slash or a
    // different case makes it another target, and a home folder lying on a volume does not
    // activate that volume's chip.
    EXPECT_TRUE(P::isChipActive(chips[0], home));
    EXPECT_FALSE(P::isChipActive(chips[1], home));
    EXPECT_TRUE(P::isChipActive(chips[1], QStringLiteral("/media/alex/EXTREME")));
    EXPECT_FALSE(P::isChipActive(chips[1], QStringLiteral("/media/alex/EXTREME/")));
    EXPECT_FALSE(P::isChipActive(chips[1], QStringLiteral("/media/alex/extreme")));
}

TEST(BenchmarkPresenter, SizeAndRateTexts)
{
    // Sizes stay in MB even at 1024, so the labels in the picker all use one unit.
    EXPECT_EQ(P::sampleSizeText(64), QStringLiteral("64 MB"));
    EXPECT_EQ(P::sampleSizeText(1024), QStringLiteral("1024 MB"));
    // A null text stands for no text at all, expected for zero, negative and NaN rates. Other
    // rates keep one decimal even when it is zero, so 1523.96 becomes 1524.0.
    const struct {
        double rate;
        const char* text;
    } cases[] = {
        {0, nullptr},
        {-3, nullptr},
        {std::numeric_limits<double>::quiet_NaN(), nullptr},
        {12.34, "12.3 MB/s"},
        {0.05, "0.1 MB/s"},
        {178.25, "178.2 MB/s"}, // an exact tie goes to the even digit, as printf does
        {1523.96, "1524.0 MB/s"},
    };
    for (const auto& c : cases) {
        // The result is optional. In the second branch an empty one compares unequal to the
        // expected string, so it fails without being dereferenced.
        const auto text = P::rateText(c.rate);
        if (!c.text)
            EXPECT_FALSE(text) << c.rate;
        else
            EXPECT_EQ(text, QString::fromUtf8(c.text));
    }
}

TEST(BenchmarkPresenter, ResultCardsInBothLanguages)
{
    // Starts from a complete sample result and replaces just the figures whose rounding matters,
    // so that the other fields stay realistic.
    DiskBenchmarkResult r = benchmarkResults().first();
    r.sequentialReadMBps = 1234.5; // tie: to the even digit
    r.sequentialWriteMBps = 1234.6;
    r.random4KReadIOPS = 45678.4;
    r.random4KReadMBps = 178.45; // stored a hair below .45
    // Another tie, but here the even neighbour is the upper one: 9.5 becomes 10, while 1234.5
    // above becomes 1234.
    r.random4KWriteIOPS = 9.5;
    r.random4KWriteMBps = 0.04;
    const QList<P::SpeedCard> en = P::speedCards(r, VexaLanguage::en);
    // MB/s is the main figure on the sequential cards, as a whole number. On the 4K cards IOPS
    // takes that place and MB/s moves to the subtitle with one decimal, so 0.04 reads 0.0 MB/s.
    const QList<P::SpeedCard> expected{
        {"Sequential Read", "1234 MB/s", "1 MiB · O_DIRECT", P::SpeedCardTone::success},
        {"Sequential Write", "1235 MB/s", "1 MiB · fsync", P::SpeedCardTone::accent},
        {"Random 4K Read", "45678 IOPS", "178.4 MB/s", P::SpeedCardTone::blue},
        {"Random 4K Write", "10 IOPS", "0.0 MB/s", P::SpeedCardTone::violet},
    };
    EXPECT_EQ(en, expected);
    QStringList trTitles;
    for (const P::SpeedCard& card : P::speedCards(r, VexaLanguage::tr))
        trTitles << card.title;
    EXPECT_EQ(trTitles, (QStringList{"Sıralı Okuma", "Sıralı Yazma", "Rastgele 4K Okuma",
                                     "Rastgele 4K Yazma"}));

    // A run the file system kept from bypassing the cache says it was buffered.
    r.directIO = false;
    // Only the read card is checked here: it is the one that names O_DIRECT when direct I/O was
    // used, while the write card names fsync.
    EXPECT_EQ(P::speedCards(r, VexaLanguage::en).first().subtitle,
              QStringLiteral("1 MiB · buffered"));
    EXPECT_EQ(P::speedCards(r, VexaLanguage::tr).first().subtitle,
              QStringLiteral("1 MiB · arabellekli"));

    // Two tones follow the theme and the accent colour, and the other two are fixed RGB values. A
    // theme change therefore moves both sides of the first two checks together.
    EXPECT_EQ(P::speedCardColor(P::SpeedCardTone::success), VexaGlassTokens::success());
    EXPECT_EQ(P::speedCardColor(P::SpeedCardTone::accent), DiskVisualStyle::accent());
    EXPECT_EQ(P::speedCardColor(P::SpeedCardTone::blue), QColor(92, 196, 255));
    EXPECT_EQ(P::speedCardColor(P::SpeedCardTone::violet), QColor(198, 148, 255));
}

TEST(BenchmarkPresenter, RunRows)
{
    const DiskBenchmarkResult r = benchmarkResults().first();
    EXPECT_EQ(P::runSizeText(r), QStringLiteral("256 MB"));
    // The 4K part gives read before write, in IOPS, and all the figures are whole numbers.
    EXPECT_EQ(P::runSummary(r),
              QStringLiteral("R: 1021 MB/s · W: 913 MB/s · 4K: 14913/10675 IOPS"));
    const QVariantMap record = P::runRecord(r);
    EXPECT_EQ(record.value("id").toString(),
              QStringLiteral("6f1c2a4e-0000-4000-8000-000000000002"));
    EXPECT_EQ(record.value("volumeName").toString(), QStringLiteral("EXTREME"));
    // For this run the 4K figure is the widest, being longer than both "R: 1021 MB/s" and "W: 913
    // MB/s". It carries its label, so it matches a part of the summary exactly.
    EXPECT_EQ(record.value("widestFigure").toString(), QStringLiteral("4K: 14913/10675 IOPS"));
}

TEST(BenchmarkPresenter, ScoreHasTwoBands)
{
    // The limit of 80 belongs to the good band; 79 is the first score below it. Text and colour
    // have no third band for very low scores.
    EXPECT_TRUE(P::isScoreGood(100));
    EXPECT_TRUE(P::isScoreGood(80));
    EXPECT_FALSE(P::isScoreGood(79));
    EXPECT_FALSE(P::isScoreGood(0));
    EXPECT_EQ(P::scoreColor(80), VexaGlassTokens::success());
    EXPECT_EQ(P::scoreColor(79), VexaGlassTokens::warning());

    EXPECT_EQ(P::scoreText(nvmeReport()), QStringLiteral("97/100"));
    NVMeSmartReport unavailable = nvmeReport();
    // Only the flag changes. The same report that scored 97 now counts as 0 and takes the warning
    // colour, whatever health figures it still carries.
    unavailable.isAvailable = false;
    const QVariantMap card = P::smartCardRecord(unavailable, VexaLanguage::en);
    EXPECT_EQ(card.value("scoreText").toString(), QStringLiteral("0/100"));
    EXPECT_EQ(card.value("scoreColor").value<QColor>(), VexaGlassTokens::warning());
    // The tiles still show what the report carries.
    EXPECT_EQ(card.value("tiles").toList()[1].toMap().value("value").toString(),
              QStringLiteral("41 °C"));
}

TEST(BenchmarkPresenter, SmartTilesInBothLanguages)
{
    const QList<P::SmartTile> en = P::smartTiles(nvmeReport(), VexaLanguage::en);
    // The order matters beyond this test, since the tests on large values pick tiles by position:
    // 2 and 3 for the totals, 5 for the hours and 7 for the media errors.
    const QList<P::SmartTile> expectedEn{
        {"SSD Wear Used", "3%"},
        {"Temperature", "41 °C"},
        {"Total Written (TBW)", "18.40 TB"},
        {"Total Read", "25.10 TB"},
        {"Available Spare", "100%"},
        {"Power-On Hours", "2140 h"},
        {"Unsafe Shutdowns", "12"},
        {"Media Errors", "0"},
    };
    EXPECT_EQ(en, expectedEn);
    QStringList trLabels;
    for (const P::SmartTile& tile : P::smartTiles(nvmeReport(), VexaLanguage::tr))
        trLabels << tile.label;
    EXPECT_EQ(trLabels,
              (QStringList{"SSD Aşınma", "Sıcaklık", "Toplam Yazılan (TBW)", "Toplam Okunan",
                           "Yedek Blok", "Çalışma Saati", "Ani Kapanma", "Medya Hatası"}));
}

TEST(BenchmarkPresenter, TerabytesAreRoundedByTheFormat)
{
    // A terabyte is 10^12 bytes here, and the value is rounded once, to two decimals. One byte
    // short of 1 TB therefore reads 1.00, while 4.994999999999 stays 4.99 and is not rounded up in
    // steps to 5.00. The last case is the top of the unsigned 64-bit range.
    const struct {
        double bytes;
        const char* text;
    } cases[] = {
        {1.5e12, "1.50 TB"},
        {0, "0.00 TB"},
        {999999999999.0, "1.00 TB"},
        {4994999999999.0, "4.99 TB"},
        {18446744073709551615.0, "18446744.07 TB"},
    };
    for (const auto& c : cases) {
        NVMeSmartReport report = nvmeReport();
        // The same number goes into both totals, so each case checks the written and the read tile
        // alike.
        report.totalBytesWritten = c.bytes;
        report.totalBytesRead = c.bytes;
        const QList<P::SmartTile> tiles = P::smartTiles(report, VexaLanguage::en);
        EXPECT_EQ(tiles[2].value, QString::fromUtf8(c.text)) << c.bytes;
        EXPECT_EQ(tiles[3].value, QString::fromUtf8(c.text)) << c.bytes;
    }
    NVMeSmartReport big = nvmeReport();
    // The largest unsigned 64-bit value must appear digit for digit. Going through a signed type
    // would turn it into -1, and going through a double would lose the last digits.
    big.powerOnHours = std::numeric_limits<quint64>::max();
    big.mediaErrors = 18446744073709551615ULL;
    const QList<P::SmartTile> tiles = P::smartTiles(big, VexaLanguage::en);
    EXPECT_EQ(tiles[5].value, QStringLiteral("18446744073709551615 h"));
    EXPECT_EQ(tiles[7].value, QStringLiteral("18446744073709551615"));
}

TEST(BenchmarkPresenter, FixedTextsInBothLanguages)
{
    const QVariantMap en = P::texts(VexaLanguage::en);
    const QVariantMap tr = P::texts(VexaLanguage::tr);
    EXPECT_EQ(en.value("title").toString(),
              QStringLiteral("Disk Speed Benchmark & NVMe SMART Health"));
    EXPECT_EQ(tr.value("title").toString(), QStringLiteral("Disk Hız Testi & NVMe SMART Sağlığı"));
    EXPECT_EQ(en.value("start").toString(), QStringLiteral("Start Speed Test"));
    EXPECT_EQ(tr.value("start").toString(), QStringLiteral("Hız Testini Başlat"));
    EXPECT_EQ(tr.value("cancel").toString(), QStringLiteral("İptal"));
    EXPECT_EQ(tr.value("runsTitle").toString(), QStringLiteral("Son Hız Testi Kayıtları"));
    // What runs here: direct I/O, and SMART only with administrator rights.
    EXPECT_TRUE(en.value("speedTestTitle").toString().contains(QStringLiteral("O_DIRECT")));
    EXPECT_TRUE(en.value("smartSource").toString().contains(QStringLiteral("administrator")));
    EXPECT_TRUE(tr.value("smartSource").toString().contains(QStringLiteral("yönetici")));
    // Both languages must offer the same keys, or a text would be missing after a language switch.
    // QVariantMap returns its keys sorted, so the order of insertion does not matter.
    EXPECT_EQ(en.keys(), tr.keys());
}

// The target line: the folder as shown names are, or, with no target, the request for a drive.
TEST(BenchmarkPresenter, TheTargetLineAsksForADriveWhenThereIsNone)
{
    // A line break in a folder name is shown as the visible text \x0a, which keeps the target on
    // one line. A target of spaces alone is treated like an empty one and brings up the request
    // for a drive.
    const struct {
        QString target;
        VexaLanguage language;
        QString shown;
    } cases[] = {
        {QStringLiteral("/media/me/FAST"), VexaLanguage::en, QStringLiteral("/media/me/FAST")},
        {QStringLiteral("/media/me/A\nB"), VexaLanguage::tr, QStringLiteral("/media/me/A\\x0aB")},
        {QString(), VexaLanguage::en, QString::fromUtf8("No target — choose a drive above.")},
        {QString(), VexaLanguage::tr, QString::fromUtf8("Hedef yok — yukarıdan bir disk seçin.")},
        {QStringLiteral("  "), VexaLanguage::en,
         QString::fromUtf8("No target — choose a drive above.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        EXPECT_EQ(P::targetPathText(c.target, c.language), c.shown);
    }
}

// The size picker offers the sizes a run has room for on the target's volume (twice the sample),
// as the drives list last saw its free space, and shows the others disabled, the note under it
// saying which do not fit and why; a chosen size without room gives way to the largest that has
// it; with none, what the smallest needs is said before Start. Free space not known (not listed,
// the root file system, a silent file system): every size.
TEST(BenchmarkPresenter, OnlySizesThatFitTheTargetsVolumeAreOffered)
{
    const QList<int> sizes{64, 128, 256, 512, 1024};
    DiskVolumeInfo silent = mounted("disk6s1", "SILENT", QStringLiteral("/media/alex/SILENT"));
    // The volume still carries a free-space figure, but the flag says that it must not be used, so
    // no size may be ruled out because of it.
    silent.isFreeSpaceKnown = false;
    // Makes the same stick with a chosen amount of free space. The id, name and mount point stay
    // fixed, so the sticks in the table differ in their room alone.
    const auto stick = [](const char* id, qint64 freeBytes) {
        DiskVolumeInfo v = mounted(id, "STICK", QStringLiteral("/media/alex/STICK"));
        v.freeBytes = freeBytes;
        return v;
    };
    // A sample MB counts as 1,048,576 bytes, while free space is shown in decimal units. So 64 MB
    // needs 2 × 64 × 1,048,576 = 134,217,728 bytes, shown as 134.2 MB, which is more than the 95.0
    // MB on the first stick. With 700 MB free, 256 MB fits (536,870,912 bytes) and 512 MB does not
    // (1,073,741,824 bytes, shown as 1.07 GB).
    const struct {
        const char* what;
        QList<DiskVolumeInfo> volumes;
        QString target;
        int chosen;
        QList<int> fitting;
        std::optional<int> runs;
        const char* note;
        const char* noteTR;
    } cases[] = {
        {"a 100 MB stick",
         {mounted("disk0s2", "Debian", QStringLiteral("/")), stick("disk4s1", 95'000'000)},
         QStringLiteral("/media/alex/STICK"),
         256,
         {},
         std::nullopt,
         "No test size fits on this volume: the smallest (64 MB) needs 134.2 MB free, it has 95.0 "
         "MB.",
         "Bu birime hiçbir test boyutu sığmıyor: en küçüğü (64 MB) 134.2 MB boş alan ister, "
         "birimde 95.0 MB var."},
        {"700 MB free, in a folder of the volume",
         {stick("disk4s1", 700'000'000)},
         QStringLiteral("/media/alex/STICK/tests"),
         1024,
         {64, 128, 256},
         256,
         "512 MB and larger sizes do not fit on this volume: 512 MB needs 1.07 GB free, it has "
         "700.0 MB.",
         "512 MB ve daha büyük boyutlar bu birime sığmıyor: 512 MB 1.07 GB boş alan ister, "
         "birimde 700.0 MB var."},
        {"room for all but the largest",
         {stick("disk4s1", 1'500'000'000)},
         QStringLiteral("/media/alex/STICK"),
         1024,
         {64, 128, 256, 512},
         512,
         "1024 MB does not fit on this volume: it needs 2.15 GB free, it has 1.50 GB.",
         "1024 MB bu birime sığmıyor: 2.15 GB boş alan ister, birimde 1.50 GB var."},
        {"room for every size",
         {stick("disk4s1", 4'000'000'000)},
         QStringLiteral("/media/alex/STICK"),
         128,
         sizes,
         128,
         "",
         ""},
        {"the root file system",
         {mounted("disk0s2", "Debian", QStringLiteral("/"))},
         home,
         256,
         sizes,
         256,
         "",
         ""},
        {"free space not known",
         {silent},
         QStringLiteral("/media/alex/SILENT"),
         256,
         sizes,
         256,
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The target may be a folder inside the volume, as in the second case, where
        // /media/alex/STICK/tests has to find the stick mounted above it.
        const std::optional<qint64> freeBytes = P::targetFreeBytes(c.target, c.volumes);
        const QList<int> fitting = P::fittingSampleSizes(sizes, freeBytes);
        EXPECT_EQ(fitting, c.fitting);
        // A chosen size that fits is kept even when larger ones fit too, as 128 is in the fourth
        // case. One that does not fit drops to the largest that does, so 1024 becomes 256 or 512.
        // With an empty list there is nothing to run, and the result is empty.
        EXPECT_EQ(P::sampleSizeToRun(c.chosen, fitting), c.runs);
        // The note has three forms: nothing fits, several sizes do not fit, or just the largest
        // does not. The figure it quotes belongs to the smallest size without room, such as 512 MB
        // when both 512 and 1024 are out. When every size is offered the note is empty.
        EXPECT_EQ(P::sizeRoomText(sizes, freeBytes, VexaLanguage::en), QString::fromUtf8(c.note));
        EXPECT_EQ(P::sizeRoomText(sizes, freeBytes, VexaLanguage::tr), QString::fromUtf8(c.noteTR));
        // Every size stays in the picker, those without room disabled.
        QList<int> offered, enabled;
        // Each segment is a map with its value and an enabled flag. The values must match the full
        // list in order, while the enabled ones must match the fitting list, so the picker and the
        // size chosen for a run cannot disagree.
        for (const QVariant& segment : P::sampleSizeSegments(sizes, freeBytes)) {
            offered << segment.toMap().value(QStringLiteral("value")).toInt();
            if (segment.toMap().value(QStringLiteral("enabled")).toBool())
                enabled << segment.toMap().value(QStringLiteral("value")).toInt();
        }
        EXPECT_EQ(offered, sizes);
        EXPECT_EQ(enabled, c.fitting);
    }
}
