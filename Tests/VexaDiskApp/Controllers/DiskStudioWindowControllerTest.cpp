#include "Controllers/DiskStudioWindowController.h"

#include "ControllerTestSupport.h"
#include "Utilities/VexaUserDefaults.h"

#include <QLabel>
#include <QMenuBar>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QTest>

using namespace Qt::StringLiterals;
using vexa::test::studio::Studio;

TEST(DiskStudioWindowController, BuildsTheWindowOnceAndKeepsItWhenClosed)
{
    Studio studio;
    int built = 0;
    DiskStudioWindowController controller(studio.vm(), [&](DiskStudioViewModel&) {
        ++built;
        return new QLabel(u"content"_s);
    });
    EXPECT_EQ(controller.window(), nullptr) << "no window before the first request";
    EXPECT_EQ(built, 0);

    QMainWindow* window = controller.ensureWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible()) << "the caller shows it";
    EXPECT_EQ(window->windowTitle(), u"VexaDisk — by CorvantOn"_s);
    QPointer<QWidget> content = window->centralWidget();

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(window->close());
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.ensureWindow(), window) << "the same window, not a new one";
    EXPECT_EQ(window->centralWidget(), content.data()) << "with the same screens";
    EXPECT_EQ(built, 1);
}

TEST(DiskStudioWindowController, OpensCentredAtItsSizeAndCannotShrinkBelowTheMinimum)
{
    Studio studio;
    DiskStudioWindowController controller(studio.vm(),
                                          [](DiskStudioViewModel&) { return new QLabel; });
    QMainWindow* window = controller.ensureWindow();
    EXPECT_EQ(window->centralWidget()->size(), QSize(1280, 820)) << "the content's size";
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->geometry().center(), screen.center());

    window->show();
    window->resize(400, 300);
    QCoreApplication::processEvents();
    EXPECT_GE(window->centralWidget()->width(), 1020);
    EXPECT_GE(window->centralWidget()->height(), 660);
    window->close();
}

TEST(DiskStudioWindowController, FrameIsSavedUnderTheAutosaveNameAndRestored)
{
    Studio studio; // a private home: private user defaults
    QRect frame;
    {
        DiskStudioWindowController controller(studio.vm(),
                                              [](DiskStudioViewModel&) { return new QLabel; });
        QMainWindow* window = controller.ensureWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->setGeometry(40, 50, 1500, 900);
        QCoreApplication::processEvents();
        frame = window->geometry();
        window->close(); // saves
    }
    const auto saved =
        VexaUserDefaults::standard().data(u"NSWindow Frame com.corvanton.vexadisk.studioWindow"_s);
    ASSERT_TRUE(saved.has_value());

    DiskStudioWindowController next(studio.vm(), [](DiskStudioViewModel&) { return new QLabel; });
    EXPECT_EQ(next.ensureWindow()->geometry(), frame) << "the last frame comes back";

    // A frame that cannot be read is no frame: centred at the standard size.
    VexaUserDefaults::standard().setValue(u"NSWindow Frame com.corvanton.vexadisk.studioWindow"_s,
                                          QByteArray("garbage"));
    DiskStudioWindowController fresh(studio.vm(), [](DiskStudioViewModel&) { return new QLabel; });
    EXPECT_EQ(fresh.ensureWindow()->centralWidget()->size(), QSize(1280, 820));
}

TEST(DiskStudioWindowController, IsDarkWhateverTheDesktopsColours)
{
    Studio studio;
    const QPalette before = QApplication::palette();
    QPalette light = before;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    QApplication::setPalette(light);
    DiskStudioWindowController controller(studio.vm(),
                                          [](DiskStudioViewModel&) { return new QLabel; });
    auto* menuBar = new QMenuBar;
    menuBar->addMenu(u"File"_s);
    controller.setMenuBar(menuBar);
    QMainWindow* window = controller.ensureWindow();
    EXPECT_EQ(window->menuBar(), menuBar) << "the app's menu sits on the window";
    EXPECT_LT(window->palette().color(QPalette::Window).lightness(), 64);
    EXPECT_GT(window->palette().color(QPalette::WindowText).lightness(), 192);
    EXPECT_LT(menuBar->palette().color(QPalette::Window).lightness(), 64);
    EXPECT_EQ(window->centralWidget()->size(), QSize(1280, 820)) << "the menu comes on top";
    QApplication::setPalette(before);
}

TEST(DiskStudioWindowController, PlaceholderViewLoads)
{
    Studio studio;
    DiskStudioWindowController controller(studio.vm());
    QMainWindow* window = controller.ensureWindow();
    auto* quick = qobject_cast<QQuickWidget*>(window->centralWidget());
    ASSERT_NE(quick, nullptr);
    ASSERT_NE(quick->rootObject(), nullptr) << "the view loads";
    EXPECT_EQ(quick->rootObject()->property("viewModel").value<QObject*>(), &studio.vm());
}
