/*
 * Checks what a press on a window's drag area leads to: a move, a zoom, a minimise or nothing. The
 * first test asks only for the decision, from a click count and an optional setting; the next
 * three send mouse events to shown windows and watch the window states or the items beneath.
 * DragAreaWindow carries the shared setup, a shown and active window plus a preference store in a
 * temporary home, so a setting must be written before the double click that is to follow it. The
 * last two tests cover the focus sink: where it is installed, when it takes the focus and which
 * keys it lets through.
 */
#include "Design/Window/VexaWindowDragArea.h"
#include "Design/Window/VexaInitialFocusSinkView.h"

#include "Utilities/VexaUserDefaults.h"
#include "VexaTestEnv.h"
#include "WindowTestSupport.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using vexa::test::processEventsUntil;
using Action = VexaWindowDragPressAction;

// In these rows the setting matters at exactly two clicks. Its spelling must match in full:
// "minimize" and " None" zoom, just as a missing, empty or unknown value does.
TEST(VexaWindowDragArea, PressActionsFollowTheDoubleClickPreference)
{
    const std::optional<QString> missing;
    struct Case {
        int clicks;
        std::optional<QString> setting;
        Action expected;
    } cases[] = {
        {1, missing, Action::startMove},
        {1, u"Minimize"_s, Action::startMove},
        {3, u"Minimize"_s, Action::startMove},
        {4, missing, Action::startMove},
        {2, missing, Action::zoom},
        {2, u"Maximize"_s, Action::zoom},
        {2, u"Minimize"_s, Action::miniaturize},
        {2, u"None"_s, Action::nothing},
        {2, u"minimize"_s, Action::zoom},
        {2, u"none"_s, Action::zoom},
        {2, u" None"_s, Action::zoom},
        {2, u""_s, Action::zoom},
        {2, u"Fill"_s, Action::zoom},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vexaWindowDragPressAction(c.clicks, c.setting), c.expected)
            << c.clicks << " clicks, setting " << c.setting.value_or(u"(missing)"_s).toStdString();
}

namespace {

// A window whose top strip is a drag area; the preference lives in a home of the test's own.
struct DragAreaWindow {
    // Members are built in this order and destroyed in reverse, so the temporary home is there
    // before the window and outlasts it.
    vexa::test::TempHome home;
    QQuickWindow window;
    VexaWindowDragArea* area = new VexaWindowDragArea(window.contentItem());
    DragAreaWindow()
    {
        // The window member is already built at this point; that works because the test
        // environment makes the application before any test runs, and this call then just returns
        // it.
        vexa::test::windowTestApplication();
        window.resize(400, 300);
        // The strip covers y from 0 to 52, so the tests' presses at y 20 hit it and one at y 100
        // misses it.
        area->setSize(QSizeF(400, 52));
        window.show();
        window.requestActivate();
        // A fatal assertion cannot be used in a constructor, so a window that stays inactive is
        // reported and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // An empty value removes the key, which brings back the missing-preference case. A failed
    // assertion leaves this function only, not the calling test.
    void setPreference(const std::optional<QString>& value)
    {
        VexaUserDefaults defaults(VexaWindowDoubleClickPreference::defaultsDomain);
        if (value)
            ASSERT_TRUE(defaults.setValue(VexaWindowDoubleClickPreference::key, *value));
        else
            ASSERT_TRUE(defaults.removeValue(VexaWindowDoubleClickPreference::key));
    }
};

} // namespace

TEST(VexaWindowDragArea, DoubleClickAppliesTheStoredPreferenceToTheWindow)
{
    DragAreaWindow w;
    EXPECT_FALSE(VexaWindowDoubleClickPreference::current().has_value());

    QTest::mouseDClick(&w.window, Qt::LeftButton, {}, QPoint(100, 20));
    ASSERT_TRUE(processEventsUntil([&] { return w.window.windowStates() & Qt::WindowMaximized; }))
        << "a missing preference zooms";
    // Besides testing the toggle, this brings the window back to its normal state, which the check
    // after "None" relies on.
    QTest::mouseDClick(&w.window, Qt::LeftButton, {}, QPoint(100, 20));
    ASSERT_TRUE(processEventsUntil([&] {
        return !(w.window.windowStates() & Qt::WindowMaximized);
    })) << "zooming again restores the size";

    w.setPreference(u"None"_s);
    QTest::mouseDClick(&w.window, Qt::LeftButton, {}, QPoint(100, 20));
    // There is no event to wait for when nothing should happen, so events run for a moment to let
    // a wrong state change show itself.
    QTest::qWait(20);
    EXPECT_EQ(w.window.windowStates(), Qt::WindowNoState);

    w.setPreference(u"Minimize"_s);
    QTest::mouseDClick(&w.window, Qt::LeftButton, {}, QPoint(100, 20));
    ASSERT_TRUE(processEventsUntil([&] { return w.window.windowStates() & Qt::WindowMinimized; }));

    // The preference file is where every kit app finds it.
    EXPECT_TRUE(VexaUserDefaults(u"com.corvanton.kit"_s).filePath().startsWith(w.home.path()));
}

TEST(VexaWindowDragArea, DoubleClickInsideAQuickWidgetZoomsItsWindow)
{
    // A QQuickWidget hands the second press on unmarked and sends the double click after it.
    vexa::test::TempHome home;
    QMainWindow window;
    auto* view = new QQuickWidget;
    // The area sits in the widget's inner quick window, yet the window that has to zoom is the
    // QMainWindow around it.
    auto* area = new VexaWindowDragArea(view->quickWindow()->contentItem());
    area->setSize(QSizeF(400, 52));
    window.setCentralWidget(view);
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(100, 20));
    ASSERT_TRUE(processEventsUntil([&] { return window.isMaximized(); }));
    // Were one double click handled twice, the window would zoom and go straight back, and these
    // two waits would not both be met.
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(100, 20));
    ASSERT_TRUE(processEventsUntil([&] { return !window.isMaximized(); }))
        << "one double click zooms once";
}

