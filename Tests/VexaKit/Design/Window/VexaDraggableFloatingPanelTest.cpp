/*
 * Tests dragging a frameless panel by its content and tearing a region off its host window, with
 * the pointer's screen position supplied by the test. The fixtures set `pointer`, which the code
 * under test reads through a provider, and then send the matching mouse event, so both views of
 * the pointer agree as the window moves. Callbacks and signals append to a string log, and
 * comparing that log checks the order of events as well as their values. Before that, plain tables
 * check the two geometry functions for dead zones and frames.
 */
#include "Design/Window/VexaDraggableFloatingPanel.h"
#include "Design/Window/VexaTearOffDragRegion.h"
#include "Design/Window/VexaWindowSupport.h"

#include "WindowTestSupport.h"

#include <QGuiApplication>
#include <QTest>

using namespace Qt::StringLiterals;
using vexa::test::findItem;
using vexa::test::processEventsUntil;

TEST(VexaWindowSupport, DeadZonesAndHalfOpenFrames)
{
    // The distance is the straight-line length and the threshold itself passes: (2.8, 2.8) is
    // about 3.96 long and stays under 4, while (2.9, 2.9) is about 4.10 and passes. Likewise (-5,
    // -5) is about 7.07, short of 8, and (-6, -6) is about 8.49.
    struct Case {
        QPointF offset;
        double threshold;
        bool passes;
    } cases[] = {
        {{3, 0}, 4, false},    {{4, 0}, 4, true},   {{0, -4}, 4, true},   {{2.8, 2.8}, 4, false},
        {{2.9, 2.9}, 4, true}, {{6, 8}, 4, true},   {{7.9, 0}, 8, false}, {{8, 0}, 8, true},
        {{-5, -5}, 8, false},  {{-6, -6}, 8, true}, {{0, 0}, 4, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vexaDragPassesDeadZone(c.offset, c.threshold), c.passes)
            << c.offset.x() << "," << c.offset.y() << " / " << c.threshold;

    // The left and top edges belong to the frame, the right and bottom ones (x = 400, y = 300) do
    // not, so a point on the border of two adjoining frames lies in just one. QRectF::contains()
    // would accept all four edges.
    const QRectF frame(100, 100, 300, 200);
    EXPECT_TRUE(vexaRectContainsPoint(frame, {100, 100}));
    EXPECT_TRUE(vexaRectContainsPoint(frame, {399.9, 299.9}));
    EXPECT_FALSE(vexaRectContainsPoint(frame, {400, 150}));
    EXPECT_FALSE(vexaRectContainsPoint(frame, {150, 300}));
    EXPECT_FALSE(vexaRectContainsPoint(frame, {99.9, 150}));
}

namespace {

// The items cover the cases the panel has to tell apart: controls that use drags themselves, a
// Flickable that can scroll and one that cannot, an item that claims drags by the property
// vexaCustomDragTracking, and plain ground. Inner rectangles check that the claim of a parent also
// holds for its children.
constexpr const char* kPanelContent = R"(
import QtQuick
import QtQuick.Controls
Item {
    property int clicks: 0
    Button { objectName: "button"; x: 10; y: 10; width: 100; height: 40; text: "OK"
             onClicked: parent.clicks++ }
    TextField { objectName: "textField"; x: 10; y: 60; width: 100; height: 30 }
    Slider { objectName: "slider"; x: 120; y: 10; width: 100; height: 30 }
    Flickable { objectName: "flickable"; x: 120; y: 60; width: 60; height: 60
                contentWidth: 200; contentHeight: 200
                Rectangle { objectName: "inFlickable"; width: 200; height: 200 } }
    Flickable { objectName: "still"; x: 190; y: 60; width: 40; height: 40; interactive: false
                Rectangle { objectName: "inStill"; width: 40; height: 40 } }
    Item { objectName: "marked"; x: 240; y: 10; width: 50; height: 50
           property bool vexaCustomDragTracking: true
           Rectangle { objectName: "inMarked"; width: 20; height: 20 } }
    Item { objectName: "plain"; x: 10; y: 140; width: 200; height: 50 }
    ScrollBar { objectName: "scrollBar"; x: 280; y: 70; width: 12; height: 100; size: 0.3
                orientation: Qt.Vertical }
}
)";

// A frameless panel at (300, 200) with controls, driven by an injected pointer.
struct PanelFixture {
    VexaDraggableFloatingPanel panel;
    // Owned by the fixture: setParentItem() sets only the visual parent, so the destructor deletes
    // it, before the panel member goes.
    QQuickItem* content = nullptr;
    VexaTearOffDragRegion* tearOff = nullptr;
    // In screen coordinates. The panel reads it through the provider whenever it asks, so it must
    // be set before the mouse event is sent.
    QPointF pointer{0, 0};
    QStringList log;

    PanelFixture()
    {
        vexa::test::windowTestApplication();
        panel.setFlags(Qt::Tool | Qt::FramelessWindowHint);
        panel.resize(300, 200);
        panel.setFramePosition(QPoint(300, 200));
        panel.screenMouseLocationProvider = [this] { return pointer; };
        panel.onDragBegan = [this](const QRectF& r) {
            log << u"began %1,%2"_s.arg(r.x()).arg(r.y());
        };
        panel.onDragMoved = [this](const QRectF& r) {
            log << u"moved %1,%2"_s.arg(r.x()).arg(r.y());
        };
        panel.onDragEnded = [this](const QPointF& p) {
            log << u"ended %1,%2"_s.arg(p.x()).arg(p.y());
        };
        panel.onDragCancelled = [this] { log << u"cancelled"_s; };
        panel.onEscapePressed = [this] { log << u"escape"_s; };
        content = vexa::test::createQmlItem(kPanelContent);
        content->setParentItem(panel.contentItem());
        content->setSize(QSizeF(300, 200));
        tearOff = new VexaTearOffDragRegion(content);
        tearOff->setObjectName(u"tearOff"_s);
        // The region overlaps the lower end of the scroll bar, but the tests press at centres, and
        // those stay clear of each other: (260, 165) here and (286, 120) for the scroll bar.
        tearOff->setPosition(QPointF(230, 140));
        tearOff->setSize(QSizeF(60, 50));
        panel.show();
        panel.requestActivate();
        // The panel has to be active before a test starts: key clicks need the focus, and losing
        // it cancels a drag.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&panel));
    }
    ~PanelFixture() { delete content; }

    QPoint centerOf(const QString& name)
    {
        QQuickItem* item = findItem(content, name);
        EXPECT_TRUE(item) << name.toStdString();
        // The scene coordinates of an item in this window are the window-local ones that QTest
        // expects.
        return item ? item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint()
                    : QPoint();
    }
    // A press at `local`, then moves by the given offsets (each from the press) and a release,
    // as the window system delivers them: the pointer's screen position stays consistent with
    // the window-local one while the panel moves under it.
    void press(QPoint local)
    {
        // The panel is frameless, so its frame position is also the origin of its content, and
        // adding the local point gives the screen point.
        pressScreen_ = pointer = QPointF(panel.framePosition() + local);
        QTest::mousePress(&panel, Qt::LeftButton, {}, local);
    }
    // Offsets count from the press, not from the last move. After a press on the button at screen
    // (360, 230), moveBy({6, 8}) puts the pointer at (366, 238) and the panel at (306, 208);
    // moveBy({20, -10}) then means screen (380, 220), which is local (74, 12) in the moved panel.
    void moveBy(QPointF offset)
    {
        pointer = pressScreen_ + offset;
        QTest::mouseMove(&panel, pointer.toPoint() - panel.framePosition());
    }
    void release()
    {
        QTest::mouseRelease(&panel, Qt::LeftButton, {}, pointer.toPoint() - panel.framePosition());
    }
    int clicks() const { return content->property("clicks").toInt(); }

private:
    QPointF pressScreen_;
};

} // namespace

