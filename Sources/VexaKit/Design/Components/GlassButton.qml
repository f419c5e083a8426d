import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// The translucent secondary button, optionally shown as selected (`isActive`): one line of
// 12.5-point medium text in textPrimary with padding 11, 6 on a rounded rectangle of radius 8,
// surface3 with a borderStrong border when active, else surface2 with borderSubtle; 0.78
// opaque while pressed, faded to Theme.disabledOpacity while disabled.
Button {
    id: control

    property bool isActive: false
    property string symbol: ""
    // A spinner turns in the symbol's place (the button keeps its size).
    property bool busy: false

    leftPadding: Theme.pt(11)
    rightPadding: Theme.pt(11)
    topPadding: Theme.pt(6)
    bottomPadding: Theme.pt(6)
    font: Theme.font(12.5, Font.Medium)
    opacity: !control.enabled ? Theme.disabledOpacity : control.down ? 0.78 : 1
    Accessible.name: control.text

    contentItem: ButtonLabel {
        text: control.text
        symbol: control.symbol
        busy: control.busy
        textSize: 12.5
        weight: Font.Medium
        color: Theme.textPrimary
    }
    background: GlassShape {
        objectName: "background"
        radius: Theme.pt(8)
        fillColor: control.isActive ? Theme.surface3 : Theme.surface2
        strokeColor: control.isActive ? Theme.borderStrong : Theme.borderSubtle
    }

    // Drawn while the control has keyboard focus.
    FocusRing { controlRadius: Theme.pt(8) }
}
