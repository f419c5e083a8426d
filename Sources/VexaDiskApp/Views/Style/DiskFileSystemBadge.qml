import QtQuick
import VexaKit.Design
import VexaDisk.Views

// A volume's file system as a small capsule: its short name in 10-point semibold monospaced
// type in the file system's colour and, for a read-only volume, an inner "RO" capsule; filled
// with the colour at 0.14 and outlined inside at 0.32. The same in every language.
Item {
    id: root

    // The file system's raw value ("NTFS", "APFS", "Linux"...).
    property string fs: ""
    // The text to show in place of the kind's short name (a Linux file system's own name).
    property string label: ""
    property bool isReadOnly: false
    readonly property color badgeColor: DiskStyle.fileSystemColor(root.fs)

    implicitWidth: row.implicitWidth + 2 * Theme.pt(DiskStyle.badgeInsetX)
    implicitHeight: row.implicitHeight + 2 * Theme.pt(DiskStyle.badgeInsetY)
    Accessible.role: Accessible.StaticText
    Accessible.name: label.text + (root.isReadOnly ? " " + readOnlyLabel.text : "")

    GlassShape {
        anchors.fill: parent
        capsule: true
        fillColor: DiskStyle.tint(root.badgeColor, DiskStyle.badgeFillOpacity)
        strokeColor: DiskStyle.tint(root.badgeColor, DiskStyle.badgeStrokeOpacity)
        strokeWidth: DiskStyle.hairline
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.pt(4)

        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: root.label !== "" ? root.label : DiskStyle.fileSystemText(root.fs)
            textFormat: Text.PlainText
            font: Theme.monoFont(DiskStyle.badgeText, Font.DemiBold)
            color: root.badgeColor
        }
        Item {
            objectName: "readOnlyCapsule"
            visible: root.isReadOnly
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: readOnlyLabel.implicitWidth + 2 * Theme.pt(4)
            implicitHeight: readOnlyLabel.implicitHeight + 2 * Theme.pt(1)

            GlassShape {
                anchors.fill: parent
                capsule: true
                fillColor: DiskStyle.tint(root.badgeColor, DiskStyle.readOnlyFillOpacity)
            }
            Text {
                id: readOnlyLabel
                anchors.centerIn: parent
                text: "RO"
                textFormat: Text.PlainText
                font: Theme.monoFont(9, Font.Bold)
                color: root.badgeColor
            }
        }
    }
}
