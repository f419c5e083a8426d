import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaKit.UI

// The running app's daily and monthly caps in credits: a header toggle and, when open, two
// fields, a message line and Save / Clear.
ColumnLayout {
    id: root

    property QtObject store: null
    property string language: ""
    readonly property alias uiState: editor
    readonly property var view: editor.view

    spacing: Theme.pt(8)

    BudgetEditorState {
        id: editor
        store: root.store
        language: root.language
    }

    DisclosureToggle {
        objectName: "editorToggle"
        Layout.fillWidth: true
        text: root.view.title
        open: editor.isExpanded
        textSize: 11.5
        textWeight: Font.DemiBold
        textColor: Theme.textPrimary
        trailingText: root.view.toggle
        onToggled: editor.toggleExpanded()
    }

    GlassCard {
        objectName: "editorPanel"
        Layout.fillWidth: true
        visible: editor.isExpanded
        padding: Theme.pt(10)
        cornerRadius: Theme.pt(10)

        ColumnLayout {
            width: parent.width
            spacing: Theme.pt(8)

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.pt(8)
                Repeater {
                    model: [
                        { caption: root.view.dailyCaption, daily: true },
                        { caption: root.view.monthlyCaption, daily: false }
                    ]
                    delegate: ColumnLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        spacing: Theme.pt(3)
                        Text {
                            Layout.fillWidth: true
                            text: modelData.caption
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: Theme.font(10.5, Font.Medium)
                            color: Theme.textSecondary
                        }
                        GlassInputField {
                            objectName: modelData.daily ? "dailyField" : "monthlyField"
                            Layout.fillWidth: true
                            cornerRadius: Theme.pt(8)
                            horizontalPadding: Theme.pt(8)
                            verticalPadding: Theme.pt(5)
                            placeholderText: root.view.placeholder
                            Accessible.name: modelData.caption
                            text: modelData.daily ? editor.dailyLimitText : editor.monthlyLimitText
                            onTextEdited: {
                                if (modelData.daily)
                                    editor.dailyLimitText = text
                                else
                                    editor.monthlyLimitText = text
                            }
                        }
                    }
                }
            }

            Text {
                objectName: "editorMessage"
                Layout.fillWidth: true
                visible: editor.message !== ""
                text: editor.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.font(11)
                color: editor.messageIsError ? Theme.danger : Theme.success
            }

            RowLayout {
                spacing: Theme.pt(8)
                PrimaryButton {
                    id: saveButton
                    objectName: "saveCaps"
                    text: root.view.save
                    enabled: !root.view.isSaving
                    leftPadding: root.view.isSaving ? Theme.pt(31) : Theme.pt(14)
                    onClicked: editor.saveCaps()
                    BusyIndicator {
                        padding: 0 // a small spinner draws edge to edge
                        visible: root.view.isSaving
                        running: visible
                        anchors.verticalCenter: parent.verticalCenter
                        x: Theme.pt(12)
                        width: Theme.pt(14)
                        height: Theme.pt(14)
                    }
                }
                GlassButton {
                    objectName: "clearCaps"
                    visible: root.view.showsClear
                    text: root.view.clear
                    enabled: !root.view.isSaving
                    onClicked: editor.clearCaps()
                }
            }
        }
    }
}
