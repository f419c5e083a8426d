import QtQuick
import VexaKit.Design
import VexaDisk.Views

// A figure ("4780 MB/s", "22197 IOPS") on one line of the monospaced font, always whole: where
// the width it is given is too narrow for it at `points`, its font gives way
// (DiskStyle.figureScale) rather than a digit be cut. `naturalWidth` is the width it needs at
// its full size, for the layout that gives it its width.
ScreenText {
    id: figure

    readonly property real naturalWidth: Math.ceil(metrics.advanceWidth)

    mono: true
    maximumLineCount: 1
    font: Theme.monoFont(figure.points * DiskStyle.figureScale(figure.width, figure.naturalWidth),
                         figure.weight)

    TextMetrics {
        id: metrics
        font: Theme.monoFont(figure.points, figure.weight)
        text: figure.text
    }
}
