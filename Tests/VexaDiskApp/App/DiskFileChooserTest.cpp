// The open panel the studio shows where the desktop has no file dialog of its own: the app's
// own chooser, which lists every entry of a folder, whatever bytes its name is made of.

#include "Platform/DiskFileChooser.h"
#include "../WidgetTestSupport.h"
#include "App/DiskOpenRoute.h"
#include "Utilities/VexaPathBytes.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"
#include "ViewModels/DiskStudioServices.h"

#include <QAbstractItemView>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Makes the file or folder at `path`, given by its bytes.
void makeFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_EQ(::write(fd, "img", 3), 3);
    ::close(fd);
}
void makeFolder(const QByteArray& path)
{
    ASSERT_EQ(::mkdir(path.constData(), 0755), 0) << path.toStdString();
}

// The texts of the rows `chooser` lists, once it has read its folder.
QStringList rowsOf(DiskFileChooser& chooser)
{
    auto* list = chooser.findChild<QAbstractItemView*>(u"listView"_s);
    QStringList rows;
    vexa::test::processEventsUntil([&] { return list->model()->rowCount() > 0; });
    for (int i = 0; i < list->model()->rowCount(); ++i)
        rows << list->model()->index(i, 0).data().toString();
    return rows;
}

// Makes `row` (as shown) the list's current row and presses Return there.
void pressReturnOn(DiskFileChooser& chooser, const QString& row)
{
    auto* list = chooser.findChild<QAbstractItemView*>(u"listView"_s);
    const QModelIndexList found =
        list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, row, 1, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << row.toStdString();
    list->setFocus();
    list->setCurrentIndex(found.first());
    QTest::keyClick(list, Qt::Key_Return);
}

} // namespace

// A folder holding a file whose name is no UTF-8 (a byte 0xFF), a name with a mark that
// reorders text, a hidden file, a file of another type, and a folder whose name is no UTF-8
// either. The studio's chooser (the app's own, the offscreen platform having no desktop dialog)
// lists the folders first, then the images, each name as the app shows names from elsewhere,
// opens the folder with the odd name, and hands on the chosen file's path with all its bytes.
TEST(DiskFileChooser, ListsEveryEntryAsTheAppShowsNamesAndHandsOnTheBytesChosen)
{
    vexa::test::widgetApplication();
    QTemporaryDir dir;
    const QByteArray top = QFile::encodeName(dir.path());
    // Qt's own removal passes over the names that are no UTF-8.
    const auto removeAll = qScopeGuard([&] { std::filesystem::remove_all(top.toStdString()); });
    makeFolder(top + "/images");
    makeFolder(top + "/old\xfe");
    makeFile(top + "/old\xfe/caf\xff.img");
    makeFile(top + "/caf\xff.img");
    makeFile(top + "/disk.iso");
    makeFile(top + "/notes.txt");
    makeFile(top + "/.hidden.img");
    makeFile(top + "/rtl\u202egpj.img"_ba);
    // The chooser opens in the home folder.
    const vexa::test::ScopedEnv home("HOME", top);

    QStringList listed;
    QStringList listedInside;
    bool shown = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<DiskFileChooser*>(QApplication::activeModalWidget());
        if (!chooser || shown)
            return;
        shown = true;
        listed = rowsOf(*chooser);
        pressReturnOn(*chooser, u"old\\xfe"_s);
        listedInside = rowsOf(*chooser);
        pressReturnOn(*chooser, u"caf\\xff.img"_s);
        // Whatever went wrong, the chooser closes.
        if (chooser->isVisible())
            chooser->reject();
    });
    poll.start();
    DiskStudioFileRequest request;
    request.kind = DiskStudioFileRequest::Kind::file;
    request.extensions = DiskOpenRoute::flashImageExtensions();
    const std::optional<QString> chosen = DiskStudioServices::withDefaults({}).chooseFile(request);

    EXPECT_EQ(listed.join(u" | "_s).toStdString(),
              R"(images | old\xfe | caf\xff.img | disk.iso | rtl\u202egpj.img)");
    EXPECT_EQ(listedInside.join(u" | "_s).toStdString(), R"(caf\xff.img)");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(detail::encodeUtf8Losslessly(*chosen), top + "/old\xfe/caf\xff.img");
    // Carried as a dropped path or one from the command line reaches the engines: each such
    // byte as the lone surrogate U+DC00 + byte.
    EXPECT_EQ(*chosen,
              dir.path() + u"/old"_s + QChar(0xDCFE) + u"/caf"_s + QChar(0xDCFF) + u".img"_s);
}

