import QtQuick
import VexaKit.Design

// A line of plain text in the screens' fonts: `points` and `weight` of the interface font, or
// of the monospaced one with `mono`.
Text {
    property real points: 12
    property int weight: Font.Normal
    property bool mono: false

    textFormat: Text.PlainText
    color: Theme.textPrimary
    font: mono ? Theme.monoFont(points, weight) : Theme.font(points, weight)
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
