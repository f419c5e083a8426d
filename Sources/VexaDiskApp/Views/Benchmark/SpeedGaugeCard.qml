import QtQuick
import VexaKit.Design
import VexaDisk.Views

// One result of the newest run: its title, the value in the metric's colour and the subtitle,
// on a dark card outlined in that colour. `modelData` is {title, value, subtitle, color}.
Item {
    id: root

    required property var modelData
    readonly property real inset: Theme.pt(12)

    implicitWidth: content.implicitWidth + 2 * root.inset
    implicitHeight: content.implicitHeight + 2 * root.inset
    Accessible.role: Accessible.StaticText
    Accessible.name: root.modelData.title + " " + root.modelData.value

    GlassShape {
        anchors.fill: parent
        radius: Theme.pt(10)
        fillColor: DiskStyle.resultCardFill
        strokeColor: DiskStyle.tint(root.modelData.color, DiskStyle.badgeStrokeOpacity)
    }
    Column {
        id: content
        x: root.inset
        y: root.inset
        width: root.width - 2 * root.inset
        spacing: Theme.pt(5)

        ElidedLine {
            width: parent.width
            text: root.modelData.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Theme.font(DiskStyle.caption)
            color: Theme.textSecondary
        }
        ElidedLine {
            width: parent.width
            text: root.modelData.value
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Theme.monoFont(DiskStyle.title3, Font.Bold)
            color: root.modelData.color
        }
        ElidedLine {
            width: parent.width
            text: root.modelData.subtitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Theme.monoFont(DiskStyle.caption2)
            color: Theme.textMuted
        }
    }
}
