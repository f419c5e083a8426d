// Scenes of the app's own file chooser (Sources/VexaDiskApp/Platform/DiskFileChooser), shown
// where the desktop has no file dialog: a folder with a name that is no UTF-8 and one with a
// mark that reorders text, as the flasher's chooser lists it; the lock resolver's, framed as on
// GNOME; and a name typed that is not there.

#include "VexaScreenshots.h"

#include "App/DiskOpenRoute.h"
#include "Platform/DiskDialogFrame.h"
#include "Platform/DiskFileChooser.h"
#include "ViewModels/DiskStudioServices.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

// A folder "Images" in a folder of its own, with a few entries, named by their bytes; removed
// with all of them.
class ChooserFolder {
public:
    ChooserFolder()
    {
        ::mkdir(bytes().constData(), 0755);
        for (const char* name : {"/Archive", "/Old Backups"})
            ::mkdir((bytes() + name).constData(), 0755);
        for (const QByteArray& name :
             {QByteArray("/caf\xff.img"), QByteArray("/debian-12.iso"), QByteArray("/notes.txt"),
              QByteArray("/rtl\u202egpj.img"), QByteArray("/ubuntu-24.04-desktop-amd64.iso")}) {
            const int fd = ::open((bytes() + name).constData(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    }
    ~ChooserFolder() { std::filesystem::remove_all(temp_.path().toStdString()); }
    QString path() const { return temp_.filePath(QStringLiteral("Images")); }

private:
    QByteArray bytes() const { return QFile::encodeName(path()); }
    QTemporaryDir temp_;
};

// The chooser for `request` in `folder`, shown with its folder read.
std::unique_ptr<DiskFileChooser> shownChooser(const DiskStudioFileRequest& request,
                                              const ChooserFolder& folder)
{
    std::unique_ptr<DiskFileChooser> chooser = detail::fileChooserFor(request);
    chooser->setDirectory(folder.path());
    chooser->show();
    auto* list = chooser->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    const QDeadlineTimer deadline(5000);
    while (list->model()->rowCount() == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return chooser;
}

DiskStudioFileRequest flasherRequest()
{
    DiskStudioFileRequest request;
    request.kind = DiskStudioFileRequest::Kind::file;
    request.extensions = DiskOpenRoute::flashImageExtensions();
    return request;
}

} // namespace

VEXA_SCREENSHOT("file-chooser", "flasher", "picked", VexaScreenshotLanguages::englishAndTurkish)
{
    const ChooserFolder folder;
    const auto chooser = shownChooser(flasherRequest(), folder);
    auto* list = chooser->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    const QModelIndexList row = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole,
                                                     QStringLiteral("caf\\xff.img"));
    if (!row.isEmpty())
        list->setCurrentIndex(row.first());
    return context.grab(*chooser);
}

VEXA_SCREENSHOT("file-chooser", "locks", "framed", VexaScreenshotLanguages::englishAndTurkish)
{
    const ChooserFolder folder;
    DiskStudioFileRequest request;
    request.kind = DiskStudioFileRequest::Kind::fileOrFolder;
    request.prompt = context.language == VexaLanguage::tr ? QStringLiteral("Kilitleri Tara")
                                                          : QStringLiteral("Inspect Locks");
    const auto chooser = shownChooser(request, folder);
    DiskDialogFrame::frame(chooser.get());
    return context.grab(*chooser);
}

VEXA_SCREENSHOT("file-chooser", "flasher", "not-found", VexaScreenshotLanguages::englishAndTurkish)
{
    const ChooserFolder folder;
    const auto chooser = shownChooser(flasherRequest(), folder);
    auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    name->setText(QStringLiteral("fedora-40.iso"));
    chooser->accept();
    return context.grab(*chooser);
}
