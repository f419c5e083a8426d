import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// The chrome-less close button of a sheet's header: "xmark.circle.fill" at 18 points in
// textSecondary, named `label` for screen readers.
AbstractButton {
    id: control

    property string label: ""

    implicitWidth: Theme.pt(18)
    implicitHeight: Theme.pt(18)
    padding: 0
    focusPolicy: Qt.NoFocus
    opacity: control.down ? 0.7 : 1
    Accessible.name: control.label

    contentItem: Symbol {
        name: "xmark.circle.fill"
        size: Theme.pt(18)
        color: Theme.textSecondary
    }
    background: Item {}
}
