#include "Platform/DiskModalFileDialog.h"

#include "Platform/DiskDialogModality.h"
#include "Platform/DiskKeysOfGoneSurfaces.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

namespace {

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

// Whether `dialog` shows as the desktop's own file dialog rather than as a window of Qt's.
bool isDesktopsOwn(const QDialog& dialog)
{
    const auto* fileDialog = qobject_cast<const QFileDialog*>(&dialog);
    return fileDialog && !fileDialog->testOption(QFileDialog::DontUseNativeDialog) &&
           DiskModalFileDialog::desktopHasFileDialog();
}

} // namespace

bool DiskModalFileDialog::desktopHasFileDialog()
{
    const QPlatformTheme* theme = QGuiApplicationPrivate::platformTheme();
    return !QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs) && theme &&
           theme->usePlatformNativeDialog(QPlatformTheme::FileDialog);
}

int DiskModalFileDialog::run(QDialog& dialog)
{
    if (isDesktopsOwn(dialog))
        return dialog.exec();
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return dialog.exec();
    const KeysToDialog keys(&dialog);
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.show();
    DiskDialogModality::markModal(dialog.windowHandle());
    DiskKeysOfGoneSurfaces::watch(&dialog);
    loop.exec(QEventLoop::DialogExec);
    return dialog.result();
}
