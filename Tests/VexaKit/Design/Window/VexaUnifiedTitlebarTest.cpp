/*
 * Checks a titlebar the app draws itself, from the arithmetic of its metrics up to Qt Quick items
 * placed by them. Configuring a window makes it frameless and gives it a chrome with its own
 * buttons; measuring turns the edges of the visible buttons into metrics. An observer placed in a
 * window does both and reports changed results, and a store makes them available to QML. Much of
 * this arrives through the event loop, so tests poll with processEventsUntil for an expected
 * change and wait a short fixed time where nothing more should come.
 */
#include "Design/Window/VexaUnifiedTitlebar.h"
#include "Design/VexaDesign.h"
#include "Design/Window/VexaInitialFocusSinkView.h"
#include "Design/Window/VexaTitlebarMetricsStore.h"
#include "Design/Window/VexaTitlebarObserverView.h"
#include "Design/Window/VexaWindowChrome.h"
#include "Localization/VexaLanguage.h"

#include "VexaTestEnv.h"
#include "WindowTestSupport.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QQuickWidget>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;
using vexa::test::processEventsUntil;
using Metrics = VexaUnifiedTitlebarMetrics;
using Mode = VexaUnifiedTitlebarMode;

// Failure messages show the five fields.
static std::ostream& operator<<(std::ostream& os, const VexaUnifiedTitlebarMetrics& m)
{
    return os << "{" << m.leadingClearance << ", " << m.trafficLightCenterY << ", "
              << m.trafficLightBottomY << ", " << m.sidebarTopClearance << ", "
              << (m.isFullScreen ? "full screen" : "windowed") << "}";
}
// GoogleTest uses PrintTo for the values of a failed comparison; forwarding to << keeps them in
// the same form as the streamed messages.
static void PrintTo(const VexaUnifiedTitlebarMetrics& m, std::ostream* os)
{
    *os << m;
}

namespace {

// The tall strip's buttons end at x 74 and y 33 (centre 26); the compact strip's at 66 and 21
// (centre 14).
const Metrics kTall{88, 26, 33, 47, false};
// The first and fourth fields are sums with a gap of 14: 66 + 14 = 80 for the leading clearance
// and 21 + 14 = 35 for the sidebar. In the tall strip they are 74 + 14 = 88 and 33 + 14 = 47.
const Metrics kCompact{80, 14, 21, 35, false};
// The result without usable buttons. The leading 93 is a fixed value with no gap added, while the
// sidebar still follows from the fallback bottom: 23 + 14 = 37.
const Metrics kFallback{93, 26, 23, 37, false};

// The application has to exist before the first QWidget, hence the call at the top. The window
// comes back hidden, so a test can also look at the state before the first show.
std::unique_ptr<QWidget> makeWindow()
{
    vexa::test::windowTestApplication();
    auto window = std::make_unique<QWidget>();
    window->resize(640, 420);
    return window;
}

// Focus tests need a truly active window, since QApplication::focusWidget() reports nothing for an
// inactive one. A failed ASSERT ends only this helper, not the test that called it.
void showActive(QWidget& window)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

} // namespace

