#include "Cloud/VexaKeychainStore.h"

#include "VexaKeychainTestKeyring.h"
#include "VexaTestSupport.h"

#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kSchemaName = u"com.corvanton.VexaKit.GenericPassword"_s;

// Each test gets its own bus and keyring daemon; the keychain store talks to it because this
// process's session bus address points there before the first keyring call.
class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VEXA_REQUIRE(keyring.isValid(), keyring.error().toStdString());
        secretTool = QStandardPaths::findExecutable(u"secret-tool"_s);
        VEXA_REQUIRE(!secretTool.isEmpty(), "secret-tool is not installed");
        keyring.makeCurrent();
    }
    // Another client of the same keyring.
    vexa::test::CommandResult tool(const QStringList& args, const QByteArray& input = {})
    {
        return vexa::test::run(secretTool, args, input);
    }
    int itemCount(const QString& service, const QString& account)
    {
        const auto r = tool(
            {u"search"_s, u"--all"_s, u"--unlock"_s, u"service"_s, service, u"account"_s, account});
        return int(QString::fromUtf8(r.out + r.err).count(u"\n[/"_s) +
                   (r.out.startsWith("[/") || r.err.startsWith("[/") ? 1 : 0));
    }
    vexa::test::PrivateKeyring keyring;
    QString secretTool;
};

} // namespace

TEST_F(KeychainTest, SavingReplacesTheOneItemOfThePair)
{
    const QString service = u"com.corvanton.test"_s, account = u"ann"_s;
    VexaKeychainStore::save(u"first"_s, service, account);
    EXPECT_EQ(VexaKeychainStore::load(service, account), u"first"_s);
    EXPECT_TRUE(VexaKeychainStore::exists(service, account));

    const QString second = u"şifre İı ğ 🔑 with\nline"_s;
    VexaKeychainStore::save(second, service, account);
    EXPECT_EQ(VexaKeychainStore::load(service, account), second);
    EXPECT_EQ(itemCount(service, account), 1);
    // What another client of the keyring sees is the same secret, in UTF-8.
    const auto looked = tool({u"lookup"_s, u"service"_s, service, u"account"_s, account});
    EXPECT_EQ(QString::fromUtf8(looked.out), second);

    VexaKeychainStore::save(QString(), service, account);
    EXPECT_EQ(VexaKeychainStore::load(service, account), QString());
}

TEST_F(KeychainTest, PairsAreIndependentAndMissingOnesAreNone)
{
    EXPECT_EQ(VexaKeychainStore::load(u"svc"_s, u"nobody"_s), std::nullopt);
    EXPECT_FALSE(VexaKeychainStore::exists(u"svc"_s, u"nobody"_s));
    VexaKeychainStore::deleteItem(u"svc"_s, u"nobody"_s); // nothing there: no error

    VexaKeychainStore::save(u"a-secret"_s, u"svc"_s, u"a"_s);
    VexaKeychainStore::save(u"b-secret"_s, u"svc"_s, u"b"_s);
    VexaKeychainStore::save(u"other"_s, u"svc2"_s, u"a"_s);
    VexaKeychainStore::deleteItem(u"svc"_s, u"a"_s);
    EXPECT_EQ(VexaKeychainStore::load(u"svc"_s, u"a"_s), std::nullopt);
    EXPECT_FALSE(VexaKeychainStore::exists(u"svc"_s, u"a"_s));
    EXPECT_EQ(VexaKeychainStore::load(u"svc"_s, u"b"_s), u"b-secret"_s);
    EXPECT_EQ(VexaKeychainStore::load(u"svc2"_s, u"a"_s), u"other"_s);

    // Items of the same attributes written by other programs are not ours.
    ASSERT_TRUE(
        tool({u"store"_s, u"--label=x"_s, u"service"_s, u"svc3"_s, u"account"_s, u"a"_s}, "foreign")
            .ok());
    EXPECT_FALSE(VexaKeychainStore::exists(u"svc3"_s, u"a"_s));
}

TEST_F(KeychainTest, SavingRemovesAnOlderCopyKeptElsewhere)
{
    // An older item of the pair in the session collection (another program put it there).
    const auto stored =
        tool({u"store"_s, u"--label=old"_s,
              u"--collection=/org/freedesktop/secrets/collection/session"_s, u"xdg:schema"_s,
              kSchemaName, u"service"_s, u"svc"_s, u"account"_s, u"ann"_s},
             "stale");
    ASSERT_TRUE(stored.ok()) << stored.err.toStdString();
    ASSERT_EQ(VexaKeychainStore::load(u"svc"_s, u"ann"_s), u"stale"_s);

    VexaKeychainStore::save(u"fresh"_s, u"svc"_s, u"ann"_s);
    EXPECT_EQ(VexaKeychainStore::load(u"svc"_s, u"ann"_s), u"fresh"_s);
    EXPECT_EQ(itemCount(u"svc"_s, u"ann"_s), 1);
}

TEST_F(KeychainTest, ARefusedSaveKeepsTheEarlierSecret)
{
    VexaKeychainStore::save(u"old secret"_s, u"svc"_s, u"ann"_s);
    VexaKeychainStore::save(u"kept"_s, u"svc"_s, u"bob"_s);

    // The default collection is gone, so the new item has nowhere to go; the old one, in the
    // login keyring, must survive the refused save.
    ASSERT_TRUE(keyring.removeDefaultAlias());
    EXPECT_THROW(VexaKeychainStore::save(u"new secret"_s, u"svc"_s, u"ann"_s), VexaKeychainError);
    EXPECT_EQ(VexaKeychainStore::load(u"svc"_s, u"ann"_s), u"old secret"_s);
}

TEST_F(KeychainTest, ALockedKeyringIsNeverOpenedWithoutTheUser)
{
    VexaKeychainStore::save(u"old secret"_s, u"svc"_s, u"ann"_s);

    // A locked keyring with nobody to type its password refuses the new item.
    ASSERT_TRUE(keyring.lockDefaultCollection());
    EXPECT_TRUE(VexaKeychainStore::exists(u"svc"_s, u"ann"_s)); // locked, but there
    EXPECT_EQ(VexaKeychainStore::load(u"svc"_s, u"ann"_s), std::nullopt);
    EXPECT_THROW(VexaKeychainStore::save(u"new secret"_s, u"svc"_s, u"ann"_s), VexaKeychainError);

    ASSERT_TRUE(keyring.unlockDefaultCollection());
    EXPECT_EQ(VexaKeychainStore::load(u"svc"_s, u"ann"_s), u"old secret"_s);
    EXPECT_EQ(itemCount(u"svc"_s, u"ann"_s), 1);

    // Text without an exact UTF-8 form is refused before anything is touched.
    const QString broken = u"abc"_s + QChar(0xD800);
    try {
        VexaKeychainStore::save(broken, u"svc"_s, u"ann"_s);
        FAIL() << "a lone surrogate was stored";
    } catch (const VexaKeychainError& error) {
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
    EXPECT_EQ(VexaKeychainStore::load(u"svc"_s, u"ann"_s), u"old secret"_s);
}
