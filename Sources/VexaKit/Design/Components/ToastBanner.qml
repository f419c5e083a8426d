import QtQuick
import VexaKit.Design

// An app's transient status message: a check mark in the success colour (a warning triangle in
// the warning colour when `isError`) and the message in white, on a black capsule (0.84) with
// a borderSubtle border and a soft shadow. Where and how long it shows is up to the screen;
// `maximumWidth` lets the message wrap instead of running past the window; a message on more
// than one line sits on a rounded rectangle, whose corners leave its lines whole.
Item {
    id: root

    property string message: ""
    property bool isError: false
    property real maximumWidth: Number.POSITIVE_INFINITY

    readonly property real horizontalPadding: Theme.pt(16)
    readonly property real verticalPadding: Theme.pt(10)
    readonly property bool wraps: toastText.lineCount > 1
    readonly property real cornerRadius: Theme.pt(14)

    implicitWidth: row.implicitWidth + 2 * horizontalPadding
    implicitHeight: row.implicitHeight + 2 * verticalPadding
    Accessible.role: Accessible.AlertMessage
    Accessible.name: root.message

    ShapeShadow {
        x: -extent
        y: -extent + Theme.pt(4)
        width: root.width + 2 * extent
        height: root.height + 2 * extent
        capsule: !root.wraps
        radius: root.cornerRadius
        blur: Theme.pt(12)
        color: Theme.toastShadow
    }
    GlassShape {
        anchors.fill: parent
        capsule: !root.wraps
        radius: root.cornerRadius
        fillColor: Theme.toastFill
        strokeColor: Theme.borderSubtle
    }
    // The message on one line, laid out as the shown text is (font metrics alone can come out
    // a fraction short of that, which would wrap its last figure onto a line of its own).
    Text {
        id: oneLine
        visible: false
        text: toastText.text
        textFormat: Text.PlainText
        font: toastText.font
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.pt(8)

        Symbol {
            objectName: "toastSymbol"
            anchors.verticalCenter: parent.verticalCenter
            name: root.isError ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"
            color: root.isError ? Theme.warning : Theme.success
            size: Theme.pt(14)
        }
        Text {
            id: toastText
            objectName: "toastText"
            anchors.verticalCenter: parent.verticalCenter
            // The message's width on one line, measured apart: the text's own implicit width
            // follows its width once it wraps.
            width: Math.min(Math.ceil(oneLine.implicitWidth),
                            root.maximumWidth - 2 * root.horizontalPadding - Theme.pt(14 + 8))
            // A figure stays on one line with its unit and label ("Write 716 MB/s"): lines
            // end between such groups.
            text: Theme.keepFiguresWhole(root.message)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.font(12, Font.Medium)
            color: Theme.toastText
        }
    }
}
