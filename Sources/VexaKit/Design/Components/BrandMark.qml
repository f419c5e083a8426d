import QtQuick
import VexaKit.Design
import VexaKit.Emblems

// The small square logo beside an app's name: with style "app" the emblem of `app` (a raw value
// such as "vexadisk"), with "currentApp" the running app's emblem, with "corvantSuite" (or for a
// running app outside the suite) the suite's own mark. `size` is the square's side.
Item {
    id: root

    property real size: Theme.pt(32)
    property string style: "currentApp"
    property string app: ""

    readonly property string shownEmblem: BrandMarkRules.emblemFor(root.style, root.app)

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    VexaAppEmblem {
        anchors.centerIn: parent
        visible: root.shownEmblem !== ""
        app: root.shownEmblem
        size: root.size
        asTemplate: false
    }
    SuiteMark {
        anchors.centerIn: parent
        visible: root.shownEmblem === ""
        width: root.size
        height: root.size
    }
}
