#include "Platform/DiskKeyHold.h"

#include "../WidgetTestSupport.h"

#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

using namespace Qt::StringLiterals;

// A chooser just shown over the studio, while the desktop keeps the keyboard with the studio a
// moment longer: the keys sent to it meanwhile would reach no item of it (its field takes the
// keyboard only once it is active). Held, they reach its field in the order typed once it is
// active; typed after that, they go on behind them.
TEST(DiskKeyHold, KeysForAWindowNotActiveYetReachItOnceItIs)
{
    vexa::test::widgetApplication();
    QWidget studio;
    studio.resize(400, 300);
    studio.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&studio));
    QDialog chooser(&studio);
    auto* field = new QLineEdit(&chooser);
    (new QVBoxLayout(&chooser))->addWidget(field);
    chooser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    // The desktop has not given the chooser the keyboard yet.
    studio.windowHandle()->requestActivate();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == studio.windowHandle(); }));

    DiskKeyHold::untilActive(&chooser);
    for (const char key : {'k', 'a', 's', 'a'})
        QTest::keyClick(chooser.windowHandle(), key);
    QCoreApplication::processEvents();
    EXPECT_EQ(field->text(), QString()) << "typed into a window that is not active";

    chooser.windowHandle()->requestActivate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == u"kasa"_s; }))
        << field->text().toStdString();
    for (const char key : {'1', '2'})
        QTest::keyClick(chooser.windowHandle(), key);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == u"kasa12"_s; }))
        << field->text().toStdString();
}
