/*
 * Checks what stands between a disk image and a raw write: which disk and image pairs
 * ImageFlashEngine blocks, and in which words. Two helpers build a USB stick and an image that
 * pass, and the tests then change fields and compare the reasons with fixed texts. Further tests
 * follow those reasons out as thrown errors, check the quoting of text bound for a shell, and
 * check when the number of bytes a write produces is known.
 */
#include "Engine/ImageFlashEngine.h"
#include "Models/DiskOperationError.h"
#include "Utilities/VexaByteFormatter.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// With its default arguments this disk draws no blocking reason, so a reason seen in a test comes
// from what that test changed or from the image beside it.
PhysicalDiskInfo usbStick(const QString& id = QStringLiteral("disk4"), qint64 size = 16'000'000'000)
{
    PhysicalDiskInfo d;
    d.id = id;
    d.sizeBytes = size;
    d.isRemovable = true;
    d.isEjectable = true;
    d.busProtocol = DiskBusProtocol::usb;
    return d;
}

// A checksum mismatch needs both digests: `digest` is the computed one, `expected` the one it must
// equal. With `expected` left out there is nothing to compare and no reason follows.
FlashImageInfo image(qint64 size, std::optional<QString> digest = std::nullopt,
                     std::optional<QString> expected = std::nullopt)
{
    return FlashImageInfo(QStringLiteral("/tmp/ubuntu.iso"), QStringLiteral("ubuntu.iso"), size,
                          DiskImageFormatKind::iso9660, digest, expected);
}

// These texts must equal the engine's English reasons character for character. The capacity reason
// is not among them because it carries two formatted sizes; its own tests build it.
const QString kRule1 =
    QStringLiteral("Primary internal controller (disk0) is permanently blocked.");
const QString kRule2 = QStringLiteral("Internal disks are hard-blocked from raw flashing.");
const QString kRule3 = QStringLiteral("Disk hosts the active Linux boot volume.");
const QString kRule4 =
    QStringLiteral("Virtual disks (loop devices) and disk images cannot be flashed.");
const QString kRule5 =
    QStringLiteral("Target is not detected as removable external media (USB / SD).");
const QString kRule6 = QStringLiteral("Source image is empty (0 bytes).");
const QString kRule8 =
    QStringLiteral("SHA-256 checksum mismatch \u2014 do not flash a corrupted image.");

} // namespace

