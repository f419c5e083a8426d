import QtQuick
import QtQuick.Controls.Basic

// Drawn over a one-line text input (a path, a hash) that holds more than its room shows: while
// the input is not being edited, its text's start and end with "…" between them, the whole text
// in a tooltip while the pointer is over it. The input keeps its whole text (what is typed,
// selected, copied and read out); it hides its own drawing of it while `cuts`, by a colour
// bound to that. Made as a child of the input.
Text {
    id: shown

    readonly property Item input: parent
    readonly property bool cuts: input !== null && !input.activeFocus && input.text !== ""
                                 && input.contentWidth > input.width - input.leftPadding
                                                         - input.rightPadding + 0.5

    visible: cuts
    x: input ? input.leftPadding : 0
    width: input ? input.width - input.leftPadding - input.rightPadding : 0
    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    text: input ? input.text : ""
    textFormat: Text.PlainText
    font: input ? input.font : Qt.font({})
    elide: Text.ElideMiddle
    maximumLineCount: 1
    // The input itself is what assistive tools read.
    Accessible.ignored: true

    HoverHandler {
        id: hover
        enabled: shown.cuts
    }
    ToolTip.visible: shown.cuts && hover.hovered
    ToolTip.text: shown.text
    ToolTip.delay: 600
}
