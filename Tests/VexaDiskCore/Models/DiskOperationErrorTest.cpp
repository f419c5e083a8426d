/*
 * Checks how a failed disk or vault operation is told to a person and how code can tell its cause.
 * An error keeps its case, an identifier and a reason, which is either a tool's free text or a
 * DiskToolReason made of codes with arguments; the sentence is put together when it is read, in
 * the language of that moment. The tests build errors, switch the language through the environment
 * and compare the wording. Others check the cause, the naming of a disk by label and node, and
 * that no English sentence survives in Turkish.
 */
#include "Models/DiskOperationError.h"
#include "Engine/EncryptedVaultEngine.h"
#include "Models/DiskPersonName.h"
#include "Utilities/VexaByteFormatter.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// No stored language choice (a private HOME), so the interface language follows $LANGUAGE.
class DiskOperationErrorTest : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so the last value set stays in force for every
    // later read. A test that compares wording therefore sets the language right before each read
    // and does not rely on an earlier setting.
    static void useLanguage(const char* code) { qputenv("LANGUAGE", code); }

private:
    // googletest builds a new fixture object for each TEST_F, so these two members are created
    // anew for every test that uses the fixture. The tests of causes are plain TESTs without it,
    // since what they compare does not depend on the interface language.
    vexa::test::TempHome home_;
    vexa::test::ScopedEnv language_{"LANGUAGE"};
};

// A reason the disk tool gave in its own forms.
DiskToolReason toolSaid(QList<DiskToolReason::Part> parts)
{
    // Each part is a code with its arguments, and the parts are joined with "; " in the order
    // given. For example busy with /media/USB, then in-use-by with sleep (PID 12), reads
    // "/media/USB is busy; in use by sleep (PID 12)" in English.
    return DiskToolReason(std::move(parts));
}

} // namespace