TEST(FlashSafety, RulesInOrderWithParallelTurkishReasons)
{
    // Reasons add up instead of stopping at the first. This disk is disk0, internal, holds the
    // boot volume and is not removable, which gives rules 1, 2, 3 and 5; rule 4 stays out because
    // its bus is no disk image.
    PhysicalDiskInfo boot;
    boot.id = QStringLiteral("disk0");
    boot.isInternal = true;
    boot.containsBootVolume = true;
    boot.busProtocol = DiskBusProtocol::appleFabric;

    // For rule 5 a USB bus is enough even when both removable flags are false. The same disk on
    // Thunderbolt is blocked, so the pair shows that the bus decides here.
    PhysicalDiskInfo usbFixed = usbStick();
    usbFixed.isRemovable = usbFixed.isEjectable = false;
    PhysicalDiskInfo thunderbolt = usbFixed;
    thunderbolt.busProtocol = DiskBusProtocol::thunderbolt;
    PhysicalDiskInfo attachedImage = usbStick();
    attachedImage.isDiskImage = true;
    attachedImage.isRemovable = attachedImage.isEjectable = false;
    attachedImage.busProtocol = DiskBusProtocol::diskImage;
    const QString digest(64, QLatin1Char('a'));

    // disk4, /dev/disk4 and /dev/rdisk4 are accepted spellings, while Disk4, disk4;reboot and sdb
    // get the rule 1 text although none of them is disk0. A disk size of 0 counts as unknown, so
    // even an image of 2^40 bytes brings no capacity reason.
    struct Case {
        const char* what;
        PhysicalDiskInfo disk;
        std::optional<FlashImageInfo> image;
        QStringList reasons;
    } cases[] = {
        {"boot disk", boot, std::nullopt, {kRule1, kRule2, kRule3, kRule5}},
        {"raw node spelling", usbStick(QStringLiteral("/dev/rdisk4")), image(1000), {}},
        {"node spelling", usbStick(QStringLiteral("/dev/disk4")), std::nullopt, {}},
        {"upper case", usbStick(QStringLiteral("Disk4")), std::nullopt, {kRule1}},
        {"semicolon", usbStick(QStringLiteral("disk4;reboot")), std::nullopt, {kRule1}},
        {"not a disk name", usbStick(QStringLiteral("sdb")), std::nullopt, {kRule1}},
        {"usb but fixed", usbFixed, std::nullopt, {}},
        {"thunderbolt fixed", thunderbolt, std::nullopt, {kRule5}},
        {"disk image", attachedImage, std::nullopt, {kRule4, kRule5}},
        {"empty image", usbStick(), image(0), {kRule6}},
        {"unknown disk size", usbStick(QStringLiteral("disk4"), 0), image(1LL << 40), {}},
        {"mismatch", usbStick(), image(10, digest, QStringLiteral("b")), {kRule8}},
        {"computed only", usbStick(), image(10, digest), {}},
        {"empty image and mismatch",
         usbStick(),
         image(0, digest, QStringLiteral("b")),
         {kRule6, kRule8}},
    };
    for (const Case& c : cases) {
        const FlashSafetyAssessment a = ImageFlashEngine::validateFlashTarget(c.disk, c.image);
        // List equality covers order too, so swapping two rules in the engine fails the rows that
        // expect both.
        EXPECT_EQ(a.blockingReasonsEN, c.reasons) << c.what;
        // Only the count is compared for Turkish, which catches a reason added in one language and
        // not in the other.
        EXPECT_EQ(a.blockingReasonsTR.size(), a.blockingReasonsEN.size()) << c.what;
        EXPECT_EQ(a.isSafeToFlash, c.reasons.isEmpty()) << c.what;
    }
}

