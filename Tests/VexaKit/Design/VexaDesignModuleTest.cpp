/*
 * Loads a small QML scene and checks that a Symbol in it resolves to a ready image in the theme's
 * accent colour. The checks go from the item tree, through the image's properties, to the rendered
 * pixels, and end with the caught Qt messages.
 */
#include "VexaQmlTestSupport.h"

#include <QQuickItem>
#include <gtest/gtest.h>

using vexa::test::QmlScene;
using vexa::test::QtMessageCatcher;

TEST(VexaDesignModule, ThemeAndSymbolLoadWithoutMessages)
{
    // Constructed before the scene, so that messages raised while the QML loads are caught too.
    QtMessageCatcher messages;
    QmlScene scene(R"(
        import QtQuick
        import VexaKit.Design
        Rectangle {
            width: 64; height: 64
            color: Theme.groundMiddle
            Symbol { objectName: "symbol"; name: "globe"; size: 32; color: Theme.accent }
        }
    )");
    ASSERT_TRUE(scene.errors().isEmpty()) << scene.errors().toStdString();
    auto* symbol = scene.find<QQuickItem>(QStringLiteral("symbol"));
    ASSERT_TRUE(symbol);
    // Guards first() below, which needs a non-empty list.
    ASSERT_EQ(symbol->childItems().size(), 1);
    QQuickItem* image = symbol->childItems().first();
    EXPECT_EQ(image->property("status").toInt(), 1); // Image.Ready
    EXPECT_EQ(image->property("source").toUrl().toString(),
              QStringLiteral("image://vexasymbol/globe?color=ffffa95c"));
    const QImage shot = scene.render();
    // The globe is drawn in the accent colour somewhere in its square.
    bool accentSeen = false;
    // The accent in the URL, ffa95c, has red 255 and blue 92, so it passes both limits; one such
    // pixel ends both loops.
    for (int y = 0; y < 32 && !accentSeen; ++y)
        for (int x = 0; x < 32 && !accentSeen; ++x)
            accentSeen = shot.pixelColor(x, y).red() > 200 && shot.pixelColor(x, y).blue() < 140;
    EXPECT_TRUE(accentSeen);
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}
