#include "ViewModels/DiskStudioServices.h"

#include "Platform/DiskDialogModality.h"
#include "Suite/VexaSuiteTelemetryBus.h"
#include "Utilities/VexaAppLogger.h"
#include "Utilities/VexaFileReveal.h"
#include "Utilities/VexaPathBytes.h"
#include "ViewModels/DiskKeyHold.h"
#include "ViewModels/DiskStudioEngines.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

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

// While it lives, the app's windows other than `dialog` (and its pop-ups) take no input, and the
// keys the window system sends them go to `dialog`: a Wayland compositor gives the keyboard to
// any window the user clicks, the studio's among them, and Qt drops the keys of a window a modal
// dialog blocks, so that the keyboard would be nowhere until the user found the dialog again.
class KeysToDialog final : public QObject {
public:
    explicit KeysToDialog(QDialog* dialog) : dialog_(dialog)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        // What the window system sends arrives at a window first.
        auto* window = qobject_cast<QWindow*>(receiver);
        if (!window || !dialog_ || !dialog_->isVisible() || !dialog_->windowHandle() ||
            window == dialog_->windowHandle() ||
            dialog_->windowHandle()->isAncestorOf(window, QWindow::IncludeTransients) ||
            window->type() == Qt::Popup || window->type() == Qt::ToolTip)
            return false;
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // The dialog's field takes the key as typed: no shortcut of the window behind it
            // (which would open another dialog over this one).
            QCoreApplication::sendEvent(dialog_->windowHandle(), event);
            event->accept();
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            QCoreApplication::sendEvent(dialog_->windowHandle(), event);
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::InputMethod:
            return true;
        case QEvent::Close:
            // The window system's close (the window's close button) waits for the dialog, as
            // it does for any window a modal dialog blocks.
            if (event->spontaneous()) {
                event->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    QPointer<QDialog> dialog_;
};

// Whether `dialog` shows as the desktop's own file dialog (GTK's, through Qt's platform theme)
// rather than as a window of Qt's: the desktop keeps that one modal by its own means.
bool isDesktopsOwn(const QFileDialog& dialog)
{
    const QPlatformTheme* theme = QGuiApplicationPrivate::platformTheme();
    return !dialog.testOption(QFileDialog::DontUseNativeDialog) &&
           !QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs) && theme &&
           theme->usePlatformNativeDialog(QPlatformTheme::FileDialog);
}

// Runs `dialog` until it closes; its result. Under X11 the window manager keeps the keyboard in a
// modal dialog; a Wayland compositor knows nothing of Qt's modality, so there the dialog guards
// the app's other windows itself and takes the keys they are sent (KeysToDialog), and tells the
// compositor that it is modal where the compositor has a way to hear it (GNOME Shell's).
int runModal(QFileDialog& dialog)
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ||
        isDesktopsOwn(dialog))
        return dialog.exec();
    const KeysToDialog keys(&dialog);
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.show();
    DiskDialogModality::markModal(dialog.windowHandle());
    loop.exec(QEventLoop::DialogExec);
    return dialog.result();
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
    if (runModal(*dialog) != QDialog::Accepted)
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
