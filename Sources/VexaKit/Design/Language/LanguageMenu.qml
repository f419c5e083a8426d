import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// The pop-up list of a language control: the follow-the-system entry, a separator, then every
// language, those without a language pack tagged so; the check mark stands where `choices`
// puts it. Choosing an entry (click, or Return
// on the entry the arrow keys reached) closes the list and tells `choices`; Escape closes it.
// The wheel and the arrow keys scroll a list longer than the menu. openBeside() opens it below
// or above its control, wherever it fits in the window.
Popup {
    id: root

    property LanguagePickerState choices: null
    property real maximumHeight: Theme.pt(360)
    property real widestEntry: 0
    // The entry the arrow keys are on (-1: none yet).
    property int currentIndex: -1
    readonly property real gap: Theme.pt(4)
    readonly property real windowMargin: Theme.pt(6)

    // Opens the list beside `anchor` (the control; the menu's parent), `x` from its left.
    function openBeside(anchor, x) {
        const window = anchor.Window.window;
        const windowHeight = window ? window.height : 0;
        const top = anchor.mapToItem(null, 0, 0).y;
        if (windowHeight > 0)
            root.maximumHeight = Math.min(Theme.pt(360), windowHeight - 2 * root.windowMargin);
        root.x = x;
        root.y = windowHeight > 0 && root.choices
                ? root.choices.menuTop(top, anchor.height, root.implicitHeight, windowHeight,
                                       root.gap, root.windowMargin)
                : anchor.height + root.gap;
        root.open();
    }

    // Chooses the entry at `index`. The list closes first: the choice re-makes the entries,
    // and with them the row that was clicked.
    function choose(index) {
        const picker = root.choices;
        if (!picker || index < 0 || index >= picker.entries.length)
            return;
        const entry = picker.entries[index];
        root.close();
        if (entry.isSystem)
            picker.chooseSystem();
        else
            picker.chooseLanguage(entry.code);
    }

    // Moves the key cursor to `index` (kept within the list) and scrolls it into view.
    function moveTo(index) {
        const count = entries.count;
        if (count === 0)
            return;
        root.currentIndex = Math.max(0, Math.min(count - 1, index));
        const entry = entries.itemAt(root.currentIndex);
        if (!entry)
            return;
        if (entry.y < list.contentY)
            list.contentY = entry.y;
        else if (entry.y + entry.height > list.contentY + list.height)
            list.contentY = entry.y + entry.height - list.height;
    }

    function measure() {
        let widest = 0;
        for (let i = 0; i < entries.count; ++i) {
            const entry = entries.itemAt(i);
            if (entry)
                widest = Math.max(widest, entry.implicitWidth);
        }
        root.widestEntry = widest;
    }

    padding: Theme.pt(5)
    focus: true
    // Modal without dimming, so that Escape and clicks reach this list and not a sheet below it.
    modal: true
    dim: false
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onOpened: {
        let checked = 0;
        const all = root.choices ? root.choices.entries : [];
        for (let i = 0; i < all.length; ++i)
            if (all[i].checked)
                checked = i;
        list.contentY = 0;
        // The rows are placed on the next frame; place them now, to scroll to the right one.
        column.forceLayout();
        root.moveTo(checked);
        list.forceActiveFocus();
    }
    // Room beside the entries for the scroll bar, so that it never covers the end of a row.
    implicitWidth: root.widestEntry + (scrollBar.visible ? scrollBar.width : 0)
                   + leftPadding + rightPadding
    implicitHeight: Math.min(column.implicitHeight + topPadding + bottomPadding,
                             root.maximumHeight)

    background: GlassShape {
        radius: Theme.pt(8)
        fillColor: Theme.menuFill
        strokeColor: Theme.borderSubtle
    }
    contentItem: Flickable {
        id: list
        clip: true
        contentWidth: column.width
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        focus: true
        Keys.onUpPressed: root.moveTo(root.currentIndex - 1)
        Keys.onDownPressed: root.moveTo(root.currentIndex + 1)
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Home)
                root.moveTo(0);
            else if (event.key === Qt.Key_End)
                root.moveTo(entries.count - 1);
            else if (event.key === Qt.Key_PageUp)
                root.moveTo(root.currentIndex - Math.max(1, Math.floor(list.height / Theme.pt(22))));
            else if (event.key === Qt.Key_PageDown)
                root.moveTo(root.currentIndex + Math.max(1, Math.floor(list.height / Theme.pt(22))));
            else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                     || event.key === Qt.Key_Space)
                root.choose(root.currentIndex);
            else
                return;
            event.accepted = true;
        }
        // Shown whenever the list is longer than the menu, so that the cut-off end reads as
        // "scroll for more".
        ScrollBar.vertical: ScrollBar {
            id: scrollBar
            policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }
        // The wheel scrolls the list by whole rows, also where a row's mouse area is under it.
        WheelHandler {
            target: null
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
            onWheel: event => {
                const step = event.pixelDelta.y !== 0 ? -event.pixelDelta.y
                                                      : -event.angleDelta.y / 120 * 3 * Theme.pt(22);
                const bottom = Math.max(0, list.contentHeight - list.height);
                list.contentY = Math.max(0, Math.min(bottom, list.contentY + step));
                event.accepted = true;
            }
        }

        Column {
            id: column
            width: root.widestEntry

            Repeater {
                id: entries
                model: root.choices ? root.choices.entries : []
                onItemAdded: root.measure()
                onItemRemoved: root.measure()

                delegate: Item {
                    id: entry

                    required property var modelData
                    required property int index

                    implicitWidth: row.implicitWidth + 2 * Theme.pt(8)
                    width: column.width
                    // Not from the separator's `visible`: that is false while the list is
                    // hidden, and the rows would be placed without it.
                    height: line.height + (entry.index === 0 ? separator.height : 0)

                    Rectangle {
                        id: line
                        width: parent.width
                        height: Theme.pt(22)
                        radius: Theme.pt(4)
                        color: entry.index === root.currentIndex ? Theme.surface3 : "transparent"
                        Accessible.role: Accessible.MenuItem
                        Accessible.name: entry.modelData.title
                        Accessible.description: entry.modelData.needsPack === true && root.choices
                                                ? root.choices.packNeededTag : ""
                        Accessible.checkable: true
                        Accessible.checked: entry.modelData.checked

                        Row {
                            id: row
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.left: parent.left
                            anchors.leftMargin: Theme.pt(8)
                            spacing: Theme.pt(6)

                            Item {
                                width: Theme.pt(13)
                                height: Theme.pt(13)
                                anchors.verticalCenter: parent.verticalCenter
                                Symbol {
                                    anchors.fill: parent
                                    visible: entry.modelData.checked
                                    name: "checkmark"
                                    size: Theme.pt(13)
                                    color: Theme.textPrimary
                                }
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: entry.modelData.title
                                textFormat: Text.PlainText
                                font: Theme.font(13)
                                color: Theme.textPrimary
                            }
                            // A language the interface cannot show yet says so.
                            Text {
                                objectName: "packNeededTag"
                                visible: entry.modelData.needsPack === true
                                anchors.verticalCenter: parent.verticalCenter
                                text: root.choices ? root.choices.packNeededTag : ""
                                textFormat: Text.PlainText
                                font: Theme.font(11)
                                color: Theme.textMuted
                            }
                        }
                        MouseArea {
                            id: hover
                            anchors.fill: parent
                            hoverEnabled: true
                            onEntered: root.currentIndex = entry.index
                            onClicked: root.choose(entry.index)
                        }
                    }
                    // The separator below the follow-the-system entry.
                    Item {
                        id: separator
                        anchors.top: line.bottom
                        visible: entry.index === 0
                        width: parent.width
                        height: Theme.pt(9)
                        Rectangle {
                            anchors.centerIn: parent
                            width: parent.width - 2 * Theme.pt(8)
                            height: 1
                            color: Theme.borderSubtle
                        }
                    }
                }
            }
        }
    }
}
