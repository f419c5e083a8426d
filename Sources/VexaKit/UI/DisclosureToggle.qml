import QtQuick
import QtQuick.Layouts
import VexaKit.Design

// A plain, borderless toggle row: a chevron (down while open), the title and room to its
// right; the whole row is the click target.
Item {
    id: root

    property string text: ""
    property bool open: false
    property real chevronSize: 10
    property color chevronColor: Theme.textSecondary
    property real textSize: 11
    property int textWeight: Font.Medium
    property color textColor: Theme.textSecondary
    property real spacing: Theme.pt(6)
    // Shown at the right end ("Edit" / "Hide"); empty for none.
    property string trailingText: ""
    default property alias extra: row.data

    signal toggled()

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: root.toggled()

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: root.spacing
        Symbol {
            name: root.open ? "chevron.down" : "chevron.right"
            size: Theme.pt(root.chevronSize)
            color: root.chevronColor
        }
        Text {
            Layout.fillWidth: true
            text: root.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.font(root.textSize, root.textWeight)
            color: root.textColor
        }
        Text {
            visible: root.trailingText !== ""
            text: root.trailingText
            textFormat: Text.PlainText
            font: Theme.font(11, Font.Medium)
            color: Theme.textSecondary
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.toggled()
    }
}
