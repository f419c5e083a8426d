import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// The filled, light call-to-action button: one line of 13-point semibold text in black (0.9)
// with padding 14, 7 on a white rounded rectangle of radius 9 (0.96, 0.82 while pressed),
// shrinking to 0.98 while pressed; the pressed change eases out over 0.12 s.
Button {
    id: control

    property string symbol: ""
    // A spinner turns in the symbol's place (the button keeps its size).
    property bool busy: false

    leftPadding: Theme.pt(14)
    rightPadding: Theme.pt(14)
    topPadding: Theme.pt(7)
    bottomPadding: Theme.pt(7)
    font: Theme.font(13, Font.DemiBold)
    scale: control.down ? 0.98 : 1
    Accessible.name: control.text

    Behavior on scale {
        NumberAnimation {
            duration: 120
            easing.type: Easing.Bezier
            easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
        }
    }

    contentItem: ButtonLabel {
        text: control.text
        symbol: control.symbol
        busy: control.busy
        textSize: 13
        weight: Font.DemiBold
        color: Theme.primaryText
    }
    background: GlassShape {
        objectName: "background"
        radius: Theme.pt(9)
        fillColor: control.down ? Theme.primaryFillPressed : Theme.primaryFill

        Behavior on fillColor {
            ColorAnimation {
                duration: 120
                easing.type: Easing.Bezier
                easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
            }
        }
    }

    // Drawn while the control has keyboard focus.
    FocusRing { controlRadius: Theme.pt(9) }
}
