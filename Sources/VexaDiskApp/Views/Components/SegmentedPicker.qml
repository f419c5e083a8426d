import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design
import VexaDisk.Views

// A row of equal segments, one per entry of `segments` ({value, text}, and `enabled` false for
// one that cannot be picked now, which tells `disabledReason`); the segment whose value is
// `selectedValue` is shown selected (none when no entry has it). A click reports
// `picked(value)`; the picker changes nothing itself.
Item {
    id: root

    property var segments: []
    property var selectedValue
    property string accessibleName: ""
    property string disabledReason: ""

    signal picked(var value)

    implicitWidth: Theme.pt(280)
    implicitHeight: Theme.pt(24)
    Accessible.role: Accessible.PageTabList
    Accessible.name: root.accessibleName

    GlassShape {
        anchors.fill: parent
        radius: Theme.pt(7)
        fillColor: Theme.surface1
        strokeColor: Theme.borderSubtle
    }
    Row {
        anchors.fill: parent
        anchors.margins: Theme.pt(2)

        Repeater {
            model: root.segments

            delegate: AbstractButton {
                id: segment

                required property var modelData
                readonly property bool selected: segment.modelData.value === root.selectedValue

                objectName: "segment-" + segment.modelData.value
                width: parent.width / Math.max(1, root.segments.length)
                height: parent.height
                text: segment.modelData.text
                enabled: segment.modelData.enabled ?? true
                Accessible.role: Accessible.PageTab
                Accessible.name: segment.text
                Accessible.description: segment.enabled ? "" : root.disabledReason
                Accessible.selected: segment.selected
                onClicked: root.picked(segment.modelData.value)

                FocusRing { controlRadius: Theme.pt(5) }

                background: GlassShape {
                    radius: Theme.pt(5)
                    fillColor: segment.selected ? Theme.surface3
                                                : (segment.down ? Theme.surface2 : DiskStyle.clear)
                    strokeColor: segment.selected ? Theme.borderSubtle : DiskStyle.clear
                }
                contentItem: ElidedLine {
                    text: segment.text
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    font: Theme.font(DiskStyle.callout, segment.selected ? Font.DemiBold
                                                                         : Font.Normal)
                    color: segment.selected ? Theme.textPrimary : Theme.textSecondary
                    opacity: segment.enabled ? 1 : Theme.disabledOpacity
                }
            }
        }
    }
}
