/*
 * Checks how the account manager keeps the gateway token in account.json, and how it works out
 * gateway addresses, portal pages and the calling app's header. The token tests build a manager
 * over sandboxed or temporary folders, call saveToken, savedToken and clearLocalToken, and compare
 * the results with the JSON, permission bits and inode found on disk. Files are also changed
 * behind the manager's back, so an answer held over from an earlier call would show. The address
 * tests call static functions and vary the argument, the environment and the stored defaults.
 * Environment overrides are scoped objects, so the block they stand in decides which calls see
 * them.
 */
#include "Cloud/VexaCreditsAccountManager.h"
#include "CreditsTestSupport.h"
#include "Utilities/VexaBundle.h"
#include "Utilities/VexaUserDefaults.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using credits_test::modeOf;
using credits_test::readObject;
using credits_test::writeObject;
using vexa::test::ScopedEnv;

namespace {

const QString kGateway = VexaCreditsAccountManager::defaultGatewayURL;
// Tokens are filed under a key made from the gateway address, so the tests look them up by this
// key and not by one fixed name.
const QString kKey = credits_test::tokenKeyFor(kGateway);

// The names begin with a dot, so without QDir::Hidden the list would be empty even when a
// temporary file had been left behind.
QStringList temporaryFiles(const QString& folder)
{
    return QDir(folder).entryList({u".account.*.tmp"_s}, QDir::Files | QDir::Hidden);
}

// Tells a replaced file from an untouched one: a file renamed into place brings its own inode,
// even when its content is the same. The struct starts zeroed, so a path that cannot be examined
// gives 0.
ino_t inodeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

} // namespace

TEST(VexaCreditsTokenFile, DefaultFoldersAreCreatedPrivateAndBothFilesWritten)
{
    // The sandbox must exist before the manager, because the default paths are expected below its
    // support folder.
    credits_test::Sandbox sandbox;
    VexaCreditsAccountManager manager;
    const QString primary = sandbox.support() + u"/CorvantOn/account.json"_s;
    const QString legacy = sandbox.support() + u"/com.corvantSEO.corvantSEO/account.json"_s;
    EXPECT_EQ(manager.primaryAccountFile(), primary);
    EXPECT_EQ(manager.legacySeoAccountFile(), legacy);
    EXPECT_FALSE(QFileInfo::exists(sandbox.support())); // nothing made before a write

    EXPECT_FALSE(manager.savedToken());
    // The spaces and the newline must be gone from the stored value, so trimming has to happen
    // before the write.
    manager.saveToken(u"  cvt_secret \n"_s);
    for (const QString& file : {primary, legacy}) {
        EXPECT_EQ(readObject(file).value(kKey).toString(), u"cvt_secret"_s) << file.toStdString();
        EXPECT_EQ(modeOf(file), 0600u) << file.toStdString();
        EXPECT_EQ(modeOf(QFileInfo(file).absolutePath()), 0700u) << file.toStdString();
        EXPECT_TRUE(temporaryFiles(QFileInfo(file).absolutePath()).isEmpty());
    }
    EXPECT_EQ(manager.savedToken(), u"cvt_secret"_s);
    // The file is pretty-printed JSON with sorted keys.
    EXPECT_TRUE(vexa::test::readFile(primary).contains("\n    \"account-token "));

    // A blank token stores nothing.
    manager.saveToken(u" \n\t"_s);
    // Saving blank text is no way to sign out: the earlier token survives, and only
    // clearLocalToken removes it.
    EXPECT_EQ(manager.savedToken(), u"cvt_secret"_s);
}

