import QtQuick
import QtQuick.Layouts
import VexaKit.Design

// A collapsible glass section: a header line (chevron and title; a click anywhere on it asks to
// toggle) and, only while `expanded`, the `content` component, built when opened and dropped
// when closed. The owner keeps the open state: it binds `expanded` and flips it in `onToggled`.
//
//     DisclosureCard {
//         title: ...
//         expanded: card.showSomething
//         onToggled: card.showSomething = !card.showSomething
//         content: Component { ColumnLayout { ... } }
//     }
GlassCard {
    id: root

    property string title: ""
    property bool expanded: false
    property Component content: null
    // The built content while expanded, else null.
    readonly property Item contentItemLoaded: body.item

    signal toggled()

    padding: Theme.pt(12)
    cornerRadius: Theme.pt(14)

    ColumnLayout {
        width: parent.width
        spacing: root.expanded ? Theme.pt(12) : 0

        DisclosureToggle {
            objectName: "disclosureHeader"
            Layout.fillWidth: true
            text: root.title
            open: root.expanded
            chevronSize: 10.5
            chevronColor: Theme.textSecondary
            textSize: 12
            textWeight: Font.DemiBold
            textColor: root.expanded ? Theme.textPrimary : Theme.textSecondary
            spacing: Theme.pt(7)
            onToggled: root.toggled()
        }
        Loader {
            id: body
            Layout.fillWidth: true
            active: root.expanded
            visible: active
            sourceComponent: root.content
        }
    }
}
