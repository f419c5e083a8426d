import QtQuick
import VexaKit.Design

// The kit's keyboard focus ring: a line in Theme.focusRing around `control` (by default the
// item it is declared in) while the control has keyboard focus, that is focus given by Tab,
// Backtab or a shortcut, never by a click. A control of the controls library says so with its
// visualFocus; for any other item (a text field) the focus reason decides. `radius` is the
// control's corner radius; the ring follows it at its distance.
Rectangle {
    id: ring

    property Item control: parent
    property real controlRadius: 0
    readonly property real outset: Theme.pt(Theme.focusRingGap + Theme.focusRingWidth)
    readonly property bool shown: {
        if (!ring.control || !ring.control.enabled)
            return false
        if (ring.control.visualFocus !== undefined)
            return ring.control.visualFocus
        const reason = ring.control.focusReason
        return ring.control.activeFocus
               && (reason === Qt.TabFocusReason || reason === Qt.BacktabFocusReason
                   || reason === Qt.ShortcutFocusReason)
    }

    objectName: "focusRing"
    x: ring.control && ring.control !== ring.parent ? ring.control.x - ring.outset : -ring.outset
    y: ring.control && ring.control !== ring.parent ? ring.control.y - ring.outset : -ring.outset
    width: (ring.control ? ring.control.width : 0) + 2 * ring.outset
    height: (ring.control ? ring.control.height : 0) + 2 * ring.outset
    z: 1000
    visible: ring.shown
    radius: ring.controlRadius > 0 ? ring.controlRadius + ring.outset : 0
    color: "transparent"
    border.color: Theme.focusRing
    border.width: Theme.pt(Theme.focusRingWidth)
    antialiasing: true
}
