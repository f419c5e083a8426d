/*
 * Checks the flow layout at two levels: the pure functions that measure and place a list of sizes,
 * and the QML item that applies such a layout to its children. The first two tests run tables of
 * cases with a gap of 8 between children and 6 between rows. The last one loads four layouts in a
 * single scene, renders it, and then reads back the children's geometry and the layouts' own
 * sizes.
 */
#include "Design/Components/VexaFlowLayout.h"

#include "VexaQmlTestSupport.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// Gives the sizes one shared height, so that a case varies only in width; with the default, each
// further row adds 6 + 20 = 26.
QList<QSizeF> widths(std::initializer_list<double> ws, double h = 20)
{
    QList<QSizeF> sizes;
    for (double w : ws)
        sizes.append(QSizeF(w, h));
    return sizes;
}

} // namespace

TEST(VexaFlowLayout, Measure)
{
    // An infinite proposal must act like no width at all: with no children it gives 0, where a
    // finite 200 is reported back as 200.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        QList<QSizeF> sizes;
        std::optional<double> proposed;
        QSizeF expected;
    };
    // Widths add up with gaps only between children: 30 + 8 + 40 + 8 + 50 = 136. Under 100, 40 + 8
    // + 40 = 88 fits and a third 40 would reach 136, so it wraps. 46 + 8 + 46 = 100 still fits,
    // while 100.3 does not.
    const Case cases[] = {
        {"nothing, finite width", {}, 200.0, QSizeF(200, 0)},
        {"nothing, no width", {}, std::nullopt, QSizeF(0, 0)},
        {"nothing, infinite width", {}, inf, QSizeF(0, 0)},
        {"one row without a width: sum plus spacing between, tallest",
         {QSizeF(30, 10), QSizeF(40, 25), QSizeF(50, 15)},
         std::nullopt,
         QSizeF(136, 25)},
        {"a finite width is reported even when the content is narrower", widths({10}), 300.0,
         QSizeF(300, 20)},
        {"40 40 40 under 100 wraps the third", widths({40, 40, 40}), 100.0,
         QSizeF(100, 20 + 6 + 20)},
        {"a row exactly at the limit stays", widths({46, 46}), 100.0, QSizeF(100, 20)},
        {"an overshoot of 0.3 wraps when measuring", widths({46, 46.3}), 100.0, QSizeF(100, 46)},
        {"a wide first child stays on its row, the next starts a new one",
         {QSizeF(150, 30), QSizeF(20, 10)},
         100.0,
         QSizeF(100, 30 + 6 + 10)},
        {"row height is the tallest of its row",
         {QSizeF(60, 10), QSizeF(60, 40), QSizeF(30, 5)},
         100.0,
         QSizeF(100, 10 + 6 + 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The trace names the failing row of the table, as all cases share this one check.
        EXPECT_EQ(VexaFlow::measure(c.sizes, c.proposed, 8, 6), c.expected);
    }
}

TEST(VexaFlowLayout, Place)
{
    struct Case {
        const char* what;
        QList<QSizeF> sizes;
        QRectF bounds;
        QList<QPointF> expected;
    };
    // Placing forgives a small overshoot that measuring does not: 46 + 8 + 46.3 = 100.3 stays on
    // the row, but 100.6 wraps. Each row starts below the tallest child of the one before, so in
    // the last case the tops are 0, then 10 + 6 = 16, then 16 + 40 + 6 = 62.
    const Case cases[] = {
        {"40 40 40 in 100",
         widths({40, 40, 40}),
         QRectF(0, 0, 100, 100),
         {{0, 0}, {48, 0}, {0, 26}}},
        {"bounds away from the origin",
         widths({40, 40, 40}),
         QRectF(10, 5, 100, 100),
         {{10, 5}, {58, 5}, {10, 31}}},
        {"an overshoot of 0.3 is placed on the same row",
         widths({46, 46.3}),
         QRectF(0, 0, 100, 100),
         {{0, 0}, {54, 0}}},
        {"an overshoot of 0.6 wraps",
         widths({46, 46.6}),
         QRectF(0, 0, 100, 100),
         {{0, 0}, {0, 26}}},
        {"a wide first child overflows alone",
         {QSizeF(150, 30), QSizeF(20, 10)},
         QRectF(0, 0, 100, 100),
         {{0, 0}, {0, 36}}},
        {"rows step by the tallest of the row",
         {QSizeF(60, 10), QSizeF(60, 40), QSizeF(90, 5)},
         QRectF(0, 0, 100, 100),
         {{0, 0}, {0, 16}, {0, 62}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing whole lists also fails when a position is missing or extra.
        EXPECT_EQ(VexaFlow::place(c.sizes, c.bounds, 8, 6), c.expected);
    }
}

TEST(VexaFlowLayout, ItemPlacesItsChildrenAndMirrors)
{
    vexa::test::QtMessageCatcher messages;
    vexa::test::QmlScene scene(R"(
        import QtQuick
        import VexaKit.Design
        Item {
            width: 200; height: 200
            FlowLayout {
                objectName: "ltr"
                width: 100; spacing: 8; lineSpacing: 6
                Rectangle { width: 40; height: 20 }
                Rectangle { implicitWidth: 40; implicitHeight: 20 }
                Rectangle { width: 40; height: 20 }
                Rectangle { width: 40; height: 20; visible: false }
            }
            FlowLayout {
                objectName: "rtl"
                LayoutMirroring.enabled: true
                width: 100; spacing: 8; lineSpacing: 6
                Rectangle { width: 40; height: 20 }
                Rectangle { width: 40; height: 20 }
            }
            FlowLayout {
                objectName: "narrow"
                width: 100; spacing: 8; lineSpacing: 6
                Rectangle { implicitWidth: 160; implicitHeight: 20 }
                Rectangle { implicitWidth: 40; implicitHeight: 20 }
            }
            FlowLayout {
                objectName: "natural"
                spacing: 8; lineSpacing: 6
                Rectangle { width: 40; height: 20 }
                Rectangle { width: 40; height: 30 }
            }
        }
    )");
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    // A frame is rendered before any geometry is read, so that positions set only while a frame is
    // prepared would be in place.
    scene.render();
    auto* ltr = scene.find<QQuickItem>(QStringLiteral("ltr"));
    auto* rtl = scene.find<QQuickItem>(QStringLiteral("rtl"));
    auto* natural = scene.find<QQuickItem>(QStringLiteral("natural"));
    ASSERT_TRUE(ltr && rtl && natural);
    const QList<QQuickItem*> kids = ltr->childItems();
    // The hidden child still counts among the child items, though the layout gives it no room.
    ASSERT_EQ(kids.size(), 4);
    EXPECT_EQ(kids[0]->position(), QPointF(0, 0));
    EXPECT_EQ(kids[1]->position(), QPointF(48, 0));
    EXPECT_EQ(kids[1]->size(), QSizeF(40, 20));
    EXPECT_EQ(kids[2]->position(), QPointF(0, 26));
    EXPECT_DOUBLE_EQ(ltr->implicitHeight(), 46);
    // Three visible children make 3 * 40 + 2 * 8 = 136; the hidden one would have raised it to
    // 184.
    EXPECT_DOUBLE_EQ(ltr->implicitWidth(), 136); // one row when nothing bounds it
    const QList<QQuickItem*> mirrored = rtl->childItems();
    // Mirroring measures from the right edge: x = 100 - 0 - 40 = 60 for the first child and 100 -
    // 48 - 40 = 12 for the second.
    EXPECT_EQ(mirrored[0]->position(), QPointF(60, 0));
    EXPECT_EQ(mirrored[1]->position(), QPointF(12, 0));
    // A child wider than the layout is narrowed to it, on a row of its own.
    auto* narrow = scene.find<QQuickItem>(QStringLiteral("narrow"));
    ASSERT_TRUE(narrow);
    const QList<QQuickItem*> narrowed = narrow->childItems();
    EXPECT_EQ(narrowed[0]->size(), QSizeF(100, 20));
    // The narrowed child fills the row's 100, so the next one starts at 20 + 6 = 26.
    EXPECT_EQ(narrowed[1]->position(), QPointF(0, 26));
    // Without a width the layout takes its one-row size.
    EXPECT_DOUBLE_EQ(natural->width(), 88);
    // The taller of the two children sets the height of the single row.
    EXPECT_DOUBLE_EQ(natural->height(), 30);
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}