TEST(VexaCreditsTokenFile, EnvironmentChoosesTheFolder)
{
    // "VAR" is a marker for the temporary folder, whose path is not known until the loop runs. An
    // absent value and an empty one are separate cases: with the first variable absent the second
    // is used, but with the first set to "" the default folders apply, although the second names a
    // folder.
    struct Case {
        std::optional<QByteArray> primaryVar, legacyVar;
        bool usesVariableFolder; // else the default folders
    } cases[] = {
        {QByteArray("VAR"), std::nullopt, true},
        {std::nullopt, QByteArray("VAR"), true},
        {QByteArray("VAR"), QByteArray("/elsewhere"), true},
        {QByteArray("  \n"), QByteArray("VAR"), false}, // blank: no fall back to the second
        {QByteArray(""), QByteArray("VAR"), false},
    };
    for (const Case& c : cases) {
        credits_test::Sandbox sandbox;
        QTemporaryDir folder;
        // An absent value never equals the marker, so it passes through unchanged, as do the blank
        // texts and "/elsewhere".
        const auto value = [&](const std::optional<QByteArray>& v) -> std::optional<QByteArray> {
            if (v == QByteArray("VAR"))
                return folder.path().toUtf8();
            return v;
        };
        ScopedEnv primary("CORVANTON_ACCOUNT_DIR", value(c.primaryVar));
        ScopedEnv legacy("CORVANTSEO_ACCOUNT_DIR", value(c.legacyVar));
        VexaCreditsAccountManager manager;
        if (c.usesVariableFolder) {
            EXPECT_EQ(manager.primaryAccountFile(), folder.path() + u"/account.json"_s);
            // A folder from either variable replaces both defaults, so there is no second file to
            // read or write.
            EXPECT_FALSE(manager.legacySeoAccountFile());
            manager.saveToken(u"t"_s);
            EXPECT_EQ(readObject(folder.path() + u"/account.json"_s).value(kKey), u"t"_s);
            // The save must not touch the default location as well, which would leave a copy of
            // the token outside the chosen folder.
            EXPECT_FALSE(QFileInfo::exists(sandbox.support()));
        } else {
            EXPECT_EQ(manager.primaryAccountFile(),
                      sandbox.support() + u"/CorvantOn/account.json"_s);
            EXPECT_TRUE(manager.legacySeoAccountFile());
        }
    }
}

TEST(VexaCreditsTokenFile, AFolderGivenInCodeIgnoresTheEnvironment)
{
    credits_test::Sandbox sandbox;
    QTemporaryDir env, mine, legacy;
    ScopedEnv variable("CORVANTON_ACCOUNT_DIR", env.path().toUtf8());
    // Both folders are passed in, so the variable set just above must have no effect on either
    // path.
    VexaCreditsAccountManager withLegacy(mine.path(), legacy.path());
    EXPECT_EQ(withLegacy.primaryAccountFile(), mine.path() + u"/account.json"_s);
    EXPECT_EQ(withLegacy.legacySeoAccountFile(), legacy.path() + u"/account.json"_s);
    // With no primary folder given, the variable supplies it, and the legacy folder is dropped
    // even though the caller passed one.
    VexaCreditsAccountManager legacyOnly(std::nullopt, legacy.path());
    EXPECT_EQ(legacyOnly.primaryAccountFile(), env.path() + u"/account.json"_s);
    EXPECT_FALSE(legacyOnly.legacySeoAccountFile());
}

