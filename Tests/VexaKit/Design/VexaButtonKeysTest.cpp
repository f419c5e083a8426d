// Return and Enter press the button that has the keyboard, as Space does, in any view of the
// kit's module; with nothing focused that takes them, they go on to the items around.

#include "Design/Components/VexaButtonKeys.h"
#include "VexaQmlTestSupport.h"

#include <QKeyEvent>
#include <QTest>

using namespace Qt::StringLiterals;

TEST(VexaButtonKeys, ReturnAndEnterStandForSpaceWithoutOtherModifiers)
{
    // A key event names the primary keyboard, which the application owns.
    vexa::test::guiApplication();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int taken;
    } cases[] = {
        {Qt::Key_Return, Qt::NoModifier, Qt::Key_Space},
        {Qt::Key_Enter, Qt::KeypadModifier, Qt::Key_Space},
        {Qt::Key_Enter, Qt::NoModifier, Qt::Key_Space},
        {Qt::Key_Return, Qt::ControlModifier, 0},
        {Qt::Key_Return, Qt::ShiftModifier, 0},
        {Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier, 0},
        {Qt::Key_Space, Qt::NoModifier, 0},
        {Qt::Key_A, Qt::NoModifier, 0},
    };
    for (const auto& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(VexaButtonKeys::buttonKey(event), c.taken) << c.key << " " << c.modifiers;
    }
}

TEST(VexaButtonKeys, TheFocusedButtonTakesReturnAndTheRestGoesToItsSurroundings)
{
    vexa::test::QmlScene scene(R"(
import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design
FocusScope {
    property int defaults: 0
    property int glass: 0
    property int primary: 0
    Keys.onReturnPressed: defaults++
    Keys.onEnterPressed: defaults++
    Column {
        GlassButton { objectName: "glass"; text: "Glass"; onClicked: glass++ }
        PrimaryButton { objectName: "primary"; text: "Primary"; onClicked: primary++ }
        CheckBox { objectName: "check"; text: "Check" }
        TextField { objectName: "field" }
    }
}
)");
    ASSERT_EQ(scene.errors(), QString());
    QObject* root = scene.root();
    const auto pressOn = [&](const char* name, Qt::Key key) {
        auto* item = scene.find<QQuickItem>(QString::fromLatin1(name));
        item->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&scene.window(), key);
        QCoreApplication::processEvents();
    };
    pressOn("glass", Qt::Key_Return);
    pressOn("primary", Qt::Key_Enter);
    pressOn("primary", Qt::Key_Space);
    EXPECT_EQ(root->property("glass").toInt(), 1);
    EXPECT_EQ(root->property("primary").toInt(), 2);
    EXPECT_EQ(root->property("defaults").toInt(), 0) << "a button's key goes no further";

    pressOn("check", Qt::Key_Return);
    EXPECT_TRUE(scene.find<QObject>(u"check"_s)->property("checked").toBool());
    pressOn("check", Qt::Key_Enter);
    EXPECT_FALSE(scene.find<QObject>(u"check"_s)->property("checked").toBool());

    // Held down, a button shows pressed until the key comes up.
    auto* glass = scene.find<QQuickItem>(u"glass"_s);
    glass->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyPress(&scene.window(), Qt::Key_Return);
    EXPECT_TRUE(glass->property("pressed").toBool());
    EXPECT_EQ(root->property("glass").toInt(), 1);
    QTest::keyRelease(&scene.window(), Qt::Key_Return);
    EXPECT_FALSE(glass->property("pressed").toBool());
    EXPECT_EQ(root->property("glass").toInt(), 2);

    // A text field and a button with Control leave Return to the items around them.
    pressOn("field", Qt::Key_Return);
    EXPECT_EQ(root->property("defaults").toInt(), 1);
    auto* primary = scene.find<QQuickItem>(u"primary"_s);
    primary->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&scene.window(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(root->property("primary").toInt(), 2);
}
