/*
 * Parks a window's keyboard focus on an invisible child of its content view until Tab or Shift-Tab
 * is pressed. Installation reuses or creates that child and focuses it only when the window has no
 * focus widget; its event handler then passes the focus to the content view.
 */
#include "VexaInitialFocusSinkView.h"

#include "VexaWindowSupport.h"

#include <QKeyEvent>

using namespace Qt::StringLiterals;

VexaInitialFocusSinkView::VexaInitialFocusSinkView(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"vexaInitialFocusSink"_s);
    // Focus reaches it only by setFocus(), never by Tab or a click.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool VexaInitialFocusSinkView::event(QEvent* event)
{
    // Tab is caught in event() because QWidget::event() spends it on moving the focus before
    // keyPressEvent() would see it.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            if (QWidget* content = vexaWindowContentView(window()); content && parentWidget())
                content->setFocus(key == Qt::Key_Tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

VexaInitialFocusSinkView* vexaInstallInitialFocusSinkIfNeeded(QWidget* window)
{
    QWidget* content = vexaWindowContentView(window);
    if (!content)
        return nullptr;
    auto* sink =
        content->findChild<VexaInitialFocusSinkView*>(QString(), Qt::FindDirectChildrenOnly);
    if (!sink) {
        sink = new VexaInitialFocusSinkView(content);
        sink->setGeometry(0, 0, 0, 0);
        sink->setVisible(true);
        sink->raise();
    }
    if (!window->focusWidget())
        sink->setFocus(Qt::OtherFocusReason);
    return sink;
}
