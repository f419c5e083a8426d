#include "Views/Presenters/LockResolverPresenter.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace LockResolverPresenter;

namespace {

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

VolumeLockProcess process(qint32 pid, const QString& name)
{
    return VolumeLockProcess(pid, name, {}, QStringLiteral("12r"), QStringLiteral("/media/x/f"),
                             QStringLiteral("me"));
}

} // namespace

TEST(LockResolverPresenter, PlaceholderIsALinuxMountPath)
{
    for (VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
        const QString text = pathPlaceholder(language);
        EXPECT_TRUE(text.startsWith(QStringLiteral("/media/"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("/Volumes"))) << text.toStdString();
    }
    EXPECT_NE(pathPlaceholder(VexaLanguage::en), pathPlaceholder(VexaLanguage::tr));
}

TEST(LockResolverPresenter, QuickPicksSkipRootAndUnmountedKeepOrderAndMarkTheTarget)
{
    const QList<DiskVolumeInfo> volumes{
        volume(QStringLiteral("sda2"), QStringLiteral("System"), QStringLiteral("/"), true),
        volume(QStringLiteral("sdb1"), QStringLiteral("USB"), QStringLiteral("/media/me/USB")),
        volume(QStringLiteral("sdc1"), QStringLiteral("Off"), std::nullopt),
        volume(QStringLiteral("sda3"), QStringLiteral("Home"), QStringLiteral("/home"), true),
        volume(QStringLiteral("loop0p1"), QStringLiteral("USB"), QStringLiteral("/media/me/USB1"),
               false, true),
    };
    const QList<QuickPick> picks = quickPicks(volumes, QStringLiteral("/media/me/USB"));
    ASSERT_EQ(picks.size(), 3);
    EXPECT_EQ(picks[0], (QuickPick{QStringLiteral("sdb1"), QStringLiteral("USB"),
                                   QStringLiteral("/media/me/USB"),
                                   QStringLiteral("externaldrive.fill"), true}));
    EXPECT_EQ(picks[1].symbol, QStringLiteral("folder.fill"));
    EXPECT_FALSE(picks[1].isActive);
    // Same name, different mount point: equal labels, only the exact mount point is active.
    EXPECT_EQ(picks[2].name, QStringLiteral("USB"));
    EXPECT_EQ(picks[2].symbol, QStringLiteral("folder.fill"));
    EXPECT_FALSE(picks[2].isActive);
    // No trimming when comparing with the target.
    EXPECT_FALSE(quickPicks(volumes, QStringLiteral("/media/me/USB "))[0].isActive);
    EXPECT_TRUE(quickPicks({volumes[0], volumes[2]}, {}).isEmpty());

    // A volume without a label (named by its identifier) shows its node beside it.
    DiskVolumeInfo unlabelled = volume(QStringLiteral("disk203s1"), QStringLiteral("disk203s1"),
                                       QStringLiteral("/media/me/disk203s1"));
    unlabelled.deviceNode = QStringLiteral("/dev/loop2p1");
    EXPECT_EQ(quickPicks({unlabelled}, {})[0].name, QStringLiteral("disk203s1 (/dev/loop2p1)"));
}

TEST(LockResolverPresenter, ResultStatePrecedenceAndEmptyTexts)
{
    EXPECT_EQ(resultState(true, 3), ResultState::scanning);
    EXPECT_EQ(resultState(true, 0), ResultState::scanning);
    EXPECT_EQ(resultState(false, 2), ResultState::processes);
    EXPECT_EQ(resultState(false, 0), ResultState::empty);

    EXPECT_EQ(emptyText({}, VexaLanguage::en),
              QStringLiteral("Select a mounted drive or folder above to scan."));
    // A path of blanks is not empty as stored: the card says nothing holds it.
    EXPECT_EQ(emptyText(QStringLiteral("   "), VexaLanguage::en),
              QString::fromUtf8("No open locks found — safe to eject!"));
    EXPECT_EQ(emptyText(QStringLiteral("/media/me/USB"), VexaLanguage::tr),
              QString::fromUtf8("Açık dosya kilidi bulunamadı — güvenle çıkarılabilir!"));
    EXPECT_EQ(emptyText({}, VexaLanguage::tr),
              QString::fromUtf8("Taramak için yukarıdan bağlı bir disk veya klasör seçin."));
}

TEST(LockResolverPresenter, RowsClassifyProtectedAndIndexProcesses)
{
    const qint32 self = static_cast<qint32>(QCoreApplication::applicationPid());
    struct Row {
        qint32 pid;
        const char* name;
        const char* symbol;
        bool isProtected;
        bool isIndex;
    };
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
        const ProcessRow result = processRow(process(row.pid, QString::fromUtf8(row.name)));
        EXPECT_EQ(result.symbol, QString::fromUtf8(row.symbol)) << row.name;
        EXPECT_EQ(result.isProtected, row.isProtected) << row.name;
        EXPECT_EQ(result.isIndexOrPreview, row.isIndex) << row.name;
    }
    const ProcessRow row = processRow(process(4242, QStringLiteral("bash")));
    EXPECT_EQ(row.pidText, QStringLiteral("PID 4242"));
    EXPECT_EQ(row.descriptorText, QStringLiteral("FD: 12r"));
}

