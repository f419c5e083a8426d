// The AI settings card as a user meets it in the demo host: signs in with a pasted connection
// code, picks a model and saves a spending cap, all by clicking and typing into the real views,
// against the fake gateway and catalog servers on 127.0.0.1.

#include "AISettingsDemoHost.h"

#include "../../Design/VexaQmlTestSupport.h"
#include "Cloud/VexaCreditsAccountManager.h"
#include "VexaTestSupport.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;
using vexa::demo::AISettingsDemoHost;
using vexa::demo::DemoAccount;

namespace {

class AISettingsDemoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vexa::test::guiApplication(); }

    bool waitFor(const std::function<bool()>& condition)
    {
        return vexa::test::processEventsUntil(condition, 20000);
    }
    // The item named `name` in the card, once it is shown and laid out.
    QQuickItem* shown(const QString& name, const QString& within = u"demoCard"_s)
    {
        QQuickItem* found = nullptr;
        waitFor([&] {
            found = host->item(name, within);
            return found && found->isVisible() && found->width() > 0;
        });
        return found && found->isVisible() ? found : nullptr;
    }
    QString textOf(const QString& name, const QString& within = u"demoCard"_s)
    {
        QQuickItem* item = host->item(name, within);
        return item ? item->property("text").toString() : u"<missing>"_s;
    }
    // Clicks the middle of the item, after the window has laid out what changed.
    bool click(const QString& name, const QString& within = u"demoCard"_s)
    {
        QQuickItem* item = shown(name, within);
        if (!item) {
            ADD_FAILURE() << name.toStdString() << " is not shown";
            return false;
        }
        host->window()->grabWindow(); // polishes the layouts
        item = host->item(name, within);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(host->window(), Qt::LeftButton, {}, centre.toPoint());
        return true;
    }
    // Types `text` (ASCII) into the item that has the keyboard focus.
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(host->window(), c.toLatin1());
    }
    QJsonObject readJson(const QString& path)
    {
        return QJsonDocument::fromJson(vexa::test::readFile(path)).object();
    }

    std::unique_ptr<AISettingsDemoHost> host;
};

