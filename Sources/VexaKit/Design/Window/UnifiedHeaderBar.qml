import QtQuick
import VexaKit.Design

// The header bar across the top of a unified-titlebar window: its content starts right of the
// window buttons (Titlebar.metrics.leadingClearance), ends `trailingPadding` before the right
// edge and sits `verticalPadding` below the top and above the bottom, centred in at least
// `minHeight`. Dragging the bar's empty area moves the window; a double click there applies the
// double-click preference. The bar draws above siblings that overlap it.
Item {
    id: root

    property real minHeight: Titlebar.standardHeight
    property real trailingPadding: Theme.pt(16)
    property real verticalPadding: Theme.pt(8)
    property color backgroundColor: "transparent"
    default property alias content: holder.data

    readonly property real leadingPadding: Titlebar.metrics.leadingClearance
    readonly property real contentHeight: {
        let height = 0;
        for (let i = 0; i < holder.children.length; ++i)
            height = Math.max(height, holder.children[i].implicitHeight);
        return height;
    }

    z: 1
    implicitHeight: Math.max(minHeight, contentHeight + 2 * verticalPadding)

    Rectangle {
        anchors.fill: parent
        color: root.backgroundColor
    }
    WindowDragArea {
        anchors.fill: parent
    }
    Item {
        id: holder
        x: root.leadingPadding
        width: Math.max(0, root.width - root.leadingPadding - root.trailingPadding)
        height: root.contentHeight
        anchors.verticalCenter: parent.verticalCenter
    }
}
