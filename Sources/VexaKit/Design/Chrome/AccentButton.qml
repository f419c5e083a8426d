import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// The prominent button tinted with the app's accent: callout text, semibold, padded 14 by 7,
// with a small spinning indicator before the text while `busy`.
Button {
    id: control

    property color accent: Theme.accent
    property bool busy: false

    leftPadding: Theme.pt(14)
    rightPadding: Theme.pt(14)
    topPadding: Theme.pt(7)
    bottomPadding: Theme.pt(7)
    font: Theme.font(AppChrome.callout, Font.DemiBold)
    opacity: control.enabled ? (control.down ? 0.8 : 1) : 0.6
    Accessible.name: control.text

    contentItem: Row {
        spacing: Theme.pt(6)
        BusyIndicator {
            visible: control.busy
            running: control.busy
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: Theme.pt(14)
            implicitHeight: Theme.pt(14)
            padding: 0
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: Theme.primaryText
        }
    }
    background: GlassShape {
        radius: Theme.pt(7)
        fillColor: control.accent
    }

    // Drawn while the control has keyboard focus.
    FocusRing { controlRadius: Theme.pt(7) }
}
