import QtQuick
import QtQuick.Controls.Basic

// One line of plain text that ends in an ellipsis where it has too little room, and then shows
// the whole text in a tooltip while the pointer is over it.
Text {
    id: control

    textFormat: Text.PlainText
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
