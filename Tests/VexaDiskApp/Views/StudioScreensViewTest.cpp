#include "Design/Theme/VexaGlassTokens.h"
#include "DiskScreenMachine.h"
#include "StudioScreensHarness.h"
#include "Utilities/VexaByteFormatter.h"
#include "Views/Presenters/LockResolverPresenter.h"

#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"

#include <QAccessible>
#include <QColor>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtMath>
#include <algorithm>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;

namespace {

// Counts the calls of its slot.
class OpenCounter : public QObject {
    Q_OBJECT
public:
    int calls = 0;
public Q_SLOTS:
    void count() { ++calls; }
};

} // namespace

TEST(StudioScreensViews, FlasherFollowsImageTargetAndSheet)
{
    Studio studio;
    studio.fake().disks = {usbDisk(QStringLiteral("disk4")), internalDisk(QStringLiteral("disk0"))};
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    ScreenHarness screen(studio, QStringLiteral("ImageFlasherView"));
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();

    auto* flash = screen.find(QStringLiteral("flashButton"));
    ASSERT_TRUE(flash);
    EXPECT_FALSE(flash->property("enabled").toBool());
    EXPECT_TRUE(isShown(screen.find(QStringLiteral("targetRow_disk4"))));
    EXPECT_FALSE(screen.find(QStringLiteral("targetRow_disk0")));

    studio.vm().loadFlashImage(QStringLiteral("/tmp/debian.iso"));
    ASSERT_TRUE(Studio::waitUntil([&] { return !studio.vm().isComputingHash(); }));
    screen.settle();
    EXPECT_EQ(screen.find(QStringLiteral("imageFileName"))->property("text").toString(),
              QStringLiteral("debian.iso"));
    EXPECT_TRUE(flash->property("enabled").toBool());
    EXPECT_EQ(flash->property("text").toString(), QStringLiteral("Flash to USB Drive…"));

    QMetaObject::invokeMethod(flash, "clicked");
    screen.settle();
    EXPECT_TRUE(studio.vm().showFlashConfirmationSheet());
    auto* sheet = screen.find(QStringLiteral("confirmationSheet"));
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->property("visible").toBool());
    auto* confirm = screen.find(QStringLiteral("confirmButton"));
    ASSERT_TRUE(confirm);
    EXPECT_FALSE(confirm->property("enabled").toBool());
    studio.vm().setFlashConfirmTypedID(QStringLiteral("disk4 "));
    screen.settle();
    EXPECT_TRUE(confirm->property("enabled").toBool());
    EXPECT_EQ(screen.find(QStringLiteral("targetLine"))->property("text").toString(),
              QStringLiteral("Target: Stick disk4 (/dev/disk4 · ") +
                  VexaByteFormatter::format(16LL * 1000 * 1000 * 1000) + QStringLiteral(")"));

    // Cancel closes it and keeps the text; the flash button clears it on the next opening.
    QMetaObject::invokeMethod(screen.find(QStringLiteral("cancelButton")), "clicked");
    screen.settle();
    EXPECT_FALSE(studio.vm().showFlashConfirmationSheet());
    EXPECT_EQ(studio.vm().flashConfirmTypedID(), QStringLiteral("disk4 "));
    QMetaObject::invokeMethod(flash, "clicked");
    EXPECT_EQ(studio.vm().flashConfirmTypedID(), QString());

    // The command, worked out off the GUI thread, shows when ready.
    ASSERT_TRUE(Studio::waitUntil([&] {
        screen.settle();
        return isShown(screen.find(QStringLiteral("commandPreview")));
    }));
    EXPECT_EQ(screen.find(QStringLiteral("commandPreview"))->property("text").toString(),
              QStringLiteral("write /tmp/debian.iso to disk4"));

    // Target unplugged while the sheet is open: the sheet says so, shows no other disk, and
    // its identifier unlocks nothing.
    studio.fake().disks = {internalDisk(QStringLiteral("disk0"))};
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    studio.vm().setFlashConfirmTypedID(QStringLiteral("disk4"));
    screen.settle();
    EXPECT_FALSE(isShown(screen.find(QStringLiteral("targetLine"))));
    EXPECT_FALSE(isShown(screen.find(QStringLiteral("commandPreview"))));
    EXPECT_EQ(screen.find(QStringLiteral("departedTargetNotice"))->property("text").toString(),
              QStringLiteral("Stick disk4 is no longer connected, so nothing can be written to "
                             "it. Choose the target again once it is back."));
    EXPECT_TRUE(isShown(screen.find(QStringLiteral("departedTargetNotice"))));
    EXPECT_TRUE(isShown(screen.find(QStringLiteral("confirmButton"))));
    EXPECT_FALSE(screen.find(QStringLiteral("confirmButton"))->property("enabled").toBool());
    EXPECT_TRUE(isShown(screen.find(QStringLiteral("cancelButton"))));
    EXPECT_TRUE(screen.warnings().isEmpty())
        << screen.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST(StudioScreensViews, FlasherShowsItIsBusyWhileAFirstImageIsRead)
{
    Studio studio;
    Gate inspection;
    const auto plainInspect = studio.fake().onInspect;
    studio.fake().onInspect = [&](const QString& path, const std::optional<QString>& expected,
                                  VexaProcessCancellation* token) {
        inspection.wait();
        return plainInspect(path, expected, token);
    };
    ScreenHarness screen(studio, QStringLiteral("ImageFlasherView"));
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
    auto* progress = screen.find(QStringLiteral("hashProgressText"));
    auto* name = screen.find(QStringLiteral("imageFileName"));
    ASSERT_TRUE(progress && name);
    EXPECT_FALSE(isShown(progress));

    studio.vm().loadFlashImage(QStringLiteral("/tmp/debian.iso"));
    screen.settle();
    EXPECT_TRUE(isShown(progress)) << "busy before there is an image to show";
    EXPECT_EQ(progress->property("text").toString(), QStringLiteral("SHA-256 0%"));
    EXPECT_FALSE(isShown(name));

    inspection.open();
    ASSERT_TRUE(Studio::waitUntil([&] { return !studio.vm().isComputingHash(); }));
    screen.settle();
    EXPECT_FALSE(isShown(progress));
    EXPECT_TRUE(isShown(name));
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("debian.iso"));
    EXPECT_TRUE(screen.warnings().isEmpty())
        << screen.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST(StudioScreensViews, LockResolverRowsAndProtectedProcesses)
{
    Studio studio;
    studio.fake().onScanLocks = [](const QString&) {
        return std::vector<VolumeLockProcess>{lockHolder(4242, QStringLiteral("bash")),
                                              lockHolder(1, QStringLiteral("systemd"))};
    };
    ScreenHarness screen(studio, QStringLiteral("LockResolverView"));
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
    EXPECT_TRUE(isShown(screen.find(QStringLiteral("emptyState"))));
    EXPECT_EQ(screen.find(QStringLiteral("emptyText"))->property("text").toString(),
              QStringLiteral("Select a mounted drive or folder above to scan."));

    ASSERT_TRUE(Studio::wait(studio.vm().inspectLocks(QStringLiteral("/media/USB"))));
    screen.settle();
    EXPECT_TRUE(isShown(screen.find(QStringLiteral("lockRows"))));
    EXPECT_FALSE(isShown(screen.find(QStringLiteral("emptyState"))));
    const QString bash = lockHolder(4242, QStringLiteral("bash")).id();
    const QString init = lockHolder(1, QStringLiteral("systemd")).id();
    Studio::waitUntil([&] { return screen.find(QStringLiteral("release_") + bash) != nullptr; },
                      2000);
    EXPECT_TRUE(isShown(screen.find(QStringLiteral("release_") + bash)));
    EXPECT_TRUE(isShown(screen.find(QStringLiteral("forceKill_") + bash)));
    EXPECT_FALSE(isShown(screen.find(QStringLiteral("release_") + init)));
    EXPECT_FALSE(isShown(screen.find(QStringLiteral("forceKill_") + init)));

    // Quick picks: every mounted volume but the root one; a click targets and scans it.
    studio.fake().disks = {
        internalDisk(QStringLiteral("disk0"),
                     {volume(QStringLiteral("disk0s1"), QStringLiteral("/"))}),
        usbDisk(QStringLiteral("disk4"),
                {volume(QStringLiteral("disk4s1"), QStringLiteral("/media/STICK"))})};
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    screen.settle();
    EXPECT_FALSE(screen.find(QStringLiteral("quickPick_disk0s1")));
    auto* pick = screen.find(QStringLiteral("quickPick_disk4s1"));
    ASSERT_TRUE(pick);
    EXPECT_FALSE(pick->property("isActive").toBool());
    const int scans = studio.fake().count(QStringLiteral("locks"));
    QMetaObject::invokeMethod(pick, "clicked");
    EXPECT_EQ(studio.vm().lockTargetPath(), QStringLiteral("/media/STICK"));
    ASSERT_TRUE(Studio::waitUntil(
        [&] { return studio.fake().count(QStringLiteral("locks")) == scans + 1; }));
    screen.settle();
    EXPECT_TRUE(screen.find(QStringLiteral("quickPick_disk4s1"))->property("isActive").toBool());
    EXPECT_TRUE(screen.warnings().isEmpty())
        << screen.warnings().join(QLatin1Char('\n')).toStdString();
}

