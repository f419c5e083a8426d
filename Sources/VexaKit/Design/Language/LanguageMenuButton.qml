import QtQuick
import QtQuick.Controls.Basic
import VexaKit.Design

// The compact language control for sidebars and toolbars: a capsule with a globe and the short
// code of `language` that opens the list of languages. After every pick `selected(code)` tells
// the host the language to show.
Button {
    id: control

    property string language: "en"
    readonly property alias choices: choices

    signal selected(string code)

    // Opens the list of languages (what a click on the control does).
    function openMenu() {
        choices.syncFromDefaults()
        if (!list.menu)
            list.menu = menuComponent.createObject(control, { parent: control, choices: choices });
        list.menu.openBeside(control, 0);
    }

    leftPadding: Theme.pt(8)
    rightPadding: Theme.pt(8)
    topPadding: Theme.pt(4)
    bottomPadding: Theme.pt(4)
    Accessible.name: choices.title
    Accessible.description: choices.shortCode
    ToolTip.text: choices.title
    // Not over the open list, whose rows it would cover.
    ToolTip.visible: control.hovered && !(list.menu && list.menu.opened)
    ToolTip.delay: 600
    onClicked: list.menu && list.menu.opened ? list.menu.close() : openMenu()

    // Each time the button is shown it re-reads whether the app follows the system; hidden, it
    // takes its list along.
    onVisibleChanged: visible ? choices.syncFromDefaults() : list.menu && list.menu.close()

    LanguagePickerState {
        id: choices
        language: control.language
        onSelected: code => control.selected(code)
    }

    contentItem: Row {
        spacing: Theme.pt(4)

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "globe"
            size: Theme.pt(12)
            color: Theme.textPrimary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: choices.shortCode
            textFormat: Text.PlainText
            font: Theme.font(11, Font.DemiBold)
            color: Theme.textPrimary
        }
    }
    background: GlassShape {
        capsule: true
        fillColor: Theme.surface2
        strokeColor: Theme.borderSubtle
    }

    // The list is made when it first opens: its entries name every language in its own script,
    // and the fonts of those scripts load only then.
    QtObject {
        id: list
        property LanguageMenu menu: null
    }
    Component {
        id: menuComponent
        LanguageMenu {}
    }

    // Drawn while the control has keyboard focus.
    FocusRing { controlRadius: height / 2 }
}
