/*
 * Checks the app emblem on its three ways to the screen: the tinted image, the image provider that
 * parses source strings, and the QML item that builds such a string for its inner image. All three
 * draw at twice the given size, so 32 points become 64 pixels. The QML test needs the application
 * object first, then the registration in the engine, and only then the component.
 */
#include "Design/Emblems/VexaAppEmblem.h"
#include "Design/Emblems/VexaEmblemRenderer.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Creates the application on first use and returns the same one afterwards. The platform must be
// chosen before the constructor runs, and an existing choice in the environment is respected.
QGuiApplication& guiApp()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv for its whole life, so they are static
    // like the application itself.
    static int argc = 1;
    static char name[] = "VexaAppEmblemTest";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

} // namespace

TEST(VexaAppEmblem, TemplateTakesTheTintAndKeepsTheShape)
{
    const QColor tint(200, 30, 60);
    const QImage glass = VexaAppEmblem::viewImage(VexaAppIdentity::vexaDisk, 32, false, tint);
    const QImage tpl = VexaAppEmblem::viewImage(VexaAppIdentity::vexaDisk, 32, true, tint);
    ASSERT_EQ(glass.size(), QSize(64, 64)); // scale 2
    ASSERT_EQ(tpl.size(), glass.size());
    // Compares both images pixel by pixel: alpha carries the shape and must agree within one step,
    // while the colour must be the tint.
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const QColor g = glass.pixelColor(x, y), t = tpl.pixelColor(x, y);
            ASSERT_NEAR(t.alpha(), g.alpha(), 1);
            // Colour is compared on nearly opaque pixels only, since rounding can distort the
            // channels where little alpha is left.
            if (t.alpha() > 200) {
                ASSERT_NEAR(t.red(), 200, 2);
                ASSERT_NEAR(t.green(), 30, 2);
                ASSERT_NEAR(t.blue(), 60, 2);
            }
        }
    }
    // The cached renderer image is left white.
    EXPECT_EQ(VexaEmblemRenderer::image(VexaAppIdentity::vexaDisk, 32, 2, true)
                  .bitmap.pixelColor(32, 12)
                  .red(),
              255);
}

TEST(VexaAppEmblem, ProviderParsesItsSources)
{
    VexaEmblemImageProvider provider;
    QSize size;
    // A source reads app, size, style and, for a template, the colour as hex digits without a hash
    // sign.
    const QImage tpl = provider.requestImage("vexadisk/16/tpl/ff0000", &size, {});
    EXPECT_EQ(size, QSize(32, 32));
    // The mask drops the alpha byte, leaving red, green and blue to compare.
    EXPECT_EQ(tpl.pixelColor(16, 6).rgb() & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(provider.requestImage("vexadisk/16/glass", &size, {}).size(), QSize(32, 32));
    EXPECT_TRUE(provider.requestImage("nosuchapp/16/glass", &size, {}).isNull());
    // The size still held 32 by 32 from the request before, so a failed request has to reset it.
    EXPECT_TRUE(size.isEmpty());
    EXPECT_TRUE(provider.requestImage("vexadisk/big/glass", &size, {}).isNull());
    EXPECT_TRUE(provider.requestImage("vexadisk", &size, {}).isNull());
}

TEST(VexaAppEmblem, QmlViewShowsTheEmblemInItsSquare)
{
    guiApp();
    QQmlEngine engine;
    // Has to come before setData, because the import in the QML text is resolved against what is
    // registered by then.
    VexaAppEmblem::registerIn(engine);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import VexaKit.Emblems
        VexaAppEmblem { app: "vexadisk"; size: 24; asTemplate: true; color: "#3366cc" }
    )",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* item = qobject_cast<QQuickItem*>(object.get());
    ASSERT_TRUE(item);
    EXPECT_DOUBLE_EQ(item->implicitWidth(), 24);
    EXPECT_DOUBLE_EQ(item->implicitHeight(), 24);
    const QList<QQuickItem*> children = item->childItems();
    ASSERT_EQ(children.size(), 1);
    QQuickItem* image = children.first();
    EXPECT_EQ(image->property("source").toUrl().toString(),
              "image://vexaemblem/vexadisk/24/tpl/3366cc");
    // No event loop runs between creation and this check, so the image must be ready as soon as
    // the item exists.
    EXPECT_EQ(image->property("status").toInt(), 1); // Image.Ready
    EXPECT_EQ(image->property("sourceSize").toSize(), QSize(48, 48));
}
