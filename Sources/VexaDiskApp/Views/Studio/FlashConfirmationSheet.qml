import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// The last guard before a write: what is erased, the exact command, and Confirm & Execute
// unlocked only by the typed identifier. Shown while the view model's
// showFlashConfirmationSheet is set. Cancel stays outside the part that vanishes when the
// image or the target does, so the sheet can always be closed; a chosen target that leaves is
// said to be gone, and Confirm stays off. Escape cancels; Return in the typed identifier
// confirms nothing, and presses a button only where it has the keyboard.
Popup {
    id: sheet

    property QtObject viewModel
    property QtObject screens

    function t(en, tr) { return screens ? screens.text(en, tr, viewModel.language) : en }

    modal: true
    dim: true
    focus: true
    closePolicy: Popup.NoAutoClose
    visible: viewModel ? viewModel.showFlashConfirmationSheet : false
    width: Theme.pt(540)
    height: Theme.pt(340)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    padding: 0

    background: GroundBackground { clip: true }

    onOpened: typedIdentifier.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: Theme.pt(14)
        // Escape cancels. Return presses no default button: the only other button erases a
        // disk, and it takes a click, or Space or Return on it, after the typed identifier.
        Keys.onEscapePressed: sheet.viewModel.showFlashConfirmationSheet = false
        Keys.onReturnPressed: event => event.accepted = true
        Keys.onEnterPressed: event => event.accepted = true

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: Theme.pt(22)
            Layout.leftMargin: Theme.pt(22)
            Layout.rightMargin: Theme.pt(22)
            spacing: Theme.pt(10)
            Symbol { name: "exclamationmark.triangle.fill"; color: Theme.danger; size: Theme.pt(22) }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.pt(2)
                ScreenText {
                    Layout.fillWidth: true
                    text: sheet.t("Confirm Destructive USB Flash", "USB Yazdırma İşlemini Onayla")
                    points: 13
                    weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                ScreenText {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: sheet.t("All data on the selected target drive will be erased permanently.",
                                  "Seçili hedef diskteki tüm veriler kalıcı olarak silinecektir.")
                    points: 10
                    color: Theme.textSecondary
                }
            }
        }

        ColumnLayout {
            objectName: "confirmationDetails"
            visible: sheet.screens ? sheet.screens.showsConfirmationDetails : false
            Layout.fillWidth: true
            Layout.leftMargin: Theme.pt(22)
            Layout.rightMargin: Theme.pt(22)
            spacing: Theme.pt(6)
            ElidedLine {
                objectName: "imageLine"
                Layout.fillWidth: true
                elide: Text.ElideMiddle
                text: sheet.screens ? sheet.screens.confirmationImageLine : ""
                points: 10
            }
            ScreenText {
                objectName: "targetLine"
                Layout.fillWidth: true
                elide: Text.ElideMiddle
                text: sheet.screens ? sheet.screens.confirmationTargetLine : ""
                points: 10
            }
            TextEdit {
                objectName: "commandPreview"
                visible: text !== ""
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                textFormat: TextEdit.PlainText
                text: sheet.screens ? sheet.screens.commandPreview : ""
                font: Theme.monoFont(11)
                color: Theme.accent
                padding: Theme.pt(8)
                Accessible.name: text
                Rectangle {
                    anchors.fill: parent
                    z: -1
                    radius: Theme.pt(7)
                    color: sheet.screens.logFill
                }
            }
            TextField {
                id: typedIdentifier
                objectName: "typedIdentifier"
                // Holds the sheet's focus from the moment the sheet is up: keys typed right
                // away land here.
                focus: true
                Layout.fillWidth: true
                placeholderText: sheet.screens ? sheet.screens.confirmationPlaceholder : ""
                placeholderTextColor: Theme.textMuted
                text: sheet.viewModel.flashConfirmTypedID
                onTextEdited: sheet.viewModel.flashConfirmTypedID = text
                FocusRing { controlRadius: Theme.pt(8) }
                font: Theme.monoFont(13, Font.DemiBold)
                color: Theme.textPrimary
                padding: Theme.pt(9)
                Accessible.name: placeholderText
                background: GlassShape {
                    radius: Theme.pt(8)
                    fillColor: sheet.screens.sheetFieldFill
                    strokeColor: Theme.borderStrong
                }
            }
        }

        ScreenText {
            objectName: "departedTargetNotice"
            visible: text !== ""
            Layout.fillWidth: true
            Layout.leftMargin: Theme.pt(22)
            Layout.rightMargin: Theme.pt(22)
            wrapMode: Text.WordWrap
            text: sheet.screens ? sheet.screens.departedTargetNotice : ""
            points: 11
            color: Theme.danger
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.pt(22)
            Layout.rightMargin: Theme.pt(22)
            Layout.bottomMargin: Theme.pt(22)
            Item { Layout.fillWidth: true }
            GlassButton {
                objectName: "cancelButton"
                text: sheet.t("Cancel", "Vazgeç")
                onClicked: sheet.viewModel.showFlashConfirmationSheet = false
            }
            PrimaryButton {
                objectName: "confirmButton"
                visible: sheet.screens ? sheet.screens.showsConfirmButton : false
                enabled: sheet.screens ? sheet.screens.isConfirmEnabled : false
                opacity: enabled ? 1 : 0.5
                text: sheet.t("Confirm & Execute", "Onayla ve Çalıştır")
                onClicked: sheet.viewModel.executeValidatedFlash()
            }
        }
    }
}