TEST_F(DiskOperationErrorTest, WordsEachCaseInEnglishAndTurkish)
{
    // Flash reasons are joined with " · ", one stands without a separator, and none gives an empty
    // text. They read the same in both languages because the error passes on the texts it was
    // given. In the refused authorizations the error's own identifier is used: the tool says
    // /dev/sdb, the message says disk5.
    const struct {
        // The form of the reason decides whether it can be translated. Free text is kept as
        // written after a translated opening, even when the busy flag is true, as the row with
        // "/media/USB is busy" shows. The same words given as the code busy become Turkish. A few
        // known sentences, such as the refused authorization and the wrong passphrase, are
        // recognised in free text too.
        DiskOperationError error;
        // For a deferred eject the codes win over the text beside them: the row with the line
        // break passes "a\012b" as text and a real newline in its code, and the newline is what
        // appears. With an empty holder and no codes, the clause naming the users is left out
        // altogether.
        QString english;
        // Turkish puts the arguments elsewhere in the sentence, so each code needs a full pattern
        // per language instead of a translated prefix. The further holders show it: "and 3 more"
        // becomes "ve 3 tane daha", which needs the number as an argument of its own and not as
        // part of the list.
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
        {DiskOperationError::ejectDeferred(
             u"disk9"_s, u"sleep (PID 42), dm-0, a (PID 7), b (PID 8), c (PID 9) and 3 more"_s,
             toolSaid({{u"deferred-by-more"_s,
                        {u"disk9"_s, u"sleep (PID 42), dm-0, a (PID 7), b (PID 8), c (PID 9)"_s,
                         u"3"_s}}})),
         u"disk9 is not ejected: it is still in use by sleep (PID 42), dm-0, a (PID 7), b (PID "
         u"8), c (PID 9) and 3 more and will be detached when the last user closes it."_s,
         u"disk9 çıkarılmadı: sleep (PID 42), dm-0, a (PID 7), b (PID 8), c (PID 9) ve 3 tane "
         u"daha onu hâlâ kullanıyor; son kullanan kapattığında ayrılacak."_s},
        // A holder whose name holds a line break: the tool's line escapes it, its account gives
        // the name whole.
        {DiskOperationError::ejectDeferred(
             u"disk9"_s, u"a\\012b (PID 42)"_s,
             toolSaid({{u"deferred-by"_s, {u"disk9"_s, u"a\nb (PID 42)"_s}}})),
         u"disk9 is not ejected: it is still in use by a\nb (PID 42) and will be detached when "
         u"the last user closes it."_s,
         u"disk9 çıkarılmadı: a\nb (PID 42) onu hâlâ kullanıyor; son kullanan kapattığında "
         u"ayrılacak."_s},
        // Words that are not in the disk tool's own forms (umount's, an older tool's) stay as
        // they were written, all of them.
        {DiskOperationError::ejectFailed(
             u"disk4"_s, u"umount: /media/USB: target is busy; in use by sleep (PID 12)"_s),
         u"Could not eject disk4: umount: /media/USB: target is busy; in use by sleep (PID 12)"_s,
         u"disk4 çıkarılamadı: umount: /media/USB: target is busy; in use by sleep (PID 12)"_s},
        {DiskOperationError::ejectFailed(u"disk4"_s,
                                         u"umount: /media/USB: target is busy; in use by a (PID "
                                         u"1), b (PID 2), c (PID 3), d (PID 4), e (PID 5) and "
                                         u"12 more"_s),
         u"Could not eject disk4: umount: /media/USB: target is busy; in use by a (PID 1), b "
         u"(PID 2), c (PID 3), d (PID 4), e (PID 5) and 12 more"_s,
         u"disk4 çıkarılamadı: umount: /media/USB: target is busy; in use by a (PID 1), b (PID "
         u"2), c (PID 3), d (PID 4), e (PID 5) and 12 more"_s},
        // A volume in use, in the tool's own forms: in Turkish, with its holders; the same words
        // without their forms are a tool's, told as they are.
        {DiskOperationError::ejectFailed(
             u"disk4"_s,
             toolSaid({{u"busy"_s, {u"/media/USB"_s}}, {u"in-use-by"_s, {u"sleep (PID 12)"_s}}})),
         u"Could not eject disk4: /media/USB is busy; in use by sleep (PID 12)"_s,
         u"disk4 çıkarılamadı: /media/USB kullanımda; kullanan: sleep (PID 12)"_s},
        {DiskOperationError::ejectFailed(u"disk4"_s,
                                         toolSaid({{u"busy"_s, {u"/media/in\nuse"_s}}})),
         u"Could not eject disk4: /media/in\nuse is busy"_s,
         u"disk4 çıkarılamadı: /media/in\nuse kullanımda"_s},
        {DiskOperationError::mountFailed(u"disk4s1"_s, toolSaid({{u"busy"_s, {u"/media/USB"_s}}})),
         u"Could not mount disk4s1: /media/USB is busy"_s,
         u"disk4s1 bağlanamadı: /media/USB kullanımda"_s},
        {DiskOperationError::ejectFailed(u"disk4"_s, u"/media/USB is busy"_s, true),
         u"Could not eject disk4: /media/USB is busy"_s,
         u"disk4 çıkarılamadı: /media/USB is busy"_s},
        // A file system that does not answer, in the tool's own words: nothing was unmounted.
        {DiskOperationError::ejectFailed(u"disk4"_s,
                                         toolSaid({{u"no-answer"_s, {u"/media/in\nuse"_s}}})),
         u"Could not eject disk4: the file system at /media/in\nuse does not answer"_s,
         u"disk4 çıkarılamadı: /media/in\nuse konumundaki dosya sistemi yanıt vermiyor"_s},
        // A mount whose use the kernel did not tell in time, its file system answering.
        {DiskOperationError::ejectFailed(u"disk4"_s,
                                         toolSaid({{u"use-unknown"_s, {u"/media/in\nuse"_s}}})),
         u"Could not eject disk4: the kernel did not tell in time whether /media/in\nuse is in "
         u"use"_s,
         u"disk4 çıkarılamadı: çekirdek, /media/in\nuse konumunun kullanımda olup olmadığını "
         u"zamanında bildirmedi"_s},
        // A umount that writes nothing for long, and the accounts of a stopped eject.
        {DiskOperationError::ejectFailed(u"disk4"_s,
                                         toolSaid({{u"umount-no-answer"_s, {u"/media/USB"_s}}})),
         u"Could not eject disk4: umount does not answer for /media/USB; the disk stays attached"_s,
         u"disk4 çıkarılamadı: umount, /media/USB için yanıt vermiyor; disk bağlı kalıyor"_s},
        {DiskOperationError::ejectFailed(u"disk4"_s, toolSaid({{u"stopped-before-unmount"_s, {}}})),
         u"Could not eject disk4: stopped before anything was unmounted"_s,
         u"disk4 çıkarılamadı: durduruldu; hiçbir birim ayrılmadı"_s},
        {DiskOperationError::ejectFailed(u"disk4"_s,
                                         toolSaid({{u"stopped-unmounted-going-on"_s,
                                                    {u"/media/A, /media/B"_s, u"/media/C"_s}}})),
         u"Could not eject disk4: stopped part way; unmounted: /media/A, /media/B; the unmount of "
         u"/media/C goes on"_s,
         u"disk4 çıkarılamadı: yarıda durduruldu; ayrılanlar: /media/A, /media/B; /media/C "
         u"ayrılması sürüyor"_s},
        {DiskOperationError::ejectFailed(u"disk4"_s,
                                         toolSaid({{u"stopped-unmounted"_s, {u"/media/A"_s}}})),
         u"Could not eject disk4: stopped part way; unmounted: /media/A"_s,
         u"disk4 çıkarılamadı: yarıda durduruldu; ayrılanlar: /media/A"_s},
        {DiskOperationError::ejectFailed(u"disk4"_s,
                                         toolSaid({{u"stopped-going-on"_s, {u"/media/C"_s}}})),
         u"Could not eject disk4: stopped part way; the unmount of /media/C goes on"_s,
         u"disk4 çıkarılamadı: yarıda durduruldu; /media/C ayrılması sürüyor"_s},
        {DiskOperationError::ejectFailed(u"disk4"_s,
                                         toolSaid({{u"stopped-detach-armed"_s, {u"disk4"_s}}})),
         u"Could not eject disk4: stopped part way; its volumes are unmounted and disk4 will be "
         u"detached when its last user closes it"_s,
         u"disk4 çıkarılamadı: yarıda durduruldu; birimleri ayrıldı, disk4 ise son kullanan onu "
         u"kapattığında ayrılacak"_s},
    };
    // Without a name passed in, the sentence uses the error's bare identifier, as all these rows
    // expect. Naming a disk by its label is checked in a later test.
    for (const auto& c : cases) {
        // The same error value changes its words when the language changes between reads.
        useLanguage("en");
        EXPECT_EQ(c.error.errorDescription(), c.english);
        useLanguage("tr");
        EXPECT_EQ(c.error.errorDescription(), c.turkish);
        // Read while Turkish is still set, so this shows that localizedDescription follows the
        // chosen language as well and is not a fixed English text.
        EXPECT_EQ(c.error.localizedDescription(), c.turkish);
    }
}

