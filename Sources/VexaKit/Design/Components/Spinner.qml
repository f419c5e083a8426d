import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// A busy spinner `size` points wide and high, drawn edge to edge in `color` (the stock control
// keeps a padding that leaves a small spinner nothing to draw, in a dark grey).
BusyIndicator {
    id: control

    property real size: Theme.pt(16)
    property color color: Theme.textPrimary

    implicitWidth: control.size
    implicitHeight: control.size
    padding: 0
    palette.dark: control.color
    Accessible.role: Accessible.Animation
}
