import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaKit.UI

// One model of the AI settings card's list: the name with its badges, the maker and a check
// mark when it is the model in use; the summary; the price, memory and ability chips. The
// whole row is a button that chooses the model.
AbstractButton {
    id: root

    property string rowId: ""
    property string displayName: ""
    property string vendor: ""
    property string summary: ""
    property bool selected: false
    property var badges: []
    property var chips: []
    property color accentColor: Theme.accent

    signal chosen()

    function tint(name) {
        return name === "accent" ? root.accentColor : Theme[name]
    }

    objectName: "model-" + root.rowId
    leftPadding: Theme.pt(10)
    rightPadding: Theme.pt(10)
    topPadding: Theme.pt(8)
    bottomPadding: Theme.pt(8)
    Accessible.name: root.displayName
    Accessible.checkable: true
    Accessible.checked: root.selected
    onClicked: root.chosen()

    background: Rectangle {
        radius: Theme.pt(9)
        color: root.selected ? Theme.surface3 : Theme.surface1
        border.width: 1
        border.color: root.selected
                      ? Qt.rgba(root.accentColor.r, root.accentColor.g, root.accentColor.b, 0.8)
                      : Theme.borderSubtle
    }

    contentItem: ColumnLayout {
        id: column
        spacing: Theme.pt(5)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(6)
            // Its whole width while there is room, elided when the line is short.
            Text {
                Layout.minimumWidth: Theme.pt(40)
                text: root.displayName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.font(12, Font.DemiBold)
                color: Theme.textPrimary
            }
            Repeater {
                model: root.badges
                delegate: Chip {
                    required property var modelData
                    text: modelData.text
                    tint: root.tint(modelData.tint)
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: Theme.pt(4)
            }
            Text {
                text: root.vendor
                textFormat: Text.PlainText
                font: Theme.font(10.5, Font.Medium)
                color: Theme.textMuted
            }
            Symbol {
                objectName: "selectedMark"
                visible: root.selected
                name: "checkmark.circle.fill"
                size: Theme.pt(13)
                color: root.accentColor
            }
        }
        Text {
            Layout.fillWidth: true
            visible: root.summary !== ""
            text: root.summary
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font: Theme.font(11)
            color: Theme.textSecondary
        }
        FlowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(5)
            lineSpacing: Theme.pt(4)
            Repeater {
                model: root.chips
                delegate: Chip {
                    required property var modelData
                    text: modelData.text
                    tint: root.tint(modelData.tint)
                }
            }
        }
    }
}
