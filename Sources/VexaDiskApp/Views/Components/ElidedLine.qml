import QtQuick
import QtQuick.Controls.Basic
import VexaDisk.Views

// One line of plain text in the screens' fonts that ends in an ellipsis where it has too little
// room, and then shows the whole text in a tooltip while the pointer is over it.
ScreenText {
    id: control

    elide: Text.ElideRight
    maximumLineCount: 1

    HoverHandler {
        id: hover
        enabled: control.truncated
    }
    ToolTip.visible: control.truncated && hover.hovered
    ToolTip.text: control.text
    ToolTip.delay: 600
}
