// The chrome's QML views over their controllers: they load without a warning, and their
// controls reach the controllers.
#include "../VexaQmlTestSupport.h"
#include "ChromeTestSupport.h"
#include "Design/Chrome/VexaFeedbackComposerController.h"
#include "Design/Chrome/VexaVersionAndLogsController.h"
#include "VexaTestHttpServer.h"
#include "VexaTestSupport.h"

#include <QAccessible>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace vexa::test;

namespace {

// Each scene's text is these lines followed by the test's own root item, so a QML line number in a
// warning counts the imports too.
const QByteArray imports = "import QtQuick\nimport QtQuick.Controls.Basic\nimport VexaKit.Design\n";

// Mouse events are sent to the window, so the item's own centre has to be turned into scene
// coordinates. The result holds only once the item has been laid out.
QPoint centreOf(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace

TEST(ChromeViews, BadgeButtonOpensAFreshSheetAtEveryClick)
{
    widgetsApplication();
    TempHome home;
    QtMessageCatcher messages;
    QmlScene scene(imports + R"(
        Item {
            VersionBadgeButton {
                objectName: "button"
                appName: "VexaDisk"; shortVersion: "1.4.0"; buildNumber: "112"
                language: "en"
            }
        }
    )",
                   QSize(900, 700));
    ASSERT_EQ(scene.errors(), "");
    QObject* button = scene.find("button");
    auto* badge = scene.find<QQuickItem>("versionBadge");
    ASSERT_TRUE(button && badge);
    EXPECT_FALSE(badge->activeFocusOnTab());

    // Looks the sheet up at each call, because closing destroys it and the next opening makes
    // another. Null means that no sheet exists, which the checks below use for both the first
    // state and the closed one.
    const auto sheetController = [&]() -> VexaVersionAndLogsController* {
        auto* sheet = button->findChild<QQuickItem*>("versionSheet");
        return sheet ? sheet->property("controller").value<VexaVersionAndLogsController*>()
                     : nullptr;
    };
    EXPECT_FALSE(sheetController());
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, centreOf(badge));
    // Opening may take several turns of the event loop, so the test polls for the controller.
    ASSERT_TRUE(processEventsUntil([&] { return sheetController() != nullptr; }));
    EXPECT_TRUE(button->property("isPresented").toBool());
    VexaVersionAndLogsController* first = sheetController();
    EXPECT_EQ(first->appName(), "VexaDisk");
    EXPECT_EQ(first->badgeText(), "v1.4.0 (112)");
    // The level and the copy label are both moved off their starting values here. Only then can
    // the second opening show that it starts with debug and "Copy" and has not kept warn and
    // "Copied".
    first->selectMinLevel(VexaLogLevel::warn);
    first->copy();
    EXPECT_EQ(first->copyLabel(), "Copied");

    // Escape closes it; the next opening starts afresh.
    QTest::keyClick(&scene.window(), Qt::Key_Escape);
    ASSERT_TRUE(processEventsUntil([&] { return !button->property("isPresented").toBool(); }));
    // The flag and the object are awaited separately: `isPresented` may turn false before the
    // sheet is gone. From here on `first` must not be used.
    EXPECT_TRUE(processEventsUntil([&] { return sheetController() == nullptr; }));
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, centreOf(badge));
    ASSERT_TRUE(processEventsUntil([&] { return sheetController() != nullptr; }));
    EXPECT_EQ(sheetController()->copyLabel(), "Copy");
    EXPECT_EQ(sheetController()->selectedMinLevel(), VexaLogLevel::debug);

    // The close symbol closes it too.
    auto* sheet = button->findChild<QQuickItem*>("versionSheet");
    // Found inside the new sheet, since the first sheet's button went away with it.
    auto* close = sheet->findChild<QQuickItem*>("closeButton");
    ASSERT_TRUE(close && close->isVisible());
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, centreOf(close));
    EXPECT_TRUE(processEventsUntil([&] { return !button->property("isPresented").toBool(); }));
    // Checked last, so that a warning from opening, closing or opening again counts too.
    EXPECT_EQ(messages.messages(), QStringList());
}

TEST(ChromeViews, ASheetWithoutCloseHasNoHeader)
{
    widgetsApplication();
    TempHome home;
    QtMessageCatcher messages;
    QmlScene scene(imports + R"(
        VersionAndLogsSheet {
            controller: VersionAndLogsController {
                objectName: "controller"
                appName: "VexaDisk"; shortVersion: "1.4.0"; buildNumber: "112"; language: "tr"
            }
        }
    )",
                   QSize(720, 560));
    ASSERT_EQ(scene.errors(), "");
    // The button is still in the item tree, so finding it proves nothing; its visibility is what
    // tells the two forms of the sheet apart.
    auto* close = scene.find<QQuickItem>("closeButton");
    ASSERT_TRUE(close);
    EXPECT_FALSE(close->isVisible());
    EXPECT_EQ(messages.messages(), QStringList());
}

