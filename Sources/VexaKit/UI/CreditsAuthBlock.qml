import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaKit.UI

// Connecting the app to the shared credits account: one-click sign-in in the browser, a
// device code, or a pasted connection code; when already connected, the same under
// "Switch Account".
ColumnLayout {
    id: root

    property QtObject store: null
    property color accentColor: Theme.accent
    property string language: ""
    readonly property alias uiState: auth
    readonly property var view: auth.view

    spacing: Theme.pt(8)

    CreditsAuthState {
        id: auth
        store: root.store
        language: root.language
    }

    DisclosureToggle {
        objectName: "switchAccount"
        Layout.fillWidth: true
        visible: root.view.isSignedIn
        text: root.view.switchAccount
        open: auth.showReconnectOptions
        onToggled: auth.showReconnectOptions = !auth.showReconnectOptions
    }

    ColumnLayout {
        objectName: "authButtons"
        Layout.fillWidth: true
        visible: root.view.showsControls
        spacing: Theme.pt(8)

        PrimaryButton {
            id: browserButton
            objectName: "browserButton"
            text: root.view.browserButton
            symbol: root.view.browserBusy ? "" : "safari"
            enabled: !root.view.isSigningIn
            onClicked: auth.startBrowserSignIn()
            BusyIndicator {
                padding: 0 // a small spinner draws edge to edge
                visible: root.view.browserBusy
                running: visible
                anchors.verticalCenter: parent.verticalCenter
                x: browserButton.leftPadding - width - Theme.pt(2)
                width: Theme.pt(12)
                height: Theme.pt(12)
            }
        }

        RowLayout {
            objectName: "pendingRow"
            Layout.fillWidth: true
            visible: root.view.isSigningIn
            spacing: Theme.pt(8)
            BusyIndicator {
                padding: 0 // a small spinner draws edge to edge
                running: parent.visible
                Layout.preferredWidth: Theme.pt(16)
                Layout.preferredHeight: Theme.pt(16)
            }
            Text {
                Layout.fillWidth: true
                text: root.view.pendingText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.font(11)
                color: Theme.textSecondary
            }
            GlassButton {
                objectName: "openBrowser"
                visible: root.view.showsOpenBrowser
                text: root.view.openBrowser
                onClicked: auth.openConnectPage()
            }
            GlassButton {
                objectName: "cancel"
                text: root.view.cancel
                onClicked: auth.cancelSignIn()
            }
        }

        RowLayout {
            objectName: "deviceCodeRow"
            Layout.fillWidth: true
            visible: root.view.hasDeviceCode
            spacing: Theme.pt(8)
            Rectangle {
                implicitWidth: codeText.implicitWidth + Theme.pt(20)
                implicitHeight: codeText.implicitHeight + Theme.pt(10)
                radius: Theme.pt(8)
                color: Theme.surface2
                Text {
                    id: codeText
                    anchors.centerIn: parent
                    text: root.view.userCode
                    textFormat: Text.PlainText
                    font: Theme.monoFont(14, Font.Bold)
                    color: root.accentColor
                }
            }
            GlassButton {
                objectName: "copy"
                text: root.view.copy
                onClicked: auth.copyCode()
            }
            GlassButton {
                objectName: "openVerification"
                visible: root.view.showsOpenVerification
                text: root.view.openVerification
                onClicked: auth.openVerificationPage()
            }
        }

        DisclosureToggle {
            objectName: "otherOptions"
            Layout.fillWidth: true
            text: root.view.otherOptions
            open: auth.showOtherOptions
            chevronSize: 9.5
            chevronColor: Theme.textMuted
            spacing: Theme.pt(5)
            onToggled: auth.showOtherOptions = !auth.showOtherOptions
        }

        FlowLayout {
            Layout.fillWidth: true
            visible: auth.showOtherOptions
            spacing: Theme.pt(7)
            lineSpacing: Theme.pt(7)
            GlassButton {
                objectName: "deviceCode"
                text: root.view.deviceCode
                symbol: "qrcode"
                enabled: !root.view.isSigningIn
                onClicked: auth.startDeviceSignIn()
            }
            GlassButton {
                objectName: "connectionCode"
                text: root.view.connectionCode
                symbol: "key.fill"
                isActive: auth.showManualToken
                onClicked: auth.showManualToken = !auth.showManualToken
            }
        }

        RowLayout {
            objectName: "tokenRow"
            Layout.fillWidth: true
            visible: auth.showOtherOptions && auth.showManualToken
            spacing: Theme.pt(6)
            GlassInputField {
                objectName: "tokenField"
                Layout.fillWidth: true
                echoMode: TextInput.Password
                cornerRadius: Theme.pt(8)
                horizontalPadding: Theme.pt(8)
                verticalPadding: Theme.pt(6)
                placeholderText: root.view.tokenPlaceholder
                text: auth.manualTokenInput
                onTextEdited: auth.manualTokenInput = text
            }
            PrimaryButton {
                objectName: "saveToken"
                text: root.view.save
                enabled: root.view.canSaveToken
                onClicked: auth.saveManualToken()
            }
        }
    }
}
