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
    QWindow* window = vexaHostWindow(this);
    if (!window) {
        event->ignore();
        return;
    }
    // Qt marks the press that completes a double click; there is no higher click count.
    const int clickCount = (event->flags() & Qt::MouseEventCreatedDoubleClick) ? 2 : 1;
    const VexaWindowDragPressAction action = vexaWindowDragPressAction(
        clickCount, clickCount == 2 ? VexaWindowDoubleClickPreference::current() : std::nullopt);
    switch (action) {
    case VexaWindowDragPressAction::startMove:
        window->startSystemMove();
        break;
    case VexaWindowDragPressAction::zoom:
        vexaToggleZoom(*window);
        break;
    case VexaWindowDragPressAction::miniaturize:
        window->showMinimized();
        break;
    case VexaWindowDragPressAction::nothing:
        break;
    }
    event->accept();
}

void VexaWindowDragArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The press before it has done the double click's work already.
    event->accept();
}
