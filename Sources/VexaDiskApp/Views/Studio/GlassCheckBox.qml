import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design
import VexaDisk.Views

// A checkbox in the screens' glass look: a small rounded box (the accent with a check mark when
// on) and its text in textSecondary.
CheckBox {
    id: control

    spacing: Theme.pt(8)
    Accessible.name: text

    indicator: GlassShape {
        implicitWidth: Theme.pt(16)
        implicitHeight: Theme.pt(16)
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: Theme.pt(4)
        fillColor: control.checked ? Theme.accent : Theme.surface2
        strokeColor: control.checked ? Theme.accent : Theme.borderStrong
        Symbol {
            anchors.centerIn: parent
            visible: control.checked
            name: "checkmark"
            size: Theme.pt(11)
            color: Theme.primaryText
        }
    }
    contentItem: ElidedLine {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        color: Theme.textSecondary
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }

    // Drawn while the control has keyboard focus.
    FocusRing { controlRadius: Theme.pt(5) }
}
