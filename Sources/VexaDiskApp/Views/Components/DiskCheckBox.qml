import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import VexaKit.Design
import VexaDisk.Views

// A check box that shows `isOn` and reports a click as `switched(!isOn)`; it never changes
// itself, so it always shows the value it is bound to. The label wraps when it has less room
// than it wants. A check box of the controls' own (not a button told to be one), so that
// assistive tools read it as one, checked or not, whenever they start reading.
T.CheckBox {
    id: control

    property bool isOn: false
    property color labelColor: Theme.textPrimary
    property real textSize: DiskStyle.callout

    signal switched(bool on)

    readonly property real boxSize: Theme.pt(14)

    spacing: Theme.pt(6)
    implicitWidth: boxSize + spacing + label.implicitWidth
    implicitHeight: Math.max(boxSize, label.implicitHeight)
    checked: control.isOn
    // A click leaves the state to the owner of `isOn`.
    nextCheckState: function() { return control.checkState }
    Accessible.name: control.text
    onClicked: control.switched(!control.isOn)

    contentItem: Item {
        FontMetrics {
            id: metrics
            font: label.font
        }
        GlassShape {
            id: box
            anchors.left: parent.left
            // Centred on the first line of the label.
            y: Math.max(0, (metrics.height - control.boxSize) / 2)
            width: control.boxSize
            height: control.boxSize
            radius: Theme.pt(4)
            fillColor: control.isOn ? DiskStyle.accent
                                    : (control.down ? Theme.surface3 : Theme.surface2)
            strokeColor: control.isOn ? DiskStyle.clear : Theme.borderStrong

            Symbol {
                anchors.centerIn: parent
                visible: control.isOn
                name: "checkmark"
                size: Theme.pt(10)
                color: Theme.primaryText
            }
        }
        Text {
            id: label
            anchors.left: box.right
            anchors.leftMargin: control.spacing
            anchors.right: parent.right
            anchors.top: parent.top
            text: control.text
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Theme.font(control.textSize)
            color: control.labelColor
        }
    }

    // Drawn while the control has keyboard focus.
    FocusRing { controlRadius: Theme.pt(5) }
}
