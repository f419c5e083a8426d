import QtQuick
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// Every finished run, newest first: the volume, the sample size and the read, write and 4K
// figures. `runs` are run records of the screen model.
GlassCard {
    id: root

    property string title: ""
    property var runs: []

    padding: Theme.pt(DiskStyle.compactCardPadding)
    cornerRadius: Theme.pt(DiskStyle.compactCardRadius)

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.pt(8)

        Text {
            text: root.title
            textFormat: Text.PlainText
            font: Theme.font(DiskStyle.subheadline, Font.DemiBold)
            color: DiskStyle.titleText
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Repeater {
            model: root.runs
            delegate: RowLayout {
                id: run

                required property var modelData

                width: parent.width
                height: implicitHeight + 2 * Theme.pt(3)
                spacing: Theme.pt(8)
                Accessible.role: Accessible.Row
                Accessible.name: run.modelData.volumeName

                // Gives way, down to a short part of it, where the row is short of room.
                ElidedLine {
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                    Layout.minimumWidth: Math.min(implicitWidth,
                                                  Theme.pt(DiskStyle.shrinkableNameWidth))
                    text: run.modelData.volumeName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.font(DiskStyle.caption, Font.DemiBold)
                    color: DiskStyle.titleText
                }
                Text {
                    Layout.minimumWidth: implicitWidth
                    text: run.modelData.sizeText
                    textFormat: Text.PlainText
                    font: Theme.monoFont(DiskStyle.caption2)
                    color: Theme.textMuted
                }
                // At the right edge; where the row is short of room it goes on a second line
                // between its figures, each whole with its label ("W: 716 MB/s").
                Text {
                    objectName: "runSummary"
                    Layout.fillWidth: true
                    Layout.minimumWidth: Math.min(implicitWidth, widestFigure.advanceWidth)
                    text: Theme.keepFiguresWhole(run.modelData.summary)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignRight
                    font: Theme.monoFont(DiskStyle.caption)
                    color: DiskStyle.accent
                    Accessible.role: Accessible.StaticText
                    Accessible.name: run.modelData.summary

                    TextMetrics {
                        id: widestFigure
                        font: Theme.monoFont(DiskStyle.caption)
                        text: run.modelData.widestFigure
                    }
                }
            }
        }
    }
}
