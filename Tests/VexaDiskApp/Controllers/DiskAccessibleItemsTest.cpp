#include "Controllers/DiskAccessibleItems.h"

#include "ControllerTestSupport.h"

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

// A window showing `qml` with the app's account of its controls. No bridge listens here, so only
// the controls that name themselves are accessible.
struct ShownScene {
    explicit ShownScene(const QByteArray& qml)
    {
        vexa::test::controllers::widgetApplication();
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
        return window ? window->findChild<QQuickItem*>(QString::fromUtf8(name)) : nullptr;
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
