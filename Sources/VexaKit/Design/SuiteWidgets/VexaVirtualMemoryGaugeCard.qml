import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design

// The virtual-memory gauge card: title badges and the memory app's buttons, two bar gauges and
// four stat tiles. Everything it shows comes from `card`.
GlassCard {
    id: root

    required property VexaVirtualMemoryGaugeCardModel card
    readonly property var metrics: card.metrics

    padding: Theme.pt(metrics.padding)
    cornerRadius: Theme.pt(metrics.cornerRadius)

    // A capsule badge of the title row.
    component Badge: Rectangle {
        id: badge

        property alias text: label.text
        property alias textColor: label.color
        property alias font: label.font
        property real paddingH: 0
        property real paddingV: 0

        implicitWidth: label.implicitWidth + 2 * paddingH
        implicitHeight: label.implicitHeight + 2 * paddingV
        radius: height / 2

        Text {
            id: label
            anchors.centerIn: parent
            textFormat: Text.PlainText
        }
    }

    // One bar gauge.
    component Gauge: ColumnLayout {
        id: gauge

        required property var model
        required property var metrics
        required property VexaVirtualMemoryGaugeCardModel card

        spacing: Theme.pt(metrics.gaugeSpacing)

        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: gauge.model.title
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font: Theme.font(gauge.metrics.captionFont, Font.Bold)
                color: gauge.card.gaugeTitleColor
            }
            Text {
                text: gauge.model.valueText
                textFormat: Text.PlainText
                font: Theme.monoFont(gauge.metrics.gaugeValueFont, Font.DemiBold)
                color: gauge.card.gaugeValueColor
            }
        }
        Item {
            id: track
            Layout.fillWidth: true
            implicitHeight: Theme.pt(gauge.metrics.gaugeBarHeight)

            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: gauge.card.trackColor
            }
            Rectangle {
                width: gauge.card.gaugeFillWidth(gauge.model.fraction, track.width)
                height: track.height
                radius: height / 2
                visible: width > 0
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: gauge.model.tint }
                    GradientStop { position: 1; color: gauge.model.fillEndColor }
                }
            }
        }
    }

    // One stat tile.
    component Tile: Rectangle {
        id: tile

        required property var modelData
        required property var metrics
        required property VexaVirtualMemoryGaugeCardModel card

        implicitHeight: tileColumn.implicitHeight + 2 * Theme.pt(metrics.tilePaddingV)
        radius: Theme.pt(metrics.tileCornerRadius)
        color: card.tileColor

        Column {
            id: tileColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: Theme.pt(tile.metrics.tilePaddingH)
            anchors.rightMargin: Theme.pt(tile.metrics.tilePaddingH)
            spacing: Theme.pt(tile.metrics.tileLineSpacing)

            Text {
                width: parent.width
                text: tile.modelData.label
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font: Theme.font(tile.metrics.tileLabelFont)
                color: tile.card.tileLabelColor
            }
            Text {
                width: parent.width
                text: tile.modelData.value
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                // Shrinks to a fraction of its size before it is cut short.
                fontSizeMode: Text.HorizontalFit
                font: Theme.monoFont(tile.metrics.tileValueFont, Font.Bold)
                minimumPointSize: Math.floor(font.pointSize * tile.metrics.tileValueMinimumScale)
                color: tile.modelData.tint
            }
            Text {
                width: parent.width
                visible: tile.modelData.detail !== ""
                text: tile.modelData.detail
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideMiddle
                font: Theme.monoFont(tile.metrics.tileDetailFont)
                color: tile.card.tileDetailColor
            }
        }
    }

    ColumnLayout {
        width: root.availableWidth
        spacing: Theme.pt(root.metrics.sectionSpacing)

        // Header: badges and buttons side by side when they fit, else one above the other.
        Item {
            id: header

            readonly property real gap: Theme.pt(root.metrics.headerSpacing)
            readonly property bool oneRow: root.card.headerFitsOneRow(
                width, badges.implicitWidth, actions.visible ? actions.implicitWidth : 0)

            Layout.fillWidth: true
            implicitHeight: oneRow ? Math.max(badges.height, actions.visible ? actions.height : 0)
                                   : badges.height + (actions.visible ? gap + actions.height : 0)

            FlowLayout {
                id: badges

                width: header.oneRow ? implicitWidth : header.width
                y: header.oneRow ? (header.height - height) / 2 : 0
                spacing: Theme.pt(root.metrics.badgeSpacing)
                lineSpacing: Theme.pt(root.metrics.badgeLineSpacing)

                Row {
                    spacing: Theme.pt(root.metrics.titleSpacing)
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: root.card.titleSymbol
                        size: Theme.pt(root.metrics.titleFont)
                        color: root.card.statusColor
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.card.title
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        font: Theme.font(root.metrics.titleFont, Font.Bold)
                        color: Theme.textPrimary
                    }
                }
                Badge {
                    text: root.card.statusBadgeText
                    textColor: root.card.statusColor
                    color: root.card.statusBadgeFill
                    font: Theme.monoFont(root.metrics.badgeFont, Font.Bold)
                    paddingH: Theme.pt(root.metrics.statusBadgePaddingH)
                    paddingV: Theme.pt(root.metrics.badgePaddingV)
                }
                Badge {
                    visible: root.card.showsLiveBadge
                    text: root.card.liveBadgeText
                    textColor: root.card.liveBadgeColor
                    color: root.card.liveBadgeFill
                    font: Theme.font(root.metrics.badgeFont, Font.DemiBold)
                    paddingH: Theme.pt(root.metrics.badgePaddingH)
                    paddingV: Theme.pt(root.metrics.badgePaddingV)
                }
                Badge {
                    visible: root.card.showsEffectiveBadge
                    text: root.card.effectiveBadgeText
                    textColor: root.card.effectiveBadgeColor
                    color: root.card.effectiveBadgeFill
                    font: Theme.monoFont(root.metrics.badgeFont, Font.DemiBold)
                    paddingH: Theme.pt(root.metrics.badgePaddingH)
                    paddingV: Theme.pt(root.metrics.badgePaddingV)
                }
            }

            Row {
                id: actions

                visible: root.card.showsActionRow
                x: header.oneRow ? header.width - width : 0
                y: header.oneRow ? (header.height - height) / 2 : badges.height + header.gap
                spacing: Theme.pt(root.metrics.actionSpacing)

                Repeater {
                    model: root.card.actions

                    GlassButton {
                        required property var modelData

                        isActive: modelData.active
                        text: modelData.title
                        onClicked: root.card.activate(modelData.number)
                        contentItem: ButtonLabel {
                            text: modelData.title
                            symbol: modelData.symbol
                            textSize: root.metrics.captionFont
                            weight: Font.Bold
                            spacing: Theme.pt(root.metrics.actionLabelSpacing)
                            color: Theme.textPrimary
                        }
                    }
                }
            }
        }

        Grid {
            id: gauges

            Layout.fillWidth: true
            columns: root.card.gaugeColumns(width)
            columnSpacing: Theme.pt(root.metrics.gaugeColumnSpacing)
            rowSpacing: Theme.pt(root.metrics.gaugeRowSpacing)

            Gauge {
                width: root.card.gaugeCellWidth(gauges.width)
                model: root.card.physicalGauge
                metrics: root.metrics
                card: root.card
            }
            Gauge {
                width: root.card.gaugeCellWidth(gauges.width)
                model: root.card.virtualGauge
                metrics: root.metrics
                card: root.card
            }
        }

        Grid {
            id: tiles

            Layout.fillWidth: true
            columns: root.card.tileColumns(width)
            columnSpacing: Theme.pt(root.metrics.tileSpacing)
            rowSpacing: Theme.pt(root.metrics.tileSpacing)

            Repeater {
                model: root.card.tiles

                Tile {
                    width: root.card.tileCellWidth(tiles.width)
                    metrics: root.metrics
                    card: root.card
                }
            }
        }
    }
}
