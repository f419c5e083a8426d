import QtQuick
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// The health card of one NVMe SMART report: the model, where the values come from, the score
// out of 100 (success colour from 80, else warning) and eight tiles in two rows of four.
// `modelData` is a health-card record of the screen model.
GlassCard {
    id: root

    required property var modelData
    property string sourceText: ""

    padding: Theme.pt(DiskStyle.cardPadding)
    cornerRadius: Theme.pt(DiskStyle.cardRadius)
    Accessible.role: Accessible.Grouping
    Accessible.name: root.modelData.modelName

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.pt(12)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(8)

            Symbol {
                name: "memorychip.fill"
                color: DiskStyle.accent
                size: Theme.pt(DiskStyle.title2 + 5)
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.pt(2)

                ElidedLine {
                    Layout.fillWidth: true
                    text: root.modelData.modelName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.font(DiskStyle.headline, Font.DemiBold)
                    color: DiskStyle.titleText
                }
                Text {
                    Layout.fillWidth: true
                    text: root.sourceText
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font: Theme.font(DiskStyle.caption)
                    color: Theme.textSecondary
                }
            }
            Text {
                objectName: "healthScore"
                text: root.modelData.scoreText
                textFormat: Text.PlainText
                font: Theme.monoFont(DiskStyle.title2, Font.Bold)
                color: root.modelData.scoreColor
            }
        }

        // Four tiles to a row, else two or one: each as wide as its label and value need to be
        // shown whole.
        TileGrid {
            id: tiles
            Layout.fillWidth: true
            columnSpacing: Theme.pt(10)
            rowSpacing: Theme.pt(10)

            Repeater {
                model: root.modelData.tiles
                delegate: SmartMetricTile {
                    Layout.fillWidth: true
                    Layout.minimumWidth: Theme.pt(10)
                    Layout.preferredWidth: Theme.pt(10)
                }
            }
        }
    }
}
