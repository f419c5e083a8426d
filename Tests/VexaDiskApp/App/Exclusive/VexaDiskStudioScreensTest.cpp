// The studio's screens driven as a user drives them, on the built app under a real X session:
// each control is found through the accessibility bus by the name it carries, then clicked and
// typed into with the X server's own input (xdotool). The disks, files and processes are the
// test's own; where the app could act on a disk, it runs from a copy of the bundle whose disk
// tool acts on the test's disk only.

#include "../ShownStudio.h"
#include "Engine/VolumeLockResolver.h"
#include "VexaPlantedNamespaces.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>

using namespace Qt::StringLiterals;
using vexa::test::LoopDisk;
using vexa::test::RemovableLoopSetting;
using vexa::test::ScopedEnv;
using vexa::test::app::AccessibleControls;
using vexa::test::app::DesktopSession;
using vexa::test::app::waitFor;

namespace {

using Control = AccessibleControls::Control;

// The studio window of a running app, as a person at the screen uses it.
class StudioUser {
public:
    explicit StudioUser(DesktopSession& session) : session_(session) {}

    // Starts the desktop and the app (`program`, else the built one) with `arguments`, and
    // waits for the studio window and its controls on the accessibility bus.
    bool open(QString* error, const QStringList& arguments = {}, const QString& program = {})
    {
        if (!session_.start(error))
            return false;
        if (!session_.startApp(arguments, program)) {
            *error = u"the app does not start"_s;
            return false;
        }
        if (!waitFor([&] { return !(window_ = session_.studioWindow()).isEmpty(); })) {
            *error = u"no studio window; app said: "_s + session_.appOutput();
            return false;
        }
        session_.xdotool({u"windowactivate"_s, u"--sync"_s, window_});
        controls_ = std::make_unique<AccessibleControls>(session_.busAddress());
        if (!controls_->error().isEmpty()) {
            *error = controls_->error();
            return false;
        }
        if (!waitFor([&] { return !controls_->names(appName).isEmpty(); }, 30000)) {
            *error = u"the app's interface is not on the accessibility bus"_s;
            return false;
        }
        return true;
    }

    // The first control on the screen whose name passes `matches`, once there is one.
    std::optional<Control> await(const std::function<bool(const QString&)>& matches,
                                 int timeoutMs = 60000)
    {
        std::optional<Control> found;
        waitFor(
            [&] {
                for (const Control& control : controls_->find(appName, matches))
                    if (control.showing) {
                        found = control;
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }
    std::optional<Control> await(const QString& name, int timeoutMs = 60000)
    {
        return await([&](const QString& text) { return text == name; }, timeoutMs);
    }
    // The text field below the caption `caption`, once there is one.
    std::optional<Control> awaitFieldBelow(const QString& caption)
    {
        std::optional<Control> found;
        waitFor([&] { return (found = controls_->fieldBelow(appName, caption)).has_value(); });
        return found;
    }
    // Whether a visible item (also one scrolled out of sight) has a name that passes
    // `matches`, once there is one.
    bool shows(const std::function<bool(const QString&)>& matches, int timeoutMs = 60000)
    {
        return waitFor([&] { return !controls_->find(appName, matches).isEmpty(); }, timeoutMs);
    }
    QString shown() { return controls_->names(appName).join(u" | "_s); }

    void click(const Control& control)
    {
        const QPoint at = control.center();
        session_.xdotool({u"mousemove"_s, QString::number(at.x()), QString::number(at.y()),
                          u"sleep"_s, u"0.2"_s, u"click"_s, u"1"_s, u"sleep"_s, u"0.3"_s});
    }
    // Clicks into a text field, selects what it holds and types `text` in its place.
    void typeInto(const Control& field, const QString& text)
    {
        click(field);
        session_.xdotool(
            {u"key"_s, u"ctrl+a"_s, u"sleep"_s, u"0.1"_s, u"type"_s, u"--delay"_s, u"40"_s, text});
    }

    static inline const QString appName = u"VexaDisk"_s;

private:

    DesktopSession& session_;
    QString window_;
    std::unique_ptr<AccessibleControls> controls_;
};

// A copy of the built bundle in `dir` whose disk tool mounts, unmounts and ejects only the
// disk `id`; returns its app program.
QString bundleGuardedTo(const QTemporaryDir& dir, const QString& id)
{
    const QString bundle = dir.filePath(u"VexaDisk.app"_s);
    if (!vexa::test::run(u"/bin/cp"_s, {u"-a"_s, vexa::test::bundleDir(), bundle}).ok())
        return {};
    vexa::test::writeScript(bundle + u"/Contents/Helpers/diskutil"_s,
                            vexa::test::diskToolGuardedTo({id}));
    return bundle + u"/Contents/MacOS/VexaDisk"_s;
}

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(10000);
}

} // namespace

TEST(VexaDiskStudioScreens, FlashesAnImageOntoTheRemovableLoopDiskThroughTheTypedConfirmation)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    vexa::test::coreApplication();
    ScopedEnv accessibility("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", QByteArray("1"));
    LoopDisk disk(48);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    RemovableLoopSetting setting({disk.imagePath()});
    const QString id = vexa::test::bundledDiskIdForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    QTemporaryDir dir;
    const QString program = bundleGuardedTo(dir, id);
    ASSERT_FALSE(program.isEmpty());
    const QString image = dir.filePath(u"e2e stick.img"_s);
    const QByteArray bytes = vexa::test::bytePattern(5 * 1024 * 1024 + 777);
    vexa::test::writeFile(image, bytes);