TEST_F(DiskOperationErrorTest, SpaceErrorFormatsByteCounts)
{
    // The first number is the space needed and the second the space available; 268,435,456 bytes
    // is 256 × 1024 × 1024. The two differ, so swapping them in the sentence would fail the test.
    const auto error = DiskOperationError::insufficientDiskSpace(268'435'456, 1'000'000);
    // Both sizes are formatted once, before a language is set, and expected unchanged in both
    // sentences. A formatter whose output followed the interface language would need these lines
    // repeated for each language.
    const QString need = VexaByteFormatter::format(268'435'456);
    const QString have = VexaByteFormatter::format(1'000'000);
    useLanguage("en");
    EXPECT_EQ(error.errorDescription(),
              u"Insufficient free space (need "_s + need + u", available "_s + have + u")."_s);
    // The raw digits must not appear anywhere, which rules out a message that shows the byte count
    // beside the formatted size.
    EXPECT_FALSE(error.errorDescription().contains(u"268435456"_s));
    useLanguage("tr");
    EXPECT_EQ(error.errorDescription(),
              u"Yetersiz boş alan (gerekli "_s + need + u", mevcut "_s + have + u")."_s);
}

TEST_F(DiskOperationErrorTest, IsAVexaErrorWithItsPayload)
{
    // Caught through a reference to the base class, so the thrown object keeps its full type and
    // the cast below can reach it. Catching by value would cut it down to the base and lose the
    // identifier and the reason.
    try {
        throw DiskOperationError::ejectFailed(u"disk7"_s, u"busy"_s);
    } catch (const VexaError& error) {
        const auto* disk = dynamic_cast<const DiskOperationError*>(&error);
        // This has to stop the test on failure, because the next lines read through the pointer.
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
    // The flag alone makes a cause busy: it does so with a Turkish text and with no text at all.
    // Without it even "Device or resource busy" is other. Two causes are still read from the words
    // when the flag is false: the refused authorization and the disk that could not be found.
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
        // A mount must be judged by the same rules as an eject, so every row is put through both
        // kinds of error.
        EXPECT_EQ(DiskOperationError::mountFailed(u"disk5s1"_s, c.reason, c.busy).cause(), c.cause);
    }
    // A reason in the tool's own forms says its cause by its codes, whatever words it holds.
    const struct {
        // The arguments must not influence the cause. The code not-found holds the words "Not
        // authorized" and is still notFound, and cannot-open holds "Device or resource busy" and
        // is still other. A namespace that could not be checked counts as busy, although none of
        // its text says so.
        DiskToolReason reason;
        Cause cause;
    } coded[] = {
        {toolSaid({{u"busy"_s, {u"/media/stick"_s}}}), Cause::busy},
        {toolSaid({{u"namespace-unchecked"_s, {u"/run/netns/box"_s}}}), Cause::busy},
        {toolSaid({{u"not-found"_s, {u"Not authorized"_s}}}), Cause::notFound},
        {toolSaid({{u"mount-failed"_s, {u"/media/busy"_s}}}), Cause::other},
        {toolSaid({{u"cannot-open"_s, {u"/dev/sdb"_s, u"Device or resource busy"_s}}}),
         Cause::other},
    };
    for (const auto& c : coded) {
        // english() gives the reason's wording whatever the interface language is, so a failing
        // row can be recognised by its text in the output.
        SCOPED_TRACE(c.reason.english().toStdString());
        EXPECT_EQ(DiskOperationError::ejectFailed(u"disk5"_s, c.reason).cause(), c.cause);
        EXPECT_EQ(DiskOperationError::mountFailed(u"disk5s1"_s, c.reason).cause(), c.cause);
    }
    // A malformed identifier has no tool's reason behind it, so its case alone gives the cause,
    // the same one as for a disk that is not there. A vault failure stays other even when its
    // whole text is "busy".
    EXPECT_EQ(DiskOperationError::invalidDiskIdentifier(u"x"_s).cause(), Cause::notFound);
    EXPECT_EQ(DiskOperationError::vaultOperationFailed(u"busy"_s).cause(), Cause::other);
}

