import QtQuick
import VexaKit.Design
import VexaDisk.Views

// How a disk is connected, as a small capsule: the bus's symbol and short name in 10-point
// semibold type in the accent colour, on the accent at 0.15, outlined inside at 0.32. Bus names
// are the same in every language; the words ("Disk Image", "Storage"...) are in the app's.
Item {
    id: root

    // The bus's raw value ("USB", "NVMe", "Disk Image"...).
    property string bus: ""
    // The text to show, in the interface language (the screen model's).
    property string label: ""

    implicitWidth: row.implicitWidth + 2 * Theme.pt(DiskStyle.badgeInsetX)
    implicitHeight: row.implicitHeight + 2 * Theme.pt(DiskStyle.badgeInsetY)
    Accessible.role: Accessible.StaticText
    Accessible.name: label.text

    GlassShape {
        anchors.fill: parent
        capsule: true
        fillColor: DiskStyle.tint(DiskStyle.accent, DiskStyle.protocolFillOpacity)
        strokeColor: DiskStyle.tint(DiskStyle.accent, DiskStyle.badgeStrokeOpacity)
        strokeWidth: DiskStyle.hairline
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.pt(4)

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: DiskStyle.protocolSymbol(root.bus)
            color: DiskStyle.accent
            size: Theme.pt(10)
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: root.label !== "" ? root.label : DiskStyle.protocolText(root.bus)
            textFormat: Text.PlainText
            font: Theme.font(DiskStyle.badgeText, Font.DemiBold)
            color: DiskStyle.accent
        }
    }
}