// Where a row has room for both, Release and Force Kill stand side by side, in every language
// (the Turkish words are longer, and fractions of a pixel once put them one above the other).
TEST(StudioScreensViews, LockRowButtonsStandSideBySideWhereTheyFit)
{
    for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
        SCOPED_TRACE(rawValue(language).toStdString());
        Studio studio;
        studio.vm().setLanguage(language);
        studio.fake().onScanLocks = [](const QString&) {
            return std::vector<VolumeLockProcess>{lockHolder(4242, QStringLiteral("bash"))};
        };
        ScreenHarness screen(studio, QStringLiteral("LockResolverView"));
        ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
        ASSERT_TRUE(Studio::wait(studio.vm().inspectLocks(QStringLiteral("/media/USB"))));
        const QString bash = lockHolder(4242, QStringLiteral("bash")).id();
        ASSERT_TRUE(Studio::waitUntil(
            [&] { return isShown(screen.find(QStringLiteral("forceKill_") + bash)); }));
        screen.settle();
        auto* release = screen.find<QQuickItem>(QStringLiteral("release_") + bash);
        auto* forceKill = screen.find<QQuickItem>(QStringLiteral("forceKill_") + bash);
        ASSERT_TRUE(release && forceKill);
        const QPointF left = release->mapToScene({0, 0});
        const QPointF right = forceKill->mapToScene({0, 0});
        EXPECT_EQ(left.y(), right.y());
        EXPECT_GT(right.x(), left.x());
    }
}

// The path field as typed: typing scans nothing, and the card speaks of the path shown (one that
// names nothing says so); Return scans what was typed, "/" included, whatever came before.
TEST(StudioScreensViews, LockPathFieldScansNothingByItselfAndTheVerdictFollowsThePath)
{
    Studio studio;
    // What holds a target besides processes is not asked of this machine ("/" has much).
    studio.fake().onLockTargetFacts = [](const QString&) { return LockTargetFacts(); };
    studio.fake().onScanLocks = [](const QString& path) {
        return path == QStringLiteral("/")
                   ? std::vector<VolumeLockProcess>{}
                   : std::vector<VolumeLockProcess>{lockHolder(4242, QStringLiteral("bash"))};
    };
    ScreenHarness screen(studio, QStringLiteral("LockResolverView"));
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
    ASSERT_TRUE(Studio::wait(studio.vm().inspectLocks(QStringLiteral("/media/USB"))));
    auto* field = screen.find<QQuickItem>(QStringLiteral("lockPathField"));
    ASSERT_TRUE(field);
    screen.window().requestActivate();
    const auto type = [&](const char* text) {
        field->forceActiveFocus();
        QMetaObject::invokeMethod(field, "selectAll");
        QTest::keyClick(&screen.window(), Qt::Key_Backspace);
        for (const char key : std::string(text))
            QTest::keyClick(&screen.window(), key);
        screen.settle();
    };
    const auto cardText = [&] {
        return screen.find(QStringLiteral("emptyText"))->property("text").toString();
    };

    studio.fake().lockTargetsExist = false;
    type("/nowhere");
    EXPECT_EQ(studio.vm().lockTargetPath(), QStringLiteral("/nowhere"));
    studio.clock.advance(DiskStudioViewModel::kLockPathSettleMs); // looked at once it stands
    ASSERT_TRUE(Studio::waitUntil([&] {
        screen.settle();
        return cardText() == QStringLiteral("The path does not exist: /nowhere");
    })) << cardText().toStdString();
    EXPECT_TRUE(isShown(screen.find(QStringLiteral("emptyState"))));
    EXPECT_EQ(studio.fake().count(QStringLiteral("locks")), 1) << "typing scans nothing";

    studio.fake().lockTargetsExist = true;
    type("/");
    EXPECT_EQ(cardText(), QStringLiteral("Not scanned yet: Scan Locks shows what holds /."));
    // Return only ends the edit: the verdict still says the path shown was not scanned.
    QTest::keyClick(&screen.window(), Qt::Key_Return);
    screen.settle();
    EXPECT_EQ(studio.fake().count(QStringLiteral("locks")), 1) << "Return scans nothing";
    EXPECT_EQ(cardText(), QStringLiteral("Not scanned yet: Scan Locks shows what holds /."));
    ASSERT_TRUE(Studio::wait(studio.vm().scanLocksForTarget()));
    screen.settle();
    EXPECT_EQ(studio.fake().calls().last(), QStringLiteral("locks /"));
    EXPECT_EQ(cardText(), QStringLiteral("No open locks found."));

    // A path with a byte that is no UTF-8 reads in the field as everywhere else, and typing
    // after it keeps that byte.
    const QString cafe = u"/media/caf"_s + QChar(char16_t(0xDCFF));
    studio.vm().setLockTargetPath(cafe);
    screen.settle();
    EXPECT_EQ(field->property("text").toString(), u"/media/caf\\xff"_s);
    field->forceActiveFocus();
    QTest::keyClick(&screen.window(), Qt::Key_End);
    for (const char key : std::string("/x"))
        QTest::keyClick(&screen.window(), key);
    screen.settle();
    EXPECT_EQ(studio.vm().lockTargetPath(), cafe + u"/x"_s);
    EXPECT_EQ(field->property("text").toString(), u"/media/caf\\xff/x"_s);
    EXPECT_TRUE(screen.warnings().isEmpty()) << screen.warnings().join(u'\n').toStdString();
}

// A busy volume: one process holds more files than the list draws. Its row tells the count,
// its files show when it is expanded, and the last row says how many are not listed.
TEST(StudioScreensViews, LockResolverShowsFilesOnDemandWithinTheCap)
{
    Studio studio;
    studio.vm().setLanguage(VexaLanguage::tr);
    const int files = LockResolverPresenter::kMaxFileRowsPerHolder + 3;
    studio.fake().onScanLocks = [files](const QString&) {
        std::vector<VolumeLockProcess> records;
        for (int i = 0; i < files; ++i)
            records.emplace_back(
                4242, QStringLiteral("rsync"), QString(), QString::number(i) + QLatin1Char('r'),
                QStringLiteral("/media/USB/f") + QString::number(i), QStringLiteral("me"));
        return records;
    };
    ScreenHarness screen(studio, QStringLiteral("LockResolverView"));
    ASSERT_TRUE(Studio::wait(studio.vm().inspectLocks(QStringLiteral("/media/USB"))));
    screen.settle();
    const QString id = studio.vm().lockProcesses().front().id();
    ASSERT_TRUE(
        Studio::waitUntil([&] { return screen.find(QStringLiteral("expand_") + id); }, 2000));
    EXPECT_EQ(screen.find(QStringLiteral("fileCount_") + id)->property("text").toString(),
              QString::fromUtf8("203 açık dosya"));
    EXPECT_FALSE(
        screen.find(QStringLiteral("fileDescriptor_") + studio.vm().lockProcesses()[0].id()));

    QAccessibleInterface* expand =
        QAccessible::queryAccessibleInterface(screen.find(QStringLiteral("expand_") + id));
    ASSERT_TRUE(expand && expand->actionInterface());
    EXPECT_EQ(expand->text(QAccessible::Name), QString::fromUtf8("Dosyaları Göster"));
    expand->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(studio.vm().lockProcessModel()->rowCount(),
              1 + LockResolverPresenter::kMaxFileRowsPerHolder + 1);
    const QString second = QStringLiteral("fileDescriptor_") + studio.vm().lockProcesses()[1].id();
    EXPECT_TRUE(Studio::waitUntil([&] { return isShown(screen.find(second)); }, 2000));

    auto* list = screen.find<QQuickItem>(QStringLiteral("lockRows"));
    ASSERT_TRUE(list);
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    screen.settle();
    auto* more = screen.find<QQuickItem>(QStringLiteral("moreRow"));
    ASSERT_TRUE(more);
    EXPECT_TRUE(more->isVisible());
    EXPECT_EQ(more->property("text").toString(),
              QString::fromUtf8("…ve listelenmeyen 3 açık dosya daha"));
    EXPECT_GT(more->width(), list->width() / 2) << "the closing row takes the list's width";
    EXPECT_TRUE(screen.warnings().isEmpty())
        << screen.warnings().join(QLatin1Char('\n')).toStdString();
}

