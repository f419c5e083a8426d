import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// The tray popover: health pill, the external drives with one eject button each, eject-all,
// and the buttons that open the studio (two of them on a workspace). `openStudio` asks the app
// to close the popover and show the studio window; the eject buttons leave the popover open. A
// drive being ejected says so and offers Stop; how an action ended shows in the popover too.
Item {
    id: root

    property QtObject viewModel
    property QtObject screens

    signal openStudio()

    function t(en, tr) { return screens ? screens.text(en, tr, viewModel.language) : en }

    // The tallest the popover may be: the height of the screen's free area, which the popover's
    // window sets as it opens. Taller content scrolls its drive list; the header, Eject All,
    // the toast and the buttons that open the studio stay in view.
    property real maximumHeight: Number.POSITIVE_INFINITY

    implicitWidth: Theme.pt(340)
    // As tall as what it shows, and no taller than the room it has: the drive list gives way
    // and scrolls (screens.popoverFit). The rest is all but the rows.
    readonly property real contentHeight: column.implicitHeight + Theme.pt(28)
    readonly property real listWanted: driveList.visible ? driveList.rowsHeight : 0
    readonly property real firstRowHeight: driveRepeater.count > 0 && driveList.rowsHeight > 0
                                           && driveRepeater.itemAt(0)
                                           ? driveRepeater.itemAt(0).implicitHeight : 0
    readonly property var fit: screens
                               ? screens.popoverFit(maximumHeight, contentHeight - listWanted,
                                                    listWanted, firstRowHeight)
                               : ({ height: contentHeight, listHeight: listWanted })
    implicitHeight: fit.height

    // While the pointer is in the popover nothing in it moves up: a drive that leaves keeps its
    // row's place, empty, and an ended toast its space (the popover hangs from the tray, and
    // the next click would land on another drive's Eject, or outside). Once the pointer has
    // left, the popover takes what it shows now.
    HoverHandler {
        id: pointerIn
        objectName: "popoverPointerIn"
        onHoveredChanged: {
            root.keepRows()
            if (!hovered)
                toast.lastMessage = toast.shown
        }
    }
    property var rows: []
    function keepRows() {
        // Each row with the height it has now: a row kept for a drive that left keeps it.
        const before = rows.map((row, i) => {
            const item = driveRepeater.itemAt(i)
            return item ? Object.assign({}, row, { rowHeight: item.height }) : row
        })
        const next = screens ? screens.popoverRows(before, pointerIn.hovered) : []
        // The rows are made anew only when what they show changes.
        if (JSON.stringify(next) !== JSON.stringify(rows))
            rows = next
    }
    Component.onCompleted: keepRows()
    Connections {
        target: root.screens
        function onChanged() { root.keepRows() }
    }
    readonly property bool hasDrives: rows.some(row => !row.leaving)

    // Return and Enter press the button that has the keyboard, as Space does, on every desktop
    // (the platform's theme may leave them to a dialog's default button).
    function pressFocusedButton(event) {
        const item = root.Window.activeFocusItem
        event.accepted = !!item && typeof item.clicked === "function" && item.enabled
        if (event.accepted)
            item.clicked()
    }
    Keys.onReturnPressed: event => root.pressFocusedButton(event)
    Keys.onEnterPressed: event => root.pressFocusedButton(event)

    GroundBackground { anchors.fill: parent }

    ColumnLayout {
        id: column
        x: Theme.pt(14)
        y: Theme.pt(14)
        width: parent.width - Theme.pt(28)
        // Shorter than its content only where the popover is capped: the drive list gives way.
        height: Math.min(implicitHeight, parent.height - Theme.pt(28))
        spacing: Theme.pt(12)

        RowLayout {
            Layout.fillWidth: true
            BrandMark { size: Theme.pt(20); style: "app"; app: "vexadisk" }
            ScreenText { text: "VexaDisk"; points: 13; weight: Font.DemiBold }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "popoverHealthPill"
                visible: text !== ""
                text: root.screens ? root.screens.popoverHealthPill : ""
                textFormat: Text.PlainText
                font: Theme.font(10)
                color: Theme.accent
                leftPadding: Theme.pt(7)
                rightPadding: Theme.pt(7)
                topPadding: Theme.pt(3)
                bottomPadding: Theme.pt(3)
                Accessible.name: text
                background: Rectangle { radius: height / 2; color: Qt.alpha(Theme.accent, 0.15) }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.borderSubtle }

        readonly property var disks: root.rows

        RowLayout {
            id: noDrives
            objectName: "noDrives"
            // Why no drive is known, when the drive list failed.
            readonly property string problem: root.viewModel ? root.viewModel.diskListProblem : ""
            visible: column.disks.length === 0
            Layout.fillWidth: true
            Layout.topMargin: Theme.pt(6)
            Layout.bottomMargin: Theme.pt(6)
            spacing: Theme.pt(8)
            Symbol {
                Layout.alignment: Qt.AlignTop
                name: noDrives.problem ? "exclamationmark.triangle.fill" : "externaldrive.badge.checkmark"
                color: noDrives.problem ? Theme.warning : Theme.success
            }
            ScreenText {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: noDrives.problem || root.t("No external drives connected.", "Bağlı harici disk yok.")
                color: Theme.textSecondary
            }
        }
        // The drives; where the popover is capped they scroll, and a control the keyboard
        // moves to is scrolled into view.
        Flickable {
            id: driveList
            objectName: "popoverDriveList"
            readonly property real rowsHeight: driveRows.implicitHeight
            readonly property bool scrolls: contentHeight > height + 0.5
            visible: column.disks.length > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: rowsHeight
            Layout.maximumHeight: rowsHeight
            // What the popover gives it (root.fit); the rest of the column keeps its height.
            Layout.minimumHeight: 0
            contentWidth: width
            contentHeight: rowsHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: scrolls
            ScrollBar.vertical: ScrollBar {
                objectName: "popoverDriveScrollBar"
                policy: driveList.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            function reveal(item) {
                if (!item || !driveList.scrolls)
                    return
                let inside = false
                for (let up = item.parent; up && !inside; up = up.parent)
                    inside = up === driveRows
                if (!inside)
                    return
                const top = item.mapToItem(driveRows, 0, 0).y
                const bottom = top + item.height
                if (top < driveList.contentY)
                    driveList.contentY = top
                else if (bottom > driveList.contentY + driveList.height)
                    driveList.contentY = bottom - driveList.height
            }
            Connections {
                target: root.Window.window
                function onActiveFocusItemChanged() { driveList.reveal(root.Window.activeFocusItem) }
            }

            ColumnLayout {
                id: driveRows
                // Beside the scroll bar while there is one.
                width: driveList.width - (driveList.scrolls ? Theme.pt(10) : 0)
                spacing: Theme.pt(8)

                PlacedRepeater {
                    id: driveRepeater
                    model: column.disks
                    delegate: Rectangle {
                        id: diskRow
                        required property var modelData
                        objectName: (modelData.leaving ? "leftRow_" : "diskRow_") + modelData.id
                        Layout.fillWidth: true
                        // A drive that has left: its place, empty, while the pointer is in.
                        implicitHeight: modelData.leaving && modelData.rowHeight
                                        ? modelData.rowHeight : rowContent.implicitHeight + Theme.pt(16)
                        opacity: modelData.leaving ? 0 : 1
                        Accessible.ignored: modelData.leaving
                        radius: Theme.pt(8)
                        color: Theme.surface1
                        RowLayout {
                            id: rowContent
                            visible: !diskRow.modelData.leaving
                            anchors.fill: parent
                            anchors.margins: Theme.pt(8)
                            spacing: Theme.pt(8)
                            Symbol { name: "externaldrive.fill"; color: Theme.accent }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: Theme.pt(2)
                                ElidedLine {
                                    Layout.fillWidth: true
                                    text: diskRow.modelData.displayTitle
                                    points: 10
                                    weight: Font.DemiBold
                                    elide: Text.ElideRight
                                }
                                ElidedLine {
                                    Layout.fillWidth: true
                                    text: diskRow.modelData.facts
                                    mono: true
                                    points: 9
                                    color: Theme.textMuted
                                    elide: Text.ElideRight
                                }
                                ElidedLine {
                                    objectName: "ejectState_" + diskRow.modelData.id
                                    Layout.fillWidth: true
                                    visible: diskRow.modelData.isEjecting
                                    text: diskRow.modelData.ejectStateText
                                    points: 9
                                    color: Theme.accent
                                    elide: Text.ElideRight
                                    // A volume still writing back is told with how far it is.
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                }
                            }
                            GlassButton {
                                objectName: "stopEject_" + diskRow.modelData.id
                                visible: diskRow.modelData.showsStop
                                enabled: diskRow.modelData.stopEnabled
                                text: diskRow.modelData.stopText
                                Accessible.name: diskRow.modelData.stopText + " " + diskRow.modelData.displayTitle
                                onClicked: root.viewModel.stopEject(diskRow.modelData.id)
                            }
                            // Stop takes its place while the drive is being ejected.
                            GlassButton {
                                objectName: "eject_" + diskRow.modelData.id
                                symbol: "eject.fill"
                                visible: !diskRow.modelData.isEjecting
                                Accessible.name: root.t("Eject", "Çıkar") + " " + diskRow.modelData.displayTitle
                                onClicked: root.viewModel.ejectDisk(diskRow.modelData.id, diskRow.modelData.displayTitle)
                            }
                        }
                    }
                }
            }
        }
        // While it runs, it stops every eject it started.
        PrimaryButton {
            objectName: "popoverEjectAll"
            readonly property var shown: root.screens ? root.screens.popoverEjectAllButton : ({})
            visible: column.disks.length > 0
            Layout.fillWidth: true
            symbol: "eject.fill"
            text: shown.text ?? ""
            busy: shown.isBusy === true
            enabled: shown.isEnabled === true && root.hasDrives
            opacity: enabled ? 1 : Theme.disabledOpacity
            onClicked: shown.stops ? root.viewModel.stopEjectAll() : root.viewModel.ejectAllExternalDrives()
        }
        // How what was just done ended, in the popover where it was done: the studio's toast,
        // below the drives and buttons it tells of.
        ToastBanner {
            id: toast
            objectName: "popoverToast"
            readonly property string shown: root.viewModel ? root.viewModel.toastMessage : ""
            // The last toast shown: its space stays while the pointer is in the popover.
            property string lastMessage: ""
            Component.onCompleted: lastMessage = shown
            onShownChanged: if (shown !== "" || !pointerIn.hovered) lastMessage = shown
            visible: lastMessage !== ""
            opacity: shown !== "" ? 1 : 0
            Accessible.ignored: shown === ""
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.pt(4)
            Layout.bottomMargin: Theme.pt(4)
            message: lastMessage
            isError: root.viewModel ? root.viewModel.toastIsError : false
            maximumWidth: column.width
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.borderSubtle }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(6)
            GlassButton {
                objectName: "openLockResolver"
                text: root.t("Lock Resolver", "Kilit Çözücü")
                onClicked: { root.viewModel.activeTab = "locks"; root.openStudio() }
            }
            GlassButton {
                objectName: "openFlasher"
                text: root.t("ISO Flasher", "ISO Yazıcı")
                onClicked: { root.viewModel.activeTab = "flasher"; root.openStudio() }
            }
            Item { Layout.fillWidth: true }
            PrimaryButton {
                objectName: "openStudio"
                text: root.t("Studio", "Stüdyo")
                onClicked: root.openStudio()
            }
        }
    }
}
