// The language list as a user drives it: real mouse, key and wheel events on an offscreen
// window, inside a modal sheet like the settings sheet.
#include "Design/Language/VexaLanguageControls.h"
#include "Utilities/VexaUserDefaults.h"

#include "../Localization/LanguageTestSupport.h"
#include "VexaQmlTestSupport.h"
#include "VexaTestEnv.h"
#include "VexaTestQuickItems.h"

#include <QQuickItem>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using vexa::test::QmlScene;
using vexa::test::QtMessageCatcher;

namespace {

// A window with a modal sheet (closed by Escape) holding the settings screen's picker, and the
// sidebar's chip near the window's bottom edge.
const QByteArray kScene = R"(
import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

Item {
    id: root
    width: 500; height: 600
    property string chosen: ""
    property alias sheet: sheet
    Popup {
        id: sheet
        objectName: "sheet"
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        x: 20; y: 20; width: 460; height: 200
        LanguagePicker {
            objectName: "picker"
            showTitle: false
            language: "en"
            onSelected: code => root.chosen = code
        }
    }
    LanguageMenuButton {
        objectName: "chip"
        x: 10; y: root.height - height - 4
        language: "en"
        onSelected: code => root.chosen = code
    }
}
)";

// Shows the scene in a window, sends it input events and reads the results back from QML
// properties. Each helper that sends an event renders afterwards, so positions and popups are up
// to date when a test looks at them. Tests that use the picker make the sheet visible before they
// look for it.
class LanguageMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stored before the scene is built, so its controls start with a fixed English instead of
        // following the system, and the English entry is the checked one.
        store(QStringLiteral("en"));
        scene = std::make_unique<QmlScene>(kScene, QSize(500, 600));
        ASSERT_EQ(scene->errors(), QString());
        scene->window().requestActivate();
        scene->render();
    }

    static void store(const QString& value)
    {
        VexaUserDefaults::standard().setValue(VexaLanguageInfo::defaultsKey, value);
    }

    QQuickItem* item(const char* name)
    {
        return vexa::test::findItem(scene->window().contentItem(), QString::fromLatin1(name));
    }
    // The open language list (a popup with `choices`), or none.
    QObject* openMenu()
    {
        // The sheet is a popup too, so the type alone is not enough: choices tells a language list
        // from it, and opened leaves out lists that are closed or still in a transition.
        for (QObject* object : scene->root()->findChildren<QObject*>())
            if (object->inherits("QQuickPopup") && object->property("choices").isValid() &&
                object->property("opened").toBool())
                return object;
        return nullptr;
    }
    // Its scrolling list (the menu's content item), or none.
    QQuickItem* openList()
    {
        QObject* menu = openMenu();
        return menu ? qvariant_cast<QQuickItem*>(menu->property("contentItem")) : nullptr;
    }
    void click(QQuickItem* target, QPointF at = QPointF(-1, -1))
    {
        // A negative x stands for no point given and picks the centre. Points are in the target's
        // own coordinates.
        if (at.x() < 0)
            at = QPointF(target->width() / 2, target->height() / 2);
        QTest::mouseClick(&scene->window(), Qt::LeftButton, {}, target->mapToScene(at).toPoint());
        scene->render();
    }
    void key(Qt::Key k)
    {
        QTest::keyClick(&scene->window(), k);
        scene->render();
    }
    void wheel(QQuickItem* over, int notches)
    {
        const QPointF at = over->mapToScene(QPointF(over->width() / 2, over->height() / 2));
        // Qt counts 120 for one wheel notch and negative values for scrolling down, so 2 notches
        // send -240 and a negative count scrolls up. The whole amount goes in a single event.
        QWheelEvent event(at, scene->window().mapToGlobal(at), QPoint(), QPoint(0, -120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&scene->window(), &event);
        scene->render();
    }
    QString chosen() const { return scene->root()->property("chosen").toString(); }
    QObject* sheet() const { return qvariant_cast<QObject*>(scene->root()->property("sheet")); }

    // Members are destroyed in reverse order, so the scene goes first, while the home and the
    // system languages it was built on still exist.
    vexa::test::TempHome home;
    SystemLanguages system{"en"};
    std::unique_ptr<QmlScene> scene;
};

} // namespace

