import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design
import VexaDisk.Views

// The speed test and NVMe SMART workspace: the title, a health card per SMART report, the
// speed-test card (size, target, start or cancel, progress, the newest result) and, from the
// second run on, the list of runs. Everything it shows and does goes through `viewModel` (the
// studio's DiskStudioViewModel); `sampleSizes` are the sizes the picker offers, in MB.
Item {
    id: root

    required property QtObject viewModel
    required property var sampleSizes

    readonly property alias screen: benchmark

    BenchmarkScreenModel {
        id: benchmark
        viewModel: root.viewModel
        sampleSizes: root.sampleSizes
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Theme.pt(DiskStyle.screenInset)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: Theme.pt(DiskStyle.screenInset)
            y: Theme.pt(DiskStyle.screenInset)
            width: scroller.width - 2 * Theme.pt(DiskStyle.screenInset)
            spacing: Theme.pt(DiskStyle.screenSpacing)

            Column {
                width: parent.width
                spacing: Theme.pt(4)

                Text {
                    width: parent.width
                    text: benchmark.texts.title
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font: Theme.font(DiskStyle.title2, Font.Bold)
                    color: DiskStyle.titleText
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    width: parent.width
                    text: benchmark.texts.subtitle
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font: Theme.font(DiskStyle.callout)
                    color: Theme.textSecondary
                }
            }

            Text {
                objectName: "smartGap"
                visible: text.length > 0
                width: parent.width
                text: benchmark.smartGapText
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: Theme.font(DiskStyle.callout)
                color: Theme.textSecondary
                Accessible.name: text
            }

            Repeater {
                model: benchmark.smartCards
                delegate: NvmeSmartCard {
                    width: column.width
                    sourceText: benchmark.texts.smartSource
                }
            }

            SpeedTestCard {
                width: column.width
                viewModel: root.viewModel
                screen: benchmark
            }

            BenchmarkRunsCard {
                objectName: "runsCard"
                visible: benchmark.showsRuns
                width: column.width
                title: benchmark.texts.runsTitle
                runs: benchmark.runs
            }
        }
    }
}
