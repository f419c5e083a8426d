// The studio's screens driven as a user would, over the real engines: loop disks the test makes
// are reported as removable USB media (the disk tool's test hook).

#include "../StudioScreensHarness.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;
using vexa::test::LoopDisk;
using vexa::test::RemovableLoopSetting;

namespace {

// The tools the flash of the engines above runs.
ImageFlashEngine::Tools flashTools()
{
    // Only these three paths are set here; the other fields keep their defaults. The screen gets
    // this value through setFlashTools and the expected command is built from a second call, so
    // the text comparison of the preview holds only while both calls give the same paths.
    ImageFlashEngine::Tools tools;
    tools.diskutil = vexa::test::bundleHelper(u"diskutil"_s);
    tools.osascript = vexa::test::bundleHelper(u"osascript"_s);
    tools.writer = vexa::test::bundleHelper(u"vexadisk-flash"_s);
    return tools;
}

// Drags `urls` into the middle of the window and drops them there.
bool dropUrls(QQuickWindow& window, const QList<QUrl>& urls)
{
    // Sends enter, move and drop in the order a real drag does. sendEvent returns only after
    // delivery, so `data` may live on the stack although the events merely point to it. The result
    // is what the drop handler accepted, and posted follow-up work has run by then.
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(window.width() / 2, window.height() / 2);
    // The enter event has to come first: Qt Quick passes the later move and drop on to the items
    // that accepted the enter.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    QCoreApplication::processEvents();
    return drop.isAccepted();
}

// Presses a button by emitting its `clicked` signal, so its position on the screen plays no part.
// A signal can be emitted on a disabled button too, which is why `enabled` is asserted first. A
// failed ASSERT here leaves only this helper: the calling test goes on, with the failure recorded.
void click(QObject* button)
{
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->property("enabled").toBool()) << button->objectName().toStdString();
    QMetaObject::invokeMethod(button, "clicked");
    QCoreApplication::processEvents();
}

} // namespace

