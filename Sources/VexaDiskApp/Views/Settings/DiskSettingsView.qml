import QtQuick
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// The settings sheet, 520 points wide (less where `maximumWidth`, the room the window leaves
// it, is less) and as high as its content: the app's mark and title with Done, a card of
// five check boxes (four settings, each saved the moment it changes, and launch at login) and a
// card with the language picker (and, for a language without a pack, a note that the interface
// stays in English). Return presses Done, except on a focused control, which takes it as a press. There is nothing to save or undo: Done only asks the host to
// close the sheet (`close`).
Item {
    id: root

    required property QtObject viewModel

    signal close()

    readonly property alias screen: settings
    readonly property alias uiState: uiState
    // The language list is open over the sheet (see LanguagePicker.menuOpen).
    readonly property bool holdsOpenList: languagePicker.menuOpen

    // Return presses Done (the sheet's default button) wherever a focused button or check box
    // does not take it.
    focus: true
    Keys.onReturnPressed: root.close()
    Keys.onEnterPressed: root.close()

    property real maximumWidth: Infinity
    width: Math.min(Theme.pt(520), maximumWidth)
    // No empty band below the last card.
    height: content.implicitHeight + 2 * Theme.pt(DiskStyle.screenInset)
    implicitWidth: width
    implicitHeight: height

    DiskSettingsModel {
        id: settings
        viewModel: root.viewModel
    }
    // Made with the sheet: reads the login item's state afresh for each presentation.
    DiskSettingsUIState {
        id: uiState
    }

    GroundBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: Theme.pt(DiskStyle.screenInset)
        spacing: Theme.pt(DiskStyle.screenSpacing)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(8)

            BrandMark {
                size: Theme.pt(24)
                style: "app"
                app: "vexadisk"
            }
            ElidedLine {
                Layout.fillWidth: true
                text: settings.texts.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.font(DiskStyle.title3, Font.Bold)
                color: DiskStyle.titleText
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            PrimaryButton {
                objectName: "doneButton"
                text: settings.texts.done
                onClicked: root.close()
            }
        }

        GlassCard {
            Layout.fillWidth: true
            padding: Theme.pt(DiskStyle.compactCardPadding)
            cornerRadius: Theme.pt(DiskStyle.compactCardRadius)

            Column {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: Theme.pt(10)

                DiskCheckBox {
                    objectName: "autoEjectToggle"
                    width: parent.width
                    text: settings.texts.autoEject
                    textSize: DiskStyle.headline
                    labelColor: DiskStyle.titleText
                    isOn: root.viewModel.autoEjectBeforeSleep
                    onSwitched: on => root.viewModel.autoEjectBeforeSleep = on
                }
                DiskCheckBox {
                    objectName: "warnNTFSToggle"
                    width: parent.width
                    text: settings.texts.warnNTFS
                    textSize: DiskStyle.headline
                    labelColor: DiskStyle.titleText
                    isOn: root.viewModel.warnOnNTFSReadOnly
                    onSwitched: on => root.viewModel.warnOnNTFSReadOnly = on
                }
                DiskCheckBox {
                    objectName: "startInTrayToggle"
                    width: parent.width
                    text: settings.texts.startInTray
                    textSize: DiskStyle.headline
                    labelColor: DiskStyle.titleText
                    isOn: root.viewModel.startInMenuBarOnly
                    onSwitched: on => root.viewModel.startInMenuBarOnly = on
                }
                DiskCheckBox {
                    objectName: "hideTaskbarIconToggle"
                    width: parent.width
                    text: settings.texts.hideTaskbarIcon
                    textSize: DiskStyle.headline
                    labelColor: DiskStyle.titleText
                    isOn: root.viewModel.hideDockIcon
                    onSwitched: on => root.viewModel.hideDockIcon = on
                }
                Text {
                    objectName: "hideTaskbarIconNote"
                    width: parent.width
                    visible: text !== ""
                    text: settings.texts.hideTaskbarIconNote
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font: Theme.font(DiskStyle.caption)
                    color: DiskStyle.titleText
                    opacity: 0.7
                }
                DiskCheckBox {
                    objectName: "launchAtLoginToggle"
                    width: parent.width
                    text: settings.texts.launchAtLogin
                    textSize: DiskStyle.headline
                    labelColor: DiskStyle.titleText
                    isOn: uiState.launchAtLogin
                    onSwitched: on => uiState.launchAtLogin = on
                }
            }
        }

        GlassCard {
            Layout.fillWidth: true
            padding: Theme.pt(DiskStyle.compactCardPadding)
            cornerRadius: Theme.pt(DiskStyle.compactCardRadius)

            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: Theme.pt(8)

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.pt(8)

                    Text {
                        Layout.fillWidth: true
                        text: settings.texts.language
                        textFormat: Text.PlainText
                        font: Theme.font(DiskStyle.headline)
                        color: DiskStyle.titleText
                    }
                    LanguagePicker {
                        id: languagePicker
                        objectName: "languagePicker"
                        showTitle: false
                        language: root.viewModel.language
                        onSelected: code => settings.chooseLanguage(code)
                    }
                }
                // The chosen language has no pack: the interface stays in English until it comes.
                Text {
                    objectName: "languagePackNote"
                    visible: text !== ""
                    Layout.fillWidth: true
                    text: settings.texts.languagePackNote ?? ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font: Theme.font(DiskStyle.caption)
                    color: Theme.warning
                }
            }
        }

    }
}
