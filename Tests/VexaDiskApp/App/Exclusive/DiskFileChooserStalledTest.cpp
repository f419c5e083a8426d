// The app's own chooser beside a file system that takes requests and never answers: a name
// typed there, a link into it, a folder of it. Exclusive: while the file system hangs,
// anything on the machine that asks every mount waits.

#include "../../WidgetTestSupport.h"
#include "Platform/DiskFileChooser.h"
#include "System/VexaProcessError.h"
#include "VexaTestEnv.h"
#include "VexaTestFuse.h"
#include "VexaTestSupport.h"
#include "ViewModels/DiskStudioEngines.h"
#include "ViewModels/DiskStudioServices.h"
#include "ViewModels/DiskStudioViewModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using vexa::test::TestFuse;

namespace {

// Makes the file system answer again after half a minute, so that a chooser that waited for it
// fails its test rather than hang it. released(): whether it had to.
class Watchdog {
public:
    explicit Watchdog(TestFuse& fuse)
        : thread_([this, &fuse] {
              for (int i = 0; i < 300 && !done_; ++i)
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              if (!done_) {
                  released_ = true;
                  fuse.setMode(TestFuse::Mode::prompt);
              }
          })
    {
    }
    ~Watchdog()
    {
        done_ = true;
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    bool released() const { return released_; }

private:
    std::atomic<bool> released_ = false;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

// Stalls the file system, and waits until what the kernel keeps of its answers runs out.
void stall(TestFuse& fuse)
{
    fuse.setMode(TestFuse::Mode::hang);
    QThread::msleep(1500);
}

} // namespace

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

    stall(fuse);
    {
        const Watchdog watchdog(fuse);
        QTest::keyClick(name, Qt::Key_Return);
        EXPECT_FALSE(watchdog.released()) << "the chooser waited for the file system";
    }
    EXPECT_EQ(chooser->result(), QDialog::Rejected);
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_TRUE(message->isVisibleTo(chooser.get()));
    EXPECT_TRUE(message->text().contains(image)) << message->text().toStdString();
    EXPECT_TRUE(message->text().contains(VexaProcessError::fileSystemNoAnswer(fuse.mountPoint())))
        << message->text().toStdString();

    // The child left asking the silent file system ends once it answers (only ended children
    // of this process are left, if any); until a Return asks again the chooser keeps its answer,
    // and one Return then chooses the file.
    fuse.setMode(TestFuse::Mode::prompt);
    EXPECT_TRUE(vexa::test::processEventsUntil(
        [] {
            const auto children = vexa::test::childProcesses();
            return std::all_of(children.begin(), children.end(),
                               [](const auto& child) { return child.second == 'Z'; });
        },
        30000))
        << "the child asking the file system did not end once it answered";
    EXPECT_EQ(chooser->result(), QDialog::Rejected);
    EXPECT_TRUE(message->text().contains(VexaProcessError::fileSystemNoAnswer(fuse.mountPoint())))
        << message->text().toStdString();
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(chooser->result(), QDialog::Accepted) << message->text().toStdString();
    EXPECT_EQ(chooser->selectedPath(), image);
}

// A home with a link into the file system: the home is listed, the link among the rest and
// marked as not answering (a link to a folder there, whose kind cannot be known, is kept
// whatever the chooser's name patterns), and the chooser says so, once the link's wait is over;
// its name typed is told as that file system not answering, not the one the link lies on. Home
// is clicked again and again meanwhile, as a person facing an empty list would; the flasher
// inspects and hashes an image all the while. A folder of the file system itself is told as
// not answering too.
TEST(DiskFileChooserBesideAStalledFileSystem, AHomeWithALinkIntoItIsListedAndTheFlasherGoesOn)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::widgetApplication();
    TestFuse fuse(u"hung"_s);
    ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
    const QString share = fuse.mountPoint() + u"/share"_s;
    ASSERT_TRUE(QDir().mkpath(share));
    const vexa::test::TempHome home;
    ASSERT_TRUE(QDir().mkpath(home.path() + u"/Documents"_s));
    vexa::test::writeFile(home.path() + u"/notes.txt"_s, "notes");
    const QString image = home.path() + u"/ubuntu.iso"_s;
    const QByteArray imageBytes = vexa::test::bytePattern(4 * 1024 * 1024);
    vexa::test::writeFile(image, imageBytes);
    ASSERT_EQ(::symlink(QFile::encodeName(share).constData(),
                        QFile::encodeName(home.path() + u"/share"_s).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(home.path() + u"/gone"_s).constData(),
                        QFile::encodeName(home.path() + u"/dangling"_s).constData()),
              0);
    const auto answerAgain = qScopeGuard([&fuse] { fuse.setMode(TestFuse::Mode::prompt); });

