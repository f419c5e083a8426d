#include "Models/DiskOperationError.h"
#include "Models/DiskPersonName.h"
#include "Utilities/VexaByteFormatter.h"
#include "VexaTestEnv.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// No stored language choice (a private HOME), so the interface language follows $LANGUAGE.
class DiskOperationErrorTest : public ::testing::Test {
protected:
    static void useLanguage(const char* code) { qputenv("LANGUAGE", code); }

private:
    vexa::test::TempHome home_;
    vexa::test::ScopedEnv language_{"LANGUAGE"};
};

} // namespace

TEST_F(DiskOperationErrorTest, WordsEachCaseInEnglishAndTurkish)
{
    const struct {
        DiskOperationError error;
        QString english;
        QString turkish;
    } cases[] = {
        {DiskOperationError::invalidDiskIdentifier(u"disk4;x"_s),
         u"Invalid disk identifier: disk4;x"_s, u"Geçersiz disk kimliği: disk4;x"_s},
        {DiskOperationError::ejectFailed(u"disk4"_s, u"Resource busy"_s),
         u"Could not eject disk4: Resource busy"_s, u"disk4 çıkarılamadı: Resource busy"_s},
        {DiskOperationError::mountFailed(u"disk4s1"_s, u"bad"_s), u"Could not mount disk4s1: bad"_s,
         u"disk4s1 bağlanamadı: bad"_s},
        {DiskOperationError::unsafeFlashTarget({u"a"_s, u"b"_s}), u"a · b"_s, u"a · b"_s},
        {DiskOperationError::unsafeFlashTarget({}), u""_s, u""_s},
        {DiskOperationError::unsafeFlashTarget({u"only"_s}), u"only"_s, u"only"_s},
        {DiskOperationError::vaultOperationFailed(u"hdiutil: failed"_s), u"hdiutil: failed"_s,
         u"hdiutil: failed"_s},
        // A refused authorization is one line of our own, whatever the tool said after it.
        {DiskOperationError::ejectFailed(
             u"disk5"_s,
             u"Not authorized to eject /dev/sdb: no administrator approval was given"_s),
         u"Not authorized to eject disk5: no administrator approval was given."_s,
         u"disk5 için çıkarma yetkisi yok: yönetici onayı verilmedi."_s},
        {DiskOperationError::mountFailed(
             u"disk5s1"_s,
             u"Not authorized to mount /dev/sdb1: no administrator approval was given"_s),
         u"Not authorized to mount disk5s1: no administrator approval was given."_s,
         u"disk5s1 için bağlama yetkisi yok: yönetici onayı verilmedi."_s},
        {DiskOperationError::vaultOperationFailed(
             u"hdiutil: Not authorized to attach /home/u/v.dmg: no administrator approval was "
             u"given"_s),
         u"Not authorized to attach the image: no administrator approval was given."_s,
         u"Görüntüyü bağlama yetkisi yok: yönetici onayı verilmedi."_s},
        // The flasher's own refusal is no image tool's: it keeps its words.
        {DiskOperationError::vaultOperationFailed(
             u"Not authorized to write a.img onto /dev/sdb: nothing was written."_s),
         u"Not authorized to write a.img onto /dev/sdb: nothing was written."_s,
         u"Not authorized to write a.img onto /dev/sdb: nothing was written."_s},
        {DiskOperationError::vaultOperationFailed(u"hdiutil: The passphrase is wrong.\n"_s),
         u"The passphrase is wrong."_s, u"Parola yanlış."_s},
        // An eject that waits for another program: not ejected, and who holds it when known.
        {DiskOperationError::ejectDeferred(u"disk9"_s, u"my sleeper (PID 42)"_s),
         u"disk9 is not ejected: it is still in use by my sleeper (PID 42) and will be detached "
         u"when the last user closes it."_s,
         u"disk9 çıkarılmadı: my sleeper (PID 42) onu hâlâ kullanıyor; son kullanan kapattığında "
         u"ayrılacak."_s},
        {DiskOperationError::ejectDeferred(u"disk9"_s, {}),
         u"disk9 is not ejected: it is still in use and will be detached when the last user "
         u"closes it."_s,
         u"disk9 çıkarılmadı: hâlâ kullanımda; son kullanan onu kapattığında ayrılacak."_s},
        {DiskOperationError::ejectDeferred(u"disk9"_s,
                                           u"sleep (PID 42), dm-0, a (PID 7), b (PID 8), c (PID "
                                           u"9) and 3 more"_s),
         u"disk9 is not ejected: it is still in use by sleep (PID 42), dm-0, a (PID 7), b (PID "
         u"8), c (PID 9) and 3 more and will be detached when the last user closes it."_s,
         u"disk9 çıkarılmadı: sleep (PID 42), dm-0, a (PID 7), b (PID 8), c (PID 9) ve 3 tane "
         u"daha onu hâlâ kullanıyor; son kullanan kapattığında ayrılacak."_s},
        // The disk tool's own words after umount's are ours and told in the interface language;
        // umount's stay as it wrote them.
        {DiskOperationError::ejectFailed(
             u"disk4"_s, u"umount: /media/USB: target is busy; in use by sleep (PID 12)"_s),
         u"Could not eject disk4: umount: /media/USB: target is busy; in use by sleep (PID 12)"_s,
         u"disk4 çıkarılamadı: umount: /media/USB: target is busy; kullanan: sleep (PID 12)"_s},
        {DiskOperationError::ejectFailed(u"disk4"_s,
                                         u"umount: /media/USB: target is busy; in use by a (PID "
                                         u"1), b (PID 2), c (PID 3), d (PID 4), e (PID 5) and "
                                         u"12 more"_s),
         u"Could not eject disk4: umount: /media/USB: target is busy; in use by a (PID 1), b "
         u"(PID 2), c (PID 3), d (PID 4), e (PID 5) and 12 more"_s,
         u"disk4 çıkarılamadı: umount: /media/USB: target is busy; kullanan: a (PID 1), b (PID "
         u"2), c (PID 3), d (PID 4), e (PID 5) ve 12 tane daha"_s},
        // A volume in use, as the tool's status says: in Turkish in the app's own words, with
        // its holders; the same words under another status are a tool's, told as they are.
        {DiskOperationError::ejectFailed(u"disk4"_s,
                                         u"/media/USB is busy; in use by sleep (PID 12)"_s, true),
         u"Could not eject disk4: /media/USB is busy; in use by sleep (PID 12)"_s,
         u"disk4 çıkarılamadı: /media/USB kullanımda; kullanan: sleep (PID 12)"_s},
        {DiskOperationError::ejectFailed(u"disk4"_s, u"/media/in\nuse is busy"_s, true),
         u"Could not eject disk4: /media/in\nuse is busy"_s,
         u"disk4 çıkarılamadı: /media/in\nuse kullanımda"_s},
        {DiskOperationError::mountFailed(u"disk4s1"_s, u"/media/USB is busy"_s, true),
         u"Could not mount disk4s1: /media/USB is busy"_s,
         u"disk4s1 bağlanamadı: /media/USB kullanımda"_s},
        {DiskOperationError::ejectFailed(u"disk4"_s, u"/media/USB is busy"_s, false),
         u"Could not eject disk4: /media/USB is busy"_s,
         u"disk4 çıkarılamadı: /media/USB is busy"_s},
        // A file system that does not answer, in the tool's own words: nothing was unmounted.
        {DiskOperationError::ejectFailed(u"disk4"_s,
                                         u"the file system at /media/in\nuse does not answer"_s),
         u"Could not eject disk4: the file system at /media/in\nuse does not answer"_s,
         u"disk4 çıkarılamadı: /media/in\nuse konumundaki dosya sistemi yanıt vermiyor"_s},
    };
    for (const auto& c : cases) {
        // The same error value changes its words when the language changes between reads.
        useLanguage("en");
        EXPECT_EQ(c.error.errorDescription(), c.english);
        useLanguage("tr");
        EXPECT_EQ(c.error.errorDescription(), c.turkish);
        EXPECT_EQ(c.error.localizedDescription(), c.turkish);
    }
}