// In the app the window makes a new list's rows (and an opened process's files) a few at a time
// between frames. Once made, each row is as tall as its content (one with its file's path line
// too) and stands below the one before, and their buttons answer.
TEST(StudioScreensViews, LockRowsMadeBetweenFramesTakeTheirOwnHeights)
{
    Studio studio;
    studio.fake().onScanLocks = [](const QString&) {
        std::vector<VolumeLockProcess> records;
        for (int p = 0; p < 30; ++p) {
            const int files = p % 3 == 0 ? 1 : 4;
            for (int f = 0; f < files; ++f)
                records.emplace_back(2000 + p, QStringLiteral("worker") + QString::number(p),
                                     QString(), QString::number(3 + f) + QLatin1Char('r'),
                                     QStringLiteral("/media/USB/f") + QString::number(f),
                                     QStringLiteral("me"));
        }
        return records;
    };
    ScreenHarness screen(studio, QStringLiteral("LockResolverView"));
    screen.incubateBetweenFrames();
    ASSERT_TRUE(Studio::wait(studio.vm().inspectLocks(QStringLiteral("/media/USB"))));
    auto* list = screen.find<QQuickItem>(QStringLiteral("lockRows"));
    ASSERT_TRUE(list);
    auto* content = list->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(content);
    // The rows on the page (the list's delegates, not the list's own items), in its order.
    const auto rows = [&] {
        std::vector<QQuickItem*> shown;
        for (QQuickItem* row : content->childItems())
            if (row->metaObject()->indexOfProperty("kind") >= 0 && row->isVisible() &&
                row->y() < list->property("contentY").toReal() + list->height())
                shown.push_back(row);
        std::sort(shown.begin(), shown.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        return shown;
    };
    // A process row's card, once made.
    const auto card = [](QQuickItem* row) {
        QQuickItem* loader = ScreenHarness::findItem(row, QStringLiteral("rowContent"));
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    };
    const qreal spacing = list->property("spacing").toReal();
    // Every row on the page made, as tall as its card, below the one before (the list lays
    // its rows out again in a later frame once their heights are known). Waited for as long as
    // the harness waits: a Debug build under the sanitizers takes seconds for those frames.
    const auto laidOut = [&] {
        const auto shown = rows();
        if (shown.size() < 6)
            return false;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            QQuickItem* made = card(shown[i]);
            if (!made || shown[i]->height() != made->implicitHeight())
                return false;
            if (i > 0 && shown[i]->y() != shown[i - 1]->y() + shown[i - 1]->height() + spacing)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(Studio::waitUntil(laidOut));
    const auto shown = rows();
    EXPECT_GT(shown[0]->height(), shown[1]->height()) << "a holder of one file shows its path too";
    const QString first = studio.vm().lockProcesses().front().id();
    auto* release = screen.find(QStringLiteral("release_") + first);
    ASSERT_TRUE(isShown(release));

    // A process opened: its file rows come in the same way.
    QMetaObject::invokeMethod(studio.vm().lockProcessModel(), "toggleExpanded", Q_ARG(int, 1));
    const QString file = QStringLiteral("fileDescriptor_") + studio.vm().lockProcesses()[1].id();
    EXPECT_TRUE(Studio::waitUntil([&] { return isShown(screen.find(file)) && laidOut(); }));
    EXPECT_TRUE(screen.warnings().isEmpty())
        << screen.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST(StudioScreensViews, VaultPassphrasesStayOnScreenAndClear)
{
    Studio studio;
    ScreenHarness screen(studio, QStringLiteral("VaultsAndImagesView"));
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
    auto* pass = screen.find(QStringLiteral("passphraseField"));
    auto* confirm = screen.find(QStringLiteral("confirmPassphraseField"));
    auto* create = screen.find(QStringLiteral("createVaultButton"));
    ASSERT_TRUE(pass && confirm && create);
    EXPECT_FALSE(create->property("enabled").toBool());

    pass->setProperty("text", QStringLiteral("12345"));
    confirm->setProperty("text", QStringLiteral("12345"));
    screen.settle();
    EXPECT_FALSE(create->property("enabled").toBool());
    pass->setProperty("text", QString::fromUtf8("😀😀😀😀😀😀"));
    confirm->setProperty("text", QString::fromUtf8("😀😀😀😀😀😀"));
    screen.settle();
    EXPECT_TRUE(create->property("enabled").toBool());

    QMetaObject::invokeMethod(create, "clicked");
    screen.settle();
    EXPECT_EQ(pass->property("text").toString(), QString());
    EXPECT_EQ(confirm->property("text").toString(), QString());
    EXPECT_FALSE(create->property("enabled").toBool());
    // Emptied fields do not look filled: their placeholders say in words what Create waits for.
    EXPECT_EQ(pass->property("placeholderText").toString(), u"At least 6 characters"_s);
    EXPECT_EQ(confirm->property("placeholderText").toString(), u"The same passphrase again"_s);
    ASSERT_TRUE(Studio::waitUntil([&] { return !studio.vm().isRunningVaultOp(); }));
    ASSERT_EQ(studio.fake().vaultSpecs.size(), 1);
    EXPECT_TRUE(
        studio.vm().vaultLogOutput().startsWith(QString::fromUtf8("✅ Created encrypted vault: ")));
    studio.vm().setLanguage(VexaLanguage::tr);
    screen.settle();
    EXPECT_EQ(pass->property("placeholderText").toString(), u"En az 6 karakter"_s);
    EXPECT_EQ(confirm->property("placeholderText").toString(), u"Aynı parola yeniden"_s);
    studio.vm().setLanguage(VexaLanguage::en);

    // A workspace change empties the fields too.
    pass->setProperty("text", QStringLiteral("abcdef"));
    studio.vm().setActiveTab(DiskWorkspaceTab::locks);
    screen.settle();
    EXPECT_EQ(pass->property("text").toString(), QString());
    EXPECT_TRUE(screen.warnings().isEmpty())
        << screen.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST(StudioScreensViews, ScreensLoadInTurkishWithoutWarnings)
{
    for (const char* view : {"ImageFlasherView", "LockResolverView", "VaultsAndImagesView",
                             "MainDiskStudioView", "MenuBarDiskPopoverView"}) {
        Studio studio;
        studio.vm().setLanguage(VexaLanguage::tr);
        ScreenHarness screen(studio, QString::fromUtf8(view));
        ASSERT_TRUE(screen.root()) << view << screen.errors().toStdString();
        EXPECT_TRUE(screen.warnings().isEmpty())
            << view << screen.warnings().join(QLatin1Char('\n')).toStdString();
    }
}

// Every text a screen shows, its placeholders included.
static QStringList shownTexts(QQuickItem* item)
{
    QStringList texts;
    if (!item->isVisible())
        return texts;
    for (const char* name : {"text", "placeholderText"}) {
        const QVariant value = item->property(name);
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
            texts.append(value.toString());
    }
    for (QQuickItem* child : item->childItems())
        texts += shownTexts(child);
    return texts;
}

TEST(StudioScreensViews, TextsNameOnlyThisSystemsFacilities)
{
    // The vaults are LUKS2 files holding ext4, compressed images are gzip streams, volumes
    // mount under /media, and the indexers are this desktop's.
    const QStringList foreign = {QStringLiteral("APFS"), QStringLiteral("macOS"),
                                 QStringLiteral("Finder"), QStringLiteral("Spotlight"),
                                 QStringLiteral("sparsebundle"), QStringLiteral("UDZO"),
                                 QStringLiteral("/Volumes"), QStringLiteral("hardware-accelerated"),
                                 QStringLiteral("Donanım hızlandırmalı"),
                                 // our helper programs are no words for a person
                                 QStringLiteral("hdiutil"), QStringLiteral("diskutil")};
    for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
        for (const char* view : {"ImageFlasherView", "LockResolverView", "VaultsAndImagesView",
                                 "MainDiskStudioView", "MenuBarDiskPopoverView"}) {
            Studio studio;
            studio.vm().setLanguage(language);
            ScreenHarness screen(studio, QString::fromUtf8(view));
            ASSERT_TRUE(screen.root()) << view << screen.errors().toStdString();
            const QStringList texts = shownTexts(screen.window().contentItem());
            EXPECT_FALSE(texts.isEmpty()) << view;
            for (const QString& text : texts)
                for (const QString& word : foreign)
                    EXPECT_FALSE(text.contains(word, Qt::CaseInsensitive))
                        << view << ": " << text.toStdString();
        }
    }
}

TEST(StudioScreensViews, VaultChoicesAreTheEnginesContainers)
{
    Studio studio;
    ScreenHarness screen(studio, QStringLiteral("VaultsAndImagesView"));
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
    const QStringList texts = shownTexts(screen.window().contentItem());
    for (const char* text : {"LUKS2 Sparse File (Dynamic)", "Fixed LUKS2 File", "AES-256",
                             "AES-128", "Case-Sensitive ext4"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;

    // A screen reader hears each picker by its caption, with the segment it holds selected.
    const auto selected = [&](const char* name) {
        QStringList told;
        auto* picker = screen.find<QQuickItem>(QString::fromUtf8(name));
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(picker);
        if (!list)
            return told;
        told << list->text(QAccessible::Name) + u':';
        for (QQuickItem* child : picker->childItems())
            if (QAccessibleInterface* segment = QAccessible::queryAccessibleInterface(child);
                segment && segment->state().selected)
                told << segment->text(QAccessible::Name);
        return told;
    };
    EXPECT_EQ(selected("encryptionPicker"), (QStringList{u"Encryption:"_s, u"AES-256"_s}));
    EXPECT_EQ(selected("typePicker"),
              (QStringList{u"Container Type:"_s, u"LUKS2 Sparse File (Dynamic)"_s}));

    // Picking a segment writes its raw value to the view model.
    auto* picker = screen.find<QQuickItem>(QStringLiteral("typePicker"));
    ASSERT_TRUE(picker);
    QObject* fixed = nullptr;
    for (QQuickItem* child : picker->childItems())
        if (child->property("text").toString() == QStringLiteral("Fixed LUKS2 File"))
            fixed = child;
    ASSERT_TRUE(fixed);
    QMetaObject::invokeMethod(fixed, "clicked");
    screen.settle();
    EXPECT_EQ(studio.vm().vaultType(), DiskVaultType::udifDMG);
    EXPECT_EQ(selected("typePicker"), (QStringList{u"Container Type:"_s, u"Fixed LUKS2 File"_s}));
    studio.vm().setVaultEncryption(DiskVaultEncryption::aes128);
    screen.settle();
    EXPECT_EQ(selected("encryptionPicker"), (QStringList{u"Encryption:"_s, u"AES-128"_s}));
}

// The size field as typed on a keyboard: whole gigabytes within the range it shows, taken when
// the field is left; anything else changes nothing and the field shows the size again.
TEST(StudioScreensViews, VaultSizeFieldTakesWholeGigabytesWithinItsRange)
{
    struct Case {
        const char* typed;
        int size;          // the view model's size once the field is left (10 before)
        bool rangeInRed;   // while the typed text stands
        const char* shown; // the field's text once left
    };
    const Case cases[] = {
        {"25", 25, false, "25"},  {"2048", 2048, false, "2048"}, {"1", 1, false, "1"},
        {"2.5", 10, true, "10"},  {"2,5", 10, true, "10"},       {"0", 10, true, "10"},
        {"2049", 10, true, "10"}, {"100000", 10, true, "10"},    {"-3", 10, true, "10"},
        {"ten", 10, true, "10"},  {"", 10, false, "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Studio studio;
        ScreenHarness screen(studio, QStringLiteral("VaultsAndImagesView"));
        ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
        auto* field = screen.find<QQuickItem>(QStringLiteral("vaultSizeField"));
        auto* range = screen.find<QQuickItem>(QStringLiteral("vaultSizeRange"));
        auto* name = screen.find<QQuickItem>(QStringLiteral("vaultNameField"));
        ASSERT_TRUE(field && range && name);
        EXPECT_EQ(range->property("text").toString(), QString::fromUtf8("1–2048 GB"));
        screen.window().requestActivate();
        field->forceActiveFocus();
        QMetaObject::invokeMethod(field, "selectAll");
        QTest::keyClick(&screen.window(), Qt::Key_Backspace);
        for (const char key : std::string(c.typed))
            QTest::keyClick(&screen.window(), key);
        screen.settle();
        EXPECT_EQ(field->property("text").toString(), QString::fromUtf8(c.typed));
        EXPECT_EQ(range->property("color").value<QColor>() == VexaGlassTokens::danger(),
                  c.rangeInRed);
        name->forceActiveFocus();
        screen.settle();
        EXPECT_EQ(studio.vm().vaultSizeGB(), c.size);
        EXPECT_EQ(field->property("text").toString(), QString::fromUtf8(c.shown));
        // The field follows the size again (as the stepper sets it).
        studio.vm().setVaultSizeGB(33);
        screen.settle();
        EXPECT_EQ(field->property("text").toString(), QStringLiteral("33"));
        EXPECT_TRUE(screen.warnings().isEmpty()) << screen.warnings().join(u'\n').toStdString();
    }
}

TEST(StudioScreensViews, DropRoutesEachLocalItem)
{
    Studio studio;
    StudioScreensModel screens(&studio.vm());
    EXPECT_FALSE(screens.handleDrop({QUrl(QStringLiteral("https://example.org/a.iso"))}));
    EXPECT_TRUE(screens.handleDrop({QUrl::fromLocalFile(QStringLiteral("/tmp/a.ISO")),
                                    QUrl(QStringLiteral("https://example.org/b.iso"))}));
    ASSERT_TRUE(Studio::waitUntil([&] { return !studio.vm().isComputingHash(); }));
    EXPECT_EQ(studio.vm().activeTab(), DiskWorkspaceTab::flasher);
    ASSERT_TRUE(studio.vm().selectedFlashImage());
    EXPECT_EQ(studio.vm().selectedFlashImage()->url, QStringLiteral("/tmp/a.ISO"));
    EXPECT_TRUE(screens.handleDrop({QUrl::fromLocalFile(QStringLiteral("/tmp/one")),
                                    QUrl::fromLocalFile(QStringLiteral("/tmp/two"))}));
    EXPECT_EQ(studio.vm().activeTab(), DiskWorkspaceTab::locks);
    Studio::waitUntil([&] { return studio.fake().count(QStringLiteral("locks")) >= 2; }, 5000);
    EXPECT_EQ(studio.fake().count(QStringLiteral("locks")), 2)
        << studio.fake().calls().join(QLatin1Char(',')).toStdString();
}

TEST(StudioScreensViews, RootViewSwitchesWorkspacesAndShowsHeader)
{
    Studio studio;
    ScreenHarness screen(studio, QStringLiteral("MainDiskStudioView"), QSize(1280, 820));
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
    auto* eject = screen.find(QStringLiteral("ejectAllButton"));
    ASSERT_TRUE(eject);
    EXPECT_EQ(eject->property("text").toString(), QStringLiteral("Eject All External (0)"));
    EXPECT_FALSE(eject->property("enabled").toBool());
    EXPECT_FALSE(isShown(screen.find(QStringLiteral("healthPill"))));

    studio.fake().disks = {usbDisk(QStringLiteral("disk4")), usbDisk(QStringLiteral("disk5"))};
    NVMeSmartReport report;
    report.isAvailable = true;
    report.percentageUsed = 21;
    report.availableSparePercent = 100;
    report.temperatureCelsius = 0;
    studio.fake().reports = {report};
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    screen.settle();
    EXPECT_EQ(eject->property("text").toString(), QStringLiteral("Eject All External (2)"));
    EXPECT_TRUE(eject->property("enabled").toBool());
    EXPECT_TRUE(isShown(screen.find(QStringLiteral("healthPill"))));

    for (const char* tab : {"flasher", "locks", "vaults"}) {
        studio.vm().setActiveTabId(QString::fromUtf8(tab));
        screen.settle();
        auto* workspace = screen.find(QStringLiteral("workspace"));
        ASSERT_TRUE(workspace);
        QObject* item = workspace->property("item").value<QObject*>();
        ASSERT_TRUE(item) << tab;
    }
    // Drops: a web address is refused, a local image goes to the flasher.
    EXPECT_FALSE(screen.screens().handleDrop({QUrl(QStringLiteral("https://example.org/x.iso"))}));
    EXPECT_TRUE(screen.screens().handleDrop({QUrl::fromLocalFile(QStringLiteral("/tmp/x.img"))}));
    ASSERT_TRUE(Studio::waitUntil([&] { return !studio.vm().isComputingHash(); }));
    EXPECT_EQ(studio.vm().activeTabId(), QStringLiteral("flasher"));
    EXPECT_TRUE(screen.warnings().isEmpty())
        << screen.warnings().join(QLatin1Char('\n')).toStdString();
}

namespace {

// The shown buttons of the window (its popups' too) whose rectangle reaches past the window's
// left or right edge: "<name or text> <left>..<right>"; `count` is set to how many were seen.
QStringList buttonsPastTheSides(QQuickWindow& window, int& count)
{
    QStringList past;
    count = 0;
    const double width = window.width();
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item || !item->isVisible() || item->opacity() <= 0)
            return;
        if (item->inherits("QQuickAbstractButton") && item->width() > 0) {
            ++count;
            const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            if (rect.left() < -0.5 || rect.right() > width + 0.5) {
                const QString text = item->property("text").toString();
                past << (item->objectName().isEmpty() ? text : item->objectName()) +
                            QStringLiteral(" %1..%2").arg(rect.left()).arg(rect.right());
            }
        }
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(window.contentItem());
    return past;
}

// The shown texts of the window (its popups' too) drawn out of place: past the window's left
// or right edge, or past the edges of the card they sit on; a figure ("4780 MB/s") cut short
// at all; another text cut short with an ellipsis and no tooltip on them or a control around
// them that shows the whole text; or, in a text
// input not being edited, cut off at its edge with no ellipsis (a hash, a path read as whole).
// Each as "<text> <what>"; `count` is set to how many texts were seen.
QStringList textsOutOfPlace(QQuickWindow& window, int& count)
{
    QStringList wrong;
    count = 0;
    const double width = window.width();
    const auto isCard = [](const QQuickItem* item) {
        return QString::fromLatin1(item->metaObject()->className())
            .startsWith(QLatin1String("GlassCard"));
    };
    const auto tooltipOf = [](const QObject* item) {
        for (const QObject* child : item->children())
            if (child->inherits("QQuickToolTipAttached"))
                return child->property("text").toString();
        return QString();
    };
    const auto sceneRect = [](const QQuickItem* item, const QRectF& rect) {
        return item->mapRectToScene(rect);
    };
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item || !item->isVisible() || item->opacity() <= 0)
            return;
        const QString text =
            item->inherits("QQuickText") ? item->property("text").toString() : QString();
        if (!text.trimmed().isEmpty() && item->width() > 0) {
            ++count;
            const QRectF painted = sceneRect(item, item->boundingRect());
            const QString where =
                QStringLiteral(" %1..%2").arg(painted.left()).arg(painted.right());
            if (painted.left() < -0.5 || painted.right() > width + 0.5)
                wrong << text + QStringLiteral(" past the window") + where;
            for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
                if (!isCard(up))
                    continue;
                const QRectF card = sceneRect(up, QRectF(0, 0, up->width(), up->height()));
                if (!card.adjusted(-0.5, -0.5, 0.5, 0.5).contains(painted))
                    wrong << text + QStringLiteral(" past its card") + where;
                break;
            }
            // A figure shows whole, whatever a tooltip would add: "478…" reads as another
            // number.
            static const QRegularExpression figure(QStringLiteral(R"(^\d[\d.,/]*(\s\S+)?$)"),
                                                   QRegularExpression::UseUnicodePropertiesOption);
            if (item->property("truncated").toBool() && figure.match(text).hasMatch())
                wrong << text + QStringLiteral(" a figure cut short");
            else if (item->property("truncated").toBool()) {
                bool told = false;
                for (QQuickItem* up = item; up && !told; up = up->parentItem())
                    told = tooltipOf(up) == text;
                if (!told)
                    wrong << text + QStringLiteral(" cut short with no tooltip");
            }
        }
        if ((item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) &&
            !item->hasActiveFocus()) {
            const QString held = item->property("text").toString();
            const double room = item->width() - item->property("leftPadding").toDouble() -
                                item->property("rightPadding").toDouble();
            if (!held.isEmpty() && item->property("color").value<QColor>().alpha() > 0 &&
                item->property("contentWidth").toDouble() > room + 0.5)
                wrong << held + QStringLiteral(" cut at the edge with no ellipsis");
        }
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(window.contentItem());
    return wrong;
}

// The first Text item below `item` that shows `text`.
QQuickItem* findText(QQuickItem* item, const QString& text)
{
    if (!item)
        return nullptr;
    if (item->inherits("QQuickText") && item->property("text").toString() == text)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findText(child, text))
            return found;
    return nullptr;
}

} // namespace

// A tiling desktop gives the window its tile whatever it asks for: a third of a 1366-pixel
// screen (less the tile's borders), three windows on a 1600-pixel one, 600 pixels, half
// of it. Every button and text of each workspace, the header and the settings sheet lies
// inside the window, and each text inside its card: the long name of a drive gives way to its
// Eject button, the long name of a volume on its chips ends in an ellipsis with the whole name
// in a tooltip, the figures of a fast drive's speed test show whole, in both languages.
TEST(StudioScreensViews, EveryButtonLiesInsideANarrowWindow)
{
    Studio studio;
    studio.fake().disks = vexa::sample::disks();
    studio.fake().disks.first().mediaName =
        QStringLiteral("SanDisk Extreme PRO USB 3.2 Gen 2 Solid State Flash Drive 1TB");
    studio.fake().disks.first().volumes.first().name =
        QStringLiteral("EXTREME PRO Family Photos and Home Videos Archive from 2009 to 2026, "
                       "kept in two copies with one offsite");
    studio.fake().reports = vexa::sample::reports();
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    // A long path in the lock resolver's field.
    ASSERT_TRUE(Studio::wait(studio.vm().inspectLocks(
        QStringLiteral("/media/alex/EXTREME/Projects/Archive 2026/Family photos, do not delete"))));
    // The flasher shows the image's hash beside its pill.
    studio.fake().onHash = [](const QString&, VexaProcessCancellation*,
                              const std::function<void(double)>& progress) {
        progress(1.0);
        return QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    };
    studio.vm().loadFlashImage(QStringLiteral("/tmp/debian.iso"));
    ASSERT_TRUE(Studio::waitUntil([&] { return !studio.vm().isComputingHash(); }));
    // Two runs on a fast drive: its result cards and the list of runs.
    studio.fake().onBenchmark = [](const QString& dir, const QString& name, int size,
                                   VexaProcessCancellation*,
                                   const DiskBenchmarkEngine::ProgressHandler&) {
        return DiskBenchmarkResult(QUuid::createUuid(), name, dir, size, 716.2, 4780.4, 71.4, 86.7,
                                   18283.0, 22197.3, 3.1, QDateTime());
    };
    for (int run = 1; run <= 2; ++run) {
        studio.vm().startBenchmark();
        ASSERT_TRUE(
            Studio::waitUntil([&] { return studio.vm().benchmarkHistory().size() == run; }));
    }
    const QStringList figures{u"4780 MB/s"_s, u"716 MB/s"_s, u"22197 IOPS"_s, u"18283 IOPS"_s,
                              u"86.7 MB/s"_s};
    for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
        studio.vm().setLanguage(language);
        for (const int width : {451, 534, 600, 800}) {
            ScreenHarness screen(studio, QStringLiteral("StudioWindowContent"), QSize(width, 740));
            ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
            for (const char* view :
                 {"drives", "locks", "flasher", "benchmark", "vaults", "settings"}) {
                SCOPED_TRACE(QStringLiteral("%1 at %2, %3")
                                 .arg(QString::fromUtf8(view))
                                 .arg(width)
                                 .arg(language == VexaLanguage::tr ? QStringLiteral("tr")
                                                                   : QStringLiteral("en"))
                                 .toStdString());
                const bool settings = qstrcmp(view, "settings") == 0;
                studio.vm().setActiveTabId(settings ? QStringLiteral("drives")
                                                    : QString::fromUtf8(view));
                studio.vm().setShowSettingsSheet(settings);
                for (int i = 0; i < 5; ++i)
                    screen.settle();
                screen.window().grabWindow(); // laid out and polished as for a frame
                int count = 0;
                EXPECT_EQ(buttonsPastTheSides(screen.window(), count).join(QStringLiteral(", ")),
                          QString());
                EXPECT_GT(count, 5);
                EXPECT_EQ(textsOutOfPlace(screen.window(), count).join(QStringLiteral(", ")),
                          QString());
                EXPECT_GT(count, 5);
                if (qstrcmp(view, "drives") == 0)
                    EXPECT_TRUE(isShown(screen.find(QStringLiteral("ejectButton"))));
                if (qstrcmp(view, "benchmark") == 0) {
                    for (const QString& figure : figures) {
                        const QQuickItem* item = findText(screen.window().contentItem(), figure);
                        EXPECT_TRUE(item && item->isVisible()) << figure.toStdString();
                    }
                }
                if (settings)
                    EXPECT_TRUE(isShown(screen.find(QStringLiteral("studioSettingsView"))));
            }
            studio.vm().setShowSettingsSheet(false);
            screen.settle();
            EXPECT_TRUE(screen.warnings().isEmpty())
                << screen.warnings().join(QLatin1Char('\n')).toStdString();
        }
        // The tray popover, as wide as it is made.
        SCOPED_TRACE(language == VexaLanguage::tr ? "popover, tr" : "popover, en");
        ScreenHarness popover(studio, QStringLiteral("MenuBarDiskPopoverView"), QSize(340, 400));
        ASSERT_TRUE(popover.root()) << popover.errors().toStdString();
        for (int i = 0; i < 5; ++i)
            popover.settle();
        popover.window().grabWindow();
        int count = 0;
        EXPECT_EQ(buttonsPastTheSides(popover.window(), count).join(QStringLiteral(", ")),
                  QString());
        EXPECT_EQ(textsOutOfPlace(popover.window(), count).join(QStringLiteral(", ")), QString());
        EXPECT_GT(count, 5);
    }
}

// An eject that runs shows where its drive shows (the drive card, the popover row): the Eject
// button cannot be clicked and Stop, named by its drive, stops the eject; a running eject all
// turns Eject All into Stop. Each engine call waits until it is stopped, as a disk tool that does
// not answer.
TEST(StudioScreensViews, ARunningEjectOffersStopWhereTheDriveShows)
{
    const auto hang = [] {
        const VexaProcessCancellation* token = VexaProcessCancellationScope::current();
        while (token && !token->isCancelled())
            QThread::msleep(10);
        throw VexaProcessError::cancelled();
    };
    const struct {
        const char* view;
        QSize size;
        const char* eject;
        const char* stop;
        const char* ejectAll;
    } views[] = {
        // The narrowest studio window the layout test looks at: the card keeps Stop inside.
        {"StudioWindowContent", QSize(451, 740), "ejectButton", "stopEjectButton",
         "ejectAllButton"},
        {"MenuBarDiskPopoverView", QSize(340, 400), "eject_disk4", "stopEject_disk4",
         "popoverEjectAll"},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(v.view);
        Studio studio;
        studio.fake().disks = {usbDisk(QStringLiteral("disk4")), usbDisk(QStringLiteral("disk5"))};
        ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
        studio.fake().onEject = [&](const QString&) -> QString {
            hang();
            return {};
        };
        studio.fake().onEjectAll = [&](const QList<PhysicalDiskInfo>&) {
            hang();
            return DiskDiscoveryEngine::EjectAllResult();
        };
        ScreenHarness screen(studio, QString::fromUtf8(v.view), v.size);
        ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
        for (int i = 0; i < 5; ++i)
            screen.settle();
        // (The popover makes its rows anew with each change: each button is looked up again.)
        const auto eject = [&] { return screen.find(QString::fromUtf8(v.eject)); };
        const auto stop = [&] { return screen.find(QString::fromUtf8(v.stop)); };
        const auto ejectAll = [&] { return screen.find(QString::fromUtf8(v.ejectAll)); };
        ASSERT_TRUE(eject() && stop() && ejectAll());
        EXPECT_FALSE(isShown(stop()));

        QMetaObject::invokeMethod(eject(), "clicked");
        screen.settle();
        EXPECT_EQ(studio.vm().ejectProgress(QStringLiteral("disk4")), DiskEjectProgress::ejecting);
        const auto clickable = [](QObject* button) {
            return isShown(button) && button->property("enabled").toBool();
        };
        EXPECT_FALSE(clickable(eject()));
        EXPECT_TRUE(isShown(stop()));
        EXPECT_EQ(stop()->property("text").toString(), QStringLiteral("Stop"));
        // To a screen reader it is named by the drive it stops, as the drive's Eject is.
        QAccessibleInterface* named = QAccessible::queryAccessibleInterface(stop());
        ASSERT_TRUE(named);
        EXPECT_EQ(named->text(QAccessible::Name), QStringLiteral("Stop Stick disk4"));
        screen.window().grabWindow(); // laid out and polished as for a frame
        int buttons = 0;
        EXPECT_EQ(buttonsPastTheSides(screen.window(), buttons).join(QStringLiteral(", ")),
                  QString());
        QMetaObject::invokeMethod(stop(), "clicked");
        ASSERT_TRUE(Studio::waitUntil([&] {
            return studio.vm().ejectProgress(QStringLiteral("disk4")) == DiskEjectProgress::idle;
        }));
        screen.settle();
        EXPECT_FALSE(isShown(stop()));
        EXPECT_TRUE(clickable(eject()));
        EXPECT_TRUE(studio.vm().toastMessage().contains(QStringLiteral("the eject was stopped")));

        const QString label = ejectAll()->property("text").toString();
        QMetaObject::invokeMethod(ejectAll(), "clicked");
        screen.settle();
        EXPECT_EQ(studio.vm().ejectAllProgress(), DiskEjectProgress::ejecting);
        EXPECT_EQ(ejectAll()->property("text").toString(), QStringLiteral("Stop"));
        EXPECT_TRUE(ejectAll()->property("busy").toBool());
        EXPECT_TRUE(isShown(stop())) << "each drive it covers offers Stop too";
        QMetaObject::invokeMethod(ejectAll(), "clicked");
        ASSERT_TRUE(Studio::waitUntil(
            [&] { return studio.vm().ejectAllProgress() == DiskEjectProgress::idle; }));
        screen.settle();
        EXPECT_EQ(ejectAll()->property("text").toString(), label);
        EXPECT_EQ(studio.fake().count(QStringLiteral("ejectAll")), 1);
        EXPECT_TRUE(screen.warnings().isEmpty())
            << screen.warnings().join(QLatin1Char('\n')).toStdString();
    }
}

TEST(StudioScreensViews, PopoverListsDrivesAndOpensWorkspaces)
{
    Studio studio;
    ScreenHarness screen(studio, QStringLiteral("MenuBarDiskPopoverView"), QSize(340, 400));
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
    EXPECT_TRUE(isShown(screen.find(QStringLiteral("noDrives"))));
    EXPECT_FALSE(isShown(screen.find(QStringLiteral("popoverEjectAll"))));

    studio.fake().disks = {usbDisk(QStringLiteral("disk4")), usbDisk(QStringLiteral("disk5")),
                           usbDisk(QStringLiteral("disk6"))};
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    screen.settle();
    EXPECT_FALSE(isShown(screen.find(QStringLiteral("noDrives"))));
    EXPECT_TRUE(isShown(screen.find(QStringLiteral("popoverEjectAll"))));
    for (const char* id : {"disk4", "disk5", "disk6"})
        EXPECT_TRUE(isShown(screen.find(QStringLiteral("diskRow_") + QString::fromUtf8(id)))) << id;

    OpenCounter opened;
    QObject::connect(screen.root(), SIGNAL(openStudio()), &opened, SLOT(count()));
    QMetaObject::invokeMethod(screen.find(QStringLiteral("openFlasher")), "clicked");
    screen.settle();
    EXPECT_EQ(studio.vm().activeTabId(), QStringLiteral("flasher"));
    EXPECT_EQ(opened.calls, 1);
    QMetaObject::invokeMethod(screen.find(QStringLiteral("openLockResolver")), "clicked");
    EXPECT_EQ(studio.vm().activeTabId(), QStringLiteral("locks"));
    EXPECT_EQ(opened.calls, 2);
    QMetaObject::invokeMethod(screen.find(QStringLiteral("openStudio")), "clicked");
    EXPECT_EQ(studio.vm().activeTabId(), QStringLiteral("locks"));
    EXPECT_EQ(opened.calls, 3);
    EXPECT_TRUE(screen.warnings().isEmpty())
        << screen.warnings().join(QLatin1Char('\n')).toStdString();
}

// Ten drives and a toast on a laptop's 768-pixel screen with a panel: the popover is no taller
// than the screen's free area, which its window tells it; the header, Eject All, the toast and the
// three buttons that open the studio lie inside it, and the drive list scrolls, bringing a drive's
// Eject into view when the keyboard moves to it. With room to spare nothing scrolls.
TEST(StudioScreensViews, PopoverFitsTheScreenAndScrollsItsDrives)
{
    Studio studio;
    for (int i = 0; i < 10; ++i)
        studio.fake().disks << usbDisk(QStringLiteral("disk%1").arg(10 + i));
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    // A 768-pixel screen less a 30-pixel panel.
    const int screenHeight = 738;
    ScreenHarness screen(studio, QStringLiteral("MenuBarDiskPopoverView"), QSize(340, 1000));
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
    QObject* popover = screen.root();
    auto* list = screen.find<QQuickItem>(QStringLiteral("popoverDriveList"));
    ASSERT_TRUE(list);
    screen.settle();
    screen.window().grabWindow(); // laid out and polished as for a frame
    EXPECT_FALSE(list->property("scrolls").toBool()) << "no cap: every drive shows";

    popover->setProperty("maximumHeight", screenHeight);
    studio.vm().showToast(
        QStringLiteral("2 drives not ejected: Stick disk10 (/media/alex/STICK10 is busy; in use by "
                       "bash (PID 4121)), Stick disk11 (/media/alex/STICK11 is busy; in use by "
                       "sleep (PID 4188)). 8 safely ejected."),
        true);
    screen.settle();
    screen.window().grabWindow();
    ASSERT_GT(popover->property("contentHeight").toDouble(), screenHeight)
        << "the drives and the toast would not fit without scrolling";
    EXPECT_EQ(popover->property("implicitHeight").toDouble(), screenHeight);
    // As the popover's window takes it: as tall as the view asks.
    screen.window().resize(340, screenHeight);
    for (int i = 0; i < 3; ++i)
        screen.settle();
    screen.window().grabWindow(); // laid out and polished as for a frame
    const QRectF window(0, 0, 340, screenHeight);
    const auto inside = [&](const char* name) {
        auto* item = screen.find<QQuickItem>(QString::fromUtf8(name));
        return item && item->isVisible() &&
               window.contains(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
    };
    for (const char* name :
         {"popoverEjectAll", "popoverToast", "openLockResolver", "openFlasher", "openStudio"})
        EXPECT_TRUE(inside(name)) << name;
    EXPECT_TRUE(list->property("scrolls").toBool());
    const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    EXPECT_TRUE(window.contains(shown));
    EXPECT_GT(shown.height(), 60) << "at least a drive's row shows";

    // The last drive's Eject, out of view, is brought into it when it takes the keyboard.
    auto* lastEject = screen.find<QQuickItem>(QStringLiteral("eject_disk19"));
    ASSERT_TRUE(lastEject);
    const auto place = [&] {
        return lastEject->mapRectToScene(QRectF(0, 0, lastEject->width(), lastEject->height()));
    };
    EXPECT_FALSE(shown.contains(place()));
    lastEject->forceActiveFocus(Qt::TabFocusReason);
    screen.settle();
    EXPECT_TRUE(shown.contains(place()))
        << place().y() << " in " << shown.y() << ".." << shown.bottom();

    // Eject All left one busy drive, which the toast names: the popover is as tall as what it
    // shows, that drive's row and Eject All among it (the pointer is elsewhere: the offscreen
    // one rests on the window's corner).
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&screen.window(), &leave);
    ASSERT_FALSE(screen.find(QStringLiteral("popoverPointerIn"))->property("hovered").toBool());
    studio.fake().disks = {usbDisk(QStringLiteral("disk12"))};
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    screen.settle();
    screen.window().grabWindow();
    const double left = popover->property("implicitHeight").toDouble();
    EXPECT_EQ(left, popover->property("contentHeight").toDouble());
    EXPECT_LT(left, screenHeight - 300);
    screen.window().resize(340, qCeil(left));
    for (int i = 0; i < 3; ++i)
        screen.settle();
    screen.window().grabWindow();
    const QRectF smaller(0, 0, 340, qCeil(left));
    for (const char* name : {"diskRow_disk12", "eject_disk12", "popoverEjectAll", "popoverToast",
                             "openLockResolver", "openStudio"}) {
        auto* item = screen.find<QQuickItem>(QString::fromUtf8(name));
        EXPECT_TRUE(
            item && item->isVisible() &&
            smaller.contains(item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))))
            << name;
    }
    EXPECT_FALSE(list->property("scrolls").toBool());
    EXPECT_TRUE(screen.warnings().isEmpty())
        << screen.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST(StudioScreensViews, FlasherRowsAndSheetShowTheDeviceNode)
{
    Studio studio;
    PhysicalDiskInfo card = usbDisk(QStringLiteral("disk5"));
    card.deviceNode = QStringLiteral("/dev/mmcblk0");
    studio.fake().disks = {usbDisk(QStringLiteral("disk4")), card};
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    ScreenHarness screen(studio, QStringLiteral("ImageFlasherView"));
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();

    // The node the disk tool reported; "/dev/" and the identifier for a disk without one.
    const struct {
        const char* id;
        const char* path;
    } rows[] = {{"disk5", "/dev/mmcblk0"}, {"disk4", "/dev/disk4"}};
    for (const auto& row : rows) {
        auto* item = screen.find<QQuickItem>(QStringLiteral("targetRow_") + QLatin1String(row.id));
        ASSERT_TRUE(item) << row.id;
        EXPECT_TRUE(shownTexts(item).contains(QLatin1String(row.path))) << row.id;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        ASSERT_TRUE(accessible) << row.id;
        EXPECT_EQ(accessible->text(QAccessible::Name),
                  QStringLiteral("Stick ") + QLatin1String(row.id) + QLatin1Char(' ') +
                      QLatin1String(row.path));
    }
    // A screen reader hears which drive is the target (the one that will be erased).
    for (const char* chosen : {"disk5", "disk4"}) {
        studio.vm().setSelectedFlashDiskIDText(QString::fromUtf8(chosen));
        screen.settle();
        for (const auto& row : rows) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(
                screen.find<QQuickItem>(QStringLiteral("targetRow_") + QLatin1String(row.id)));
            ASSERT_TRUE(accessible) << row.id;
            EXPECT_TRUE(accessible->state().selectable) << row.id;
            EXPECT_EQ(accessible->state().selected, QByteArray(row.id) == chosen)
                << row.id << " with " << chosen << " chosen";
        }
    }

    studio.vm().loadFlashImage(QStringLiteral("/tmp/debian.iso"));
    ASSERT_TRUE(Studio::waitUntil([&] { return !studio.vm().isComputingHash(); }));
    studio.vm().setSelectedFlashDiskIDText(QStringLiteral("disk5"));
    studio.vm().setShowFlashConfirmationSheet(true);
    screen.settle();
    EXPECT_EQ(screen.find(QStringLiteral("targetLine"))->property("text").toString(),
              QStringLiteral("Target: Stick disk5 (/dev/mmcblk0 · ") +
                  VexaByteFormatter::format(card.sizeBytes) + QStringLiteral(")"));
    // The sheet says which names unlock it: the identifier and the node the rows show.
    EXPECT_EQ(
        screen.find(QStringLiteral("typedIdentifier"))->property("placeholderText").toString(),
        QString::fromUtf8("Type disk5 or /dev/mmcblk0 to unlock flashing…"));
    for (const char* typed : {"/dev/mmcblk0", "disk5"}) {
        studio.vm().setFlashConfirmTypedID(QString::fromUtf8(typed));
        screen.settle();
        EXPECT_TRUE(screen.find(QStringLiteral("confirmButton"))->property("enabled").toBool())
            << typed;
    }
    studio.vm().setFlashConfirmTypedID(QStringLiteral("mmcblk0"));
    screen.settle();
    EXPECT_FALSE(screen.find(QStringLiteral("confirmButton"))->property("enabled").toBool());
    EXPECT_TRUE(screen.warnings().isEmpty())
        << screen.warnings().join(QLatin1Char('\n')).toStdString();
}

