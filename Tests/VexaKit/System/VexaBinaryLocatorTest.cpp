/*
 * The tests check where a tool is looked for and which copy is chosen. One part compares the full
 * candidate list with an expected order; the rest creates real files in a temporary folder,
 * because choosing depends on file type and permissions.
 */
#include "System/VexaBinaryLocator.h"
#include "VexaTestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// EXPECT is used because ASSERT cannot return from a function with a result. Permissions are set
// explicitly so that the process's umask does not decide whether the file can be run.
QString makeFile(const QString& path, bool executable)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(executable ? (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
                                   : (QFile::ReadOwner | QFile::WriteOwner));
    return path;
}

const QStringList fixedDirectories{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};

} // namespace

TEST(VexaBinaryLocator, SearchesResourcesExtraFixedThenPathInOrder)
{
    const QStringList candidates = [] {
        // PATH is changed only inside this lambda, so the old value is back before anything is
        // compared. Its empty entries, at the start, middle and end, must add no candidates.
        const vexa::test::ScopedEnv path("PATH", QByteArray(":/path/one::/path/two:"));
        return VexaBinaryLocator::candidates(
            QStringLiteral("tool"), VexaBundle(QStringLiteral("/Res.app")),
            {QStringLiteral("/extra/a"), QStringLiteral("/usr/bin/")});
    }();

    // The trailing slash of "/usr/bin/" does not double in the result. The folder is also a fixed
    // one, and its candidate appears twice: duplicates are kept.
    QStringList expected{"/Res.app/Contents/Resources/bin/tool", "/Res.app/Contents/Resources/tool",
                         "/extra/a/tool", "/usr/bin/tool"};
    for (const QString& directory : fixedDirectories)
        expected << directory + "/tool";
    expected << "/path/one/tool"
             << "/path/two/tool";
    EXPECT_EQ(candidates, expected);

    // Without a bundle the search starts with the extra folders.
    EXPECT_EQ(VexaBinaryLocator::candidates(QStringLiteral("tool"), VexaBundle()).first(),
              QStringLiteral("/opt/homebrew/bin/tool"));
}

TEST(VexaBinaryLocator, FirstExecutableCandidateWins)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const VexaBundle bundle(dir.filePath(QStringLiteral("Tools.app")));
    const QString resources = bundle.resourcesPath();
    const QString extra = dir.filePath(QStringLiteral("extra"));
    // "env" exists in /usr/bin too: the copy among the resources wins.
    const QString direct = makeFile(resources + "/env", true);
    EXPECT_EQ(VexaBinaryLocator::locate(QStringLiteral("env"), bundle), direct);
    // The copy in bin is added second and takes over, as that folder is searched before the
    // resources folder itself.
    const QString inBin = makeFile(resources + "/bin/env", true);
    EXPECT_EQ(VexaBinaryLocator::locate(QStringLiteral("env"), bundle), inBin);

    // Not executable, or a folder: skipped.
    makeFile(extra + "/vexa-locator-tool", false);
    // Folders normally carry the execute bit, so permissions alone would let this one through.
    QDir().mkpath(resources + "/vexa-locator-tool");
    EXPECT_EQ(VexaBinaryLocator::locate(QStringLiteral("vexa-locator-tool"), bundle, {extra}),
              std::nullopt);
    // The search passes the unusable file in the first extra folder and goes on to the next.
    const QString second = makeFile(dir.filePath(QStringLiteral("second/vexa-locator-tool")), true);
    EXPECT_EQ(VexaBinaryLocator::locate(QStringLiteral("vexa-locator-tool"), bundle,
                                        {extra, dir.filePath(QStringLiteral("second"))}),
              second);

    EXPECT_EQ(VexaBinaryLocator::locate(QStringLiteral("env"), VexaBundle()),
              QStringLiteral("/usr/bin/env"));
    EXPECT_EQ(VexaBinaryLocator::locate(QStringLiteral("vexa-no-such-tool-here"), bundle),
              std::nullopt);
}

TEST(VexaBinaryLocator, RelativeFoldersGiveAbsolutePaths)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tool = makeFile(dir.filePath(QStringLiteral("rel/vexa-locator-rel")), true);
    const QString savedCwd = QDir::currentPath();
    // The relative folder is resolved against the current directory, so that is moved to the
    // temporary folder for the call.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const auto found = VexaBinaryLocator::locate(QStringLiteral("vexa-locator-rel"), VexaBundle(),
                                                 {QStringLiteral("rel")});
    // The directory is restored before the ASSERT, so a failure cannot leave later tests in a
    // folder that is about to be removed.
    QDir::setCurrent(savedCwd);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(QDir::isAbsolutePath(*found));
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QFileInfo(*found).canonicalFilePath(), QFileInfo(tool).canonicalFilePath());
}
