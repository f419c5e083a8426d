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

        // Title, filter and buttons on one line when they fit; else the controls go on a
        // second line, at the trailing edge.
        GridLayout {
            id: toolbar
            readonly property bool oneLine: title.implicitWidth + controls.implicitWidth
                                            + columnSpacing * 2 <= width
            Layout.fillWidth: true
            columns: oneLine ? 3 : 1
            columnSpacing: Theme.pt(8)
            rowSpacing: Theme.pt(8)

            CardTitle {
                id: title
                Layout.fillWidth: !toolbar.oneLine
                symbol: "doc.text.magnifyingglass"
                text: root.controller.logsTitle
            }
            Item {
                visible: toolbar.oneLine
                Layout.fillWidth: true
            }
            Row {
                id: controls
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                spacing: Theme.pt(8)

                LevelFilterPicker {
                    width: Theme.pt(230)
                    anchors.verticalCenter: parent.verticalCenter
                    options: root.controller.levelFilters
                    selected: root.controller.selectedMinLevel
                    onPicked: level => root.controller.selectMinLevel(level)
                }
                GlassButton {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "arrow.clockwise"
                    Accessible.name: root.controller.refreshTooltip
                    ToolTip.visible: hovered
                    ToolTip.text: root.controller.refreshTooltip
                    ToolTip.delay: 600
                    onClicked: root.controller.refresh()
                }
                CaptionGlassButton {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.controller.copyLabel
                    symbol: "doc.on.doc"
                    onClicked: root.controller.copy()
                }
                CaptionGlassButton {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.controller.folderLabel
                    symbol: "folder"
                    onClicked: root.controller.revealFolder()
                }
                CaptionGlassButton {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.controller.clearLabel
                    symbol: "trash"
                    onClicked: root.controller.clear()
                }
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
            font: Theme.font(AppChrome.caption)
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
