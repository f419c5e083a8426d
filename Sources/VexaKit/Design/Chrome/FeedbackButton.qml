import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// Opens the maker's web feedback form for the app. Two looks: "compactIcon", a glyph in a
// capsule beside the version badge (not reached by Tab, yet a button for screen readers), and
// "labeledPill", a glass push button with a label. Texts and the form's path follow
// `language` (a language code); `baseURL` (empty for none) overrides the site's address.
Item {
    id: root

    property string appName: ""
    property string shortVersion: ""
    property string kind: "feature"
    property string language: "en"
    property string style: "compactIcon"
    property string baseURL: ""
    readonly property string helpText: AppChrome.feedbackHelpText(root.language)

    // No browser could be opened: `message` says so in words, for the host to show.
    signal openFailed(string message)

    function open() {
        const failure = AppChrome.openFeedbackForm(root.appName, root.shortVersion, root.kind,
                                                   root.language, root.baseURL)
        if (failure !== "")
            root.openFailed(failure)
    }

    implicitWidth: root.style === "labeledPill" ? pill.implicitWidth : compact.implicitWidth
    implicitHeight: root.style === "labeledPill" ? pill.implicitHeight : compact.implicitHeight

    Item {
        id: compact
        objectName: "feedbackCompact"
        visible: root.style !== "labeledPill"
        anchors.fill: parent
        implicitWidth: glyph.width + Theme.pt(6.5) * 2
        implicitHeight: glyph.height + Theme.pt(3) * 2
        activeFocusOnTab: false

        Accessible.role: Accessible.Button
        Accessible.name: root.helpText
        Accessible.onPressAction: root.open()

        GlassShape {
            anchors.fill: parent
            capsule: true
            fillColor: Theme.surface2
            strokeColor: Theme.borderSubtle
        }
        Symbol {
            id: glyph
            anchors.centerIn: parent
            name: AppChrome.feedbackSymbol
            color: Theme.textSecondary
            size: Theme.pt(12)
        }
        HoverHandler {
            id: compactHover
        }
        TapHandler {
            onTapped: root.open()
        }
        ToolTip.visible: compactHover.hovered
        ToolTip.text: root.helpText
        ToolTip.delay: 600
    }

    GlassButton {
        id: pill
        objectName: "feedbackPill"
        visible: root.style === "labeledPill"
        anchors.fill: parent
        text: AppChrome.feedbackPillLabel(root.language)
        symbol: AppChrome.feedbackSymbol
        font: Theme.font(AppChrome.caption, Font.Medium)
        contentItem: ButtonLabel {
            text: pill.text
            symbol: pill.symbol
            textSize: AppChrome.caption
            weight: Font.Medium
            color: Theme.textPrimary
        }
        onClicked: root.open()
        ToolTip.visible: pill.hovered
        ToolTip.text: root.helpText
        ToolTip.delay: 600
    }
}
