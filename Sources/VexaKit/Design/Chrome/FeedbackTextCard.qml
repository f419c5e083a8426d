import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design

// The composer's e-mail, name, title and details fields.
GlassCard {
    id: root

    property FeedbackComposerController controller

    padding: Theme.pt(14)
    cornerRadius: Theme.pt(14)

    ColumnLayout {
        width: parent.width
        spacing: Theme.pt(12)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(10)
            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                spacing: Theme.pt(4)
                FieldLabel {
                    Layout.fillWidth: true
                    text: root.controller.emailLabel
                }
                GlassInputField {
                    Layout.fillWidth: true
                    text: root.controller.email
                    placeholderText: root.controller.emailPlaceholder
                    inputMethodHints: Qt.ImhEmailCharactersOnly
                    Accessible.name: root.controller.emailLabel
                    onTextEdited: root.controller.email = text
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                spacing: Theme.pt(4)
                FieldLabel {
                    Layout.fillWidth: true
                    text: root.controller.nameLabel
                }
                GlassInputField {
                    Layout.fillWidth: true
                    text: root.controller.senderName
                    placeholderText: root.controller.namePlaceholder
                    Accessible.name: root.controller.nameLabel
                    onTextEdited: root.controller.senderName = text
                }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(4)
            FieldLabel {
                Layout.fillWidth: true
                text: root.controller.subjectLabel
            }
            GlassInputField {
                Layout.fillWidth: true
                text: root.controller.subject
                placeholderText: root.controller.subjectPlaceholder
                Accessible.name: root.controller.subjectLabel
                onTextEdited: root.controller.subject = text
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(4)
            FieldLabel {
                Layout.fillWidth: true
                text: root.controller.detailsLabel
            }
            TextArea {
                id: details
                Layout.fillWidth: true
                Layout.minimumHeight: Theme.pt(105)
                padding: Theme.pt(6)
                text: root.controller.message
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font: Theme.font(13)
                color: Theme.textPrimary
                selectionColor: Theme.surface3
                selectedTextColor: Theme.textPrimary
                Accessible.name: root.controller.detailsLabel
                onTextChanged: if (text !== root.controller.message) root.controller.message = text
                background: GlassShape {
                    radius: Theme.pt(8)
                    fillColor: Theme.surface1
                    strokeColor: Theme.borderSubtle
                }
                FocusRing { controlRadius: Theme.pt(8) }
            }
        }
    }
}
