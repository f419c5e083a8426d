/*
 * Checks how a disk record, its volumes and the state of a running eject, mount or unmount become
 * the texts, symbols and flags of the drives screen. The presenter's functions are called directly
 * on records built in memory, without a window or QML. Most tests walk a table of cases: the small
 * functions for one text or choice are tested by themselves, and the maps built by diskCard and
 * volumeRow are then read by key to see that they carry the same answers. Records come from the
 * sample machine, from small local builders or, in one test, from the discovery engine's own
 * parsing.
 */
#include "Views/Presenters/DrivesOverviewPresenter.h"
#include "Engine/DiskDiscoveryEngine.h"
#include "Utilities/VexaByteFormatter.h"

#include "DiskScreenMachine.h"

#include <QVariantList>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace P = DrivesOverviewPresenter;
using namespace vexa::sample;

namespace {

// Sets just the four flags that decide a disk's group, eject button and symbol, and leaves the
// other members at their defaults. The flags are plain booleans given by position, so the order
// internal, image, virtual container, boot matters in the table below.
PhysicalDiskInfo diskOf(bool internal, bool image, bool virtualContainer, bool boot)
{
    PhysicalDiskInfo d;
    d.id = QStringLiteral("disk9");
    d.isInternal = internal;
    d.isDiskImage = image;
    d.isVirtualAPFSContainer = virtualContainer;
    d.containsBootVolume = boot;
    return d;
}

} // namespace

TEST(DrivesOverviewPresenter, GroupEjectAndSymbolFollowTheDiskKind)
{
    // A single flag is enough to move a disk out of the first group. Holding the boot volume takes
    // the eject button away whatever else the disk is, while an internal disk image keeps it
    // although a plain internal disk has none. The image symbol wins over the others, and the
    // accent is left to plain external drives.
    const struct {
        const char* kind;
        PhysicalDiskInfo disk;
        bool secondGroup;
        bool eject;
        const char* symbol;
        bool accent;
    } cases[] = {
        {"external drive", diskOf(false, false, false, false), false, true, "externaldrive.fill",
         true},
        {"internal disk", diskOf(true, false, false, false), true, false, "internaldrive.fill",
         false},
        {"boot disk", diskOf(true, false, false, true), true, false, "internaldrive.fill", false},
        {"external disk holding the boot volume", diskOf(false, false, false, true), true, false,
         "internaldrive.fill", false},
        {"virtual container", diskOf(false, false, true, false), true, true, "internaldrive.fill",
         false},
        {"disk image", diskOf(false, true, false, false), true, true, "opticaldiscdrive.fill",
         false},
        {"internal disk image", diskOf(true, true, false, false), true, true,
         "opticaldiscdrive.fill", false},
        {"disk image holding the boot volume", diskOf(false, true, false, true), true, false,
         "opticaldiscdrive.fill", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(P::isInSecondGroup(c.disk), c.secondGroup) << c.kind;
        EXPECT_EQ(P::showsEjectButton(c.disk), c.eject) << c.kind;
        // The symbol's name and its accent are compared as one value, so a right name with a wrong
        // accent fails too.
        EXPECT_EQ(P::diskSymbol(c.disk), (P::DiskSymbol{QString::fromUtf8(c.symbol), c.accent}))
            << c.kind;
    }
}

TEST(DrivesOverviewPresenter, SecondGroupKeepsTheVisibleOrder)
{
    // disk6 comes before disk0, as in the sample list, so a version that sorted by identifier
    // would fail here.
    const QList<PhysicalDiskInfo> group = P::secondGroup(disks());
    ASSERT_EQ(group.size(), 2);
    EXPECT_EQ(group[0].id, QStringLiteral("disk6"));
    EXPECT_EQ(group[1].id, QStringLiteral("disk0"));
    // Two plain external drives leave the second group empty.
    EXPECT_TRUE(P::secondGroup({usbDrive(), windowsDrive()}).isEmpty());
}

TEST(DrivesOverviewPresenter, DetailRowTexts)
{
    // This is a copy of the sample drive that the steps below change one member at a time, so its
    // id stays "disk4" throughout.
    PhysicalDiskInfo d = usbDrive();
    // The node the disk tool reported; the identifier's path only when none is known.
    const struct {
        // An absent node and an empty one must behave alike: both give "/dev/" followed by the
        // identifier, here "/dev/disk4".
        std::optional<QString> node;
        const char* shown;
    } devices[] = {
        {QStringLiteral("/dev/sdb"), "/dev/sdb"},
        {QStringLiteral("/dev/nvme0n1"), "/dev/nvme0n1"},
        {std::nullopt, "/dev/disk4"},
        {QString(), "/dev/disk4"},
    };
    for (const auto& c : devices) {
        d.deviceNode = c.node;
        EXPECT_EQ(P::deviceText(d), QString::fromUtf8(c.shown)) << c.shown;
    }
    EXPECT_EQ(P::sizeText(d), QStringLiteral("1.00 TB"));
    EXPECT_EQ(P::partitionText(d), QStringLiteral("• GUID_partition_scheme"));
    // Without a scheme there is no text at all, not an empty one, so no bullet is left standing by
    // itself.
    d.partitionScheme.clear();
    EXPECT_FALSE(P::partitionText(d));
}

TEST(DrivesOverviewPresenter, SmartLineHidesNotSupportedAndColoursVerified)
{
    // "Not Supported" is hidden in any letter case but only as the whole text, so "Not supported
    // yet" is still shown. Verified is recognised in any case and with more words after it, and a
    // status such as "Failing" is shown without counting as verified.
    const struct {
        const char* status;
        bool shown;
        bool verified;
    } cases[] = {
        {"", false, false},
        {"Not Supported", false, false},
        {"NOT SUPPORTED", false, false},
        {"not supported", false, false},
        {"Not supported yet", true, false},
        {"Verified", true, true},
        {"VERIFIED (self-test passed)", true, true},
        {"Failing", true, false},
    };
    for (const auto& c : cases) {
        PhysicalDiskInfo d = usbDrive();
        d.smartStatusText = QString::fromUtf8(c.status);
        const auto line = P::smartLine(d);
        ASSERT_EQ(line.has_value(), c.shown) << c.status;
        // The assertion above has matched line with what the case expects, so an absent one is
        // right here and must not be dereferenced.
        if (!line)
            continue;
        // The status is shown with the letters it was reported in, although it is compared without
        // regard to case.
        EXPECT_EQ(line->text, QStringLiteral("• SMART: ") + d.smartStatusText);
        EXPECT_EQ(line->isVerified, c.verified) << c.status;
    }
}

// A disk the disk tool lists as not answering (its reads do not complete) says so on its card,
// where its health would be, in the warning colour; one without the mark shows its health.
TEST(DrivesOverviewPresenter, ADiskThatDoesNotAnswerSaysSo)
{
    for (const bool silent : {false, true}) {
        // The record is built from a map such as the disk tool reports, so the test covers the
        // reading of the NotAnswering key as well as the text made from it.
        QVariantMap info{{u"DeviceIdentifier"_s, u"disk9"_s},
                         {u"DeviceNode"_s, u"/dev/loop9"_s},
                         {u"SMARTStatus"_s, u"Verified"_s}};
        // The key is left out for a disk that answers, which checks that its absence is read as
        // false.
        if (silent)
            info.insert(u"NotAnswering"_s, true);
        const std::optional<PhysicalDiskInfo> disk =
            DiskDiscoveryEngine::buildPhysicalDiskInfo(info, {});
        ASSERT_TRUE(disk);
        EXPECT_EQ(disk->isNotAnswering, silent);
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            const QVariantMap card = P::diskCard(*disk, language);
            // The health line is the same in both languages, while the warning is translated. It
            // takes the place of the health line, so a disk that reported "Verified" does not show
            // that while its reads hang.
            EXPECT_EQ(card.value(u"smartText"_s).toString(),
                      !silent ? u"• SMART: Verified"_s
                      : language == VexaLanguage::en
                          ? u"• Does not answer: its reads do not complete"_s
                          : u"• Yanıt vermiyor: okumaları tamamlanmıyor"_s);
            // The verified mark has to go together with its text, or the warning would be drawn in
            // the colour of a healthy disk.
            EXPECT_EQ(card.value(u"smartVerified"_s).toBool(), !silent);
        }
    }
}

