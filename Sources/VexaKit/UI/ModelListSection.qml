import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaKit.UI

// The AI settings card's collapsible list of all models: a search field, the filter chips and
// the rows that pass both (or a notice when none does). Everything shown comes from the card's
// state (`cardState`); a row click chooses that model.
DisclosureCard {
    id: root

    required property QtObject cardState
    property color accentColor: Theme.accent
    readonly property var list: root.cardState.modelList

    function tint(name) {
        return name === "accent" ? root.accentColor : Theme[name]
    }

    objectName: "allModels"
    title: root.list.title || ""
    expanded: root.cardState.showAllModels
    onToggled: root.cardState.showAllModels = !root.cardState.showAllModels

    content: Component {
        ColumnLayout {
            spacing: Theme.pt(10)

            // Search.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: searchRow.implicitHeight + Theme.pt(7) * 2
                radius: Theme.pt(9)
                color: Theme.surface2
                border.width: 1
                border.color: Theme.borderSubtle
                RowLayout {
                    id: searchRow
                    anchors.fill: parent
                    anchors.leftMargin: Theme.pt(10)
                    anchors.rightMargin: Theme.pt(10)
                    spacing: Theme.pt(6)
                    Symbol {
                        name: "magnifyingglass"
                        size: Theme.pt(12)
                        color: Theme.textMuted
                    }
                    TextField {
                        id: searchField
                        objectName: "modelSearch"
                        Layout.fillWidth: true
                        padding: 0
                        background: null
                        text: root.cardState.searchQuery
                        placeholderText: root.list.placeholder || ""
                        placeholderTextColor: Theme.textMuted
                        font: Theme.font(12)
                        color: Theme.textPrimary
                        selectionColor: Theme.surface3
                        selectedTextColor: Theme.textPrimary
                        Accessible.name: searchField.placeholderText
                        onTextEdited: root.cardState.searchQuery = text
                    }
                    AbstractButton {
                        objectName: "clearSearch"
                        visible: root.cardState.searchQuery !== ""
                        implicitWidth: Theme.pt(12)
                        implicitHeight: Theme.pt(12)
                        Accessible.name: root.list.clearSearch || ""
                        contentItem: Symbol {
                            name: "xmark.circle.fill"
                            size: Theme.pt(12)
                            color: Theme.textMuted
                        }
                        onClicked: root.cardState.searchQuery = ""
                    }
                }
            }

            // Filter chips.
            FlowLayout {
                Layout.fillWidth: true
                spacing: Theme.pt(6)
                lineSpacing: Theme.pt(6)
                Repeater {
                    model: root.list.chips || []
                    delegate: AbstractButton {
                        id: filterChip
                        required property var modelData
                        objectName: "filter-" + modelData.category
                        text: modelData.title
                        implicitWidth: chipText.implicitWidth + Theme.pt(10) * 2
                        implicitHeight: chipText.implicitHeight + Theme.pt(4.5) * 2
                        Accessible.name: filterChip.text
                        Accessible.checkable: true
                        Accessible.checked: modelData.selected
                        onClicked: root.cardState.selectedCategory = modelData.category
                        background: Rectangle {
                            radius: height / 2
                            color: filterChip.modelData.selected ? root.accentColor : Theme.surface2
                            border.width: filterChip.modelData.selected ? 0 : 1
                            border.color: Theme.borderSubtle
                        }
                        contentItem: Text {
                            id: chipText
                            text: filterChip.text
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            font: Theme.font(11, filterChip.modelData.selected ? Font.DemiBold : Font.Medium)
                            color: filterChip.modelData.selected ? Theme.primaryText : Theme.textPrimary
                        }
                    }
                }
            }

            Text {
                objectName: "noModels"
                Layout.fillWidth: true
                Layout.topMargin: Theme.pt(12)
                Layout.bottomMargin: Theme.pt(12)
                visible: root.list.isEmpty === true
                text: root.list.emptyText || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.font(11.5)
                color: Theme.textMuted
            }

            ListView {
                id: rowList
                objectName: "modelRows"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(Math.max(contentHeight + Theme.pt(4), Theme.pt(160)),
                                                 Theme.pt(260))
                visible: root.list.isEmpty !== true
                clip: true
                spacing: Theme.pt(6)
                topMargin: Theme.pt(2)
                bottomMargin: Theme.pt(2)
                boundsBehavior: Flickable.StopAtBounds
                model: root.cardState.modelRows
                // Shown whenever the list is longer than its frame; the rows end left of it.
                ScrollBar.vertical: ScrollBar {
                    id: rowScrollBar
                    policy: rowList.contentHeight > rowList.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                }
                delegate: ModelRow {
                    required property var model
                    width: rowList.width - (rowScrollBar.visible ? rowScrollBar.width : 0)
                    rowId: model.rowId
                    displayName: model.displayName
                    vendor: model.vendor
                    summary: model.summary
                    selected: model.selected
                    badges: model.badges
                    chips: model.chips
                    accentColor: root.accentColor
                    onChosen: root.cardState.chooseRow(rowId)
                }
            }
        }
    }
}