TEST(VexaUnifiedTitlebarMetrics, CalculateRulesAndFallbacks)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Windowed, the leading clearance is right edge plus gap, rounded up: 74.5 + 14 = 88.5 gives
    // 89. The sidebar clearance is bottom plus 14, also rounded up: 32.25 + 14 = 46.25 gives 47.
    // Each input that is zero, negative or NaN falls back on its own. In full screen the margin is
    // used unrounded for both clearances, and the bottom is 0.
    struct Case {
        const char* name;
        double maxX, centerY, bottomY;
        bool fullScreen;
        double fullscreenLeading, gap;
        Metrics expected;
    } cases[] = {
        {"measured buttons, rounded up", 74.5, 26, 33, false, 16, 14, {89, 26, 33, 47, false}},
        {"whole numbers stay", 74, 26, 33, false, 16, 14, {88, 26, 33, 47, false}},
        {"centre and bottom are not rounded",
         60,
         25.5,
         32.25,
         false,
         16,
         14,
         {74, 25.5, 32.25, 47, false}},
        {"no buttons: leading falls back to 93, not the gap", 0, 0, 0, false, 16, 14, kFallback},
        {"negative inputs fall back", -5, -1, -1, false, 16, 14, kFallback},
        {"NaN inputs fall back", nan, nan, nan, false, 16, 14, kFallback},
        {"leading falls back on its own input alone",
         0,
         20,
         30,
         false,
         16,
         14,
         {93, 20, 30, 44, false}},
        {"a measured right edge with missing centre and bottom",
         50,
         0,
         0,
         false,
         16,
         14,
         {64, 26, 23, 37, false}},
        {"full screen ignores the buttons", 74.5, 26, 33, true, 16, 14, {16, 26, 0, 16, true}},
        {"full screen with another margin", 0, 0, 0, true, 24.5, 14, {24.5, 26, 0, 24.5, true}},
    };
    for (const Case& c : cases) {
        // The cases vary the horizontal gap only as a parameter; the vertical one comes from the
        // class constant, and the expected sidebar values rest on it being 14.
        const Metrics m =
            Metrics::calculate(c.maxX, c.centerY, c.bottomY, c.fullScreen, c.fullscreenLeading,
                               c.gap, Metrics::sidebarTrafficLightVerticalGap);
        EXPECT_EQ(m, c.expected) << c.name << ": got " << m;
    }
    // Not the same as kFallback: the bottom here is 33, not 23, although the sidebar clearance is
    // 37 in both. This is a fixed set, not something calculate() yields for missing buttons.
    EXPECT_EQ(Metrics::environmentDefault(), (Metrics{93, 26, 33, 37, false}));
    // Ordinary floating-point equality: a NaN field never compares equal.
    const Metrics withNan{nan, 26, 33, 37, false};
    EXPECT_FALSE(withNan == withNan);
}

// Measures one window through a series of states, each building on the one before, so the order of
// the steps matters. The numbers passed are the full-screen margin and the gap beside the buttons.
TEST(VexaUnifiedTitlebar, MeasuresTheWindowsOwnButtons)
{
    auto window = makeWindow();
    EXPECT_EQ(vexaMeasureTitlebarMetrics(window.get(), 16, 14), kFallback)
        << "a window without chrome has no buttons";

    vexaConfigureUnifiedTitlebar(window.get(), Mode::unifiedHeader);
    EXPECT_EQ(vexaMeasureTitlebarMetrics(window.get(), 16, 14), kTall) << "before the first show";
    window->show();
    EXPECT_EQ(vexaMeasureTitlebarMetrics(window.get(), 16, 14), kTall);
    // Only the gap differs: 74 + 20 = 94.
    EXPECT_EQ(vexaMeasureTitlebarMetrics(window.get(), 16, 20).leadingClearance, 94);

    vexaConfigureUnifiedTitlebar(window.get(), Mode::fullHeightSidebar);
    EXPECT_EQ(vexaMeasureTitlebarMetrics(window.get(), 16, 14), kCompact);

    // The zoom button alone decides the centre when it is the last one measured; hidden
    // buttons are skipped, and with all of them hidden the fallbacks apply.
    VexaWindowChrome* chrome = VexaWindowChrome::of(window.get());
    chrome->button(VexaWindowChrome::Button::zoom)->hide();
    // With the last button gone the right edge moves back to 46, and 46 + 14 = 60. Centre and
    // bottom stay, as the remaining buttons sit in the same row.
    EXPECT_EQ(vexaMeasureTitlebarMetrics(window.get(), 16, 14), (Metrics{60, 14, 21, 35, false}));
    chrome->button(VexaWindowChrome::Button::close)->hide();
    chrome->button(VexaWindowChrome::Button::miniaturize)->hide();
    EXPECT_EQ(vexaMeasureTitlebarMetrics(window.get(), 16, 14), kFallback);
    // The button is shown again before it loses its width, so the fallback below is due to its
    // empty size and not to being hidden.
    chrome->button(VexaWindowChrome::Button::close)->show();
    chrome->button(VexaWindowChrome::Button::close)->resize(0, 14);
    EXPECT_EQ(vexaMeasureTitlebarMetrics(window.get(), 16, 14), kFallback)
        << "an empty button is skipped";

    window->showFullScreen();
    ASSERT_TRUE(processEventsUntil([&] { return window->isFullScreen(); }));
    // The margin fills both clearances. The button states left over from above play no part,
    // because full screen does not look at the buttons.
    EXPECT_EQ(vexaMeasureTitlebarMetrics(window.get(), 16, 14), (Metrics{16, 26, 0, 16, true}));
    EXPECT_EQ(vexaMeasureTitlebarMetrics(window.get(), 30, 14), (Metrics{30, 26, 0, 30, true}));
}

