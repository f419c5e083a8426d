/*
 * Drives the credits views and their state objects against a store whose gateway answers with
 * prepared replies. Some tests load real QML and read what is on screen; others create a state
 * object directly, attach the store and read its properties or view map. Replies have to be set
 * before the action that requests them. Results arrive through the event loop, so the tests wait
 * for a visible effect before checking the rest. Expected numbers come from the account that the
 * fixture serves, such as 12.5 credits and caps of 5 and 2.5.
 */
#include "CreditsViewsTestSupport.h"

#include "UI/VexaCreditsViewStates.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>

using namespace ui_test;

namespace {

// The language is fixed to English so the expected texts do not depend on the current interface
// language. The name creditsStore has to be available to the QML before it loads.
const QByteArray wallet = R"(
    import QtQuick
    import VexaKit.Design
    import VexaKit.UI
    CreditsWalletPopover { store: creditsStore; language: "en" }
)";

} // namespace

TEST_F(CreditsViewTest, WalletShowsTheVisitorThenTheAccountAfterAPastedCode)
{
    // Created before the scene so that messages logged while the QML loads are caught too; the
    // check at the end expects none.
    vexa::test::QtMessageCatcher messages;
    ASSERT_TRUE(show(wallet));
    EXPECT_TRUE(shown("explanation"));
    EXPECT_FALSE(shown("balanceCard"));
    EXPECT_FALSE(shown("errorRow"));

    // The pasted connection code goes to the store, which signs in over the gateway.
    serveAccount(signedInProfile);
    auto* auth = find<VexaCreditsAuthUIState>(QString());
    ASSERT_NE(auth, nullptr);
    // The state is changed directly, as the controls would do it: open the options, open the code
    // row, fill it, then save.
    auth->setShowOtherOptions(true);
    auth->setShowManualToken(true);
    // The blanks and the newline around the code must not reach the gateway; the Authorization
    // header checked below has the bare code.
    auth->setManualTokenInput(QStringLiteral("  cvt_pasted \n"));
    auth->saveManualToken();
    ASSERT_TRUE(waitFor([this] { return shown("balanceCard"); }));
    EXPECT_EQ(textOf("balance"), "12.5 cr");
    EXPECT_EQ(textOf("dollars"), "≈ $12.50");
    EXPECT_EQ(textOf("email"), "ada@example.com");
    EXPECT_EQ(textOf("held"), "· Held: 1.5");
    EXPECT_FALSE(shown("explanation"));
    // One matching request is enough. Requests without an Authorization header count as an empty
    // value instead of ending the search.
    bool sawToken = false;
    for (const auto& r : gateway.requests())
        sawToken |= r.header("Authorization").value_or(QByteArray()) == "Bearer cvt_pasted";
    EXPECT_TRUE(sawToken);
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

// The error comes from a 500 reply to the profile request made while saving the code.
TEST_F(CreditsViewTest, WalletShowsTheStoreErrorInBothStates)
{
    gateway.setReply("GET", "/v1/me", credits_test::json(500, R"({"error":"boom"})"));
    ASSERT_TRUE(show(wallet));
    // The callback marks only that the attempt ended; its result is ignored because the error text
    // is what counts here.
    bool done = false;
    store->saveManualToken(QStringLiteral("cvt_x"), [&done](bool) { done = true; });
    ASSERT_TRUE(waitFor([&done] { return done; }));
    // Without this, an empty store error would match an empty row and the last comparison would
    // prove nothing.
    ASSERT_FALSE(store->lastErrorText().isEmpty());
    ASSERT_TRUE(waitFor([this] { return shown("errorRow"); }));
    EXPECT_EQ(textOf("errorText"), store->lastErrorText());
}

// Follows the editor through loading, a refused input, a successful save and a reopen.
TEST_F(CreditsViewTest, BudgetEditorSavesReadableCapsOnly)
{
    signIn();
    gateway.setReply("PUT", "/v1/app-budgets",
                     credits_test::json(200, R"({"app":"VexaDisk","daily_limit_credits":7})"));
    VexaBudgetEditorUIState editor;
    editor.setStore(store.get());
    editor.setLanguageOverrideCode(QStringLiteral("en"));
    // Opening the editor is what fills the fields from the account: 5 is written whole and 2.5
    // becomes 2.50.
    editor.toggleExpanded();
    EXPECT_EQ(editor.dailyLimitText(), "5");
    EXPECT_EQ(editor.monthlyLimitText(), "2.50");
    EXPECT_TRUE(editor.view().value("showsClear").toBool());

    // A negative cap is unreadable, so saving stops with a message before any request is made,
    // which the count of 0 below confirms.
    editor.setDailyLimitText(QStringLiteral("-3"));
    editor.saveCaps();
    EXPECT_TRUE(editor.messageIsError());
    EXPECT_EQ(editor.message(),
              "Enter valid non-negative numbers (or leave blank for unlimited).");
    EXPECT_EQ(requestsTo("/v1/app-budgets"), 0);

    editor.setDailyLimitText(QStringLiteral("1 000,5"));
    editor.setMonthlyLimitText(QStringLiteral("0"));
    editor.saveCaps();
    // The notice appears only after the gateway has replied, so the recorded request can be
    // inspected from here on.
    ASSERT_TRUE(waitFor([&] { return editor.message() == "App limits updated."; }));
    EXPECT_FALSE(editor.messageIsError());
    QJsonObject sent;
    for (const auto& r : gateway.requests())
        if (r.method == "PUT")
            sent = QJsonDocument::fromJson(r.body).object();
    EXPECT_EQ(sent.value("daily_limit_credits").toDouble(), 1000.5);
    // isNull() is false for a missing key, so this also requires the key to be sent with an
    // explicit null.
    EXPECT_TRUE(sent.value("monthly_limit_credits").isNull()); // zero means no cap
    EXPECT_EQ(sent.value("app").toString(), "VexaDisk");

    // Closing keeps the typing; opening again reloads from the account and drops the notice.
    editor.toggleExpanded();
    // The second toggle is the reopening, and it is expected to remove the success notice left by
    // the save.
    editor.toggleExpanded();
    EXPECT_EQ(editor.message(), "");
}

// The same request is answered first with a failure and then with success, to show that the fields
// depend on the reply and not on the click.
TEST_F(CreditsViewTest, BudgetEditorClearEmptiesTheFieldsOnlyWhenRemoved)
{
    signIn();
    VexaBudgetEditorUIState editor;
    editor.setStore(store.get());
    editor.setLanguageOverrideCode(QStringLiteral("tr"));
    editor.toggleExpanded();
    gateway.setReply("DELETE", "/v1/app-budgets/VexaDisk", credits_test::json(500, "{}"));
    editor.clearCaps();
    // Both conditions are needed: the saving flag alone could be false before the request has gone
    // out, and the count alone says nothing about the reply.
    ASSERT_TRUE(waitFor([this] { return !store->isSavingBudget() && requestsTo("/v1/app-budgets/VexaDisk") == 1; }));
    // Gives late updates a chance to run, so that the unchanged field below is not just read too
    // early.
    settle();
    EXPECT_EQ(editor.dailyLimitText(), "5");
    gateway.setReply("DELETE", "/v1/app-budgets/VexaDisk", credits_test::json(200, "{}"));
    editor.clearCaps();
    // The notice is in Turkish because of the override set above; it marks the point where the
    // removal is confirmed and both fields must be blank.
    ASSERT_TRUE(waitFor([&] { return editor.message() == "Limitler kaldırıldı."; }));
    EXPECT_EQ(editor.dailyLimitText(), "");
    EXPECT_EQ(editor.monthlyLimitText(), "");
}

// Goes from signed out, through a rejected code, to signed in, using one state object all the way.
TEST_F(CreditsViewTest, SignInBlockFollowsTheStoresSignInState)
{
    VexaCreditsAuthUIState auth;
    auth.setStore(store.get());
    auth.setLanguageOverrideCode(QStringLiteral("en"));
    // The map is a copy taken at this moment, so it has to be fetched again after each change.
    QVariantMap view = auth.view();
    EXPECT_TRUE(view.value("showsControls").toBool());
    EXPECT_FALSE(view.value("isSigningIn").toBool());
    EXPECT_FALSE(view.value("canSaveToken").toBool());
    // Blanks alone do not count as a code, while a code with blanks around it does. The field
    // keeps the text as typed, which is checked again after the rejection.
    auth.setManualTokenInput(QStringLiteral("   "));
    EXPECT_FALSE(auth.view().value("canSaveToken").toBool());
    auth.setManualTokenInput(QStringLiteral(" cvt_a "));
    EXPECT_TRUE(auth.view().value("canSaveToken").toBool());

    // A rejected code keeps the row open with the text.
    gateway.setReply("GET", "/v1/me", credits_test::json(401, R"({"error":"unauthorized"})"));
    auth.setShowOtherOptions(true);
    auth.setShowManualToken(true);
    auth.saveManualToken();
    // isRefreshing() may also be false before the request starts, so a recorded request is
    // required as well.
    ASSERT_TRUE(waitFor([this] { return !store->isRefreshing() && requestsTo("/v1/me") >= 1; }));
    settle();
    EXPECT_TRUE(auth.showManualToken());
    EXPECT_EQ(auth.manualTokenInput(), " cvt_a ");

    // Signed in: only the switch-account row until it is opened.
    signIn();
    view = auth.view();
    EXPECT_TRUE(view.value("isSignedIn").toBool());
    EXPECT_FALSE(view.value("showsControls").toBool());
    auth.setShowReconnectOptions(true);
    EXPECT_TRUE(auth.view().value("showsControls").toBool());
}

// The complete address is preferred, then the plain one, and otherwise the result is empty. A
// candidate is used only if it is a web address: a file or javascript scheme is passed over just
// like text that is not a URL.
TEST(VexaCreditsAuthUIState, VerificationPageIsAWebAddress)
{
    struct Case {
        const char* complete;
        const char* plain;
        const char* expected;
    } cases[] = {
        {"https://a.example/device?code=AB", "https://a.example/device", "https://a.example/device?code=AB"},
        {"", "https://a.example/device", "https://a.example/device"},
        {"not a url", "https://a.example/device", "https://a.example/device"},
        {"file:///etc/passwd", "https://a.example/d", "https://a.example/d"},
        {"", "", ""},
        {"javascript:alert(1)", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VexaCreditsAuthUIState::verificationUrl(c.complete, c.plain).toString().toStdString(),
                  c.expected)
            << c.complete;
}

// Follows the pill from the signed-out label to the balance, then opens and closes its wallet
// popup.
TEST_F(CreditsViewTest, PillShowsTheBalanceAndOpensTheWallet)
{
    vexa::test::QtMessageCatcher messages;
    ASSERT_TRUE(show(R"(
        import QtQuick
        import VexaKit.Design
        import VexaKit.UI
        CreditsHeaderPill { store: creditsStore; language: "tr" }
    )"));
    EXPECT_EQ(textOf("label"), "Kredi");
    EXPECT_FALSE(shown("triangle"));
    signIn();
    ASSERT_TRUE(waitFor([this] { return textOf("label") == "12,5 kr"; }));
    EXPECT_TRUE(shown("triangle")); // a critical warning
    auto* pill = find<VexaCreditsHeaderPillUIState>(QString());
    ASSERT_NE(pill, nullptr);
    // The tooltip joins balance, e-mail and warning. The warning message keeps its English wording
    // although the pill itself is in Turkish.
    EXPECT_EQ(pill->view().value("tooltip").toString(),
              "12,5 kr · ada@example.com — Daily cap reached");
    pill->togglePopover();
    auto* popup = find<QObject>("walletPopup");
    ASSERT_NE(popup, nullptr);
    // A Qt Quick popup reports opened only once its enter transition is over, so the second toggle
    // acts on a fully open popup. Closing is complete when visible turns false.
    ASSERT_TRUE(waitFor([popup] { return popup->property("opened").toBool(); }));
    pill->togglePopover();
    ASSERT_TRUE(waitFor([popup] { return !popup->property("visible").toBool(); }));
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

// Signs in before loading the QML, so the block starts with the account present. The percentages
// follow from the served budget: 3.5 / 5 is 70% and 2 / 2.5 is 80%, and the latter already has the
// warning colour.
TEST_F(CreditsViewTest, SummaryShowsPeriodsBadgeAndWarnings)
{
    vexa::test::QtMessageCatcher messages;
    signIn();
    ASSERT_TRUE(show(R"(
        import QtQuick
        import VexaKit.Design
        import VexaKit.UI
        AppBudgetSummaryBlock { width: 340; store: creditsStore; language: "en" }
    )"));
    const QVariantMap view = object->property("view").toMap();
    EXPECT_EQ(view.value("badgeText").toString(), "Near Cap");
    const QVariantList periods = view.value("periods").toList();
    // The sizes are asserted, not just expected, because the entries are indexed right after.
    ASSERT_EQ(periods.size(), 2);
    EXPECT_EQ(periods[0].toMap().value("valueText").toString(), "3.5 / 5 cr (70%)");
    EXPECT_EQ(periods[1].toMap().value("valueText").toString(), "2 / 2.5 cr (80%)");
    EXPECT_EQ(periods[1].toMap().value("barColor").toString(), "warning");
    const QVariantList warnings = view.value("warnings").toList();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].toMap().value("critical").toBool());
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

// The current language is shared by the whole process, so the test sets it back to English before
// it ends.
TEST_F(CreditsViewTest, ViewsWithoutOverrideFollowTheInterfaceLanguage)
{
    signIn();
    VexaCreditsHeaderPillUIState pill;
    pill.setStore(store.get());
    int changes = 0;
    // Connected before the language changes; otherwise the signal could be missed and the wait
    // would time out.
    QObject::connect(&pill, &VexaCreditsViewState::viewChanged, [&changes] { ++changes; });
    VexaLanguageInfo::setCurrent(VexaLanguage::tr);
    ASSERT_TRUE(waitFor([&changes] { return changes > 0; }));
    EXPECT_EQ(pill.view().value("label").toString(), "12,5 kr");
    VexaLanguageInfo::setCurrent(VexaLanguage::en);
    // No wait is needed here: view() works out its texts from the language current at the time of
    // the call, whereas the signal above arrives later.
    EXPECT_EQ(pill.view().value("label").toString(), "12.5 cr");
    pill.setLanguageOverrideCode(QStringLiteral("tr"));
    // With an override in place, setting the interface language no longer affects the texts.
    VexaLanguageInfo::setCurrent(VexaLanguage::en);
    EXPECT_EQ(pill.view().value("label").toString(), "12,5 kr");
}
