import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaKit.UI

// The AI settings card's advanced section: which catalog the card works from, a button that
// syncs it now, and the endpoint and model of the host's configuration typed by hand. Open
// while the card's `showAdvancedSettings` is set; its content exists only while open.
// `cardState` is the card's AISettingsCardState.
DisclosureCard {
    id: root

    property QtObject cardState: null
    readonly property QtObject advancedState: AdvancedSettingsState {
        card: root.cardState
    }
    // Read only while open: closed, the section works out nothing of its content.
    readonly property var view: root.expanded ? root.advancedState.view : ({})

    function t(en, tr) {
        if (!root.cardState)
            return en
        void root.cardState.languageRevision
        return root.cardState.text(en, tr)
    }

    objectName: "advancedSection"
    title: root.t("Advanced settings (Catalog sync & manual endpoint)",
                  "Gelişmiş ayarlar (Katalog güncelleme ve özel uç nokta)")
    expanded: root.cardState ? root.cardState.showAdvancedSettings : false
    onToggled: root.cardState.showAdvancedSettings = !root.cardState.showAdvancedSettings
    content: Component {
        ColumnLayout {
            spacing: Theme.pt(10)

            // The catalog in use and the sync button.
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.pt(8)
                Text {
                    objectName: "catalogStatus"
                    Layout.fillWidth: true
                    text: root.view.statusLine || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: Theme.font(11)
                    color: Theme.textSecondary
                }
                GlassButton {
                    id: syncButton
                    objectName: "updateModelList"
                    enabled: root.view.syncEnabled === true
                    text: root.view.syncLabel || ""
                    onClicked: root.advancedState.updateModelList()
                    contentItem: RowLayout {
                        spacing: Theme.pt(5)
                        BusyIndicator {
                            objectName: "syncSpinner"
                            visible: root.view.syncSpinner === true
                            running: visible
                            padding: 0
                            palette.dark: Theme.textPrimary
                            Accessible.ignored: true
                            Layout.preferredWidth: Theme.pt(12)
                            Layout.preferredHeight: Theme.pt(12)
                        }
                        Symbol {
                            objectName: "syncSymbol"
                            visible: (root.view.syncSymbol || "") !== ""
                            name: root.view.syncSymbol || ""
                            size: Theme.pt(13.5)
                            color: Theme.textPrimary
                        }
                        Text {
                            text: syncButton.text
                            textFormat: Text.PlainText
                            font: Theme.font(12.5, Font.Medium)
                            color: Theme.textPrimary
                        }
                    }
                }
            }

            // Why the last sync brought nothing.
            Rectangle {
                objectName: "syncFailure"
                Layout.fillWidth: true
                visible: (root.view.syncFailure || "") !== ""
                implicitHeight: failureRow.implicitHeight + Theme.pt(14)
                radius: Theme.pt(8)
                color: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.16)
                RowLayout {
                    id: failureRow
                    anchors.fill: parent
                    anchors.margins: Theme.pt(7)
                    spacing: Theme.pt(6)
                    Symbol {
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: Theme.pt(1)
                        name: "exclamationmark.triangle.fill"
                        size: Theme.pt(11)
                        color: Theme.warning
                    }
                    Text {
                        objectName: "syncFailureText"
                        Layout.fillWidth: true
                        text: root.view.syncFailure || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.font(11)
                        color: Theme.textPrimary
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.borderSubtle
            }

            // The endpoint and model typed by hand.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.pt(8)

                Text {
                    Layout.fillWidth: true
                    text: root.t("Manual Endpoint & Model Override", "Manuel Uç Nokta & Model Ayarı")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: Theme.font(11, Font.DemiBold)
                    color: Theme.textSecondary
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.pt(10)
                    Text {
                        id: endpointLabel
                        Layout.preferredWidth: Theme.pt(72)
                        text: root.t("Endpoint", "Uç Nokta")
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: Theme.font(11.5, Font.Medium)
                        color: Theme.textSecondary
                    }
                    GlassInputField {
                        objectName: "endpointField"
                        Layout.fillWidth: true
                        cornerRadius: Theme.pt(8)
                        horizontalPadding: Theme.pt(9)
                        verticalPadding: Theme.pt(6)
                        font: Theme.monoFont(12)
                        text: root.view.endpoint || ""
                        placeholderText: root.view.endpointPlaceholder || ""
                        Accessible.name: endpointLabel.text
                        onTextEdited: root.advancedState.editEndpoint(text)
                    }
                }
                Text {
                    objectName: "endpointProblem"
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.pt(82)
                    visible: text !== ""
                    text: root.view.endpointProblem || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.font(11)
                    color: Theme.warning
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.pt(10)
                    Text {
                        id: modelLabel
                        Layout.preferredWidth: Theme.pt(72)
                        text: root.t("Model ID", "Model Kimliği")
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: Theme.font(11.5, Font.Medium)
                        color: Theme.textSecondary
                    }
                    GlassInputField {
                        objectName: "modelField"
                        Layout.fillWidth: true
                        cornerRadius: Theme.pt(8)
                        horizontalPadding: Theme.pt(9)
                        verticalPadding: Theme.pt(6)
                        font: Theme.monoFont(12)
                        text: root.view.model || ""
                        placeholderText: root.view.modelPlaceholder || ""
                        Accessible.name: modelLabel.text
                        onTextEdited: root.advancedState.editModel(text)
                    }
                }
            }
        }
    }
}