TEST_F(DiskOperationErrorTest, SpaceErrorFormatsByteCounts)
{
    const auto error = DiskOperationError::insufficientDiskSpace(268'435'456, 1'000'000);
    const QString need = VexaByteFormatter::format(268'435'456);
    const QString have = VexaByteFormatter::format(1'000'000);
    useLanguage("en");
    EXPECT_EQ(error.errorDescription(),
              u"Insufficient free space (need "_s + need + u", available "_s + have + u")."_s);
    EXPECT_FALSE(error.errorDescription().contains(u"268435456"_s));
    useLanguage("tr");
    EXPECT_EQ(error.errorDescription(),
              u"Yetersiz boş alan (gerekli "_s + need + u", mevcut "_s + have + u")."_s);
}

TEST_F(DiskOperationErrorTest, IsAVexaErrorWithItsPayload)
{
    try {
        throw DiskOperationError::ejectFailed(u"disk7"_s, u"busy"_s);
    } catch (const VexaError& error) {
        const auto* disk = dynamic_cast<const DiskOperationError*>(&error);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(disk->errorCase(), DiskOperationError::Case::ejectFailed);
        EXPECT_EQ(disk->identifier(), u"disk7"_s);
        EXPECT_EQ(disk->reason(), u"busy"_s);
    }
}

