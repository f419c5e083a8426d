import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// The drives and volumes workspace: the title with the two visibility check boxes, the NTFS
// read-only banner, then the external drives and the internal storage and disk images as
// cards with their volumes, or the empty state when a scan found no visible disk (a placeholder
// card until the first scan has ended). Everything it shows and does goes through `viewModel`
// (the studio's DiskStudioViewModel).
Item {
    id: root

    required property QtObject viewModel

    readonly property alias screen: overview
    // What gives way on a narrow window (DrivesOverviewPresenter::screenLayout).
    readonly property var layout: overview.layout(width)

    DrivesOverviewModel {
        id: overview
        viewModel: root.viewModel
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Theme.pt(DiskStyle.screenInset)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: Theme.pt(DiskStyle.screenInset)
            y: Theme.pt(DiskStyle.screenInset)
            width: scroller.width - 2 * Theme.pt(DiskStyle.screenInset)
            spacing: Theme.pt(DiskStyle.screenSpacing)

            GridLayout {
                width: parent.width
                columns: root.layout.togglesBelowTitle ? 1 : 2
                columnSpacing: Theme.pt(8)
                rowSpacing: Theme.pt(10)

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.pt(4)

                    Text {
                        Layout.fillWidth: true
                        text: overview.texts.title
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font: Theme.font(DiskStyle.title2, Font.Bold)
                        color: DiskStyle.titleText
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        Layout.fillWidth: true
                        text: overview.texts.subtitle
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font: Theme.font(DiskStyle.callout)
                        color: Theme.textSecondary
                    }
                }
                Row {
                    Layout.alignment: Qt.AlignVCenter
                    spacing: Theme.pt(8)

                    DiskCheckBox {
                        objectName: "internalToggle"
                        text: overview.texts.internalToggle
                        isOn: root.viewModel.showInternalDisks
                        labelColor: Theme.textSecondary
                        onSwitched: on => root.viewModel.showInternalDisks = on
                    }
                    DiskCheckBox {
                        objectName: "diskImagesToggle"
                        text: overview.texts.diskImagesToggle
                        isOn: root.viewModel.showDiskImages
                        labelColor: Theme.textSecondary
                        onSwitched: on => root.viewModel.showDiskImages = on
                    }
                }
            }

            NtfsReadOnlyBanner {
                objectName: "ntfsBanner"
                visible: overview.showsBanner
                width: parent.width
                title: overview.texts.bannerTitle
                body: overview.bannerBody
            }

            DisksPlaceholder {
                objectName: "disksPlaceholder"
                visible: overview.isLoading
                width: parent.width
                title: overview.texts.scanning
            }

            DisksEmptyState {
                objectName: "emptyState"
                visible: overview.isEmpty
                width: parent.width
                title: overview.texts.emptyTitle
                buttonText: overview.texts.rescan
                onRescan: overview.rescan()
            }

            DiskSectionHeader {
                objectName: "externalSection"
                visible: overview.externalCards.length > 0
                title: overview.texts.externalSection
                count: overview.externalCards.length
            }
            Repeater {
                model: overview.externalCards
                delegate: PhysicalDiskCard {
                    width: column.width
                    screen: overview
                    stacked: root.layout.rowsStacked
                }
            }

            DiskSectionHeader {
                objectName: "internalSection"
                visible: overview.internalCards.length > 0
                title: overview.texts.internalSection
                count: overview.internalCards.length
            }
            Repeater {
                model: overview.internalCards
                delegate: PhysicalDiskCard {
                    width: column.width
                    screen: overview
                    stacked: root.layout.rowsStacked
                }
            }
        }
    }
}
