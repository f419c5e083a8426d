import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design

// One attached screenshot: its picture (when the data is an image), its size and a remove
// button.
Item {
    id: root

    required property string key
    required property string size
    required property string thumbnail
    property string removeLabel: ""

    signal remove()

    implicitWidth: Theme.pt(124)
    implicitHeight: column.implicitHeight + Theme.pt(6) * 2

    GlassShape {
        anchors.fill: parent
        radius: Theme.pt(10)
        fillColor: Theme.surface1
    }
    ColumnLayout {
        id: column
        x: Theme.pt(6)
        y: Theme.pt(6)
        width: root.width - Theme.pt(6) * 2
        spacing: Theme.pt(4)

        Image {
            visible: root.thumbnail !== ""
            Layout.preferredWidth: Theme.pt(112)
            Layout.preferredHeight: Theme.pt(68)
            source: root.thumbnail
            fillMode: Image.PreserveAspectCrop
            smooth: true
            Accessible.ignored: true
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(4)
            Text {
                Layout.fillWidth: true
                text: root.size
                textFormat: Text.PlainText
                font: Theme.monoFont(AppChrome.caption2)
                color: Theme.textMuted
            }
            AbstractButton {
                implicitWidth: Theme.pt(AppChrome.caption + 2)
                implicitHeight: Theme.pt(AppChrome.caption + 2)
                padding: 0
                Accessible.name: root.removeLabel
                onClicked: root.remove()
                contentItem: Symbol {
                    name: "xmark.circle.fill"
                    color: Theme.danger
                    size: Theme.pt(AppChrome.caption + 2)
                }
                background: Item {}
                FocusRing { controlRadius: height / 2 }
            }
        }
    }
}
