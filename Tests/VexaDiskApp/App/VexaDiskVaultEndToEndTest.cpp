// An encrypted vault opened from the desktop in the built app under a real X session: the app
// asks for the passphrase in its sheet, the keys are typed with the X server's own input, and
// what the window shows is read through the accessibility bus, as a screen reader would.

#include "ShownStudio.h"

#include "VexaTestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

using namespace Qt::StringLiterals;
using vexa::test::ScopedEnv;
using vexa::test::app::DesktopSession;
using vexa::test::app::ShownStudio;

namespace {

const QString cryptsetup = u"/usr/sbin/cryptsetup"_s;

// Makes `path` a LUKS2 container of 20 MiB opened by `passphrase`, quick to try (a cheap key
// derivation).
::testing::AssertionResult makeVault(const QString& path, const QByteArray& passphrase)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(20 * 1024 * 1024))
        return ::testing::AssertionFailure() << "cannot make " << path.toStdString();
    file.close();
    const vexa::test::CommandResult made =
        vexa::test::run(cryptsetup,
                        {u"luksFormat"_s, u"--type"_s, u"luks2"_s, u"--pbkdf"_s, u"pbkdf2"_s,
                         u"--pbkdf-force-iterations"_s, u"1000"_s, u"--batch-mode"_s,
                         u"--key-file"_s, u"-"_s, path},
                        passphrase);
    if (!made.ok())
        return ::testing::AssertionFailure() << made.err.toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(VexaDiskVaultEndToEnd, AVaultOpenedFromTheDesktopAsksForItsPassphraseAgainWhenItIsWrong)
{
    VEXA_REQUIRE(QFileInfo(cryptsetup).isExecutable(), "needs cryptsetup");
    ScopedEnv accessibility("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", QByteArray("1"));
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());

    // A LUKS2 container named like a plain image.
    QTemporaryDir files;
    const QString vault = files.filePath(u"Kasa.img"_s);
    ASSERT_TRUE(makeVault(vault, "right passphrase 7"));

    ShownStudio screen(session);
    QString error;
    ASSERT_TRUE(screen.open(&error)) << error.toStdString();
    const QString unreadable = screen.unreadable();
    VEXA_REQUIRE(unreadable.isEmpty(), unreadable.toStdString());
    ASSERT_TRUE(screen.shows([](const QStringList& names) { return !names.isEmpty(); }))
        << "the app's interface is not on the accessibility bus";

    // Opened from the desktop, the vault goes to the running app, which asks for the passphrase.
    EXPECT_TRUE(session.launchAgain({vault}).ok());
    const QString title = u"Unlock Encrypted Vault"_s;
    ASSERT_TRUE(screen.shows([&](const QStringList& names) {
        return names.contains(title) && names.contains(u"Kasa.img"_s);
    })) << screen.shownText();
    EXPECT_FALSE(screen.shown().contains(u"Bootable ISO / USB Image Flasher"_s))
        << "not for the flasher";

    // The field has the keyboard: a wrong passphrase and Return bring the error, and the sheet
    // stays for another try.
    session.xdotool({u"windowactivate"_s, u"--sync"_s, screen.window()});
    session.xdotool({u"type"_s, u"--delay"_s, u"40"_s, u"wrong passphrase 7"_s});
    session.keys({u"Return"_s});
    const QString wrong = u"Wrong passphrase — this vault did not open. Try again."_s;
    EXPECT_TRUE(screen.shows([&](const QStringList& names) {
        return names.contains(wrong) && names.contains(title);
    })) << screen.shownText()
        << "\napp said: " << session.appOutput().toStdString();
    EXPECT_FALSE(screen.shown().join(u'\n').contains(u"passphrase 7"_s))
        << "the typed passphrase is shown";

    // Tab to Cancel and press it: the sheet goes.
    session.keys({u"Tab"_s, u"space"_s});
    EXPECT_TRUE(screen.shows([&](const QStringList& names) { return !names.contains(title); }))
        << screen.shownText();
    EXPECT_FALSE(session.appOutput().contains(u"passphrase 7"_s));
    EXPECT_EQ(session.app().state(), QProcess::Running);
}

