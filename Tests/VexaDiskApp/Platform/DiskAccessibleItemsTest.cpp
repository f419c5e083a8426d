#include "Platform/DiskAccessibleItems.h"

#include "../WidgetTestSupport.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The account is installed only on the Qt release it was checked on; elsewhere Qt's own stands.
#define REQUIRE_THE_APPS_ACCOUNT()                                                                 \
    do {                                                                                           \
        if (!installDiskAccessibleItems())                                                         \
            GTEST_SKIP() << "Qt " << qVersion() << " keeps its own account of the controls";       \
    } while (0)

// A window showing `qml` with the app's account of its controls. No bridge listens here, so only
// the controls that name themselves are accessible.
struct ShownScene {
    explicit ShownScene(const QByteArray& qml)
    {
        vexa::test::widgetApplication();
        QAccessible::setActive(true);
        installDiskAccessibleItems();
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(u"qrc:/scene.qml"_s));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window)
            ADD_FAILURE() << component.errorString().toStdString();
        else
            window->show();
    }
    ~ShownScene()
    {
        window.reset();
        QAccessible::setActive(false);
    }
    QQuickItem* item(const char* name) const
    {
        if (!window)
            return nullptr;
        if (auto* found = window->findChild<QQuickItem*>(QString::fromUtf8(name)))
            return found;
        return drawnItem(window->contentItem(), QString::fromUtf8(name));
    }
    // An item a repeater made (a child of the item it is drawn in, not of an object).
    static QQuickItem* drawnItem(QQuickItem* in, const QString& name)
    {
        if (in->objectName() == name)
            return in;
        for (QQuickItem* child : in->childItems())
            if (QQuickItem* found = drawnItem(child, name))
                return found;
        return nullptr;
    }
    QAccessibleInterface* accessible(const char* name) const
    {
        QQuickItem* found = item(name);
        return found ? QAccessible::queryAccessibleInterface(found) : nullptr;
    }

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace

// A password field is named as its label says (also once Qt has flagged it as a password field,
// as it does where a screen reader listens) and tells only the bullets it shows, in every form
// the bus reads a field's text; a plain field is told as Qt tells it.
TEST(DiskAccessibleItems, APasswordFieldIsNamedAndNeverTellsWhatWasTyped)
{
    REQUIRE_THE_APPS_ACCOUNT();
    ShownScene scene(R"(
import QtQuick
import QtQuick.Controls
Window {
    width: 300; height: 200
    Column {
        TextField { objectName: "secret"; echoMode: TextInput.Password; text: "s3cret!"
                    Accessible.name: "Passphrase"; Accessible.passwordEdit: true }
        TextField { objectName: "hidden"; echoMode: TextInput.NoEcho; text: "s3cret!"
                    Accessible.name: "Key"; Accessible.passwordEdit: true }
        TextField { objectName: "plain"; text: "Stick"; Accessible.name: "Vault Name" }
    }
}
)");
    const struct {
        const char* field;
        const char* name;
        bool typedShows;
    } rows[] = {
        {"secret", "Passphrase", false},
        {"hidden", "Key", false},
        {"plain", "Vault Name", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        QAccessibleInterface* field = scene.accessible(row.field);
        ASSERT_TRUE(field);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return field->text(QAccessible::Name) == QString::fromUtf8(row.name); }, 5000))
            << field->text(QAccessible::Name).toStdString();
        EXPECT_EQ(field->state().passwordEdit, !row.typedShows);
        QAccessibleTextInterface* text = field->textInterface();
        ASSERT_TRUE(text);
        // What the field shows: the text, bullets, or nothing.
        const QString shown = scene.item(row.field)->property("displayText").toString();
        EXPECT_EQ(shown.contains(u"s3cret"_s) || shown == u"Stick"_s, row.typedShows);
        int start = 0, end = 0;
        for (const QString& told :
             {field->text(QAccessible::Value), text->text(0, text->characterCount()),
              text->textAtOffset(0, QAccessible::LineBoundary, &start, &end)})
            EXPECT_EQ(told, shown);
    }
}

