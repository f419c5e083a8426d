import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// The lock resolver workspace: a target path with quick picks of the mounted volumes, and the
// processes that keep it busy, each with Release and Force Kill unless it is protected.
Item {
    id: root

    property QtObject viewModel
    property QtObject screens

    function t(en, tr) { return screens ? screens.text(en, tr, viewModel.language) : en }

    // One line of what else keeps the volume busy (an attached image, a mount inside it).
    component HolderLine: ScreenText {
        required property string modelData
        Layout.fillWidth: true
        text: modelData
        mono: true
        points: 10
        color: Theme.textSecondary
        wrapMode: Text.WrapAnywhere
    }

    // A row of the lock list made between the window's frames (its incubation), a few at a
    // time, so that a page of new rows (a new list, a process opened) does not hold the window
    // up while all of them are made and drawn at once. Until its content is made it keeps
    // `estimate`, the height of the last row of its kind.
    component LaterRow: Item {
        id: slot

        required property Item row // the list's delegate, with the model's roles of the row
        required property Component content
        property real estimate

        signal made(real height)

        implicitHeight: maker.item ? maker.item.implicitHeight : estimate
        Loader {
            id: maker
            objectName: "rowContent"
            width: parent.width
            asynchronous: true
            sourceComponent: slot.content
            onLoaded: slot.made(item.implicitHeight)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.pt(20)
        spacing: Theme.pt(16)

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(4)
            ScreenText {
                text: root.t("Volume & Folder Lock Resolver", "Birim & Klasör Kilit Çözücü")
                points: 17
                weight: Font.Bold
            }
            ScreenText {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                color: Theme.textSecondary
                text: root.t("Find every app, shell, or indexing daemon blocking a drive from ejecting — release blockers safely and eject immediately.",
                             "Bir diskin çıkarılmasını engelleyen tüm uygulamaları, terminalleri veya dizinleme süreçlerini bulun ve güvenle serbest bırakın.")
            }
        }

        GlassCard {
            Layout.fillWidth: true
            padding: Theme.pt(14)
            cornerRadius: Theme.pt(12)
            ColumnLayout {
                width: parent.width
                spacing: Theme.pt(10)
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.pt(8)
                    TextField {
                        objectName: "lockPathField"
                        Layout.fillWidth: true
                        placeholderText: root.screens ? root.screens.lockPathPlaceholder : ""
                        placeholderTextColor: Theme.textMuted
                        text: root.screens ? root.screens.lockPathFieldText : ""
                        onTextEdited: root.screens.editLockPath(text)
                        FocusRing { controlRadius: Theme.pt(8) }
                        font: Theme.monoFont(13)
                        color: pathElision.cuts ? "transparent" : Theme.textPrimary
                        leftPadding: Theme.pt(10)
                        rightPadding: Theme.pt(10)
                        topPadding: Theme.pt(8)
                        bottomPadding: Theme.pt(8)
                        // Named for what it holds, whether it holds a path or not; the
                        // placeholder's example is its description.
                        Accessible.name: root.t("Volume or folder path", "Birim ya da klasör yolu")
                        Accessible.description: placeholderText
                        // A long path shows its start and its end while it is not edited.
                        MiddleElision {
                            id: pathElision
                            color: Theme.textPrimary
                        }
                        background: GlassShape {
                            radius: Theme.pt(8)
                            fillColor: root.screens.fieldFill
                            strokeColor: Theme.borderSubtle
                        }
                    }
                    GlassButton {
                        objectName: "browseButton"
                        text: root.t("Browse…", "Seç…")
                        onClicked: root.viewModel.pickFolderForLockInspection()
                    }
                    PrimaryButton {
                        objectName: "scanButton"
                        symbol: "magnifyingglass"
                        text: root.t("Scan Locks", "Kilitleri Tara")
                        onClicked: root.viewModel.scanLocksForTarget()
                    }
                }
                FlowLayout {
                    objectName: "quickPicks"
                    visible: picks.count > 0
                    Layout.fillWidth: true
                    spacing: Theme.pt(6)
                    lineSpacing: Theme.pt(6)
                    PlacedRepeater {
                        id: picks
                        model: root.screens ? root.screens.quickPicks : []
                        delegate: GlassButton {
                            required property var modelData
                            objectName: "quickPick_" + modelData.id
                            isActive: modelData.isActive
                            symbol: modelData.symbol
                            text: modelData.name
                            font: Theme.font(10)
                            onClicked: {
                                // Setting the target rebuilds the quick picks (this button too).
                                const viewModel = root.viewModel
                                viewModel.lockTargetPath = modelData.mountPoint
                                viewModel.scanLocksForTarget()
                            }
                        }
                    }
                }
            }
        }

        readonly property string state: root.screens ? root.screens.lockResultState : "empty"

        RowLayout {
            objectName: "scanningState"
            visible: parent.state === "scanning"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.pt(12)
            Layout.bottomMargin: Theme.pt(12)
            spacing: Theme.pt(10)
            Spinner {
                running: parent.visible
                size: Theme.pt(18)
                color: Theme.accent
            }
            ScreenText {
                text: root.t("Inspecting open file descriptors via lsof…",
                             "lsof ile açık dosya tutamaçları taranıyor…")
                color: Theme.accent
            }
            // A scan held up by a file system that does not answer need not be waited out.
            GlassButton {
                objectName: "stopScanButton"
                text: root.t("Stop", "Durdur")
                onClicked: root.viewModel.stopLockScan()
            }
        }

        // What else holds the target besides the processes listed below: attached images and
        // file systems mounted inside it. No button: no signal ends them.
        GlassCard {
            objectName: "otherHolders"
            visible: parent.state === "processes"
                     && (root.screens ? root.screens.lockHolderLines.length > 0 : false)
            Layout.fillWidth: true
            padding: Theme.pt(12)
            cornerRadius: Theme.pt(10)
            RowLayout {
                width: parent.width
                spacing: Theme.pt(12)
                Symbol {
                    Layout.alignment: Qt.AlignTop
                    name: "exclamationmark.triangle.fill"
                    color: Theme.warning
                    size: Theme.pt(18)
                    Layout.preferredWidth: Theme.pt(24)
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.pt(3)
                    ScreenText {
                        objectName: "otherHoldersText"
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: root.screens ? root.screens.lockEmptyText : ""
                        points: 11
                        weight: Font.DemiBold
                    }
                    PlacedRepeater {
                        model: root.screens ? root.screens.lockHolderLines : []
                        delegate: HolderLine {}
                    }
                }
            }
        }

        ListView {
            id: lockList
            objectName: "lockRows"
            visible: parent.state === "processes"
            Layout.fillWidth: true
            Layout.fillHeight: visible
            clip: true
            spacing: Theme.pt(8)
            // One row per process; its files below it once it is expanded. The model draws at
            // most a few hundred rows and says what it leaves out in its last row.
            model: root.viewModel ? root.viewModel.lockProcesses : null
            // A scroll bar only when the rows are taller than the page leaves them.
            ScrollBar.vertical: ScrollBar {
                policy: lockList.contentHeight > lockList.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            // The heights of the last process and file rows made (LaterRow).
            property real holderHeight: Theme.pt(52)
            property real fileHeight: Theme.pt(14)
            delegate: Loader {
                id: rowLoader
                required property int index
                required property string kind
                required property string recordId
                required property string processName
                required property string symbol
                required property bool isProtected
                required property bool isIndexOrPreview
                required property string pidText
                required property string countText
                required property string descriptorText
                required property string lockedPath
                required property bool canExpand
                required property bool isExpanded
                required property string text
                width: ListView.view.width - Theme.pt(12)
                sourceComponent: kind === "holder" ? holderRow : kind === "file" ? fileRow : moreRow
            }

            Component {
                id: holderRow
                LaterRow {
                    id: holderSlot
                    row: parent
                    estimate: lockList.holderHeight
                    onMade: height => lockList.holderHeight = height
                    content: LockHolderRow {
                        row: holderSlot.row
                        screens: root.screens
                        viewModel: root.viewModel
                        onToggled: lockList.model.toggleExpanded(row.index)
                    }
                }
            }
            Component {
                id: fileRow
                LaterRow {
                    id: fileSlot
                    row: parent
                    estimate: lockList.fileHeight
                    onMade: height => lockList.fileHeight = height
                    content: RowLayout {
                        spacing: Theme.pt(8)
                        Item { Layout.preferredWidth: Theme.pt(36) }
                        ScreenText {
                            objectName: "fileDescriptor_" + fileSlot.row.recordId
                            text: fileSlot.row.descriptorText
                            mono: true
                            points: 10
                            color: Theme.textMuted
                            Layout.preferredWidth: Theme.pt(64)
                        }
                        ScreenText {
                            Layout.fillWidth: true
                            text: fileSlot.row.lockedPath
                            mono: true
                            points: 10
                            color: Theme.textSecondary
                            elide: Text.ElideMiddle
                        }
                    }
                }
            }
            Component {
                id: moreRow
                ScreenText {
                    objectName: "moreRow"
                    leftPadding: Theme.pt(parent.kind === "moreFiles" ? 44 : 0) // under the file rows' descriptors
                    text: parent.text
                    wrapMode: Text.WordWrap
                    points: 10
                    color: Theme.textMuted
                }
            }
        }

        GlassCard {
            objectName: "emptyState"
            visible: parent.state === "empty"
            Layout.fillWidth: true
            padding: Theme.pt(24)
            cornerRadius: Theme.pt(12)
            ColumnLayout {
                width: parent.width
                spacing: Theme.pt(8)
                Symbol {
                    objectName: "emptySymbol"
                    Layout.alignment: Qt.AlignHCenter
                    name: root.screens ? root.screens.lockEmptySymbol : "checkmark.shield.fill"
                    color: root.screens && root.screens.lockEmptyIsWarning ? Theme.warning : Theme.success
                    size: Theme.pt(32)
                }
                ScreenText {
                    objectName: "emptyText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: root.screens ? root.screens.lockEmptyText : ""
                    points: 13
                    weight: Font.DemiBold
                }
                PlacedRepeater {
                    model: root.screens ? root.screens.lockHolderLines : []
                    delegate: HolderLine {
                        objectName: "holderLine"
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
            }
        }

        // Below a short state; the list of processes takes the page's height itself.
        Item { Layout.fillHeight: true; visible: parent.state !== "processes" }
    }
}
