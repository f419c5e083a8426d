/*
 * Pins down the text, symbol names and flags that the LockResolverPresenter functions derive from
 * volumes, processes and scan facts, in English and Turkish. The inputs are structs built by hand,
 * so no case needs a mounted disk or a running scan. Several tests are tables: a row holds the
 * input beside the full expected value, and a loop at the end compares them. The largest table
 * feeds verdict() and settles which fact wins when several are set at once. The tests share no
 * state and can run in any order. Strings are compared exactly, so a change of wording in the
 * presenter has to be made here as well.
 */
#include "Views/Presenters/LockResolverPresenter.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace LockResolverPresenter;

namespace {

// With the two flags left at their defaults this is an external volume that is no disk image. A
// mountPoint of std::nullopt stands for a volume that is not mounted. The device node is not set
// here, so a test that needs one assigns it afterwards.
DiskVolumeInfo volume(const QString& id, const QString& name, std::optional<QString> mountPoint,
                      bool internal = false, bool image = false)
{
    DiskVolumeInfo v;
    v.id = id;
    v.name = name;
    v.mountPoint = std::move(mountPoint);
    v.isInternal = internal;
    v.isDiskImage = image;
    return v;
}

// Only the pid and the name differ between cases, since the rows are classified by these two. The
// descriptor is fixed at 12r, which the row test expects back as "FD: 12r", so changing it here
// breaks that test.
VolumeLockProcess process(qint32 pid, const QString& name)
{
    return VolumeLockProcess(pid, name, {}, QStringLiteral("12r"), QStringLiteral("/media/x/f"),
                             QStringLiteral("me"));
}

} // namespace

