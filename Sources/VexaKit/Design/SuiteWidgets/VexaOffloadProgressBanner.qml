import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design

// One run of the memory app's offload: header row, progress bar, detail line and, in the full
// layout, the four step pills. Everything it shows comes from `banner`.
Item {
    id: root

    required property VexaOffloadProgressBannerModel banner
    readonly property var metrics: banner.metrics

    implicitWidth: column.implicitWidth + 2 * Theme.pt(metrics.paddingH)
    implicitHeight: column.implicitHeight + 2 * Theme.pt(metrics.paddingV)

    // One step of the run.
    component StepPill: Rectangle {
        id: pill

        required property var modelData
        required property var metrics

        implicitHeight: pillRow.implicitHeight + 2 * Theme.pt(metrics.pillPaddingV)
        radius: height / 2
        color: modelData.fillColor

        Row {
            id: pillRow

            anchors.centerIn: parent
            spacing: Theme.pt(pill.metrics.pillSpacing)

            Symbol {
                id: pillSymbol
                anchors.verticalCenter: parent.verticalCenter
                name: pill.modelData.symbol
                size: Theme.pt(pill.metrics.pillFont)
                color: pill.modelData.tint
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                // What the pill leaves for the title once its padding and symbol are placed.
                width: Math.min(implicitWidth, pill.width - 2 * Theme.pt(pill.metrics.pillPaddingH)
                                - pillSymbol.width - pillRow.spacing)
                text: pill.modelData.title
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font: Theme.font(pill.metrics.pillFont,
                                 pill.modelData.semibold ? Font.DemiBold : Font.Normal)
                color: pill.modelData.tint
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: Theme.pt(root.metrics.cornerRadius)
        color: root.banner.backgroundColor
        border.width: Theme.pt(root.metrics.borderWidth)
        border.color: root.banner.borderColor
    }

    ColumnLayout {
        id: column

        anchors.fill: parent
        anchors.leftMargin: Theme.pt(root.metrics.paddingH)
        anchors.rightMargin: Theme.pt(root.metrics.paddingH)
        anchors.topMargin: Theme.pt(root.metrics.paddingV)
        anchors.bottomMargin: Theme.pt(root.metrics.paddingV)
        spacing: Theme.pt(root.metrics.spacing)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(root.metrics.headerSpacing)

            BusyIndicator {
                visible: root.banner.running
                running: visible
                padding: 0
                Layout.preferredWidth: Theme.pt(root.metrics.spinnerSize)
                Layout.preferredHeight: Theme.pt(root.metrics.spinnerSize)
                palette.dark: Theme.textSecondary
                Accessible.ignored: true
            }
            Symbol {
                visible: !root.banner.running
                name: root.banner.leadingSymbol
                size: Theme.pt(root.metrics.sealSize)
                color: root.banner.sealColor
            }

            Rectangle {
                implicitWidth: badge.implicitWidth + 2 * Theme.pt(root.metrics.badgePaddingH)
                implicitHeight: badge.implicitHeight + 2 * Theme.pt(root.metrics.badgePaddingV)
                radius: height / 2
                color: root.banner.badgeFillColor

                Text {
                    id: badge
                    anchors.centerIn: parent
                    text: root.banner.badgeText
                    textFormat: Text.PlainText
                    font: Theme.monoFont(root.metrics.badgeFont, Font.Bold)
                    color: root.banner.accentColor
                }
            }

            Text {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: root.banner.phaseTitle
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font: Theme.font(root.metrics.titleFont, Font.DemiBold)
                color: root.banner.phaseTitleColor
            }

            // The least room between the title and the figures.
            Item {
                Layout.preferredWidth: Theme.pt(root.metrics.minimumSpacer)
            }

            Text {
                visible: root.banner.showsByteFigures
                text: root.banner.byteFiguresText
                textFormat: Text.PlainText
                font: Theme.monoFont(root.metrics.bytesFont, Font.DemiBold)
                color: root.banner.byteFiguresColor
            }

            Text {
                text: root.banner.percentText
                textFormat: Text.PlainText
                font: Theme.monoFont(root.metrics.percentFont, Font.Bold)
                color: root.banner.accentColor
            }

            GlassButton {
                visible: root.banner.showsCancel
                isActive: false
                text: root.banner.cancelTitle
                onClicked: root.banner.cancel()
                // The label keeps its own font; the style gives colour, padding and fill.
                contentItem: ButtonLabel {
                    text: root.banner.cancelTitle
                    textSize: root.metrics.cancelFont
                    weight: Font.DemiBold
                    color: Theme.textPrimary
                }
            }

            AbstractButton {
                visible: root.banner.showsDismiss
                padding: 0
                Accessible.name: root.banner.dismissAccessibleName
                onClicked: root.banner.dismiss()
                contentItem: Symbol {
                    name: root.banner.dismissSymbol
                    size: Theme.pt(root.metrics.dismissFont)
                    color: root.banner.dismissColor
                }
                background: null
                FocusRing { controlRadius: height / 2 }
            }
        }

        Item {
            id: bar

            Layout.fillWidth: true
            implicitHeight: Theme.pt(root.metrics.barHeight)

            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: root.banner.trackColor
            }
            Rectangle {
                width: root.banner.fillWidth(bar.width)
                height: bar.height
                radius: height / 2
                visible: width > 0
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: root.banner.fillStartColor }
                    GradientStop { position: 1; color: root.banner.fillEndColor }
                }
            }
        }

        Text {
            Layout.fillWidth: true
            visible: root.banner.showsDetail
            text: root.banner.detailText
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            maximumLineCount: root.metrics.detailMaximumLines
            elide: Text.ElideRight
            font: Theme.monoFont(root.metrics.detailFont)
            color: root.banner.detailColor
        }

        Grid {
            id: steps

            Layout.fillWidth: true
            visible: root.banner.showsSteps
            columns: root.banner.stepColumns(width)
            columnSpacing: Theme.pt(root.metrics.gridSpacing)
            rowSpacing: Theme.pt(root.metrics.gridSpacing)

            Repeater {
                model: root.banner.steps

                StepPill {
                    width: root.banner.stepCellWidth(steps.width)
                    metrics: root.metrics
                }
            }
        }
    }
}