// Goes the whole way from the drop over target row, sheet and typed identifier to the bytes on the
// disk. The fixtures are declared before the Studio, so they are destroyed after it, and the loop
// disk counts as removable for as long as the screen is in use.
TEST(StudioScreensForReal, DroppedImageIsFlashedToALoopDiskThroughTheSheet)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    LoopDisk disk(48);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    RemovableLoopSetting setting({disk.imagePath()});
    // The disk tool's identifier is not the device node. It names the target row and is what gets
    // typed into the sheet, while the node appears in the command and in the toast.
    const QString id = vexa::test::bundledDiskIdForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());

    QTemporaryDir dir;
    // The space and the upper case extension are deliberate input: the path must survive shell
    // quoting, and the format must be recognised whatever its case.
    const QString imagePath = dir.filePath(u"rescue stick.IMG"_s);
    // The size is 3145728 + 321 = 3146049 bytes, which is no multiple of 512, so a write that
    // dropped the last partial sector would show in the read back.
    const QByteArray bytes = vexa::test::bytePattern(3 * 1024 * 1024 + 321);
    vexa::test::writeFile(imagePath, bytes);

    Studio s(std::make_shared<DiskStudioSystemEngines>(bundledTools()), false);
    // The disks are scanned before the screen is built; without this the row for `id` would have
    // nothing to come from.
    ASSERT_TRUE(Studio::wait(s.vm().refreshAll(), 60000));
    ScreenHarness screen(s, u"MainDiskStudioView"_s, QSize(1280, 820));
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
    screen.screens().setFlashTools(flashTools());

    // A web address alone is refused; the local image opens the flasher.
    EXPECT_FALSE(dropUrls(screen.window(), {QUrl(u"https://example.org/a.iso"_s)}));
    EXPECT_EQ(s.vm().activeTab(), DiskWorkspaceTab::drives);
    EXPECT_TRUE(dropUrls(screen.window(), {QUrl::fromLocalFile(imagePath)}));
    // Accepting the drop starts a hash of the image, and the flash steps below begin only once it
    // is done.
    ASSERT_TRUE(Studio::waitUntil([&] { return !s.vm().isComputingHash(); }, 60000));
    EXPECT_EQ(s.vm().activeTab(), DiskWorkspaceTab::flasher);
    screen.settle();
    EXPECT_EQ(screen.find(u"imageFileName"_s)->property("text").toString(), u"rescue stick.IMG"_s);

    click(screen.find(u"targetRow_"_s + id));
    EXPECT_EQ(s.vm().selectedFlashDiskIDText(), id);
    screen.settle();
    click(screen.find(u"flashButton"_s));
    ASSERT_TRUE(s.vm().showFlashConfirmationSheet());
    screen.settle();
    // The preview is the command the flash runs, for this very disk; it shows once worked out.
    ASSERT_TRUE(Studio::waitUntil([&] { return !s.vm().flashCommandPreview().isEmpty(); }, 60000));
    screen.settle();
    const QString preview = screen.find(u"commandPreview"_s)->property("text").toString();
    // Building the expected text from the path, the selected disk and the tools catches a preview
    // that differs from the engine's command in any character.
    EXPECT_EQ(preview, ImageFlashEngine::buildFlashShellCommand(imagePath, *s.vm().selectedFlashTargetDisk(),
                                                                flashTools()));
    // The spaces around the value make the match exact: a command for /dev/loop10 would not pass
    // for /dev/loop1.
    EXPECT_TRUE(preview.contains(u" of="_s + disk.device() + u" "_s)) << preview.toStdString();
    const auto sequence = ImageFlashEngine::diskSequenceOf(disk.device());
    ASSERT_TRUE(sequence);
    EXPECT_TRUE(preview.contains(u" diskseq="_s + QString::number(*sequence) + u" "_s))
        << preview.toStdString();
    EXPECT_FALSE(screen.find(u"confirmButton"_s)->property("enabled").toBool());
    // The trailing line break shows that white space around the identifier is ignored, as with a
    // pasted line. Confirm was off just before, so the typed text is what unlocks it.
    s.vm().setFlashConfirmTypedID(id + u"\n"_s);
    screen.settle();
    click(screen.find(u"confirmButton"_s));
    // Not flashing is also the state before the flash has begun, so the sheet must have closed as
    // well before the result is looked at.
    ASSERT_TRUE(Studio::waitUntil([&] { return !s.vm().isFlashing() && !s.vm().showFlashConfirmationSheet(); }, 120000));
    EXPECT_EQ(s.vm().toastMessage(), u"Flashed rescue stick.IMG to "_s + disk.device() + u"."_s);
    // The flash ejects the disk at its end: read it back through its backing file.
    EXPECT_FALSE(disk.isAttached());
    // The backing file is larger than the image, so only its first bytes.size() bytes are
    // compared. Comparing inside EXPECT_TRUE keeps megabytes of data out of a failure message.
    EXPECT_TRUE(vexa::test::readFileHead(disk.imagePath(), bytes.size()) == bytes);
    EXPECT_TRUE(screen.warnings().isEmpty()) << screen.warnings().join(u'\n').toStdString();
}

// Proves the release by the end of a real process that keeps the mount busy, not just by a change
// in the list.
TEST(StudioScreensForReal, BusyMountIsReleasedFromItsRow)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
    const QString mount = disk.mount(disk.device());
    ASSERT_FALSE(mount.isEmpty());

    guiApplication();
    QProcess holder;
    // The working directory alone holds the mount: sleep opens no file on it, so the scan has to
    // find this kind of use too.
    holder.setWorkingDirectory(mount);
    holder.start(u"/bin/sleep"_s, {u"600"_s});
    ASSERT_TRUE(holder.waitForStarted());
    // Declared after the disk, so it runs first on every way out, failed assertions included, and
    // the mount is no longer held when the disk is torn down. After a successful release the
    // process has already ended and this does nothing.
    const auto stopHolder = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });

    Studio s(std::make_shared<DiskStudioSystemEngines>(bundledTools()), false);
    ScreenHarness screen(s, u"MainDiskStudioView"_s, QSize(1280, 820));
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
    // A dropped folder opens the lock resolver on it and scans it.
    EXPECT_TRUE(dropUrls(screen.window(), {QUrl::fromLocalFile(mount)}));
    EXPECT_EQ(s.vm().activeTab(), DiskWorkspaceTab::locks);
    // An idle scanner with an empty list is also the state before a scan, hence both conditions.
    ASSERT_TRUE(Studio::waitUntil([&] { return !s.vm().isScanningLocks() && !s.vm().lockProcesses().empty(); }, 60000));
    screen.settle();
    const qint32 pid = qint32(holder.processId());
    // Other processes may be listed as well, so the row is looked up by the holder's PID. Its id
    // is read before the click, which can change the list and leave the iterator dangling.
    const auto row = std::find_if(s.vm().lockProcesses().cbegin(), s.vm().lockProcesses().cend(),
                                  [&](const VolumeLockProcess& p) { return p.pid == pid; });
    ASSERT_NE(row, s.vm().lockProcesses().cend());
    click(screen.find(u"release_"_s + row->id()));
    EXPECT_TRUE(Studio::waitUntil([&] { return holder.state() == QProcess::NotRunning; }, 30000));
    EXPECT_FALSE(s.vm().toastIsError()) << s.vm().toastMessage().toStdString();
    EXPECT_TRUE(screen.warnings().isEmpty()) << screen.warnings().join(u'\n').toStdString();
}