// Uses a QMainWindow that is already visible and has a toolbar of its own, since configuring must
// work on a running window without disturbing what the app put there.
TEST(VexaUnifiedTitlebar, ConfigurationMakesTheWindowFramelessAndKeepsItsChrome)
{
    vexa::test::windowTestApplication();
    QMainWindow window;
    auto* toolbar = window.addToolBar(u"App tools"_s);
    auto* content = new QWidget;
    window.setCentralWidget(content);
    window.resize(500, 300);
    window.show();
    const Qt::WindowFlags before = window.windowFlags();

    vexaConfigureUnifiedTitlebar(&window, Mode::unifiedHeader);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.windowFlags() & ~Qt::FramelessWindowHint, before & ~Qt::FramelessWindowHint)
        << "no other flag changes";
    // Qt hides a visible widget when its window flags change, so configuring has to show the
    // window again.
    EXPECT_TRUE(window.isVisible()) << "a shown window stays shown";
    VexaWindowChrome* chrome = VexaWindowChrome::of(&window);
    ASSERT_TRUE(chrome);
    EXPECT_EQ(chrome->mode(), Mode::unifiedHeader);

    // Configuring again keeps the chrome object and changes only its strip; the app's own
    // toolbar is never touched.
    vexaConfigureUnifiedTitlebar(&window, Mode::fullHeightSidebar);
    EXPECT_EQ(VexaWindowChrome::of(&window), chrome);
    EXPECT_EQ(chrome->mode(), Mode::fullHeightSidebar);
    // A second chrome would put a second set of buttons into the window.
    EXPECT_EQ(window.findChildren<VexaWindowChrome*>().size(), 1);
    EXPECT_EQ(window.toolBarArea(toolbar), Qt::TopToolBarArea);
    EXPECT_TRUE(toolbar->isVisible());

    // The focus sink sits in the content view, and a widget added later does not cover the
    // buttons.
    EXPECT_EQ(content->findChildren<VexaInitialFocusSinkView*>().size(), 1);
    // A new child is stacked above its older siblings and this one covers the whole window, so the
    // buttons stay reachable only if the chrome comes back to the top.
    auto* late = new QWidget(&window);
    late->setGeometry(0, 0, 500, 300);
    late->show();
    QAbstractButton* close = chrome->button(VexaWindowChrome::Button::close);
    // childAt() returns the topmost child at a point. Polling allows for the restacking to happen
    // in a later event.
    ASSERT_TRUE(processEventsUntil(
        [&] { return window.childAt(close->mapTo(&window, QPoint(7, 7))) == close; }));
}

TEST(VexaUnifiedTitlebar, WindowButtonsActOnTheWindow)
{
    auto window = makeWindow();
    vexaConfigureUnifiedTitlebar(window.get(), Mode::unifiedHeader);
    showActive(*window);
    VexaWindowChrome* chrome = VexaWindowChrome::of(window.get());
    {
        vexa::test::TempHome home;
        // The buttons exist before the language changes and the window is not configured again in
        // between, so a name fixed at creation would fail here.
        VexaLanguageInfo::setCurrent(VexaLanguage::tr);
        EXPECT_EQ(chrome->button(VexaWindowChrome::Button::close)->accessibleName(), u"Kapat"_s);
        VexaLanguageInfo::setCurrent(VexaLanguage::en);
        EXPECT_EQ(chrome->button(VexaWindowChrome::Button::close)->accessibleName(), u"Close"_s)
            << "the names follow the language";
        EXPECT_EQ(chrome->button(VexaWindowChrome::Button::zoom)->accessibleName(), u"Zoom"_s);
    }

    // The zoom button works as a toggle: the first click maximizes and the second restores. Window
    // states may change only after events are processed, hence the wait after each click.
    QTest::mouseClick(chrome->button(VexaWindowChrome::Button::zoom), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return window->isMaximized(); }));
    QTest::mouseClick(chrome->button(VexaWindowChrome::Button::zoom), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !window->isMaximized(); }));
    QTest::mouseClick(chrome->button(VexaWindowChrome::Button::miniaturize), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return window->isMinimized(); }));
    // Brings the window back from being minimized, so that the invisibility checked at the end is
    // the work of the close button.
    window->showNormal();
    QTest::mouseClick(chrome->button(VexaWindowChrome::Button::close), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
}

