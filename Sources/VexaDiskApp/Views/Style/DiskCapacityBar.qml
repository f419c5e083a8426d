import QtQuick
import VexaKit.Design
import VexaDisk.Views

// A volume's fill level: a 6-point capsule over the width it is given, white at 0.12, with a
// capsule from the leading edge over the used share (never shorter than the 4-point stub) in a
// gradient of the level's colour (accent, warning from 0.75, danger from 0.9) from 0.85 to full
// opacity.
Item {
    id: root

    property real usedFraction: 0
    readonly property color levelColor: DiskStyle.capacityColor(root.usedFraction)
    readonly property bool mirrored: LayoutMirroring.enabled

    implicitHeight: Theme.pt(6)
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: DiskStyle.capacityTrack
    }
    Rectangle {
        objectName: "capacityFill"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: DiskStyle.capacityFillWidth(root.width, root.usedFraction)
        radius: height / 2
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop {
                position: root.mirrored ? 1 : 0
                color: DiskStyle.tint(root.levelColor, DiskStyle.capacityStartOpacity)
            }
            GradientStop {
                position: root.mirrored ? 0 : 1
                color: root.levelColor
            }
        }
    }
}
