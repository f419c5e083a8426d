import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design

// The thank-you card after an upload: the site's message, the reference code, the number of
// attached screenshots, Send Another Note and (with `closable`) Done.
GlassCard {
    id: root

    property FeedbackComposerController controller
    property color accent: Theme.accent
    property bool closable: false

    signal done()

    padding: Theme.pt(20)
    cornerRadius: Theme.pt(14)

    ColumnLayout {
        width: parent.width
        spacing: Theme.pt(12)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(8)
            Symbol {
                name: "checkmark.seal.fill"
                color: Theme.success
                size: Theme.pt(22)
            }
            Text {
                Layout.fillWidth: true
                text: root.controller.receiptTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.font(AppChrome.headline, Font.Bold)
                color: Theme.textPrimary
            }
        }
        Text {
            Layout.fillWidth: true
            text: root.controller.receiptMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.font(AppChrome.callout)
            color: Theme.textSecondary
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(10)
            Item {
                implicitWidth: reference.implicitWidth + Theme.pt(10) * 2
                implicitHeight: reference.implicitHeight + Theme.pt(5) * 2
                GlassShape {
                    anchors.fill: parent
                    radius: Theme.pt(8)
                    fillColor: Theme.surface2
                }
                Text {
                    id: reference
                    anchors.centerIn: parent
                    text: root.controller.receiptReference
                    textFormat: Text.PlainText
                    font: Theme.monoFont(AppChrome.caption, Font.Bold)
                    color: Theme.textPrimary
                }
            }
            Text {
                visible: root.controller.receiptAttachments !== ""
                text: root.controller.receiptAttachments
                textFormat: Text.PlainText
                font: Theme.font(AppChrome.caption)
                color: Theme.textSecondary
            }
            Item {
                Layout.fillWidth: true
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: Theme.pt(4)
            spacing: Theme.pt(10)
            CaptionGlassButton {
                text: root.controller.sendAnotherLabel
                onClicked: root.controller.sendAnotherNote()
            }
            Item {
                Layout.fillWidth: true
            }
            AccentButton {
                visible: root.closable
                text: root.controller.doneLabel
                accent: root.accent
                onClicked: root.done()
            }
        }
    }
}
