/*
 * Loads each suite widget's QML view together with its model in an off-test scene, changes the
 * model from C++ and checks that the view follows. The two objects are found by objectName, and
 * the result is judged by counting painted pixels and reading the view's size, so the thresholds
 * show that something was drawn and not that it looks right. A message catcher is created before
 * each scene, so warnings from loading the QML count as well as later ones; each test ends by
 * requiring that there were none.
 */
#include "Design/SuiteWidgets/VexaOffloadProgressBannerModel.h"
#include "Design/SuiteWidgets/VexaSuiteQuickActionsStripModel.h"
#include "Design/SuiteWidgets/VexaVirtualMemoryGaugeCardModel.h"
#include "Design/SuiteWidgets/VexaVirtualMemoryHeaderPillModel.h"

#include "../VexaQmlTestSupport.h"
#include "SuiteWidgetsTestSupport.h"

#include <QImage>
#include <gtest/gtest.h>

using vexa::test::QmlScene;
using vexa::test::QtMessageCatcher;
using widgettest::Machine;

namespace {

// Pixels of the picture that differ from its top-left corner.
int paintedPixels(const QImage& image)
{
    // Whatever colour the corner has counts as ground. A picture of one flat colour therefore
    // gives 0, and an item that covers the corner is measured by what stands out against its own
    // colour there.
    const QRgb ground = image.pixel(0, 0);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) != ground;
    return count;
}

// The body goes inside a root Item, so it can hold the model and the view side by side, with the
// view bound to the model through its id.
QByteArray document(const QByteArray& body)
{
    return "import QtQuick\nimport VexaKit.Design\nItem {\n" + body + "\n}\n";
}

} // namespace

