import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// An image-only glass button with a hover help text, which is also its accessible name.
GlassButton {
    id: control

    property string help: ""

    leftPadding: Theme.pt(8)
    rightPadding: Theme.pt(8)
    Accessible.name: control.help
    ToolTip.text: control.help
    ToolTip.visible: control.hovered && control.help !== ""
    ToolTip.delay: 600
}
