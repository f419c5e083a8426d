/*
 * Checks the login item, which is a .desktop file in the autostart folder: switching on writes it,
 * switching off removes it, and the state is read back from its contents. The fixture points HOME
 * and XDG_CONFIG_HOME into a temporary folder, so the user's real session is not changed. The
 * entry depends on where the running executable lies, so the bundle test copies this very program
 * into a made-up bundle and starts the copy. An environment variable makes the copy do one switch
 * during static initialization, report on stdout and exit.
 */
#include "System/VexaLaunchAtLogin.h"

#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using vexa::test::ScopedEnv;

namespace {

// A copy of this test program placed inside a made-up bundle runs only this: it switches the
// login item on, prints what it reads back, and exits before any test starts.
const int kBundleChild = [] {
    // Runs before main(), so no QCoreApplication exists yet. In a normal test run the variable is
    // not set and nothing else here happens.
    const QByteArray action = qgetenv("VEXA_LOGIN_ITEM_CHILD");
    if (action.isEmpty())
        return 0;
    // "on" switches on; another value, such as the "off" used below, switches off.
    const bool set = VexaLaunchAtLogin::setEnabled(action == "on");
    std::printf("%d %d %s\n", int(set), int(VexaLaunchAtLogin::isEnabled()),
                qPrintable(VexaLaunchAtLogin::entryPath()));
    // _Exit() does not flush stdio, and output to a pipe is buffered, so without this the parent
    // could read nothing. It ends the process before main() and with it the tests.
    std::fflush(stdout);
    std::_Exit(0);
}();

QString readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, so a missing entry fails the content checks
    // that follow.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeFile(const QString& path, const QString& text)
{
    vexa::test::writeFile(path, text.toUtf8());
}

class LaunchAtLoginTest : public ::testing::Test {
protected:
    // The order of the members counts: the two variables below are built from dir, and as members
    // are destroyed in reverse, they go before the folder is deleted.
    QTemporaryDir dir;
    ScopedEnv home{"HOME", dir.path().toLocal8Bit()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() + u"/config"_s).toLocal8Bit()};
    // /proc/self/exe is a symbolic link; the Exec line is compared with the real path behind it.
    QString self = QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
};

} // namespace

TEST_F(LaunchAtLoginTest, SwitchingOnWritesAValidAutostartEntryAndOffRemovesIt)
{
    // Outside a bundle the entry is named after the executable's file.
    const QString entry =
        dir.path() + u"/config/autostart/"_s + QFileInfo(self).fileName() + u".desktop"_s;
    EXPECT_EQ(VexaLaunchAtLogin::entryPath(), entry);
    EXPECT_FALSE(VexaLaunchAtLogin::isEnabled());

    ASSERT_TRUE(VexaLaunchAtLogin::setEnabled(true));
    EXPECT_TRUE(VexaLaunchAtLogin::isEnabled());
    const QString text = readAll(entry);
    // The closing quote and the line end belong to the match, so an argument after the path would
    // fail here.
    EXPECT_TRUE(text.contains(u"Exec=\""_s + self + u"\"\n"_s)) << text.toStdString();
    const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
    // The validator is optional: where it is not installed, only the checks of this test apply.
    if (!validator.isEmpty()) {
        const auto r = vexa::test::run(validator, {entry});
        EXPECT_TRUE(r.ok()) << r.out.toStdString() << r.err.toStdString();
    }
    // Switching on twice keeps one entry.
    ASSERT_TRUE(VexaLaunchAtLogin::setEnabled(true));
    EXPECT_EQ(QDir(dir.path() + u"/config/autostart"_s).entryList(QDir::Files).size(), 1);

    ASSERT_TRUE(VexaLaunchAtLogin::setEnabled(false));
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(VexaLaunchAtLogin::isEnabled());
    EXPECT_TRUE(VexaLaunchAtLogin::setEnabled(false)); // nothing left to remove
}

TEST_F(LaunchAtLoginTest, EntriesTheSessionSkipsOrThatStartAnotherProgramAreNotEnabled)
{
    const QString entry = VexaLaunchAtLogin::entryPath();
    const QString exec = u"Exec=\""_s + self + u"\"\n"_s;
    struct Case {
        const char* what;
        QString text;
        bool enabled;
    };
    // A matching Exec line is needed but not enough. The path counts whether quoted or bare with
    // an argument behind it, while Hidden=true or X-GNOME-Autostart-enabled=false overrules it.
    // The same line in another group does not count, and an empty file is no entry.
    const Case cases[] = {
        {"ours", u"[Desktop Entry]\nType=Application\nName=X\n"_s + exec, true},
        {"unquoted", u"[Desktop Entry]\nType=Application\nExec="_s + self + u" --x\n"_s, true},
        {"hidden", u"[Desktop Entry]\nType=Application\nHidden=true\n"_s + exec, false},
        {"switched off in the session",
         u"[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\n"_s + exec, false},
        {"another program", u"[Desktop Entry]\nType=Application\nExec=/usr/bin/true\n"_s, false},
        {"other group", u"[Other]\nType=Application\n"_s + exec, false},
        {"empty", QString(), false},
    };
    for (const Case& c : cases) {
        // Each case overwrites the last one's file, so isEnabled() has to read it anew: an answer
        // remembered from "ours" would be wrong for "hidden".
        writeFile(entry, c.text);
        EXPECT_EQ(VexaLaunchAtLogin::isEnabled(), c.enabled) << c.what;
    }
}

