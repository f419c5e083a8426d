import QtQuick
import QtQuick.Layouts
import VexaKit.Design

// The release history: one row per release, newest first, or a line saying there is none.
GlassCard {
    id: root

    property VersionAndLogsController controller
    property color accent: Theme.accent

    padding: Theme.pt(16)
    cornerRadius: Theme.pt(14)

    ColumnLayout {
        width: parent.width
        spacing: Theme.pt(12)

        CardTitle {
            symbol: "clock.arrow.circlepath"
            text: root.controller.releaseTitle
        }
        Text {
            visible: root.controller.releases.count === 0
            Layout.fillWidth: true
            text: root.controller.noReleasesText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.font(AppChrome.caption)
            color: Theme.textSecondary
        }
        Repeater {
            model: root.controller.releases
            delegate: ReleaseRow {
                Layout.fillWidth: true
                accent: root.accent
            }
        }
    }
}
