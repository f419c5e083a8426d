import QtQuick
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// One volume of a disk card: a mounted dot, its name, identifier and file-system badge, the
// capacity text and bar when it has a size, and its buttons: reveal, locks and speed test for a
// mounted volume (no speed test when read-only), Mount for one without a mount point.
// `modelData` is a volume record of the screen model; `screen` carries out the buttons.
Item {
    id: root

    required property var modelData
    property DrivesOverviewModel screen: null
    // The capacity and the buttons go on a line of their own under the name (a narrow row).
    property bool detailsBelowName: false

    readonly property var texts: root.screen ? root.screen.texts : ({})
    readonly property real inset: Theme.pt(10)

    implicitHeight: content.implicitHeight + 2 * root.inset
    Accessible.role: Accessible.Grouping
    Accessible.name: root.modelData.name

    GlassShape {
        anchors.fill: parent
        radius: Theme.pt(9)
        fillColor: DiskStyle.volumeRowFill
        strokeColor: Theme.borderSubtle
        strokeWidth: DiskStyle.hairline
    }
    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: root.inset
        spacing: Theme.pt(6)

        GridLayout {
            Layout.fillWidth: true
            columns: root.detailsBelowName ? 1 : 2
            columnSpacing: Theme.pt(8)
            rowSpacing: Theme.pt(6)

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.pt(8)

                Rectangle {
                    objectName: "mountedDot"
                    Layout.preferredWidth: Theme.pt(7)
                    Layout.preferredHeight: Theme.pt(7)
                    radius: width / 2
                    color: root.modelData.isMounted ? Theme.success : Theme.textMuted
                }
                ElidedLine {
                    Layout.fillWidth: true
                    // Whole pixels: a width rounded below the text's fractional one would cut it.
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    Layout.minimumWidth: Math.min(Math.ceil(implicitWidth), Theme.pt(DiskStyle.shrinkableNameWidth))
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                    text: root.modelData.name
                    font: Theme.font(DiskStyle.subheadline, Font.DemiBold)
                    color: DiskStyle.titleText
                }
                ElidedLine {
                    // A long node (/dev/nvme0n1p2) gives way in the middle on a narrow row.
                    Layout.fillWidth: true
                    // Whole pixels: a width rounded below the text's fractional one would cut it.
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    Layout.minimumWidth: Math.min(Math.ceil(implicitWidth), Theme.pt(DiskStyle.shrinkableNameWidth))
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                    text: root.modelData.nodeText ?? root.modelData.id
                    elide: Text.ElideMiddle
                    font: Theme.monoFont(DiskStyle.caption2)
                    color: Theme.textMuted
                }
                DiskFileSystemBadge {
                    Layout.minimumWidth: implicitWidth
                    fs: root.modelData.fileSystem
                    label: root.modelData.fileSystemText ?? ""
                    isReadOnly: root.modelData.isReadOnly
                }
                Item {
                    Layout.fillWidth: true
                }
            }
            RowLayout {
                Layout.fillWidth: root.detailsBelowName
                spacing: Theme.pt(8)

                ElidedLine {
                    objectName: "capacityText"
                    // Whole on one line beside the name; on a line of its own it gives way to the
                    // buttons.
                    Layout.fillWidth: root.detailsBelowName
                    Layout.minimumWidth: root.detailsBelowName ? 0 : implicitWidth
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    visible: root.modelData.showsCapacity
                    text: root.modelData.capacityText
                    font: Theme.monoFont(DiskStyle.caption)
                    color: Theme.textSecondary
                }
                Item {
                    visible: root.detailsBelowName
                    Layout.fillWidth: true
                }
                Row {
                    Layout.minimumWidth: implicitWidth
                    spacing: Theme.pt(5)

                    HelpIconButton {
                        objectName: "revealButton"
                        visible: root.modelData.showsReveal
                        symbol: "folder"
                        help: root.texts.revealHelp ?? ""
                        Accessible.name: help + " " + root.modelData.name
                        onClicked: root.screen.reveal(root.modelData.id)
                    }
                    HelpIconButton {
                        objectName: "locksButton"
                        visible: root.modelData.showsLocks
                        symbol: "lock.open.trianglebadge.exclamationmark"
                        help: root.texts.locksHelp ?? ""
                        Accessible.name: help + " " + root.modelData.name
                        onClicked: root.screen.inspectLocks(root.modelData.id)
                    }
                    HelpIconButton {
                        objectName: "benchmarkButton"
                        visible: root.modelData.showsBenchmark
                        symbol: "gauge.with.dots.needle.67percent"
                        help: root.texts.benchmarkHelp ?? ""
                        Accessible.name: help + " " + root.modelData.name
                        onClicked: root.screen.useForBenchmark(root.modelData.id)
                    }
                    GlassButton {
                        objectName: "mountButton"
                        visible: root.modelData.showsMount
                        text: root.texts.mount ?? ""
                        // Named by the volume it mounts, as every row without a mount has one.
                        Accessible.name: text + " " + root.modelData.name
                        onClicked: root.screen.mount(root.modelData.id)
                    }
                }
            }
        }
        DiskCapacityBar {
            objectName: "capacityBar"
            Layout.fillWidth: true
            visible: root.modelData.showsBar
            usedFraction: root.modelData.usedFraction
        }
    }
}
