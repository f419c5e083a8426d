import QtQuick
import QtQuick.Layouts
import VexaKit.Design
import VexaKit.UI

// The running app's spending caps: title with a badge, today and this month against their
// caps, or a note that no cap is set, then the server's budget warnings.
ColumnLayout {
    id: root

    property QtObject store: null
    property string language: ""
    readonly property var view: summary.view

    spacing: Theme.pt(8)

    AppBudgetSummaryState {
        id: summary
        store: root.store
        language: root.language
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.pt(6)
        Symbol {
            name: "gauge.with.dots.needle.33percent"
            size: Theme.pt(11)
            color: Theme.textSecondary
        }
        Text {
            Layout.fillWidth: true
            text: root.view.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.font(11.5, Font.DemiBold)
            color: Theme.textPrimary
        }
        Rectangle {
            objectName: "badge"
            visible: !!root.view.badgeText
            readonly property color tint: root.view.badgeColor ? Theme[root.view.badgeColor] : Theme.warning
            implicitWidth: badgeText.implicitWidth + Theme.pt(12)
            implicitHeight: badgeText.implicitHeight + Theme.pt(4)
            radius: height / 2
            color: Qt.rgba(tint.r, tint.g, tint.b, 0.16)
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: root.view.badgeText || ""
                textFormat: Text.PlainText
                font: Theme.font(10, Font.DemiBold)
                color: parent.tint
            }
        }
    }

    Repeater {
        model: root.view.periods || []
        delegate: ColumnLayout {
            required property var modelData
            Layout.fillWidth: true
            spacing: Theme.pt(4)
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.pt(6)
                Text {
                    text: modelData.label
                    textFormat: Text.PlainText
                    font: Theme.font(11)
                    color: Theme.textSecondary
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "periodValue"
                    text: modelData.valueText
                    textFormat: Text.PlainText
                    font: Theme.font(11, modelData.capValid ? Font.Medium : Font.Normal)
                    color: modelData.capValid ? Theme.textPrimary : Theme.textSecondary
                }
            }
            CompactProgressBar {
                Layout.fillWidth: true
                visible: modelData.capValid
                ratio: modelData.ratio
                tint: Theme[modelData.barColor]
            }
        }
    }

    Text {
        Layout.fillWidth: true
        visible: !root.view.hasBudget
        text: root.view.emptyText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.font(11)
        color: Theme.textMuted
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: (root.view.warnings || []).length > 0
        spacing: Theme.pt(5)
        Repeater {
            model: root.view.warnings || []
            delegate: Rectangle {
                required property var modelData
                readonly property color tint: modelData.critical ? Theme.danger : Theme.warning
                Layout.fillWidth: true
                implicitHeight: warningRow.implicitHeight + Theme.pt(12)
                radius: Theme.pt(8)
                color: Qt.rgba(tint.r, tint.g, tint.b, 0.14)
                border.width: 1
                border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.32)
                RowLayout {
                    id: warningRow
                    anchors.fill: parent
                    anchors.leftMargin: Theme.pt(8)
                    anchors.rightMargin: Theme.pt(8)
                    anchors.topMargin: Theme.pt(6)
                    anchors.bottomMargin: Theme.pt(6)
                    spacing: Theme.pt(6)
                    Symbol {
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: Theme.pt(1)
                        name: modelData.critical ? "exclamationmark.octagon.fill" : "exclamationmark.triangle.fill"
                        size: Theme.pt(11)
                        color: parent.parent.tint
                    }
                    Text {
                        Layout.fillWidth: true
                        text: modelData.message
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.font(11)
                        color: Theme.textPrimary
                    }
                }
            }
        }
    }
}
