import QtQuick
import VexaKit.Design

// A symbol of the registry ("globe", "externaldrive.fill"...) in a square of `size` points,
// tinted with `color`. An unknown name draws nothing.
Item {
    id: root

    property string name: ""
    property color color: Theme.textPrimary
    property real size: Theme.pt(16)

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        smooth: true
        // Drawn at twice the size so that it stays sharp on 2x screens.
        sourceSize: Qt.size(Math.ceil(root.size * 2), Math.ceil(root.size * 2))
        source: root.name === "" ? "" : Theme.symbolUrl(root.name, root.color)
    }
}
