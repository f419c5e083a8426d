import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design

// The in-app feedback composer: a kind, e-mail, name, title, details and up to five
// screenshots, sent to the maker's feedback site; after a successful upload the receipt card
// replaces the form. With `closable` the header has a close button (also Escape) and the
// receipt a Done button, both emitting close(). Laid out right to left for ar, fa and he.
Item {
    id: root

    property string appName: ""
    property string shortVersion: ""
    property string buildNumber: ""
    property string productPalette: Theme.productPalette
    property string language: "en"
    property string baseURL: ""
    property bool closable: false
    property FeedbackComposerController controller: FeedbackComposerController {
        appName: root.appName
        shortVersion: root.shortVersion
        buildNumber: root.buildNumber
        language: root.language
        baseURL: root.baseURL
    }
    readonly property color accent: Theme.accentOf(root.productPalette)

    signal close()

    implicitWidth: Theme.pt(560)
    implicitHeight: Theme.pt(540)
    LayoutMirroring.enabled: root.controller.rightToLeft
    LayoutMirroring.childrenInherit: true

    GroundBackground {
        anchors.fill: parent
        productPalette: root.productPalette
    }

    Shortcut {
        enabled: root.closable
        sequences: [StandardKey.Cancel]
        onActivated: root.close()
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        ColumnLayout {
            x: Theme.pt(20)
            y: Theme.pt(20)
            width: scroll.availableWidth - Theme.pt(20) * 2
            spacing: Theme.pt(16)

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.pt(12)

                BrandMark {
                    Layout.alignment: Qt.AlignTop
                    size: Theme.pt(28)
                    style: root.controller.brandIdentity === "" ? "currentApp" : "app"
                    app: root.controller.brandIdentity
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: Theme.pt(4)
                    Text {
                        Layout.fillWidth: true
                        text: root.controller.headerTitle
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.font(16, Font.Bold)
                        color: Theme.textPrimary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: root.controller.headerSubtitle
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.font(AppChrome.caption)
                        color: Theme.textSecondary
                    }
                }
                CloseGlyphButton {
                    objectName: "closeButton"
                    visible: root.closable
                    Layout.alignment: Qt.AlignTop
                    label: root.controller.closeLabel
                    onClicked: root.close()
                }
            }

            FeedbackReceiptCard {
                visible: root.controller.hasReceipt
                Layout.fillWidth: true
                controller: root.controller
                accent: root.accent
                closable: root.closable
                onDone: root.close()
            }

            ColumnLayout {
                visible: !root.controller.hasReceipt
                Layout.fillWidth: true
                spacing: Theme.pt(14)

                FeedbackKindCard {
                    Layout.fillWidth: true
                    controller: root.controller
                    accent: root.accent
                }
                FeedbackTextCard {
                    Layout.fillWidth: true
                    controller: root.controller
                }
                FeedbackScreenshotCard {
                    Layout.fillWidth: true
                    controller: root.controller
                }
                ErrorBanner {
                    visible: root.controller.errorMessage !== ""
                    Layout.fillWidth: true
                    text: root.controller.errorMessage
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.pt(10)

                    CaptionGlassButton {
                        text: root.controller.openInBrowserLabel
                        symbol: "safari"
                        onClicked: root.controller.openInBrowser()
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    Text {
                        text: root.controller.versionLine
                        textFormat: Text.PlainText
                        font: Theme.monoFont(AppChrome.caption2)
                        color: Theme.textMuted
                    }
                    AccentButton {
                        objectName: "sendButton"
                        text: root.controller.sendLabel
                        accent: root.accent
                        busy: root.controller.isSubmitting
                        enabled: !root.controller.isSubmitting
                        onClicked: root.controller.submitFeedback()
                    }
                }
            }
            Item {
                implicitHeight: Theme.pt(4)
            }
        }
    }
}