TEST_F(AISettingsDemoTest, SignInWithAPastedCodePickAModelAndSaveACap)
{
    vexa::test::QtMessageCatcher messages;
    host = std::make_unique<AISettingsDemoHost>(
        AISettingsDemoHost::Options{DemoAccount::signedOut, u"en"_s, QSize(1080, 1500)});
    QString error;
    ASSERT_TRUE(host->start(&error)) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host->window()));
    const QString gateway = host->gateway().baseUrl();

    // Signed out, the card offers the sign-in block; the catalog comes from the local server.
    ASSERT_NE(shown(u"notConnected"_s), nullptr);
    ASSERT_NE(shown(u"pick-anthropic/claude-sonnet-4-5"_s), nullptr);
    EXPECT_EQ(textOf(u"label"_s, u"demoPill"_s), "Credits");

    // Sign in with a pasted connection code.
    const QString token = u"cvt_e2e_7Qx2LmP9"_s;
    ASSERT_TRUE(click(u"otherOptions"_s));
    ASSERT_TRUE(click(u"connectionCode"_s));
    ASSERT_TRUE(click(u"tokenField"_s));
    type(token);
    ASSERT_TRUE(click(u"saveToken"_s));
    ASSERT_NE(shown(u"cardBalance"_s), nullptr);
    EXPECT_EQ(textOf(u"cardBalance"_s), "1,235 cr");
    EXPECT_FALSE(host->item(u"notConnected"_s, u"demoCard"_s)->isVisible());
    // The pill and the wallet follow the same store.
    EXPECT_TRUE(waitFor([&] { return textOf(u"label"_s, u"demoPill"_s) == "1,235 cr"; }))
        << textOf(u"label"_s, u"demoPill"_s).toStdString();
    EXPECT_EQ(textOf(u"balance"_s, u"demoWallet"_s), "1,235 cr");
    // A click on the pill opens its wallet popover with the account; Escape closes it.
    const auto popoverBalances = [this] {
        int n = 0;
        for (QQuickItem* item : host->items(u"balance"_s))
            n += item->isVisible() && !host->item(u"demoWallet"_s)->isAncestorOf(item) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(popoverBalances(), 0);
    ASSERT_TRUE(click(u"demoPill"_s, {}));
    EXPECT_TRUE(waitFor([&] { return popoverBalances() == 1; }));
    QTest::keyClick(host->window(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return popoverBalances() == 0; }));

    // The code went to the store's token file, and from there to the gateway.
    const QString key = u"account-token "_s + gateway;
    const QString primary = host->accountManager().primaryAccountFile();
    EXPECT_TRUE(primary.startsWith(host->home())) << primary.toStdString();
    EXPECT_EQ(readJson(primary).value(key).toString(), token);
    bool sent = false;
    for (const auto& r : host->gateway().requests())
        sent |= r.path == "/v1/me" && r.header("Authorization") == "Bearer " + token.toUtf8();
    EXPECT_TRUE(sent);

    // Pick the most capable model: the host's configuration is replaced as a whole and saved.
    const QJsonObject before = readJson(host->configFile());
    EXPECT_TRUE(before.isEmpty()); // nothing chosen yet
    ASSERT_TRUE(click(u"pick-anthropic/claude-sonnet-4-5"_s));
    ASSERT_TRUE(waitFor([&] { return !readJson(host->configFile()).isEmpty(); }));
    EXPECT_EQ(readJson(host->configFile()),
              (QJsonObject{{u"provider"_s, u"corvantOnCredits"_s},
                           {u"endpointURL"_s, gateway + u"/v1/ai/chat/completions"_s},
                           {u"model"_s, u"anthropic/claude-sonnet-4-5"_s}}));
    EXPECT_TRUE(waitFor([&] { return textOf(u"activeName"_s) == "Active: Claude Sonnet 4.5"; }))
        << textOf(u"activeName"_s).toStdString();

    // Save a daily and a monthly cap through the card's editor.
    const QString app = VexaCreditsAccountManager::currentAppName();
    for (QQuickItem* item : host->items(u"periodValue"_s, u"creditsSection"_s))
        EXPECT_FALSE(item->isVisible()); // no cap yet
    ASSERT_TRUE(click(u"budgetEditorToggle"_s));
    ASSERT_TRUE(click(u"editorToggle"_s));
    ASSERT_TRUE(click(u"dailyField"_s));
    type(u"8"_s);
    ASSERT_TRUE(click(u"monthlyField"_s));
    type(u"150"_s);
    ASSERT_TRUE(click(u"saveCaps"_s));
    ASSERT_TRUE(waitFor([&] { return textOf(u"editorMessage"_s) == "App limits updated."; }))
        << textOf(u"editorMessage"_s).toStdString();
    QJsonObject put;
    for (const auto& r : host->gateway().requests())
        if (r.method == "PUT" && r.path == "/v1/app-budgets")
            put = QJsonDocument::fromJson(r.body).object();
    EXPECT_EQ(put.value(u"app"_s).toString(), app);
    EXPECT_EQ(put.value(u"daily_limit_credits"_s).toDouble(), 8);
    EXPECT_EQ(put.value(u"monthly_limit_credits"_s).toDouble(), 150);
    // The card's summary shows the saved caps (from the account the store fetched again).
    ASSERT_NE(shown(u"periodValue"_s, u"creditsSection"_s), nullptr);
    QStringList values;
    waitFor([&] {
        values.clear();
        for (QQuickItem* item : host->items(u"periodValue"_s, u"creditsSection"_s))
            if (item->isVisible())
                values.append(item->property("text").toString());
        return values.size() == 2;
    });
    EXPECT_EQ(values.join(u" | "_s).toStdString(), "4.2 / 8 cr (53%) | 36.5 / 150 cr (24%)");

    // The token is in the token files only: not in the saved configuration, the log, the
    // catalog cache or anything else under HOME.
    QStringList tokenFiles{primary};
    if (const auto legacy = host->accountManager().legacySeoAccountFile())
        tokenFiles.append(*legacy);
    ASSERT_FALSE(vexa::test::readFile(host->logFile()).isEmpty());
    int scanned = 0;
    for (QDirIterator it(host->home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        if (tokenFiles.contains(path))
            continue;
        ++scanned;
        EXPECT_FALSE(vexa::test::readFile(path).contains(token.toUtf8())) << path.toStdString();
    }
    EXPECT_GE(scanned, 3); // the configuration, the log, the catalog cache
    for (const QString& line : messages.messages())
        EXPECT_FALSE(line.contains(token));
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

// The other two ways of the sign-in block reach the account through the fake portal: the
// browser's approval comes back to the app's listener on 127.0.0.1, the device code is approved
// at the second poll. The token each way earns ends up in the token file.
TEST_F(AISettingsDemoTest, BrowserAndDeviceCodeSignInReachTheAccount)
{
    struct Way {
        const char* name;
        QStringList clicks;
        QString token;
    };
    const QList<Way> ways{
        {"browser", {u"browserButton"_s}, u"cvt_browser_demo"_s},
        {"device code", {u"otherOptions"_s, u"deviceCode"_s}, u"cvt_device_demo"_s},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        host = std::make_unique<AISettingsDemoHost>(
            AISettingsDemoHost::Options{DemoAccount::signedOut, u"en"_s, QSize(1080, 1200)});
        QString error;
        ASSERT_TRUE(host->start(&error)) << error.toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host->window()));
        for (const QString& name : way.clicks)
            ASSERT_TRUE(click(name));
        ASSERT_NE(shown(u"cardBalance"_s), nullptr);
        EXPECT_EQ(readJson(host->accountManager().primaryAccountFile())
                      .value(u"account-token "_s + host->gateway().baseUrl())
                      .toString(),
                  way.token);
        EXPECT_FALSE(host->openedPage().isEmpty());
        host.reset();
    }
}

// The program a person starts by hand comes up over its own servers and renders the window.
TEST(AISettingsDemoProgram, StartsAndRendersTheWindow)
{
    QTemporaryDir out;
    const QString picture = out.filePath(u"demo.png"_s);
    QProcess demo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(u"QT_QPA_PLATFORM"_s))
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    if (!env.contains(u"QT_QUICK_BACKEND"_s))
        env.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
    demo.setProcessEnvironment(env);
    demo.start(QStringLiteral(VEXA_AI_SETTINGS_DEMO),
               {u"--account"_s, u"low-balance"_s, u"--language"_s, u"tr"_s, u"--grab"_s, picture});
    ASSERT_TRUE(demo.waitForFinished(60000));
    EXPECT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();
    const QImage image(picture);
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 600);
}

} // namespace