    // The image opened with the app lands in the flasher; hashed, it carries its pill.
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    StudioUser user(session);
    QString error;
    ASSERT_TRUE(user.open(&error, {image}, program)) << error.toStdString();
    ASSERT_TRUE(user.shows([](const QString& name) { return name == u"e2e stick.img"_s; }))
        << user.shown().toStdString();
    ASSERT_TRUE(user.shows([](const QString& name) { return name == u"SHA-256 OK"_s; }, 120000))
        << user.shown().toStdString();

    // The loop disk is the removable row to pick, named by its real node (/dev/loopN); the
    // flash button then opens the sheet.
    const auto row =
        user.await([&](const QString& name) { return name.endsWith(u' ' + disk.device()); });
    ASSERT_TRUE(row) << user.shown().toStdString();
    user.click(*row);
    const auto flash = user.await(u"Flash to USB Drive…"_s);
    ASSERT_TRUE(flash) << user.shown().toStdString();
    user.click(*flash);

    // Confirm does nothing until the identifier or the node the row shows is typed.
    const QString prompt = u"Type "_s + id + u" or "_s + disk.device() + u" to unlock flashing…"_s;
    const auto field = user.await(prompt);
    ASSERT_TRUE(field) << user.shown().toStdString();
    const auto confirm = user.await(u"Confirm & Execute"_s);
    ASSERT_TRUE(confirm);
    user.click(*confirm);
    QThread::sleep(2);
    EXPECT_TRUE(user.await(prompt, 1000)) << "the sheet stays open";
    EXPECT_TRUE(disk.isAttached());
    EXPECT_EQ(vexa::test::readFileHead(disk.imagePath(), 4096), QByteArray(4096, '\0'));
    user.typeInto(*field, disk.device()); // the name the screen showed
    user.click(*confirm);

    // The write ends with the disk ejected and the log saying so, naming the drive as the list
    // does (its title and node); the disk holds the image.
    EXPECT_TRUE(user.shows(
        [&](const QString& name) {
            const QString last = name.section(u'\n', -1);
            return last == u"Disk "_s + disk.device() + u" ejected"_s ||
                   (last.startsWith(u"Disk "_s) &&
                    last.endsWith(u" ("_s + disk.device() + u") ejected"_s));
        },
        300000))
        << user.shown().toStdString() << "\napp said: " << session.appOutput().toStdString();
    EXPECT_FALSE(disk.isAttached());
    EXPECT_TRUE(vexa::test::readFileHead(disk.imagePath(), bytes.size()) == bytes)
        << "the loop disk holds the image byte for byte";
    EXPECT_EQ(vexa::test::readFileHead(disk.imagePath(), bytes.size() + 4096).mid(bytes.size()),
              QByteArray(4096, '\0'))
        << "nothing written past the image";
}

TEST(VexaDiskStudioScreens, ReleasesTheProcessHoldingALoopVolumeFromItsRow)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::coreApplication();
    ScopedEnv accessibility("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", QByteArray("1"));
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
    const QString mountPoint = disk.mount(disk.device());
    ASSERT_FALSE(mountPoint.isEmpty());
    const QString held = mountPoint + u"/held.txt"_s;
    vexa::test::writeFile(held, "kept open\n");

    // A child of the test holds the file open (as descriptor 3) until it is told to go.
    QProcess holder;
    holder.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    holder.start(u"/bin/sh"_s, {u"-c"_s, u"exec 3<\"$1\"; exec sleep 600"_s, u"holder"_s, held});
    ASSERT_TRUE(holder.waitForStarted());
    const auto stopHolder = qScopeGuard([&] { stop(holder); });
    const QString pid = QString::number(holder.processId());

    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    StudioUser user(session);
    QString error;
    ASSERT_TRUE(user.open(&error)) << error.toStdString();

