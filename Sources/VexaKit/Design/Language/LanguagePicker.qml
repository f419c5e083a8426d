import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design

// The full language control for settings screens: a pop-up button reading the chosen entry
// (follow the system, or `language`), with `title` beside it when `showTitle`; without the
// title its width stays within 190...260 points. After every pick `selected(code)` tells the
// host the language to show; the host stores it and re-renders.
Item {
    id: root

    property string title: ""
    property string language: "en"
    property bool showTitle: true
    readonly property alias choices: choices
    // The list of languages is up. A modal sheet holding the picker stops being modal meanwhile
    // (the list is modal itself): the sheet would otherwise take the wheel from the list.
    readonly property bool menuOpen: list.menu !== null && list.menu.opened

    signal selected(string code)

    // Opens the list of languages (what a click on the control does).
    function openMenu() {
        choices.syncFromDefaults()
        if (!list.menu)
            list.menu = menuComponent.createObject(root, { parent: root, choices: choices });
        list.menu.openBeside(root, root.showTitle ? button.x : 0);
    }

    readonly property real minimumUntitledWidth: Theme.pt(190)
    readonly property real maximumUntitledWidth: Theme.pt(260)

    implicitWidth: root.showTitle
                   ? titleLabel.implicitWidth + row.spacing + button.implicitWidth
                   : Math.max(root.minimumUntitledWidth,
                              Math.min(root.maximumUntitledWidth, button.implicitWidth))
    implicitHeight: button.implicitHeight
    Layout.minimumWidth: root.showTitle ? -1 : root.minimumUntitledWidth
    Layout.maximumWidth: root.showTitle ? Number.POSITIVE_INFINITY : root.maximumUntitledWidth
    Accessible.role: Accessible.ComboBox
    Accessible.name: root.title !== "" ? root.title : choices.title

    // Each time the picker is shown it re-reads whether the app follows the system; hidden (its
    // sheet closed), it takes its list along.
    onVisibleChanged: visible ? choices.syncFromDefaults() : list.menu && list.menu.close()

    LanguagePickerState {
        id: choices
        language: root.language
        onSelected: code => root.selected(code)
    }

    Row {
        id: row
        anchors.fill: parent
        spacing: Theme.pt(8)

        Text {
            id: titleLabel
            visible: root.showTitle
            anchors.verticalCenter: parent.verticalCenter
            text: root.title !== "" ? root.title : choices.title
            textFormat: Text.PlainText
            font: Theme.font(12.5)
            color: Theme.textPrimary
        }
        Button {
            id: button
            width: root.showTitle ? implicitWidth : root.width
            height: parent.height
            leftPadding: Theme.pt(10)
            rightPadding: Theme.pt(8)
            topPadding: Theme.pt(5)
            bottomPadding: Theme.pt(5)
            Accessible.name: root.title !== "" ? root.title : choices.title
            Accessible.description: choices.selectedTitle
            onClicked: list.menu && list.menu.opened ? list.menu.close() : root.openMenu()

            contentItem: Item {
                implicitWidth: chosen.implicitWidth + Theme.pt(6) + chevron.width
                implicitHeight: Math.max(chosen.implicitHeight, chevron.height)

                Text {
                    id: chosen
                    anchors.left: parent.left
                    anchors.right: chevron.left
                    anchors.rightMargin: Theme.pt(6)
                    anchors.verticalCenter: parent.verticalCenter
                    text: choices.selectedTitle
                    textFormat: Text.PlainText
                    font: Theme.font(12.5)
                    color: Theme.textPrimary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Symbol {
                    id: chevron
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.down"
                    size: Theme.pt(11)
                    color: Theme.textSecondary
                }
            }
            background: GlassShape {
                radius: Theme.pt(7)
                fillColor: button.down ? Theme.surface3 : Theme.surface2
                strokeColor: Theme.borderSubtle
            }
            FocusRing { controlRadius: Theme.pt(7) }
        }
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
}
