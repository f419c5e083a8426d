// scripts/install: the app installed for one user, in a home of its own.

#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

// Installs the bundle this test's build made (the script's own default is the build folder of
// scripts/build, which need not be this build), or what `args` name.
vexa::test::CommandResult install(const QString& home, const QStringList& args = {})
{
    // The script reads HOME and XDG_DATA_HOME from its environment.
    vexa::test::ScopedEnv homeEnv("HOME", home.toUtf8());
    vexa::test::ScopedEnv dataEnv("XDG_DATA_HOME", std::nullopt);
    return vexa::test::run(vexa::test::sourceDir() + u"/scripts/install"_s,
                           args.isEmpty() ? QStringList{vexa::test::bundleDir()} : args);
}

} // namespace

TEST(VexaDiskInstall, PlacesTheBundleTheCommandAndTheDesktopEntry)
{
    VEXA_REQUIRE(QFileInfo(vexa::test::bundleProgram(u"VexaDisk"_s)).isExecutable(),
                 "VexaDisk is not built");
    QTemporaryDir dir;
    // A home whose path needs quoting in a desktop entry.
    const QString home = dir.filePath(u"my home $x"_s);
    QDir().mkpath(home);
    const auto result = install(home);
    ASSERT_TRUE(result.ok()) << result.err.toStdString();

    const QString bundle = home + u"/Applications/VexaDisk.app"_s;
    const QString program = bundle + u"/Contents/MacOS/VexaDisk"_s;
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    EXPECT_TRUE(QFileInfo(bundle + u"/Contents/MacOS/vexadisk-cli"_s).isExecutable());
    EXPECT_TRUE(QFileInfo(bundle + u"/Contents/Helpers/diskutil"_s).isExecutable());
    const QFileInfo link(home + u"/.local/bin/vexadisk"_s);
    EXPECT_TRUE(link.isSymLink());
    EXPECT_EQ(link.symLinkTarget(), bundle + u"/Contents/MacOS/vexadisk-cli"_s);

    // The icon at every usual size, drawn at that size.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString icon = home + u"/.local/share/icons/hicolor/%1x%1/apps/"
                                    "com.corvanton.vexadisk.png"_s.arg(size);
        EXPECT_EQ(QImageReader(icon).size(), QSize(size, size)) << icon.toStdString();
    }

    const QString entry = home + u"/.local/share/applications/com.corvanton.vexadisk.desktop"_s;
    const QString text = QString::fromUtf8(vexa::test::readFile(entry));
    EXPECT_TRUE(
        text.contains(u"\nExec=\""_s + QString(program).replace(u"$"_s, u"\\\\$"_s) + u"\" %U\n"_s))
        << text.toStdString();
    EXPECT_TRUE(text.contains(u"\nIcon=com.corvanton.vexadisk\n"_s));
    for (const char* type :
         {"application/x-cd-image", "application/x-iso9660-image", "application/x-raw-disk-image",
          "application/x-apple-diskimage", "application/x-raw-disk-image-xz-compressed",
          "application/x-raw-disk-image-gzip-compressed",
          "application/x-raw-disk-image-zstd-compressed",
          "application/x-raw-disk-image-bzip2-compressed", "x-scheme-handler/vexadisk"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(type) + u';'))
            << type << " in " << text.toStdString();
    const QString validate = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
    if (!validate.isEmpty()) {
        const auto valid = vexa::test::run(validate, {entry});
        EXPECT_TRUE(valid.ok() && valid.out.trimmed().isEmpty())
            << valid.out.toStdString() << valid.err.toStdString();
    }
    // Packed images have types of their own, which the user's MIME database knows by name.
    EXPECT_TRUE(QFileInfo::exists(home + u"/.local/share/mime/packages/com.corvanton.vexadisk.xml"_s));
    if (!QStandardPaths::findExecutable(u"update-mime-database"_s).isEmpty()) {
        const QString globs =
            QString::fromUtf8(vexa::test::readFile(home + u"/.local/share/mime/globs2"_s));
        EXPECT_TRUE(globs.contains(u"application/x-raw-disk-image-gzip-compressed:*.img.gz"_s))
            << globs.toStdString();
    }
    // The desktop database knows the app handles its scheme.
    const QString cache = QString::fromUtf8(
        vexa::test::readFile(home + u"/.local/share/applications/mimeinfo.cache"_s));
    EXPECT_TRUE(cache.contains(u"x-scheme-handler/vexadisk=com.corvanton.vexadisk.desktop;"_s))
        << cache.toStdString();
}

TEST(VexaDiskInstall, InstallingAgainReplacesTheBundleWhole)
{
    VEXA_REQUIRE(QFileInfo(vexa::test::bundleProgram(u"VexaDisk"_s)).isExecutable(),
                 "VexaDisk is not built");
    QTemporaryDir home;
    ASSERT_TRUE(install(home.path()).ok());
    const QString bundle = home.filePath(u"Applications/VexaDisk.app"_s);
    vexa::test::writeFile(bundle + u"/Contents/Resources/left-over"_s, "old");
    const auto again = install(home.path());
    ASSERT_TRUE(again.ok()) << again.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(bundle + u"/Contents/Resources/left-over"_s));
    EXPECT_TRUE(QFileInfo(bundle + u"/Contents/MacOS/VexaDisk"_s).isExecutable());
    EXPECT_EQ(QDir(home.filePath(u"Applications"_s))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"VexaDisk.app"_s})
        << "nothing is left beside it";

    // Installing the installed bundle onto itself keeps it.
    const auto self = install(home.path(), {bundle});
    EXPECT_TRUE(self.ok()) << self.err.toStdString();
    EXPECT_TRUE(QFileInfo(bundle + u"/Contents/MacOS/VexaDisk"_s).isExecutable());

    // Without an app in it, a folder is refused.
    QTemporaryDir empty;
    const auto refused = install(home.path(), {empty.path()});
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(refused.err.contains("no VexaDisk")) << refused.err.toStdString();
}
