#include "Platform/DiskDialogFrame.h"

#include "Design/Window/VexaWindowChrome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace DiskDialogFrame {

namespace {

constexpr auto mode = VexaUnifiedTitlebarMode::fullHeightSidebar;
const QString titleStripName = u"dialogTitleStrip"_s;

// The strip along the dialog's top edge: the dialog's title in its middle, and a drag on it
// moves the dialog, as a title bar's does.
class TitleStrip final : public QLabel {
public:
    explicit TitleStrip(QDialog* dialog) : QLabel(dialog), dialog_(dialog)
    {
        setObjectName(titleStripName);
        setAlignment(Qt::AlignCenter);
        setTextFormat(Qt::PlainText);
        QFont bold = font();
        bold.setBold(true);
        setFont(bold);
        setText(dialog->windowTitle());
        dialog->installEventFilter(this);
    }

    // The strip's height: the chrome's buttons centred in it.
    static int stripHeight()
    {
        const QRect button = VexaWindowChrome::buttonFrame(VexaWindowChrome::Button::close, mode);
        return 2 * button.top() + button.height();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == dialog_) {
            if (event->type() == QEvent::Resize)
                setGeometry(0, 0, dialog_->width(), stripHeight());
            else if (event->type() == QEvent::WindowTitleChange)
                setText(dialog_->windowTitle());
        }
        return false;
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        movePending_ = event->button() == Qt::LeftButton;
    }
    // The move starts when the pointer moves: a click that stays put hands nothing over.
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!movePending_ || !(event->buttons() & Qt::LeftButton))
            return;
        movePending_ = false;
        if (QWindow* handle = dialog_->windowHandle())
            handle->startSystemMove();
    }
    void mouseReleaseEvent(QMouseEvent*) override { movePending_ = false; }

private:
    QDialog* dialog_;
    bool movePending_ = false;
};

// Frames each dialog as it is first shown (before its window maps).
class Framer final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow())
                frame(dialog);
        return false;
    }
};

} // namespace

void frame(QDialog* dialog)
{
    if (!dialog || dialog->findChild<QLabel*>(titleStripName, Qt::FindDirectChildrenOnly))
        return;
    auto* strip = new TitleStrip(dialog);
    strip->setGeometry(0, 0, dialog->width(), TitleStrip::stripHeight());
    // The dialog may be showing already (its children shown): a child made now is shown here.
    strip->show();
    const QMargins margins = dialog->contentsMargins();
    dialog->setContentsMargins(margins.left(), margins.top() + TitleStrip::stripHeight(),
                               margins.right(), margins.bottom());
    VexaWindowChrome* chrome = VexaWindowChrome::install(dialog);
    chrome->setMode(mode);
    // A dialog is closed, not minimised or zoomed.
    chrome->button(VexaWindowChrome::Button::miniaturize)->hide();
    chrome->button(VexaWindowChrome::Button::zoom)->hide();
}

void frameDialogs()
{
    static Framer* framer = nullptr;
    if (framer || !qApp)
        return;
    framer = new Framer;
    framer->setParent(qApp);
    qApp->installEventFilter(framer);
}

} // namespace DiskDialogFrame