namespace {

// An observer in a window, with every report it makes.
struct ObservedWindow {
    std::unique_ptr<QWidget> window = makeWindow();
    // The window is the parent and deletes the observer with itself. This member must follow
    // `window`, which its initializer uses.
    VexaTitlebarObserverView* observer = new VexaTitlebarObserverView(window.get());
    QList<Metrics> reports;
    ObservedWindow(Mode mode = Mode::unifiedHeader)
    {
        observer->mode = mode;
        // Set when the observer is already inside the window. The first report still arrives here
        // because it is made later, from the event loop. The lambda keeps `this`, so the object
        // must not be moved.
        observer->onMetricsChange = [this](const Metrics& m) { reports.append(m); };
    }
    // Lets every scheduled report and focus clearing run.
    static void settle() { QTest::qWait(20); }
};

} // namespace

// Each measurement is compared with the last one reported, and only a difference calls the
// callback. The tests can therefore count reports to tell a change from a repeat.
TEST(VexaTitlebarObserverView, ReportsOnlyChangedMeasurements)
{
    ObservedWindow w;
    w.settle();
    EXPECT_EQ(w.observer->observedWindow(), w.window.get());
    EXPECT_TRUE(w.window->windowFlags() & Qt::FramelessWindowHint) << "entering configures";
    ASSERT_EQ(w.reports, QList<Metrics>{kTall});

    // Resizing moves no button: nothing is reported.
    w.window->show();
    w.window->resize(800, 500);
    w.window->resize(700, 450);
    w.settle();
    EXPECT_EQ(w.reports.size(), 1);

    w.window->showFullScreen();
    ASSERT_TRUE(processEventsUntil([&] { return w.reports.size() == 2; }));
    EXPECT_EQ(w.reports.last(), (Metrics{16, 26, 0, 16, true}));
    // Returning to the windowed values is reported although kTall was seen before: what counts is
    // the difference from the latest report, not from all earlier ones.
    w.window->showNormal();
    ASSERT_TRUE(processEventsUntil([&] { return w.reports.size() == 3; }));
    EXPECT_EQ(w.reports.last(), kTall);

    // A different margin and gap take effect from the next measurement.
    w.observer->fullscreenLeading = 30;
    w.window->showFullScreen();
    ASSERT_TRUE(processEventsUntil([&] { return w.reports.size() == 4; }));
    EXPECT_EQ(w.reports.last(), (Metrics{30, 26, 0, 30, true}));
}

// Moves one observer through three windows by changing its parent. The last report travels with
// the observer, while the configuration belongs to each window.
TEST(VexaTitlebarObserverView, MovingBetweenWindowsConfiguresEachOnceAndKeepsTheLastReport)
{
    ObservedWindow w;
    w.settle();
    ASSERT_EQ(w.reports.size(), 1);

    // A second window measures the same: moving there configures it but reports nothing.
    auto second = makeWindow();
    // The tall strip gives kTall here as well, equal to the last report, so the count stays at
    // one.
    w.observer->setParent(second.get());
    w.settle();
    EXPECT_EQ(w.observer->observedWindow(), second.get());
    ASSERT_TRUE(VexaWindowChrome::of(second.get()));
    EXPECT_EQ(w.reports.size(), 1);

    // A new mode does not reconfigure the window the observer is in; it applies to the next.
    w.observer->mode = Mode::fullHeightSidebar;
    // Attaching to the window it is already in must not configure again, so the chrome keeps the
    // mode it was given on entry.
    w.observer->attach(second.get());
    EXPECT_EQ(VexaWindowChrome::of(second.get())->mode(), Mode::unifiedHeader);
    auto third = makeWindow();
    w.observer->setParent(third.get());
    w.settle();
    EXPECT_EQ(VexaWindowChrome::of(third.get())->mode(), Mode::fullHeightSidebar);
    EXPECT_EQ(w.reports, (QList<Metrics>{kTall, kCompact}));

    // Leaving every window stops the watching; the old windows' changes are not reported.
    w.observer->setParent(nullptr);
    w.settle();
    EXPECT_EQ(w.observer->observedWindow(), nullptr);
    // Full screen would measure a margin of 16 where kCompact has 80, so a watcher still in place
    // would add a third report.
    third->showFullScreen();
    w.settle();
    EXPECT_EQ(w.reports.size(), 2);
    delete w.observer;
}

