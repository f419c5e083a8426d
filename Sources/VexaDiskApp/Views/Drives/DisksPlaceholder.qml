import QtQuick
import VexaKit.Design
import VexaDisk.Views

// What the drives screen shows until its first scan has ended: the outline of a disk card (a
// symbol, two lines and two volume rows) in quiet fills under the line that says disks are
// being scanned. Nothing moves: the scan's end replaces it.
GlassCard {
    id: root

    property string title: ""

    padding: Theme.pt(DiskStyle.cardPadding)
    cornerRadius: Theme.pt(DiskStyle.cardRadius)
    Accessible.role: Accessible.Grouping
    Accessible.name: root.title

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.pt(12)

        ElidedLine {
            objectName: "placeholderTitle"
            width: parent.width
            text: root.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.font(DiskStyle.subheadline)
            color: Theme.textSecondary
        }
        Row {
            spacing: Theme.pt(10)
            Rectangle {
                width: Theme.pt(30)
                height: Theme.pt(DiskStyle.title2 + 5)
                radius: Theme.pt(6)
                color: DiskStyle.volumeRowFill
            }
            Column {
                spacing: Theme.pt(6)
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    width: Theme.pt(180)
                    height: Theme.pt(DiskStyle.headline)
                    radius: height / 2
                    color: DiskStyle.volumeRowFill
                }
                Rectangle {
                    width: Theme.pt(120)
                    height: Theme.pt(DiskStyle.caption)
                    radius: height / 2
                    color: DiskStyle.volumeRowFill
                }
            }
        }
        Repeater {
            model: 2
            delegate: Rectangle {
                width: parent.width
                height: Theme.pt(44)
                radius: Theme.pt(9)
                color: DiskStyle.volumeRowFill
                border.color: Theme.borderSubtle
                border.width: DiskStyle.hairline
            }
        }
    }
}
