import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// The glass text field: 12.5-point regular text in textPrimary, `horizontalPadding` and
// `verticalPadding` around it, on a rounded rectangle of `cornerRadius` filled with surface2
// and bordered inside with borderSubtle. No system bezel.
TextField {
    id: control

    property real cornerRadius: Theme.pt(8)
    property real horizontalPadding: Theme.pt(10)
    property real verticalPadding: Theme.pt(7)

    leftPadding: horizontalPadding
    rightPadding: horizontalPadding
    topPadding: verticalPadding
    bottomPadding: verticalPadding
    font: Theme.font(12.5)
    color: Theme.textPrimary
    placeholderTextColor: Theme.textMuted
    selectionColor: Theme.surface3
    selectedTextColor: Theme.textPrimary
    Accessible.name: control.placeholderText

    background: GlassShape {
        radius: control.cornerRadius
        fillColor: Theme.surface2
        strokeColor: Theme.borderSubtle
    }

    // Drawn while the control has keyboard focus.
    FocusRing { controlRadius: control.cornerRadius }
}