TEST(FlashSafety, CapacityReasonUsesTheByteFormatterAndTurkishForTurkishOnly)
{
    const FlashSafetyAssessment a = ImageFlashEngine::validateFlashTarget(
        usbStick(QStringLiteral("disk4"), 1'000'000'000), image(4'700'000'000));
    const QString i = VexaByteFormatter::format(4'700'000'000);
    const QString d = VexaByteFormatter::format(1'000'000'000);
    // Asserted before indexing, since reading element 0 of an empty list is not allowed.
    ASSERT_EQ(a.blockingReasonsEN.size(), 1);
    EXPECT_EQ(a.blockingReasonsEN[0],
              QStringLiteral("Image (%1) exceeds target capacity (%2).").arg(i, d));
    EXPECT_EQ(a.blockingReasonsTR[0],
              QStringLiteral("Kalıp boyutu (%1) hedef disk kapasitesini (%2) aşıyor.").arg(i, d));
    EXPECT_EQ(a.localizedReasons(VexaLanguage::tr), a.blockingReasonsTR);
    // German has no reasons of its own and falls back to the English list.
    EXPECT_EQ(a.localizedReasons(VexaLanguage::de), a.blockingReasonsEN);
}

TEST(FlashSafety, CapacityReasonRoundsHalfwaySizesAsPrintf)
{
    // 1,125,000,000 bytes is 1.125 GB, which binary floating point holds exactly, so it is a true
    // tie. printf rounds a tie to the even digit and gives 1.12, where rounding half up would give
    // 1.13.
    const FlashSafetyAssessment a = ImageFlashEngine::validateFlashTarget(
        usbStick(QStringLiteral("disk4"), 1'000'000'000), image(1'125'000'000));
    ASSERT_EQ(a.blockingReasonsEN.size(), 1);
    EXPECT_EQ(a.blockingReasonsEN[0],
              QStringLiteral("Image (1.12 GB) exceeds target capacity (1.00 GB)."));
}

TEST(FlashSafety, ShellQuoteMakesOneWord)
{
    // Seven characters become twelve: two outer quotes, six letters, and four characters for the
    // inner quote, which closes the word, adds an escaped quote and opens it again.
    EXPECT_EQ(ImageFlashEngine::shellQuote(QStringLiteral("O'Brien")),
              QStringLiteral("'O'\\''Brien'"));
    EXPECT_EQ(ImageFlashEngine::shellQuote(QStringLiteral("O'Brien")).size(), 12);
    // An empty argument must still be a word, or the shell would drop it and shift the ones after
    // it.
    EXPECT_EQ(ImageFlashEngine::shellQuote({}), QStringLiteral("''"));
    // The shell gets back exactly the text, whatever it holds.
    const QString nasty = QStringLiteral("a b'$(touch x)`id`\"\\\n;*");
    // printf %s adds no newline, so the output can be compared whole, the line break inside the
    // text included.
    const auto r = vexa::test::run(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("printf %s ") + ImageFlashEngine::shellQuote(nasty)});
    EXPECT_EQ(QString::fromUtf8(r.out), nasty);
}

TEST(FlashSafety, UnsafeTargetsAreRefusedBeforeAnythingRuns)
{
    // Only one field is changed, so one reason is expected and the error's text can be compared
    // with rule 2 whole. The tool paths name no real program, so trying to start one could not
    // produce that text.
    PhysicalDiskInfo internal = usbStick();
    internal.isInternal = true;
    ImageFlashEngine::Tools tools;
    tools.diskutil = QStringLiteral("/nonexistent/diskutil");
    tools.osascript = QStringLiteral("/nonexistent/osascript");
    try {
        ImageFlashEngine::buildFlashShellCommand(QStringLiteral("/tmp/a.iso"), internal, tools);
        FAIL() << "no error";
    } catch (const DiskOperationError& e) {
        EXPECT_EQ(e.localizedDescription(), kRule2);
    }
    ImageFlashEngine engine(tools);
    const QString digest(64, QLatin1Char('a'));
    try {
        // A dry run gets no exemption: the mismatched digests are refused just as for a real
        // write.
        engine.flashImage(image(10, digest, QStringLiteral("b")), usbStick(), /*dryRun*/ true);
        FAIL() << "no error";
    } catch (const DiskOperationError& e) {
        EXPECT_EQ(e.localizedDescription(), kRule8);
    }
}

// The writer is told the bytes that must reach the disk only where they are known exactly: the
// size an xz or zstd image records, the count of a gzip image's members; bzip2 records none.
TEST(FlashSafety, ExactWrittenSizeOnlyWhereTheFormatRecordsIt)
{
    // An uncompressed image is written as it is, so its own size is the answer, except that 0
    // counts as not known. For a compressed one, 5000 is the packed size and must not come back;
    // only the unpacked size may.
    const struct {
        ImageCompression compression;
        qint64 size;
        std::optional<qint64> unpacked;
        std::optional<qint64> exact;
    } cases[] = {
        {ImageCompression::none, 5000, std::nullopt, 5000},
        {ImageCompression::none, 0, std::nullopt, std::nullopt},
        {ImageCompression::xz, 5000, 9000, 9000},
        {ImageCompression::xz, 5000, std::nullopt, std::nullopt},
        {ImageCompression::zstd, 5000, 9000, 9000},
        {ImageCompression::gzip, 5000, 9000, 9000},
        {ImageCompression::gzip, 5000, std::nullopt, std::nullopt},
        {ImageCompression::bzip2, 5000, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        FlashImageInfo info = image(c.size);
        info.compression = c.compression;
        info.unpackedSizeBytes = c.unpacked;
        EXPECT_EQ(ImageFlashEngine::exactWrittenSize(info), c.exact)
            << rawValue(c.compression).toStdString() << " " << c.size;
    }
}
