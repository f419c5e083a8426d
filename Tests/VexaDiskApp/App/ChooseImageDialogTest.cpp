// The open panel the studio shows: confirming a folder opens the folder, except in the lock
// resolver's panel, which takes a file or a folder.

#include "../WidgetTestSupport.h"
#include "App/DiskOpenRoute.h"
#include "Platform/DiskModalFileDialog.h"
#include "VexaTestSupport.h"
#include "ViewModels/DiskStudioServices.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

TEST(ChooseImageDialog, EnterOnAFolderOpensItUnlessTheDialogTakesFolders)
{
    vexa::test::widgetApplication();
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"images"_s);
    ASSERT_TRUE(QDir().mkpath(folder));

    const struct {
        DiskStudioFileRequest::Kind kind;
        bool takesFolder;
    } cases[] = {
        {DiskStudioFileRequest::Kind::file, false},
        {DiskStudioFileRequest::Kind::fileOrFolder, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.takesFolder ? "file or folder" : "file");
        DiskStudioFileRequest request;
        request.kind = c.kind;
        if (c.kind == DiskStudioFileRequest::Kind::file)
            request.extensions = DiskOpenRoute::flashImageExtensions();
        const std::unique_ptr<QFileDialog> dialog = detail::fileDialogFor(request);
        // Qt's own dialog (no desktop's native one), as the offscreen test platform shows it.
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        dialog->setDirectory(dir.path());
        dialog->show();
        auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
        ASSERT_NE(name, nullptr);
        name->setText(u"images"_s);
        // What Enter in the name field does: the Open button, which is the dialog's accept().
        QMetaObject::invokeMethod(dialog.get(), "accept");
        if (c.takesFolder) {
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(dialog->selectedFiles(), QStringList{folder});
        } else {
            EXPECT_NE(dialog->result(), QDialog::Accepted) << "the folder is no image";
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(folder).canonicalPath());
        }
        dialog->hide();
    }
}

// Where no desktop dialog shows, Qt's own lists a name as the app shows names elsewhere: a mark
// that reorders text reads as its escape, and the name chosen is the name itself.
TEST(ChooseImageDialog, QtsOwnDialogShowsNamesAsTheAppDoes)
{
    vexa::test::widgetApplication();
    QTemporaryDir dir;
    const QString name = u"rtl\u202egpj.img"_s;
    vexa::test::writeFile(dir.filePath(name), "img");
    DiskStudioFileRequest request;
    request.kind = DiskStudioFileRequest::Kind::file;
    request.extensions = DiskOpenRoute::flashImageExtensions();
    const std::unique_ptr<QFileDialog> dialog = detail::fileDialogFor(request);
    DiskModalFileDialog::showNamesAsElsewhere(*dialog);
    dialog->setDirectory(dir.path());
    dialog->show();
    auto* list = dialog->findChild<QAbstractItemView*>(u"listView"_s);
    ASSERT_NE(list, nullptr);
    QModelIndex row;
    ASSERT_TRUE(vexa::test::processEventsUntil(
        [&] {
            const QModelIndex root = list->rootIndex();
            for (int i = 0; i < list->model()->rowCount(root); ++i)
                if (list->model()->index(i, 0, root).data().toString() == name)
                    row = list->model()->index(i, 0, root);
            return row.isValid();
        },
        20000));
    auto* delegate = qobject_cast<QStyledItemDelegate*>(list->itemDelegateForIndex(row));
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(delegate->displayText(row.data(), QLocale()), u"rtl\\u202egpj.img"_s);
    list->setCurrentIndex(row);
    QMetaObject::invokeMethod(dialog.get(), "accept");
    EXPECT_EQ(dialog->selectedFiles(), QStringList{dir.filePath(name)});
    dialog->hide();
}