// While a modal popup is open, what it covers is hidden from assistive tools and the popup is a
// modal pane of the window (not a dialog, a window of its own); a popup that is not modal
// covers nothing; closed, everything is shown again. A disabled control is told so throughout.
TEST(DiskAccessibleItems, WhatAnOpenModalSheetCoversIsHiddenAndTheSheetIsAPaneOfItsWindow)
{
    REQUIRE_THE_APPS_ACCOUNT();
    ShownScene scene(R"(
import QtQuick
import QtQuick.Controls
Window {
    width: 400; height: 300
    Column {
        Button { objectName: "behind"; text: "Eject"; Accessible.name: text }
        CheckBox { objectName: "box"; text: "Internal"; Accessible.name: text; enabled: false }
    }
    Popup {
        objectName: "sheet"; modal: true; x: 50; y: 40; width: 200; height: 120
        contentItem: Button { objectName: "done"; text: "Done"; Accessible.name: text }
    }
    Popup {
        objectName: "note"; modal: false; x: 50; y: 200; width: 200; height: 60
        contentItem: Button { objectName: "noted"; text: "OK"; Accessible.name: text }
    }
}
)");
    ASSERT_TRUE(scene.window);
    QObject* sheet = scene.window->findChild<QObject*>(u"sheet"_s);
    QObject* note = scene.window->findChild<QObject*>(u"note"_s);
    ASSERT_TRUE(sheet && note);
    const auto hidden = [&](const char* name) {
        QAccessibleInterface* control = scene.accessible(name);
        return control ? control->state().invisible : true;
    };

    const struct {
        const char* open;
        bool coversBehind;
    } rows[] = {{"none", false}, {"note", false}, {"sheet", true}, {"both", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.open);
        const QByteArray open(row.open);
        sheet->setProperty("visible", open == "sheet" || open == "both");
        note->setProperty("visible", open == "note" || open == "both");
        EXPECT_TRUE(QTest::qWaitFor([&] { return hidden("behind") == row.coversBehind; }, 5000));
        EXPECT_EQ(hidden("box"), row.coversBehind);
        EXPECT_FALSE(scene.accessible("behind")->state().disabled);
        EXPECT_TRUE(scene.accessible("box")->state().disabled);
        EXPECT_EQ(diskItemIsCoveredBySheet(scene.item("behind")), row.coversBehind);
        if (sheet->property("visible").toBool())
            EXPECT_FALSE(hidden("done"));
        if (note->property("visible").toBool())
            EXPECT_FALSE(hidden("noted"));
    }

    sheet->setProperty("visible", true);
    QQuickItem* done = scene.item("done");
    ASSERT_TRUE(done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done->isVisible(); }, 5000));
    QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(done->parentItem());
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->role(), QAccessible::Pane);
    EXPECT_TRUE(pane->state().modal);
    // Its controls belong to the window (the bus counts their places from it).
    for (QAccessibleInterface* up = pane->parent(); up; up = up->parent())
        EXPECT_NE(up->role(), QAccessible::Dialog);
}

// A list shows the rows within its height: a row scrolled out of it is not showing (it stays
// in the tree, as every row of a list does), one cut by its edge is where its shown part is,
// and the rest as Qt tells them; scrolled on, the rows follow. A row without a size, and a
// control outside any list, are told as ever.
TEST(DiskAccessibleItems, ARowScrolledOutOfItsListIsNotShowingAndACutOneIsWhereItShows)
{
    REQUIRE_THE_APPS_ACCOUNT();
    ShownScene scene(R"(
import QtQuick
import QtQuick.Controls
Window {
    width: 300; height: 300
    Button { objectName: "outside"; y: 200; text: "Done"; Accessible.name: text }
    Flickable {
        objectName: "list"; x: 20; y: 40; width: 200; height: 60
        clip: true; contentHeight: rows.height
        Accessible.role: Accessible.List; Accessible.name: "Languages"
        Column {
            id: rows
            Repeater {
                model: ["English", "Türkçe", "Deutsch", "Français", "Español"]
                delegate: Rectangle {
                    required property string modelData
                    objectName: modelData; width: 200; height: 30
                    Accessible.role: Accessible.MenuItem; Accessible.name: modelData
                }
            }
            Item { objectName: "empty"; width: 0; height: 0
                   Accessible.role: Accessible.StaticText; Accessible.name: "nothing" }
        }
    }
}
)");
    ASSERT_TRUE(scene.window);
    QQuickItem* list = scene.item("list");
    QAccessibleInterface* listed = scene.accessible("list");
    ASSERT_TRUE(list && listed);
    QTest::qWaitForWindowExposed(scene.window.get());
    // Each row: not showing, or shown from `top` (within the list) `height` high.
    const struct {
        qreal scrolledTo;
        const char* row;
        bool showing;
        int top;
        int height;
    } rows[] = {
        {0, "English", true, 0, 30},   {0, "Türkçe", true, 30, 30},    {0, "Deutsch", false, 0, 0},
        {0, "Español", false, 0, 0},   {45, "English", false, 0, 0},   {45, "Türkçe", true, 0, 15},
        {45, "Deutsch", true, 15, 30}, {45, "Français", true, 45, 15}, {45, "Español", false, 0, 0},
        {90, "Español", true, 30, 30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 at %2")
                         .arg(QString::fromUtf8(row.row))
                         .arg(row.scrolledTo)
                         .toStdString());
        list->setProperty("contentY", row.scrolledTo);
        QAccessibleInterface* told = scene.accessible(row.row);
        ASSERT_TRUE(told);
        EXPECT_FALSE(told->state().invisible) << "a row of the list, shown or not";
        EXPECT_EQ(!told->state().offscreen, row.showing);
        if (!row.showing)
            continue;
        const QRect at = listed->rect();
        EXPECT_EQ(told->rect(), QRect(at.x(), at.y() + row.top, at.width(), row.height));
    }
    QAccessibleInterface* outside = scene.accessible("outside");
    QAccessibleInterface* empty = scene.accessible("empty");
    ASSERT_TRUE(outside && empty);
    EXPECT_FALSE(outside->state().offscreen);
    EXPECT_FALSE(empty->state().offscreen);
    EXPECT_EQ(outside->rect().size(), scene.item("outside")->size().toSize());
}
