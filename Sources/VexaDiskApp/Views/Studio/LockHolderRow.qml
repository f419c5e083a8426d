import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// One process of the lock list: a chevron that shows its files (when it holds several), its
// name, PID and number of open files, and Release and Force Kill unless it is protected.
// `row` carries the list model's roles of the row.
GlassCard {
    id: card

    property Item row
    property QtObject screens
    property QtObject viewModel

    signal toggled()

    function t(en, tr) { return screens ? screens.text(en, tr, viewModel.language) : en }

    padding: Theme.pt(12)
    cornerRadius: Theme.pt(10)
    RowLayout {
        width: parent.width
        spacing: Theme.pt(12)
        Item {
            objectName: "expand_" + card.row.recordId
            Layout.preferredWidth: Theme.pt(14)
            Layout.preferredHeight: Theme.pt(18)
            Accessible.role: Accessible.Button
            Accessible.name: card.row.isExpanded ? card.t("Hide Files", "Dosyaları Gizle")
                                                 : card.t("Show Files", "Dosyaları Göster")
            Accessible.onPressAction: card.toggled()
            Symbol {
                visible: card.row.canExpand
                anchors.centerIn: parent
                name: card.row.isExpanded ? "chevron.down" : "chevron.right"
                size: Theme.pt(11)
                color: Theme.textSecondary
            }
            MouseArea {
                anchors.fill: parent
                enabled: card.row.canExpand
                cursorShape: Qt.PointingHandCursor
                onClicked: card.toggled()
            }
        }
        Symbol {
            name: card.row.symbol
            color: card.row.isProtected ? Theme.warning : Theme.accent
            size: Theme.pt(18)
            Layout.preferredWidth: Theme.pt(24)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(3)
            // Fills the row also when no path line below does (a holder of several files); on a
            // narrow row its parts wrap onto further lines.
            Flow {
                Layout.fillWidth: true
                spacing: Theme.pt(8)
                ScreenText {
                    height: pidLabel.implicitHeight
                    verticalAlignment: Text.AlignVCenter
                    text: card.row.processName
                    points: 11
                    weight: Font.DemiBold
                }
                Label {
                    id: pidLabel
                    text: card.row.pidText
                    textFormat: Text.PlainText
                    font: Theme.monoFont(10)
                    color: Theme.accent
                    leftPadding: Theme.pt(6)
                    rightPadding: Theme.pt(6)
                    topPadding: Theme.pt(2)
                    bottomPadding: Theme.pt(2)
                    Accessible.name: text
                    background: Rectangle {
                        radius: height / 2
                        color: Qt.alpha(Theme.accent, 0.15)
                    }
                }
                ScreenText {
                    objectName: "fileCount_" + card.row.recordId
                    height: pidLabel.implicitHeight
                    verticalAlignment: Text.AlignVCenter
                    text: card.row.countText
                    points: 10
                    color: Theme.textMuted
                }
                ScreenText {
                    visible: card.row.isIndexOrPreview
                    height: pidLabel.implicitHeight
                    verticalAlignment: Text.AlignVCenter
                    text: card.screens ? card.screens.indexOrPreviewTag : ""
                    points: 10
                    color: Theme.warning
                }
            }
            ElidedLine {
                visible: text !== ""
                Layout.fillWidth: true
                text: card.row.lockedPath
                mono: true
                points: 10
                color: Theme.textSecondary
                elide: Text.ElideMiddle
            }
        }
        ScreenText {
            visible: card.row.isProtected
            text: card.t("Protected", "Korumalı")
            points: 10
            weight: Font.DemiBold
            color: Theme.textMuted
        }
        // Side by side, or one above the other on a narrow row. (Whole pixels: a layout that
        // rounds the width down would leave the two buttons a fraction short of one line.)
        Flow {
            visible: !card.row.isProtected
            readonly property real oneLine: Math.ceil(release.implicitWidth + spacing + forceKill.implicitWidth)
            Layout.fillWidth: true
            Layout.preferredWidth: oneLine
            Layout.maximumWidth: oneLine
            Layout.minimumWidth: Math.max(release.implicitWidth, forceKill.implicitWidth)
            spacing: Theme.pt(6)
            GlassButton {
                id: release
                objectName: "release_" + card.row.recordId
                text: card.t("Release", "Serbest Bırak")
                onClicked: card.viewModel.releaseLockProcess(card.row.recordId, false)
            }
            GlassButton {
                id: forceKill
                objectName: "forceKill_" + card.row.recordId
                text: card.t("Force Kill", "Zorla Sonlandır")
                onClicked: card.viewModel.releaseLockProcess(card.row.recordId, true)
            }
        }
    }
}
