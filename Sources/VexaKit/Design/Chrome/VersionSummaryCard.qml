import QtQuick
import QtQuick.Layouts
import VexaKit.Design

// The version-and-logs sheet's summary: title and badge, description, the version and build
// chips, the feedback pill and the log file's name.
GlassCard {
    id: root

    property VersionAndLogsController controller
    property color accent: Theme.accent

    padding: Theme.pt(16)
    cornerRadius: Theme.pt(14)

    ColumnLayout {
        width: parent.width
        spacing: Theme.pt(10)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(10)
            CardTitle {
                symbol: "tag.fill"
                text: root.controller.summaryTitle
                color: root.accent
            }
            Item {
                Layout.fillWidth: true
            }
            VersionBadge {
                shortVersion: root.controller.shortVersion
                buildNumber: root.controller.buildNumber
                showBuild: true
            }
        }
        Text {
            Layout.fillWidth: true
            text: root.controller.summaryDescription
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.font(AppChrome.caption)
            color: Theme.textSecondary
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(12)
            InfoChip {
                title: root.controller.versionChipTitle
                value: root.controller.versionChipValue
            }
            InfoChip {
                title: root.controller.buildChipTitle
                value: root.controller.buildChipValue
            }
            Item {
                Layout.fillWidth: true
            }
            FeedbackButton {
                appName: root.controller.appName
                shortVersion: root.controller.shortVersion
                kind: "feature"
                language: root.controller.language
                style: "labeledPill"
            }
            Text {
                Layout.maximumWidth: Theme.pt(160)
                text: root.controller.logFileName
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font: Theme.monoFont(AppChrome.caption2)
                color: Theme.textMuted
            }
        }
    }
}
