import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// The vaults workspace: a new encrypted vault from the view model's settings and a passphrase
// typed twice, and four disk-image utilities. The two passphrase fields are this screen's own:
// they are handed to the view model once, on create, and emptied right then; a new screen (after
// a workspace switch) starts with them empty.
ScrollView {
    id: root

    property QtObject viewModel
    property QtObject screens

    function t(en, tr) { return screens ? screens.text(en, tr, viewModel.language) : en }
    // Empties both passphrase fields (also when the workspace changes away from this screen).
    function clearPassphrases() {
        passphrase.clear()
        confirmation.clear()
    }

    clip: true
    contentWidth: availableWidth
    // A scroll bar only when the content is taller than the screen.
    ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

    Connections {
        target: root.viewModel
        function onActiveTabChanged() { root.clearPassphrases() }
    }
    Component.onDestruction: clearPassphrases()

    component Caption: ElidedLine {
        points: 10
        color: Theme.textSecondary
        elide: Text.ElideRight
    }
    component Field: TextField {
        color: Theme.textPrimary
        placeholderTextColor: Theme.textMuted
        padding: Theme.pt(8)
        font: Theme.font(12.5)
        Accessible.name: placeholderText
        background: GlassShape {
            radius: Theme.pt(8)
            fillColor: root.screens.fieldFill
            strokeColor: Theme.borderSubtle
        }
        FocusRing { controlRadius: Theme.pt(8) }
    }
    // The choices on one line, or on further lines where `maximumWidth` holds less; to assistive
    // tools a list of tabs named `accessibleName`, the current choice the selected one.
    component Segments: Flow {
        id: segments
        property var options: []
        property string current: ""
        property real maximumWidth: Infinity
        property string accessibleName: ""
        signal picked(string value)
        readonly property real oneLine: {
            let sum = 0
            for (let i = 0; i < children.length; ++i)
                sum += children[i].implicitWidth
            return sum
        }
        width: Math.min(oneLine, maximumWidth)
        Layout.preferredWidth: width
        spacing: 0
        Accessible.role: Accessible.PageTabList
        Accessible.name: segments.accessibleName
        Repeater {
            model: segments.options
            delegate: GlassButton {
                id: choice
                required property var modelData
                isActive: segments.current === modelData.value
                text: modelData.text
                font: Theme.font(11, Font.Medium)
                Accessible.role: Accessible.PageTab
                Accessible.selected: choice.isActive
                onClicked: segments.picked(modelData.value)
            }
        }
    }

    ColumnLayout {
        width: root.availableWidth
        spacing: Theme.pt(16)

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: Theme.pt(20)
            Layout.leftMargin: Theme.pt(20)
            Layout.rightMargin: Theme.pt(20)
            spacing: Theme.pt(4)
            ScreenText {
                text: root.t("AES-256 Encrypted Vaults & Disk Images", "AES-256 Şifreli Kasalar & Disk Kalıpları")
                points: 17
                weight: Font.Bold
            }
            ScreenText {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                color: Theme.textSecondary
                text: root.t("Create AES-256 LUKS2 vault files, sparse or fully allocated — passwords stream strictly via stdin, never CLI arguments.",
                             "Seyrek ya da tam ayrılmış AES-256 LUKS2 kasa dosyaları oluşturun — parolalar asla komut satırına yazılmaz, yalnızca stdin üzerinden aktarılır.")
            }
        }

        GlassCard {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.pt(20)
            Layout.rightMargin: Theme.pt(20)
            cornerRadius: Theme.pt(14)
            ColumnLayout {
                id: vaultForm
                width: parent.width
                spacing: Theme.pt(12)
                RowLayout {
                    spacing: Theme.pt(6)
                    Symbol { name: "lock.shield.fill"; color: Theme.textPrimary }
                    ScreenText {
                        text: root.t("Create Encrypted LUKS2 Vault", "Yeni Şifreli LUKS2 Kasa Oluştur")
                        points: 13
                        weight: Font.DemiBold
                    }
                }
                // The fields side by side, wrapping onto further lines where the card is narrow.
                Flow {
                    Layout.fillWidth: true
                    spacing: Theme.pt(12)
                    ColumnLayout {
                        width: Theme.pt(160) // not the typed text's width
                        spacing: Theme.pt(4)
                        Caption { text: root.t("Vault Name", "Kasa Adı") }
                        Field {
                            objectName: "vaultNameField"
                            Layout.fillWidth: true
                            placeholderText: "VexaVault"
                            Accessible.name: root.t("Vault Name", "Kasa Adı")
                            text: root.viewModel.vaultName
                            onTextEdited: root.viewModel.vaultName = text
                        }
                    }
                    ColumnLayout {
                        spacing: Theme.pt(4)
                        Caption { text: root.t("Max Size (GB)", "Maks. Boyut (GB)") }
                        RowLayout {
                            // Whole gigabytes within the range below it, taken when the field is
                            // left or Return is pressed. What it does not take (a fraction, 0,
                            // too large) shows the range in red and changes nothing; leaving the
                            // field then shows the size again.
                            Field {
                                id: sizeField
                                objectName: "vaultSizeField"
                                readonly property bool takesText: root.screens
                                                                  && root.screens.vaultSizeFromText(text) > 0
                                Layout.preferredWidth: Theme.pt(72)
                                placeholderText: "10"
                                font: Theme.monoFont(12.5)
                                maximumLength: 6
                                inputMethodHints: Qt.ImhDigitsOnly
                                text: String(root.viewModel.vaultSizeGB)
                                Accessible.name: root.t("Max Size (GB)", "Maks. Boyut (GB)")
                                Accessible.description: root.screens ? root.screens.vaultSizeRangeText : ""
                                function commitSize() {
                                    const size = root.screens ? root.screens.vaultSizeFromText(text) : 0
                                    if (size > 0)
                                        root.viewModel.vaultSizeGB = size
                                    // Follows the size again (the stepper changes it too).
                                    text = Qt.binding(() => String(root.viewModel.vaultSizeGB))
                                }
                                onEditingFinished: commitSize()
                                onActiveFocusChanged: if (!activeFocus) commitSize()
                            }
                            // The stepper: 1 to 2048 in steps of 1 (the field itself takes any integer).
                            Row {
                                objectName: "vaultSizeStepper"
                                GlassButton {
                                    text: "−"
                                    enabled: root.viewModel.vaultSizeGB > 1
                                    Accessible.name: root.t("Smaller", "Küçült")
                                    onClicked: root.viewModel.vaultSizeGB = Math.min(2048, root.viewModel.vaultSizeGB - 1)
                                }
                                GlassButton {
                                    text: "+"
                                    enabled: root.viewModel.vaultSizeGB < 2048
                                    Accessible.name: root.t("Larger", "Büyüt")
                                    onClicked: root.viewModel.vaultSizeGB = Math.max(1, root.viewModel.vaultSizeGB + 1)
                                }
                            }
                        }
                        Caption {
                            objectName: "vaultSizeRange"
                            text: root.screens ? root.screens.vaultSizeRangeText : ""
                            color: sizeField.text === "" || sizeField.takesText ? Theme.textMuted : Theme.danger
                        }
                    }
                    ColumnLayout {
                        spacing: Theme.pt(4)
                        Caption { text: root.t("Encryption", "Şifreleme") }
                        Segments {
                            objectName: "encryptionPicker"
                            accessibleName: root.t("Encryption", "Şifreleme")
                            maximumWidth: vaultForm.width
                            options: root.screens ? root.screens.vaultEncryptionChoices : []
                            current: root.viewModel.vaultEncryption
                            onPicked: value => root.viewModel.vaultEncryption = value
                        }
                    }
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: Theme.pt(12)
                    ColumnLayout {
                        id: typeGroup
                        spacing: Theme.pt(4)
                        Caption { text: root.t("Container Type", "Kalıp Türü") }
                        Segments {
                            objectName: "typePicker"
                            accessibleName: root.t("Container Type", "Kalıp Türü")
                            maximumWidth: vaultForm.width
                            options: root.screens ? root.screens.vaultTypeChoices : []
                            current: root.viewModel.vaultType
                            onPicked: value => root.viewModel.vaultType = value
                        }
                    }
                    GlassCheckBox {
                        id: caseSensitive
                        objectName: "caseSensitiveCheckBox"
                        // Level with the type's choices (below their caption).
                        topPadding: Theme.pt(16)
                        width: Math.min(implicitWidth, vaultForm.width)
                        checked: root.viewModel.vaultCaseSensitive
                        onToggled: root.viewModel.vaultCaseSensitive = checked
                        text: root.t("Case-Sensitive ext4", "Büyük/Küçük Harf Duyarlı ext4")
                    }
                }
                // What the chosen type takes on the disk, said before Create where that is not
                // what its name says.
                ScreenText {
                    objectName: "vaultAllocationNote"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: root.screens ? root.screens.vaultAllocationNote : ""
                    points: 10
                    wrapMode: Text.Wrap
                    color: Theme.warning
                }
                // Two halves alike, whatever is typed; one above the other where the card is
                // narrower than two halves of 200 points.
                Flow {
                    id: passphrases
                    readonly property real half: vaultForm.width >= 2 * Theme.pt(200) + spacing
                                                 ? (vaultForm.width - spacing) / 2 : vaultForm.width
                    Layout.fillWidth: true
                    spacing: Theme.pt(12)
                    ColumnLayout {
                        width: passphrases.half
                        spacing: Theme.pt(4)
                        Caption { text: root.t("Passphrase (min 6 chars)", "Parola (en az 6 karakter)") }
                        Field {
                            id: passphrase
                            objectName: "passphraseField"
                            Layout.fillWidth: true
                            echoMode: TextInput.Password
                            placeholderText: root.screens ? root.screens.vaultPassphrasePlaceholder : ""
                            Accessible.name: root.t("Passphrase (min 6 chars)", "Parola (en az 6 karakter)")
                        }
                    }
                    ColumnLayout {
                        width: passphrases.half
                        spacing: Theme.pt(4)
                        Caption { text: root.t("Confirm Passphrase", "Parolayı Doğrula") }
                        Field {
                            id: confirmation
                            objectName: "confirmPassphraseField"
                            Layout.fillWidth: true
                            echoMode: TextInput.Password
                            placeholderText: root.screens ? root.screens.vaultConfirmationPlaceholder : ""
                            Accessible.name: root.t("Confirm Passphrase", "Parolayı Doğrula")
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    ElidedLine {
                        objectName: "destinationPath"
                        Layout.fillWidth: true
                        text: root.viewModel.vaultDestinationURL
                        mono: true
                        points: 10
                        color: Theme.textMuted
                        elide: Text.ElideMiddle
                    }
                    GlassButton {
                        text: root.t("Folder…", "Klasör…")
                        onClicked: root.viewModel.pickVaultDestinationFolder()
                    }
                    PrimaryButton {
                        id: createButton
                        objectName: "createVaultButton"
                        enabled: root.screens && !root.viewModel.isRunningVaultOp
                                 && root.screens.canCreateVault(passphrase.text, confirmation.text)
                        opacity: enabled || root.viewModel.isRunningVaultOp ? 1 : Theme.disabledOpacity
                        symbol: "plus.circle.fill"
                        busy: root.viewModel.isRunningVaultOp
                        text: root.t("Create Encrypted Vault", "Şifreli Kasa Oluştur")
                        Accessible.name: root.t("Create Encrypted Vault", "Şifreli Kasa Oluştur")
                        onClicked: {
                            const secret = passphrase.text
                            root.clearPassphrases()
                            root.viewModel.createVault(secret)
                        }
                    }
                }
            }
        }

        GlassCard {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.pt(20)
            Layout.rightMargin: Theme.pt(20)
            Layout.bottomMargin: Theme.pt(20)
            cornerRadius: Theme.pt(14)
            ColumnLayout {
                width: parent.width
                spacing: Theme.pt(12)
                RowLayout {
                    spacing: Theme.pt(6)
                    Symbol { name: "wrench.and.screwdriver.fill"; color: Theme.textPrimary }
                    ScreenText {
                        text: root.t("Disk Image Utilities", "Disk Kalıbı Araçları")
                        points: 13
                        weight: Font.DemiBold
                    }
                }
                FlowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.pt(8)
                    lineSpacing: Theme.pt(8)
                    Repeater {
                        model: root.screens ? root.screens.utilityButtons : []
                        delegate: GlassButton {
                            required property var modelData
                            objectName: "utility_" + modelData.action
                            enabled: modelData.isEnabled
                            symbol: modelData.symbol
                            text: modelData.text
                            onClicked: root.viewModel.runImageUtility(modelData.action)
                        }
                    }
                }
                RowLayout {
                    objectName: "vaultBusyRow"
                    visible: root.viewModel.isRunningVaultOp
                    spacing: Theme.pt(8)
                    Spinner { running: parent.visible; size: Theme.pt(14) }
                    Caption {
                        Layout.fillWidth: true
                        text: root.screens ? root.screens.vaultBusyText : ""
                        points: 11
                        color: Theme.textSecondary
                    }
                }
                TextEdit {
                    objectName: "vaultLog"
                    visible: root.viewModel.vaultLogOutput !== ""
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    // Whole words; only a word longer than the line (a path) is broken.
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    textFormat: TextEdit.PlainText
                    text: root.viewModel.vaultLogOutput
                    font: Theme.monoFont(11.5)
                    color: Theme.textPrimary
                    padding: Theme.pt(10)
                    Accessible.name: text
                    Rectangle {
                        anchors.fill: parent
                        z: -1
                        radius: Theme.pt(8)
                        color: root.screens.logFill
                    }
                }
            }
        }
    }

    VaultPassphraseSheet {
        objectName: "passphraseSheet"
        viewModel: root.viewModel
        screens: root.screens
        parent: root.Window.contentItem
    }
}