    DiskStudioServices services;
    services.engines = std::make_shared<DiskStudioSystemEngines>(DiskStudioSystemEngines::ToolPaths{
        vexa::test::bundleHelper(u"diskutil"_s), vexa::test::bundleHelper(u"osascript"_s),
        vexa::test::bundleHelper(u"hdiutil"_s), vexa::test::bundleHelper(u"vexadisk-flash"_s)});
    DiskStudioViewModel flasher(DiskStudioServices::withDefaults(services));

    DiskFileChooser chooser(DiskFileChooser::Takes::files);
    chooser.setNamePatterns({u"*.iso"_s, u"*.img"_s});
    chooser.show();
    auto* homeButton = chooser.findChild<QToolButton*>(u"homeButton"_s);
    auto* list = chooser.findChild<QListView*>(u"listView"_s);
    auto* message = chooser.findChild<QLabel*>(u"message"_s);
    auto* name = chooser.findChild<QLineEdit*>(u"fileNameEdit"_s);
    ASSERT_TRUE(homeButton && list && message && name);
    const QString notAnswering = VexaProcessError::fileSystemNoAnswer(fuse.mountPoint());

    stall(fuse);
    const Watchdog watchdog(fuse);
    // More times than the machine has cores, which is as wide as any pool of threads is.
    for (int i = 0; i < 2 * QThread::idealThreadCount(); ++i)
        homeButton->click();
    flasher.loadFlashImage(image);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return watchdog.released() ||
                   (!flasher.isComputingHash() && flasher.selectedFlashImage() &&
                    flasher.selectedFlashImage()->sha256Hex);
        },
        60000));
    EXPECT_FALSE(watchdog.released()) << "the flasher waited for the chooser";
    ASSERT_TRUE(flasher.selectedFlashImage() && flasher.selectedFlashImage()->sha256Hex);
    EXPECT_EQ(*flasher.selectedFlashImage()->sha256Hex,
              QString::fromLatin1(
                  QCryptographicHash::hash(imageBytes, QCryptographicHash::Sha256).toHex()));

    EXPECT_TRUE(QTest::qWaitFor([&] { return message->isVisibleTo(&chooser); }, 60000));
    EXPECT_FALSE(watchdog.released()) << "the chooser waited for the file system";
    QStringList listed;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        const QString name = index.data().toString();
        listed << name;
        EXPECT_EQ(index.data(Qt::ToolTipRole).toString(),
                  name == u"share"_s ? notAnswering : QString())
            << name.toStdString();
    }
    listed.sort();
    EXPECT_EQ(listed, (QStringList{u"Documents"_s, u"share"_s, u"ubuntu.iso"_s}));
    EXPECT_EQ(message->text(), u"“share”: "_s + notAnswering + u'.');

    // The link's name typed: the file system its target lies on is named.
    name->setText(u"share"_s);
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_FALSE(watchdog.released()) << "the chooser waited for the file system";
    EXPECT_EQ(chooser.result(), QDialog::Rejected);
    EXPECT_TRUE(message->text().contains(notAnswering)) << message->text().toStdString();

    // A folder of the file system itself.
    chooser.setDirectory(share);
    EXPECT_TRUE(QTest::qWaitFor([&] { return message->isVisibleTo(&chooser); }, 60000));
    EXPECT_FALSE(watchdog.released()) << "the chooser waited for the file system";
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_TRUE(message->text().contains(notAnswering)) << message->text().toStdString();
}