// A drive its user ejected while a program still holds it waits to be detached: its row says so
// on screen and to a screen reader; chosen by hand, the verdict refuses it in the same words and
// nothing can be flashed to it, not even through the view model.
TEST(StudioScreensViews, AFlasherTargetWaitingToBeDetachedSaysSoAndIsNeverFlashed)
{
    for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
        SCOPED_TRACE(rawValue(language).toStdString());
        Studio studio;
        DiskStudioViewModel& vm = studio.vm();
        vm.setLanguage(language);
        studio.fake().disks = {usbDisk(QStringLiteral("disk4")), usbDisk(QStringLiteral("disk5"))};
        ASSERT_TRUE(Studio::wait(vm.refreshAll()));
        vm.loadFlashImage(QStringLiteral("/tmp/debian.iso"));
        ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }));
        ScreenHarness screen(studio, QStringLiteral("ImageFlasherView"));
        ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
        EXPECT_FALSE(isShown(screen.find(QStringLiteral("targetRowNote_disk4"))));

        studio.fake().onEject = [](const QString& id) -> QString {
            throw DiskOperationError::ejectDeferred(id, QStringLiteral("sleep (PID 7)"));
        };
        ASSERT_TRUE(Studio::wait(vm.ejectDisk(QStringLiteral("disk4"), QStringLiteral("Stick"))));
        const QString waits =
            language == VexaLanguage::tr
                ? QString::fromUtf8("Ayrılmayı bekliyor: sleep (PID 7) kullanıyor; son kullanan "
                                    "kapattığında ayrılacak.")
                : QStringLiteral("Waiting to be detached: in use by sleep (PID 7); it goes when "
                                 "the last user closes it.");
        screen.settle();
        auto* note = screen.find(QStringLiteral("targetRowNote_disk4"));
        ASSERT_TRUE(note);
        EXPECT_TRUE(isShown(note));
        EXPECT_EQ(note->property("text").toString(), waits);
        EXPECT_FALSE(isShown(screen.find(QStringLiteral("targetRowNote_disk5"))));
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(
            screen.find<QQuickItem>(QStringLiteral("targetRow_disk4")));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->text(QAccessible::Description), waits);

        // Chosen by hand: the verdict tells it in place of the row.
        QMetaObject::invokeMethod(screen.find(QStringLiteral("targetRow_disk4")), "clicked");
        screen.settle();
        ASSERT_EQ(vm.selectedFlashDiskIDText(), QStringLiteral("disk4"));
        EXPECT_FALSE(isShown(note));
        const QStringList reasons =
            screen.find(QStringLiteral("blockingReasons"))->property("reasons").toStringList();
        EXPECT_EQ(reasons, QStringList{waits});
        EXPECT_TRUE(isShown(screen.find(QStringLiteral("blockingReasons"))));
        for (const bool dryRun : {false, true}) {
            vm.setFlashDryRunMode(dryRun);
            screen.settle();
            EXPECT_FALSE(screen.find(QStringLiteral("flashButton"))->property("enabled").toBool())
                << (dryRun ? "dry run" : "write");
        }
        // The view model refuses it itself, whatever the screen did.
        vm.setFlashConfirmTypedID(QStringLiteral("disk4"));
        ASSERT_TRUE(Studio::wait(vm.executeValidatedFlash()));
        EXPECT_EQ(studio.fake().count(QStringLiteral("flash")), 0);
        EXPECT_EQ(vm.toastMessage(), waits);
        EXPECT_TRUE(vm.toastIsError());
        EXPECT_TRUE(screen.warnings().isEmpty())
            << screen.warnings().join(QLatin1Char('\n')).toStdString();
    }
}

