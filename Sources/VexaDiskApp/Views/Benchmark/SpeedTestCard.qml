import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// The speed-test card: title and size picker (the sizes the target's volume has room for), the
// target chips, the target path with Start or Cancel, why no size fits when none does, the
// progress while a test runs and the newest run's four result cards.
GlassCard {
    id: root

    property QtObject viewModel: null
    property BenchmarkScreenModel screen: null

    readonly property bool running: root.viewModel ? root.viewModel.isBenchmarking : false
    readonly property var progress: root.viewModel ? root.viewModel.benchmarkProgress : ({})

    padding: Theme.pt(DiskStyle.cardPadding)
    cornerRadius: Theme.pt(DiskStyle.cardRadius)

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.pt(14)

        // The size picker beside the title, or below it where the two do not fit side by side.
        GridLayout {
            id: header
            Layout.fillWidth: true
            columns: width >= titleRow.implicitWidth + columnSpacing + Theme.pt(280) ? 2 : 1
            columnSpacing: Theme.pt(8)
            rowSpacing: Theme.pt(10)

            RowLayout {
                id: titleRow
                Layout.fillWidth: true
                spacing: Theme.pt(8)

                Symbol {
                    name: "gauge.with.dots.needle.67percent"
                    color: DiskStyle.titleText
                    size: Theme.pt(DiskStyle.headline + 3)
                }
                ElidedLine {
                    Layout.fillWidth: true
                    text: root.screen.texts.speedTestTitle
                    font: Theme.font(DiskStyle.headline, Font.DemiBold)
                    color: DiskStyle.titleText
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }
            SegmentedPicker {
                objectName: "sizePicker"
                // No size fits: the note below Start says so instead. Sizes without room show
                // disabled, the note saying why.
                visible: root.screen.canStart
                Layout.fillWidth: header.columns === 1
                Layout.preferredWidth: Theme.pt(280)
                Layout.maximumWidth: Theme.pt(280)
                segments: root.screen.segments
                selectedValue: root.viewModel ? root.viewModel.benchmarkSizeMB : undefined
                accessibleName: root.screen.texts.speedTestTitle
                disabledReason: root.screen.sizeNote
                onPicked: value => root.screen.chooseSize(value)
            }
        }

        FlowLayout {
            objectName: "targetChips"
            Layout.fillWidth: true
            spacing: Theme.pt(6)
            lineSpacing: Theme.pt(6)

            PlacedRepeater {
                visible: false
                model: root.screen.chips
                delegate: GlassButton {
                    id: chip

                    required property var modelData

                    objectName: "chip-" + chip.modelData.id
                    text: chip.modelData.label
                    symbol: chip.modelData.symbol
                    isActive: chip.modelData.isActive
                    // The chosen target is told as selected, and drawn in the accent colour.
                    Accessible.selectable: true
                    Accessible.selected: chip.isActive
                    onClicked: root.screen.chooseTarget(chip.modelData.id)

                    contentItem: ButtonLabel {
                        text: chip.text
                        symbol: chip.symbol
                        textSize: DiskStyle.caption
                        weight: chip.isActive ? Font.DemiBold : Font.Medium
                        color: Theme.textPrimary
                    }
                    background: GlassShape {
                        objectName: "background"
                        radius: Theme.pt(8)
                        fillColor: chip.isActive
                                   ? DiskStyle.tint(DiskStyle.accent, DiskStyle.activeFillOpacity)
                                   : Theme.surface2
                        strokeColor: chip.isActive
                                     ? DiskStyle.tint(DiskStyle.accent, DiskStyle.activeStrokeOpacity)
                                     : Theme.borderSubtle
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(12)

            ElidedLine {
                objectName: "targetPath"
                Layout.fillWidth: true
                text: root.screen.targetPathText
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font: Theme.monoFont(DiskStyle.caption)
                color: Theme.textMuted
            }
            GlassButton {
                objectName: "cancelButton"
                visible: root.running
                text: root.screen.texts.cancel
                onClicked: root.screen.cancel()
            }
            PrimaryButton {
                objectName: "startButton"
                visible: !root.running
                enabled: root.screen.canStart
                opacity: enabled ? 1 : Theme.disabledOpacity
                text: root.screen.texts.start
                symbol: "play.fill"
                onClicked: root.screen.start()
            }
        }

        // Sizes without room on the chosen volume, and why: said before Start, which waits for
        // one that fits.
        Text {
            objectName: "sizeNote"
            Layout.fillWidth: true
            visible: text !== ""
            text: root.screen.sizeNote
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.font(DiskStyle.caption)
            color: Theme.warning
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        ColumnLayout {
            objectName: "progressBlock"
            Layout.fillWidth: true
            visible: root.running
            spacing: Theme.pt(6)

            Item {
                objectName: "progressBar"
                Layout.fillWidth: true
                implicitHeight: Theme.pt(4)
                Accessible.role: Accessible.ProgressBar
                Accessible.name: phase.text

                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: DiskStyle.capacityTrack
                }
                Rectangle {
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: parent.width * Math.max(0, Math.min(1, root.progress.fraction || 0))
                    radius: height / 2
                    color: DiskStyle.accent
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.pt(8)

                ElidedLine {
                    id: phase
                    objectName: "phaseText"
                    Layout.fillWidth: true
                    text: root.progress.phase ?? ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.font(DiskStyle.caption)
                    color: DiskStyle.titleText
                }
                Text {
                    objectName: "rateText"
                    visible: text !== ""
                    text: root.screen.rateText
                    textFormat: Text.PlainText
                    font: Theme.monoFont(DiskStyle.caption, Font.Bold)
                    color: DiskStyle.accent
                }
            }
        }

        // Four cards to a row, else two or one: each as wide as its figures need to be shown
        // whole.
        TileGrid {
            objectName: "resultRow"
            Layout.fillWidth: true
            visible: root.screen.resultCards.length > 0
            columnSpacing: Theme.pt(12)
            rowSpacing: Theme.pt(12)

            Repeater {
                model: root.screen.resultCards
                delegate: SpeedGaugeCard {
                    Layout.fillWidth: true
                    Layout.preferredWidth: Theme.pt(10)
                    Layout.minimumWidth: Theme.pt(10)
                }
            }
        }
    }
}