TEST(LockResolverPresenter, TheEmptyCardCallsATargetSafeOnlyWhenTheScanCouldTellIt)
{
    const QString path = QStringLiteral("/media/me/USB");
    const QString safe = QStringLiteral("checkmark.shield.fill");
    const QString warning = QStringLiteral("exclamationmark.triangle.fill");
    const QString hidden = QString::fromUtf8(
        "No open files visible to you — but other users' and system processes cannot be seen "
        "without administrator rights, so the drive may still be in use.");
    const QString hiddenTr = QString::fromUtf8(
        "Size görünen açık dosya yok — ancak diğer kullanıcıların ve sistemin süreçleri yönetici "
        "yetkisi olmadan görülemez; disk hâlâ kullanımda olabilir.");
    const QString stillBusy = QStringLiteral(
        "No process holds it open, yet the system reports it busy: a mount inside it, swap or the "
        "kernel may still be using it.");
    struct Case {
        const char* what;
        QString target;
        ScanFacts facts;
        VexaLanguage language;
        EmptyCard card;
    } cases[] = {
        {"no target",
         {},
         {false, false},
         VexaLanguage::en,
         {QStringLiteral("Select a mounted drive or folder above to scan."), safe, false}},
        {"administrator, nothing found",
         path,
         {true, false},
         VexaLanguage::en,
         {QString::fromUtf8("No open locks found — safe to eject!"), safe, false}},
        {"normal user, nothing found",
         path,
         {false, false},
         VexaLanguage::en,
         {hidden, warning, true}},
        {"normal user, nothing found, Turkish",
         path,
         {false, false},
         VexaLanguage::tr,
         {hiddenTr, warning, true}},
        {"normal user after a busy refusal",
         path,
         {false, true},
         VexaLanguage::en,
         {hidden, warning, true}},
        {"administrator after a busy refusal",
         path,
         {true, true},
         VexaLanguage::en,
         {stillBusy, warning, true}},
        {"administrator after a busy refusal, Turkish",
         path,
         {true, true},
         VexaLanguage::tr,
         {QString::fromUtf8("Hiçbir süreç onu açık tutmuyor, ancak sistem meşgul olduğunu "
                            "bildiriyor: içindeki bir bağlama, takas alanı veya çekirdek onu hâlâ "
                            "kullanıyor olabilir."),
          warning, true}},
        // A path that does not exist proves nothing either way, whoever scanned it.
        {"missing path",
         path,
         {true, false, true},
         VexaLanguage::en,
         {QStringLiteral("The path does not exist: ") + path, warning, true}},
        {"missing path, Turkish",
         path,
         {false, false, true},
         VexaLanguage::tr,
         {QString::fromUtf8("Böyle bir yol yok: ") + path, warning, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(emptyCard(c.target, c.facts, c.language), c.card);
    }
}

TEST(LockResolverPresenter, HolderCountsAndWhatTheCapsLeaveOutInBothLanguages)
{
    struct Case {
        QString text;
        const char* expected;
    };
    const VexaLanguage en = VexaLanguage::en;
    const VexaLanguage tr = VexaLanguage::tr;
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
    for (const Case& c : cases)
        EXPECT_EQ(c.text, QString::fromUtf8(c.expected));

    // A holder row takes its protection as the grouping read it, not from /proc again.
    const HolderRow bash = holderRow(process(4242, QStringLiteral("bash")), true, 3, tr);
    EXPECT_EQ(bash, (HolderRow{QStringLiteral("app.fill"), true, false, QStringLiteral("PID 4242"),
                               QString::fromUtf8("3 açık dosya")}));
    const HolderRow indexer =
        holderRow(process(4243, QStringLiteral("tracker-miner-fs")), false, 1, en);
    EXPECT_EQ(indexer.symbol, QStringLiteral("sparkles"));
    EXPECT_TRUE(indexer.isIndexOrPreview);
    EXPECT_EQ(indexer.fileCountText, QStringLiteral("1 open file"));
}
