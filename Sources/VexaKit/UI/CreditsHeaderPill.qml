import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaKit.UI

// The credits balance for a window's header: health dot, balance (or "Credits"), a warning
// triangle when something needs attention, a help tag; a click opens the wallet under it.
// `language` is the host's override (a code); empty follows the interface language.
AbstractButton {
    id: root

    property QtObject store: null
    property color accentColor: Theme.accent
    property string language: ""
    readonly property alias uiState: pill
    readonly property var view: pill.view
    readonly property color borderTint: Theme[root.view.borderColor]

    implicitWidth: row.implicitWidth + 2 * Theme.pt(9)
    implicitHeight: row.implicitHeight + 2 * Theme.pt(4.5)
    Accessible.role: Accessible.Button
    Accessible.name: root.view.tooltip
    ToolTip.visible: hovered && !popup.opened
    ToolTip.text: root.view.tooltip
    ToolTip.delay: 500
    onClicked: pill.togglePopover()
    Component.onCompleted: pill.appeared()

    CreditsHeaderPillState {
        id: pill
        store: root.store
        language: root.language
        onIsPopoverPresentedChanged: isPopoverPresented ? popup.open() : popup.close()
    }

    background: Rectangle {
        objectName: "capsule"
        radius: height / 2
        color: Theme.surface2
        border.width: 1
        border.color: Qt.rgba(root.borderTint.r, root.borderTint.g, root.borderTint.b,
                              root.borderTint.a * root.view.borderOpacity)
    }
    contentItem: Item {
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: Theme.pt(5)
            Rectangle {
                objectName: "healthDot"
                implicitWidth: Theme.pt(7)
                implicitHeight: Theme.pt(7)
                radius: width / 2
                color: Theme[root.view.dotColor]
            }
            Text {
                objectName: "label"
                text: root.view.label
                textFormat: Text.PlainText
                font: Theme.font(11.5, Font.DemiBold)
                color: Theme.textPrimary
            }
            Symbol {
                objectName: "triangle"
                visible: root.view.showsTriangle
                name: "exclamationmark.triangle.fill"
                size: Theme.pt(10)
                color: Theme[root.view.triangleColor]
            }
        }
    }

    Popup {
        id: popup
        objectName: "walletPopup"
        y: root.height + Theme.pt(6)
        x: (root.width - width) / 2
        padding: 0
        onClosed: pill.isPopoverPresented = false
        // Takes the keyboard focus when it opens, so that Escape closes it.
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        background: Item {}
        contentItem: CreditsWalletPopover {
            store: root.store
            accentColor: root.accentColor
            // Always a concrete language.
            language: root.view.language
        }
    }
}
