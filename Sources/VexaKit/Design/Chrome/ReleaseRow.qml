import QtQuick
import QtQuick.Layouts
import VexaKit.Design

// One release: version, build and kind, date, summary and detail lines.
Item {
    id: root

    required property string version
    required property string meta
    required property string date
    required property string summary
    required property var details
    property color accent: Theme.accent

    implicitHeight: column.implicitHeight + Theme.pt(10) * 2

    GlassShape {
        anchors.fill: parent
        radius: Theme.pt(10)
        fillColor: Theme.surface1
    }
    ColumnLayout {
        id: column
        x: Theme.pt(10)
        y: Theme.pt(10)
        width: root.width - Theme.pt(10) * 2
        spacing: Theme.pt(5)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(8)
            Text {
                text: root.version
                textFormat: Text.PlainText
                font: Theme.monoFont(AppChrome.subheadline, Font.Bold)
                color: root.accent
            }
            Text {
                Layout.fillWidth: true
                text: root.meta
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: Theme.monoFont(AppChrome.caption2)
                color: Theme.textSecondary
            }
            Text {
                text: root.date
                textFormat: Text.PlainText
                font: Theme.monoFont(AppChrome.caption2)
                color: Theme.textMuted
            }
        }
        Text {
            visible: root.summary !== ""
            Layout.fillWidth: true
            text: root.summary
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.font(AppChrome.caption, Font.Medium)
            color: Theme.textPrimary
        }
        Repeater {
            model: root.details
            delegate: Text {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.font(AppChrome.caption2)
                color: Theme.textSecondary
            }
        }
    }
}
