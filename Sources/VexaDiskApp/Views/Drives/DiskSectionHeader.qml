import QtQuick
import VexaKit.Design
import VexaDisk.Views

// A group's title with its number of disks in an accent capsule.
Row {
    id: root

    property string title: ""
    property int count: 0

    spacing: Theme.pt(8)

    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        textFormat: Text.PlainText
        font: Theme.font(DiskStyle.subheadline, Font.DemiBold)
        color: Theme.textSecondary
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    CapsuleLabel {
        anchors.verticalCenter: parent.verticalCenter
        text: root.count.toString()
        textColor: DiskStyle.accent
        fillColor: DiskStyle.tint(DiskStyle.accent, DiskStyle.countFillOpacity)
        font: Theme.monoFont(DiskStyle.caption2, Font.Bold)
    }
}
