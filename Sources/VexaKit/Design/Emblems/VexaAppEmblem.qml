import QtQuick

// An app's emblem in a square of `size` points; see VexaAppEmblem.h.
Item {
    id: root

    property string app: ""
    property real size: 32
    property bool asTemplate: false
    property color color: "black"

    implicitWidth: size
    implicitHeight: size

    Image {
        anchors.centerIn: parent
        width: root.size
        height: root.size
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        source: root.app === "" ? ""
              : "image://vexaemblem/" + root.app + "/" + root.size + "/"
                + (root.asTemplate ? "tpl/" + String(root.color).substring(1) : "glass")
    }
}
