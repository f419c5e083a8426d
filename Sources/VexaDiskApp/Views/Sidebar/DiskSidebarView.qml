import QtQuick
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// The studio's left column, 232 points wide: the five workspace buttons with their badges, the
// live summary of drives and the sleep auto-eject setting, and the language menu at the bottom.
// As a `rail` (a narrow window) it is only as wide as the buttons' symbols, each title in its
// button's tooltip, without the summary. Everything it shows and does goes through `viewModel`
// (the studio's DiskStudioViewModel).
Item {
    id: root

    required property QtObject viewModel
    property bool rail: false
    // The full column's width, whether it is a rail now or not.
    readonly property real fullWidth: Theme.pt(232)

    readonly property alias screen: sidebar

    implicitWidth: rail ? Theme.pt(64) : fullWidth
    width: implicitWidth

    DiskSidebarModel {
        id: sidebar
        viewModel: root.viewModel
    }

    Rectangle {
        anchors.fill: parent
        color: DiskStyle.sidebarFill
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: root.rail ? Theme.pt(8) : Theme.pt(12)
        spacing: Theme.pt(14)

        Column {
            Layout.fillWidth: true
            spacing: Theme.pt(4)

            Repeater {
                model: sidebar.navItems
                delegate: SidebarNavButton {
                    width: parent.width
                    compact: root.rail
                    onClicked: sidebar.select(modelData.tab)
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.borderSubtle
        }

        Item {
            objectName: "liveSummary"
            visible: !root.rail
            Layout.fillWidth: true
            implicitHeight: summary.implicitHeight + 2 * Theme.pt(10)
            Accessible.role: Accessible.Grouping
            Accessible.name: sidebar.summaryTitle

            GlassShape {
                anchors.fill: parent
                radius: Theme.pt(10)
                fillColor: Theme.surface1
                strokeColor: Theme.borderSubtle
                strokeWidth: DiskStyle.summaryLine
            }
            Column {
                id: summary
                x: Theme.pt(10)
                y: Theme.pt(10)
                width: parent.width - 2 * Theme.pt(10)
                spacing: Theme.pt(8)

                Text {
                    text: sidebar.summaryTitle
                    textFormat: Text.PlainText
                    font: Theme.font(DiskStyle.badgeText, Font.Bold)
                    color: Theme.textMuted
                }
                Repeater {
                    model: sidebar.summaryRows
                    delegate: RowLayout {
                        id: summaryRow

                        required property var modelData

                        width: summary.width
                        spacing: Theme.pt(8)
                        Accessible.role: Accessible.StaticText
                        Accessible.name: summaryRow.modelData.label + " " + summaryRow.modelData.value

                        ElidedLine {
                            Layout.fillWidth: true
                            text: summaryRow.modelData.label
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: Theme.font(DiskStyle.caption)
                            color: Theme.textSecondary
                        }
                        Text {
                            text: summaryRow.modelData.value
                            textFormat: Text.PlainText
                            font: Theme.monoFont(DiskStyle.caption, Font.DemiBold)
                            color: summaryRow.modelData.isHighlighted ? DiskStyle.accent
                                                                      : DiskStyle.titleText
                        }
                    }
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(6)

            LanguageMenuButton {
                objectName: "languageMenu"
                language: root.viewModel.language
                onSelected: code => sidebar.chooseLanguage(code)
            }
            Item {
                Layout.fillWidth: true
            }
        }
    }
}