// The pill is placed at 10, 10 to keep the top-left corner free, since paintedPixels() takes its
// ground colour from there.
TEST(VexaSuiteWidgetViews, HeaderPillLoadsAndDraws)
{
    QtMessageCatcher messages;
    QmlScene scene(document(R"(
        VexaVirtualMemoryHeaderPillModel { id: pillModel; objectName: "model" }
        VexaVirtualMemoryHeaderPill { objectName: "view"; x: 10; y: 10; pill: pillModel }
    )"),
                   QSize(300, 60));
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    auto* model = scene.find<VexaVirtualMemoryHeaderPillModel>(QStringLiteral("model"));
    ASSERT_TRUE(model);
    VexaVirtualMemorySummary summary;
    // One active pool of 12 billion bytes gives the pill a badge to show; the width check below
    // relies on that text.
    summary.activeDiskPoolCount = 1;
    summary.diskPoolVirtualBytes = 12'000'000'000;
    model->setSummary(summary);
    auto* view = scene.find<QQuickItem>(QStringLiteral("view"));
    ASSERT_TRUE(view);
    EXPECT_GT(paintedPixels(scene.render()), 200);
    EXPECT_GT(view->width(), 100) << "the pool's badge text";
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

TEST(VexaSuiteWidgetViews, QuickActionsStripLoadsEmptyAndFull)
{
    // The strip's model is created by QML and gets no services from the test, so what it finds
    // depends on the surroundings that Machine sets up. That is why the machine comes before the
    // scene.
    Machine machine;
    QtMessageCatcher messages;
    QmlScene scene(document(R"(
        VexaSuiteQuickActionsStripModel { id: stripModel; objectName: "model" }
        VexaSuiteQuickActionsStrip { objectName: "view"; width: 900; strip: stripModel }
    )"),
                   QSize(900, 60));
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    auto* model = scene.find<VexaSuiteQuickActionsStripModel>(QStringLiteral("model"));
    auto* view = scene.find<QQuickItem>(QStringLiteral("view"));
    ASSERT_TRUE(model && view);
    // Nothing reachable in the test's home: no height, nothing drawn.
    EXPECT_EQ(view->implicitHeight(), 0);
    EXPECT_EQ(paintedPixels(scene.render()), 0);

    for (const char* name : {"VexaRAM", "VexaKill", "VexaPulse"})
        machine.install(QString::fromLatin1(name));
    VexaVirtualMemorySummary summary;
    summary.frozenAppCount = 3;
    // The installs change only the machine. The summary is set after them, so the strip is read
    // again with all three apps in place and Thaw Apps included.
    model->setVirtualMemorySummary(summary);
    EXPECT_GT(view->implicitHeight(), 10);
    EXPECT_GT(paintedPixels(scene.render()), 1000);
    model->setCompact(true);
    EXPECT_GT(paintedPixels(scene.render()), 1000);
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

TEST(VexaSuiteWidgetViews, OffloadBannerLoadsInBothLayouts)
{
    QtMessageCatcher messages;
    QmlScene scene(document(R"(
        VexaOffloadProgressBannerModel { id: bannerModel; objectName: "model" }
        VexaOffloadProgressBanner { objectName: "view"; width: 600; banner: bannerModel }
    )"),
                   QSize(600, 200));
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    auto* model = scene.find<VexaOffloadProgressBannerModel>(QStringLiteral("model"));
    auto* view = scene.find<QQuickItem>(QStringLiteral("view"));
    ASSERT_TRUE(model && view);
    int cancels = 0;
    // The lambda counts into a local by reference, which works because the callback is invoked
    // within this test.
    model->setOnCancel([&] { ++cancels; });
    model->setOnDismiss([] {});
    model->setProgress(VexaRAMOffloadLiveProgress(
        QDateTime::currentDateTimeUtc(), true, false, 2, 4, 0.4, QStringLiteral("Freezing"),
        QStringLiteral("Donduruluyor"), QStringLiteral("Safari"), QStringLiteral("Safari"),
        1'000'000'000, 4'000'000'000, {}, QStringLiteral("normal")));
    EXPECT_GT(paintedPixels(scene.render()), 2000);
    const double fullHeight = view->implicitHeight();

    // The Cancel button is the one control named "Cancel".
    QQuickItem* cancel = nullptr;
    for (QQuickItem* item : view->findChildren<QQuickItem*>()) {
        // A label inside a button can carry the same text, so the text alone is not enough: the
        // item must also be visible and have a clicked() signal.
        if (item->property("text").toString() == QStringLiteral("Cancel") && item->isVisible() &&
            item->metaObject()->indexOfSignal("clicked()") >= 0)
            cancel = item;
    }
    ASSERT_TRUE(cancel);
    // Invoking the signal by name emits it and runs the button's handler, with no need for a mouse
    // position.
    QMetaObject::invokeMethod(cancel, "clicked");
    EXPECT_EQ(cancels, 1);

    model->setCompact(true);
    // The picture is thrown away; rendering lets the scene lay itself out again before the new
    // height is read.
    scene.render();
    EXPECT_LT(view->implicitHeight(), fullHeight) << "no step pills";
    // Starts from a copy of the current progress, so only the two flags change and the finished
    // banner keeps the same figures. It is drawn in compact mode, which is still on.
    VexaRAMOffloadLiveProgress done = model->progress();
    done.isRunning = false;
    done.isCompletedSummary = true;
    model->setProgress(done);
    EXPECT_GT(paintedPixels(scene.render()), 1000);
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

TEST(VexaSuiteWidgetViews, GaugeCardLoadsWideAndNarrow)
{
    Machine machine;
    machine.install(QStringLiteral("VexaRAM"));
    QtMessageCatcher messages;
    QmlScene scene(document(R"(
        VexaVirtualMemoryGaugeCardModel { id: cardModel; objectName: "model" }
        VexaVirtualMemoryGaugeCard { objectName: "view"; width: 760; card: cardModel }
    )"),
                   QSize(760, 500));
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    auto* model = scene.find<VexaVirtualMemoryGaugeCardModel>(QStringLiteral("model"));
    auto* view = scene.find<QQuickItem>(QStringLiteral("view"));
    ASSERT_TRUE(model && view);
    VexaVirtualMemorySummary summary;
    // The figures are chosen so that both gauges are partly filled: 9 of 16 billion bytes is about
    // 56 percent, and 0.5 of 2 billion is 25 percent.
    summary.physicalTotalBytes = 16'000'000'000;
    summary.physicalUsedBytes = 9'000'000'000;
    summary.swapTotalBytes = 2'000'000'000;
    summary.swapUsedBytes = 500'000'000;
    summary.activeDiskPoolCount = 1;
    summary.diskPoolVirtualBytes = 8'000'000'000;
    summary.frozenAppCount = 2;
    summary.isVexaRAMRunning = true;
    model->setSummary(summary);
    EXPECT_TRUE(model->showsActionRow());
    EXPECT_GT(paintedPixels(scene.render()), 5000);
    // Read after a render at the full width of 760, as the reference for the narrow layout at half
    // that width.
    const double wideHeight = view->implicitHeight();
    EXPECT_GT(wideHeight, 100);

    // Narrow: gauges and tiles stack, the header breaks into a column.
    view->setWidth(380);
    // The new width takes effect in the layout during this render, so the height is compared only
    // after it.
    scene.render();
    EXPECT_GT(view->implicitHeight(), wideHeight);
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}