TEST_F(LanguageMenuTest, ClickingAnEntryChoosesItAndClosesTheListWithoutErrors)
{
    QtMessageCatcher messages;
    sheet()->setProperty("visible", true);
    scene->render();
    QQuickItem* picker = item("picker");
    ASSERT_TRUE(picker);
    click(picker);
    QQuickItem* list = openList();
    ASSERT_TRUE(list) << "a click opens the list";
    // The third row: the first language after the follow-the-system entry and its separator.
    const QVariantList entries =
        openMenu()->property("choices").value<QObject*>()->property("entries").toList();
    // The list opens scrolled to its checked entry, but the click position below counts from the
    // top.
    list->setProperty("contentY", 0);
    scene->render();
    // The system row is 22 high, its separator 9 and the next row 22, so the third row starts at
    // 53 and its middle is at 64. The separator has no place in entries, which makes this row
    // entries[2].
    click(list, QPointF(list->width() / 2, 22 + 9 + 22 + 11));
    EXPECT_EQ(chosen(), entries[2].toMap().value(QStringLiteral("code")).toString());
    EXPECT_EQ(openList(), nullptr) << "the list closes on a choice";
    EXPECT_TRUE(sheet()->property("visible").toBool()) << "the sheet stays";
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

TEST_F(LanguageMenuTest, ArrowKeysMoveAndScrollReturnChooses)
{
    QtMessageCatcher messages;
    sheet()->setProperty("visible", true);
    scene->render();
    click(item("picker"));
    QQuickItem* list = openList();
    ASSERT_TRUE(list);
    QObject* menu = openMenu();
    const QVariantList entries =
        menu->property("choices").value<QObject*>()->property("entries").toList();
    const int start = menu->property("currentIndex").toInt();
    EXPECT_TRUE(entries[start].toMap().value(QStringLiteral("checked")).toBool())
        << "the list opens on the checked entry";

    key(Qt::Key_Home);
    EXPECT_EQ(menu->property("currentIndex").toInt(), 0);
    EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), 0);
    key(Qt::Key_Up);
    EXPECT_EQ(menu->property("currentIndex").toInt(), 0) << "stops at the first entry";
    // From 0, thirty steps end at exactly 30, so the separator is not a stop of its own.
    for (int i = 0; i < 30; ++i)
        key(Qt::Key_Down);
    EXPECT_EQ(menu->property("currentIndex").toInt(), 30);
    EXPECT_GT(list->property("contentY").toDouble(), 0) << "the list follows the keys";
    key(Qt::Key_End);
    EXPECT_EQ(menu->property("currentIndex").toInt(), entries.size() - 1);
    // One step back from the end, so Return is seen to take the row the arrows reached: the last
    // but one.
    key(Qt::Key_Up);
    key(Qt::Key_Return);
    EXPECT_EQ(chosen(), entries[entries.size() - 2].toMap().value(QStringLiteral("code")));
    EXPECT_EQ(openList(), nullptr);
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

// The list opens with the checked entry whole in view, wherever it is in the list, and the
// scroll bar beside the rows, not over their ends.
TEST_F(LanguageMenuTest, OpensOnTheWholeCheckedEntryWithTheScrollBarBesideTheRows)
{
    sheet()->setProperty("visible", true);
    scene->render();
    // The three languages lie at different depths of the list, and Vietnamese sorts near its end,
    // so the list has to scroll to show it.
    for (const char* language : {"en", "tr", "vi"}) {
        item("picker")->setProperty("language", QString::fromLatin1(language));
        scene->render();
        click(item("picker"));
        QQuickItem* list = openList();
        ASSERT_TRUE(list) << language;
        QQuickItem* column = nullptr;
        QQuickItem* scrollBar = nullptr;
        // The column and the scroll bar are found by class name, as their C++ classes are not in
        // Qt's public headers.
        for (QQuickItem* child : list->findChildren<QQuickItem*>()) {
            if (child->inherits("QQuickColumn"))
                column = child;
            if (child->inherits("QQuickScrollBar"))
                scrollBar = child;
        }
        ASSERT_TRUE(column && scrollBar) << language;
        const QVariantList entries =
            openMenu()->property("choices").value<QObject*>()->property("entries").toList();
        int checked = -1;
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i].toMap().value(QStringLiteral("checked")).toBool())
                checked = i;
        ASSERT_GE(checked, 0) << language;
        QQuickItem* row = nullptr;
        // A matching index alone is not enough: a child counts as a row only if it carries
        // modelData too.
        for (QQuickItem* child : column->childItems())
            if (child->property("index").toInt() == checked && child->property("modelData").isValid())
                row = child;
        ASSERT_TRUE(row) << language;
        // Measured against the list's visible area, scrolling included, where 0 is the upper edge.
        // A row is 22 high, so top + 22 must not pass the lower edge.
        const double top = row->mapToItem(list, QPointF(0, 0)).y();
        EXPECT_GE(top, 0) << language;
        EXPECT_LE(top + 22, list->height()) << language << ": the checked row is whole";
        EXPECT_GE(scrollBar->mapToItem(list, QPointF(0, 0)).x(), column->width()) << language;
        // The next round opens the list with a click, so this one has to be closed first.
        key(Qt::Key_Escape);
        ASSERT_EQ(openList(), nullptr) << language;
    }
}

