// The app's own chooser, with a name typed on a file system that takes requests and never
// answers. Exclusive: while the file system hangs, anything on the machine that asks every
// mount waits.

#include "../../WidgetTestSupport.h"
#include "Platform/DiskFileChooser.h"
#include "System/VexaProcessError.h"
#include "VexaTestFuse.h"
#include "VexaTestSupport.h"
#include "ViewModels/DiskStudioServices.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;
using vexa::test::TestFuse;

// Return on the name says that the file system there does not answer, and the chooser stays
// open and working; once the file system answers again, the same Return chooses the file. A
// watchdog makes the file system answer after a while, so that a chooser that waited for it
// fails here rather than hang.
TEST(DiskFileChooserBesideAStalledFileSystem, ANameThereIsToldAsNotAnswering)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::widgetApplication();
    TestFuse fuse(u"hung"_s);
    ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
    const QString image = fuse.mountPoint() + u"/disk.img"_s;
    vexa::test::writeFile(image, "img");
    const auto answerAgain = qScopeGuard([&fuse] { fuse.setMode(TestFuse::Mode::prompt); });

    DiskStudioFileRequest request;
    request.kind = DiskStudioFileRequest::Kind::file;
    const std::unique_ptr<DiskFileChooser> chooser = detail::fileChooserFor(request);
    chooser->show();
    auto* name = chooser->findChild<QLineEdit*>(u"fileNameEdit"_s);
    auto* message = chooser->findChild<QLabel*>(u"message"_s);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(message, nullptr);
    QTest::keyClicks(name, image);

    fuse.setMode(TestFuse::Mode::hang);
    QThread::msleep(1500); // what the kernel keeps of the file system's answers runs out
    std::atomic<bool> released = false;
    std::atomic<bool> done = false;
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            released = true;
            fuse.setMode(TestFuse::Mode::prompt);
        }
    });
    const auto stopWatchdog = qScopeGuard([&] {
        done = true;
        watchdog.join();
    });
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_FALSE(released) << "the chooser waited for the file system";
    EXPECT_EQ(chooser->result(), QDialog::Rejected);
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_TRUE(message->isVisibleTo(chooser.get()));
    EXPECT_TRUE(message->text().contains(image)) << message->text().toStdString();
    EXPECT_TRUE(message->text().contains(VexaProcessError::fileSystemNoAnswer(fuse.mountPoint())))
        << message->text().toStdString();

    fuse.setMode(TestFuse::Mode::prompt);
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(chooser->result(), QDialog::Accepted);
    EXPECT_EQ(chooser->selectedPath(), image);
}
