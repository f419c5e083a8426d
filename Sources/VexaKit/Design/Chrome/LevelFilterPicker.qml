import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// A segmented picker: one segment per entry of `options` (maps of "title" and "level"), the
// segment whose level is `selected` shown chosen. Choosing one emits picked(level).
Item {
    id: root

    property var options: []
    property string selected: ""

    signal picked(string level)

    implicitHeight: Theme.pt(22)

    GlassShape {
        anchors.fill: parent
        radius: Theme.pt(6)
        fillColor: Theme.surface1
        strokeColor: Theme.borderSubtle
    }
    Row {
        anchors.fill: parent
        anchors.margins: Theme.pt(2)

        Repeater {
            model: root.options
            delegate: AbstractButton {
                id: segment
                required property var modelData
                readonly property bool chosen: modelData.level === root.selected
                width: (root.width - Theme.pt(4)) / Math.max(1, root.options.length)
                height: parent.height
                focusPolicy: Qt.TabFocus
                checkable: false
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.title
                Accessible.checked: segment.chosen
                onClicked: root.picked(modelData.level)

                background: GlassShape {
                    radius: Theme.pt(5)
                    fillColor: segment.chosen ? Theme.surface3 : "transparent"
                }
                contentItem: Text {
                    text: segment.modelData.title
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    font: Theme.font(AppChrome.caption, segment.chosen ? Font.DemiBold : Font.Normal)
                    color: segment.chosen ? Theme.textPrimary : Theme.textSecondary
                }
            }
        }
    }
}