// Vaults ▸ Mount…, the vault's name typed into the file chooser, Return, and at once the
// passphrase and Return, on a busy machine, as a password manager types it: the vault typed is
// the one opened, every key reaches the passphrase field, in order, and the vault opens at each
// try.
TEST(VexaDiskVaultEndToEnd, APassphraseTypedTheMomentTheChooserClosesReachesTheSheetWhole)
{
    VEXA_REQUIRE(QFileInfo(cryptsetup).isExecutable(), "needs cryptsetup");
    ScopedEnv accessibility("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", QByteArray("1"));
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());

    // The vault in the session's home, where the chooser opens.
    const QByteArray passphrase = "right passphrase 7";
    const QString vault = session.home() + u"/Kasa.img"_s;
    ASSERT_TRUE(makeVault(vault, passphrase));
    // A bundle whose image tool notes the passphrase it is handed and what it was asked, one
    // line each per attach, and attaches nothing.
    QTemporaryDir copy;
    const QString bundle = copy.filePath(u"VexaDisk.app"_s);
    ASSERT_TRUE(vexa::test::run(u"/bin/cp"_s, {u"-a"_s, vexa::test::bundleDir(), bundle}).ok());
    const QString handed = copy.filePath(u"handed"_s);
    const QString asked = copy.filePath(u"asked"_s);
    vexa::test::writeScript(bundle + u"/Contents/Helpers/hdiutil"_s,
                            "printf '%s\\n' \"$*\" >> '" + asked.toUtf8() + "'\n" +
                                "printf '%s\\n' \"$(cat)\" >> '" + handed.toUtf8() + "'\n");

    // A busy machine, as when the keys went missing: twice as many busy processes as the
    // machine runs at once.
    std::vector<std::unique_ptr<QProcess>> busy;
    const auto stopBusy = qScopeGuard([&] {
        for (const auto& process : busy) {
            process->kill();
            process->waitForFinished(5000);
        }
    });
    for (int i = 0; i < 2 * QThread::idealThreadCount(); ++i) {
        busy.push_back(std::make_unique<QProcess>());
        busy.back()->start(u"/bin/sh"_s, {u"-c"_s, u"while :; do :; done"_s});
        ASSERT_TRUE(busy.back()->waitForStarted());
    }

    ShownStudio screen(session);
    QString error;
    ASSERT_TRUE(screen.open(&error, bundle + u"/Contents/MacOS/VexaDisk"_s)) << error.toStdString();
    const QString unreadable = screen.unreadable();
    VEXA_REQUIRE(unreadable.isEmpty(), unreadable.toStdString());
    session.xdotool({u"windowactivate"_s, u"--sync"_s, screen.window()});
    ASSERT_TRUE(screen.click(u"Encrypted Vaults"_s)) << screen.shownText();

    // The button's place is read once: the studio's content is not always on the accessibility
    // bus again once the sheet has gone.
    const QPoint mount = screen.place(u"Mount IMG / ISO / Vault…"_s);
    ASSERT_FALSE(mount.isNull()) << screen.shownText();
    const auto chooserActive = [&] {
        const QString active = session.xdotool({u"getactivewindow"_s}).trimmed();
        return !active.isEmpty() && active != screen.window();
    };
    // The waits are a minute long: the app built for the sanitizers is many times slower here.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // Clicked until the chooser has the keyboard: the button does nothing while the refresh
        // after the last mount runs.
        ASSERT_TRUE(vexa::test::app::waitFor(
            [&] {
                session.clickAt(mount);
                return vexa::test::app::waitFor(chooserActive, 5000);
            },
            60000))
            << "no file chooser";
        session.xdotool({u"type"_s, u"--delay"_s, u"40"_s, u"Kasa.img"_s});
        ASSERT_TRUE(screen.fieldHolds(u"Kasa.img"_s, 60000)) << "the chooser shows no Kasa.img";
        const qsizetype mounts = vexa::test::readFile(handed).count('\n');
        // Return, then straight on: no pause for the sheet.
        session.xdotool({u"key"_s, u"Return"_s, u"type"_s, u"--delay"_s, u"40"_s,
                         QString::fromUtf8(passphrase)});
        session.xdotool({u"key"_s, u"Return"_s});
        const bool opened = vexa::test::app::waitFor(
            [&] { return vexa::test::readFile(handed).count('\n') > mounts; }, 60000);
        EXPECT_TRUE(opened) << "the vault did not open; app said: "
                            << session.appOutput().toStdString();
        if (!opened)
            session.keys({u"Escape"_s});
    }
    QStringList lines = QString::fromUtf8(vexa::test::readFile(handed)).split(u'\n');
    lines.removeAll(QString());
    EXPECT_EQ(lines, QStringList(3, QString::fromUtf8(passphrase)).mid(0, lines.size()));
    // Each attach was of the vault whose name was typed into the chooser.
    QStringList attaches;
    for (const QString& line : QString::fromUtf8(vexa::test::readFile(asked)).split(u'\n'))
        if (line.startsWith(u"attach "_s))
            attaches << line;
    EXPECT_EQ(attaches, QStringList(lines.size(), u"attach -stdinpass "_s + vault));
    EXPECT_EQ(session.app().state(), QProcess::Running);
}