// A fresh account: no documents folder yet. The vault goes to the folder the form shows,
// made on the way, under the Linux name.
TEST(StudioScreensForReal, VaultInAFreshHomeMakesItsDocumentsFolder)
{
    VEXA_REQUIRE_ROOT();
    Studio s(std::make_shared<DiskStudioSystemEngines>(bundledTools()), false);
    const QString documents = QDir::homePath() + u"/Documents"_s;
    // A precondition on the environment: the test needs a home without a Documents folder and
    // stops here in one that has it, which includes a second run in the same home.
    ASSERT_FALSE(QFileInfo::exists(documents));
    EXPECT_EQ(s.vm().vaultDestinationURL(), documents);
    s.vm().setVaultSizeGB(1);
    s.vm().setVaultTypeText(u"UDRW"_s);
    ASSERT_TRUE(Studio::wait(s.vm().createVault(u"correct horse"_s), 180000));
    // No name was set, so the file takes the default VexaVault, and the UDRW type ends in .img.
    EXPECT_EQ(s.vm().vaultLogOutput(),
              u"✅ Created encrypted vault: "_s + documents + u"/VexaVault.img"_s);
    EXPECT_TRUE(QFileInfo(documents + u"/VexaVault.img"_s).isFile());
}

TEST(StudioScreensForReal, VaultIsCreatedFromTheScreen)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    Studio s(std::make_shared<DiskStudioSystemEngines>(bundledTools()), false);
    // The form values are set on the model before the screen exists; only the passphrase goes in
    // through the fields.
    s.vm().setVaultDestinationURL(dir.path());
    s.vm().setVaultName(u"ScreenVault"_s);
    s.vm().setVaultSizeGB(1);
    s.vm().setVaultTypeText(u"UDRW"_s);
    ScreenHarness screen(s, u"VaultsAndImagesView"_s);
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();

    screen.find(u"passphraseField"_s)->setProperty("text", u"correct horse"_s);
    screen.find(u"confirmPassphraseField"_s)->setProperty("text", u"correct horse"_s);
    screen.settle();
    click(screen.find(u"createVaultButton"_s));
    // The field is emptied by the press itself, before the vault operation is waited for, so the
    // passphrase does not stay on the screen while it runs.
    EXPECT_EQ(screen.find(u"passphraseField"_s)->property("text").toString(), QString());
    ASSERT_TRUE(Studio::waitUntil([&] { return !s.vm().isRunningVaultOp(); }, 180000));
    EXPECT_TRUE(s.vm().vaultLogOutput().startsWith(u"✅ Created encrypted vault: "_s))
        << s.vm().vaultLogOutput().toStdString();
    // Takes everything after the first ": ", so a path that held the same separator would still
    // come out whole.
    const QString created = s.vm().vaultLogOutput().section(u": "_s, 1);
    EXPECT_TRUE(QFileInfo::exists(created)) << created.toStdString();
    // The passphrase is nowhere in the log.
    for (const QString& line : s.logLines())
        EXPECT_FALSE(line.contains(u"correct horse"_s)) << line.toStdString();
    EXPECT_TRUE(screen.warnings().isEmpty()) << screen.warnings().join(u'\n').toStdString();
}
