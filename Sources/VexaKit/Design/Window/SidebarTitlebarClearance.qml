import QtQuick
import VexaKit.Design

// Holds the content of a sidebar that runs up to the window's top edge and starts it below the
// window buttons: Titlebar.metrics.sidebarTopClearance plus `extraTop` from the top.
Item {
    id: root

    property real extraTop: 0
    default property alias content: holder.data

    readonly property real topPadding: extraTop + Titlebar.metrics.sidebarTopClearance

    Item {
        id: holder
        anchors.fill: parent
        anchors.topMargin: root.topPadding
    }
}
