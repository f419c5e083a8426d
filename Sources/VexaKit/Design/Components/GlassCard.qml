import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// A glass container: its content (one child, sized to the card less the padding) with
// `padding` on every side over a rounded rectangle of `cornerRadius` filled with surface1 and
// bordered inside with borderSubtle.
Frame {
    id: root

    property real cornerRadius: Theme.pt(14)

    padding: Theme.pt(16)
    background: GlassShape {
        radius: root.cornerRadius
        fillColor: Theme.surface1
        strokeColor: Theme.borderSubtle
    }
}
