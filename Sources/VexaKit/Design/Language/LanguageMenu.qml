import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// The pop-up list of a language control: the follow-the-system entry, a separator, then every
// language; the check mark stands where `choices` puts it. Choosing an entry tells `choices`
// and closes the list.
Popup {
    id: root

    property LanguagePickerState choices: null
    property real maximumHeight: Theme.pt(360)
    property real widestEntry: 0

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
    implicitWidth: root.widestEntry + leftPadding + rightPadding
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
        // Shown whenever the list is longer than the menu, so that the cut-off end reads as
        // "scroll for more".
        ScrollBar.vertical: ScrollBar {
            policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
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
                    height: line.height + (separator.visible ? separator.height : 0)

                    Rectangle {
                        id: line
                        width: parent.width
                        height: Theme.pt(22)
                        radius: Theme.pt(4)
                        color: hover.containsMouse ? Theme.surface3 : "transparent"
                        Accessible.role: Accessible.MenuItem
                        Accessible.name: entry.modelData.title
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
                        }
                        MouseArea {
                            id: hover
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: {
                                if (entry.modelData.isSystem)
                                    root.choices.chooseSystem();
                                else
                                    root.choices.chooseLanguage(entry.modelData.code);
                                root.close();
                            }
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