TEST_F(LaunchAtLoginTest, FollowsTheConfigFolderRules)
{
    {
        // Without the variable, the XDG base directory rules fall back to .config in the home
        // folder.
        const ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_TRUE(
            VexaLaunchAtLogin::entryPath().startsWith(dir.path() + u"/.config/autostart/"_s));
    }
    {
        // Those rules have a relative path ignored, so this gives the same result as no variable,
        // and not a folder below the working directory.
        const ScopedEnv relative("XDG_CONFIG_HOME", QByteArray("relative/config"));
        EXPECT_TRUE(
            VexaLaunchAtLogin::entryPath().startsWith(dir.path() + u"/.config/autostart/"_s));
    }
    // A config folder that cannot be made: switching on fails and reports it.
    writeFile(dir.path() + u"/blocked"_s, u"a file"_s);
    // A plain file stands where the folder should be, so nothing can be created below it, even by
    // root, whom missing write permission would not stop.
    const ScopedEnv blocked("XDG_CONFIG_HOME", (dir.path() + u"/blocked"_s).toLocal8Bit());
    EXPECT_FALSE(VexaLaunchAtLogin::setEnabled(true));
    EXPECT_FALSE(VexaLaunchAtLogin::isEnabled());
}

TEST_F(LaunchAtLoginTest, StartsTheMainProgramOfTheBundle)
{
    // A bundle whose path needs quoting in an Exec line.
    const QString bundle = dir.path() + u"/Apps/Vexa \"Disk\" $1 100%.app"_s;
    // The bundle path has spaces, double quotes, a dollar sign and a percent sign. Inside a quoted
    // Exec argument, quotes and dollar signs need a backslash, and a percent sign is doubled
    // because it otherwise starts a field code.
    const QString program = bundle + u"/Contents/MacOS/VexaDisk"_s;
    const QString tool = bundle + u"/Contents/MacOS/vexadisk-cli"_s;
    ASSERT_TRUE(QDir().mkpath(bundle + u"/Contents/MacOS"_s));
    writeFile(bundle + u"/Contents/Info.plist"_s, uR"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.corvanton.vexadisk</string>
<key>CFBundleName</key><string>VexaDisk</string>
<key>CFBundleExecutable</key><string>VexaDisk</string>
</dict></plist>
)"_s);
    ASSERT_TRUE(QFile::copy(self, tool));
    // The copy has to be executable by its owner, or it could not be started below.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // This script is not run; it is the file that CFBundleExecutable names, beside the tool that
    // does run.
    writeFile(program, u"#!/bin/sh\n"_s);

    // The command-line tool of the bundle registers the bundle's app, not itself.
    const ScopedEnv child("VEXA_LOGIN_ITEM_CHILD", QByteArray("on"));
    // The child inherits the fixture's variables too, so it writes to the same temporary config
    // folder that is read here.
    const auto r = vexa::test::run(tool, {});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    // In a bundle the entry is named after CFBundleIdentifier and not after the running file,
    // vexadisk-cli.
    const QString entry = dir.path() + u"/config/autostart/com.corvanton.vexadisk.desktop"_s;
    EXPECT_EQ(QString::fromUtf8(r.out).trimmed(), u"1 1 "_s + entry);
    const QString text = readAll(entry);
    EXPECT_TRUE(text.contains(u"Name=VexaDisk\n"_s)) << text.toStdString();
    // Only the opening quote is compared, as the path after it is escaped and differs from the
    // plain one; the validator, if there is one, checks the syntax of the whole.
    EXPECT_TRUE(text.contains(u"Exec=\""_s)) << text.toStdString();
    const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
    if (!validator.isEmpty()) {
        const auto v = vexa::test::run(validator, {entry});
        EXPECT_TRUE(v.ok()) << v.out.toStdString() << v.err.toStdString();
    }
    const ScopedEnv off("VEXA_LOGIN_ITEM_CHILD", QByteArray("off"));
    const auto r2 = vexa::test::run(tool, {});
    // The first number is the result of the switch, the second the state afterwards: switching off
    // worked, and the entry reads as off.
    EXPECT_EQ(QString::fromUtf8(r2.out).trimmed(), u"1 0 "_s + entry);
    EXPECT_FALSE(QFileInfo::exists(entry));
}
