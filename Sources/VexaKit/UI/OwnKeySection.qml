import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaKit.UI

// The AI settings card's "own key and provider" section: three route tiles, then the block of
// the chosen route (the key editor for an own key, a note for the credits account, nothing for
// the local engine). Everything it shows comes from the card state's `ownKeySection`; a typed
// key lives in the field and the state only until it is saved, cleared or the field goes away.
DisclosureCard {
    id: root

    required property AISettingsCardState cardState
    property color accentColor: Theme.accent
    readonly property var section: root.cardState.ownKeySection

    signal connectVexaMind()

    function tint(name) {
        return name === "accent" ? root.accentColor : Theme[name]
    }

    objectName: "ownKeySection"
    title: root.section.title
    expanded: root.cardState.showOwnKeySection
    onToggled: root.cardState.showOwnKeySection = !root.cardState.showOwnKeySection

    content: Component {
        ColumnLayout {
            spacing: Theme.pt(11)

            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: root.section.intro
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.font(11.5)
                    color: Theme.textSecondary
                }
                GlassButton {
                    objectName: "connectVexaMind"
                    visible: root.section.showsConnect
                    text: root.section.connectLabel
                    symbol: "bolt.fill"
                    contentItem: ButtonLabel {
                        text: root.section.connectLabel
                        symbol: "bolt.fill"
                        textSize: 11.5
                        weight: Font.DemiBold
                        color: Theme.textPrimary
                    }
                    onClicked: root.connectVexaMind()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.pt(8)
                Repeater {
                    model: root.section.tiles
                    delegate: AbstractButton {
                        id: tile
                        required property var modelData
                        readonly property color symbolColor: modelData.selected ? root.accentColor
                                                                                 : Theme.textSecondary
                        objectName: "provider-" + modelData.provider
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.minimumWidth: 0
                        implicitHeight: tileColumn.implicitHeight + Theme.pt(20)
                        Accessible.name: modelData.title
                        Accessible.checkable: true
                        Accessible.checked: modelData.selected
                        onClicked: root.cardState.selectProvider(modelData.provider)
                        background: Rectangle {
                            radius: Theme.pt(10)
                            color: tile.modelData.selected ? Theme.surface3 : Theme.surface1
                            border.width: 1
                            border.color: tile.modelData.selected
                                          ? Qt.rgba(root.accentColor.r, root.accentColor.g, root.accentColor.b, 0.85)
                                          : Theme.borderSubtle
                        }
                        contentItem: Item {
                            ColumnLayout {
                                id: tileColumn
                                anchors.fill: parent
                                anchors.margins: Theme.pt(10)
                                spacing: Theme.pt(4)
                                RowLayout {
                                    Layout.fillWidth: true
                                    spacing: Theme.pt(6)
                                    Symbol {
                                        name: tile.modelData.symbol
                                        size: Theme.pt(12)
                                        color: tile.symbolColor
                                    }
                                    Item { Layout.fillWidth: true }
                                    Symbol {
                                        visible: tile.modelData.selected
                                        name: "checkmark.circle.fill"
                                        size: Theme.pt(12)
                                        color: root.accentColor
                                    }
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: tile.modelData.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font: Theme.font(12, Font.DemiBold)
                                    color: Theme.textPrimary
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: tile.modelData.subtitle
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font: Theme.font(10.5)
                                    color: Theme.textSecondary
                                }
                            }
                        }
                    }
                }
            }

            // Own key: the key editor. Made only while this route is chosen, so that the field
            // and what was typed into it go with the route.
            Loader {
                Layout.fillWidth: true
                active: root.section.block === "keyEditor"
                visible: active
                sourceComponent: ColumnLayout {
                    id: keyEditor
                    readonly property var editor: root.section.keyEditor
                    spacing: Theme.pt(6)

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.bottomMargin: Theme.pt(5)
                        implicitHeight: 1
                        color: Theme.borderSubtle
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: keyEditor.editor.header
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: Theme.font(11.5, Font.DemiBold)
                            color: Theme.textSecondary
                        }
                        ButtonLabel {
                            objectName: "savedMark"
                            visible: keyEditor.editor.showsSavedMark
                            text: keyEditor.editor.savedMark
                            symbol: "checkmark.shield.fill"
                            textSize: 11
                            weight: Font.Medium
                            color: Theme.success
                            spacing: Theme.pt(4)
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: Theme.pt(8)
                        GlassInputField {
                            id: keyField
                            objectName: "apiKeyField"
                            Layout.fillWidth: true
                            echoMode: TextInput.Password
                            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhHiddenText
                                              | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                            cornerRadius: Theme.pt(9)
                            horizontalPadding: Theme.pt(10)
                            verticalPadding: Theme.pt(7)
                            placeholderText: keyEditor.editor.placeholder
                            Accessible.name: keyEditor.editor.header
                            text: root.cardState.apiKeyInput
                            onTextEdited: root.cardState.apiKeyInput = text
                        }
                        PrimaryButton {
                            objectName: "saveAPIKey"
                            text: keyEditor.editor.saveLabel
                            enabled: keyEditor.editor.canSave
                            onClicked: root.cardState.saveAPIKey()
                        }
                        GlassButton {
                            objectName: "clearAPIKey"
                            visible: keyEditor.editor.showsClear
                            text: keyEditor.editor.clearLabel
                            onClicked: root.cardState.clearAPIKey()
                        }
                    }
                    Text {
                        objectName: "apiKeyFeedback"
                        Layout.fillWidth: true
                        visible: root.section.feedback !== ""
                        text: root.section.feedback
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: Theme.font(11)
                        color: Theme.success
                    }
                }
            }

            // Credits account: whether the account above already carries the requests.
            RowLayout {
                objectName: "creditsNote"
                Layout.fillWidth: true
                visible: root.section.block === "creditsNote"
                spacing: Theme.pt(6)
                Symbol {
                    name: root.section.creditsNote.symbol
                    size: Theme.pt(12)
                    color: root.tint(root.section.creditsNote.color)
                }
                Text {
                    Layout.fillWidth: true
                    text: root.section.creditsNote.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.font(11.5)
                    color: Theme.textSecondary
                }
            }
        }
    }
}