// A screen reader names each control by what it acts on, as the screen shows it: a drive's
// Eject and a volume's Mount by the drive and the volume (every card and row has one), a field
// by its caption, the lock resolver's field the same whether it holds a path or not; in both
// languages.
TEST(StudioScreensViews, EachControlIsNamedByWhatItActsOn)
{
    Studio studio;
    studio.fake().disks = {
        usbDisk(QStringLiteral("disk4"), {volume(QStringLiteral("disk4s1"), std::nullopt, false)})};
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    const struct {
        const char* tab;
        const char* control;
        const char* en;
        const char* tr;
    } rows[] = {
        {"drives", "ejectButton", "Eject Stick disk4", "Çıkar Stick disk4"},
        {"drives", "mountButton", "Mount Vol disk4s1", "Bağla Vol disk4s1"},
        {"vaults", "vaultNameField", "Vault Name", "Kasa Adı"},
        {"locks", "lockPathField", "Volume or folder path", "Birim ya da klasör yolu"},
    };
    for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
        studio.vm().setLanguage(language);
        for (const bool holdsPath : {false, true}) {
            studio.vm().setLockTargetPath(holdsPath ? QStringLiteral("/media/alex/EXTREME")
                                                    : QString());
            ScreenHarness screen(studio, QStringLiteral("StudioWindowContent"));
            ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
            for (const auto& row : rows) {
                SCOPED_TRACE(QStringLiteral("%1, %2")
                                 .arg(QLatin1String(row.control),
                                      holdsPath ? QStringLiteral("with a path") : QString())
                                 .toStdString());
                studio.vm().setActiveTabId(QString::fromUtf8(row.tab));
                screen.settle();
                auto* control = screen.find<QQuickItem>(QString::fromUtf8(row.control));
                ASSERT_TRUE(control);
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
                ASSERT_TRUE(accessible);
                EXPECT_EQ(accessible->text(QAccessible::Name),
                          QString::fromUtf8(language == VexaLanguage::tr ? row.tr : row.en));
            }
            EXPECT_TRUE(screen.warnings().isEmpty())
                << screen.warnings().join(QLatin1Char('\n')).toStdString();
        }
    }
}

