#include "Design/Components/VexaGlassShape.h"

#include "VexaQmlTestSupport.h"
#include "VexaTestQuickItems.h"

#include <QPainter>
#include <QQuickPaintedItem>
#include <QSGNode>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using vexa::test::QmlScene;

namespace {

QByteArray document(const QByteArray& body)
{
    return "import QtQuick\nimport VexaKit.Design\n" + body;
}

// The window as the kit's painted items would look painted one by one, in paint order, into an
// image of the window's colour: each item's paint() at its place, at its inherited opacity,
// clipped by every clipping ancestor. Items are neither rotated nor scaled here.
QImage paintedByHand(QQuickWindow& window)
{
    const double scale = window.effectiveDevicePixelRatio();
    QImage image(window.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(window.color());
    QPainter painter(&image);
    std::function<void(QQuickItem*, double, QRectF)> visit = [&](QQuickItem* item, double opacity,
                                                                 QRectF clip) {
        if (!item->isVisible())
            return;
        opacity *= item->opacity();
        const QRectF bounds = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (item->clip())
            clip = clip.intersected(bounds);
        if (auto* painted = qobject_cast<QQuickPaintedItem*>(item); painted && !bounds.isEmpty()) {
            painter.save();
            painter.setClipRect(clip);
            painter.translate(bounds.topLeft());
            painter.setOpacity(opacity);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                                       QPainter::SmoothPixmapTransform,
                                   painted->antialiasing());
            painted->paint(&painter);
            painter.restore();
        }
        QList<QQuickItem*> children = item->childItems();
        std::stable_sort(children.begin(), children.end(),
                         [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
        for (QQuickItem* child : children)
            visit(child, opacity, clip);
    };
    visit(window.contentItem(), 1.0, QRectF(QPointF(0, 0), window.size()));
    return image;
}

struct Difference {
    int largest = 0; // the largest difference of one channel of one pixel
    int pixels = 0;  // how many pixels differ by more than the tolerance
    QPoint first;    // the first of them
};

Difference compare(const QImage& shown, const QImage& expected, int tolerance)
{
    Difference d;
    const QImage a = shown.convertToFormat(QImage::Format_ARGB32);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int m =
                std::max({std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                          std::abs(qBlue(p[x]) - qBlue(q[x]))});
            d.largest = std::max(d.largest, m);
            if (m > tolerance && d.pixels++ == 0)
                d.first = QPoint(x, y);
        }
    }
    return d;
}

// Anti-aliased edges may round differently in the frame and in the image.
constexpr int edgeTolerance = 3;

void expectLooksPaintedByHand(QmlScene& scene, const char* when)
{
    SCOPED_TRACE(when);
    const QImage shown = scene.render();
    const QImage expected = paintedByHand(scene.window());
    ASSERT_EQ(shown.size(), expected.size());
    const Difference d = compare(shown, expected, edgeTolerance);
    EXPECT_EQ(d.pixels, 0) << "largest difference " << d.largest << ", first at " << d.first.x()
                           << "," << d.first.y();
}

// Keeps the kind of its last scene graph node.
class NodeKeepingShadow : public VexaShapeShadow {
public:
    using VexaShapeShadow::VexaShapeShadow;
    QSGNode::NodeType nodeType = QSGNode::BasicNodeType;

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override
    {
        QSGNode* node = VexaShapeShadow::updatePaintNode(oldNode, data);
        if (node)
            nodeType = node->type();
        return node;
    }
};

} // namespace