TEST(VexaWindowDragArea, SingleClicksTakeThePressAndOutsideTheAreaNothingHappens)
{
    DragAreaWindow w;
    // Items beneath the area never see a press on it; below the area they do.
    struct Below : QQuickItem {
        int presses = 0;
        Below() { setAcceptedMouseButtons(Qt::LeftButton); }
        void mousePressEvent(QMouseEvent* e) override
        {
            ++presses;
            e->accept();
        }
    } below;
    // This sets the visual parent only and hands over no ownership; the item lives on the stack
    // and goes before the window does.
    below.setParentItem(w.window.contentItem());
    // Siblings with equal z stack in the order they were added, so without this the later item
    // would lie above the area and get its presses first.
    below.setZ(-1);
    below.setSize(QSizeF(400, 300));
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(&w.window, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(below.presses, 0);
    EXPECT_EQ(w.window.windowStates(), Qt::WindowNoState) << "separate clicks never zoom";
    QTest::mouseClick(&w.window, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(below.presses, 1);
}

TEST(VexaInitialFocusSinkView, InstallsOnceAndKeepsAnEarlierFocusChoice)
{
    vexa::test::windowTestApplication();
    QWidget window;
    auto* sink = vexaInstallInitialFocusSinkIfNeeded(&window);
    ASSERT_TRUE(sink);
    EXPECT_EQ(vexaInstallInitialFocusSinkIfNeeded(&window), sink);
    EXPECT_EQ(window.findChildren<VexaInitialFocusSinkView*>().size(), 1);
    EXPECT_EQ(sink->geometry(), QRect(0, 0, 0, 0));
    EXPECT_FALSE(sink->isHidden());
    EXPECT_EQ(window.focusWidget(), sink) << "the window had no focus widget";
    EXPECT_EQ(sink->focusPolicy(), Qt::NoFocus) << "never reached by Tab or a click";
    EXPECT_TRUE(sink->testAttribute(Qt::WA_TransparentForMouseEvents));

    QWidget other;
    auto* edit = new QLineEdit(&other);
    // A widget that is not shown yet still becomes its window's focus widget, so the installer
    // finds a choice already made.
    edit->setFocus();
    auto* second = vexaInstallInitialFocusSinkIfNeeded(&other);
    ASSERT_TRUE(second);
    EXPECT_EQ(other.focusWidget(), edit) << "a focus widget chosen before stays";

    // A main window without central widget has no content view; the sink goes into the
    // central widget, and one deeper in the tree does not count.
    QMainWindow main;
    EXPECT_EQ(vexaInstallInitialFocusSinkIfNeeded(&main), nullptr);
    auto* central = new QWidget;
    auto* nested = new QWidget(central);
    new VexaInitialFocusSinkView(nested);
    main.setCentralWidget(central);
    auto* installed = vexaInstallInitialFocusSinkIfNeeded(&main);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->parentWidget(), central);
}

TEST(VexaInitialFocusSinkView, TabHandsTheFocusToTheContentOtherKeysGoUp)
{
    vexa::test::windowTestApplication();
    struct Content : QWidget {
        QList<int> keys;
        void keyPressEvent(QKeyEvent* e) override { keys.append(e->key()); }
    } window;
    // Lets the window itself take the focus, since the test expects Tab to land there and not on
    // the button.
    window.setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QPushButton(u"A"_s));
    auto* sink = vexaInstallInitialFocusSinkIfNeeded(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Unlike a window's own focusWidget(), this one is set only while the window is active, hence
    // the wait before it.
    ASSERT_EQ(QApplication::focusWidget(), sink);

    QTest::keyClick(sink, Qt::Key_A);
    EXPECT_EQ(window.keys, QList<int>{Qt::Key_A}) << "other keys go up to the parent";
    EXPECT_EQ(QApplication::focusWidget(), sink);

    for (auto key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        // The Tab of the first round moved the focus away, so the sink needs it back before
        // Backtab is tried.
        sink->setFocus();
        QTest::keyClick(sink, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(QApplication::focusWidget(), &window) << "key " << key;
    }
    EXPECT_FALSE(window.keys.contains(Qt::Key_Tab) || window.keys.contains(Qt::Key_Backtab))
        << "Tab is not passed on";
}
