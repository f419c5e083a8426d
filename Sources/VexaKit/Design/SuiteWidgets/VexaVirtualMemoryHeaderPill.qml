import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// The virtual-memory pill of a window's header. Everything it shows comes from `pill`.
AbstractButton {
    id: root

    required property VexaVirtualMemoryHeaderPillModel pill
    readonly property var metrics: pill.metrics

    padding: 0
    leftPadding: Theme.pt(metrics.paddingH)
    rightPadding: Theme.pt(metrics.paddingH)
    topPadding: Theme.pt(metrics.paddingV)
    bottomPadding: Theme.pt(metrics.paddingV)
    hoverEnabled: true

    Accessible.name: pill.title
    Accessible.description: pill.toolTip
    ToolTip.visible: hovered
    ToolTip.text: pill.toolTip

    onClicked: pill.tap()

    contentItem: Row {
        spacing: Theme.pt(root.metrics.spacing)

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: Theme.pt(root.metrics.dotSize)
            height: width
            radius: width / 2
            color: root.pill.tint
        }
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: root.pill.symbol
            size: Theme.pt(root.metrics.symbolFont)
            color: root.pill.tint
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.pill.title
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font: Theme.monoFont(root.metrics.titleFont, Font.DemiBold)
            color: root.pill.tint
        }
    }

    background: Rectangle {
        radius: height / 2
        color: root.pill.fillColor
        border.width: Theme.pt(root.metrics.borderWidth)
        border.color: root.pill.borderColor
    }

    // Drawn while the control has keyboard focus.
    FocusRing { controlRadius: height / 2 }
}