TEST(LockResolverPresenter, PlaceholderIsALinuxMountPath)
{
    // Each language has its own placeholder text, so both are checked. /Volumes is where macOS
    // mounts disks; a placeholder that mentions it would show Linux users a path they do not have.
    for (VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
        const QString text = pathPlaceholder(language);
        EXPECT_TRUE(text.startsWith(QStringLiteral("/media/"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("/Volumes"))) << text.toStdString();
    }
    // The two texts must differ, so a Turkish placeholder that fell back to the English one fails
    // here although it passes the checks in the loop.
    EXPECT_NE(pathPlaceholder(VexaLanguage::en), pathPlaceholder(VexaLanguage::tr));
}

// The field shows the path as the chips, rows and verdict do; an edit keeps the exact bytes of
// what it did not touch, and takes what was typed as typed.
TEST(LockResolverPresenter, ThePathFieldShowsEscapesAndAnEditKeepsTheBytesItLeft)
{
    const QString ff = QString(QChar(char16_t(0xDCFF)));
    // The path holds two characters that cannot be shown as they are: the undecodable byte and
    // U+202E, the right-to-left override, which is invisible and would reverse the text after it.
    // The C++ escape takes exactly four hex digits, so the "tl" behind it is plain text.
    const QString path = QStringLiteral("/media/caf") + ff + QStringLiteral("/r\u202Etl");
    EXPECT_EQ(pathFieldText(path), QStringLiteral("/media/caf\\xff/r\\u202etl"));
    // Here edited is what the field holds after a change to the text above, and expected is the
    // path to keep. The same four characters \xff mean a byte when they are left over from the
    // shown path and plain text when they were typed, so the edited text alone cannot settle it
    // and the old path has to be passed too. For example, changing /media to /mnt leaves both
    // escapes untouched, and both turn back into the original characters.
    const struct {
        const char* what;
        QString edited;
        QString expected;
    } cases[] = {
        {"unedited", QStringLiteral("/media/caf\\xff/r\\u202etl"), path},
        {"a folder added at the end", QStringLiteral("/media/caf\\xff/r\\u202etl/sub"),
         path + QStringLiteral("/sub")},
        {"the start changed", QStringLiteral("/mnt/caf\\xff/r\\u202etl"),
         QStringLiteral("/mnt/caf") + ff + QStringLiteral("/r\u202Etl")},
        {"the last part cut off", QStringLiteral("/media/caf\\xff"),
         QStringLiteral("/media/caf") + ff},
        {"a letter typed between two escapes", QStringLiteral("/media/caf\\xffX/r\\u202etl"),
         QStringLiteral("/media/caf") + ff + QStringLiteral("X/r\u202Etl")},
        {"an escape broken: what is left of it is text",
         QStringLiteral("/media/caf\\xf/r\\u202etl"), QStringLiteral("/media/caf\\xf/r\u202Etl")},
        {"an escape typed is text", QStringLiteral("/media/x\\xff"),
         QStringLiteral("/media/x\\xff")},
        {"everything replaced", QStringLiteral("/home"), QStringLiteral("/home")},
        {"emptied", QString(), QString()},
    };
    // Each case starts from the same path, so no edit builds on the one before it. The label is
    // printed on failure, as the escaped strings alone are hard to tell apart.
    for (const auto& c : cases)
        EXPECT_EQ(pathAfterFieldEdit(path, c.edited), c.expected) << c.what;
    // A path shown as it is edits as plain text.
    EXPECT_EQ(pathAfterFieldEdit(QStringLiteral("/media/USB"), QStringLiteral("/media/USB2")),
              QStringLiteral("/media/USB2"));
    // With an empty old path there are no bytes to keep, so the whole text counts as typed.
    EXPECT_EQ(pathAfterFieldEdit(QString(), QStringLiteral("/a")), QStringLiteral("/a"));
}

TEST(LockResolverPresenter, QuickPicksSkipRootAndUnmountedKeepOrderAndMarkTheTarget)
{
    // Two of the five must drop out: sda2 because it is mounted at the root and sdc1 because it
    // has no mount point. That leaves sdb1, sda3 and loop0p1, in this order. Two of those three
    // share the name USB, so a match by name would mark both as the target.
    const QList<DiskVolumeInfo> volumes{
        volume(QStringLiteral("sda2"), QStringLiteral("System"), QStringLiteral("/"), true),
        volume(QStringLiteral("sdb1"), QStringLiteral("USB"), QStringLiteral("/media/me/USB")),
        volume(QStringLiteral("sdc1"), QStringLiteral("Off"), std::nullopt),
        volume(QStringLiteral("sda3"), QStringLiteral("Home"), QStringLiteral("/home"), true),
        volume(QStringLiteral("loop0p1"), QStringLiteral("USB"), QStringLiteral("/media/me/USB1"),
               false, true),
    };
    // The target is the mount point of sdb1. It is also a prefix of /media/me/USB1, so comparing
    // by prefix would wrongly mark loop0p1 as well.
    const QList<QuickPick> picks = quickPicks(volumes, QStringLiteral("/media/me/USB"));
    // ASSERT rather than EXPECT: the checks below index the list up to 2, and with fewer picks
    // they would read past its end.
    ASSERT_EQ(picks.size(), 3);
    // Compares the whole struct, ending with the active flag. sdb1 is neither internal nor a disk
    // image and gets the external drive symbol.
    EXPECT_EQ(picks[0], (QuickPick{QStringLiteral("sdb1"), QStringLiteral("USB"),
                                   QStringLiteral("/media/me/USB"),
                                   QStringLiteral("externaldrive.fill"), true}));
    // sda3 is internal, so it gets the folder symbol although it is mounted apart from the root.
    EXPECT_EQ(picks[1].symbol, QStringLiteral("folder.fill"));
    EXPECT_FALSE(picks[1].isActive);
    // Same name, different mount point: equal labels, only the exact mount point is active.
    EXPECT_EQ(picks[2].name, QStringLiteral("USB"));
    // loop0p1 is not internal but is a disk image, and that is enough for the folder symbol. Of
    // these volumes only the one with neither flag set is drawn as an external drive.
    EXPECT_EQ(picks[2].symbol, QStringLiteral("folder.fill"));
    EXPECT_FALSE(picks[2].isActive);
    // No trimming when comparing with the target.
    EXPECT_FALSE(quickPicks(volumes, QStringLiteral("/media/me/USB "))[0].isActive);
    // Only the root and the unmounted volume are passed in, so nothing remains. The result is an
    // empty list, not an entry without a path.
    EXPECT_TRUE(quickPicks({volumes[0], volumes[2]}, {}).isEmpty());

    // A volume without a label (named by its identifier) shows its node beside it.
    DiskVolumeInfo unlabelled = volume(QStringLiteral("disk203s1"), QStringLiteral("disk203s1"),
                                       QStringLiteral("/media/me/disk203s1"));
    // The identifier and the node differ here, disk203s1 against /dev/loop2p1, so the expected
    // label shows that the node is taken from this field and not built from the identifier.
    unlabelled.deviceNode = QStringLiteral("/dev/loop2p1");
    EXPECT_EQ(quickPicks({unlabelled}, {})[0].name, QStringLiteral("disk203s1 (/dev/loop2p1)"));
}

TEST(LockResolverPresenter, ResultStatePrecedence)
{
    // A running scan outranks the count: with three processes listed the state is still scanning.
    // The count decides between processes and empty only once the first argument is false.
    EXPECT_EQ(resultState(true, 3), ResultState::scanning);
    EXPECT_EQ(resultState(true, 0), ResultState::scanning);
    EXPECT_EQ(resultState(false, 2), ResultState::processes);
    EXPECT_EQ(resultState(false, 0), ResultState::empty);
}

TEST(LockResolverPresenter, RowsClassifyProtectedAndIndexProcesses)
{
    // The test program stands in for the application, so its own pid has to be read at run time.
    // Qt returns 64 bits and the rows take 32; Linux pids fit in that.
    const qint32 self = static_cast<qint32>(QCoreApplication::applicationPid());
    // The two flags are expected separately because they do not depend on each other: one concerns
    // processes that must not be ended, the other indexing and preview services.
    struct Row {
        qint32 pid;
        const char* name;
        const char* symbol;
        bool isProtected;
        bool isIndex;
    };
    // Pids 0, 1 and the program's own are expected to be protected, whatever the name. Names are
    // matched without regard to case, as MDSworker shows. quicklook counts in the middle of a name
    // (myQuickLookd), but mds does not: cmds contains it and stays an ordinary process. The last
    // row is pid 1 named mds, which sets both flags, and the symbol then follows the index flag.
    const Row rows[] = {
        {4242, "bash", "app.fill", false, false},
        {1, "systemd", "app.fill", true, false},
        {0, "swapper", "app.fill", true, false},
        {self, "vexadisk", "app.fill", true, false},
        {4243, "MDSworker", "sparkles", false, true},
        {4244, "myQuickLookd", "sparkles", false, true},
        {4245, "Finder", "sparkles", false, true},
        {4246, "fseventsd", "sparkles", false, true},
        {4247, "cmds", "app.fill", false, false},
        {1, "mds", "sparkles", true, true},
    };
    for (const Row& row : rows) {
        // The row is built from the pid and name alone; the other fields come from the helper and
        // are the same for each case.
        const ProcessRow result = processRow(process(row.pid, QString::fromUtf8(row.name)));
        EXPECT_EQ(result.symbol, QString::fromUtf8(row.symbol)) << row.name;
        EXPECT_EQ(result.isProtected, row.isProtected) << row.name;
        EXPECT_EQ(result.isIndexOrPreview, row.isIndex) << row.name;
    }
    // The texts need checking once only, since they do not depend on how the process is
    // classified. The access letter stays attached to the descriptor number: 12r, not 12.
    const ProcessRow row = processRow(process(4242, QStringLiteral("bash")));
    EXPECT_EQ(row.pidText, QStringLiteral("PID 4242"));
    EXPECT_EQ(row.descriptorText, QStringLiteral("FD: 12r"));
}

TEST(LockResolverPresenter, TheVerdictCallsATargetSafeOnlyWhenNothingCanHoldItAndItCanBeEjected)
{
    const QString path = QStringLiteral("/media/me/USB");
    // The shield is expected for the card without a target as well as for the safe one, so the
    // symbol alone does not tell these two apart. The circle means that nothing was found but
    // ejecting is not vouched for, and the triangle marks a known holder or a doubt.
    const QString safe = QStringLiteral("checkmark.shield.fill");
    const QString noLocks = QStringLiteral("checkmark.circle.fill");
    const QString warning = QStringLiteral("exclamationmark.triangle.fill");
    const QString safeText = QString::fromUtf8("No open locks found — safe to eject!");
    // Expected whenever nothing was found but some processes could not be seen. An empty list then
    // proves little, so the text gives the reason instead of calling the drive free.
    const QString hidden = QString::fromUtf8(
        "No open files visible to you — but other users' and system processes cannot be seen "
        "without administrator rights, so the drive may still be in use.");
    const QString hiddenTr = QString::fromUtf8(
        "Size görünen açık dosya yok — ancak diğer kullanıcıların ve sistemin süreçleri yönetici "
        "yetkisi olmadan görülemez; disk hâlâ kullanımda olabilir.");
    // Expected only when each process could be seen and the system still refused as busy. With
    // processes ruled out, the text points to the causes that are left.
    const QString stillBusy = QStringLiteral(
        "No process holds it open, yet the system reports it busy: a mount inside it, swap or the "
        "kernel may still be using it.");
    // What the two strings mean depends on the kind. For an attached image they are the image file
    // on the volume and the loop device it is attached as.
    const LockTargetHolder image{LockTargetHolder::Kind::attachedImage,
                                 QStringLiteral("/media/me/USB/win.img"),
                                 QStringLiteral("/dev/loop7")};
    // For an inner mount the first string is the mount point and the second the device mounted
    // there, so the expected line names them in the opposite order to the image line.
    const LockTargetHolder inner{LockTargetHolder::Kind::innerMount,
                                 QStringLiteral("/media/me/USB/iso"), QStringLiteral("/dev/sr0")};
    const QString imageLine =
        QStringLiteral("Disk image /media/me/USB/win.img is attached as /dev/loop7");
    const QString innerLine = QStringLiteral("/dev/sr0 is mounted inside it at /media/me/USB/iso");
    // The headline for a target with no processes but a known holder. It ends in a colon because
    // one line for each holder follows it.
    const QString stillInUse =
        QString::fromUtf8("No process holds it open, but it is still in use — not safe to eject:");

    // Facts: a mount point, seen everything, ejectable, nothing else; each case changes what it
    // names.
    const auto facts = [](auto&& change) {
        // Only these two fields are set; the rest of the baseline, such as a finished scan that
        // saw each process, comes from the defaults of ScanFacts. A changed default would
        // therefore shift many cases at once. The change runs last so that it can also turn these
        // two off again.
        ScanFacts f;
        f.onEjectableDisk = true;
        f.isMountPoint = true;
        change(f);
        return f;
    };
    // Leaves the baseline as it is. With no processes this is the one combination that earns the
    // safe verdict for a real mount point.
    const auto plain = [](ScanFacts&) {};
    // The card lists the verdict, the headline, the detail lines, the symbol and a flag, in that
    // order. In each row below the flag is true exactly when the symbol is the warning triangle,
    // so a new row has to keep the two in step.
    struct Case {
        const char* what;
        QString target;
        int processes;
        ScanFacts facts;
        VexaLanguage language;
        VerdictCard card;
    } cases[] = {
        {"no target",
         {},
         0,
         facts([](ScanFacts& f) { f.sawEveryProcess = false; }),
         VexaLanguage::en,
         {Verdict::noTarget,
          QStringLiteral("Select a mounted drive or folder above to scan."),
          {},
          safe,
          false}},
        {"no target, Turkish",
         {},
         0,
         facts(plain),
         VexaLanguage::tr,
         {Verdict::noTarget,
          QString::fromUtf8("Taramak için yukarıdan bağlı bir disk veya klasör seçin."),
          {},
          safe,
          false}},
        {"ejectable volume, administrator, nothing found",
         path,
         0,
         facts(plain),
         VexaLanguage::en,
         {Verdict::safeToEject, safeText, {}, safe, false}},
        {"ejectable volume, nothing found, Turkish",
         path,
         0,
         facts(plain),
         VexaLanguage::tr,
         {Verdict::safeToEject,
          QString::fromUtf8("Açık dosya kilidi bulunamadı — güvenle çıkarılabilir!"),
          {},
          safe,
          false}},
        // A path of blanks is not empty as stored and names no disk: nothing was scanned.
        {"blanks",
         QStringLiteral("   "),
         0,
         facts([](ScanFacts& f) { f.onEjectableDisk = false; }),
         VexaLanguage::en,
         {Verdict::safeToEject, safeText, {}, safe, false}},
        // A folder or file on an ejectable volume: nothing holds it, but the rest of its
        // volume was not looked at.
        {"a folder on an ejectable volume",
         path + QStringLiteral("/Photos"),
         0,
         facts([](ScanFacts& f) { f.isMountPoint = false; }),
         VexaLanguage::en,
         {Verdict::nothingHoldsItem,
          QStringLiteral("Nothing holds this item open."),
          {},
          noLocks,
          false}},
        {"a file on an ejectable volume, Turkish",
         path + QStringLiteral("/a.txt"),
         0,
         facts([](ScanFacts& f) { f.isMountPoint = false; }),
         VexaLanguage::tr,
         {Verdict::nothingHoldsItem,
          QString::fromUtf8("Bu öğeyi açık tutan hiçbir şey yok."),
          {},
          noLocks,
          false}},
        {"a folder held by a swap file in it, Turkish",
         path + QStringLiteral("/sys"),
         0,
         facts([](ScanFacts& f) {
             // A folder that is no mount point would get nothingHoldsItem; the holder outranks
             // that. A swap file needs only its path, so the second string stays empty.
             f.isMountPoint = false;
             f.holders = {
                 {LockTargetHolder::Kind::swapFile, QStringLiteral("/media/me/USB/sys/swap"), {}}};
         }),
         VexaLanguage::tr,
         {Verdict::heldByImageOrMount,
          QString::fromUtf8("Hiçbir süreç onu açık tutmuyor, ancak hâlâ kullanımda — çıkarmak "
                            "güvenli değil:"),
          {QString::fromUtf8("Takas dosyası /media/me/USB/sys/swap kullanımda")},
          warning,
          true}},
        {"held by a mount in another namespace",
         path,
         0,
         facts([](ScanFacts& f) {
             // The same file system mounted in another namespace stays in use after it is
             // unmounted here. /mnt/usb is its mount point over there, and the fourth value is the
             // pid of a process in that namespace, which the line prints so that the user can find
             // it.
             f.holders = {{LockTargetHolder::Kind::otherNamespaceMount, QStringLiteral("/mnt/usb"),
                           QStringLiteral("/dev/sdb1"), 4242}};
         }),
         VexaLanguage::en,
         {Verdict::heldByImageOrMount,
          stillInUse,
          {QStringLiteral("/dev/sdb1 is still mounted at /mnt/usb in another mount namespace "
                          "(PID 4242)")},
          warning,
          true}},
        {"held by an overlay of another namespace stacked on it",
         path,
         0,
         facts([](ScanFacts& f) {
             // For an overlay the first string is where the overlay is mounted and the second the
             // layer folder on this volume, not a device. The expected line starts with the layer,
             // as that is the part that keeps the volume busy.
             f.holders = {{LockTargetHolder::Kind::overlayLayer, QStringLiteral("/run/sandbox"),
                           QStringLiteral("/media/me/USB/up"), 4242}};
         }),
         VexaLanguage::tr,
         {Verdict::heldByImageOrMount,
          QString::fromUtf8("Hiçbir süreç onu açık tutmuyor, ancak hâlâ kullanımda — çıkarmak "
                            "güvenli değil:"),
          {QString::fromUtf8("/media/me/USB/up, başka bir bağlama ad alanında (PID 4242) "
                             "/run/sandbox konumuna bağlı katmanlı dosya sisteminin bir katmanı")},
          warning,
          true}},
        // A kept namespace that could not be looked into: not known to hold it, nor free.
        {"a kept namespace that could not be checked, and one whose way does not answer",
         path,
         0,
         facts([](ScanFacts& f) {
             // The pid is 0 because no process is known for a kept namespace; the file that keeps
             // it is given instead. The last value says that the file system there does not
             // answer. The first holder leaves it out and gets the short line, while the second
             // sets it and gets the reason after a colon.
             f.holders = {{LockTargetHolder::Kind::uncheckedNamespace,
                           QStringLiteral("/proc/77/root/tmp/keep"),
                           {},
                           0,
                           QStringLiteral("/proc/77/root/tmp/keep")},
                          {LockTargetHolder::Kind::uncheckedNamespace,
                           QStringLiteral("/srv/fuse/keep"),
                           {},
                           0,
                           QStringLiteral("/srv/fuse/keep"),
                           true}};
         }),
         VexaLanguage::en,
         {Verdict::uncheckedNamespace,
          QString::fromUtf8("No process holds it open, but not every mount namespace could be "
                            "checked — it may still be in use:"),
          {QStringLiteral("could not check the mount namespace kept at /proc/77/root/tmp/keep"),
           QStringLiteral("could not check the mount namespace kept at /srv/fuse/keep: the file "
                          "system there does not answer")},
          warning,
          true}},
        {"a kept namespace that could not be checked, Turkish",
         path,
         0,
         facts([](ScanFacts& f) {
             f.holders = {{LockTargetHolder::Kind::uncheckedNamespace,
                           QStringLiteral("/srv/fuse/keep"),
                           {},
                           0,
                           QStringLiteral("/srv/fuse/keep"),
                           true}};
         }),
         VexaLanguage::tr,
         {Verdict::uncheckedNamespace,
          QString::fromUtf8("Hiçbir süreç onu açık tutmuyor, ancak her bağlama ad alanı "
                            "denetlenemedi — hâlâ kullanımda olabilir:"),
          {QString::fromUtf8("/srv/fuse/keep konumunda tutulan bağlama ad alanı denetlenemedi: "
                             "oradaki dosya sistemi yanıt vermiyor")},
          warning,
          true}},
        // An overlay whose folder cannot be placed may stack it: not known to hold it, nor free.
        {"an overlay here and one of another namespace whose folders could not be placed",
         path,
         0,
         facts([](ScanFacts& f) {
             // The first overlay has no pid and its line speaks of no other namespace; the second
             // has pid 4242 and its line does. A relative folder such as ./up does not say which
             // directory it was given from, so it cannot be placed. The verdict is shared with the
             // namespaces that could not be checked, since the doubt is the same.
             f.holders = {{LockTargetHolder::Kind::unplacedOverlayLayer, QStringLiteral("/srv/m"),
                           QStringLiteral("./up")},
                          {LockTargetHolder::Kind::unplacedOverlayLayer,
                           QStringLiteral("/run/sandbox"), QStringLiteral("/media/me/USB/lo"),
                           4242}};
         }),
         VexaLanguage::en,
         {Verdict::uncheckedNamespace,
          QString::fromUtf8("No process holds it open, but not every mount namespace could be "
                            "checked — it may still be in use:"),
          {QStringLiteral("could not tell where the folder ./up of the overlay mounted at /srv/m "
                          "lies"),
           QStringLiteral("could not tell where the folder /media/me/USB/lo of the overlay "
                          "mounted at /run/sandbox in another mount namespace (PID 4242) lies")},
          warning,
          true}},
        {"an overlay kept by an nsfs file whose folder could not be placed, Turkish",
         path,
         0,
         facts([](ScanFacts& f) {
             // With a pid of 0 and a keeping file, the line names /srv/keep where it would
             // otherwise print a PID.
             f.holders = {{LockTargetHolder::Kind::unplacedOverlayLayer,
                           QStringLiteral("/run/sandbox"), QStringLiteral("lo"), 0,
                           QStringLiteral("/srv/keep")}};
         }),
         VexaLanguage::tr,
         {Verdict::uncheckedNamespace,
          QString::fromUtf8("Hiçbir süreç onu açık tutmuyor, ancak her bağlama ad alanı "
                            "denetlenemedi — hâlâ kullanımda olabilir:"),
          {QString::fromUtf8("başka bir bağlama ad alanında (tutan: /srv/keep) /run/sandbox "
                             "konumuna bağlı katmanlı dosya sisteminin lo klasörünün nerede olduğu "
                             "anlaşılamadı")},
          warning,
          true}},
        // The kernel keeps it in use for something no scan names (a file in flight in a socket):
        // never safe; with processes listed, they are what the kernel saw.
        {"in use as the kernel says, by nothing named",
         path,
         0,
         facts([&](ScanFacts& f) {
             // The holder carries the target's own path, as there is nothing else to name. It is
             // enough to rule out the safe verdict, although no process is listed and the other
             // facts are those of an idle volume.
             f.holders = {{LockTargetHolder::Kind::unnamedUse, path}};
         }),
         VexaLanguage::en,
         {Verdict::heldByImageOrMount,
          stillInUse,
          {QStringLiteral("/media/me/USB is in use by something the scan cannot name")},
          warning,
          true}},
        {"in use as the kernel says, by nothing named, Turkish",
         path,
         0,
         facts([&](ScanFacts& f) {
             f.holders = {{LockTargetHolder::Kind::unnamedUse, path}};
         }),
         VexaLanguage::tr,
         {Verdict::heldByImageOrMount,
          QString::fromUtf8(
              "Hiçbir süreç onu açık tutmuyor, ancak hâlâ kullanımda — çıkarmak güvenli değil:"),
          {QString::fromUtf8("/media/me/USB taramanın adlandıramadığı bir şey tarafından "
                             "kullanılıyor")},
          warning,
          true}},
        {"in use as the kernel says, with processes listed",
         path,
         2,
         facts([&](ScanFacts& f) {
             // With two processes listed the unnamed holder adds neither a headline nor a line,
             // because the processes already account for the use. An attached image beside a
             // process, further down, does keep its line.
             f.holders = {{LockTargetHolder::Kind::unnamedUse, path}};
         }),
         VexaLanguage::en,
         {Verdict::heldByProcesses, {}, {}, warning, true}},
        // Beside a holder that is known, the verdict is that holder's.
        {"held by a swap file, and a kept namespace that could not be checked",
         path,
         0,
         facts([](ScanFacts& f) {
             // The swap file decides the verdict and the headline, but the doubtful namespace is
             // not dropped: both lines appear, in the order of the holders.
             f.holders = {
                 {LockTargetHolder::Kind::swapFile, QStringLiteral("/media/me/USB/swap"), {}},
                 {LockTargetHolder::Kind::uncheckedNamespace,
                  QStringLiteral("/srv/keep"),
                  {},
                  0,
                  QStringLiteral("/srv/keep")}};
         }),
         VexaLanguage::en,
         {Verdict::heldByImageOrMount,
          stillInUse,
          {QStringLiteral("Swap file /media/me/USB/swap is in use"),
           QStringLiteral("could not check the mount namespace kept at /srv/keep")},
          warning,
          true}},
        {"a folder on the system disk",
         QStringLiteral("/home/me/src"),
         0,
         facts([](ScanFacts& f) { f.onEjectableDisk = false; }),
         VexaLanguage::en,
         {Verdict::noLocksNotEjectable,
          QStringLiteral("No open locks found."),
          {},
          noLocks,
          false}},
        {"a folder on the system disk, Turkish",
         QStringLiteral("/home/me/src"),
         0,
         facts([](ScanFacts& f) { f.onEjectableDisk = false; }),
         VexaLanguage::tr,
         {Verdict::noLocksNotEjectable,
          QString::fromUtf8("Açık dosya kilidi bulunamadı."),
          {},
          noLocks,
          false}},
        {"normal user, nothing found",
         path,
         0,
         facts([](ScanFacts& f) { f.sawEveryProcess = false; }),
         VexaLanguage::en,
         {Verdict::unseenProcesses, hidden, {}, warning, true}},
        {"normal user, nothing found, Turkish",
         path,
         0,
         facts([](ScanFacts& f) { f.sawEveryProcess = false; }),
         VexaLanguage::tr,
         {Verdict::unseenProcesses, hiddenTr, {}, warning, true}},
        {"normal user after a busy refusal",
         path,
         0,
         facts([](ScanFacts& f) {
             // Both facts are set and the unseen processes win. One of them may be the cause of
             // the refusal, so the busy text, which says that no process holds the drive open,
             // could be false here.
             f.sawEveryProcess = false;
             f.reportedBusy = true;
         }),
         VexaLanguage::en,
         {Verdict::unseenProcesses, hidden, {}, warning, true}},
        {"administrator after a busy refusal",
         path,
         0,
         facts([](ScanFacts& f) { f.reportedBusy = true; }),
         VexaLanguage::en,
         {Verdict::reportedBusy, stillBusy, {}, warning, true}},
        {"administrator after a busy refusal, Turkish",
         path,
         0,
         facts([](ScanFacts& f) { f.reportedBusy = true; }),
         VexaLanguage::tr,
         {Verdict::reportedBusy,
          QString::fromUtf8("Hiçbir süreç onu açık tutmuyor, ancak sistem meşgul olduğunu "
                            "bildiriyor: içindeki bir bağlama, takas alanı veya çekirdek onu hâlâ "
                            "kullanıyor olabilir."),
          {},
          warning,
          true}},
        // A path that does not exist proves nothing either way, whoever scanned it.
        {"missing path",
         path,
         0,
         facts([](ScanFacts& f) { f.targetMissing = true; }),
         VexaLanguage::en,
         {Verdict::missingPath,
          QStringLiteral("The path does not exist: ") + path,
          {},
          warning,
          true}},
        {"missing path, Turkish",
         path + u'\n',
         0,
         facts([](ScanFacts& f) {
             // The target of this case ends in a line break, yet the expected text ends with the
             // bare path. The missing path also outranks the unseen processes, which would
             // otherwise give the text about administrator rights.
             f.sawEveryProcess = false;
             f.targetMissing = true;
         }),
         VexaLanguage::tr,
         {Verdict::missingPath,
          QString::fromUtf8("Böyle bir yol yok: ") + path,
          {},
          warning,
          true}},
        // A path typed or set and not scanned yet: no verdict of an earlier path stands for it,
        // whatever the last scan could see; one that names nothing says so all the same.
        {"not scanned yet",
         path,
         0,
         facts([](ScanFacts& f) {
             // After a finished scan, unseen processes and a busy refusal would give a warning.
             // Without a scan of this path they say nothing about it, so the card is neutral: a
             // magnifying glass and no warning flag.
             f.scanned = false;
             f.sawEveryProcess = false;
             f.reportedBusy = true;
         }),
         VexaLanguage::en,
         {Verdict::notScanned,
          QStringLiteral("Not scanned yet: Scan Locks shows what holds /media/me/USB."),
          {},
          QStringLiteral("magnifyingglass"),
          false}},
        {"not scanned yet, Turkish",
         path,
         0,
         facts([](ScanFacts& f) { f.scanned = false; }),
         VexaLanguage::tr,
         {Verdict::notScanned,
          QString::fromUtf8(
              "Henüz taranmadı: /media/me/USB yolunu neyin tuttuğunu Kilitleri Tara gösterir."),
          {},
          QStringLiteral("magnifyingglass"),
          false}},
        // A scan that did not finish: nothing is known, whatever else the facts say; never
        // safe. Stopped from the screen, or out of time with or without the file system that
        // does not answer.
        {"stopped",
         path,
         0,
         facts([](ScanFacts& f) {
             // The mount point and ejectable flags repeat the baseline on purpose: with no
             // processes and no holders they would otherwise lead to the safe verdict, and the
             // stopped scan has to outrank them.
             f.stopped = true;
             f.isMountPoint = true;
             f.onEjectableDisk = true;
         }),
         VexaLanguage::en,
         {Verdict::scanStopped,
          QStringLiteral("The scan was stopped before it finished: what holds /media/me/USB is "
                         "not known."),
          {},
          warning,
          true}},
        {"stopped, Turkish",
         path,
         0,
         facts([](ScanFacts& f) { f.stopped = true; }),
         VexaLanguage::tr,
         {Verdict::scanStopped,
          QString::fromUtf8(
              "Tarama bitmeden durduruldu: /media/me/USB yolunu neyin tuttuğu bilinmiyor."),
          {},
          warning,
          true}},
        {"no answer from a file system it names",
         path,
         0,
         facts([](ScanFacts& f) {
             // Being set is what counts, not the content: the case "no answer in time" assigns a
             // QString without a path and still gets scanNoAnswer, with wording that names no file
             // system. When a path is given, the text shows both it and the target, which may be
             // different places, as here.
             f.noAnswer = QStringLiteral("/media/me/STALL");
             f.isMountPoint = true;
             f.onEjectableDisk = true;
         }),
         VexaLanguage::en,
         {Verdict::scanNoAnswer,
          QStringLiteral("The scan did not finish: the file system at /media/me/STALL does not "
                         "answer. What holds /media/me/USB is not known."),
          {},
          warning,
          true}},
        {"no answer from a file system it names, Turkish",
         path,
         0,
         facts([](ScanFacts& f) { f.noAnswer = QStringLiteral("/media/me/STALL"); }),
         VexaLanguage::tr,
         {Verdict::scanNoAnswer,
          QString::fromUtf8("Tarama bitmedi: /media/me/STALL konumundaki dosya sistemi yanıt "
                            "vermiyor. /media/me/USB yolunu neyin tuttuğu bilinmiyor."),
          {},
          warning,
          true}},
        {"no answer in time",
         path,
         0,
         facts([](ScanFacts& f) { f.noAnswer = QString(); }),
         VexaLanguage::en,
         {Verdict::scanNoAnswer,
          QStringLiteral("The scan did not finish in time: a file system it looks at does not "
                         "answer. What holds /media/me/USB is not known."),
          {},
          warning,
          true}},
        {"a scan that could not look everywhere, of an idle-looking volume",
         path,
         0,
         facts([](ScanFacts& f) {
             // The reason is shown in brackets after "everything". The next case sets the field
             // without a reason and gets the same verdict with the brackets left out, so an
             // unknown cause still counts as a failed scan.
             f.failure = QStringLiteral("lsof ended with status 11");
             f.isMountPoint = true;
             f.onEjectableDisk = true;
         }),
         VexaLanguage::en,
         {Verdict::scanFailed,
          QStringLiteral("The scan could not look at everything (lsof ended with status 11): "
                         "what holds /media/me/USB is not known."),
          {},
          warning,
          true}},
        {"a scan that could not look everywhere, no reason known, Turkish",
         path,
         0,
         facts([](ScanFacts& f) { f.failure = QString(); }),
         VexaLanguage::tr,
         {Verdict::scanFailed,
          QString::fromUtf8("Tarama her yere bakamadı: /media/me/USB yolunu neyin tuttuğu "
                            "bilinmiyor."),
          {},
          warning,
          true}},
        {"stopped, then the path changed: not scanned",
         path,
         0,
         facts([](ScanFacts& f) {
             // scanned outranks stopped: the interrupted scan belonged to the earlier path, so the
             // new one gets the neutral card and not a warning.
             f.stopped = true;
             f.scanned = false;
         }),
         VexaLanguage::en,
         {Verdict::notScanned,
          QStringLiteral("Not scanned yet: Scan Locks shows what holds /media/me/USB."),
          {},
          QStringLiteral("magnifyingglass"),
          false}},
        {"not scanned yet, nothing there",
         path,
         0,
         facts([](ScanFacts& f) {
             // A missing path outranks the missing scan, since no scan is needed to tell that
             // nothing is there. Asking the user to scan it would lead nowhere.
             f.scanned = false;
             f.targetMissing = true;
         }),
         VexaLanguage::en,
         {Verdict::missingPath,
          QStringLiteral("The path does not exist: ") + path,
          {},
          warning,
          true}},
        {"not scanned, blanks",
         QStringLiteral("  "),
         0,
         facts([](ScanFacts& f) { f.scanned = false; }),
         VexaLanguage::en,
         {Verdict::safeToEject, safeText, {}, safe, false}},
        // The volume went: its mount point is a plain folder now, or nothing at all.
        {"volume gone, a plain folder left",
         path,
         0,
         facts([](ScanFacts& f) {
             // The folder left behind lies on the system disk, so without volumeGone these facts
             // would give the calm "No open locks found" card and hide that the drive has gone.
             f.volumeGone = true;
             f.onEjectableDisk = false;
         }),
         VexaLanguage::en,
         {Verdict::volumeGone,
          QString::fromUtf8("Nothing is mounted at /media/me/USB any more — the volume was "
                            "unmounted or its disk detached."),
          {},
          warning,
          true}},
        {"volume gone, its folder too, Turkish",
         path,
         0,
         facts([](ScanFacts& f) {
             // When both are set, the lost volume outranks the missing path, because it also
             // explains why the path is no longer there.
             f.volumeGone = true;
             f.targetMissing = true;
         }),
         VexaLanguage::tr,
         {Verdict::volumeGone,
          QString::fromUtf8("/media/me/USB konumunda artık bağlı bir birim yok — birim ayrılmış "
                            "veya diski çıkarılmış."),
          {},
          warning,
          true}},
        // Held, but by no process: named, never called safe, whatever the scan could see.
        {"held by an attached image",
         path,
         0,
         facts([&](ScanFacts& f) { f.holders = {image}; }),
         VexaLanguage::en,
         {Verdict::heldByImageOrMount, stillInUse, {imageLine}, warning, true}},
        {"held by a mount inside it",
         path,
         0,
         facts([&](ScanFacts& f) {
             // A known holder outranks the unseen processes: naming the device and its mount point
             // tells the user what to release, while the other text could only warn.
             f.holders = {inner};
             f.sawEveryProcess = false;
         }),
         VexaLanguage::en,
         {Verdict::heldByImageOrMount, stillInUse, {innerLine}, warning, true}},
        {"held by both, Turkish",
         path,
         0,
         facts([&](ScanFacts& f) {
             // Two holders give one headline and two lines, in the order they are listed here.
             f.holders = {image, inner};
         }),
         VexaLanguage::tr,
         {Verdict::heldByImageOrMount,
          QString::fromUtf8("Hiçbir süreç onu açık tutmuyor, ancak hâlâ kullanımda — çıkarmak "
                            "güvenli değil:"),
          {QString::fromUtf8("Disk görüntüsü /media/me/USB/win.img, /dev/loop7 olarak bağlı"),
           QString::fromUtf8("/dev/sr0, içinde /media/me/USB/iso konumuna bağlı")},
          warning,
          true}},
        // Processes listed: the rows say it; a line above them names what else holds it.
        {"held by processes",
         path,
         2,
         facts(plain),
         VexaLanguage::en,
         {Verdict::heldByProcesses, {}, {}, warning, true}},
        {"held by processes and an image",
         path,
         1,
         facts([&](ScanFacts& f) { f.holders = {image}; }),
         VexaLanguage::en,
         {Verdict::heldByProcesses,
          QStringLiteral("Also keeping it busy:"),
          {imageLine},
          warning,
          true}},
        {"held by processes and a mount, Turkish",
         path,
         1,
         facts([&](ScanFacts& f) { f.holders = {inner}; }),
         VexaLanguage::tr,
         {Verdict::heldByProcesses,
          QString::fromUtf8("Onu meşgul tutan başka şeyler de var:"),
          {QString::fromUtf8("/dev/sr0, içinde /media/me/USB/iso konumuna bağlı")},
          warning,
          true}},
    };
    // Each case calls verdict() with its own facts, so the order of the rows does not matter and a
    // new one can go beside those it resembles.
    for (const Case& c : cases) {
        // Puts the case label into the failure message; without it a mismatch among this many
        // similar cards would be hard to place.
        SCOPED_TRACE(c.what);
        // The whole card is compared, so the right verdict with a wrong headline, line, symbol or
        // flag fails too. EXPECT lets the remaining cases run after a failure.
        EXPECT_EQ(verdict(c.target, c.processes, c.facts, c.language), c.card);
    }
}

TEST(LockResolverPresenter, HolderCountsAndWhatTheCapsLeaveOutInBothLanguages)
{
    // The text is already computed when the table is built, so calls to different functions fit
    // into one table. The expected side is a UTF-8 literal and is converted in the loop.
    struct Case {
        QString text;
        const char* expected;
    };
    const VexaLanguage en = VexaLanguage::en;
    const VexaLanguage tr = VexaLanguage::tr;
    // A count of zero gives an empty text, so there is nothing to show when no entry was left out.
    // English switches between file and files at 1, while Turkish keeps the singular after a
    // number, so 20000 açık dosya is right. Numbers are printed without separators. In
    // moreHoldersText the first number counts processes and the second their open files: 12 and
    // 6000 become "12 more processes (6000 open files)".
    const Case cases[] = {
        {fileCountText(1, en), "1 open file"},
        {fileCountText(2, en), "2 open files"},
        {fileCountText(20000, tr), "20000 açık dosya"},
        {moreFilesText(0, en), ""},
        {moreFilesText(1, en), "…and 1 more open file, not listed"},
        {moreFilesText(300, en), "…and 300 more open files, not listed"},
        {moreFilesText(300, tr), "…ve listelenmeyen 300 açık dosya daha"},
        {moreHoldersText(0, 0, en), ""},
        {moreHoldersText(1, 1, en),
         "…and 1 more process (1 open file), not listed: release some above or scan a narrower "
         "path"},
        {moreHoldersText(12, 6000, en),
         "…and 12 more processes (6000 open files), not listed: release some above or scan a "
         "narrower path"},
        {moreHoldersText(12, 6000, tr),
         "…ve listelenmeyen 12 süreç daha (6000 açık dosya): yukarıdakilerden bazılarını serbest "
         "bırakın veya daha dar bir yol tarayın"},
    };
    // No label is needed here, since the two strings printed on failure already show which row it
    // was.
    for (const Case& c : cases)
        EXPECT_EQ(c.text, QString::fromUtf8(c.expected));

    // A holder row takes its protection as the grouping read it, not from /proc again.
    const HolderRow bash = holderRow(process(4242, QStringLiteral("bash")), true, 3, tr);
    // The row test above expects bash with pid 4242 to be unprotected, yet it is protected here,
    // which shows that the flag comes from the argument. The language applies to the file count
    // only: the pid text reads the same in Turkish.
    EXPECT_EQ(bash, (HolderRow{QStringLiteral("app.fill"), true, false, QStringLiteral("PID 4242"),
                               QString::fromUtf8("3 açık dosya")}));
    // The other way round: protection is passed as false while the name belongs to a Linux file
    // indexer, so the index flag has to come from the name alone.
    const HolderRow indexer =
        holderRow(process(4243, QStringLiteral("tracker-miner-fs")), false, 1, en);
    // tracker-miner-fs gets the same symbol as the macOS services in the row test, so the names
    // recognised cover both systems.
    EXPECT_EQ(indexer.symbol, QStringLiteral("sparkles"));
    EXPECT_TRUE(indexer.isIndexOrPreview);
    // The count of 1 goes through the same singular wording as fileCountText, so the row and the
    // separate text agree.
    EXPECT_EQ(indexer.fileCountText, QStringLiteral("1 open file"));
}
