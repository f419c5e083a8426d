import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// A button's label: an optional symbol and one line of text at `textSize` points, centred; the
// text is cut short with an ellipsis when the label has less room than it wants, and then shows
// whole in a tooltip while the pointer is over it. While `busy` a spinner turns in the symbol's
// place (the label keeps its size).
Item {
    id: root

    property string text: ""
    property string symbol: ""
    property real textSize: 13
    property int weight: Font.Normal
    property color color: Theme.textPrimary
    property real spacing: Theme.pt(6)
    property bool busy: false

    readonly property real symbolRoom: root.symbol === "" ? 0 : icon.width + root.spacing

    implicitWidth: symbolRoom + label.implicitWidth
    implicitHeight: Math.max(label.implicitHeight, root.symbol === "" ? 0 : icon.height)
    HoverHandler {
        id: hover
        enabled: label.truncated
    }
    ToolTip.visible: label.truncated && hover.hovered
    ToolTip.text: root.text
    ToolTip.delay: 600
    onBusyChanged: if (busy) spinner.active = true
    Component.onCompleted: if (busy) spinner.active = true

    Row {
        anchors.centerIn: parent
        spacing: root.spacing

        Item {
            id: icon
            visible: root.symbol !== ""
            anchors.verticalCenter: parent.verticalCenter
            width: Theme.pt(root.textSize + 1)
            height: width

            Symbol {
                anchors.fill: parent
                visible: !root.busy
                name: root.symbol
                color: root.color
                size: parent.width
            }
            // Made the first time the label is busy (most buttons never are), then kept.
            Loader {
                id: spinner
                anchors.fill: parent
                active: false
                visible: root.busy
                sourceComponent: Spinner {
                    objectName: "busySpinner"
                    visible: root.busy
                    running: root.busy
                    size: spinner.width
                    color: root.color
                }
            }
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, root.width - root.symbolRoom)
            text: root.text
            textFormat: Text.PlainText
            font: Theme.font(root.textSize, root.weight)
            color: root.color
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
}
