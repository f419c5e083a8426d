import QtQuick
import VexaKit.Design

// A small "Title: value" chip of the version summary.
Item {
    id: root

    property string title: ""
    property string value: ""

    implicitWidth: row.implicitWidth + Theme.pt(8) * 2
    implicitHeight: row.implicitHeight + Theme.pt(4) * 2

    GlassShape {
        anchors.fill: parent
        radius: Theme.pt(6)
        fillColor: Theme.surface2
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.pt(4)
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.title + ":"
            textFormat: Text.PlainText
            font: Theme.font(AppChrome.caption2)
            color: Theme.textMuted
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.value
            textFormat: Text.PlainText
            font: Theme.monoFont(AppChrome.caption2, Font.Bold)
            color: Theme.textPrimary
        }
    }
}
