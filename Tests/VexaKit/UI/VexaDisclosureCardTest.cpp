#include "../Design/VexaQmlTestSupport.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

void clickCentre(vexa::test::QmlScene& scene, QQuickItem* item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, centre.toPoint());
    scene.render(); // lays the scene out again
}

} // namespace

// The owner keeps the open state; a click anywhere on the header line asks it to flip, and the
// content exists only while open.
TEST(DisclosureCard, HeaderClickTogglesAndContentIsBuiltOnlyWhileOpen)
{
    vexa::test::QtMessageCatcher messages;
    vexa::test::QmlScene scene(R"(
        import QtQuick
        import VexaKit.Design
        import VexaKit.UI
        Item {
            property bool open: false
            DisclosureCard {
                objectName: "card"
                width: 400
                title: "Section"
                expanded: parent.open
                onToggled: parent.open = !parent.open
                content: Component { Rectangle { objectName: "inside"; implicitHeight: 120 } }
            }
        }
    )", QSize(420, 300));
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    auto* card = scene.find<QQuickItem>(u"card"_s);
    auto* header = scene.find<QQuickItem>(u"disclosureHeader"_s);
    ASSERT_NE(card, nullptr);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->property("text").toString(), "Section");
    EXPECT_EQ(scene.find(u"inside"_s), nullptr);
    const qreal closedHeight = card->height();

    // Near the right end of the header line, far from the title text.
    const QPointF rightEnd = header->mapToScene(QPointF(header->width() - 4, header->height() / 2));
    QTest::mouseClick(&scene.window(), Qt::LeftButton, {}, rightEnd.toPoint());
    scene.render();
    EXPECT_TRUE(scene.root()->property("open").toBool());
    auto* inside = scene.find<QQuickItem>(u"inside"_s);
    ASSERT_NE(inside, nullptr);
    EXPECT_TRUE(inside->isVisible());
    EXPECT_EQ(inside->width(), header->width());
    EXPECT_GE(card->height(), closedHeight + 120);

    clickCentre(scene, header);
    EXPECT_FALSE(scene.root()->property("open").toBool());
    EXPECT_EQ(scene.find(u"inside"_s), nullptr);
    EXPECT_EQ(card->height(), closedHeight);
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}
