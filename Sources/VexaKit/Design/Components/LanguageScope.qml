import QtQuick
import VexaKit.Design

// Sets the reading direction of everything inside it from a language: right to left for ar,
// fa and he (rows, flows and the ground's glow mirror), left to right otherwise. `locale` is
// the language's locale for views that format with it.
Item {
    id: root

    property string language: "en"
    readonly property bool rightToLeft: Theme.isRightToLeft(root.language)
    readonly property var locale: Qt.locale(root.language)

    implicitWidth: childrenRect.width
    implicitHeight: childrenRect.height
    LayoutMirroring.enabled: root.rightToLeft
    LayoutMirroring.childrenInherit: true
}
