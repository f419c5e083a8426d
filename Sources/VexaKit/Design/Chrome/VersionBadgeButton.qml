import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import VexaKit.Design

// The version badge made clickable: a click (or a screen reader's press) opens the
// version-and-logs sheet, at least 720 by 560 points, centred in the window. Optionally the
// compact feedback button follows the badge. The sheet's state is made anew at every opening;
// its log is the shared logger of `appName`.
Row {
    id: root

    property string appName: ""
    property string shortVersion: ""
    property string buildNumber: ""
    property string productPalette: Theme.productPalette
    property string language: "en"
    property bool showBuild: false
    property bool showFeedbackButton: true
    // The feedback button could open no browser; `message` says so in words.
    signal feedbackOpenFailed(string message)
    property bool isPresented: false

    spacing: Theme.pt(5)

    VersionBadge {
        id: badge
        objectName: "versionBadge"
        anchors.verticalCenter: parent.verticalCenter
        shortVersion: root.shortVersion
        buildNumber: root.buildNumber
        showBuild: root.showBuild
        activeFocusOnTab: false

        Accessible.role: Accessible.Button
        Accessible.name: badge.tooltip
        Accessible.onPressAction: root.isPresented = true

        readonly property string tooltip: AppChrome.badgeTooltip(root.shortVersion,
                                                              root.buildNumber, root.language)

        HoverHandler {
            id: badgeHover
        }
        TapHandler {
            onTapped: root.isPresented = true
        }
        ToolTip.visible: badgeHover.hovered
        ToolTip.text: badge.tooltip
        ToolTip.delay: 600
    }

    FeedbackButton {
        visible: root.showFeedbackButton
        anchors.verticalCenter: parent.verticalCenter
        appName: root.appName
        shortVersion: root.shortVersion
        kind: "feature"
        language: root.language
        style: "compactIcon"
        onOpenFailed: message => root.feedbackOpenFailed(message)
    }

    Popup {
        id: sheet
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Theme.pt(720)
        height: Theme.pt(560)
        padding: 0
        modal: true
        // Takes the keys while it is up, so that Escape closes it.
        focus: true
        visible: root.isPresented
        closePolicy: Popup.CloseOnEscape
        onClosed: root.isPresented = false
        background: Item {}

        contentItem: Loader {
            active: root.isPresented
            sourceComponent: VersionAndLogsSheet {
                objectName: "versionSheet"
                closable: true
                productPalette: root.productPalette
                controller: VersionAndLogsController {
                    appName: root.appName
                    shortVersion: root.shortVersion
                    buildNumber: root.buildNumber
                    language: root.language
                }
                onClose: root.isPresented = false
            }
        }
    }
}
