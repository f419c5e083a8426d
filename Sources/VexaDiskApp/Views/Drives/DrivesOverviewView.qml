import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// The drives and volumes workspace: the title with the two visibility check boxes, the NTFS
// read-only banner, then the external drives and the internal storage and disk images as
// cards with their volumes, or the empty state when a scan found no visible disk (a placeholder
// card until the first scan has ended). Everything it shows and does goes through `viewModel`
// (the studio's DiskStudioViewModel).
Item {
    id: root

    required property QtObject viewModel

    readonly property alias screen: overview
    // What gives way on a narrow window (DrivesOverviewPresenter::screenLayout).
    readonly property var layout: overview.layout(width)

    DrivesOverviewModel {
        id: overview
        viewModel: root.viewModel
    }

    // Keyboard focus survives a refresh. The cards of disks that stay stay as they are (the
    // models change in place), but a refresh can take the focused control away: its disk or
    // volume goes, or the control itself goes out of sight (Mount once the volume is mounted).
    // The control is known by its disk or volume and its name; the focus goes back to that
    // control where it returns in the same refresh; else, where its card stays and shows
    // something in its place (Stop for Eject, the line saying why Eject went), to that; else to
    // the nearest control after it (else before it) that is still there. So does the focus of
    // a card's control that stops taking keys (Eject while it ejects).
    QtObject {
        id: keeper

        // The control to give the focus back to: {owner, name, reason}, and the controls after
        // and before it in Tab order, nearest first.
        property var lost: null
        property var after: []
        property var before: []
        // The card of the control, where it stays.
        property Item card: null

        function inside(item, ancestor) {
            for (let p = item; p; p = p.parent)
                if (p === ancestor)
                    return true
            return false
        }
        // A control's key: the disk or volume of the card or row it is in, and its name.
        function keyOf(item) {
            if (!item || item.objectName === "")
                return null
            for (let p = item.parent; p && p !== column; p = p.parent)
                if (p.modelData !== undefined && p.modelData !== null && p.modelData.id !== undefined)
                    return { owner: p.modelData.id, name: item.objectName }
            return null
        }
        // The keys of the controls of the list reached from `item` by Tab (or Backtab).
        function chain(item, forward) {
            const keys = []
            let next = item
            for (let i = 0; i < 200; ++i) {
                next = next.nextItemInFocusChain(forward)
                if (!next || next === item || !inside(next, column))
                    break
                const key = keyOf(next)
                if (key)
                    keys.push(key)
            }
            return keys
        }
        // A card or volume row is about to go, or the focused control went out of sight:
        // remember the focused control when it is in `item`.
        function leaving(item) {
            const focused = root.Window.activeFocusItem
            if (keeper.lost || !focused || !inside(focused, item))
                return
            lose(focused, item)
        }
        // A card's control that had the keyboard stopped taking keys.
        function dropped(control) {
            if (!keeper.lost)
                lose(control, null)
        }
        function lose(control, leavingItem) {
            const key = keyOf(control)
            if (!key)
                return
            key.reason = control.focusReason !== undefined ? control.focusReason
                                                           : Qt.OtherFocusReason
            keeper.lost = key
            keeper.after = chain(control, true)
            keeper.before = chain(control, false)
            keeper.card = null
            for (let p = control.parent; p && p !== column; p = p.parent)
                if (typeof p.keyboardTakerFor === "function") {
                    if (!leavingItem || !inside(p, leavingItem))
                        keeper.card = p
                    break
                }
            // Once the refresh is done (the new cards are made in the same step as the removal).
            restoreLater.restart()
        }
        function find(key) {
            let found = null
            const walk = item => {
                if (found || !item.visible)
                    return
                if (item.objectName === key.name && item.activeFocusOnTab && item.enabled) {
                    const k = keyOf(item)
                    if (k && k.owner === key.owner) {
                        found = item
                        return
                    }
                }
                for (let i = 0; i < item.children.length; ++i)
                    walk(item.children[i])
            }
            walk(column)
            return found
        }
        function restore() {
            const key = keeper.lost
            const candidates = [key].concat(keeper.after, keeper.before)
            const card = keeper.card
            keeper.lost = null
            keeper.after = []
            keeper.before = []
            keeper.card = null
            // Another control of the list took the focus meanwhile: it stays there. (The card
            // that held a row that went may hold it now; that is no control.)
            const focused = root.Window.activeFocusItem
            if (!key || (focused && focused.visible && focused.activeFocusOnTab &&
                         inside(focused, column)))
                return
            const taker = find(key) ??
                          (card && card.visible && inside(card, column)
                               ? card.keyboardTakerFor(key.name) : null)
            if (taker) {
                taker.forceActiveFocus(key.reason)
                return
            }
            for (const candidate of candidates) {
                const control = find(candidate)
                if (control) {
                    control.forceActiveFocus(key.reason)
                    return
                }
            }
        }
    }

    // The focused control of the list going out of sight (its card and row stay).
    Connections {
        target: root.Window.activeFocusItem
        function onVisibleChanged() {
            const focused = root.Window.activeFocusItem
            if (focused && !focused.visible && keeper.inside(focused, column))
                keeper.leaving(focused)
        }
    }

    Timer {
        id: restoreLater
        interval: 0
        onTriggered: keeper.restore()
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Theme.pt(DiskStyle.screenInset)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: Theme.pt(DiskStyle.screenInset)
            y: Theme.pt(DiskStyle.screenInset)
            width: scroller.width - 2 * Theme.pt(DiskStyle.screenInset)
            spacing: Theme.pt(DiskStyle.screenSpacing)

            GridLayout {
                width: parent.width
                columns: root.layout.togglesBelowTitle ? 1 : 2
                columnSpacing: Theme.pt(8)
                rowSpacing: Theme.pt(10)

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.pt(4)

                    Text {
                        Layout.fillWidth: true
                        text: overview.texts.title
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font: Theme.font(DiskStyle.title2, Font.Bold)
                        color: DiskStyle.titleText
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        Layout.fillWidth: true
                        text: overview.texts.listProblem || overview.texts.subtitle
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font: Theme.font(DiskStyle.callout)
                        color: Theme.textSecondary
                    }
                }
                Row {
                    Layout.alignment: Qt.AlignVCenter
                    spacing: Theme.pt(8)

                    DiskCheckBox {
                        objectName: "internalToggle"
                        text: overview.texts.internalToggle
                        isOn: root.viewModel.showInternalDisks
                        labelColor: Theme.textSecondary
                        onSwitched: on => root.viewModel.showInternalDisks = on
                    }
                    DiskCheckBox {
                        objectName: "diskImagesToggle"
                        text: overview.texts.diskImagesToggle
                        isOn: root.viewModel.showDiskImages
                        labelColor: Theme.textSecondary
                        onSwitched: on => root.viewModel.showDiskImages = on
                    }
                }
            }

            NtfsReadOnlyBanner {
                objectName: "ntfsBanner"
                visible: overview.showsBanner
                width: parent.width
                title: overview.texts.bannerTitle
                body: overview.bannerBody
            }

            DisksPlaceholder {
                objectName: "disksPlaceholder"
                visible: overview.isLoading
                width: parent.width
                title: overview.texts.scanning
            }

            DisksEmptyState {
                objectName: "emptyState"
                visible: overview.isEmpty
                width: parent.width
                title: overview.texts.emptyTitle
                buttonText: overview.texts.rescan
                onRescan: overview.rescan()
            }

            DiskSectionHeader {
                objectName: "externalSection"
                visible: overview.externalCards.count > 0
                title: overview.texts.externalSection
                count: overview.externalCards.count
            }
            PlacedRepeater {
                model: overview.externalCards
                onItemRemoved: (index, item) => keeper.leaving(item)
                delegate: PhysicalDiskCard {
                    width: column.width
                    screen: overview
                    stacked: root.layout.rowsStacked
                    onRowLeaving: row => keeper.leaving(row)
                    onKeyboardDropped: control => keeper.dropped(control)
                }
            }

            DiskSectionHeader {
                objectName: "internalSection"
                visible: overview.internalCards.count > 0
                title: overview.texts.internalSection
                count: overview.internalCards.count
            }
            PlacedRepeater {
                model: overview.internalCards
                onItemRemoved: (index, item) => keeper.leaving(item)
                delegate: PhysicalDiskCard {
                    width: column.width
                    screen: overview
                    stacked: root.layout.rowsStacked
                    onRowLeaving: row => keeper.leaving(row)
                    onKeyboardDropped: control => keeper.dropped(control)
                }
            }
        }
    }
}
