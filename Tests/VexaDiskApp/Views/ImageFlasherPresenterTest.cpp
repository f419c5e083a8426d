/*
 * Checks the texts and the on/off rules of the image flasher, mostly by feeding plain disk and
 * image values to free functions and comparing the result with a table. Two builders supply a
 * target and an image that pass the rules; a test then changes the few fields it is about, so a
 * refusal can be traced to them. The command tests compare the engine's shell text and never run
 * it. The tests for disk sequence numbers and tool owners do depend on the machine: they read
 * /sys/class/block, look at real files and take root into account.
 */
#include "Views/Presenters/ImageFlasherPresenter.h"

#include "Utilities/VexaByteFormatter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace ImageFlasherPresenter;
using namespace Qt::StringLiterals;

namespace {

// The defaults describe a target the disk rules accept: removable, ejectable, on USB and not
// internal. No device node is set, so tests that need one add it themselves.
PhysicalDiskInfo usbStick(const QString& id = QStringLiteral("disk4"), qint64 size = 64'000'000'000)
{
    PhysicalDiskInfo disk;
    disk.id = id;
    disk.mediaName = QStringLiteral("SanDisk Ultra");
    disk.sizeBytes = size;
    disk.isRemovable = true;
    disk.isEjectable = true;
    disk.busProtocol = DiskBusProtocol::usb;
    return disk;
}

// The default is an uncompressed 4 GB image without checksums, which fits the default 64 GB stick.
// `sha` is the computed hash and `expected` the one the user supplied. The apostrophe in the path
// makes shell quoting matter wherever a command is built from it.
FlashImageInfo image(qint64 size = 4'000'000'000, std::optional<QString> sha = std::nullopt,
                     std::optional<QString> expected = std::nullopt)
{
    return FlashImageInfo(QStringLiteral("/home/me/it's.iso"), QStringLiteral("it's.iso"), size,
                          DiskImageFormatKind::iso9660, sha, expected);
}

} // namespace

TEST(ImageFlasherPresenter, FormatLabelsAndFactsLine)
{
    const std::pair<DiskImageFormatKind, const char*> rows[] = {
        {DiskImageFormatKind::iso9660, "ISO 9660 / Bootable"},
        {DiskImageFormatKind::rawImage, "Raw IMG / Disk Image"},
        {DiskImageFormatKind::appleDMG, "macOS DMG"},
        {DiskImageFormatKind::compressedArchive, "Compressed Image"},
        {DiskImageFormatKind::unknown, "Binary Image"},
    };
    for (const auto& [format, label] : rows)
        EXPECT_EQ(formatLabel(format), QString::fromUtf8(label));
    // The size in the middle is left unchecked; the start fixes the format label and the end the
    // full path.
    const QString line = imageFactsLine(image(1'500'000'000));
    EXPECT_TRUE(line.startsWith(QStringLiteral("ISO 9660 / Bootable · "))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral(" · /home/me/it's.iso"))) << line.toStdString();
}

TEST(ImageFlasherPresenter, HashProgressTruncatesToWholePercent)
{
    // 0.999 gives 99.9 and is cut to 99, so 100% appears only once the whole image has been read.
    // Rounding would show it too early.
    const std::pair<double, const char*> rows[] = {
        {0, "SHA-256 0%"},      {0.004, "SHA-256 0%"}, {0.5, "SHA-256 50%"},
        {0.999, "SHA-256 99%"}, {1.0, "SHA-256 100%"},
    };
    for (const auto& [progress, expected] : rows)
        EXPECT_EQ(hashProgressText(progress), QString::fromUtf8(expected)) << progress;
}

TEST(ImageFlasherPresenter, ChecksumPillPerStatusAndLanguage)
{
    const QString hash(64, QLatin1Char('a'));
    struct Row {
        std::optional<QString> expected;
        VexaLanguage language;
        const char* text;
        Tone tone;
    };
    // An expected value of blanks alone counts as none given, so the pill says OK and not MATCHED.
    // Otherwise the value is trimmed and compared without regard to case: the third row wraps the
    // upper case hash in spaces and a line break and still matches.
    const Row rows[] = {
        {std::nullopt, VexaLanguage::en, "SHA-256 OK", Tone::accent},
        {QStringLiteral("   "), VexaLanguage::tr, "SHA-256 OK", Tone::accent},
        {QStringLiteral("  ") + hash.toUpper() + QStringLiteral("\n"), VexaLanguage::en,
         "SHA-256 MATCHED", Tone::success},
        {hash, VexaLanguage::tr, "SHA-256 EŞLEŞTİ", Tone::success},
        {QString(64, QLatin1Char('b')), VexaLanguage::en, "CHECKSUM MISMATCH", Tone::danger},
        {QString(64, QLatin1Char('b')), VexaLanguage::tr, "ÖZET UYUŞMUYOR", Tone::danger},
    };
    for (const Row& row : rows) {
        // The image's own checksumStatus() makes the comparison and checksumPill() only words the
        // outcome, so each row runs through both.
        const FlashImageInfo info = image(10, hash, row.expected);
        EXPECT_EQ(checksumPill(info.checksumStatus(), row.language),
                  (ChecksumPill{QString::fromUtf8(row.text), row.tone}))
            << row.text;
    }
}

TEST(ImageFlasherPresenter, ReasonsFollowTurkishElseEnglish)
{
    // A fixed SATA disk is made from the good stick, so the refusal comes from these three fields.
    PhysicalDiskInfo fixedDisk = usbStick();
    fixedDisk.isRemovable = fixedDisk.isEjectable = false;
    fixedDisk.busProtocol = DiskBusProtocol::sata;
    const auto assessment = verdict(fixedDisk, std::nullopt);
    ASSERT_TRUE(assessment);
    EXPECT_FALSE(assessment->isSafeToFlash);
    EXPECT_EQ(blockingReasons(*assessment, VexaLanguage::tr), assessment->blockingReasonsTR);
    EXPECT_EQ(blockingReasons(*assessment, VexaLanguage::en), assessment->blockingReasonsEN);
    // Only Turkish has its own list; German stands here for the languages that fall back to
    // English.
    EXPECT_EQ(blockingReasons(*assessment, VexaLanguage::de), assessment->blockingReasonsEN);
    // Without a target there is nothing to judge, so there is no verdict at all, which is
    // different from a verdict that refuses.
    EXPECT_FALSE(verdict(std::nullopt, image()));

    // A target that is fine alone grows reasons once a too large image is chosen.
    EXPECT_TRUE(verdict(usbStick(), std::nullopt)->isSafeToFlash);
    // 2000 bytes cannot fit on 1000. Exactly one reason is expected, so the small size of the disk
    // is not held against it separately.
    const auto tooBig = verdict(usbStick(QStringLiteral("disk4"), 1000), image(2000));
    EXPECT_FALSE(tooBig->isSafeToFlash);
    EXPECT_EQ(tooBig->blockingReasonsEN.size(), 1);
}

// A target waiting to be detached is refused before any other reason, in the words of its
// drive card; what the disk rules and the image say is kept after it.
TEST(ImageFlasherPresenter, ATargetWaitingToBeDetachedIsRefusedInTheCardsWords)
{
    // `waits` has three states: no value means the drive is not waiting, an empty string means it
    // waits but its holders are unknown, and any other text names the holder.
    struct Row {
        const char* name;
        std::optional<QString> waits;
        qint64 imageSize;
        const char* firstEN;
        const char* firstTR;
        qsizetype reasons;
    };
    const Row rows[] = {
        {"held by a named program", QStringLiteral("sleep (PID 7)"), 4'000,
         "Waiting to be detached: in use by sleep (PID 7); it goes when the last user closes it.",
         "Ayrılmayı bekliyor: sleep (PID 7) kullanıyor; son kullanan kapattığında ayrılacak.", 1},
        {"holders not known", QString(), 4'000,
         "Waiting to be detached: still in use; it goes when the last user closes it.",
         "Ayrılmayı bekliyor: hâlâ kullanımda; son kullanan kapattığında ayrılacak.", 1},
        {"and the image is too large", QStringLiteral("sleep (PID 7)"), 2'000'000,
         "Waiting to be detached: in use by sleep (PID 7); it goes when the last user closes it.",
         "Ayrılmayı bekliyor: sleep (PID 7) kullanıyor; son kullanan kapattığında ayrılacak.", 2},
    };
    for (const Row& row : rows) {
        // The disk holds 1,000,000 bytes. An image of 4,000 fits, which leaves the wait as the
        // single reason; one of 2,000,000 does not, so the size reason follows as the second, and
        // the wait must still come first.
        const auto assessment =
            verdict(usbStick(QStringLiteral("disk4"), 1'000'000), image(row.imageSize), row.waits);
        ASSERT_TRUE(assessment) << row.name;
        EXPECT_FALSE(assessment->isSafeToFlash) << row.name;
        ASSERT_EQ(assessment->blockingReasonsEN.size(), row.reasons) << row.name;
        ASSERT_EQ(assessment->blockingReasonsTR.size(), row.reasons) << row.name;
        EXPECT_EQ(assessment->blockingReasonsEN.first(), QString::fromUtf8(row.firstEN))
            << row.name;
        EXPECT_EQ(assessment->blockingReasonsTR.first(), QString::fromUtf8(row.firstTR))
            << row.name;
        // The same function words the line under the drive, so comparing both with one string
        // keeps the refusal and the row from drifting apart.
        EXPECT_EQ(detachWaitText(row.waits, VexaLanguage::en), QString::fromUtf8(row.firstEN))
            << row.name;
    }
    // A drive that does not wait: the disk rules alone, and nothing said under its row.
    EXPECT_TRUE(verdict(usbStick(), image(), std::nullopt)->isSafeToFlash);
    EXPECT_EQ(detachWaitText(std::nullopt, VexaLanguage::tr), QString());
    EXPECT_FALSE(verdict(std::nullopt, image(), QStringLiteral("sleep (PID 7)")));
}

// Covers which state wins when several apply. The facts are listed as image, target, flashing, dry
// run, install refusal and detach wait, and the last two may be left out.
TEST(ImageFlasherPresenter, FlashButtonStatesInOrder)
{
    PhysicalDiskInfo internal = usbStick();
    internal.isInternal = true;
    const QString hash(64, QLatin1Char('a'));
    struct Row {
        const char* name;
        FlashFacts facts;
        bool enabled;
        bool busy;
        const char* text;
    };
    // A running flash sets the text even in dry run mode. Otherwise the mode picks the text
    // whether or not the button is enabled, so a blocked button still says what it would do. An
    // empty image and a waiting drive block the dry run as well, and a checksum mismatch blocks
    // the write.
    const Row rows[] = {
        {"no image", {std::nullopt, usbStick(), false, false}, false, false, "Flash to USB Drive…"},
        {"no target", {image(), std::nullopt, false, false}, false, false, "Flash to USB Drive…"},
        {"unsafe target", {image(), internal, false, false}, false, false, "Flash to USB Drive…"},
        {"empty image", {image(0), usbStick(), false, true}, false, false, "Run Safety Dry-Run"},
        {"mismatch",
         {image(10, hash, QStringLiteral("00")), usbStick(), false, false},
         false,
         false,
         "Flash to USB Drive…"},
        {"ready", {image(), usbStick(), false, false}, true, false, "Flash to USB Drive…"},
        {"ready dry run", {image(), usbStick(), false, true}, true, false, "Run Safety Dry-Run"},
        {"flashing", {image(), usbStick(), true, false}, false, true, "Flashing…"},
        {"flashing dry run", {image(), usbStick(), true, true}, false, true, "Flashing…"},
        // A drive its user ejected and a program still holds: no write, no dry run.
        {"waiting to be detached",
         {image(), usbStick(), false, false, ImageFlashEngine::InstallRefusal::none,
          QStringLiteral("sleep (PID 7)")},
         false,
         false,
         "Flash to USB Drive…"},
        {"waiting, holders unknown, dry run",
         {image(), usbStick(), false, true, ImageFlashEngine::InstallRefusal::none, QString()},
         false,
         false,
         "Run Safety Dry-Run"},
    };
    for (const Row& row : rows) {
        const FlashButton button = flashButton(row.facts, VexaLanguage::en);
        EXPECT_EQ(button.isEnabled, row.enabled) << row.name;
        EXPECT_EQ(button.isBusy, row.busy) << row.name;
        EXPECT_EQ(button.text, QString::fromUtf8(row.text)) << row.name;
        // The symbol is missing exactly while the button is busy; a disabled button keeps its
        // symbol.
        EXPECT_EQ(button.symbol.isEmpty(), row.busy) << row.name;
    }
    EXPECT_EQ(flashButton({image(), usbStick(), false, false}, VexaLanguage::tr).text,
              QString::fromUtf8("USB Diske Yazdır…"));
    EXPECT_EQ(flashButton({image(), usbStick(), false, true}, VexaLanguage::tr).text,
              QString::fromUtf8("Güvenlik Kuru Çalıştırması"));
    EXPECT_EQ(flashButton({image(), usbStick(), true, false}, VexaLanguage::tr).text,
              QString::fromUtf8("Yazdırılıyor…"));
}

TEST(ImageFlasherPresenter, ConfirmationLinesStayEnglish)
{
    PhysicalDiskInfo disk = usbStick(QStringLiteral("disk7"), 1000);
    // The size goes through the same formatter as the code under test, so a change in how sizes
    // are written does not break this test.
    EXPECT_EQ(confirmationImageLine(image(1000)), QStringLiteral("Image: it's.iso (") +
                                                      VexaByteFormatter::format(1000) +
                                                      QStringLiteral(")"));
    // The target's device node as the disk tool reported it; the identifier's path without one.
    const struct {
        std::optional<QString> node;
        const char* shown;
    } targets[] = {
        {QStringLiteral("/dev/sdc"), "/dev/sdc"},
        {QStringLiteral("/dev/mmcblk0"), "/dev/mmcblk0"},
        {std::nullopt, "/dev/disk7"},
        {QString(), "/dev/disk7"},
    };
    // One disk is reused and gets its node anew for each row. A node that is absent and one that
    // is empty both fall back to /dev/ plus the identifier.
    for (const auto& c : targets) {
        disk.deviceNode = c.node;
        EXPECT_EQ(confirmationTargetLine(disk),
                  QStringLiteral("Target: SanDisk Ultra (") + QString::fromUtf8(c.shown) +
                      QStringLiteral(" · ") + VexaByteFormatter::format(1000) + QStringLiteral(")"))
            << c.shown;
    }
    EXPECT_EQ(confirmationPlaceholder(QStringLiteral("disk7"), VexaLanguage::en),
              QString::fromUtf8("Type disk7 to unlock flashing…"));
    EXPECT_EQ(confirmationPlaceholder(QStringLiteral("disk7"), VexaLanguage::tr),
              QString::fromUtf8("Yazdırmayı açmak için disk7 yazın…"));
    // With the node the row shows, the sheet names both.
    EXPECT_EQ(confirmationPlaceholder(QStringLiteral("disk7"), VexaLanguage::en,
                                      QStringLiteral("/dev/sdb")),
              QString::fromUtf8("Type disk7 or /dev/sdb to unlock flashing…"));
    EXPECT_EQ(confirmationPlaceholder(QStringLiteral("disk7"), VexaLanguage::tr,
                                      QStringLiteral("/dev/sdb")),
              QString::fromUtf8("Yazdırmayı açmak için disk7 ya da /dev/sdb yazın…"));
}

// The typed text is the last barrier before a write, so the match is strict: blanks and line
// breaks around it are dropped, everything else must be equal, including case.
TEST(ImageFlasherPresenter, TypedIdentifierRule)
{
    const PhysicalDiskInfo disk = usbStick(QStringLiteral("disk4"));
    // "disk40" and "disk" guard against a prefix match in either direction, and "disk 4" shows
    // that blanks inside are not removed. "/dev/disk4" fails because this disk has no node,
    // although the confirmation line would show that path.
    const std::pair<const char*, bool> rows[] = {
        {"disk4", true},  {"disk4 ", true},      {" disk4\n", true}, {"\tdisk4\r\n", true},
        {"DISK4", false}, {"/dev/disk4", false}, {"disk 4", false},  {"disk40", false},
        {"", false},      {"disk", false},
    };
    for (const auto& [typed, enabled] : rows)
        EXPECT_EQ(isConfirmEnabled(QString::fromUtf8(typed), disk, false), enabled) << typed;
    // A disk with a known node: the node as shown unlocks it too, nothing near it does.
    PhysicalDiskInfo withNode = disk;
    withNode.deviceNode = QStringLiteral("/dev/sdb");
    // The identifier keeps working beside the node. "/dev/sdb1" is a partition of the same disk
    // and must not unlock it, and the bare name "sdb" is not the node as shown.
    const std::pair<const char*, bool> nodeRows[] = {
        {"/dev/sdb", true},   {" /dev/sdb\n", true}, {"disk4", true},    {"sdb", false},
        {"/dev/sdb1", false}, {"/dev/SDB", false},   {"/dev/sd", false}, {"", false},
    };
    for (const auto& [typed, enabled] : nodeRows)
        EXPECT_EQ(isConfirmEnabled(QString::fromUtf8(typed), withNode, false), enabled) << typed;
    // An empty node names nothing.
    withNode.deviceNode = QString();
    // Empty text equals an empty node, so without a guard an untouched field would enable Confirm.
    EXPECT_FALSE(isConfirmEnabled(QString(), withNode, false));
    // The right text is of no use without a target to compare it with.
    EXPECT_FALSE(isConfirmEnabled(QStringLiteral("disk4"), std::nullopt, false));
    // A second press while the first flash runs is refused.
    EXPECT_FALSE(isConfirmEnabled(QStringLiteral("disk4"), disk, true));
}

TEST(ImageFlasherPresenter, CommandPreviewIsTheEnginesOrNothing)
{
    ImageFlashEngine::Tools tools;
    // A tool path that does not exist makes each lookup through it fail, so a preview that still
    // appears cannot have come from the disk tool.
    tools.diskutil = QStringLiteral("/nonexistent/diskutil");
    const ImageFlashEngine engine(tools);
    PhysicalDiskInfo internal = usbStick();
    internal.isInternal = true;
    // Refused by the disk rules: no preview.
    EXPECT_FALSE(engine.commandPreview(image(), internal));
    // The disk tool does not know the disk (any more): no preview either.
    EXPECT_FALSE(engine.commandPreview(image(), usbStick()));

    // A disk the scan gave a block device shows the command with it, without the disk tool.
    PhysicalDiskInfo scanned = usbStick();
    // The made-up node has no entry in the kernel, so the command can be compared whole without
    // depending on the disks of this machine.
    scanned.deviceNode = QStringLiteral("/dev/vexa-no-such-disk");
    const auto preview = engine.commandPreview(image(), scanned);
    ASSERT_TRUE(preview);
    // The 4,000,000,000 is the default size of image(). It is repeated here so that the expected
    // command carries the size of the very image that was passed in.
    EXPECT_EQ(*preview,
              ImageFlashEngine::flashShellCommand(image().url, scanned.id, *scanned.deviceNode,
                                                  tools, ImageCompression::none, 4'000'000'000));
    EXPECT_TRUE(preview->contains(QStringLiteral(" of=/dev/vexa-no-such-disk ")));
    // The writer is told how many bytes must reach the disk; a node the kernel gives no
    // sequence number to is not checked for one.
    EXPECT_TRUE(preview->contains(QStringLiteral(" size=4000000000 ")));
    EXPECT_FALSE(preview->contains(QStringLiteral("diskseq=")));
    // A known node does not bypass the disk rules: made internal, the same disk loses its preview
    // again.
    scanned.isInternal = true;
    EXPECT_FALSE(engine.commandPreview(image(), scanned));
}

TEST(ImageFlasherPresenter, TheWriterIsToldWhichDiskTheNodeMustHold)
{
    // The last argument is the kernel's sequence number. A node such as /dev/sdb can be given to
    // another disk after a replug, while the number stays with one disk, so the writer can tell
    // the two apart.
    const QString command = ImageFlashEngine::flashShellCommand(
        QStringLiteral("/tmp/a.img"), QStringLiteral("disk47"), QStringLiteral("/dev/sdb"),
        ImageFlashEngine::Tools(), ImageCompression::none, 1024, 47);
    // The closing " && " is part of the check: what follows in the command runs only if the writer
    // succeeded.
    EXPECT_TRUE(command.contains(QStringLiteral(" of=/dev/sdb bs=4M size=1024 diskseq=47 && ")))
        << command.toStdString();

    // The number is the kernel's for the disk at the node now; nothing for a node without one.
    const struct {
        const char* node;
        bool known;
    } nodes[] = {{"/dev/vexa-no-such-disk", false},
                 {"sdb", false},
                 {"/dev/", false},
                 {"/dev/../dev/null", false}};
    for (const auto& c : nodes)
        EXPECT_EQ(ImageFlashEngine::diskSequenceOf(QString::fromUtf8(c.node)).has_value(), c.known)
            << c.node;
    // Every block device this machine has (loop devices at least) reads as its sysfs entry.
    const QDir block(QStringLiteral("/sys/class/block"));
    for (const QString& name : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        QFile file(block.filePath(name + QStringLiteral("/diskseq")));
        // Kernels that do not offer the attribute, and devices that vanish during the loop, are
        // passed over. On such a machine the loop may therefore check nothing.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The file holds a decimal number and a line break. Text that is no number converts to 0,
        // and 0 is treated as having no sequence number.
        const quint64 expected = file.readAll().trimmed().toULongLong();
        EXPECT_EQ(ImageFlashEngine::diskSequenceOf(QStringLiteral("/dev/") + name),
                  expected ? std::optional<quint64>(expected) : std::nullopt)
            << name.toStdString();
    }
}

TEST(ImageFlasherPresenter, ConfirmationContentAndTheDepartedTarget)
{
    // The three flags of the content are, in order, the details, the notice and whether Confirm is
    // shown. Details need both image and target; a departed target brings the notice even when no
    // image is chosen.
    const struct {
        bool image, target, departed;
        ConfirmationContent content;
    } rows[] = {
        {true, true, false, {true, false, true}},
        {false, true, false, {false, false, false}},
        {true, false, false, {false, false, false}},
        {false, false, false, {false, false, false}},
        // The chosen target left: the notice instead of the details, Confirm shown but off.
        {true, false, true, {false, true, true}},
        {false, false, true, {false, true, true}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(confirmationContent(r.image, r.target, r.departed), r.content)
            << r.image << r.target << r.departed;

    // The notice is given the remembered disk, because a departed target is no longer among the
    // current ones.
    PhysicalDiskInfo gone = usbStick(QStringLiteral("disk1692"));
    gone.deviceNode = QStringLiteral("/dev/sdb");
    EXPECT_EQ(departedTargetNotice(gone, VexaLanguage::en),
              u"SanDisk Ultra (/dev/sdb) is no longer connected, so nothing can be written to "
              u"it. Choose the target again once it is back."_s);
    EXPECT_EQ(departedTargetNotice(gone, VexaLanguage::tr),
              u"SanDisk Ultra (/dev/sdb) artık bağlı değil, bu yüzden ona hiçbir şey yazılamaz. "
              u"Yeniden takıldığında hedefi yeniden seçin."_s);
    // Known by its identifier alone (never listed by a scan).
    PhysicalDiskInfo unknown;
    // With neither name nor node set, the identifier is all that is left to name the drive by.
    unknown.id = QStringLiteral("disk9");
    EXPECT_TRUE(
        departedTargetNotice(unknown, VexaLanguage::en).startsWith(u"disk9 is no longer"_s));
}

// The identifier is replaced only where it stands as a word of its own, so text about other
// devices in the tool's output keeps its meaning.
TEST(ImageFlasherPresenter, TheFlashLogNamesTheDriveNotTheToolsIdentifier)
{
    PhysicalDiskInfo disk = usbStick(QStringLiteral("disk1692"));
    disk.deviceNode = QStringLiteral("/dev/sdb");
    // disk16920 continues with a digit and disk1692s1 with a partition suffix, so neither is the
    // drive itself. In /dev/disk1692 the slash before it marks a path, which would be broken by a
    // name put inside. Parentheses do count as a word's edge, so that row is replaced.
    const struct {
        const char* output;
        const char* shown;
    } rows[] = {
        {"Unmount of all volumes on disk1692 was successful\nDisk disk1692 ejected",
         "Unmount of all volumes on SanDisk Ultra (/dev/sdb) was successful\nDisk SanDisk Ultra "
         "(/dev/sdb) ejected"},
        // Partitions, other disks, longer identifiers and paths stay as they are.
        {"disk1692s1 disk16920 disk169 /dev/disk1692",
         "disk1692s1 disk16920 disk169 /dev/disk1692"},
        {"(disk1692)", "(SanDisk Ultra (/dev/sdb))"},
        {"", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(flashLogText(QString::fromUtf8(r.output), disk), QString::fromUtf8(r.shown))
            << r.output;
    // A drive without a name is named by its node.
    disk.mediaName.clear();
    // The node moves out of the parentheses when there is no name to put before them.
    EXPECT_EQ(flashLogText(u"Disk disk1692 ejected"_s, disk), u"Disk /dev/sdb ejected"_s);
}

// The line depends on the compression and the recorded unpacked size. An uncompressed image gives
// no line even when a size is known, and a missing size is stated openly.
TEST(ImageFlasherPresenter, CompressionLineNamesThePackingAndTheUnpackedSize)
{
    const QString size = VexaByteFormatter::format(1'200'000'000);
    // 5,000,000,000 does not fit the 32-bit length at the end of a gzip member, which would hold
    // 5,000,000,000 - 4,294,967,296 = 705,032,704. The row with this size checks that the counted
    // value is shown in full.
    const QString wrapped = VexaByteFormatter::format(5'000'000'000);
    const struct {
        ImageCompression compression;
        std::optional<qint64> unpacked;
        VexaLanguage language;
        QString expected;
    } rows[] = {
        {ImageCompression::none, 1'200'000'000, VexaLanguage::en, QString()},
        {ImageCompression::xz, 1'200'000'000, VexaLanguage::en,
         u"xz compressed · unpacked while writing: "_s + size},
        {ImageCompression::xz, 1'200'000'000, VexaLanguage::tr,
         u"xz sıkıştırılmış · yazılırken açılır: "_s + size},
        {ImageCompression::zstd, std::nullopt, VexaLanguage::en,
         u"zstd compressed · unpacked while writing (size not recorded)"_s},
        {ImageCompression::bzip2, std::nullopt, VexaLanguage::tr,
         u"bzip2 sıkıştırılmış · yazılırken açılır (boyutu kayıtlı değil)"_s},
        // A gzip size is one its members were counted to, never a guess: shown as it is.
        {ImageCompression::gzip, 1'200'000'000, VexaLanguage::en,
         u"gzip compressed · unpacked while writing: "_s + size},
        {ImageCompression::gzip, 5'000'000'000, VexaLanguage::en,
         u"gzip compressed · unpacked while writing: "_s + wrapped},
        {ImageCompression::gzip, std::nullopt, VexaLanguage::tr,
         u"gzip sıkıştırılmış · yazılırken açılır (boyutu kayıtlı değil)"_s},
    };
    for (const auto& r : rows) {
        // The packed size of 400,000,000 differs from the unpacked ones, so a line that showed the
        // wrong size would fail.
        FlashImageInfo packed = image(400'000'000);
        packed.compression = r.compression;
        packed.unpackedSizeBytes = r.unpacked;
        EXPECT_EQ(compressionLine(packed, r.language), r.expected) << r.expected.toStdString();
    }
}

// A copy whose tools are not under root's control, or a system without pkexec, turns the real
// flash off and gives exactly one reason, so the button is not disabled without a word.
TEST(ImageFlasherPresenter, APerUserCopySaysWhyBeforeTheConfirmation)
{
    using R = ImageFlashEngine::InstallRefusal;
    ImageFlashEngine::Tools tools;
    // The reason for a per-user copy quotes the folder of this path, so it has to be set although
    // nothing is started from it.
    tools.writer =
        QStringLiteral("/home/me/Applications/VexaDisk.app/Contents/Helpers/vexadisk-flash");
    const struct {
        R refusal;
        bool dryRun;
        bool enabled;
        bool told;
    } rows[] = {
        {R::none, false, true, false},
        {R::writerNotRootControlled, false, false, true},
        {R::toolsNotRootControlled, false, false, true},
        {R::noPkexec, false, false, true},
        // A dry run writes nothing: it stays possible, and nothing is said.
        {R::writerNotRootControlled, true, true, false},
    };
    for (const auto& r : rows) {
        // The image and the target are good in each row, so the refusal and the dry run flag alone
        // decide the outcome.
        const FlashFacts facts{image(), usbStick(), false, r.dryRun, r.refusal};
        EXPECT_EQ(flashButton(facts, VexaLanguage::en).isEnabled, r.enabled) << int(r.refusal);
        for (VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            // The reasons depend on the same facts as the button: in the last row the refusal is
            // present, but the dry run suppresses it in both places.
            const QStringList reasons = installReasons(facts, tools, language);
            EXPECT_EQ(reasons.size(), r.told ? 1 : 0) << int(r.refusal);
            if (r.told)
                EXPECT_EQ(reasons.first(),
                          ImageFlashEngine::installRefusalText(r.refusal, tools, language));
        }
    }
    // The per-user text names the copy's folder, in both languages.
    EXPECT_EQ(installReasons({image(), usbStick(), false, false, R::writerNotRootControlled}, tools,
                             VexaLanguage::en)
                  .first(),
              u"Cannot flash from this copy of VexaDisk: it is installed for your user only "
              u"(/home/me/Applications/VexaDisk.app/Contents/Helpers), and writing a disk needs "
              u"the system-wide VexaDisk package."_s);
    EXPECT_TRUE(installReasons({image(), usbStick(), false, false, R::writerNotRootControlled},
                               tools, VexaLanguage::tr)
                    .first()
                    .startsWith(u"VexaDisk'in bu kopyasıyla yazdırılamaz"_s));
    // Refused before anything is chosen, too: the screen tells it at once.
    EXPECT_EQ(installReasons({std::nullopt, std::nullopt, false, false, R::noPkexec}, tools,
                             VexaLanguage::en)
                  .size(),
              1);
}

// The second argument says whether the caller is root. It changes both what is required and which
// refusal is given, so the calls come in pairs on the same tools.
TEST(ImageFlasherPresenter, InstallRefusalFollowsTheOwnersOfTheTools)
{
    using R = ImageFlashEngine::InstallRefusal;
    QTemporaryDir dir;
    const QString own = dir.filePath(QStringLiteral("vexadisk-flash"));
    QFile f(own);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file stays empty, since the check here is about who owns it and not what it contains.
    f.close();
    ImageFlashEngine::Tools tools;
    // /usr/bin/true belongs to root on a normal system and so stands in for properly installed
    // tools. The pkexec path keeps its default until it is replaced below, so the first
    // expectation needs a working pkexec on the machine.
    tools.diskutil = tools.osascript = QStringLiteral("/usr/bin/true");
    tools.writer = QStringLiteral("/usr/bin/true");
    EXPECT_EQ(ImageFlashEngine::installRefusal(tools, false), R::none);
    EXPECT_EQ(ImageFlashEngine::installRefusal(tools, true), R::none);
    tools.pkexec = QStringLiteral("/nonexistent/pkexec");
    EXPECT_EQ(ImageFlashEngine::installRefusal(tools, false), R::noPkexec);
    EXPECT_EQ(ImageFlashEngine::installRefusal(tools, true), R::none); // root needs no pkexec
    tools.writer = QString();
    // pkexec is still missing at this point, yet the writer is named: its refusal comes before the
    // one for pkexec.
    EXPECT_EQ(ImageFlashEngine::installRefusal(tools, false), R::writerNotRootControlled);
    // A file a user owns (a per-user copy): made by this test's user, given away when that
    // is root.
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(QFile::encodeName(own).constData(), 65534, 65534), 0);
    tools.writer = own;
    // Only the writer is user-owned now. An ordinary user is told about the writer, whereas root
    // gets the refusal for the tools in general, again without pkexec playing a part.
    EXPECT_EQ(ImageFlashEngine::installRefusal(tools, false), R::writerNotRootControlled);
    EXPECT_EQ(ImageFlashEngine::installRefusal(tools, true), R::toolsNotRootControlled);
}
