#include "ViewModels/DiskStudioServices.h"

#include "Platform/DiskModalFileDialog.h"
#include "Suite/VexaSuiteTelemetryBus.h"
#include "Utilities/VexaAppLogger.h"
#include "Utilities/VexaFileReveal.h"
#include "Utilities/VexaPathBytes.h"
#include "Platform/DiskKeyHold.h"
#include "ViewModels/DiskStudioEngines.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QTimer>

namespace {

// A file dialog that, asked for a file or a folder, takes a folder it is confirmed with instead
// of opening it. Asked for a file, confirming a folder opens the folder, as any file dialog does.
class FileOrFolderDialog final : public QFileDialog {
public:
    explicit FileOrFolderDialog(bool takesFolders) : takesFolders_(takesFolders) {}

    // The keyboard goes back to the app's window the moment the dialog closes, with the keys
    // typed on the way (what comes up for the path takes them: a passphrase sheet).
    void done(int result) override
    {
        DiskKeyHold::start(this);
        QFileDialog::done(result);
    }

protected:
    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (takesFolders_ && chosen.size() == 1 && QFileInfo(chosen.first()).isDir()) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }

private:
    bool takesFolders_;
};

// The window a dialog of the app belongs to: the shown main window (the studio's), the active
// one first; none when the app shows none (a pop-up that closes once the dialog takes the focus
// is no parent).
QWidget* dialogParent()
{
    QWidget* active = QApplication::activeWindow();
    if (qobject_cast<QMainWindow*>(active))
        return active;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<QMainWindow*>(widget))
            return widget;
    }
    return nullptr;
}

std::optional<QString> chooseWithFileDialog(const DiskStudioFileRequest& request)
{
    // A file dialog needs a widget application; without one nothing can be chosen.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    const std::unique_ptr<QFileDialog> dialog = detail::fileDialogFor(request);
    // Transient for the app's window: the desktop keeps it over that window (a tiling one
    // floats it there instead of giving it a tile of its own).
    if (QWidget* parent = dialogParent())
        dialog->setParent(parent, dialog->windowFlags());
    if (DiskModalFileDialog::run(*dialog) != QDialog::Accepted)
        return std::nullopt;
    // By its URL: the desktop's own dialog gives each byte of the path there, also one that is
    // no UTF-8, which the dialog's file names would have lost.
    const QList<QUrl> chosen = dialog->selectedUrls();
    const QString path = chosen.size() == 1 ? vexaLocalFilePath(chosen.first()) : QString();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace

std::unique_ptr<QFileDialog> detail::fileDialogFor(const DiskStudioFileRequest& request)
{
    auto dialog = std::make_unique<FileOrFolderDialog>(request.kind ==
                                                       DiskStudioFileRequest::Kind::fileOrFolder);
    dialog->setOption(QFileDialog::DontUseNativeDialog,
                      request.kind == DiskStudioFileRequest::Kind::fileOrFolder);
    dialog->setDirectory(QDir::homePath());
    switch (request.kind) {
    case DiskStudioFileRequest::Kind::folder:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        break;
    case DiskStudioFileRequest::Kind::file:
        dialog->setFileMode(QFileDialog::ExistingFile);
        if (!request.extensions.isEmpty()) {
            QStringList patterns;
            for (const QString& extension : request.extensions)
                patterns << QStringLiteral("*.") + extension;
            dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
        }
        break;
    case DiskStudioFileRequest::Kind::fileOrFolder:
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    }
    if (!request.prompt.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, request.prompt);
    return dialog;
}

DiskStudioServices DiskStudioServices::withDefaults(DiskStudioServices services)
{
    if (!services.engines)
        services.engines = std::make_shared<DiskStudioSystemEngines>();
    if (!services.now)
        services.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!services.schedule)
        services.schedule = [](int milliseconds, QObject* context, std::function<void()> callback) {
            QTimer::singleShot(milliseconds, context, std::move(callback));
        };
    if (!services.chooseFile)
        services.chooseFile = chooseWithFileDialog;
    if (!services.revealInFileManager)
        services.revealInFileManager = VexaFileReveal::reveal;
    if (!services.logger)
        services.logger = &VexaAppLogger::shared(QStringLiteral("VexaDisk"));
    if (!services.telemetry)
        services.telemetry = &VexaSuiteTelemetryBus::shared();
    return services;
}
