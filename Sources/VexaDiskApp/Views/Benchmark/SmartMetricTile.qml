import QtQuick
import VexaKit.Design
import VexaDisk.Views

// One value of a health card: its label over the value, on a dark rounded tile. `modelData`
// is {label, value}.
Item {
    id: root

    required property var modelData
    readonly property real inset: Theme.pt(10)

    implicitWidth: content.implicitWidth + 2 * root.inset
    implicitHeight: content.implicitHeight + 2 * root.inset
    Accessible.role: Accessible.StaticText
    Accessible.name: root.modelData.label + " " + root.modelData.value

    GlassShape {
        anchors.fill: parent
        radius: Theme.pt(8)
        fillColor: DiskStyle.tileFill
        strokeColor: Theme.borderSubtle
        strokeWidth: DiskStyle.hairline
    }
    Column {
        id: content
        x: root.inset
        y: root.inset
        width: root.width - 2 * root.inset
        spacing: Theme.pt(4)

        ElidedLine {
            width: parent.width
            text: root.modelData.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Theme.font(DiskStyle.caption2)
            color: Theme.textMuted
        }
        ElidedLine {
            width: parent.width
            text: root.modelData.value
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Theme.monoFont(DiskStyle.subheadline, Font.Bold)
            color: DiskStyle.titleText
        }
    }
}
