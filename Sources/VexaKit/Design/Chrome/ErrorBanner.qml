import QtQuick
import QtQuick.Layouts
import VexaKit.Design

// A warning line on a red glass: the triangle symbol and the message.
Item {
    id: root

    property string text: ""

    implicitHeight: row.implicitHeight + Theme.pt(10) * 2

    GlassShape {
        anchors.fill: parent
        radius: Theme.pt(10)
        fillColor: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.22)
    }
    RowLayout {
        id: row
        x: Theme.pt(10)
        y: Theme.pt(10)
        width: root.width - Theme.pt(10) * 2
        spacing: Theme.pt(8)
        Symbol {
            Layout.alignment: Qt.AlignTop
            name: "exclamationmark.triangle.fill"
            color: Theme.warning
            size: Theme.pt(AppChrome.caption + 3)
        }
        Text {
            Layout.fillWidth: true
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.font(AppChrome.caption)
            color: Theme.textPrimary
        }
    }
}
