/*
 * Checks a floating panel's placement arithmetic and its life on screen. The first two tests pass
 * plain rectangles to static functions and need no window. The others build a PanelFixture, which
 * owns a controller, counts its dismissal callbacks and hands it a builder that makes fresh
 * Content per call. Their usual path is to show the panel, wait until its window is active, then
 * read the panel and the count. Content::built is shared by the whole process and not reset, so it
 * is compared with a value taken beforehand.
 */
#include "Design/Window/VexaFloatingPanelController.h"

#include "WindowTestSupport.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

using namespace Qt::StringLiterals;
using vexa::test::processEventsUntil;
using Controller = VexaFloatingPanelController;

TEST(VexaFloatingPanelController, CentredPlacementInScreenCoordinates)
{
    // Screen 1440 x 900 with a 25-point bar on top: visible frame (0, 25) 1440 x 875. The panel
    // sits 40 points above the middle, and at least 24 points above the bottom edge.
    const QRectF topBar(0, 25, 1440, 875);
    // The same screen with the bar at the bottom: visible frame (0, 0) 1440 x 875 (the layout
    // of the other platform's example, turned the right way up).
    const QRectF bottomBar(0, 0, 1440, 875);
    // The expected y is the smaller of two candidates, y growing downwards. For 600 x 400 in the
    // bottom-bar frame the middle gives 197.5 and the edge 875 - 24 - 400 = 451, so the middle
    // wins. At height 1000 the middle gives -102.5 and the edge -149, so the edge wins even though
    // the panel's top then leaves the frame. The x is plain centring: 1440 + 960 - 150 = 2250 on
    // the second screen.
    struct Case {
        QSizeF size;
        QRectF frame;
        QPointF expected;
    } cases[] = {
        {{600, 400}, bottomBar, {420, 197.5}}, // 437.5 - 200 - 40
        {{600, 1000}, bottomBar, {420, -149}}, // bottom edge 24 above 875
        {{600, 400}, topBar, {420, 222.5}},
        {{600, 1000}, topBar, {420, -124}}, // 900 - 24 - 1000 beats 462.5 - 500 - 40
        {{300, 200}, QRectF(1440, 0, 1920, 1080), {2250, 400}},
        {{0, 0}, QRectF(0, 0, 100, 100), {50, 10}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Controller::centeredOrigin(c.size, c.frame), c.expected)
            << c.size.width() << "x" << c.size.height();
}

TEST(VexaFloatingPanelController, ScreenUnderThePointerThenMainThenFirst)
{
    const QList<QRectF> twoScreens{QRectF(0, 0, 1440, 900), QRectF(1440, 0, 1920, 1080)};
    // The choice falls through in order: the screen holding the pointer, the main index if it
    // names a screen, index 0, and nullopt for an empty list. Screens are half-open, so y 900 is
    // already outside the first one. QRectF::contains counts points on the edge as inside, so a
    // first match with it would give the shared edge to the left screen.
    struct Case {
        QList<QRectF> frames;
        QPointF pointer;
        std::optional<qsizetype> main, expected;
    } cases[] = {
        {twoScreens, {100, 100}, 1, 0},
        {twoScreens, {1500, 100}, 0, 1},
        {twoScreens, {1440, 0}, 0, 1}, // the shared edge belongs to the right screen
        {twoScreens, {1439.5, 899.5}, 1, 0},
        {twoScreens, {100, 900}, 1, 1}, // below the first screen: the main one
        {twoScreens, {-5, -5}, std::nullopt, 0},
        {twoScreens, {-5, -5}, 7, 0}, // a main index that is no screen
        {{}, {0, 0}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Controller::screenIndexForPointer(c.frames, c.pointer, c.main), c.expected)
            << c.pointer.x() << "," << c.pointer.y();
}

namespace {

// Content whose builds and Escape handling the tests watch.
struct Content : QQuickItem {
    static inline int built = 0;
    bool takesEscape = false;
    Content() { ++built; }
    // The refusal is explicit because key events start out accepted. Only an ignored Escape is
    // left for the panel to act on.
    void keyPressEvent(QKeyEvent* e) override
    {
        if (takesEscape && e->key() == Qt::Key_Escape)
            e->accept();
        else
            e->ignore();
    }
};

struct PanelFixture {
    // Declared before the controller, and so destroyed after it: a dismissal reported while the
    // controller is torn down still finds a live counter.
    int dismissals = 0;
    // Becomes null when the item is deleted, which lets a test see that old content is really
    // gone.
    QPointer<Content> content;
    Controller controller;
    // The comma expression runs windowTestApplication() before the controller is constructed and
    // then yields the size, so the application exists before any window work starts.
    explicit PanelFixture(bool dismissOnResignKey = true)
        : controller((vexa::test::windowTestApplication(), QSizeF(320, 180)), dismissOnResignKey,
                     [this] { ++dismissals; })
    {
    }
    // The lambda keeps `this`, so the fixture must stay in place for as long as the controller may
    // build content. The returned item has no parent yet; the controller puts it into the panel
    // and disposes of it on a later show.
    Controller::ContentBuilder builder()
    {
        return [this] {
            content = new Content;
            return content.data();
        };
    }
    // Shows the panel at an anchor, of which only the origin counts. The ASSERT leaves just this
    // helper when it fails; the calling test runs on.
    void showAt(QPointF origin)
    {
        controller.show(false, QRectF(origin, QSizeF(1, 1)), builder());
        ASSERT_TRUE(QTest::qWaitForWindowActive(controller.panel()));
    }
};

} // namespace

// Follows one controller from no panel at all through a show to a hide. The panel is created by
// the first show and then kept, while content is built when showing and not when hiding.
TEST(VexaFloatingPanelController, ShowToggleAndHide)
{
    PanelFixture f;
    EXPECT_FALSE(f.controller.isVisible());
    EXPECT_EQ(f.controller.panel(), nullptr);
    f.controller.hide();
    EXPECT_EQ(f.dismissals, 1) << "told even without a panel";
    EXPECT_EQ(f.controller.panel(), nullptr) << "hiding makes no panel";

    // A baseline is needed because earlier tests in the same process have raised the counter too.
    const int builtBefore = Content::built;
    f.controller.toggle(false, std::nullopt, f.builder());
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.controller.panel()));
    EXPECT_TRUE(f.controller.isVisible());
    EXPECT_EQ(Content::built, builtBefore + 1);
    QQuickWindow* panel = f.controller.panel();
    EXPECT_EQ(panel->framePosition(), QPoint(0, 0)) << "the first show without placement";
    EXPECT_EQ(panel->size(), QSize(320, 180));
    // Masking first leaves any other window flags out of the comparison.
    EXPECT_EQ(panel->flags() & (Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    EXPECT_EQ(panel->color(), QColor(Qt::transparent));
    EXPECT_EQ(f.content->size(), QSizeF(320, 180)) << "the content fills the panel";

    const int dismissalsBefore = f.dismissals;
    f.controller.toggle(false, std::nullopt, f.builder());
    EXPECT_FALSE(f.controller.isVisible());
    // At least one, not exactly one: this fixture also dismisses on losing the focus, which hiding
    // the panel may bring about as well.
    EXPECT_GE(f.dismissals, dismissalsBefore + 1);
    EXPECT_EQ(Content::built, builtBefore + 1) << "hiding builds no content";
    EXPECT_EQ(f.controller.panel(), panel) << "the panel is kept for the next show";
}

// Shows the same panel four times to pin the order of placement rules: an anchor first, then
// centring, otherwise the position it already has. Size and content are renewed regardless of the
// placement.
TEST(VexaFloatingPanelController, EveryShowHasNewContentAtTheGivenSizeAndPlace)
{
    PanelFixture f;
    f.showAt(QPointF(100, 200));
    QQuickWindow* panel = f.controller.panel();
    EXPECT_EQ(panel->framePosition(), QPoint(100, 200));
    QPointer<Content> first = f.content;
    // Spoils the size on purpose, so that the check after the next show can tell a restored size
    // from one that was never changed.
    panel->resize(500, 500);

    // An anchor wins over centring; its size does not matter.
    f.controller.show(true, QRectF(40, 60, 999, 999), f.builder());
    EXPECT_EQ(panel->framePosition(), QPoint(40, 60));
    EXPECT_EQ(panel->size(), QSize(320, 180)) << "the size goes back to the controller's";
    // Objects released with deleteLater() go only when their deferred-delete event is handled.
    // Sending those events here makes the check below independent of the event loop's timing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the old view is gone";
    // `first` is null by now, so this also requires the new content to be alive.
    EXPECT_NE(f.content, first);
    EXPECT_EQ(f.content->parentItem(), panel->contentItem());

    // Neither anchor nor centring: the panel stays where it was.
    f.controller.show(false, std::nullopt, f.builder());
    EXPECT_EQ(panel->framePosition(), QPoint(40, 60));

    // Centred on the one screen there is (whatever the pointer's position).
    f.controller.show(true, std::nullopt, f.builder());
    const QRectF visible(QGuiApplication::primaryScreen()->availableGeometry());
    // The panel sits on whole pixels, so the computed origin is rounded to the nearest point
    // before comparing.
    EXPECT_EQ(panel->framePosition(),
              Controller::centeredOrigin(QSizeF(320, 180), visible).toPoint());
}

TEST(VexaFloatingPanelController, EscapeHidesUnlessTheContentTakesIt)
{
    // Dismissal on focus loss is off, so the counts below can come only from Escape and may be
    // exact.
    PanelFixture f(false);
    f.showAt(QPointF(10, 10));
    // Keys go to the item with the focus; without this the content would not get the chance to
    // take Escape.
    f.content->setFocus(true);
    f.content->takesEscape = true;
    QTest::keyClick(f.controller.panel(), Qt::Key_Escape);
    EXPECT_TRUE(f.controller.isVisible());
    EXPECT_EQ(f.dismissals, 0);

    f.content->takesEscape = false;
    QTest::keyClick(f.controller.panel(), Qt::Key_Escape);
    EXPECT_FALSE(f.controller.isVisible());
    EXPECT_EQ(f.dismissals, 1);
}

TEST(VexaFloatingPanelController, LosingTheFocusHidesOnlyWhenAsked)
{
    // Both settings run the same steps, so the difference in outcome comes from the flag alone.
    for (bool dismiss : {true, false}) {
        SCOPED_TRACE(dismiss ? "dismiss on resign" : "stay up");
        PanelFixture f(dismiss);
        f.showAt(QPointF(10, 10));
        // A plain second window takes the activation away from the panel, as a click into another
        // window would.
        QWindow other;
        other.resize(100, 100);
        other.show();
        other.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        EXPECT_EQ(f.controller.isVisible(), !dismiss);
        EXPECT_EQ(f.dismissals, dismiss ? 1 : 0);
    }
}

// The fixture dies at the end of the inner scope and no events are processed before the check. The
// null pointer therefore shows that the controller's destruction deletes the panel at once rather
// than merely hiding it.
TEST(VexaFloatingPanelController, ReleasedControllerLeavesNoPanel)
{
    QPointer<QQuickWindow> panel;
    {
        PanelFixture f;
        f.showAt(QPointF(0, 0));
        panel = f.controller.panel();
    }
    EXPECT_TRUE(panel.isNull());
}