TEST(DiskOperationErrorCause, KnowsAWrongPassphraseOnlyFromTheImageTool)
{
    // Two things must hold together: the error is a vault failure and its text is the passphrase
    // sentence. The second check changes the sentence and the third changes the kind of error, and
    // each alone is enough to make the answer false.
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
    // Copied from the labelled volume and then changed field by field, so whatever is not set here
    // stays equal between the two. The name has to be set to the new id, since a name equal to the
    // identifier is how a missing label is recognised.
    DiskVolumeInfo unlabelled = labelled;
    unlabelled.id = u"disk203s1"_s;
    unlabelled.name = unlabelled.id; // what the scan names a volume without a label
    unlabelled.deviceNode = u"/dev/loop3p1"_s;
    // A separate copy, so clearing the node leaves the labelled volume alone. It is not part of
    // the scan and serves only the direct call near the end of the test.
    DiskVolumeInfo noNode = labelled;
    noNode.deviceNode.reset();
    PhysicalDiskInfo disk;
    disk.id = u"disk197"_s;
    disk.deviceNode = u"/dev/loop2"_s;
    disk.mediaName = u"Kingston DataTraveler"_s;
    disk.volumes = {labelled};
    // This drive has no media name and its volume no label, so nothing readable is left for either
    // one and the messages fall back to the device node.
    PhysicalDiskInfo bareDisk;
    bareDisk.id = u"disk203"_s;
    bareDisk.deviceNode = u"/dev/loop3"_s;
    bareDisk.volumes = {unlabelled};
    // Volumes and drives are looked up by identifier in this one list: disk197s1 is found among
    // the volumes of the first drive, disk197 is the drive itself.
    const QList<PhysicalDiskInfo> scan = {disk, bareDisk};

    const struct {
        QString identifier; // looked up in the scan
        // Replacing the identifier inside a reason goes by argument, not by searching the finished
        // sentence. In the still-held row the argument disk197 turns into the drive's name, while
        // the holder "disk197 (PID 4)", a program that happens to be called the same, keeps its
        // words.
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
        // The disk tool's reason names the disk by its identifier: it is named so there too
        // (a mount point that holds the same text is no identifier, and stays).
        {u"disk197"_s,
         DiskOperationError::ejectFailed(
             u"disk197"_s, DiskToolReason({{u"still-held"_s, {u"disk197"_s}},
                                           {u"in-use-by"_s, {u"disk197 (PID 4)"_s}}})),
         u"Kingston DataTraveler (/dev/loop2)"_s,
         u"Could not eject Kingston DataTraveler (/dev/loop2): Disk Kingston DataTraveler "
         u"(/dev/loop2) is still in use; it was not ejected; in use by disk197 (PID 4)"_s,
         u"Kingston DataTraveler (/dev/loop2) çıkarılamadı: Kingston DataTraveler (/dev/loop2) "
         u"diski hâlâ kullanımda; çıkarılmadı; kullanan: disk197 (PID 4)"_s},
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
        // The name is worked out first and then handed to the error, which does not look at the
        // scan itself. For disk203s1 the label equals the id and the drive has no name, so the
        // name is /dev/loop3p1 and the message becomes "Could not mount /dev/loop3p1: bad".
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
    // The two halves come from different objects: the name from the drive, the node from the
    // volume. That is why the result shows loop3p1 although the drive passed in is /dev/loop2.
    EXPECT_EQ(DiskPersonName::of(unlabelledOnNamedDisk, disk),
              u"Kingston DataTraveler (/dev/loop3p1)"_s);
    // The drive does have a node here, but it is not borrowed for the volume: /dev/loop2 beside
    // the label would point at the whole disk instead of the partition.
    EXPECT_EQ(DiskPersonName::of(noNode, disk), u"WALKSTICK"_s);
    // The last argument is a name equal to the identifier. It is ignored, so the result is "disk4"
    // once and not a name with its own repetition.
    EXPECT_EQ(DiskPersonName::of(u"disk4"_s, std::nullopt, u"disk4"_s), u"disk4"_s);
    // In a word (a chip, the NTFS banner): the label, or the identifier with its node.
    EXPECT_EQ(DiskPersonName::title(labelled), u"WALKSTICK"_s);
    // Unlike the names in messages, a title takes only the volume and so cannot fall back to the
    // drive's name. Without a label it keeps the identifier and puts the node beside it.
    EXPECT_EQ(DiskPersonName::title(unlabelled), u"disk203s1 (/dev/loop3p1)"_s);
}

namespace {

// The English words of `text` that carry a sentence (no name of a device, path, program or
// tool uses them in the rows below).
QStringList englishWordsIn(const QString& text)
{
    // Entries must be in lower case, because each word is lowered before the lookup. A Turkish
    // word spelled like an entry would be reported as well, for instance "on" (ten), so check both
    // languages before adding one.
    static const QSet<QString> english = {
        u"is"_s,       u"the"_s,     u"a"_s,         u"an"_s,          u"in"_s,        u"at"_s,
        u"by"_s,       u"of"_s,      u"to"_s,        u"on"_s,          u"for"_s,       u"and"_s,
        u"it"_s,       u"this"_s,    u"no"_s,        u"not"_s,         u"cannot"_s,    u"could"_s,
        u"still"_s,    u"mounted"_s, u"busy"_s,      u"another"_s,     u"namespace"_s, u"kept"_s,
        u"use"_s,      u"image"_s,   u"encrypted"_s, u"password"_s,    u"needed"_s,    u"open"_s,
        u"attached"_s, u"unable"_s,  u"find"_s,      u"holds"_s,       u"running"_s,   u"ejected"_s,
        u"eject"_s,    u"mount"_s,   u"file"_s,      u"errors"_s,      u"found"_s,     u"kernel"_s,
        u"has"_s,      u"be"_s,      u"was"_s,       u"more"_s,        u"detach"_s,    u"power"_s,
        u"off"_s,      u"volume"_s,  u"partition"_s, u"whole"_s,       u"flush"_s,     u"lock"_s,
        u"failed"_s,   u"wrong"_s,   u"system"_s,    u"interrupted"_s, u"created"_s,
    };
    QStringList found;
    // \p{L} takes in the letters beyond ASCII, which keeps Turkish words whole. With [a-z] the
    // word "için" would break at the ç and leave "in", which is in the set and would be reported
    // by mistake. Digits and punctuation end a word, so loop4p1 yields "loop" and "p".
    static const QRegularExpression word(u"\\p{L}+"_s);
    for (const QRegularExpressionMatch& m : word.globalMatch(text))
        if (english.contains(m.captured().toLower()))
            found << m.captured();
    // The words come back in the order and spelling of the text, repeats included, so a failed
    // comparison shows which part was left in English.
    return found;
}

} // namespace

// Every reason an eject, a mount or a vault and image action can end with, as the disk tool and
// the image tool word it (with the status that goes with it): in Turkish no English sentence is
// left, only the names it holds (devices, paths, programs, the system's words for an error).
TEST_F(DiskOperationErrorTest, EveryEjectAndVaultReasonIsTurkishInTurkish)
{
    // The image tool as the vault engine runs it: its words, and its status.
    QTemporaryDir dir;
    // Writes a small shell script in place of the image tool and lets the real engine run it. The
    // script reads its input to the end, so the passphrase can be written without hitting a closed
    // pipe, then puts the line on stderr and exits with the given status. The words stand between
    // single quotes in the script, so they must not hold one themselves.
    const auto byImageTool = [&](const QString& words, int status) {
        const QString tool = vexa::test::writeScript(
            dir.filePath(u"hdiutil"_s), (u"cat > /dev/null\nprintf '%s\\n' 'hdiutil: "_s + words +
                                         u"' >&2\nexit "_s + QString::number(status))
                                            .toUtf8());
        try {
            EncryptedVaultEngine(tool).attachImage(dir.filePath(u"Kasa.img"_s), u"secret1"_s);
        } catch (const DiskOperationError& e) {
            // Returned by value, because the exception object ends with the handler. The error is
            // exactly what the engine made of the script's words and status.
            return e;
        }
        // Reached only when the engine takes the failing script for a success. The placeholder
        // reads the same in both languages and holds the word "attached", so the row then fails
        // the checks below and does not pass unnoticed.
        return DiskOperationError::vaultOperationFailed(u"<attached>"_s);
    };
    // The first argument lists the holders by name and the second counts the others. Used in two
    // rows, it puts the words for "and 4 more" to the test after two different opening reasons.
    const DiskToolReason::Part inUse{u"in-use-by-more"_s,
                                     {u"sleep (PID 12), bash (PID 13)"_s, u"4"_s}};
    struct Case {
        const char* what;
        // Rows built from codes can be worded in either language at any time. Rows that go through
        // the engine may already have been worded when they were made, which is why the error is
        // stored here and the whole table is built once per language.
        DiskOperationError error;
        // The names the Turkish text keeps as they are (system words of an error among them).
        QStringList names;
    };
    // Made in the language being read: an engine words what it says of its own then.
    const auto cases = [&] {
        // Called once per language, so each row that goes through the image tool runs its script
        // twice. The rows must come out in the same order both times, because the loop below pairs
        // the two tables by index.
        return std::vector<Case>{
            {"mounted in another mount namespace, a process in it",
             DiskOperationError::ejectFailed(
                 u"disk4"_s,
                 toolSaid({{u"kept-in-namespace"_s, {u"/dev/sdb1"_s, u"/mnt/usb"_s}}, inUse})),
             {}},
            {"mounted in another mount namespace, kept by a file",
             DiskOperationError::ejectFailed(
                 u"disk4"_s,
                 toolSaid({{u"kept-in-namespace-by"_s,
                            {u"/dev/sdb1"_s, u"/mnt/usb stick"_s, u"/run/netns/box"_s}}})),
             {u"/mnt/usb stick"_s}},
            {"a kept namespace that could not be checked",
             DiskOperationError::ejectFailed(
                 u"disk4"_s, toolSaid({{u"namespace-no-answer"_s, {u"/proc/812/root/keep"_s}}})),
             {}},
            {"a volume in use",
             DiskOperationError::ejectFailed(u"disk4"_s,
                                             toolSaid({{u"busy"_s, {u"/media/USB"_s}}, inUse})),
             {}},
            {"a disk it cannot find",
             DiskOperationError::ejectFailed(u"disk4"_s,
                                             toolSaid({{u"not-found"_s, {u"disk4"_s}}})),
             {}},
            {"the running system",
             DiskOperationError::ejectFailed(u"disk0"_s,
                                             toolSaid({{u"system-eject"_s, {u"disk0"_s}}})),
             {}},
            {"the running system, unmounted",
             DiskOperationError::ejectFailed(u"disk0"_s,
                                             toolSaid({{u"system-unmount"_s, {u"disk0"_s}}})),
             {}},
            {"not ejectable",
             DiskOperationError::ejectFailed(u"disk0"_s,
                                             toolSaid({{u"not-ejectable"_s, {u"disk0"_s}}})),
             {}},
            {"a loop device that does not let go",
             DiskOperationError::ejectFailed(
                 u"disk4"_s,
                 toolSaid({{u"cannot-detach"_s, {u"/dev/loop4"_s, u"Device or resource busy"_s}}})),
             {u"Device or resource busy"_s}},
            {"a partition that stays",
             DiskOperationError::ejectFailed(
                 u"disk4"_s, toolSaid({{u"cannot-remove-partition"_s,
                                        {u"loop4p1"_s, u"Device or resource busy"_s}}})),
             {u"Device or resource busy"_s}},
            {"a device that cannot be opened",
             DiskOperationError::ejectFailed(
                 u"disk4"_s,
                 toolSaid({{u"cannot-open"_s, {u"/dev/sdb"_s, u"No such device or address"_s}}})),
             {u"No such device or address"_s}},
            {"a drive that does not power off",
             DiskOperationError::ejectFailed(u"disk4"_s,
                                             toolSaid({{u"cannot-power-off"_s, {u"/dev/sdb"_s}}})),
             {}},
            {"a drive that refuses the eject",
             DiskOperationError::ejectFailed(
                 u"disk4"_s,
                 toolSaid({{u"cannot-eject"_s, {u"/dev/sr0"_s, u"Input/output error"_s}}})),
             {u"Input/output error"_s}},
            {"an encrypted volume that stays open",
             DiskOperationError::ejectFailed(u"disk4"_s,
                                             toolSaid({{u"cannot-lock"_s, {u"dm-0"_s}}})),
             {}},
            {"a cache that cannot be written",
             DiskOperationError::ejectFailed(u"disk4"_s,
                                             toolSaid({{u"cannot-flush"_s, {u"/dev/sdb"_s}}})),
             {}},
            {"a whole disk to mount",
             DiskOperationError::mountFailed(u"disk4"_s,
                                             toolSaid({{u"partitioned-mount"_s, {u"disk4"_s}}})),
             {}},
            {"nothing to mount",
             DiskOperationError::mountFailed(u"disk4s1"_s,
                                             toolSaid({{u"no-file-system"_s, {u"disk4s1"_s}}})),
             {}},
            {"an eject that waits",
             DiskOperationError::ejectDeferred(u"disk4"_s, u"sleep (PID 12)"_s),
             {}},
            {"no device-mapper",
             byImageTool(u"cannot attach an encrypted image: this kernel has no device-mapper "
                         u"(dm-crypt)"_s,
                         4),
             {u"device-mapper (dm-crypt)"_s}},
            {"an image that does not mount", byImageTool(u"cannot mount the image"_s, 1), {}},
            {"an encrypted image without its password",
             byImageTool(u"this image is encrypted: a password is needed (-stdinpass)"_s, 1),
             {}},
            {"cryptsetup refused",
             byImageTool(u"cannot open the encrypted image (cryptsetup failed)"_s, 1),
             {u"cryptsetup"_s}},
            {"not an image", byImageTool(u"/srv/Kasa.img: not an image file"_s, 1), {}},
            {"no loop device", byImageTool(u"cannot attach a loop device"_s, 1), {}},
            {"a wrong passphrase", byImageTool(u"The passphrase is wrong."_s, 1), {}},
            {"an image in use",
             DiskOperationError::vaultOperationFailed(
                 u"/srv/Kasa.img: the image is open in another program; close it before compacting"_s),
             {}},
            {"an attached image",
             DiskOperationError::vaultOperationFailed(
                 u"/srv/Kasa.img: the image is attached; detach it before compacting"_s),
             {}},
            {"a damaged header",
             DiskOperationError::vaultOperationFailed(
                 u"/srv/Kasa.img: the encryption header is damaged"_s),
             {}},
            {"a file system with errors",
             DiskOperationError::vaultOperationFailed(
                 u"/srv/Kasa.img: the file system check found errors"_s),
             {}},
            {"an interrupted creation",
             DiskOperationError::vaultOperationFailed(u"interrupted; no image was created"_s),
             {}},
        };
    };
    // The language has to be set before the table is built and not only before it is read.
    // Otherwise a text the engine words while throwing would be in the wrong language, and the
    // comparison of the two tables would mean nothing.
    useLanguage("en");
    const std::vector<Case> inEnglish = cases();
    useLanguage("tr");
    const std::vector<Case> inTurkish = cases();
    for (size_t i = 0; i < inTurkish.size(); ++i) {
        const Case& c = inTurkish[i];
        SCOPED_TRACE(c.what);
        // Set again for every row, because the previous round left the language at Turkish.
        useLanguage("en");
        const QString english = inEnglish[i].error.errorDescription();
        useLanguage("tr");
        QString turkish = c.error.errorDescription();
        // Catches a message that was passed through untouched. It is not enough alone: "disk4
        // çıkarılamadı: /media/USB is busy" differs from its English form although the reason is
        // untranslated, and there the search for "is" and "busy" below finds it.
        EXPECT_NE(turkish, english);
        for (const QString& name : c.names) {
            // Checked before the removal, because removing a text that is not there does nothing
            // and would hide a lost name.
            EXPECT_TRUE(turkish.contains(name)) << turkish.toStdString();
            // The system's own error words may stay in English, so they are taken out before the
            // search. Without this "Device or resource busy" would be reported for "busy" and "No
            // such device or address" for "No".
            turkish.remove(name);
        }
        // Compared with an empty list and not just tested for emptiness, so a failure prints the
        // English words that were found next to the sentence that is left.
        EXPECT_EQ(englishWordsIn(turkish), QStringList()) << turkish.toStdString();
    }
}