TEST(ChromeViews, CompactFeedbackButtonIsAButtonForScreenReadersOnly)
{
    widgetsApplication();
    TempHome home;
    // Unset for this test, so that a base address from the developer's shell plays no part.
    ScopedEnv environment(VexaFeedbackService::baseURLEnvironmentVariable, std::nullopt);
    OpenedUrls opened;
    QtMessageCatcher messages;
    QmlScene scene(imports + R"(
        Item {
            FeedbackButton {
                objectName: "button"
                appName: "VexaDisk"; shortVersion: "1.4.0"; language: "tr"; kind: "bug"
            }
        }
    )");
    ASSERT_EQ(scene.errors(), "");
    auto* compact = scene.find<QQuickItem>("feedbackCompact");
    ASSERT_TRUE(compact && compact->isVisible());
    // Tab passes the button by, yet the accessible interface below must still give it a role and a
    // name.
    EXPECT_FALSE(compact->activeFocusOnTab());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(compact);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name),
              "Sizi dinliyoruz — Hata bildir veya fikir paylaş");

    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, centreOf(compact));
    ASSERT_EQ(opened.urls.size(), 1);
    // The Turkish path comes from `language`, and the `kind` of the button travels as the query
    // item `type`.
    EXPECT_EQ(opened.urls.at(0).path(), "/tr/geri-bildirim");
    EXPECT_EQ(QUrlQuery(opened.urls.at(0)).queryItemValue("type"), "bug");
    EXPECT_EQ(messages.messages(), QStringList());
}

TEST(ChromeViews, ComposerSendIsDisabledWhileAnUploadRuns)
{
    widgetsApplication();
    TestHttpServer server;
    // A chunked reply that stalls never completes, which keeps the upload running while the checks
    // below look at the button. A finished reply would end the submitting state too early.
    HttpReply stall = HttpReply::json(200, "{}");
    stall.framing = HttpReply::Framing::chunked;
    stall.ending = HttpReply::Ending::stall;
    server.setReply("POST", "/api/v1/feedback", stall);
    QtMessageCatcher messages;
    QmlScene scene(imports + R"(
        FeedbackSheet {
            width: 560; height: 800
            appName: "VexaDisk"; shortVersion: "1.4.0"; buildNumber: "112"; language: "en"
            baseURL: ")" +
                       server.baseUrl().toUtf8() +
                       R"("
        }
    )",
                   QSize(560, 800));
    ASSERT_EQ(scene.errors(), "");
    auto* controller =
        scene.root()->property("controller").value<VexaFeedbackComposerController*>();
    auto* send = scene.find<QQuickItem>("sendButton");
    ASSERT_TRUE(controller && send);
    EXPECT_FALSE(scene.find<QQuickItem>("closeButton")->isVisible());
    EXPECT_TRUE(send->isEnabled()); // enabled with every field empty
    controller->setEmail(QStringLiteral("ada@example.org"));
    controller->setMessage(QStringLiteral("Eject All never finishes."));
    // The click is aimed at the centre of Send, which is only right after a layout pass.
    scene.render(); // laid out
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, centreOf(send));
    // The request must have reached the server before the state is checked; if it does not, the
    // controller's own error explains why.
    ASSERT_TRUE(server.waitForRequests(1)) << controller->errorMessage().toStdString();
    EXPECT_TRUE(controller->isSubmitting());
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->property("text").toString(), "Sending…");
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, centreOf(send));
    // The condition is never true, so this just runs the event loop until the limit of 200 is used
    // up. A second request from the click above would have that time to arrive.
    processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(messages.messages(), QStringList());
}

TEST(ChromeViews, ComposerFollowsRightToLeftLanguages)
{
    widgetsApplication();
    QtMessageCatcher messages;
    for (const auto& [code, mirrored] :
         {std::pair{"ar", true}, {"he", true}, {"fa", true}, {"en", false}}) {
        // The language is written into the QML text, so each code needs a scene of its own.
        QmlScene scene(imports + R"(
            FeedbackSheet {
                width: 560; height: 800
                appName: "VexaDisk"; language: ")" +
                           QByteArray(code) + R"("
            }
        )",
                       QSize(560, 800));
        ASSERT_EQ(scene.errors(), "");
        scene.render();
        // Send sits at the trailing edge: the right in English, the left when mirrored.
        auto* send = scene.find<QQuickItem>("sendButton");
        ASSERT_TRUE(send);
        // 280 is half of the sheet's width of 560. For "en" the centre of Send lies to the right,
        // the comparison gives false and matches `mirrored`; for "ar" it lies to the left and
        // gives true.
        EXPECT_EQ(centreOf(send).x() < 280, mirrored) << code;
        // The layout and the controller must agree, so the flag is checked beside the position.
        EXPECT_EQ(scene.root()
                      ->property("controller")
                      .value<VexaFeedbackComposerController*>()
                      ->rightToLeft(),
                  mirrored);
    }
    EXPECT_EQ(messages.messages(), QStringList());
}
