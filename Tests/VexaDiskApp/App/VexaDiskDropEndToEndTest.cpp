// Files dragged from the desktop onto the built app's studio window, under a real X session:
// the drop goes through the X drag-and-drop protocol, and what the window shows afterwards is
// read through the accessibility bus, as a screen reader would.

#include "DesktopDropSupport.h"
#include "ShownStudio.h"

#include "VexaTestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using vexa::test::ScopedEnv;
using vexa::test::app::DesktopSession;
using vexa::test::app::ShownStudio;
using vexa::test::app::XdndSource;

namespace {

const QString flasherTitle = u"Bootable ISO / USB Image Flasher"_s;
const QString lockResolverTitle = u"Volume & Folder Lock Resolver"_s;
const QString dropHint = u"Drop .iso / .img / .dmg to flash, or drop a folder to inspect locks"_s;

bool anyEndsWith(const QStringList& names, const QString& tail)
{
    return std::any_of(names.cbegin(), names.cend(),
                       [&](const QString& name) { return name.endsWith(tail); });
}

} // namespace

TEST(VexaDiskDropEndToEnd, ImagesGoToTheFlasherOtherFilesToTheLockResolverWebAddressesNowhere)
{
    // The app publishes its interface on the accessibility bus for the test to read.
    ScopedEnv accessibility("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", QByteArray("1"));
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    ShownStudio screen(session);
    QString error;
    ASSERT_TRUE(screen.open(&error)) << error.toStdString();
    const QString studio = screen.window();
    const QString unreadable = screen.unreadable();
    VEXA_REQUIRE(unreadable.isEmpty(), unreadable.toStdString());
    ASSERT_TRUE(screen.shows([](const QStringList& names) { return !names.isEmpty(); }))
        << "the app's interface is not on the accessibility bus";
    EXPECT_FALSE(screen.shown().contains(flasherTitle)) << "the studio opens on the drives";

    QTemporaryDir files;
    const QString image = files.filePath(u"rescue stick.img"_s);
    const QString notes = files.filePath(u"notes.txt"_s);
    for (const QString& path : {image, notes}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64 * 1024, 'v'));
    }
    XdndSource desktop(session.display());
    ASSERT_TRUE(desktop.isValid());

    // A web address is refused while it hovers; nothing changes.
    XdndSource::Outcome web = desktop.drop(studio, {QUrl(u"https://example.org/debian.iso"_s)});
    EXPECT_TRUE(web.error.isEmpty()) << web.error.toStdString();
    EXPECT_FALSE(web.accepted);
    EXPECT_FALSE(web.dropped);
    ASSERT_TRUE(screen.shows([](const QStringList&) { return true; }));
    EXPECT_FALSE(screen.shown().contains(flasherTitle));
    EXPECT_FALSE(screen.shown().contains(dropHint)) << "the highlight is gone with the drag";

    // A local image is taken and shown in the flasher: its name, and its path in the facts.
    XdndSource::Outcome dropped = desktop.drop(studio, {QUrl::fromLocalFile(image)});
    EXPECT_TRUE(dropped.error.isEmpty()) << dropped.error.toStdString();
    EXPECT_TRUE(dropped.accepted);
    EXPECT_TRUE(dropped.finished);
    EXPECT_TRUE(dropped.finishedAccepted);
    EXPECT_TRUE(screen.shows([&](const QStringList& names) {
        return names.contains(flasherTitle) && names.contains(u"rescue stick.img"_s) &&
               anyEndsWith(names, u" · "_s + image);
    })) << screen.shownText();
    EXPECT_FALSE(screen.shown().contains(dropHint)) << "the highlight is gone after the drop";

    // Any other file opens the lock resolver on it.
    dropped = desktop.drop(studio, {QUrl::fromLocalFile(notes)});
    EXPECT_TRUE(dropped.accepted);
    EXPECT_TRUE(dropped.finishedAccepted);
    EXPECT_TRUE(screen.shows([&](const QStringList& names) {
        return names.contains(lockResolverTitle) && !names.contains(flasherTitle);
    })) << screen.shownText();

    EXPECT_EQ(session.app().state(), QProcess::Running) << session.appOutput().toStdString();
}