TEST(VexaCreditsTokenFile, ReadsTheLegacyFileWhenThePrimaryHasNoToken)
{
    credits_test::Sandbox sandbox;
    QTemporaryDir primary, legacy;
    VexaCreditsAccountManager manager(primary.path(), legacy.path());
    // At this point the primary file does not exist at all, which is the first way for it to have
    // no token.
    writeObject(legacy.path() + u"/account.json"_s, {{kKey, u"legacy"_s}});
    EXPECT_EQ(manager.savedToken(), u"legacy"_s);
    // Each content makes the primary file unusable in another way: a blank token, text that is not
    // JSON, an array in place of an object, and an object with a number beside the token. In the
    // last one "p" looks usable, but the entry "n" spoils the whole file, so the legacy token is
    // returned.
    for (const QByteArray& content :
         {QByteArray(R"({"account-token https://gateway.corvanton.com":"  "})"),
          QByteArray("not json"), QByteArray(R"([1,2])"),
          QByteArray(R"({"account-token https://gateway.corvanton.com":"p","n":1})")}) {
        vexa::test::writeFile(primary.path() + u"/account.json"_s, content);
        EXPECT_EQ(manager.savedToken(), u"legacy"_s) << content.constData();
    }
    // The legacy file is still there, so this shows that the primary one wins once it has a token.
    // The value is trimmed on reading too, since it was written here without going through
    // saveToken.
    writeObject(primary.path() + u"/account.json"_s, {{kKey, u" primary\n"_s}});
    EXPECT_EQ(manager.savedToken(), u"primary"_s);
}

TEST(VexaCreditsTokenFile, StoringAndRemovingKeepOtherEntries)
{
    credits_test::Sandbox sandbox;
    QTemporaryDir folder;
    const QString file = folder.path() + u"/account.json"_s;
    const QString otherKey = credits_test::tokenKeyFor(u"https://other.example"_s);
    // Another gateway's token and an unrelated entry stand in the file beforehand. Comparing whole
    // objects below catches a lost entry as well as an added one.
    writeObject(file, {{otherKey, u"other"_s}, {u"note"_s, u"kept"_s}});
    VexaCreditsAccountManager manager(folder.path());

    manager.saveToken(u"mine"_s);
    EXPECT_EQ(readObject(file),
              QJsonObject({{otherKey, u"other"_s}, {u"note"_s, u"kept"_s}, {kKey, u"mine"_s}}));

    manager.clearLocalToken();
    EXPECT_EQ(readObject(file), QJsonObject({{otherKey, u"other"_s}, {u"note"_s, u"kept"_s}}));
    EXPECT_FALSE(manager.savedToken());

    // Removing an absent key does not rewrite the file (a rewrite is a new file).
    const ino_t before = inodeOf(file);
    manager.clearLocalToken();
    EXPECT_EQ(inodeOf(file), before);

    // An unreadable object is left alone by removal and replaced by storing.
    vexa::test::writeFile(file, "{broken");
    manager.clearLocalToken();
    EXPECT_EQ(vexa::test::readFile(file), "{broken");
    // Nothing can be merged from the broken text, so storing starts from an empty object and the
    // new token is its only entry.
    manager.saveToken(u"fresh"_s);
    EXPECT_EQ(readObject(file), QJsonObject({{kKey, u"fresh"_s}}));

    // The file stays when its last entry goes.
    manager.clearLocalToken();
    EXPECT_EQ(readObject(file), QJsonObject());
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST(VexaCreditsTokenFile, TokensBelongToTheirGatewayAddress)
{
    credits_test::Sandbox sandbox;
    QTemporaryDir folder;
    VexaCreditsAccountManager builtIn(folder.path());
    VexaCreditsAccountManager other(folder.path(), std::nullopt, u" https://other.example/// "_s);
    builtIn.saveToken(u"a"_s);
    EXPECT_FALSE(other.savedToken());
    other.saveToken(u"b"_s);
    EXPECT_EQ(builtIn.savedToken(), u"a"_s);
    EXPECT_EQ(other.savedToken(), u"b"_s);
    EXPECT_EQ(other.tokenKey(), u"account-token https://other.example"_s);

    // The environment moves the manager without an override to another gateway and back.
    {
        // The manager was built before this variable was set, so the address has to be resolved at
        // the time of the call and not once in the constructor.
        ScopedEnv api("CORVANTON_API_URL", QByteArray("https://other.example"));
        EXPECT_EQ(builtIn.savedToken(), u"b"_s);
    }
    EXPECT_EQ(builtIn.savedToken(), u"a"_s);
}

TEST(VexaCreditsTokenFile, FoldersFromTheEnvironmentKeepTheirPermissions)
{
    credits_test::Sandbox sandbox;
    QTemporaryDir root;
    // A shared sticky folder like /tmp, and an ordinary existing folder.
    const QString sticky = root.path() + u"/shared"_s;
    const QString open = root.path() + u"/open"_s;
    QDir().mkpath(sticky);
    QDir().mkpath(open);
    ::chmod(QFile::encodeName(sticky).constData(), 01777);
    ::chmod(QFile::encodeName(open).constData(), 0755);
    // The modes are compared after the save, so tightening an existing folder to 0700 would show.
    // On a shared folder such a change would shut out its other users. The token is still
    // protected, because the file itself gets 0600.
    for (const auto& [folder, mode] : {std::pair{sticky, 01777u}, std::pair{open, 0755u}}) {
        ScopedEnv variable("CORVANTON_ACCOUNT_DIR", folder.toUtf8());
        VexaCreditsAccountManager manager;
        manager.saveToken(u"t"_s);
        EXPECT_EQ(modeOf(folder), mode) << folder.toStdString();
        EXPECT_EQ(modeOf(folder + u"/account.json"_s), 0600u);
        EXPECT_EQ(manager.savedToken(), u"t"_s);
    }
    // A folder the write creates is private.
    const QString fresh = root.path() + u"/new/account"_s;
    // Neither "new" nor "account" exists yet; the save has to create the path, and the last folder
    // is checked for 0700.
    ScopedEnv variable("CORVANTON_ACCOUNT_DIR", fresh.toUtf8());
    VexaCreditsAccountManager manager;
    manager.saveToken(u"t"_s);
    EXPECT_EQ(modeOf(fresh), 0700u);
}

TEST(VexaCreditsTokenFile, TheFileIsPrivateFromTheStartAndNoTemporaryFileStays)
{
    credits_test::Sandbox sandbox;
    QTemporaryDir folder;
    VexaCreditsAccountManager manager(folder.path());
    // With no mask, a new file keeps exactly the bits it was created with, so the 0600 below
    // cannot come from the umask. The mask belongs to the whole process and is put back right
    // after the save.
    const mode_t old = ::umask(0);
    manager.saveToken(u"t"_s);
    ::umask(old);
    EXPECT_EQ(modeOf(folder.path() + u"/account.json"_s), 0600u);

    // A replacement that cannot happen (a folder sits where the file goes) leaves nothing.
    QTemporaryDir blocked;
    QDir().mkpath(blocked.path() + u"/account.json/inside"_s);
    VexaCreditsAccountManager stuck(blocked.path());
    // The failed save throws nothing here; the caller learns of it by finding no saved token.
    stuck.saveToken(u"t"_s);
    EXPECT_TRUE(temporaryFiles(blocked.path()).isEmpty());
    EXPECT_FALSE(stuck.savedToken());
}

TEST(VexaCreditsAddresses, GatewayAddressOrder)
{
    credits_test::Sandbox sandbox;
    VexaUserDefaults& defaults = VexaUserDefaults::standard();
    // The order is argument, CORVANTON_API_URL, stored default, built-in address. Blank candidates
    // are passed over, and the chosen one is trimmed and loses its trailing slashes.
    EXPECT_EQ(VexaCreditsAccountManager::resolvedGatewayURL(), kGateway);
    EXPECT_EQ(VexaCreditsAccountManager::resolvedGatewayURL(u"  \n"_s), kGateway);
    EXPECT_EQ(VexaCreditsAccountManager::resolvedGatewayURL(u" https://a.example/// "_s),
              u"https://a.example"_s);

    ASSERT_TRUE(defaults.setValue(VexaCreditsAccountManager::gatewayURLDefaultsKey,
                                  u"https://defaults.example/"_s));
    EXPECT_EQ(VexaCreditsAccountManager::resolvedGatewayURL(), u"https://defaults.example"_s);
    {
        ScopedEnv api("CORVANTON_API_URL", QByteArray(" https://env.example/ "));
        EXPECT_EQ(VexaCreditsAccountManager::resolvedGatewayURL(u" "_s), u"https://env.example"_s);
        EXPECT_EQ(VexaCreditsAccountManager::resolvedGatewayURL(u"https://arg.example"_s),
                  u"https://arg.example"_s);
    }
    {
        // A blank variable falls through to the stored default, unlike the folder variable, where
        // a blank value stops the search.
        ScopedEnv api("CORVANTON_API_URL", QByteArray("   "));
        EXPECT_EQ(VexaCreditsAccountManager::resolvedGatewayURL(), u"https://defaults.example"_s);
    }
    // A value that is not text is no candidate; only slashes give the empty text.
    ASSERT_TRUE(defaults.setValue(VexaCreditsAccountManager::gatewayURLDefaultsKey, 42));
    EXPECT_EQ(VexaCreditsAccountManager::resolvedGatewayURL(), kGateway);
    // Slashes are not blank, so "///" is chosen first and stripped afterwards. The result is empty
    // and the built-in address is not used.
    EXPECT_EQ(VexaCreditsAccountManager::resolvedGatewayURL(u"///"_s), QString());
}

TEST(VexaCreditsAddresses, PortalPages)
{
    // Turkish uses pages directly below the base, while English and German both get the ones below
    // /en. The bases end in one, no and two slashes, and the result must have a single slash at
    // the join.
    struct Case {
        const char* base;
        VexaLanguage language;
        const char* topUp;
        const char* usage;
    } cases[] = {
        {"https://portal.example/", VexaLanguage::tr, "https://portal.example/kredi",
         "https://portal.example/kullanim"},
        {"https://portal.example", VexaLanguage::en, "https://portal.example/en/credits",
         "https://portal.example/en/usage"},
        {"https://portal.example//", VexaLanguage::de, "https://portal.example/en/credits",
         "https://portal.example/en/usage"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VexaCreditsAccountManager::topUpURL(QString::fromUtf8(c.base), c.language),
                  QUrl(QString::fromUtf8(c.topUp)));
        EXPECT_EQ(VexaCreditsAccountManager::budgetsURL(QString::fromUtf8(c.base), c.language),
                  QUrl(QString::fromUtf8(c.usage)));
    }
    // A space is not allowed in a host name, so there is no address to return.
    EXPECT_FALSE(VexaCreditsAccountManager::topUpURL(u"https://bad host"_s, VexaLanguage::en));
}

TEST(VexaCreditsAddresses, CallingAppHeader)
{
    QTemporaryDir dir;
    // A bundle without information gives the name passed in and version 1.0.0; when that name is
    // blank too, CorvantOn is used.
    EXPECT_EQ(VexaCreditsAccountManager::currentAppHeader(VexaBundle(), u"X"_s),
              u"X/1.0.0 Linux"_s);
    EXPECT_EQ(VexaCreditsAccountManager::currentAppHeader(VexaBundle(), u"  "_s),
              u"CorvantOn/1.0.0 Linux"_s);

    const QString app = dir.path() + u"/VexaDisk.app"_s;
    // The bundle's own name beats the "X" passed in. The version comes trimmed from the short
    // version string, and the build number 57 does not appear in the header.
    vexa::test::writeFile(app + u"/Contents/Info.plist"_s,
                          vexa::test::xmlPlist(u"<dict><key>CFBundleName</key><string>VexaDisk"
                                               u"</string><key>CFBundleShortVersionString</key>"
                                               u"<string> 2.1.0 </string><key>CFBundleVersion"
                                               u"</key><string>57</string></dict>"_s));
    EXPECT_EQ(VexaCreditsAccountManager::currentAppHeader(VexaBundle(app), u"X"_s),
              u"VexaDisk/2.1.0 Linux"_s);
    // The same file is overwritten and a new bundle object reads it. The display name now wins
    // over the bundle name, losing its outer spaces but keeping the inner one.
    vexa::test::writeFile(app + u"/Contents/Info.plist"_s,
                          vexa::test::xmlPlist(u"<dict><key>CFBundleDisplayName</key><string> "
                                               u"Vexa Disk </string><key>CFBundleName</key>"
                                               u"<string>VexaDisk</string></dict>"_s));
    EXPECT_EQ(VexaCreditsAccountManager::currentAppName(VexaBundle(app), u"X"_s), u"Vexa Disk"_s);
    // The running test program has no bundle: its own name stands in.
    EXPECT_TRUE(VexaCreditsAccountManager::currentAppHeader().endsWith(u"/1.0.0 Linux"_s));
    EXPECT_FALSE(VexaCreditsAccountManager::currentAppName().isEmpty());
}
