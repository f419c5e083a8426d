import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design

// The composer's screenshots: Paste and Choose, the hint line and a strip of tiles.
GlassCard {
    id: root

    property FeedbackComposerController controller

    padding: Theme.pt(14)
    cornerRadius: Theme.pt(14)

    ColumnLayout {
        width: parent.width
        spacing: Theme.pt(10)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(8)
            Symbol {
                name: "photo.on.rectangle.angled"
                color: Theme.textPrimary
                size: Theme.pt(AppChrome.caption + 3)
            }
            Text {
                Layout.fillWidth: true
                text: root.controller.screenshotsCaption
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: Theme.font(AppChrome.caption, Font.DemiBold)
                color: Theme.textPrimary
            }
            CaptionGlassButton {
                text: root.controller.pasteLabel
                symbol: "doc.on.clipboard"
                onClicked: root.controller.pasteFromClipboard()
            }
            CaptionGlassButton {
                text: root.controller.chooseLabel
                symbol: "plus.circle"
                onClicked: root.controller.pickScreenshotsFromDisk()
            }
        }
        Text {
            visible: root.controller.statusHint !== ""
            Layout.fillWidth: true
            text: root.controller.statusHint
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.font(AppChrome.caption2)
            color: Theme.textSecondary
        }
        Flickable {
            visible: root.controller.screenshots.count > 0
            Layout.fillWidth: true
            implicitHeight: tiles.implicitHeight
            contentWidth: tiles.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Row {
                id: tiles
                spacing: Theme.pt(10)
                Repeater {
                    model: root.controller.screenshots
                    delegate: ScreenshotTile {
                        removeLabel: root.controller.removeLabel
                        onRemove: root.controller.removeScreenshot(key)
                    }
                }
            }
        }
    }
}
