import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design

// The runtime log: the level filter, Refresh, Copy, Folder and Clear, and the newest entries.
GlassCard {
    id: root

    property VersionAndLogsController controller
    property color accent: Theme.accent

    padding: Theme.pt(16)
    cornerRadius: Theme.pt(14)

    ColumnLayout {
        width: parent.width
        spacing: Theme.pt(12)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(8)

            CardTitle {
                symbol: "doc.text.magnifyingglass"
                text: root.controller.logsTitle
            }
            Item {
                Layout.fillWidth: true
            }
            LevelFilterPicker {
                Layout.preferredWidth: Theme.pt(230)
                options: root.controller.levelFilters
                selected: root.controller.selectedMinLevel
                onPicked: level => root.controller.selectMinLevel(level)
            }
            GlassButton {
                symbol: "arrow.clockwise"
                Accessible.name: root.controller.refreshTooltip
                ToolTip.visible: hovered
                ToolTip.text: root.controller.refreshTooltip
                ToolTip.delay: 600
                onClicked: root.controller.refresh()
            }
            CaptionGlassButton {
                text: root.controller.copyLabel
                symbol: "doc.on.doc"
                onClicked: root.controller.copy()
            }
            CaptionGlassButton {
                text: root.controller.folderLabel
                symbol: "folder"
                onClicked: root.controller.revealFolder()
            }
            CaptionGlassButton {
                text: root.controller.clearLabel
                symbol: "trash"
                onClicked: root.controller.clear()
            }
        }

        Text {
            visible: root.controller.entries.count === 0
            Layout.fillWidth: true
            Layout.topMargin: Theme.pt(8)
            Layout.bottomMargin: Theme.pt(8)
            text: root.controller.noEntriesText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.font(Chrome.caption)
            color: Theme.textSecondary
        }
        ColumnLayout {
            visible: root.controller.entries.count > 0
            Layout.fillWidth: true
            spacing: Theme.pt(4)
            Repeater {
                model: root.controller.entries
                delegate: LogRow {
                    Layout.fillWidth: true
                    accent: root.accent
                }
            }
        }
    }
}
