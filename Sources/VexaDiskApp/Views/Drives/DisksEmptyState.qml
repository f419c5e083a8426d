import QtQuick
import VexaKit.Design
import VexaDisk.Views

// What the drives screen shows when no disk is visible: a drive with a question mark, the title
// and the button that rescans.
GlassCard {
    id: root

    property string title: ""
    property string buttonText: ""

    signal rescan()

    padding: Theme.pt(28)
    cornerRadius: Theme.pt(DiskStyle.cardRadius)

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.pt(10)

        Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "externaldrive.badge.questionmark"
            color: DiskStyle.accent
            size: Theme.pt(36)
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Theme.font(DiskStyle.headline, Font.DemiBold)
            color: DiskStyle.titleText
        }
        PrimaryButton {
            objectName: "rescanButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.buttonText
            onClicked: root.rescan()
        }
    }
}
