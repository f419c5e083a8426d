import QtQuick
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// The warning that NTFS volumes were mounted read-only: a warning triangle, the title and the
// body naming the volumes.
GlassCard {
    id: root

    property string title: ""
    property string body: ""

    padding: Theme.pt(DiskStyle.compactCardPadding)
    cornerRadius: Theme.pt(DiskStyle.compactCardRadius)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: root.title

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.pt(12)

        Symbol {
            Layout.alignment: Qt.AlignTop
            name: "exclamationmark.triangle.fill"
            color: Theme.warning
            size: Theme.pt(DiskStyle.title3 + 3)
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: Theme.pt(4)

            Text {
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: Theme.font(DiskStyle.headline, Font.DemiBold)
                color: DiskStyle.titleText
            }
            Text {
                objectName: "bannerBody"
                Layout.fillWidth: true
                text: root.body
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: Theme.font(DiskStyle.caption)
                color: Theme.textSecondary
            }
        }
    }
}