// The name field: what Return does with a name typed there, for each kind of request.
TEST(DiskFileChooser, ReturnInTheNameFieldOpensAFolderOrChoosesWhatTheRequestTakes)
{
    vexa::test::widgetApplication();
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"images"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    vexa::test::writeFile(dir.filePath(u"disk.iso"_s), "iso");
    const QByteArray top = QFile::encodeName(dir.path());
    makeFile(top + "/caf\xff.img");
    const auto removeAll = qScopeGuard([&] { std::filesystem::remove_all(top.toStdString()); });
    const vexa::test::ScopedEnv home("HOME", top);

    using Kind = DiskStudioFileRequest::Kind;
    const struct {
        const char* what;
        Kind kind;
        QString typed;
        QString chosen;   // empty: nothing chosen
        QString openedIn; // the folder shown afterwards
        bool told;        // a message under the list
    } cases[] = {
        {"a folder, asked for a file, opens", Kind::file, u"images"_s, {}, folder, false},
        {"a folder, asked for either, is chosen",
         Kind::fileOrFolder,
         u"images"_s,
         folder,
         {},
         false},
        {"a folder, asked for a folder, is chosen", Kind::folder, u"images"_s, folder, {}, false},
        {"a folder with a slash opens", Kind::fileOrFolder, u"images/"_s, {}, folder, false},
        {"a file, asked for a file",
         Kind::file,
         u"disk.iso"_s,
         dir.filePath(u"disk.iso"_s),
         {},
         false},
        {"a path from the home",
         Kind::fileOrFolder,
         u"~/disk.iso"_s,
         dir.filePath(u"disk.iso"_s),
         {},
         false},
        {"an absolute path",
         Kind::file,
         dir.filePath(u"disk.iso"_s),
         dir.filePath(u"disk.iso"_s),
         {},
         false},
        {"a name typed as the list shows it",
         Kind::file,
         u"caf\\xff.img"_s,
         dir.path() + u"/caf"_s + QChar(0xDCFF) + u".img"_s,
         {},
         false},
        {"a file, asked for a folder", Kind::folder, u"disk.iso"_s, {}, dir.path(), true},
        {"nothing there", Kind::file, u"missing.iso"_s, {}, dir.path(), true},
        {"nothing typed, asked for a folder: the folder shown",
         Kind::folder,
         {},
         dir.path(),
         {},
         false},
        {"nothing typed, asked for a file", Kind::file, {}, {}, dir.path(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DiskStudioFileRequest request;
        request.kind = c.kind;
        const std::unique_ptr<DiskFileChooser> chooser = detail::fileChooserFor(request);
        chooser->show();
        ASSERT_EQ(chooser->directory(), dir.path());
        ASSERT_FALSE(rowsOf(*chooser).isEmpty());
        auto* name = chooser->findChild<QLineEdit*>(u"fileNameEdit"_s);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(chooser->focusWidget(), name) << "the keys go elsewhere";
        QTest::keyClicks(name, c.typed);
        QTest::keyClick(name, Qt::Key_Return);
        EXPECT_EQ(chooser->result() == QDialog::Accepted, !c.chosen.isEmpty());
        EXPECT_EQ(chooser->selectedPath(), c.chosen);
        if (c.chosen.isEmpty()) {
            EXPECT_TRUE(chooser->isVisible());
            EXPECT_EQ(chooser->directory(), c.openedIn);
            EXPECT_EQ(chooser->findChild<QLabel*>(u"message"_s)->isVisibleTo(chooser.get()),
                      c.told);
        }
        chooser->hide();
    }
}

// Hidden entries (a name beginning with a dot) are listed once asked for, and go again.
TEST(DiskFileChooser, ListsHiddenEntriesWhenAsked)
{
    vexa::test::widgetApplication();
    QTemporaryDir dir;
    vexa::test::writeFile(dir.filePath(u".hidden.img"_s), "img");
    vexa::test::writeFile(dir.filePath(u"disk.img"_s), "img");
    const vexa::test::ScopedEnv home("HOME", QFile::encodeName(dir.path()));
    const std::unique_ptr<DiskFileChooser> chooser = detail::fileChooserFor({});
    chooser->show();
    EXPECT_EQ(rowsOf(*chooser).join(u" | "_s).toStdString(), "disk.img");
    auto* list = chooser->findChild<QAbstractItemView*>(u"listView"_s);
    ASSERT_EQ(list->actions().size(), 1);
    QAction* showHidden = list->actions().first();
    EXPECT_EQ(showHidden->shortcut(), QKeySequence(u"Ctrl+H"_s));
    showHidden->trigger();
    EXPECT_EQ(rowsOf(*chooser).join(u" | "_s).toStdString(), ".hidden.img | disk.img");
    showHidden->trigger();
    EXPECT_EQ(rowsOf(*chooser).join(u" | "_s).toStdString(), "disk.img");
}
