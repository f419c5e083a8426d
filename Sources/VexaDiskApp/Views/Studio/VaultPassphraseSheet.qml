import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// Asks for the passphrase of the encrypted image being opened. Shown while the view model's
// showVaultPassphraseSheet is set. The passphrase lives only in the masked field: it is handed
// to the view model once per try and the field is emptied right then, and again whenever the
// sheet closes. A wrong passphrase leaves the sheet up with the error line for another try.
// Escape cancels; Return unlocks, or presses the button that has the keyboard.
Popup {
    id: sheet

    property QtObject viewModel
    property QtObject screens

    function t(en, tr) { return screens ? screens.text(en, tr, viewModel.language) : en }
    function cancel() {
        passphrase.clear()
        sheet.viewModel.cancelVaultPassphrase()
    }
    function unlock() {
        if (!sheet.screens || !sheet.screens.canUnlockVault(passphrase.text))
            return
        const secret = passphrase.text
        passphrase.clear()
        sheet.viewModel.unlockVaultImage(secret)
    }

    modal: true
    dim: true
    focus: true
    closePolicy: Popup.NoAutoClose
    visible: viewModel ? viewModel.showVaultPassphraseSheet : false
    width: Theme.pt(460)
    height: Theme.pt(250)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    padding: 0

    onOpened: passphrase.forceActiveFocus()
    onClosed: passphrase.clear()
    Component.onDestruction: passphrase.clear()

    background: GroundBackground { clip: true }

    contentItem: ColumnLayout {
        spacing: Theme.pt(12)
        // Keys the field and the buttons leave: Escape cancels, Return from the field unlocks
        // (the default button, which does nothing until a passphrase is typed). A focused
        // button takes Return itself.
        Keys.onEscapePressed: sheet.cancel()
        Keys.onReturnPressed: sheet.unlock()
        Keys.onEnterPressed: sheet.unlock()

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: Theme.pt(22)
            Layout.leftMargin: Theme.pt(22)
            Layout.rightMargin: Theme.pt(22)
            spacing: Theme.pt(10)
            Symbol { name: "lock.shield.fill"; color: Theme.accent; size: Theme.pt(22) }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.pt(2)
                ElidedLine {
                    Layout.fillWidth: true
                    text: sheet.t("Unlock Encrypted Vault", "Şifreli Kasanın Kilidini Aç")
                    points: 13
                    weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                ElidedLine {
                    objectName: "imageName"
                    Layout.fillWidth: true
                    text: sheet.screens ? sheet.screens.vaultPassphraseImageName : ""
                    mono: true
                    points: 10
                    color: Theme.textSecondary
                    elide: Text.ElideMiddle
                }
            }
        }

        TextField {
            id: passphrase
            objectName: "unlockPassphraseField"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.pt(22)
            Layout.rightMargin: Theme.pt(22)
            echoMode: TextInput.Password
            // The field holds the sheet's focus from the moment the sheet is up, so that keys
            // typed right away (an auto-typed passphrase) land here and not on the sheet.
            focus: true
            enabled: !sheet.viewModel.isRunningVaultOp
            placeholderText: sheet.t("Vault passphrase", "Kasa parolası")
            placeholderTextColor: Theme.textMuted
            font: Theme.font(12.5)
            color: Theme.textPrimary
            padding: Theme.pt(9)
            Accessible.name: placeholderText
            background: GlassShape {
                radius: Theme.pt(8)
                fillColor: sheet.screens.sheetFieldFill
                strokeColor: Theme.borderStrong
            }
            onAccepted: sheet.unlock()
            FocusRing { controlRadius: Theme.pt(8) }
            // Disabled while a try runs, it takes the keys again for the next one.
            onEnabledChanged: if (enabled && sheet.opened) forceActiveFocus()
        }

        ScreenText {
            objectName: "unlockError"
            visible: text !== ""
            Layout.fillWidth: true
            Layout.leftMargin: Theme.pt(22)
            Layout.rightMargin: Theme.pt(22)
            wrapMode: Text.WordWrap
            text: sheet.screens ? sheet.screens.vaultPassphraseError : ""
            points: 10.5
            color: Theme.danger
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.pt(22)
            Layout.rightMargin: Theme.pt(22)
            Layout.bottomMargin: Theme.pt(22)
            spacing: Theme.pt(8)
            Item { Layout.fillWidth: true }
            GlassButton {
                objectName: "unlockCancelButton"
                text: sheet.t("Cancel", "Vazgeç")
                Accessible.name: text
                onClicked: sheet.cancel()
            }
            PrimaryButton {
                objectName: "unlockButton"
                enabled: sheet.screens ? sheet.screens.canUnlockVault(passphrase.text) : false
                opacity: enabled || sheet.viewModel.isRunningVaultOp ? 1 : 0.5
                symbol: sheet.viewModel.isRunningVaultOp ? "" : "key.fill"
                text: sheet.viewModel.isRunningVaultOp ? "" : sheet.t("Unlock and Mount", "Kilidi Aç ve Bağla")
                Accessible.name: sheet.t("Unlock and Mount", "Kilidi Aç ve Bağla")
                onClicked: sheet.unlock()
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: sheet.viewModel.isRunningVaultOp
                    running: visible
                    width: Theme.pt(16)
                    height: Theme.pt(16)
                }
            }
        }
    }
}
