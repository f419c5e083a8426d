import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design

// The composer's kind chips, two by two; the chosen one is marked with the accent.
GlassCard {
    id: root

    property FeedbackComposerController controller
    property color accent: Theme.accent

    padding: Theme.pt(14)
    cornerRadius: Theme.pt(14)

    ColumnLayout {
        width: parent.width
        spacing: Theme.pt(10)

        FieldLabel {
            text: root.controller.kindCaption
        }
        GridLayout {
            Layout.fillWidth: true
            columns: 2
            rowSpacing: Theme.pt(8)
            columnSpacing: Theme.pt(8)

            Repeater {
                model: root.controller.kinds
                delegate: AbstractButton {
                    id: chip
                    required property var modelData
                    readonly property bool chosen: root.controller.kind === modelData.kind
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    leftPadding: Theme.pt(10)
                    rightPadding: Theme.pt(10)
                    topPadding: Theme.pt(8)
                    bottomPadding: Theme.pt(8)
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData.title
                    Accessible.checked: chip.chosen
                    onClicked: root.controller.chooseKind(modelData.kind)

                    FocusRing { controlRadius: Theme.pt(10) }

                    contentItem: RowLayout {
                        spacing: Theme.pt(8)
                        Symbol {
                            name: chip.modelData.symbol
                            color: chip.chosen ? root.accent : Theme.textSecondary
                            size: Theme.pt(13)
                        }
                        Text {
                            Layout.fillWidth: true
                            text: chip.modelData.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: Theme.font(AppChrome.caption,
                                             chip.chosen ? Font.DemiBold : Font.Medium)
                            color: Theme.textPrimary
                        }
                    }
                    background: GlassShape {
                        radius: Theme.pt(10)
                        fillColor: chip.chosen ? Theme.surface3 : Theme.surface1
                        strokeColor: chip.chosen
                                     ? Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.85)
                                     : Theme.borderSubtle
                    }
                }
            }
        }
    }
}