// Every painted item of the kit, on the ground, inside a half-transparent clipping parent and in
// a layer,
// shows in the software renderer's frame as its paint() draws it; after changes of colour, size,
// place and opacity, the frame (repainted in part) again shows exactly the new state, with
// nothing left where an item was.
TEST(VexaDirectPaint, FrameShowsWhatPaintDrawsBeforeAndAfterChanges)
{
    QmlScene scene(document(R"(
        Item {
            width: 320; height: 240
            GroundPainter { anchors.fill: parent; productPalette: "deepAmber" }
            ShapeShadow {
                objectName: "shadow"; x: 8; y: 10; width: 120; height: 70
                color: "#80000000"; blur: 12; radius: 14
            }
            GlassShape {
                objectName: "card"; x: 20; y: 22; width: 96; height: 46
                fillColor: "#4dffffff"; strokeColor: "#80ffffff"; radius: 14
            }
            SuiteMark { objectName: "mark"; x: 150; y: 12; width: 48; height: 48 }
            Item {
                objectName: "group"; x: 150; y: 90; width: 120; height: 90
                opacity: 0.5; clip: true
                GlassShape {
                    objectName: "pill"; x: -20; y: 30; width: 100; height: 40
                    fillColor: "#ffd08040"; strokeColor: "white"; capsule: true
                }
                ShapeShadow { x: 60; y: 50; width: 90; height: 60; color: "black"; blur: 8 }
                SuiteMark { x: 80; y: -10; width: 64; height: 64 }
            }
            Item {
                x: 220; y: 10; width: 90; height: 70
                layer.enabled: true
                ShapeShadow { x: 4; y: 4; width: 70; height: 50; color: "black"; blur: 6 }
                GlassShape { x: 10; y: 10; width: 58; height: 38; fillColor: "#ff4080c0"; radius: 9 }
            }
        }
    )"),
                   QSize(320, 240));
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    expectLooksPaintedByHand(scene, "first frame");

    auto* card = scene.find<QQuickItem>(QStringLiteral("card"));
    auto* shadow = scene.find<QQuickItem>(QStringLiteral("shadow"));
    auto* pill = scene.find<QQuickItem>(QStringLiteral("pill"));
    auto* mark = scene.find<QQuickItem>(QStringLiteral("mark"));
    auto* group = scene.find<QQuickItem>(QStringLiteral("group"));
    ASSERT_TRUE(card && shadow && pill && mark && group);

    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"a colour", [&] { card->setProperty("fillColor", QColor(0x20, 0x90, 0xff)); }},
        {"a smaller size",
         [&] {
             card->setSize(QSizeF(60, 30));
             shadow->setSize(QSizeF(84, 54));
         }},
        {"a larger size", [&] { pill->setSize(QSizeF(150, 50)); }},
        {"a shadow's colour and blur",
         [&] {
             shadow->setProperty("color", QColor(0x40, 0x00, 0x80, 0xc0));
             shadow->setProperty("blur", 4.0);
         }},
        {"a new place", [&] { mark->setPosition(QPointF(230, 150)); }},
        {"the parent's opacity and clip",
         [&] {
             group->setOpacity(0.8);
             group->setSize(QSizeF(90, 60));
         }},
        {"an item hidden", [&] { pill->setVisible(false); }},
    };
    for (const Change& change : changes) {
        change.apply();
        expectLooksPaintedByHand(scene, change.name);
    }
}

// Under the software scene graph an item draws through a render node of its own, and its paint()
// (a shadow's blur with it) runs once per change of the item, never per frame: other items
// repainting over it replay what it drew.
TEST(VexaDirectPaint, ShadowIsBlurredOncePerChangeNotPerFrame)
{
    QmlScene scene(document(R"(
        Item {
            width: 200; height: 160
            GlassShape { objectName: "cover"; x: 30; y: 30; width: 80; height: 60; fillColor: "#80ffffff" }
        }
    )"),
                   QSize(200, 160));
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    auto* shadow = new NodeKeepingShadow(scene.item());
    shadow->setZ(-1);
    shadow->setPosition(QPointF(10, 10));
    shadow->setSize(QSizeF(140, 110));
    shadow->setColor(Qt::black);
    shadow->setBlur(10);
    auto* cover = scene.find<QQuickItem>(QStringLiteral("cover"));
    ASSERT_TRUE(cover);

    expectLooksPaintedByHand(scene, "first frame");
    EXPECT_EQ(shadow->nodeType, QSGNode::RenderNodeType);
    const qint64 made = shadow->silhouette().cacheKey();
    for (int frame = 0; frame < 4; ++frame) {
        cover->setProperty("fillColor", QColor(255, 255, 255, 60 + 40 * frame));
        cover->setX(30 + 10 * frame);
        expectLooksPaintedByHand(scene, "cover changed");
    }
    EXPECT_EQ(shadow->silhouette().cacheKey(), made)
        << "the shadow was blurred again for other items' frames";

    shadow->setColor(QColor(0x80, 0x00, 0x00));
    expectLooksPaintedByHand(scene, "shadow changed");
    const qint64 remade = shadow->silhouette().cacheKey();
    EXPECT_NE(remade, made);
    shadow->setSize(QSizeF(150, 110));
    expectLooksPaintedByHand(scene, "shadow resized");
    EXPECT_NE(shadow->silhouette().cacheKey(), remade);
}
