import QtQuick
import VexaKit.Design

// The app's version in a small capsule: "v1.4.0", or "v1.4.0 (112)" with `showBuild`. It has
// no interaction of its own.
Item {
    id: root

    property string shortVersion: ""
    property string buildNumber: ""
    property bool showBuild: false
    readonly property string text: AppChrome.badgeText(root.shortVersion, root.buildNumber,
                                                    root.showBuild)

    implicitWidth: label.implicitWidth + Theme.pt(7) * 2
    implicitHeight: label.implicitHeight + Theme.pt(2.5) * 2

    GlassShape {
        anchors.fill: parent
        capsule: true
        fillColor: Theme.surface2
        strokeColor: Theme.borderSubtle
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        font: Theme.monoFont(10, Font.DemiBold)
        color: Theme.textSecondary
    }
}
