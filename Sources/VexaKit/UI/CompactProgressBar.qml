import QtQuick
import VexaKit.Design

// A thin cap bar: a surface2 capsule over the whole width with a `tint` capsule on it for
// `ratio` of the cap used (clamped; at least 4 points when anything is used).
Item {
    id: root

    property real ratio: 0
    property color tint: Theme.success

    implicitHeight: Theme.pt(5)
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.surface2
    }
    Rectangle {
        objectName: "fill"
        height: parent.height
        radius: height / 2
        color: root.tint
        width: CreditsUI.progressFillWidth(root.ratio, root.width / Theme.pt(1)) * Theme.pt(1)
    }
}
