import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// The flasher workspace: source image with its checksum, removable target, dry-run switch and
// the flash button that opens the typed confirmation.
ScrollView {
    id: root

    property QtObject viewModel
    property QtObject screens
    readonly property var image: viewModel ? viewModel.selectedFlashImage : ({})
    readonly property bool hasImage: image.url !== undefined && image.url !== ""

    function t(en, tr) { return screens ? screens.text(en, tr, viewModel.language) : en }

    clip: true
    contentWidth: availableWidth
    // A scroll bar only when the content is taller than the screen.
    ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

    ColumnLayout {
        width: root.availableWidth
        spacing: Theme.pt(16)

        Item { Layout.preferredHeight: Theme.pt(4) }

        ColumnLayout {
            Layout.leftMargin: Theme.pt(20)
            Layout.rightMargin: Theme.pt(20)
            spacing: Theme.pt(4)
            ScreenText {
                text: root.t("Bootable ISO / USB Image Flasher", "Önyüklenebilir ISO / USB Yazıcı")
                points: 17
                weight: Font.Bold
            }
            ScreenText {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: root.t("A light native image flasher with streaming SHA-256 verification; internal drives are write-protected at every step.",
                             "Akışlı SHA-256 doğrulamalı hafif, yerel bir kalıp yazıcı; dahili diskler her adımda yazmaya karşı korunur.")
                color: Theme.textSecondary
            }
        }

        // 1. Source image.
        GlassCard {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.pt(20)
            Layout.rightMargin: Theme.pt(20)
            cornerRadius: Theme.pt(14)

            ColumnLayout {
                width: parent.width
                spacing: Theme.pt(12)
                RowLayout {
                    Layout.fillWidth: true
                    Symbol { name: "1.circle.fill"; color: Theme.textPrimary }
                    ElidedLine {
                        objectName: "sourceHeading"
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: root.t("1. Source Disk Image (.iso, .img, .raw, .dmg, also packed: .xz, .gz, .zst, .bz2)",
                                     "1. Kaynak Disk Kalıbı (.iso, .img, .raw, .dmg, sıkıştırılmışı da: .xz, .gz, .zst, .bz2)")
                        points: 13
                        weight: Font.DemiBold
                    }
                    PrimaryButton {
                        objectName: "chooseImageButton"
                        text: root.t("Choose Image…", "Kalıp Seç…")
                        onClicked: root.viewModel.pickFlashImageFile()
                    }
                }
                ScreenText {
                    visible: !root.hasImage && !root.viewModel.isComputingHash
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    color: Theme.textMuted
                    text: root.t("Drag & drop any Linux, Windows, or rescue .iso / .img file anywhere onto the window.",
                                 "Herhangi bir Linux, Windows veya kurtarma .iso / .img dosyasını pencereye sürükleyip bırakın.")
                }
                // Also while a first image is read: its progress shows there.
                ColumnLayout {
                    visible: root.hasImage || root.viewModel.isComputingHash
                    Layout.fillWidth: true
                    spacing: Theme.pt(8)
                    RowLayout {
                        visible: root.hasImage
                        Layout.fillWidth: true
                        spacing: Theme.pt(10)
                        Symbol { name: "doc.zipper"; color: Theme.accent; size: Theme.pt(22) }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: Theme.pt(2)
                            ElidedLine {
                                objectName: "imageFileName"
                                Layout.fillWidth: true
                                elide: Text.ElideMiddle
                                text: root.screens ? root.screens.imageNameLine : ""
                                points: 11
                                weight: Font.DemiBold
                            }
                            ElidedLine {
                                objectName: "imageFacts"
                                Layout.fillWidth: true
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                                text: root.screens ? root.screens.imageFactsLine : ""
                                mono: true
                                points: 10
                                color: Theme.textSecondary
                            }
                            ElidedLine {
                                objectName: "imageCompression"
                                Layout.fillWidth: true
                                visible: text.length > 0
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                text: root.screens ? root.screens.imageCompressionLine : ""
                                points: 10
                                color: Theme.textSecondary
                            }
                        }
                    }
                    RowLayout {
                        visible: root.viewModel.isComputingHash
                        Layout.fillWidth: true
                        spacing: Theme.pt(8)
                        ProgressBar {
                            id: hashBar
                            Layout.fillWidth: true
                            from: 0
                            to: 1
                            value: root.viewModel.hashProgress
                            Accessible.name: hashText.text
                            background: Rectangle {
                                implicitHeight: Theme.pt(4)
                                radius: height / 2
                                color: Theme.surface2
                            }
                            contentItem: Item {
                                Rectangle {
                                    width: hashBar.visualPosition * parent.width
                                    height: parent.height
                                    radius: height / 2
                                    color: Theme.accent
                                }
                            }
                        }
                        ScreenText {
                            id: hashText
                            objectName: "hashProgressText"
                            text: root.screens ? root.screens.hashProgressText : ""
                            points: 10
                            color: Theme.accent
                        }
                    }
                    RowLayout {
                        visible: !root.viewModel.isComputingHash && (root.image.sha256Hex || "") !== ""
                        Layout.fillWidth: true
                        spacing: Theme.pt(8)
                        ScreenText {
                            text: "SHA-256:"
                            points: 10
                            weight: Font.Bold
                            color: Theme.textMuted
                        }
                        // Selectable; where the row is too narrow its start and end show with
                        // "…" between them until it is clicked into, never a value cut short.
                        TextInput {
                            objectName: "imageHash"
                            Layout.fillWidth: true
                            Layout.minimumWidth: Theme.pt(60)
                            readOnly: true
                            selectByMouse: true
                            text: root.image.sha256Hex || ""
                            font: Theme.monoFont(11)
                            color: hashElision.cuts ? "transparent" : Theme.textPrimary
                            selectionColor: Theme.surface3
                            selectedTextColor: Theme.textPrimary
                            clip: true
                            Accessible.name: text
                            MiddleElision {
                                id: hashElision
                                color: Theme.textPrimary
                            }
                        }
                        Label {
                            objectName: "checksumPill"
                            readonly property var pill: root.screens ? root.screens.checksumPill : ({})
                            readonly property color tone: pill.tone === "success" ? Theme.success
                                                        : pill.tone === "danger" ? Theme.danger
                                                        : Theme.accent
                            text: pill.text || ""
                            textFormat: Text.PlainText
                            font: Theme.font(10, Font.Bold)
                            color: tone
                            leftPadding: Theme.pt(8)
                            rightPadding: Theme.pt(8)
                            topPadding: Theme.pt(3)
                            bottomPadding: Theme.pt(3)
                            Accessible.name: text
                            background: Rectangle {
                                radius: height / 2
                                color: Qt.alpha(parent.tone, 0.18)
                            }
                        }
                    }
                    GlassInputField {
                        objectName: "checksumField"
                        Layout.fillWidth: true
                        placeholderText: root.t("Optional: paste official SHA-256 checksum to verify integrity…",
                                                "İsteğe bağlı: doğrulamak için resmi SHA-256 özetini yapıştırın…")
                        font: Theme.monoFont(12)
                        // The whole hint, where a narrow window cuts it.
                        ToolTip.text: placeholderText
                        ToolTip.visible: hovered && text === "" && implicitWidth > width
                        ToolTip.delay: 600
                        text: root.viewModel.expectedSHA256Input
                        onTextEdited: root.viewModel.updateExpectedSHA256(text)
                    }
                }
            }
        }

        // 2. Target drive.
        GlassCard {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.pt(20)
            Layout.rightMargin: Theme.pt(20)
            cornerRadius: Theme.pt(14)

            ColumnLayout {
                width: parent.width
                spacing: Theme.pt(12)
                RowLayout {
                    Layout.fillWidth: true
                    Symbol { name: "2.circle.fill"; color: Theme.textPrimary }
                    ElidedLine {
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: root.t("2. Target Removable Drive (Internal SSDs Hard-Blocked)",
                                     "2. Hedef Çıkarılabilir Disk (Dahili SSD'ler Kilitli)")
                        points: 13
                        weight: Font.DemiBold
                    }
                    GlassButton {
                        text: root.t("Refresh", "Yenile")
                        onClicked: root.viewModel.refreshAll()
                    }
                }
                PlacedRepeater {
                    id: targetRows
                    model: root.viewModel.externalDisks
                    delegate: ItemDelegate {
                        id: row
                        required property var model
                        readonly property string diskId: model.id
                        readonly property bool selected: root.viewModel.selectedFlashTargetDisk.id === diskId
                        // Why the drive is no target, told under its name (a drive waiting to
                        // be detached) until it is chosen, when the verdict below tells it;
                        // empty for any other.
                        readonly property string note: root.screens ? (root.screens.targetRowNotes[diskId] || "") : ""
                        objectName: "targetRow_" + diskId
                        Layout.fillWidth: true
                        padding: Theme.pt(10)
                        Accessible.name: model.shownTitle + " " + model.blockDevicePath
                        Accessible.description: row.note
                        // The chosen target (the disk that will be erased) is told as selected.
                        Accessible.selectable: true
                        Accessible.selected: row.selected
                        onClicked: root.viewModel.selectedFlashDiskID = diskId
                        ToolTip.visible: hovered && targetTitle.truncated
                        ToolTip.text: model.shownTitle
                        background: GlassShape {
                            radius: Theme.pt(9)
                            fillColor: row.selected ? Qt.alpha(Theme.accent, 0.18) : root.screens.rowFill
                            strokeColor: row.selected ? Qt.alpha(Theme.accent, 0.5) : Theme.borderSubtle
                        }
                        contentItem: ColumnLayout {
                            spacing: Theme.pt(4)
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: Theme.pt(10)
                                Symbol {
                                    name: row.selected ? "checkmark.circle.fill" : "circle"
                                    color: row.selected ? Theme.accent : Theme.textMuted
                                }
                                ScreenText {
                                    id: targetTitle
                                    text: row.model.shownTitle
                                    points: 11
                                    weight: Font.DemiBold
                                    elide: Text.ElideRight
                                    // Gives way on a narrow row (a layout item that does not fill
                                    // keeps its whole width); the whole title in the row's tooltip.
                                    Layout.fillWidth: true
                                    Layout.preferredWidth: Math.ceil(implicitWidth)
                                    Layout.maximumWidth: Math.ceil(implicitWidth)
                                }
                                ScreenText {
                                    text: row.model.blockDevicePath
                                    mono: true
                                    points: 10
                                    color: Theme.textMuted
                                }
                                DiskProtocolBadge {
                                    bus: row.model.busProtocol
                                    label: DiskStyle.protocolText(row.model.busProtocol,
                                                                  root.viewModel.language)
                                }
                                Item { Layout.fillWidth: true }
                                ScreenText {
                                    text: root.screens ? root.screens.byteText(row.model.sizeBytes) : ""
                                    points: 10
                                }
                            }
                            ScreenText {
                                objectName: "targetRowNote_" + row.diskId
                                visible: row.note !== "" && !row.selected
                                Layout.fillWidth: true
                                wrapMode: Text.WordWrap
                                text: row.note
                                points: 10
                                color: Theme.textSecondary
                            }
                        }
                    }
                }
                RowLayout {
                    visible: targetRows.count === 0
                    Layout.fillWidth: true
                    spacing: Theme.pt(10)
                    Symbol { name: "externaldrive.badge.plus"; color: Theme.accent }
                    ScreenText {
                        objectName: "noDriveText"
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        color: Theme.textSecondary
                        text: root.t("Insert an external USB flash drive or SD card to enable flashing. Internal drives are permanently excluded.",
                                     "Yazdırmayı etkinleştirmek için harici bir USB bellek veya SD kart takın. Dahili diskler kalıcı olarak koruma altındadır.")
                    }
                }
                Rectangle {
                    objectName: "blockingReasons"
                    readonly property var reasons: root.screens ? root.screens.blockingReasons : []
                    visible: reasons.length > 0
                    Layout.fillWidth: true
                    implicitHeight: reasonColumn.implicitHeight + Theme.pt(20)
                    radius: Theme.pt(8)
                    color: Qt.alpha(Theme.danger, 0.12)
                    ColumnLayout {
                        id: reasonColumn
                        x: Theme.pt(10)
                        y: Theme.pt(10)
                        width: parent.width - Theme.pt(20)
                        spacing: Theme.pt(4)
                        Repeater {
                            model: parent.parent.reasons
                            delegate: RowLayout {
                                required property string modelData
                                Layout.fillWidth: true
                                spacing: Theme.pt(6)
                                Symbol { name: "shield.slash.fill"; color: Theme.danger; size: Theme.pt(12) }
                                ScreenText {
                                    Layout.fillWidth: true
                                    wrapMode: Text.WordWrap
                                    text: modelData
                                    points: 10
                                    color: Theme.danger
                                }
                            }
                        }
                    }
                }
            }
        }

        // 3. Action.
        GlassCard {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.pt(20)
            Layout.rightMargin: Theme.pt(20)
            cornerRadius: Theme.pt(14)

            ColumnLayout {
                width: parent.width
                spacing: Theme.pt(12)
                RowLayout {
                    Layout.fillWidth: true
                    GlassCheckBox {
                        id: dryRun
                        objectName: "dryRunCheckBox"
                        Layout.fillWidth: true
                        checked: root.viewModel.flashDryRunMode
                        onToggled: root.viewModel.flashDryRunMode = checked
                        text: root.t("Dry-Run Simulation (verify command without writing)",
                                     "Kuru Çalıştırma (yazmadan komutu doğrula)")
                    }
                    PrimaryButton {
                        id: flashButton
                        objectName: "flashButton"
                        readonly property var state: root.screens ? root.screens.flashButton : ({})
                        enabled: state.isEnabled === true
                        opacity: enabled || state.isBusy ? 1 : 0.5
                        text: state.text || ""
                        symbol: state.symbol || ""
                        onClicked: {
                            root.viewModel.flashConfirmTypedID = ""
                            root.viewModel.showFlashConfirmationSheet = true
                        }
                        Spinner {
                            visible: flashButton.state.isBusy === true
                            running: visible
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.right: parent.left
                            anchors.rightMargin: Theme.pt(6)
                            size: Theme.pt(16)
                        }
                    }
                }
                TextEdit {
                    objectName: "flashLog"
                    visible: root.viewModel.flashLogOutput !== ""
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    textFormat: TextEdit.PlainText
                    text: root.viewModel.flashLogOutput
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

        Item { Layout.preferredHeight: Theme.pt(4) }
    }

    FlashConfirmationSheet {
        objectName: "confirmationSheet"
        viewModel: root.viewModel
        screens: root.screens
        parent: root.Window.contentItem
    }
}
