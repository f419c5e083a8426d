import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// The suite quick-actions strip: a studio bar with its header, or a compact row, of command
// chips that scrolls sideways when it is wider than its place. Empty (no height) when the strip
// has no group to show. Everything it shows comes from `strip`.
Item {
    id: root

    required property VexaSuiteQuickActionsStripModel strip
    readonly property var metrics: strip.metrics

    visible: strip.shown
    implicitWidth: strip.shown ? row.implicitWidth : 0
    implicitHeight: strip.shown ? row.implicitHeight : 0

    // One capsule button.
    component Chip: AbstractButton {
        id: chip

        required property var modelData
        required property var metrics

        padding: 0
        leftPadding: Theme.pt(metrics.chipPaddingH)
        rightPadding: Theme.pt(metrics.chipPaddingH)
        topPadding: Theme.pt(metrics.chipPaddingV)
        bottomPadding: Theme.pt(metrics.chipPaddingV)
        hoverEnabled: true

        Accessible.name: modelData.title
        Accessible.description: modelData.helpText
        ToolTip.visible: hovered
        ToolTip.text: modelData.helpText

        FocusRing { controlRadius: chip.height / 2 }

        contentItem: Row {
            spacing: Theme.pt(chip.metrics.chipSpacing)

            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: chip.modelData.symbol
                size: Theme.pt(chip.metrics.chipSymbolFont)
                color: chip.modelData.foregroundColor
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: chip.modelData.title
                textFormat: Text.PlainText
                maximumLineCount: 1
                font: Theme.font(chip.metrics.chipTitleFont, Font.DemiBold)
                color: chip.modelData.foregroundColor
            }
        }

        background: Rectangle {
            radius: height / 2
            color: chip.modelData.fillColor
            border.width: Theme.pt(chip.metrics.borderWidth)
            border.color: chip.modelData.borderColor
        }
    }

    Rectangle {
        anchors.fill: parent
        color: root.strip.backgroundColor
    }

    Flickable {
        anchors.fill: parent
        contentWidth: row.implicitWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: row

            spacing: Theme.pt(root.metrics.rowSpacing)
            leftPadding: Theme.pt(root.metrics.paddingH)
            rightPadding: Theme.pt(root.metrics.paddingH)
            topPadding: Theme.pt(root.metrics.paddingV)
            bottomPadding: Theme.pt(root.metrics.paddingV)

            Row {
                visible: root.strip.showsHeader
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.pt(root.metrics.headerSpacing)
                rightPadding: Theme.pt(root.metrics.headerTrailing)

                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: root.strip.headerSymbol
                    size: Theme.pt(root.metrics.headerSymbolFont)
                    color: root.strip.headerColor
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.strip.headerTitle
                    textFormat: Text.PlainText
                    font: Theme.font(root.metrics.headerTitleFont, Font.Bold)
                    color: root.strip.headerColor
                }
            }

            Repeater {
                model: root.strip.chips

                Chip {
                    anchors.verticalCenter: parent.verticalCenter
                    metrics: root.metrics
                    onClicked: root.strip.activate(modelData.number)
                }
            }
        }
    }
}