// Busy is what the disk tool reports by its status, whatever the words: a translated umount
// names no "busy", and a mount path may hold the word in any other failure.
TEST(DiskOperationErrorCause, BusyFromTheToolsStatusTheRestFromTheReasonsForm)
{
    using Cause = DiskOperationError::Cause;
    const struct {
        QString reason;
        bool busy;
        Cause cause;
    } cases[] = {
        {u"umount: /media/USB: target is busy."_s, true, Cause::busy},
        {u"umount: /media/USB: hedef meşgul.; in use by sleep (PID 7)"_s, true, Cause::busy},
        {u""_s, true, Cause::busy},
        {u"umount: /media/busy stick: not mounted."_s, false, Cause::other},
        {u"Error unmounting /dev/sdb1: Device or resource busy"_s, false, Cause::other},
        {u"Not authorized to eject disk5: no administrator approval was given."_s, false,
         Cause::notAuthorized},
        {u"Unable to find disk for disk9"_s, false, Cause::notFound},
        {u"cannot power off /dev/sdb"_s, false, Cause::other},
        {u""_s, false, Cause::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        EXPECT_EQ(DiskOperationError::ejectFailed(u"disk5"_s, c.reason, c.busy).cause(), c.cause);
        EXPECT_EQ(DiskOperationError::mountFailed(u"disk5s1"_s, c.reason, c.busy).cause(),
                  c.cause);
    }
    EXPECT_EQ(DiskOperationError::invalidDiskIdentifier(u"x"_s).cause(), Cause::notFound);
    EXPECT_EQ(DiskOperationError::vaultOperationFailed(u"busy"_s).cause(), Cause::other);
}

TEST(DiskOperationErrorCause, KnowsAWrongPassphraseOnlyFromTheImageTool)
{
    EXPECT_TRUE(DiskOperationError::vaultOperationFailed(u"hdiutil: The passphrase is wrong."_s)
                    .isWrongPassphrase());
    EXPECT_FALSE(DiskOperationError::vaultOperationFailed(u"hdiutil: cannot mount the image"_s)
                     .isWrongPassphrase());
    EXPECT_FALSE(DiskOperationError::mountFailed(u"disk5s1"_s, u"The passphrase is wrong."_s)
                     .isWrongPassphrase());
}

// How a message names a disk or volume: as a person knows it (the volume's label, else the
// drive's name) with the device node beside it; never by the tools' identifier, which means
// nothing here and changes from one attach to the next.
TEST_F(DiskOperationErrorTest, MessagesNameTheDiskWithItsNodeAndLabel)
{
    DiskVolumeInfo labelled;
    labelled.id = u"disk197s1"_s;
    labelled.name = u"WALKSTICK"_s;
    labelled.deviceNode = u"/dev/loop2p1"_s;
    DiskVolumeInfo unlabelled = labelled;
    unlabelled.id = u"disk203s1"_s;
    unlabelled.name = unlabelled.id; // what the scan names a volume without a label
    unlabelled.deviceNode = u"/dev/loop3p1"_s;
    DiskVolumeInfo noNode = labelled;
    noNode.deviceNode.reset();
    PhysicalDiskInfo disk;
    disk.id = u"disk197"_s;
    disk.deviceNode = u"/dev/loop2"_s;
    disk.mediaName = u"Kingston DataTraveler"_s;
    disk.volumes = {labelled};
    PhysicalDiskInfo bareDisk;
    bareDisk.id = u"disk203"_s;
    bareDisk.deviceNode = u"/dev/loop3"_s;
    bareDisk.volumes = {unlabelled};
    const QList<PhysicalDiskInfo> scan = {disk, bareDisk};

    const struct {
        QString identifier; // looked up in the scan
        DiskOperationError error;
        QString name;
        QString english;
        QString turkish;
    } cases[] = {
        {u"disk197s1"_s,
         DiskOperationError::mountFailed(u"disk197s1"_s, u"mount: /media/WALKSTICK: bad"_s),
         u"WALKSTICK (/dev/loop2p1)"_s,
         u"Could not mount WALKSTICK (/dev/loop2p1): mount: /media/WALKSTICK: bad"_s,
         u"WALKSTICK (/dev/loop2p1) bağlanamadı: mount: /media/WALKSTICK: bad"_s},
        {u"disk203s1"_s, DiskOperationError::mountFailed(u"disk203s1"_s, u"bad"_s),
         // Neither a label nor a drive name: the node alone.
         u"/dev/loop3p1"_s, u"Could not mount /dev/loop3p1: bad"_s,
         u"/dev/loop3p1 bağlanamadı: bad"_s},
        {u"disk197"_s, DiskOperationError::ejectFailed(u"disk197"_s, u"Resource busy"_s),
         u"Kingston DataTraveler (/dev/loop2)"_s,
         u"Could not eject Kingston DataTraveler (/dev/loop2): Resource busy"_s,
         u"Kingston DataTraveler (/dev/loop2) çıkarılamadı: Resource busy"_s},
        {u"disk203"_s, DiskOperationError::ejectFailed(u"disk203"_s, u"Not authorized"_s),
         u"/dev/loop3"_s,
         u"Not authorized to eject /dev/loop3: no administrator approval was given."_s,
         u"/dev/loop3 için çıkarma yetkisi yok: yönetici onayı verilmedi."_s},
        // An eject that waits for the disk's last user names the drive as the others do.
        {u"disk197"_s, DiskOperationError::ejectDeferred(u"disk197"_s, u"sleep (PID 42)"_s),
         u"Kingston DataTraveler (/dev/loop2)"_s,
         u"Kingston DataTraveler (/dev/loop2) is not ejected: it is still in use by sleep (PID "
         u"42) and will be detached when the last user closes it."_s,
         u"Kingston DataTraveler (/dev/loop2) çıkarılmadı: sleep (PID 42) onu hâlâ kullanıyor; "
         u"son kullanan kapattığında ayrılacak."_s},
        // Not in the scan: the identifier alone.
        {u"disk9"_s, DiskOperationError::ejectFailed(u"disk9"_s, u"gone"_s), u"disk9"_s,
         u"Could not eject disk9: gone"_s, u"disk9 çıkarılamadı: gone"_s},
    };
    for (const auto& c : cases) {
        const QString name = DiskPersonName::of(scan, c.identifier);
        EXPECT_EQ(name, c.name);
        useLanguage("en");
        EXPECT_EQ(c.error.errorDescription(name), c.english);
        useLanguage("tr");
        EXPECT_EQ(c.error.errorDescription(name), c.turkish);
    }

    // A volume without a label is named by its drive; one without a known node by its name
    // alone; a name that repeats the identifier is no name.
    DiskVolumeInfo unlabelledOnNamedDisk = unlabelled;
    EXPECT_EQ(DiskPersonName::of(unlabelledOnNamedDisk, disk),
              u"Kingston DataTraveler (/dev/loop3p1)"_s);
    EXPECT_EQ(DiskPersonName::of(noNode, disk), u"WALKSTICK"_s);
    EXPECT_EQ(DiskPersonName::of(u"disk4"_s, std::nullopt, u"disk4"_s), u"disk4"_s);
    // In a word (a chip, the NTFS banner): the label, or the identifier with its node.
    EXPECT_EQ(DiskPersonName::title(labelled), u"WALKSTICK"_s);
    EXPECT_EQ(DiskPersonName::title(unlabelled), u"disk203s1 (/dev/loop3p1)"_s);
}
