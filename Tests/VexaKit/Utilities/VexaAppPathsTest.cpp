#include "Utilities/VexaAppPaths.h"
#include "VexaTestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Points HOME at a temporary folder, with no XDG data or cache folder of its own, for the life
// of the object; the variables are restored afterwards.
class TemporaryHome {
public:
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    vexa::test::ScopedEnv home_{"HOME", dir_.path().toUtf8()};
    vexa::test::ScopedEnv data_{"XDG_DATA_HOME", std::nullopt};
    vexa::test::ScopedEnv cache_{"XDG_CACHE_HOME", std::nullopt};
};

mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

} // namespace

TEST(VexaAppPaths, FollowsHomeAndTheXdgFolders)
{
    TemporaryHome home;
    EXPECT_EQ(VexaAppPaths::applicationSupportDirectory(), home.path() + "/.local/share");
    EXPECT_EQ(VexaAppPaths::makerSupportDirectory(), home.path() + "/.local/share/CorvantOn");
    EXPECT_EQ(VexaAppPaths::makerSupportPath(QStringLiteral("VexaDisk/logs")),
              home.path() + "/.local/share/CorvantOn/VexaDisk/logs");
    EXPECT_EQ(VexaAppPaths::cachesDirectory(), home.path() + "/.cache");
    EXPECT_EQ(VexaAppPaths::makerCachesDirectory(), home.path() + "/.cache/CorvantOn");

    // Changed variables are seen at once.
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    EXPECT_EQ(VexaAppPaths::makerSupportDirectory(), home.path() + "/data/CorvantOn");
    EXPECT_EQ(VexaAppPaths::makerCachesDirectory(), home.path() + "/cache/CorvantOn");
    // Nothing was created by asking.
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/data"));
}

TEST(VexaAppPaths, PrivateDirectoryIsOwnerOnlyAlsoWhenItExisted)
{
    TemporaryHome home;
    const QString fresh = VexaAppPaths::makerSupportPath(QStringLiteral("App/logs"));
    ASSERT_TRUE(VexaAppPaths::makePrivateDirectory(fresh));
    EXPECT_EQ(modeOf(fresh), 0700u);

    const QString existing = home.path() + "/open";
    ASSERT_TRUE(QDir().mkpath(existing));
    ::chmod(QFile::encodeName(existing).constData(), 0755);
    ASSERT_TRUE(VexaAppPaths::makePrivateDirectory(existing));
    EXPECT_EQ(modeOf(existing), 0700u);

    // A file in the way is not a folder.
    QFile blocker(home.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(VexaAppPaths::makePrivateDirectory(blocker.fileName()));
    EXPECT_FALSE(VexaAppPaths::makePrivateDirectory(QString()));
}
