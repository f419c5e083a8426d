#include "VexaWindowDragArea.h"

#include "Utilities/VexaUserDefaults.h"
#include "VexaWindowSupport.h"

#include <QMouseEvent>
#include <QWindow>

using namespace Qt::StringLiterals;

std::optional<QString> VexaWindowDoubleClickPreference::current()
{
    return VexaUserDefaults(defaultsDomain).string(key);
}

VexaWindowDragPressAction
vexaWindowDragPressAction(int clickCount, const std::optional<QString>& doubleClickSetting)
{
    if (clickCount != 2)
        return VexaWindowDragPressAction::startMove;
    const QString value = doubleClickSetting.value_or(u"Maximize"_s);
    if (value == u"Minimize")
        return VexaWindowDragPressAction::miniaturize;
    if (value == u"None")
        return VexaWindowDragPressAction::nothing;
    return VexaWindowDragPressAction::zoom;
}

VexaWindowDragArea::VexaWindowDragArea(QQuickItem* parent) : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
}

void VexaWindowDragArea::mousePressEvent(QMouseEvent* event)
{
    if (!vexaHostWindow(this)) {
        event->ignore();
        return;
    }
    movePending_ = false;
    doubleClickApplied_ = false;
    // A Qt Quick window marks the press that completes a double click; a QQuickWidget passes
    // that press on unmarked and sends the double click right after it.
    const int clickCount = (event->flags() & Qt::MouseEventCreatedDoubleClick) ? 2 : 1;
    if (clickCount == 2) {
        applyDoubleClick();
        doubleClickApplied_ = true;
    } else {
        // The move starts when the pointer moves: a click that stays put (the first half of a
        // double click among them) must not hand the pointer to the window manager.
        movePending_ = true;
    }
    event->accept();
}

void VexaWindowDragArea::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!movePending_ || !(event->buttons() & Qt::LeftButton))
        return;
    movePending_ = false;
    if (QWindow* window = vexaHostWindow(this))
        window->startSystemMove();
}

void VexaWindowDragArea::mouseReleaseEvent(QMouseEvent* event)
{
    movePending_ = false;
    event->accept();
}

void VexaWindowDragArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    movePending_ = false;
    if (!doubleClickApplied_)
        applyDoubleClick();
    doubleClickApplied_ = false;
    event->accept();
}

void vexaApplyWindowDoubleClick(QWindow& window)
{
    switch (vexaWindowDragPressAction(2, VexaWindowDoubleClickPreference::current())) {
    case VexaWindowDragPressAction::zoom:
        vexaToggleZoom(window);
        break;
    case VexaWindowDragPressAction::miniaturize:
        window.showMinimized();
        break;
    case VexaWindowDragPressAction::startMove:
    case VexaWindowDragPressAction::nothing:
        break;
    }
}

void VexaWindowDragArea::applyDoubleClick()
{
    if (QWindow* window = vexaHostWindow(this))
        vexaApplyWindowDoubleClick(*window);
}