// On the first activation the sink takes the focus from an ordinary control, or when nothing has
// it, but not from a text field the user may want to type in at once.
TEST(VexaTitlebarObserverView, FirstActivationMovesFocusFromControlsToTheSink)
{
    struct Case {
        const char* name;
        // The window is the parent of the returned widget and so its owner; null stands for a
        // window without a focused control.
        std::function<QWidget*(QWidget* window)> focused; // builds the content, returns focus
        bool sinkTakesFocus;
    } cases[] = {
        {"a button", [](QWidget* w) { return new QPushButton(u"OK"_s, w); }, true},
        {"a line edit", [](QWidget* w) { return new QLineEdit(w); }, false},
        {"nothing", [](QWidget*) { return nullptr; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = makeWindow();
        auto* layout = new QVBoxLayout(window.get());
        QWidget* focus = c.focused(window.get());
        if (focus) {
            layout->addWidget(focus);
            // In a window that is not active this only records which widget is to get the focus,
            // which focusWidget() of the window then returns.
            focus->setFocus();
        }
        auto* observer = new VexaTitlebarObserverView(window.get());
        ObservedWindow::settle();
        // Not active yet: nothing moves until the window is activated.
        EXPECT_FALSE(observer->hasClearedInitialFocus());
        if (focus)
            EXPECT_EQ(window->focusWidget(), focus);

        showActive(*window);
        ASSERT_TRUE(processEventsUntil([&] { return observer->hasClearedInitialFocus(); }));
        // The sink is made when the observer configures the window, so it can be looked up only
        // after that.
        auto* sink = window->findChild<VexaInitialFocusSinkView*>();
        ASSERT_TRUE(sink);
        if (c.sinkTakesFocus)
            EXPECT_EQ(QApplication::focusWidget(), sink);
        else
            EXPECT_EQ(QApplication::focusWidget(), focus);
    }
}

// The focus is cleared once per opening: hasClearedInitialFocus() stays true while the window is
// open and goes back to false when it closes.
TEST(VexaTitlebarObserverView, ClosingTheWindowLetsTheNextActivationClearAgain)
{
    auto window = makeWindow();
    auto* layout = new QVBoxLayout(window.get());
    auto* button = new QPushButton(u"OK"_s, window.get());
    layout->addWidget(button);
    auto* observer = new VexaTitlebarObserverView(window.get());
    showActive(*window);
    ASSERT_TRUE(processEventsUntil([&] { return observer->hasClearedInitialFocus(); }));
    auto* sink = window->findChild<VexaInitialFocusSinkView*>();

    // A later focus on the button stays while the window stays open...
    button->setFocus();
    // Asks for activation again while the flag is still set, which must not take the focus from
    // the button.
    window->activateWindow();
    ObservedWindow::settle();
    EXPECT_EQ(QApplication::focusWidget(), button);

    // ...and is taken again after the window was closed and shown anew.
    window->close();
    ASSERT_TRUE(processEventsUntil([&] { return !observer->hasClearedInitialFocus(); }));
    showActive(*window);
    ASSERT_TRUE(processEventsUntil([&] { return observer->hasClearedInitialFocus(); }));
    EXPECT_EQ(QApplication::focusWidget(), sink);
}

// To Qt Widgets the whole Quick view is a single focused widget. Whether text has the focus must
// therefore be read from the active item inside the scene, and the same view has to give both
// answers here.
TEST(VexaTitlebarObserverView, TextFocusInsideAQuickViewIsLeftAlone)
{
    vexa::test::windowTestApplication();
    QQuickWidget view;
    view.setResizeMode(QQuickWidget::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nItem { width: 200; height: 100\n"
                      "  TextInput { objectName: 'input'; width: 100; height: 20 }\n"
                      "  Rectangle { objectName: 'box'; y: 40; width: 10; height: 10;"
                      " activeFocusOnTab: true } }",
                      QUrl());
    auto* root = qobject_cast<QQuickItem*>(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    // The parent item places the root in the scene, but does not own it; ownership comes from the
    // QObject parent set next.
    root->setParentItem(view.quickWindow()->contentItem());
    root->setParent(view.quickWindow()->contentItem()); // goes with the view
    view.resize(200, 100);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));

    vexa::test::findItem(root, u"input"_s)->forceActiveFocus();
    EXPECT_TRUE(VexaTitlebarObserverView::isTextFocus(&view));
    vexa::test::findItem(root, u"box"_s)->forceActiveFocus();
    EXPECT_FALSE(VexaTitlebarObserverView::isTextFocus(&view));
    // Neither shown nor focused: the function judges the widget it is given, not the one that has
    // the application's focus.
    QLineEdit edit;
    EXPECT_TRUE(VexaTitlebarObserverView::isTextFocus(&edit));
    QPushButton button;
    EXPECT_FALSE(VexaTitlebarObserverView::isTextFocus(&button));
}

// Follows the metrics into QML bindings. The root item is created outside any window and joins the
// view's scene later, so the same bindings first show the default and then the measured values.
TEST(VexaTitlebarMetricsStore, PublishesTheWindowsMeasurementToItsViews)
{
    vexa::test::windowTestApplication();
    QMainWindow window;
    auto* view = new QQuickWidget;
    // The design module must be installed in the engine before the component that imports it is
    // created.
    VexaDesign::install(*view->engine());
    QQmlComponent component(view->engine());
    component.setData("import QtQuick\nimport VexaKit.Design\nItem {\n"
                      "  property real leading: Titlebar.metrics.leadingClearance\n"
                      "  property real sidebar: Titlebar.metrics.sidebarTopClearance\n"
                      "  property bool fullScreen: Titlebar.metrics.isFullScreen }",
                      QUrl());
    auto* root = qobject_cast<QQuickItem*>(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();

    // Outside a titlebar window a view sees the default.
    EXPECT_EQ(root->property("leading").toDouble(), 93);
    EXPECT_EQ(root->property("sidebar").toDouble(), 37);

    window.setCentralWidget(view);
    window.resize(600, 400);
    VexaTitlebarMetricsStore* store = vexaUnifiedTitlebarWindow(view);
    int changes = 0;
    QObject::connect(store, &VexaTitlebarMetricsStore::metricsChanged, [&] { ++changes; });
    // Joining the scene links the item to the window's metrics: leading goes from 93 to 74 + 14 =
    // 88 and sidebar from 37 to 33 + 14 = 47. The count of one shows that this reaches the store
    // as a single change.
    root->setParentItem(view->quickWindow()->contentItem());
    window.show();
    ASSERT_TRUE(processEventsUntil([&] { return root->property("leading").toDouble() == 88; }));
    EXPECT_EQ(root->property("sidebar").toDouble(), 47);
    EXPECT_EQ(changes, 1);

    // Equal measurements publish nothing; a changed one reaches the views.
    window.resize(700, 450);
    ObservedWindow::settle();
    EXPECT_EQ(changes, 1);
    window.showFullScreen();
    ASSERT_TRUE(processEventsUntil([&] { return root->property("fullScreen").toBool(); }));
    EXPECT_EQ(root->property("leading").toDouble(), 16);
    EXPECT_EQ(root->property("sidebar").toDouble(), 16);

    // A second call on the same view keeps its store.
    EXPECT_EQ(vexaUnifiedTitlebarWindow(view, Mode::fullHeightSidebar), store);
    // Only a parent item was set, which does not own the root, so it is deleted by hand while the
    // view and its engine still exist.
    delete root;
}

namespace {

// A main window of `mode` whose content is a Qt Quick view of `qml` (design module imported).
struct QuickTitlebarWindow {
    QMainWindow window;
    // Handed to the window by setCentralWidget(), which then deletes it.
    QQuickWidget* view = new QQuickWidget;
    QQuickItem* root = nullptr;
    // The order matters: the module goes into the engine before the QML is created, and the view
    // sits in its window before the titlebar is set up on it.
    QuickTitlebarWindow(Mode mode, const QByteArray& qml)
    {
        VexaDesign::install(*view->engine());
        view->setResizeMode(QQuickWidget::SizeRootObjectToView);
        window.setCentralWidget(view);
        window.resize(600, 400);
        vexaUnifiedTitlebarWindow(view, mode);
        QQmlComponent component(view->engine());
        component.setData("import QtQuick\nimport VexaKit.Design\n" + qml, QUrl());
        root = qobject_cast<QQuickItem*>(component.create());
        // EXPECT instead of ASSERT, because the fatal kind returns from the function and cannot be
        // used in a constructor. The null check below lets the construction finish.
        EXPECT_TRUE(root) << component.errorString().toStdString();
        if (root) {
            root->setParentItem(view->quickWindow()->contentItem());
            // The view resizes only a root it loaded itself; this one was attached by hand and
            // needs its size set.
            root->setSize(QSizeF(600, 400));
        }
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // The destructor body runs before the members are destroyed, so the root goes while its scene
    // and engine are still there. A null root is fine for delete.
    ~QuickTitlebarWindow() { delete root; }
    // Gives an item's rectangle in scene coordinates, whatever it is nested in. An unknown name
    // records a test failure and yields an empty rectangle, so inside a polling loop it would fail
    // once per round.
    QRectF frameOf(const QString& name)
    {
        QQuickItem* item = vexa::test::findItem(root, name);
        EXPECT_TRUE(item) << name.toStdString();
        return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
    }
};

} // namespace

// The bar's content must start at the leading clearance, 74 + 14 = 88, and the bar must behave as
// a titlebar where it is empty.
TEST(VexaUnifiedHeaderBar, ContentStartsRightOfTheButtonsAndTheBarMovesTheWindow)
{
    QuickTitlebarWindow w(Mode::unifiedHeader, R"(
        Item {
            UnifiedHeaderBar {
                objectName: "bar"
                width: parent.width
                trailingPadding: 20
                Rectangle { objectName: "title"; implicitWidth: 120; implicitHeight: 20
                            width: 120; height: 20 }
            }
            Rectangle { objectName: "below"; y: 30; width: parent.width; height: 100; z: 0 }
        })");
    ASSERT_TRUE(processEventsUntil([&] { return w.frameOf(u"title"_s).x() == 88; }));
    EXPECT_EQ(w.frameOf(u"bar"_s), QRectF(0, 0, 600, 52)) << "the standard height at least";
    // (52 - 20) / 2 = 16, which puts the title's middle at 26, level with the centre of the tall
    // strip's buttons.
    EXPECT_EQ(w.frameOf(u"title"_s).y(), 16) << "centred in the bar";
    // The item below starts at y 30 and overlaps the 52-point bar. It comes later in the same
    // parent and would be drawn over the bar if their z were equal.
    EXPECT_EQ(vexa::test::findItem(w.root, u"bar"_s)->z(), 1);

    // The bar grows with taller content (plus its vertical padding).
    vexa::test::findItem(w.root, u"title"_s)->setProperty("implicitHeight", 60);
    // 60 plus 16 of padding make 76. With the first title the sum was only 36, so the minimum of
    // 52 applied.
    ASSERT_TRUE(processEventsUntil([&] { return w.frameOf(u"bar"_s).height() == 76; }));

    // Its empty area is a drag area: a double click there zooms the window.
    vexa::test::TempHome home;
    // The title ends at 88 + 120 = 208, so x 400 hits the bar itself and not its content.
    QTest::mouseDClick(w.view, Qt::LeftButton, {}, QPoint(400, 10));
    EXPECT_TRUE(processEventsUntil([&] { return w.window.isMaximized(); }));
}

// The clearance follows the window's state: the item moves when full screen removes the buttons,
// without the QML being created again.
TEST(VexaUnifiedHeaderBar, SidebarStartsBelowTheButtons)
{
    QuickTitlebarWindow w(Mode::fullHeightSidebar, R"(
        SidebarTitlebarClearance {
            extraTop: 6
            Rectangle { objectName: "first"; width: 100; height: 20 }
        })");
    // Compact strip: buttons end 21 below the top, 14 more make 35, and 6 extra.
    ASSERT_TRUE(processEventsUntil([&] { return w.frameOf(u"first"_s).y() == 41; }));
    w.window.showFullScreen();
    // The margin of 16 plus the extra 6 give 22; the bottom of the buttons no longer counts.
    ASSERT_TRUE(processEventsUntil([&] { return w.frameOf(u"first"_s).y() == 22; }))
        << "in full screen the clearance is the full-screen margin";
}
