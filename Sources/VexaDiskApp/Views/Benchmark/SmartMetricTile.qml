import QtQuick
import VexaKit.Design
import VexaDisk.Views

// One value of a health card: its label over the value, on a dark rounded tile. `modelData`
// is {label, value}. Its implicit width is what it needs to show both whole; the value stays
// whole in any width it is given (FigureText), the label ends in an ellipsis.
Item {
    id: root

    required property var modelData
    readonly property real inset: Theme.pt(10)

    implicitWidth: Math.ceil(Math.max(label.implicitWidth, value.naturalWidth)) + 2 * root.inset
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
            id: label
            width: parent.width
            text: root.modelData.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Theme.font(DiskStyle.caption2)
            color: Theme.textMuted
        }
        FigureText {
            id: value
            objectName: "smartValue"
            width: parent.width
            text: root.modelData.value
            points: DiskStyle.subheadline
            weight: Font.Bold
            color: DiskStyle.titleText
        }
    }
}
