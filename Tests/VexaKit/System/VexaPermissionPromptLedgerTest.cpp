/*
 * Tests a ledger that remembers which permission prompts were already shown, as a map from prompt
 * name to time under one key of a defaults store. The tests drive it through claims, marks and
 * resets, then read the store directly to see what was written. The fixture gives each test a
 * private configuration folder, so no record carries over between tests.
 */
#include "System/VexaPermissionPromptLedger.h"

#include "Utilities/VexaUserDefaults.h"
#include "VexaTestEnv.h"

#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

class PromptLedgerTest : public ::testing::Test {
protected:
    // Declaration order matters: the folder must exist before its path goes into the variable, and
    // the variable must be set before the defaults are constructed.
    QTemporaryDir dir;
    vexa::test::ScopedEnv config{"XDG_CONFIG_HOME", dir.path().toLocal8Bit()};
    VexaUserDefaults defaults{u"com.corvanton.test.ledger"_s};
    const QString key = u"prompts"_s;
};

} // namespace

TEST_F(PromptLedgerTest, OneTimePromptIsClaimedOnceUntilReset)
{
    VexaPermissionPromptLedger ledger(key, defaults);
    // The 250 ms become .25, which a double holds exactly, so the stored value can be compared for
    // equality.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC).addMSecs(250);
    EXPECT_FALSE(ledger.hasPrompted(u"screen"_s));
    EXPECT_TRUE(ledger.claimOneTimePrompt(u"screen"_s, at));
    EXPECT_FALSE(ledger.claimOneTimePrompt(u"screen"_s, at.addSecs(60)));
    EXPECT_TRUE(ledger.hasPrompted(u"screen"_s));
    // The moment is kept as seconds since 1970, and a refused claim wrote nothing.
    EXPECT_EQ(defaults.value(key).toMap().value(u"screen"_s), QVariant(1700000000.25));

    // A new ledger on the same key and store sees the same record.
    VexaPermissionPromptLedger again(key, defaults);
    EXPECT_FALSE(again.claimOneTimePrompt(u"screen"_s));
    again.markPrompted(u"camera"_s, at);
    again.markPrompted(u"camera"_s, at.addSecs(10)); // replaces the earlier moment
    EXPECT_EQ(defaults.value(key).toMap().value(u"camera"_s), QVariant(1700000010.25));

    ledger.reset(u"screen"_s);
    EXPECT_TRUE(ledger.claimOneTimePrompt(u"screen"_s));
    ledger.reset(u"absent"_s); // still writes the record back
    // Unlike reset(), this removes the key itself. It also drops "camera", which the other ledger
    // marked, so that name can be claimed again below.
    ledger.resetAll();
    EXPECT_FALSE(defaults.contains(key));
    EXPECT_TRUE(ledger.claimOneTimePrompt(u"camera"_s));
    ledger.reset(u"camera"_s);
    EXPECT_EQ(defaults.value(key), QVariant(QVariantMap{})); // empty, but written
}

TEST_F(PromptLedgerTest, RecordOfTheWrongTypeReadsAsEmptyAndIsReplaced)
{
    // In the map, one entry that is no number spoils the whole record: the valid "a" is not
    // honoured either.
    const QVariant wrong[] = {QVariant(u"text"_s),
                              QVariant(QVariantMap{{u"a"_s, 1.0}, {u"b"_s, u"yesterday"_s}}),
                              QVariant(QVariantList{1.0})};
    for (const QVariant& value : wrong) {
        ASSERT_TRUE(defaults.setValue(key, value));
        VexaPermissionPromptLedger ledger(key, defaults);
        EXPECT_FALSE(ledger.hasPrompted(u"a"_s));
        EXPECT_TRUE(ledger.claimOneTimePrompt(u"x"_s));
        EXPECT_EQ(defaults.value(key).toMap().keys(), QStringList{u"x"_s});
    }
}

TEST_F(PromptLedgerTest, ConcurrentClaimsOfOneLedgerSucceedOnce)
{
    VexaPermissionPromptLedger ledger(key, defaults);
    std::atomic<int> won{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(QThread::create([&] {
            if (ledger.claimOneTimePrompt(u"once"_s))
                ++won;
        }));
    for (auto& t : threads)
        t->start();
    // Every thread must end before the count is read, and before the ledger and counter they hold
    // by reference go away.
    for (auto& t : threads)
        t->wait();
    EXPECT_EQ(won.load(), 1);
}
