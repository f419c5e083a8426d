import QtQuick
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// One disk: its symbol, title, device, bus and boot badges, size, partition scheme and SMART
// status, the Eject button where a disk may be ejected (with Stop while it ejects), then a row
// per volume. `modelData` is
// a card record of the screen model (its volumes a model of volume records); `screen` carries
// out the buttons.
GlassCard {
    id: root

    required property var modelData
    property DrivesOverviewModel screen: null
    // A narrow card: the device and badges go under the title, and each volume row puts its
    // capacity and buttons under its name.
    property bool stacked: false

    readonly property var texts: root.screen ? root.screen.texts : ({})

    // A volume row is about to go (its volume left the disk).
    signal rowLeaving(Item row)

    // Eject or Stop had the keyboard and stopped taking keys (Qt then hands the keyboard to the
    // enclosing focus scope).
    signal keyboardDropped(Item control)

    // What takes the keyboard when the control named `name` of the card had it and hid or stopped
    // taking keys: for Eject and Stop, the other of the two where it takes keys, else the line
    // that says what goes on in their place (what the eject last said, the drive waiting to be
    // detached, its health); nothing for another control.
    function keyboardTakerFor(name) {
        if (name !== ejectButton.objectName && name !== stopButton.objectName)
            return null;
        for (const control of [stopButton, ejectButton])
            if (control.objectName !== name && control.visible && control.enabled)
                return control;
        for (const line of [progressLine, healthLine])
            if (line.visible)
                return line;
        return null;
    }

    padding: Theme.pt(DiskStyle.cardPadding)
    cornerRadius: Theme.pt(DiskStyle.cardRadius)
    Accessible.role: Accessible.Grouping
    Accessible.name: root.modelData.title

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.pt(12)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(10)

            Item {
                Layout.preferredWidth: Theme.pt(30)
                Layout.preferredHeight: Theme.pt(DiskStyle.title2 + 5)
                Symbol {
                    anchors.centerIn: parent
                    name: root.modelData.symbol
                    color: root.modelData.symbolIsAccent ? DiskStyle.accent : Theme.textPrimary
                    size: Theme.pt(DiskStyle.title2 + 5)
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.pt(3)

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.pt(8)

                    ElidedLine {
                        objectName: "diskTitle"
                        // Filling (a layout item that does not fill keeps its whole width), yet
                        // no wider than the title; whole pixels, as a width rounded below the
                        // text's fractional one would cut it.
                        Layout.fillWidth: true
                        Layout.preferredWidth: Math.ceil(implicitWidth)
                        Layout.minimumWidth: Math.min(Math.ceil(implicitWidth),
                                                      Theme.pt(DiskStyle.shrinkableNameWidth))
                        Layout.maximumWidth: Math.ceil(implicitWidth)
                        text: root.modelData.title
                        font: Theme.font(DiskStyle.headline, Font.DemiBold)
                        color: DiskStyle.titleText
                    }
                    Loader {
                        Layout.minimumWidth: implicitWidth
                        active: !root.stacked
                        visible: active
                        sourceComponent: badges
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
                // The facts wrap onto further lines where the card is narrow.
                Flow {
                    Layout.fillWidth: true
                    spacing: Theme.pt(10)

                    Loader {
                        active: root.stacked
                        visible: active
                        sourceComponent: badges
                    }
                    ScreenText {
                        text: root.modelData.sizeText
                        textFormat: Text.PlainText
                        font: Theme.monoFont(DiskStyle.caption)
                        color: Theme.textSecondary
                    }
                    ScreenText {
                        visible: text !== ""
                        text: root.modelData.partitionText
                        textFormat: Text.PlainText
                        font: Theme.font(DiskStyle.caption)
                        color: Theme.textMuted
                    }
                    ScreenText {
                        id: healthLine
                        objectName: "smartLine"
                        // A long one (the drive waiting to be detached, and for whom) wraps.
                        width: Math.min(implicitWidth, parent.width)
                        wrapMode: Text.Wrap
                        visible: text !== ""
                        text: root.modelData.smartText
                        textFormat: Text.PlainText
                        font: Theme.font(DiskStyle.caption)
                        color: root.modelData.smartVerified ? Theme.success : Theme.warning
                    }
                }
                // What the running eject last said ("Still writing to …"), whole, on as many
                // lines as it takes.
                ScreenText {
                    id: progressLine
                    objectName: "ejectProgressLine"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: root.modelData.ejectProgressLine ?? ""
                    wrapMode: Text.Wrap
                    font: Theme.font(DiskStyle.caption)
                    color: Theme.textSecondary
                }
            }
            // While the eject runs it says so, with a spinner, and Stop ends it (a disk tool
            // held up by a file system that does not answer need not be waited out).
            PrimaryButton {
                id: ejectButton
                objectName: "ejectButton"
                Layout.minimumWidth: implicitWidth
                visible: root.modelData.showsEject
                text: root.modelData.isEjecting ? root.modelData.ejectStateText
                                                : (root.texts.eject ?? "")
                symbol: "eject.fill"
                busy: root.modelData.isEjecting
                enabled: !root.modelData.isEjecting
                // Named by the drive it ejects, as every card has one; what it is doing, while
                // it runs, is its description.
                Accessible.name: (root.texts.eject ?? "") + " " + root.modelData.title
                Accessible.description: root.modelData.isEjecting ? root.modelData.ejectStateText : ""
                onClicked: root.screen.eject(root.modelData.id)
                onActiveFocusChanged: if (!activeFocus && !enabled) root.keyboardDropped(ejectButton)
            }
            GlassButton {
                id: stopButton
                objectName: "stopEjectButton"
                Layout.minimumWidth: implicitWidth
                visible: root.modelData.showsStop
                enabled: root.modelData.stopEnabled
                text: root.modelData.stopText
                Accessible.name: root.modelData.stopText + " " + root.modelData.title
                onClicked: root.screen.stopEject(root.modelData.id)
                // What the eject last said, for a screen reader that reads out the keyboard's
                // place.
                Accessible.description: root.modelData.ejectProgressLine ?? ""
                onActiveFocusChanged: if (!activeFocus && !enabled) root.keyboardDropped(stopButton)
            }
        }

        Column {
            Layout.fillWidth: true
            visible: root.modelData.volumes.count > 0
            spacing: Theme.pt(8)

            PlacedRepeater {
                model: root.modelData.volumes
                onItemRemoved: (index, item) => root.rowLeaving(item)
                delegate: VolumeRow {
                    width: parent.width
                    screen: root.screen
                    detailsBelowName: root.stacked
                }
            }
        }
    }

    // The device node with the bus and boot badges: beside the title, or under it on a narrow
    // card.
    Component {
        id: badges
        Row {
            spacing: Theme.pt(8)
            ScreenText {
                anchors.verticalCenter: parent.verticalCenter
                text: root.modelData.deviceText
                textFormat: Text.PlainText
                font: Theme.monoFont(DiskStyle.caption)
                color: Theme.textMuted
            }
            DiskProtocolBadge {
                anchors.verticalCenter: parent.verticalCenter
                bus: root.modelData.busProtocol
                label: root.modelData.busProtocolText ?? ""
            }
            CapsuleLabel {
                objectName: "bootBadge"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.modelData.isBootProtected
                text: root.texts.bootBadge ?? ""
                textColor: Theme.success
                fillColor: DiskStyle.tint(Theme.success, DiskStyle.countFillOpacity)
                font: Theme.monoFont(9.5, Font.Bold)
            }
        }
    }
}