TEST_F(LanguageMenuTest, WheelScrollsTheList)
{
    click(item("chip"));
    QQuickItem* list = openList();
    ASSERT_TRUE(list);
    list->setProperty("contentY", 0);
    wheel(list, 2);
    const double scrolled = list->property("contentY").toDouble();
    EXPECT_GT(scrolled, 0);
    // Far more than the list is long, so only the limit decides where it stops: content height
    // less visible height.
    wheel(list, 100);
    const double bottom =
        list->property("contentHeight").toDouble() - list->property("height").toDouble();
    EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), bottom) << "stops at the end";
    wheel(list, -100);
    EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), 0);
    EXPECT_NE(openList(), nullptr) << "scrolling keeps the list open";
}

TEST_F(LanguageMenuTest, EscapeClosesTheListBeforeTheSheetAndAClosingSheetTakesItAlong)
{
    sheet()->setProperty("visible", true);
    scene->render();
    click(item("picker"));
    ASSERT_TRUE(openList());
    key(Qt::Key_Escape);
    EXPECT_EQ(openList(), nullptr);
    EXPECT_TRUE(sheet()->property("visible").toBool()) << "Escape closed the list only";
    // With the list gone, the same key now reaches the sheet and closes it.
    key(Qt::Key_Escape);
    EXPECT_FALSE(sheet()->property("visible").toBool());

    // The sheet goes while its list is open: no list is left floating.
    sheet()->setProperty("visible", true);
    scene->render();
    click(item("picker"));
    ASSERT_TRUE(openList());
    // Hidden by its property, not by a key, so the list has to go because of the sheet.
    sheet()->setProperty("visible", false);
    scene->render();
    EXPECT_EQ(openList(), nullptr);

    // The chip's list closes on Escape too.
    click(item("chip"));
    ASSERT_TRUE(openList());
    key(Qt::Key_Escape);
    EXPECT_EQ(openList(), nullptr);
}

TEST_F(LanguageMenuTest, ChipAtTheWindowsBottomOpensItsListAboveItInsideTheWindow)
{
    QQuickItem* chip = item("chip");
    click(chip);
    QQuickItem* list = openList();
    ASSERT_TRUE(list);
    // The list is only the scrolling part; its parent is the popup's own item, whose edges include
    // any padding, so that is what gets measured.
    QQuickItem* popupItem = list->parentItem();
    ASSERT_TRUE(popupItem);
    const QRectF shown =
        popupItem->mapRectToScene(QRectF(0, 0, popupItem->width(), popupItem->height()));
    EXPECT_LE(shown.bottom(), chip->mapToScene(QPointF(0, 0)).y()) << "above the chip";
    EXPECT_GE(shown.top(), 0);
    EXPECT_GT(shown.height(), 200) << "a list, not a sliver";
}

TEST(VexaLanguagePickerState, MenuOpensWhereItFits)
{
    // Below means control height plus gap: 20 + 4 = 24. Above means minus the list height and the
    // gap: -(300 + 4) = -304. The lowest edge allowed is 600 - 6 = 594, which 590 keeps. When
    // neither side is enough, the larger room decides: 400 - 4 - 6 = 390 above against 594 - 424 =
    // 170 below.
    struct Case {
        double anchorTop, anchorHeight, menuHeight, windowHeight;
        double top; // relative to the control
    };
    const double gap = 4, margin = 6;
    const Case cases[] = {
        {10, 20, 300, 600, 24},    // room below
        {570, 24, 300, 600, -304}, // at the bottom edge: above
        {266, 20, 300, 600, 24},   // exactly fits below (266 + 20 + 4 + 300 = 590)
        {400, 20, 500, 600, -504}, // fits nowhere: above has more room (390 against 170)
        {100, 20, 500, 600, 24},   // fits nowhere: below has more room (470 against 90)
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(VexaLanguagePickerState::menuTop(c.anchorTop, c.anchorHeight, c.menuHeight,
                                                          c.windowHeight, gap, margin),
                         c.top)
            << c.anchorTop << " " << c.menuHeight;
}