TEST(DrivesOverviewPresenter, VolumeButtonsFollowTheMountPoint)
{
    // The last flag is Mount, and it is the reverse of the other buttons: a volume has either
    // those or Mount. A read-only mount loses the third action and keeps the first two. An empty
    // mount point counts as none.
    const struct {
        const char* kind;
        DiskVolumeInfo volume;
        P::VolumeActions actions;
    } cases[] = {
        {"mounted",
         sampleVolume("disk4s1", "A", QStringLiteral("/media/a"), DiskFileSystemKind::exFAT, 10, 5),
         {true, true, true, false}},
        {"mounted read-only",
         sampleVolume("disk5s1", "W", QStringLiteral("/media/w"), DiskFileSystemKind::ntfs, 10, 5,
                      true),
         {true, true, false, false}},
        {"not mounted",
         sampleVolume("disk0s3", "swap", std::nullopt, DiskFileSystemKind::unknown, 0, 0),
         {false, false, false, true}},
        {"empty mount point",
         sampleVolume("disk0s4", "x", QString(), DiskFileSystemKind::unknown, 0, 0),
         {false, false, false, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(P::volumeActions(c.volume), c.actions) << c.kind;

    // In use though not mounted here: no Mount, which would put a second file system beside
    // the live one.
    DiskVolumeInfo elsewhere =
        sampleVolume("disk8s1", "E", std::nullopt, DiskFileSystemKind::linuxExt, 10, 0);
    elsewhere.mountedElsewhereAt = u"/mnt/c"_s;
    DiskVolumeInfo stacked =
        sampleVolume("disk8s2", "S", std::nullopt, DiskFileSystemKind::linuxExt, 10, 0);
    // Another block device, here loop7, sits on this volume, which makes it in use without any
    // mount point.
    stacked.stackedBy = {u"loop7"_s};
    for (const DiskVolumeInfo& inUse : {elsewhere, stacked})
        EXPECT_EQ(P::volumeActions(inUse), (P::VolumeActions{false, false, false, false}))
            << inUse.id.toStdString();

    // Mounted by its flag but without a mount point: only Mount.
    DiskVolumeInfo flagged =
        sampleVolume("disk7s1", "F", std::nullopt, DiskFileSystemKind::apfs, 10, 5);
    // The mount point decides and not the flag, since the other actions have no path to work on
    // without one.
    flagged.isMounted = true;
    EXPECT_EQ(P::volumeActions(flagged), (P::VolumeActions{false, false, false, true}));
}

TEST(DrivesOverviewPresenter, CapacityTextAndFractionInBothLanguages)
{
    // Used space is the size minus the free space: 600 GB less 412 GB gives 188 GB, a fraction of
    // 188/600. Free space larger than the size, 2000 of 1000 bytes, gives a used figure of 0 and
    // not a negative one. Units are decimal, so 1000 bytes read "1.0 KB". A size of zero has no
    // text, and its fraction is 0 with no division by zero.
    const struct {
        qint64 total;
        qint64 free;
        const char* en;
        const char* tr;
        double fraction;
    } cases[] = {
        {600 * GB, 412 * GB, "188.00 GB / 600.00 GB (412.00 GB free)",
         "188.00 GB / 600.00 GB (412.00 GB boş)", 188.0 / 600.0},
        {1000, 2000, "0 B / 1.0 KB (2.0 KB free)", "0 B / 1.0 KB (2.0 KB boş)", 0.0},
        {1, 0, "1 B / 1 B (0 B free)", "1 B / 1 B (0 B boş)", 1.0},
        {0, 0, nullptr, nullptr, 0.0},
    };
    for (const auto& c : cases) {
        const DiskVolumeInfo v = sampleVolume("disk4s1", "A", QStringLiteral("/m"),
                                              DiskFileSystemKind::exFAT, c.total, c.free);
        const auto en = P::capacityText(v, VexaLanguage::en);
        const auto tr = P::capacityText(v, VexaLanguage::tr);
        // A null text in the table stands for no capacity text at all, in both languages.
        if (!c.en) {
            EXPECT_FALSE(en);
            EXPECT_FALSE(tr);
        } else {
            // An optional is compared with a plain string here, so a missing text fails the
            // comparison and needs no check of its own.
            EXPECT_EQ(en, QString::fromUtf8(c.en));
            EXPECT_EQ(tr, QString::fromUtf8(c.tr));
        }
        EXPECT_DOUBLE_EQ(P::usedFraction(v), c.fraction) << c.total << "/" << c.free;
    }
}

TEST(DrivesOverviewPresenter, SpaceIsCountedAsDfCountsIt)
{
    // A fresh 64 MiB ext4 as statvfs reports it (4 KiB blocks): 15872 blocks, 15740 free,
    // 14927 free for users (the rest is the root reserve); df -k: 528 used, 59708 available.
    constexpr qint64 block = 4096;
    // In the first case 15872 - 15740 = 132 blocks are used, which is 540672 bytes or "540.7 KB".
    // The bar's fraction is used / (used + free), 132 / 15059, and not used / size. That is why
    // the second case gives 1.0: with 95 of 100 blocks used and none free for users, 95 / (95 + 0)
    // fills the bar. Without a used count the fraction comes from size minus free, 75 of 100
    // blocks.
    const struct {
        const char* kind;
        std::optional<QString> mountPoint;
        qint64 total, free;
        std::optional<qint64> used;
        bool freeKnown;
        const char* en;
        const char* tr;
        double fraction;
        bool bar;
    } cases[] = {
        {"fresh ext4: the reserve is neither used nor free", QStringLiteral("/media/x"),
         15872 * block, 14927 * block, (15872 - 15740) * block, true,
         "540.7 KB / 65.0 MB (61.1 MB free)", "540.7 KB / 65.0 MB (61.1 MB boş)",
         132.0 / (132.0 + 14927.0), true},
        {"full to the reserve: the bar is full", QStringLiteral("/media/x"), 100 * block, 0,
         95 * block, true, "389.1 KB / 409.6 KB (0 B free)", "389.1 KB / 409.6 KB (0 B boş)", 1.0,
         true},
        {"without the file system's count: size minus free", QStringLiteral("/media/x"),
         100 * block, 25 * block, std::nullopt, true, "307.2 KB / 409.6 KB (102.4 KB free)",
         "307.2 KB / 409.6 KB (102.4 KB boş)", 0.75, true},
        {"not mounted: its size, no used or free, no bar", std::nullopt, 66 * 1000 * 1000, 0,
         std::nullopt, true, "66.0 MB · not mounted", "66.0 MB · bağlı değil", 0.0, false},
        // The file system did not answer in time: its free 0 is no figure, so it is not full.
        {"free space that did not come: unknown, no bar", QStringLiteral("/media/x"),
         66 * 1000 * 1000, 0, std::nullopt, false, "66.0 MB · free space unknown",
         "66.0 MB · boş alan bilinmiyor", 0.0, false},
    };
    for (const auto& c : cases) {
        DiskVolumeInfo v = sampleVolume("disk9s1", "V", c.mountPoint, DiskFileSystemKind::linuxExt,
                                        c.total, c.free);
        // The volume builder does not take these two members, so they are set afterwards. An
        // absent used count is itself one of the cases.
        v.fileSystemUsedBytes = c.used;
        v.isFreeSpaceKnown = c.freeKnown;
        EXPECT_EQ(P::capacityText(v, VexaLanguage::en), QString::fromUtf8(c.en)) << c.kind;
        EXPECT_EQ(P::capacityText(v, VexaLanguage::tr), QString::fromUtf8(c.tr)) << c.kind;
        EXPECT_DOUBLE_EQ(P::usedFraction(v), c.fraction) << c.kind;
        // The bar and the text are separate flags: a volume that is not mounted, or whose free
        // space is unknown, still shows its size but has no bar to fill.
        const QVariantMap row = P::volumeRow(v, VexaLanguage::en);
        EXPECT_EQ(row.value("showsBar").toBool(), c.bar) << c.kind;
        EXPECT_TRUE(row.value("showsCapacity").toBool()) << c.kind;
    }
}

TEST(DrivesOverviewPresenter, NtfsBannerJoinsTheNamesAndKeepsTheVerbSingular)
{
    // Two names are used because they show both the ", " between them and the verb staying "is".
    // The names come first in the sentence, so the check with one name needs just its beginning.
    const QStringList names{QStringLiteral("WINDATA"), QStringLiteral("GAMES")};
    EXPECT_EQ(P::ntfsBannerBody(names, VexaLanguage::en),
              QStringLiteral("WINDATA, GAMES is mounted read-only. Linux reads and writes NTFS "
                             "(ntfs3, ntfs-3g), so this almost always means Windows was "
                             "hibernated or shut down with Fast Startup: start Windows, turn Fast "
                             "Startup off and shut down fully, then mount the drive again. "
                             "Copying files off it is safe meanwhile."));
    EXPECT_EQ(P::ntfsBannerBody(names, VexaLanguage::tr),
              QStringLiteral("WINDATA, GAMES salt okunur olarak bağlandı. Linux NTFS birimlerini "
                             "okuyup yazabilir (ntfs3, ntfs-3g); bu çoğunlukla Windows'un hazırda "
                             "bekletildiği ya da Hızlı Başlangıç ile kapatıldığı anlamına gelir: "
                             "Windows'u açın, Hızlı Başlangıç'ı kapatıp bilgisayarı tamamen "
                             "kapatın, sonra diski yeniden bağlayın. Bu arada dosyaları güvenle "
                             "kopyalayabilirsiniz."));
    EXPECT_TRUE(P::ntfsBannerBody({QStringLiteral("ONE")}, VexaLanguage::en)
                    .startsWith(QStringLiteral("ONE is mounted")));
}

TEST(DrivesOverviewPresenter, PlaceholderOnlyUntilAScanHasEnded)
{
    using C = P::ListContent;
    // Visible disks are shown whether or not a scan has ended, so hasScanned matters just when
    // there are none. It then tells "still looking" from "nothing found", which keeps the empty
    // state from flashing up before the first scan is done.
    const struct {
        bool hasScanned;
        bool anyDiskVisible;
        C expected;
    } cases[] = {
        {false, false, C::placeholder},
        {true, false, C::emptyState},
        {false, true, C::groups},
        {true, true, C::groups},
    };
    for (const auto& c : cases)
        EXPECT_EQ(P::listContent(c.hasScanned, c.anyDiskVisible), c.expected)
            << c.hasScanned << c.anyDiskVisible;
}

TEST(DrivesOverviewPresenter, FixedTextsInBothLanguages)
{
    const struct {
        const char* key;
        const char* en;
        const char* tr;
    } cases[] = {
        {"title", "Drives & Volumes", "Diskler & Birimler"},
        {"internalToggle", "Internal", "Dahili"},
        {"diskImagesToggle", "Disk Images", "Disk Kalıpları"},
        {"externalSection", "External & Removable Drives", "Harici & Çıkarılabilir Diskler"},
        {"internalSection", "Internal Storage & Disk Images", "Dahili Depolama & Disk Kalıpları"},
        {"bootBadge", "BOOT PROTECTED", "SİSTEM KORUMALI"},
        {"eject", "Eject", "Çıkar"},
        {"revealHelp", "Open in File Manager", "Dosya Yöneticisinde Aç"},
        {"mount", "Mount", "Bağla"},
        {"emptyTitle", "No Visible Disks", "Görüntülenen Disk Yok"},
        {"rescan", "Rescan Storage", "Depolamayı Yeniden Tara"},
        {"scanning", "Scanning disks…", "Diskler taranıyor…"},
    };
    const QVariantMap en = P::texts(VexaLanguage::en);
    const QVariantMap tr = P::texts(VexaLanguage::tr);
    for (const auto& c : cases) {
        EXPECT_EQ(en.value(QString::fromUtf8(c.key)).toString(), QString::fromUtf8(c.en));
        EXPECT_EQ(tr.value(QString::fromUtf8(c.key)).toString(), QString::fromUtf8(c.tr));
    }
    // A map's keys come out sorted, so the two lists can be compared directly. A text added in one
    // language and forgotten in the other fails here, even when its key is not in the table above.
    EXPECT_EQ(en.keys(), tr.keys());
    for (const QVariant& value : en)
        EXPECT_FALSE(value.toString().isEmpty());
}

TEST(DrivesOverviewPresenter, CardRecordOfTheBootDisk)
{
    // The card is asked for in Turkish, which shows that the disk's title, its bus and its health
    // line are not translated while the capacity text is.
    const QVariantMap card = P::diskCard(bootDisk(), VexaLanguage::tr);
    EXPECT_EQ(card.value("title").toString(), QStringLiteral("Samsung SSD 990 PRO 1TB"));
    EXPECT_EQ(card.value("busProtocol").toString(), QStringLiteral("NVMe"));
    EXPECT_TRUE(card.value("isBootProtected").toBool());
    EXPECT_FALSE(card.value("showsEject").toBool());
    EXPECT_EQ(card.value("smartText").toString(), QStringLiteral("• SMART: Verified"));
    EXPECT_TRUE(card.value("smartVerified").toBool());
    const QVariantList volumes = card.value("volumes").toList();
    // The rows are taken by index below, so a wrong count has to stop the test first.
    ASSERT_EQ(volumes.size(), 3);
    const QVariantMap swap = volumes[2].toMap();
    EXPECT_EQ(swap.value("id").toString(), QStringLiteral("disk0s3"));
    // The swap partition has no size recorded, so its capacity is left out. It is not mounted
    // either, so it offers Mount, and its missing mount point becomes an empty string in the map.
    EXPECT_FALSE(swap.value("showsCapacity").toBool());
    EXPECT_TRUE(swap.value("showsMount").toBool());
    EXPECT_EQ(swap.value("mountPoint").toString(), QString());
    const QVariantMap root = volumes[1].toMap();
    // The used figure is again the difference: 950 GB less 512 GB free leaves 438 GB.
    EXPECT_EQ(root.value("capacityText").toString(),
              QStringLiteral("438.00 GB / 950.00 GB (512.00 GB boş)"));
    // This key carries the value of the kind. The text drawn on the chip has a key of its own,
    // fileSystemText, and may name the file system more closely.
    EXPECT_EQ(root.value("fileSystem").toString(), QStringLiteral("Linux"));

    const QVariantMap usb = P::diskCard(usbDrive(), VexaLanguage::en);
    EXPECT_TRUE(usb.value("showsEject").toBool());
    EXPECT_EQ(usb.value("smartText").toString(), QString()); // "Not Supported"
    EXPECT_TRUE(usb.value("symbolIsAccent").toBool());
}

// While a drive's eject runs it cannot be asked again and offers Stop, which can be clicked once;
// the card's record carries the same state.
TEST(DrivesOverviewPresenter, AnEjectThatRunsSaysSoAndOffersStopUntilItStops)
{
    const QString stopEn = QStringLiteral("Stop");
    const QString stopTr = QStringLiteral("Durdur");
    // An idle drive still carries the text of its Stop button, but the button is neither shown nor
    // enabled. After Stop was clicked the button stays in view and is disabled, so the row keeps
    // its shape and a second click does nothing.
    const struct {
        DiskEjectProgress progress;
        VexaLanguage language;
        P::EjectControl control;
    } cases[] = {
        {DiskEjectProgress::idle, VexaLanguage::en, {false, {}, false, false, stopEn}},
        {DiskEjectProgress::ejecting,
         VexaLanguage::en,
         {true, QString::fromUtf8("Ejecting…"), true, true, stopEn}},
        {DiskEjectProgress::ejecting,
         VexaLanguage::tr,
         {true, QString::fromUtf8("Çıkarılıyor…"), true, true, stopTr}},
        {DiskEjectProgress::stopping,
         VexaLanguage::en,
         {true, QString::fromUtf8("Stopping…"), true, false, stopEn}},
        {DiskEjectProgress::stopping,
         VexaLanguage::tr,
         {true, QString::fromUtf8("Durduruluyor…"), true, false, stopTr}},
    };
    for (const auto& c : cases) {
        // The trace is a number: the progress value times ten, plus one for Turkish.
        SCOPED_TRACE(int(c.progress) * 10 + int(c.language == VexaLanguage::tr));
        EXPECT_EQ(P::ejectControl(c.progress, c.language), c.control);
        // The same state is read back from the card's map, so a key that is missing or swapped
        // there is found even when ejectControl itself is right.
        const QVariantMap card = P::diskCard(usbDrive(), c.language, c.progress);
        // The eject control stays on the card while the eject runs; the state beside it tells that
        // it cannot be asked again.
        EXPECT_TRUE(card.value("showsEject").toBool());
        EXPECT_EQ(card.value("isEjecting").toBool(), c.control.isEjecting);
        EXPECT_EQ(card.value("ejectStateText").toString(), c.control.stateText);
        EXPECT_EQ(card.value("showsStop").toBool(), c.control.showsStop);
        EXPECT_EQ(card.value("stopEnabled").toBool(), c.control.stopEnabled);
        EXPECT_EQ(card.value("stopText").toString(), c.control.stopText);
    }
}

// A volume an eject is unmounting (out of the mount table while its unmount may still write
// back), or that the disk tool lists as being unmounted (its file system lives on, whoever
// unmounts it), says so in both languages and offers no Mount; so does a volume whose mount runs
// (it may wait behind such an unmount); a volume not being unmounted, or mounted, is shown as
// ever. Being unmounted, it keeps the size of its file system where that is known, not the
// partition's the list tells once it is out of the mount table.
TEST(DrivesOverviewPresenter, AVolumeBeingUnmountedSaysSoWithoutMount)
{
    // This is the volume as the list tells it once it is out of the mount table: no mount point,
    // and the 32 GB of its partition as the size. Several of the records below are copies of it
    // with one member changed.
    const DiskVolumeInfo left =
        sampleVolume("disk4s1", "SLOWSTICK", std::nullopt, DiskFileSystemKind::exFAT, 32 * GB, 0);
    DiskVolumeInfo listedUnmounting = left;
    listedUnmounting.isUnmounting = true;
    // With no size there is nothing to put before the state, so these cases check that the state
    // stands alone without a leading separator.
    const DiskVolumeInfo sizeless =
        sampleVolume("disk4s1", "X", std::nullopt, DiskFileSystemKind::unknown, 0, 0);
    const DiskVolumeInfo mounted = sampleVolume("disk4s1", "M", QStringLiteral("/media/M"),
                                                DiskFileSystemKind::exFAT, 10 * GB, 4 * GB);
    DiskVolumeInfo stacked = left;
    stacked.stackedBy = {u"loop7"_s, u"dm-0"_s};
    DiskVolumeInfo stackedSizeless = sizeless;
    stackedSizeless.stackedBy = stacked.stackedBy;
    DiskVolumeInfo elsewhere = left;
    elsewhere.mountedElsewhereAt = u"/run/c/USB"_s;
    // The partition has 32 GB and the file system 30 GB. The two differ so that each expected text
    // shows which of them was used.
    const QString size = VexaByteFormatter::format(32 * GB);
    const QString fileSystem = VexaByteFormatter::format(30 * GB);
    // The rows fix which state wins when several hold. A mount point comes first and gives the
    // usual capacity text. Then a running mount beats an unmount, an unmount beats a use
    // elsewhere, and "not mounted" is what remains. The file system's size replaces the
    // partition's just while the volume is being unmounted: the third row knows 30 GB as well and
    // still shows 32 GB.
    const struct {
        const char* what;
        DiskVolumeInfo volume;
        // This is the unmount known from the app's own eject. One listed by the disk tool is
        // carried by the volume's isUnmounting instead, and both have to lead to the same text.
        bool unmounting;
        std::optional<QString> en; // the capacity text; none: no capacity shown
        std::optional<QString> tr;
        // Mount is withheld while a mount or an unmount runs and while something else uses the
        // volume. It is also absent from a mounted volume, so true is left for volumes that are
        // idle and unmounted.
        bool mount;
        bool mounting = false;
        qint64 fileSystemBytes = 0; // known of its file system; 0: nothing
    } rows[] = {
        {"its eject runs, its file system's size known", left, true,
         fileSystem + u" · Unmounting…"_s, fileSystem + u" · Ayrılıyor…"_s, false, false, 30 * GB},
        {"listed as being unmounted, its file system's size known", listedUnmounting, false,
         fileSystem + u" · Unmounting…"_s, fileSystem + u" · Ayrılıyor…"_s, false, false, 30 * GB},
        {"not mounted, no unmount: the partition's size", left, false, size + u" · not mounted"_s,
         size + u" · bağlı değil"_s, true, false, 30 * GB},
        {"left the mount table while its eject runs", left, true, size + u" · Unmounting…"_s,
         size + u" · Ayrılıyor…"_s, false},
        {"left the mount table, no eject", left, false, size + u" · not mounted"_s,
         size + u" · bağlı değil"_s, true},
        {"listed as being unmounted, no eject (after Stop)", listedUnmounting, false,
         size + u" · Unmounting…"_s, size + u" · Ayrılıyor…"_s, false},
        {"no size, while its eject runs", sizeless, true, u"Unmounting…"_s, u"Ayrılıyor…"_s, false},
        {"no size, no eject", sizeless, false, std::nullopt, std::nullopt, true},
        {"still mounted while its eject runs", mounted, true,
         P::capacityText(mounted, VexaLanguage::en), P::capacityText(mounted, VexaLanguage::tr),
         false},
        {"its mount runs", left, false, size + u" · Mounting…"_s, size + u" · Bağlanıyor…"_s, false,
         true},
        {"its mount runs behind an unmount that writes back", listedUnmounting, false,
         size + u" · Mounting…"_s, size + u" · Bağlanıyor…"_s, false, true},
        {"a loop device bound to it", stacked, false, size + u" · in use by loop7, dm-0"_s,
         size + u" · kullanan: loop7, dm-0"_s, false},
        {"a loop device bound to it, no size", stackedSizeless, false, u"in use by loop7, dm-0"_s,
         u"kullanan: loop7, dm-0"_s, false},
        {"mounted in another mount namespace", elsewhere, false,
         size + u" · mounted at /run/c/USB in another mount namespace"_s,
         size + u" · başka bir bağlama ad alanında /run/c/USB konumuna bağlı"_s, false},
        {"mounted in another mount namespace, its unmount here running", elsewhere, true,
         size + u" · Unmounting…"_s, size + u" · Ayrılıyor…"_s, false},
        {"mounted by then, its mount still told", mounted, false,
         P::capacityText(mounted, VexaLanguage::en), P::capacityText(mounted, VexaLanguage::tr),
         false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PhysicalDiskInfo disk = usbDrive();
        disk.id = u"disk4"_s;
        // The sample drive's volumes are replaced by the one under test, so the first row of the
        // card is the one to read.
        disk.volumes = {row.volume};
        DiskUnmounting unmounting{row.unmounting ? QStringList{u"disk4s1"_s} : QStringList(),
                                  false};
        // The size is entered only where the case knows one, so the other rows also check that a
        // missing entry falls back to the partition's size.
        if (row.fileSystemBytes > 0)
            unmounting.fileSystemBytes.insert(u"disk4s1"_s, row.fileSystemBytes);
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            // The card is told that an eject is running in every case, including those that expect
            // "not mounted" and a Mount button. A volume's state must therefore come from the
            // lists of unmounting and mounting volumes and not from the drive's eject progress.
            const QVariantMap volume =
                P::diskCard(disk, language, DiskEjectProgress::ejecting, {}, unmounting,
                            row.mounting ? QStringList{u"disk4s1"_s} : QStringList())
                    .value(u"volumes"_s)
                    .toList()
                    .value(0)
                    .toMap();
            const std::optional<QString>& capacity = language == VexaLanguage::en ? row.en : row.tr;
            EXPECT_EQ(volume.value(u"showsCapacity"_s).toBool(), capacity.has_value());
            // A case without a capacity text expects an empty string in the map, along with the
            // flag that hides it.
            EXPECT_EQ(volume.value(u"capacityText"_s).toString(), capacity.value_or(QString()));
            EXPECT_EQ(volume.value(u"showsMount"_s).toBool(), row.mount);
        }
    }
}

// Where its health would be, a disk whose reads do not complete is told as not answering, but
// not while an unmount of it runs (its eject's, one that goes on after Stop, or one the disk tool
// lists): its reads wait behind what the unmount writes, and its volume rows say it is being
// unmounted, whether it has taken in writes yet or not. A slow stick is told one way.
TEST(DrivesOverviewPresenter, ADiskBeingUnmountedIsNotToldAsNotAnswering)
{
    // The first two rows differ just in whether the disk has taken in writes, and expect the same
    // line. The third passes no unmount of the app's own and relies on the volume's flag. The
    // fourth has neither, so the warning is shown. The last makes sure that an unmount changes
    // nothing for a disk whose reads do answer.
    const struct {
        const char* what;
        bool notAnswering;
        DiskUnmounting unmounting;
        const char* en;
        const char* tr;
        bool listedUnmounting = false;
    } rows[] = {
        {"reads wait, the disk took the unmount's writes",
         true,
         {{u"disk4s1"_s}, true},
         "• SMART: Verified",
         "• SMART: Verified"},
        {"reads wait, the disk took nothing yet",
         true,
         {{u"disk4s1"_s}, false},
         "• SMART: Verified",
         "• SMART: Verified"},
        {"reads wait, the disk tool lists its volume as being unmounted",
         true,
         {},
         "• SMART: Verified",
         "• SMART: Verified",
         true},
        {"reads wait, no unmount",
         true,
         {},
         "• Does not answer: its reads do not complete",
         "• Yanıt vermiyor: okumaları tamamlanmıyor"},
        {"reads answer", false, {{u"disk4s1"_s}, true}, "• SMART: Verified", "• SMART: Verified"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PhysicalDiskInfo disk = usbDrive();
        // The sample drive reports "Not Supported", which gives no health line. It needs a status
        // that is shown, so that the warning can be told from the line it replaces.
        disk.smartStatusText = u"Verified"_s;
        disk.isNotAnswering = row.notAnswering;
        DiskVolumeInfo volume =
            sampleVolume("disk4s1", "SLOWSTICK", std::nullopt, DiskFileSystemKind::exFAT, GB, 0);
        volume.isUnmounting = row.listedUnmounting;
        disk.volumes = {volume};
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr})
            EXPECT_EQ(P::diskCard(disk, language, DiskEjectProgress::stopping, {}, row.unmounting)
                          .value(u"smartText"_s)
                          .toString(),
                      QString::fromUtf8(language == VexaLanguage::en ? row.en : row.tr));
    }
}

// The chips of a card are in the interface language (names stay names), while the records keep
// the kinds' values; a FAT volume's chip names the FAT size its own name says.
TEST(DrivesOverviewPresenter, ChipsSpeakTheInterfaceLanguage)
{
    PhysicalDiskInfo image = diskOf(false, true, false, false);
    image.busProtocol = DiskBusProtocol::diskImage;
    image.volumes = {
        sampleVolume(QStringLiteral("disk9s1"), QStringLiteral("34 MB FAT16 Volume"),
                     QStringLiteral("/media/x"), DiskFileSystemKind::fat32, 34'000'000, 1000),
        sampleVolume(QStringLiteral("disk9s2"), QStringLiteral("swap"), std::nullopt,
                     DiskFileSystemKind::unknown, 1000, 0),
    };
    // The kind covers the whole FAT family and is fat32 here, so it is this reported name that
    // turns the chip into "FAT16".
    image.volumes[0].fileSystemRaw = QStringLiteral("MS-DOS (FAT16)");
    // "Linux Swap" is not one of the Linux file systems known by name, and with the unknown kind
    // its chip falls back to the translated word for "Other".
    image.volumes[1].fileSystemRaw = QStringLiteral("Linux Swap");
    PhysicalDiskInfo other = usbDrive();
    other.busProtocol = DiskBusProtocol::unknown;
    // The table points at the two local records, so they have to be complete before the loop reads
    // them and must outlive it.
    const struct {
        const PhysicalDiskInfo* disk;
        VexaLanguage language;
        const char* bus;
        QStringList fileSystems;
    } cases[] = {
        {&image,
         VexaLanguage::en,
         "Disk Image",
         {QStringLiteral("FAT16"), QStringLiteral("Other")}},
        {&image,
         VexaLanguage::tr,
         "Disk Kalıbı",
         {QStringLiteral("FAT16"), QStringLiteral("Diğer")}},
        {&other, VexaLanguage::en, "Storage", {QStringLiteral("ExFAT"), QStringLiteral("ext4")}},
        {&other, VexaLanguage::tr, "Depolama", {QStringLiteral("ExFAT"), QStringLiteral("ext4")}},
    };
    for (const auto& c : cases) {
        const QVariantMap card = P::diskCard(*c.disk, c.language);
        EXPECT_EQ(card.value("busProtocolText").toString(), QString::fromUtf8(c.bus));
        // Next to the translated text the card keeps the protocol's raw value, which has to be the
        // same in either language so that code can compare it.
        EXPECT_EQ(card.value("busProtocol").toString(), rawValue(c.disk->busProtocol));
        QStringList shown;
        for (const QVariant& volume : card.value("volumes").toList())
            shown << volume.toMap().value("fileSystemText").toString();
        // The chips are compared as a list, so their number and order have to follow the disk's
        // volumes.
        EXPECT_EQ(shown, c.fileSystems) << c.bus;
    }
    // The same volume whose chip reads "FAT16" keeps the value of its kind, "FAT32", under the
    // fileSystem key.
    EXPECT_EQ(P::volumeRow(image.volumes[0], VexaLanguage::tr).value("fileSystem").toString(),
              QStringLiteral("FAT32"));
}

TEST(DrivesOverviewPresenter, VolumeRowsNameTheNodeLinuxShows)
{
    DiskVolumeInfo v = sampleVolume("disk103s1", "STICK", QStringLiteral("/media/STICK"),
                                    DiskFileSystemKind::exFAT, 10, 5);
    EXPECT_EQ(P::volumeRow(v, VexaLanguage::en).value("nodeText").toString(),
              QStringLiteral("disk103s1")); // a record without a node
    // The node replaces the identifier in what is shown. The two need not resemble each other:
    // disk103s1 is /dev/sdb1 here.
    v.deviceNode = QStringLiteral("/dev/sdb1");
    const QVariantMap row = P::volumeRow(v, VexaLanguage::tr);
    EXPECT_EQ(row.value("nodeText").toString(), QStringLiteral("/dev/sdb1"));
    EXPECT_EQ(row.value("id").toString(), QStringLiteral("disk103s1")); // actions keep the id
}

TEST(DrivesOverviewPresenter, NarrowScreensPutTheTogglesUnderTheTitleThenStackTheRows)
{
    // The screen's width beside the 233-point sidebar: a window of 1280, 1020 (the least a
    // floating desktop allows), 960, 933, 873, 800 and 683 (half of a 1920 and a 1366 screen).
    struct Row {
        // The width left to the screen after the sidebar: a window of 1280 gives 1280 - 233 =
        // 1047, and one of 933 gives exactly 700.
        double width;
        // The second flag puts the toggles under the title and the first stacks the rows, so the
        // second turns on earlier as the screen narrows.
        P::ScreenLayout layout;
    };
    // The limits are 700 and 640, and each still belongs to the wider layout: 700 changes nothing
    // and 699.5 moves the toggles, 640 keeps the rows side by side and 639.5 stacks them. The
    // toggles stay under the title once the rows are stacked, so both flags are set from there
    // down.
    const Row rows[] = {
        {1047, {false, false}}, {787, {false, false}}, {727, {false, false}}, {700, {false, false}},
        {699.5, {false, true}}, {640, {false, true}},  {639.5, {true, true}}, {567, {true, true}},
        {450, {true, true}},    {407, {true, true}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(P::screenLayout(row.width), row.layout) << row.width;
}
