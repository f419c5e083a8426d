#include "ViewModels/DiskStudioServices.h"

#include "Platform/DiskFileChooser.h"
#include "Platform/DiskKeyHold.h"
#include "Platform/DiskModalFileDialog.h"
#include "Suite/VexaSuiteTelemetryBus.h"
#include "Utilities/VexaAppLogger.h"
#include "Utilities/VexaFileReveal.h"
#include "Utilities/VexaPathBytes.h"
#include "ViewModels/DiskStudioEngines.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <QTimer>

namespace {

// The name patterns ("*.iso") a request's extensions allow; empty: any name.
QStringList namePatternsOf(const DiskStudioFileRequest& request)
{
    QStringList patterns;
    if (request.kind == DiskStudioFileRequest::Kind::file)
        for (const QString& extension : request.extensions)
            patterns << QStringLiteral("*.") + extension;
    return patterns;
}

// The desktop's own file dialog. The keyboard goes back to the app's window the moment it
// closes, with the keys typed on the way (what comes up for the path takes them: a passphrase
// sheet).
class DesktopFileDialog final : public QFileDialog {
public:
    void done(int result) override
    {
        DiskKeyHold::start(this);
        QFileDialog::done(result);
    }
};

// The desktop's own file dialog for a request for a file or a folder (its dialogs take one or
// the other).
std::unique_ptr<QFileDialog> desktopFileDialogFor(const DiskStudioFileRequest& request)
{
    auto dialog = std::make_unique<DesktopFileDialog>();
    dialog->setDirectory(QDir::homePath());
    if (request.kind == DiskStudioFileRequest::Kind::folder) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFile);
        if (const QStringList patterns = namePatternsOf(request); !patterns.isEmpty())
            dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    if (!request.prompt.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, request.prompt);
    return dialog;
}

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

// Runs `dialog` over the app's window; whether a choice was made.
bool runOverTheApp(QDialog& dialog)
{
    // Transient for the app's window: the desktop keeps it over that window (a tiling one
    // floats it there instead of giving it a tile of its own).
    if (QWidget* parent = dialogParent())
        dialog.setParent(parent, dialog.windowFlags());
    return DiskModalFileDialog::run(dialog) == QDialog::Accepted;
}

std::optional<QString> chooseWithFileDialog(const DiskStudioFileRequest& request)
{
    // A file dialog needs a widget application; without one nothing can be chosen.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    // The desktop's dialogs take a file or a folder, never either: a request for either gets
    // the app's own chooser, as does every request where the desktop has no dialog.
    if (request.kind == DiskStudioFileRequest::Kind::fileOrFolder ||
        !DiskModalFileDialog::desktopHasFileDialog()) {
        const std::unique_ptr<DiskFileChooser> chooser = detail::fileChooserFor(request);
        if (!runOverTheApp(*chooser))
            return std::nullopt;
        return chooser->selectedPath();
    }
    const std::unique_ptr<QFileDialog> dialog = desktopFileDialogFor(request);
    if (!runOverTheApp(*dialog))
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

std::unique_ptr<DiskFileChooser> detail::fileChooserFor(const DiskStudioFileRequest& request)
{
    using Takes = DiskFileChooser::Takes;
    auto chooser = std::make_unique<DiskFileChooser>(
        request.kind == DiskStudioFileRequest::Kind::folder ? Takes::folders
        : request.kind == DiskStudioFileRequest::Kind::file ? Takes::files
                                                            : Takes::filesOrFolders);
    chooser->setNamePatterns(namePatternsOf(request));
    chooser->setAcceptTitle(request.prompt);
    chooser->setDirectory(QDir::homePath());
    return chooser;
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
