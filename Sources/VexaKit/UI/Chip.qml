import QtQuick
import VexaKit.Design

// A small tinted capsule label: the text in `tint` on the tint at 14 % opacity. No action.
Rectangle {
    id: root

    property string text: ""
    property color tint: Theme.textSecondary

    implicitWidth: label.implicitWidth + Theme.pt(6) * 2
    implicitHeight: label.implicitHeight + Theme.pt(2) * 2
    radius: height / 2
    color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.14)
    Accessible.role: Accessible.StaticText
    Accessible.name: root.text

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        font: Theme.font(10, Font.Medium)
        color: root.tint
    }
}
