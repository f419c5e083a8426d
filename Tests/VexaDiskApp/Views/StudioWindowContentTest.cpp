// The studio's content as the app shows it: its first frame builds only what that frame shows.
// The settings sheet, the language list (every language in its own script, so fonts of other
// scripts) and the buttons' spinners are made when they first show.

#include "DiskViewTestKit.h"

#include <QMetaObject>

using namespace vexa::test;
using namespace vexa::test::views;

namespace {

// The objects below `root` (in the object tree, shown or not) for which `matches` holds.
int countMade(QObject* root, const std::function<bool(QObject*)>& matches)
{
    int count = 0;
    for (QObject* object : root->findChildren<QObject*>())
        count += matches(object) ? 1 : 0;
    return count;
}

bool isLanguageList(QObject* object)
{
    return object->inherits("QQuickPopup") && object->property("choices").isValid();
}

bool isNamed(QObject* object, const char* name)
{
    return object->objectName() == QLatin1String(name);
}

} // namespace

TEST(StudioWindowContent, PiecesOffScreenAreMadeWhenTheyFirstShow)
{
    auto studio = sampleStudio();
    ScreenScene scene(QStringLiteral("StudioWindowContent"), withViewModel(*studio),
                      QSize(1280, 820));
    ASSERT_EQ(scene.errors(), QString());
    QObject* root = scene.root();
    EXPECT_EQ(countMade(root, [](QObject* o) { return isNamed(o, "studioSettingsView"); }), 0);
    EXPECT_EQ(countMade(root, isLanguageList), 0);
    EXPECT_EQ(countMade(root, [](QObject* o) { return isNamed(o, "busySpinner"); }), 0);

    // Shown, each is there.
    studio->vm().setShowSettingsSheet(true);
    scene.settle();
    EXPECT_EQ(countMade(root, [](QObject* o) { return isNamed(o, "studioSettingsView"); }), 1);
    studio->vm().setShowSettingsSheet(false);
    scene.settle();

    QQuickItem* languageButton = scene.find(QStringLiteral("languageMenu"));
    ASSERT_NE(languageButton, nullptr);
    scene.click(languageButton);
    QObject* list = nullptr;
    for (QObject* object : root->findChildren<QObject*>())
        if (isLanguageList(object))
            list = object;
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->property("opened").toBool());
    EXPECT_EQ(scene.messages(), QStringList());
}

// The refresh button turns its spinner only for a scan that runs a while: a short one (as the
// rescans after other programs' devices come and go mostly are) leaves the button as it was.
TEST(StudioWindowContent, RefreshSpinsOnlyForAScanThatRunsAWhile)
{
    auto studio = sampleStudio();
    ScreenScene scene(QStringLiteral("StudioWindowContent"), withViewModel(*studio),
                      QSize(1280, 820));
    ASSERT_EQ(scene.errors(), QString());
    QQuickItem* button = scene.find(QStringLiteral("refreshButton"));
    ASSERT_NE(button, nullptr);
    studio::Gate gate;
    auto& fake = studio->fake();
    fake.onScan = [&] {
        gate.wait();
        return fake.disks;
    };
    // A scan let through within 100 ms: whether the button was busy at any moment of it.
    const auto shortScanShowedBusy = [&] {
        bool busy = false;
        const auto watch = [&] {
            busy = busy || button->property("busy").toBool();
            return false;
        };
        const QFuture<void> scan = studio->vm().refreshAll();
        Studio::waitUntil(watch, 100);
        gate.open();
        EXPECT_TRUE(Studio::waitUntil([&] {
            watch();
            return scan.isFinished() && !studio->vm().isScanningDisks();
        }));
        return busy;
    };

    // Short: over before the spinner is due.
    EXPECT_FALSE(shortScanShowedBusy());
    EXPECT_EQ(countMade(scene.root(), [](QObject* o) { return isNamed(o, "busySpinner"); }), 0);

    // Long: the spinner turns while it lasts and goes when it ends.
    const QFuture<void> scan = studio->vm().refreshAll();
    EXPECT_TRUE(Studio::waitUntil([&] { return button->property("busy").toBool(); }, 5000));
    EXPECT_TRUE(studio->vm().isScanningDisks());
    gate.open();
    ASSERT_TRUE(Studio::wait(scan));
    EXPECT_TRUE(Studio::waitUntil([&] { return !button->property("busy").toBool(); }, 5000));

    // The next short scan starts from scratch: no spinner left over from the long one.
    EXPECT_FALSE(shortScanShowedBusy());
    EXPECT_EQ(scene.messages(), QStringList());
}