TEST(VexaDraggableFloatingPanel, ShortMovesStayClicks)
{
    PanelFixture f;
    f.press(f.centerOf(u"button"_s));
    f.moveBy({3, 0});
    f.release();
    EXPECT_EQ(f.clicks(), 1) << "the button got its press, move and real release";
    EXPECT_EQ(f.panel.framePosition(), QPoint(300, 200));
    EXPECT_TRUE(f.log.isEmpty()) << f.log.join(u"; "_s).toStdString();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(VexaDraggableFloatingPanel, DragFromAButtonMovesThePanelAndSwallowsTheClick)
{
    PanelFixture f;
    f.press(f.centerOf(u"button"_s));
    // The press reaches the button at once and is not held back until the dead zone is decided.
    EXPECT_TRUE(findItem(f.content, u"button"_s)->property("pressed").toBool());
    f.moveBy({3, 0});
    EXPECT_EQ(f.panel.framePosition(), QPoint(300, 200)) << "inside the dead zone";
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    f.moveBy({6, 8}); // length 10: the drag starts, placed from the start origin
    EXPECT_EQ(f.panel.framePosition(), QPoint(306, 208));
    ASSERT_TRUE(QGuiApplication::overrideCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);
    f.moveBy({20, -10});
    f.moveBy({25, -12});
    EXPECT_EQ(f.panel.framePosition(), QPoint(325, 188));
    f.release();

    // The move that leaves the dead zone logs both a beginning and a first move with the same
    // frame. Each place is the origin (300, 200) plus the whole offset, so (20, -10) gives
    // 320,190; the end reports the panel's origin, not the pointer.
    EXPECT_EQ(f.log, (QStringList{u"began 306,208"_s, u"moved 306,208"_s, u"moved 320,190"_s,
                                  u"moved 325,188"_s, u"ended 325,188"_s}));
    EXPECT_EQ(f.clicks(), 0) << "the button saw only the far-away release";
    EXPECT_FALSE(findItem(f.content, u"button"_s)->property("pressed").toBool());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the cursor is popped once";

    // The next press starts afresh from the new place.
    f.log.clear();
    f.press(f.centerOf(u"plain"_s));
    f.moveBy({0, 5});
    f.release();
    // Counted from the new origin: 188 + 5 = 193. The offset of 5 passes the threshold of 4, which
    // gives one entry each for beginning, move and end.
    EXPECT_EQ(f.panel.framePosition(), QPoint(325, 193));
    EXPECT_EQ(f.log.size(), 3);
}

TEST(VexaDraggableFloatingPanel, ControlsThatTrackDragsNeverMoveThePanel)
{
    PanelFixture f;
    // A Flickable that is not interactive does not claim the drag, and neither does a button, so
    // both let the panel move.
    struct Case {
        QString item;
        bool drags;
    } cases[] = {
        {u"textField"_s, false}, {u"slider"_s, false}, {u"inFlickable"_s, false},
        {u"inMarked"_s, false},  {u"marked"_s, false}, {u"scrollBar"_s, false},
        {u"tearOff"_s, false},   {u"inStill"_s, true}, {u"plain"_s, true},
        {u"button"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.toStdString());
        // Read anew for each case, because the drags that succeed leave the panel somewhere else.
        const QPoint start = f.panel.framePosition();
        QQuickItem* hit =
            VexaDraggableFloatingPanel::itemAt(f.panel.contentItem(), QPointF(f.centerOf(c.item)));
        ASSERT_TRUE(hit);
        const QQuickItem* named = hit;
        // The hit may be an inner part of a control, so the search climbs the parents until it
        // meets the named item or runs out.
        while (named && named->objectName() != c.item)
            named = named->parentItem();
        EXPECT_TRUE(named) << "the deepest item under the pointer lies in the item";
        f.log.clear();
        f.press(f.centerOf(c.item));
        f.moveBy({10, 0});
        f.moveBy({20, 0});
        f.release();
        // Comparing with c.drags checks both directions: a control that tracks drags must leave
        // the panel in place and the log empty.
        EXPECT_EQ(f.panel.framePosition() != start, c.drags);
        EXPECT_EQ(!f.log.isEmpty(), c.drags) << f.log.join(u"; "_s).toStdString();
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(VexaDraggableFloatingPanel, EscapeFocusLossAndHidingCancelARunningDrag)
{
    PanelFixture f;
    // The panel declines the setting: it still reads false after being set to true.
    f.panel.setMovableByWindowBackground(true);
    EXPECT_FALSE(f.panel.isMovableByWindowBackground());

    // Escape without a drag: only the escape callback.
    QTest::keyClick(&f.panel, Qt::Key_Escape);
    EXPECT_EQ(f.log, QStringList{u"escape"_s});

    f.log.clear();
    f.press(f.centerOf(u"plain"_s));
    f.moveBy({10, 10});
    QTest::keyClick(&f.panel, Qt::Key_Escape);
    // Escape during a drag does both jobs, in this order: the drag is cancelled first, then the
    // escape callback runs.
    EXPECT_EQ(f.log,
              (QStringList{u"began 310,210"_s, u"moved 310,210"_s, u"cancelled"_s, u"escape"_s}));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(f.panel.framePosition(), QPoint(310, 210)) << "the panel stays where it was dragged";
    // The button is still held here, so this shows that further movement does not revive a
    // cancelled drag.
    f.moveBy({30, 30});
    EXPECT_EQ(f.panel.framePosition(), QPoint(310, 210)) << "the cancelled drag is over";
    f.release();

    // Losing the focus during a drag cancels once; without a drag it tells nothing.
    f.log.clear();
    f.press(f.centerOf(u"plain"_s));
    f.moveBy({5, 0});
    QWindow other;
    other.resize(50, 50);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // Counts just the cancel entries, since the log also holds the beginning and the move of this
    // drag.
    EXPECT_EQ(f.log.filter(u"cancelled"_s).size(), 1);
    f.panel.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.panel));
    // The second loss of focus comes with no drag running, so the log has to stay empty.
    f.log.clear();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_TRUE(f.log.isEmpty());

    // Hiding during a drag cancels once, even though the panel also loses the focus.
    f.panel.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.panel));
    f.press(f.centerOf(u"plain"_s));
    f.moveBy({5, 0});
    // Drops the entries for beginning and moving, so that whatever follows comes from hiding the
    // panel.
    f.log.clear();
    f.panel.hide();
    // The loss of focus may arrive after hide() returns; the short wait lets it come, so a second
    // cancel would be seen.
    QTest::qWait(20);
    EXPECT_EQ(f.log, QStringList{u"cancelled"_s});
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