#include "StudioScreensViewTest.moc"

TEST(StudioScreensViews, VaultPassphraseSheetTakesTypedKeysAndForgetsThem)
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("Kasa.sparsebundle"));
    vexa::test::writeFile(image, QByteArray("LUKS\xba\xbe", 6) + QByteArray(4090, '\0'));
    Studio studio;
    QStringList tried;
    studio.fake().onUnlock = [&](const QString&, const QString& given) -> std::optional<QString> {
        tried << given;
        if (given != QStringLiteral("right pass"))
            return std::nullopt;
        return QString();
    };
    ScreenHarness screen(studio, QStringLiteral("VaultsAndImagesView"));
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
    auto* sheet = screen.root()->findChild<QObject*>(QStringLiteral("passphraseSheet"));
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->property("visible").toBool());

    const auto type = [&](const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(&screen.window(), *c);
        screen.settle();
    };
    studio.vm().openEncryptedImage(image);
    ASSERT_TRUE(Studio::waitUntil([&] { return sheet->property("opened").toBool(); }));
    auto* field = screen.find(QStringLiteral("unlockPassphraseField"));
    auto* unlock = screen.find(QStringLiteral("unlockButton"));
    auto* error = screen.find(QStringLiteral("unlockError"));
    ASSERT_TRUE(field && unlock && error);
    EXPECT_EQ(screen.find(QStringLiteral("imageName"))->property("text").toString(),
              QStringLiteral("Kasa.sparsebundle"));
    for (const auto& [name, accessibleName] :
         {std::pair{QStringLiteral("unlockPassphraseField"), QStringLiteral("Vault passphrase")},
          std::pair{QStringLiteral("unlockButton"), QStringLiteral("Unlock and Mount")},
          std::pair{QStringLiteral("unlockCancelButton"), QStringLiteral("Cancel")}}) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(screen.find(name));
        ASSERT_TRUE(accessible) << name.toStdString();
        EXPECT_EQ(accessible->text(QAccessible::Name), accessibleName);
    }
    EXPECT_FALSE(unlock->property("enabled").toBool());
    EXPECT_FALSE(isShown(error));

    // Typed keys land in the masked field; Return tries them and empties it at once.
    type("wrong pass");
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("wrong pass"));
    EXPECT_NE(field->property("displayText").toString(), QStringLiteral("wrong pass"));
    EXPECT_TRUE(unlock->property("enabled").toBool());
    QTest::keyClick(&screen.window(), Qt::Key_Return);
    EXPECT_EQ(field->property("text").toString(), QString());
    ASSERT_TRUE(Studio::waitUntil([&] { return !studio.vm().isRunningVaultOp(); }));
    screen.settle();
    EXPECT_TRUE(sheet->property("visible").toBool()) << "another try";
    EXPECT_TRUE(isShown(error));
    EXPECT_EQ(error->property("text").toString(),
              QString::fromUtf8("Wrong passphrase — this vault did not open. Try again."));

    // The field has the keys again for the second try.
    type("right pass");
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("right pass"));
    QMetaObject::invokeMethod(unlock, "clicked");
    EXPECT_EQ(field->property("text").toString(), QString());
    ASSERT_TRUE(Studio::waitUntil([&] { return !sheet->property("visible").toBool(); }));
    EXPECT_EQ(tried, (QStringList{QStringLiteral("wrong pass"), QStringLiteral("right pass")}));
    EXPECT_EQ(studio.vm().toastMessage(), QStringLiteral("Vault unlocked and mounted."));

    // Cancel closes it with whatever was typed gone and nothing tried.
    studio.vm().openEncryptedImage(image);
    ASSERT_TRUE(Studio::waitUntil([&] { return sheet->property("opened").toBool(); }));
    type("half typed");
    QMetaObject::invokeMethod(screen.find(QStringLiteral("unlockCancelButton")), "clicked");
    screen.settle();
    EXPECT_FALSE(studio.vm().showVaultPassphraseSheet());
    EXPECT_EQ(field->property("text").toString(), QString());
    EXPECT_EQ(tried.size(), 2);
    EXPECT_TRUE(screen.warnings().isEmpty())
        << screen.warnings().join(QLatin1Char('\n')).toStdString();
}
