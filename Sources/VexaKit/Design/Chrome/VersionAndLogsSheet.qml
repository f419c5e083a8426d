import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design

// The version-and-logs sheet: the version summary, the release history and the runtime log of
// an app, from `controller`. With `closable` it draws its own ground and a header with the app's
// mark, its title and a close button (also Escape) that emits close(); without, only the three
// cards. The controller's lists are read when the sheet comes on screen.
Item {
    id: root

    property VersionAndLogsController controller
    property string productPalette: Theme.productPalette
    property bool closable: false
    readonly property color accent: Theme.accentOf(root.productPalette)

    signal close()

    implicitWidth: Theme.pt(720)
    implicitHeight: Theme.pt(560)

    Component.onCompleted: if (root.controller) root.controller.reloadAll()

    GroundBackground {
        anchors.fill: parent
        visible: root.closable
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
            x: Theme.pt(18)
            y: Theme.pt(18)
            width: scroll.availableWidth - Theme.pt(18) * 2
            spacing: Theme.pt(16)

            RowLayout {
                visible: root.closable
                Layout.fillWidth: true
                spacing: Theme.pt(10)

                BrandMark {
                    size: Theme.pt(24)
                    style: root.controller.brandIdentity === "" ? "currentApp" : "app"
                    app: root.controller.brandIdentity
                }
                Text {
                    Layout.fillWidth: true
                    text: root.controller.headerTitle
                    textFormat: Text.PlainText
                    font: Theme.font(16, Font.Bold)
                    color: Theme.textPrimary
                    elide: Text.ElideRight
                }
                CloseGlyphButton {
                    objectName: "closeButton"
                    label: root.controller.closeLabel
                    onClicked: root.close()
                }
            }

            VersionSummaryCard {
                Layout.fillWidth: true
                controller: root.controller
                accent: root.accent
            }
            ReleaseHistoryCard {
                Layout.fillWidth: true
                controller: root.controller
                accent: root.accent
            }
            RuntimeLogsCard {
                Layout.fillWidth: true
                controller: root.controller
                accent: root.accent
            }
            Item {
                implicitHeight: Theme.pt(2)
            }
        }
    }
}
