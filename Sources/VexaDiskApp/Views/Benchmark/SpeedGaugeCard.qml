import QtQuick
import VexaKit.Design
import VexaDisk.Views

// One result of the newest run: its title, the value in the metric's colour and the subtitle,
// on a dark card outlined in that colour. `modelData` is {title, value, subtitle, color}. Its
// implicit width is what it needs to show every line whole; the figures stay whole in any
// width it is given (FigureText), the title ends in an ellipsis.
Item {
    id: root

    required property var modelData
    readonly property real inset: Theme.pt(12)

    implicitWidth: Math.ceil(Math.max(title.implicitWidth, value.naturalWidth,
                                      subtitle.naturalWidth)) + 2 * root.inset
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
            id: title
            width: parent.width
            text: root.modelData.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Theme.font(DiskStyle.caption)
            color: Theme.textSecondary
        }
        FigureText {
            id: value
            objectName: "resultValue"
            width: parent.width
            text: root.modelData.value
            points: DiskStyle.title3
            weight: Font.Bold
            color: root.modelData.color
        }
        FigureText {
            id: subtitle
            width: parent.width
            text: root.modelData.subtitle
            points: DiskStyle.caption2
            color: Theme.textMuted
        }
    }
}