    const auto workspace = user.await(u"Lock Resolver"_s);
    ASSERT_TRUE(workspace) << user.shown().toStdString();
    user.click(*workspace);
    const auto path = user.await(u"Volume or folder path"_s);
    ASSERT_TRUE(path) << user.shown().toStdString();
    user.typeInto(*path, mountPoint);
    const auto scan = user.await(u"Scan Locks"_s);
    ASSERT_TRUE(scan);
    user.click(*scan);

    // The holder's row: its PID and a Release button (it is no protected process).
    ASSERT_TRUE(user.shows([&](const QString& name) { return name == u"PID "_s + pid; }))
        << user.shown().toStdString();
    const auto release = user.await(u"Release"_s);
    ASSERT_TRUE(release) << user.shown().toStdString();
    user.click(*release);
    EXPECT_TRUE(holder.waitForFinished(30000)) << "the holder is gone";
    EXPECT_EQ(holder.exitStatus(), QProcess::CrashExit) << "ended by a signal";
    // Safe, unless a mount namespace that cannot be checked (another user's, kept by a file
    // bound over its keeper) was planted on this machine: then it may still be in use.
    const bool machineUnchecked = !vexa::test::plantedUncheckedKeepers().isEmpty();
    const QString verdict = machineUnchecked
                                ? u"No process holds it open, but not every mount namespace could "
                                  u"be checked — it may still be in use:"_s
                                : u"No open locks found — safe to eject!"_s;
    EXPECT_TRUE(user.shows([&](const QString& name) { return name == verdict; }))
        << user.shown().toStdString();
}

TEST(VexaDiskStudioScreens, CreatesAVaultFromTheVaultsScreen)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::coreApplication();
    ScopedEnv accessibility("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", QByteArray("1"));
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    // The vaults land in the Documents folder of the session's home, a fresh home without one:
    // creating the vault makes it.
    const QString documents = session.home() + u"/Documents"_s;
    ASSERT_TRUE(QDir(documents).removeRecursively());
    StudioUser user(session);
    QString error;
    ASSERT_TRUE(user.open(&error)) << error.toStdString();

    const auto workspace = user.await(u"Encrypted Vaults"_s);
    ASSERT_TRUE(workspace) << user.shown().toStdString();
    user.click(*workspace);
    const auto name = user.awaitFieldBelow(u"Vault Name"_s);
    const auto size = user.awaitFieldBelow(u"Max Size (GB)"_s);
    const auto passphrase = user.awaitFieldBelow(u"Passphrase (min 6 chars)"_s);
    const auto confirmation = user.awaitFieldBelow(u"Confirm Passphrase"_s);
    ASSERT_TRUE(name && size && passphrase && confirmation) << user.shown().toStdString();
    user.typeInto(*name, u"E2E Vault"_s);
    user.typeInto(*size, u"1"_s);
    const QString secret = u"correct horse 42"_s;
    user.typeInto(*passphrase, secret);
    user.typeInto(*confirmation, secret);
    const auto create = user.await(u"Create Encrypted Vault"_s);
    ASSERT_TRUE(create);
    user.click(*create);

    // The log names the new container, a LUKS2 file that opens with the typed passphrase.
    const QString vault = documents + u"/E2E Vault.img"_s;
    EXPECT_TRUE(user.shows(
        [&](const QString& text) { return text == u"✅ Created encrypted vault: "_s + vault; },
        300000))
        << user.shown().toStdString() << "\napp said: " << session.appOutput().toStdString();
    ASSERT_TRUE(QFileInfo(vault).isFile());
    EXPECT_EQ(QFileInfo(vault).size(), 1024LL * 1024 * 1024) << "1 GB as typed";
    const QByteArray head = vexa::test::readFileHead(vault, 8);
    EXPECT_EQ(head, QByteArray("LUKS\xba\xbe\x00\x02", 8)) << head.toHex().toStdString();
    const auto opens = [&](const QString& passphraseTried) {
        return vexa::test::run(u"/usr/sbin/cryptsetup"_s,
                               {u"open"_s, u"--test-passphrase"_s, u"--key-file"_s, u"-"_s, vault},
                               passphraseTried.toUtf8())
            .ok();
    };
    EXPECT_TRUE(opens(secret));
    EXPECT_FALSE(opens(u"correct horse 43"_s));
}
