// An encrypted vault opened from the desktop in the built app under a real X session: the app
// asks for the passphrase in its sheet, the keys are typed with the X server's own input, and
// what the window shows is read through the accessibility bus, as a screen reader would.

#include "ShownStudio.h"

#include "VexaTestEnv.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using vexa::test::ScopedEnv;
using vexa::test::app::DesktopSession;
using vexa::test::app::ShownStudio;

TEST(VexaDiskVaultEndToEnd, AVaultOpenedFromTheDesktopAsksForItsPassphraseAgainWhenItIsWrong)
{
    const QString cryptsetup = u"/usr/sbin/cryptsetup"_s;
    VEXA_REQUIRE(QFileInfo(cryptsetup).isExecutable(), "needs cryptsetup");
    ScopedEnv accessibility("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", QByteArray("1"));
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());

    // A LUKS2 container named like a plain image, quick to try (a cheap key derivation).
    QTemporaryDir files;
    const QString vault = files.filePath(u"Kasa.img"_s);
    {
        QFile file(vault);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(20 * 1024 * 1024));
    }
    ASSERT_TRUE(vexa::test::run(cryptsetup,
                                {u"luksFormat"_s, u"--type"_s, u"luks2"_s, u"--pbkdf"_s,
                                 u"pbkdf2"_s, u"--pbkdf-force-iterations"_s, u"1000"_s,
                                 u"--batch-mode"_s, u"--key-file"_s, u"-"_s, vault},
                                "right passphrase 7")
                    .ok());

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
