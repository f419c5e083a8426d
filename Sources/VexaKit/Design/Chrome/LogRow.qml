import QtQuick
import QtQuick.Layouts
import VexaKit.Design

// One runtime log entry: time, level, category and the message (selectable).
Item {
    id: root

    required property string time
    required property string level
    required property string tone
    required property string category
    required property string message
    property color accent: Theme.accent

    implicitHeight: row.implicitHeight + Theme.pt(3) * 2

    GlassShape {
        anchors.fill: parent
        radius: Theme.pt(6)
        fillColor: Theme.surface1
        opacity: 0.65
    }
    RowLayout {
        id: row
        x: Theme.pt(6)
        y: Theme.pt(3)
        width: root.width - Theme.pt(6) * 2
        spacing: Theme.pt(8)

        Text {
            Layout.preferredWidth: Theme.pt(66)
            Layout.alignment: Qt.AlignTop
            text: root.time
            textFormat: Text.PlainText
            font: Theme.monoFont(10)
            color: Theme.textMuted
        }
        Text {
            Layout.preferredWidth: Theme.pt(42)
            Layout.alignment: Qt.AlignTop
            text: root.level
            textFormat: Text.PlainText
            font: Theme.monoFont(9.5, Font.Bold)
            color: Theme[root.tone]
        }
        Text {
            Layout.preferredWidth: Theme.pt(82)
            Layout.alignment: Qt.AlignTop
            text: root.category
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.monoFont(10)
            color: root.accent
            opacity: 0.9
        }
        TextEdit {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: root.message
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: Theme.font(11)
            color: Theme.textPrimary
            selectionColor: Theme.surface3
            selectedTextColor: Theme.textPrimary
            Accessible.name: root.message
        }
    }
}
