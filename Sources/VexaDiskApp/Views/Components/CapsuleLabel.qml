import QtQuick
import VexaKit.Design
import VexaDisk.Views

// A short text on a filled capsule, inset 6 by 2 points: the section counts, the boot badge
// and the sidebar's badges.
Item {
    id: root

    property string text: ""
    property color textColor: Theme.textPrimary
    property color fillColor: Theme.surface2
    property font font: Theme.monoFont(DiskStyle.caption2, Font.Bold)

    implicitWidth: label.implicitWidth + 2 * Theme.pt(DiskStyle.capsuleInsetX)
    implicitHeight: label.implicitHeight + 2 * Theme.pt(DiskStyle.capsuleInsetY)
    Accessible.role: Accessible.StaticText
    Accessible.name: root.text

    GlassShape {
        anchors.fill: parent
        capsule: true
        fillColor: root.fillColor
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        color: root.textColor
    }
}