namespace {

// A tear-off region in a frameless host window at (100, 100), 300 x 200.
struct TearOffFixture {
    QQuickWindow host;
    // Declared after `host`, because its initialiser uses the host's content item.
    VexaTearOffDragRegion* region = new VexaTearOffDragRegion(host.contentItem());
    QPointF pointer;
    QStringList log;
    TearOffFixture()
    {
        vexa::test::windowTestApplication();
        host.setFlags(Qt::Window | Qt::FramelessWindowHint);
        host.resize(300, 200);
        host.setFramePosition(QPoint(100, 100));
        region->setPosition(QPointF(10, 10));
        region->setSize(QSizeF(50, 30));
        region->screenMouseLocationProvider = [this] { return pointer; };
        QObject::connect(region, &VexaTearOffDragRegion::tearOffStateChanged,
                         [this](bool outside) { log << (outside ? u"outside"_s : u"inside"_s); });
        QObject::connect(region, &VexaTearOffDragRegion::tearOffDropped,
                         [this](QPointF p) { log << u"dropped %1,%2"_s.arg(p.x()).arg(p.y()); });
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    void press()
    {
        // The host's origin (100, 100) plus the local point (30, 20), which lies inside the
        // region's 10 to 60 by 10 to 40.
        pointer = {130, 120};
        QTest::mousePress(&host, Qt::LeftButton, {}, {30, 20});
    }
    void moveTo(QPointF screen)
    {
        pointer = screen;
        // The host does not move during a tear-off, so the local point is the press point plus the
        // distance travelled on the screen.
        QTest::mouseMove(&host, QPoint(30, 20) + (screen - QPointF(130, 120)).toPoint());
    }
    // Sent at the press point wherever the pointer is; the drop position reported to the log comes
    // from the provider instead.
    void release() { QTest::mouseRelease(&host, Qt::LeftButton, {}, QPoint(30, 20)); }
    bool closedHand() const
    {
        return QGuiApplication::overrideCursor() &&
               QGuiApplication::overrideCursor()->shape() == Qt::ClosedHandCursor;
    }
};

} // namespace

TEST(VexaTearOffDragRegion, ReportsLeavingReturningAndTheDropInOrder)
{
    TearOffFixture f;
    EXPECT_EQ(f.region->cursor().shape(), Qt::OpenHandCursor);
    f.press();
    EXPECT_TRUE(f.region->isTracking());
    f.moveTo({137, 120});
    EXPECT_FALSE(f.closedHand()) << "under 8 points nothing happens";
    // Exactly 8 points from the press at x = 130, so the threshold itself starts the drag; the
    // move before it was 7 points.
    f.moveTo({138, 120});
    EXPECT_TRUE(f.closedHand());
    f.moveTo({403.5, 120}); // beyond the frame (400) but within its 4-point margin
    EXPECT_TRUE(f.log.isEmpty());
    // With the margin the frame runs from 96 up to but not including 404 across, so 403.5 was
    // still inside and 404 is outside. The next move to 450 adds no entry, as only changes are
    // logged, and 402 counts as back inside by the same limit.
    f.moveTo({404, 120});
    f.moveTo({450, 120});
    f.moveTo({402, 120});
    f.moveTo({96, 96}); // the margin's corner is inside
    // Outside by x alone, being under 96; y = 300 still lies within the margin, which ends at 304.
    f.moveTo({95.5, 300});
    f.release();
    EXPECT_EQ(f.log, (QStringList{u"outside"_s, u"inside"_s, u"outside"_s, u"inside"_s,
                                  u"dropped 95.5,300"_s}));
    EXPECT_FALSE(f.region->isTracking());
    EXPECT_FALSE(f.closedHand());
}

TEST(VexaTearOffDragRegion, ReleaseInsideDropsNothingAndLosingTheMouseEndsTheDrag)
{
    TearOffFixture f;
    f.press();
    f.moveTo({500, 500});
    // Back inside the frame, so the release that follows must not count as a drop.
    f.moveTo({200, 200});
    f.release();
    EXPECT_EQ(f.log, (QStringList{u"outside"_s, u"inside"_s}));

    f.log.clear();
    f.press();
    f.moveTo({600, 120});
    ASSERT_EQ(f.log, QStringList{u"outside"_s});
    // Taking the mouse away while the pointer is outside reports "inside" once more, so a listener
    // showing a torn-off preview can put it back, and no drop is sent.
    f.region->ungrabMouse();
    EXPECT_EQ(f.log, (QStringList{u"outside"_s, u"inside"_s}));
    EXPECT_FALSE(f.region->isTracking());
    EXPECT_FALSE(f.closedHand());
    f.release();
    EXPECT_EQ(f.log.size(), 2) << "no drop after the drag ended";
}
