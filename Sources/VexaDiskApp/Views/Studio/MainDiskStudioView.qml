import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Shapes
import QtQuick.Templates as T
import VexaKit.Design

// The studio window's root view: ground, header bar, sidebar beside the active workspace, the
// toast, and the drop highlight. Files and folders dropped anywhere on it go, each on its own,
// to the flasher (images) or the lock resolver (anything else). The drives, speed-test, sidebar,
// settings and version-badge views come from the app as components; each is made with the view
// model as `viewModel`.
Item {
    id: root

    property QtObject viewModel
    property QtObject screens
    property Component sidebar
    property Component drivesScreen
    property Component benchmarkScreen
    property Component settingsSheet
    property Component versionBadge

    function t(en, tr) { return screens ? screens.text(en, tr, viewModel.language) : en }

    GroundBackground { anchors.fill: parent }

    // The refresh button turns its spinner only once a scan has run for a moment: the rescans
    // that follow other programs' devices coming and going mostly end sooner, and a spinner that
    // shows for a blink draws frames for nothing.
    Timer {
        id: spinnerDelay
        objectName: "refreshSpinnerDelay"
        property bool elapsed: false
        interval: 300
        running: root.viewModel ? root.viewModel.isScanningDisks : false
        onTriggered: elapsed = true
    }
    Connections {
        target: root.viewModel
        function onIsScanningDisksChanged() {
            if (!root.viewModel.isScanningDisks)
                spinnerDelay.elapsed = false
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header bar.
        Rectangle {
            objectName: "headerBar"
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + Theme.pt(18)
            color: root.screens ? root.screens.headerFill : "transparent"
            RowLayout {
                id: header
                anchors.fill: parent
                anchors.leftMargin: Theme.pt(14)
                anchors.rightMargin: Theme.pt(14)
                spacing: Theme.pt(10)
                // On a narrow window the name, then the health pill, then the title of Eject All
                // give way (StudioRootPresenter::headerLayout); every button stays.
                readonly property var layout: root.screens
                    ? root.screens.headerLayout(
                          width,
                          brandMark.width + brand.spacing + versionBadge.implicitWidth
                          + 2 * spacing + fillerMinimum
                          + ejectAll.leftPadding + ejectAll.rightPadding + Theme.pt(14)
                          + actions.spacing + refreshButton.implicitWidth
                          + actions.spacing + settingsButton.implicitWidth,
                          appName.implicitWidth + brand.spacing,
                          healthPill.pill.present === true ? healthPill.implicitWidth + spacing : 0,
                          Theme.pt(6) + widestEject.width)
                    : ({ showsAppName: true, showsHealthPill: true, ejectAllShowsTitle: true })
                readonly property real fillerMinimum: Theme.pt(8)
                RowLayout {
                    id: brand
                    spacing: Theme.pt(8)
                    BrandMark { id: brandMark; size: Theme.pt(24); style: "app"; app: "vexadisk" }
                    ScreenText {
                        id: appName
                        objectName: "headerAppName"
                        visible: header.layout.showsAppName
                        text: "VexaDisk"
                        points: 15
                        weight: Font.Bold
                    }
                    Loader {
                        id: versionBadge
                        sourceComponent: root.versionBadge
                        active: root.versionBadge !== null
                    }
                }
                Control {
                    id: healthPill
                    objectName: "healthPill"
                    readonly property var pill: root.screens ? root.screens.headerHealthPill : ({})
                    visible: pill.present === true && header.layout.showsHealthPill
                    leftPadding: Theme.pt(9)
                    rightPadding: Theme.pt(9)
                    topPadding: Theme.pt(4)
                    bottomPadding: Theme.pt(4)
                    Accessible.name: (pill.scoreText || "") + " " + (pill.temperatureText || "")
                    background: GlassShape {
                        radius: height / 2
                        fillColor: Theme.surface1
                        strokeColor: Theme.borderSubtle
                    }
                    contentItem: RowLayout {
                        spacing: Theme.pt(6)
                        Rectangle {
                            objectName: "healthDot"
                            implicitWidth: Theme.pt(7)
                            implicitHeight: Theme.pt(7)
                            radius: width / 2
                            color: healthPill.pill.isWarning ? Theme.warning : Theme.success
                        }
                        ScreenText {
                            text: healthPill.pill.scoreText || ""
                            points: 10
                            weight: Font.DemiBold
                        }
                        ScreenText {
                            visible: (healthPill.pill.temperatureText || "") !== ""
                            text: healthPill.pill.temperatureText || ""
                            points: 10
                            color: Theme.accent
                        }
                    }
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: header.fillerMinimum }
                RowLayout {
                    id: actions
                    spacing: Theme.pt(6)
                    // Narrower than it would be only where the title of Eject All gives way.
                    Layout.fillWidth: !header.layout.ejectAllShowsTitle
                    Layout.maximumWidth: implicitWidth
                    // While it runs, it stops every eject it started.
                    PrimaryButton {
                        id: ejectAll
                        objectName: "ejectAllButton"
                        readonly property var shown: root.screens ? root.screens.ejectAllButton : ({})
                        readonly property string title: shown.text ?? ""
                        symbol: "eject.fill"
                        busy: shown.isBusy === true
                        // On a narrow window the words give way, ending in an ellipsis, and
                        // the count stays ("Tüm Haricil… (2)"); the whole title in its tooltip.
                        text: header.layout.ejectAllShowsTitle ? title
                              : fittedWords.elidedText + countPart
                        readonly property int countAt: title.lastIndexOf(" (")
                        readonly property string countPart: countAt > 0 ? title.substring(countAt) : ""
                        readonly property real aroundTitle: leftPadding + rightPadding + Theme.pt(14) + Theme.pt(6)
                        Accessible.name: title
                        ToolTip.visible: hovered && text !== title
                        ToolTip.text: title
                        enabled: shown.isEnabled === true
                        opacity: enabled ? 1 : Theme.disabledOpacity
                        // As wide as the widest count makes it, so the header stays put; no
                        // narrower than an ellipsis with the count.
                        Layout.fillWidth: !header.layout.ejectAllShowsTitle
                        Layout.preferredWidth: Math.max(header.layout.ejectAllShowsTitle ? implicitWidth : 0,
                                                        aroundTitle + Math.ceil(fullTitle.width) + 1,
                                                        aroundTitle + Math.ceil(widestEject.width))
                        Layout.maximumWidth: Layout.preferredWidth
                        Layout.minimumWidth: aroundTitle + Math.ceil(leastTitle.width) + 2
                        TextMetrics {
                            id: fullTitle
                            font: ejectAll.font
                            text: ejectAll.title
                        }
                        TextMetrics {
                            id: leastTitle
                            font: ejectAll.font
                            text: "…" + ejectAll.countPart
                        }
                        TextMetrics {
                            id: fittedWords
                            font: ejectAll.font
                            elide: Text.ElideRight
                            elideWidth: Math.max(0, ejectAll.width - ejectAll.aroundTitle
                                                    - countMetrics.width - 2)
                            text: ejectAll.countAt > 0 ? ejectAll.title.substring(0, ejectAll.countAt)
                                                       : ejectAll.title
                        }
                        TextMetrics {
                            id: countMetrics
                            font: ejectAll.font
                            text: ejectAll.countPart
                        }
                        onClicked: shown.stops ? root.viewModel.stopEjectAll()
                                               : root.viewModel.ejectAllExternalDrives()
                        TextMetrics {
                            id: widestEject
                            font: ejectAll.font
                            text: root.screens ? root.screens.ejectAllWidestLabel : ""
                        }
                    }
                    GlassButton {
                        id: refreshButton
                        objectName: "refreshButton"
                        symbol: "arrow.clockwise"
                        busy: root.viewModel.isScanningDisks && spinnerDelay.elapsed
                        Accessible.name: root.t("Refresh Disks & SMART (Ctrl+R)", "Diskleri & SMART'ı Yenile (Ctrl+R)")
                        ToolTip.visible: hovered
                        ToolTip.text: Accessible.name
                        onClicked: root.viewModel.refreshAll()
                    }
                    GlassButton {
                        id: settingsButton
                        objectName: "settingsButton"
                        symbol: "gearshape.fill"
                        Accessible.name: root.t("Settings (Ctrl+,)", "Ayarlar (Ctrl+,)")
                        ToolTip.visible: hovered
                        ToolTip.text: Accessible.name
                        onClicked: root.viewModel.showSettingsSheet = true
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.borderSubtle }

        RowLayout {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The toast takes a strip of its own below the workspace: it never covers the drive
            // cards or the buttons whose action it tells of.
            Layout.bottomMargin: toast.shown ? toast.height + Theme.pt(32) : 0
            spacing: 0
            Loader {
                id: sidebarLoader
                Layout.fillHeight: true
                active: root.sidebar !== null
                sourceComponent: root.sidebar
                // A rail where the full sidebar would leave the workspace too narrow
                // (StudioRootPresenter::sidebarIsRail).
                Binding {
                    target: sidebarLoader.item
                    property: "rail"
                    when: sidebarLoader.item !== null && sidebarLoader.item.fullWidth !== undefined
                          && root.screens !== null
                    value: root.screens && sidebarLoader.item
                           ? root.screens.sidebarIsRail(body.width, sidebarLoader.item.fullWidth + 1)
                           : false
                }
            }
            Rectangle {
                visible: root.sidebar !== null
                Layout.fillHeight: true
                implicitWidth: 1
                color: Theme.borderSubtle
            }
            Loader {
                id: workspace
                objectName: "workspace"
                Layout.fillWidth: true
                Layout.fillHeight: true
                readonly property string tab: root.viewModel.activeTab
                sourceComponent: tab === "flasher" ? flasherScreen
                               : tab === "locks" ? locksScreen
                               : tab === "vaults" ? vaultsScreen
                               : tab === "benchmark" ? root.benchmarkScreen
                               : root.drivesScreen
            }
        }
    }

    Component { id: flasherScreen; ImageFlasherView { viewModel: root.viewModel; screens: root.screens } }
    Component { id: locksScreen; LockResolverView { viewModel: root.viewModel; screens: root.screens } }
    Component { id: vaultsScreen; VaultsAndImagesView { viewModel: root.viewModel; screens: root.screens } }

    // Toast: centred 16 points above the bottom edge, below the workspace; slides up and fades
    // in.
    ToastBanner {
        id: toast
        objectName: "toast"
        readonly property bool shown: root.viewModel.toastMessage !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        // The offset from the bottom edge moves, not the position: a resize never animates it.
        anchors.bottom: parent.bottom
        anchors.bottomMargin: shown ? Theme.pt(16) : -height
        opacity: shown ? 1 : 0
        visible: opacity > 0
        message: shown ? root.viewModel.toastMessage : message
        isError: root.viewModel.toastIsError
        maximumWidth: parent.width - Theme.pt(40)
        Behavior on anchors.bottomMargin { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
    }

    // Drop highlight (made while something is dragged over the window) and drop handling.
    Item {
        objectName: "dropHighlight"
        anchors.fill: parent
        anchors.margins: Theme.pt(10)
        visible: drop.containsDrag
        Loader {
            anchors.fill: parent
            active: drop.containsDrag
            sourceComponent: dropHighlight
        }
    }
    Component {
        id: dropHighlight
        Item {
            Rectangle {
                anchors.fill: parent
                radius: Theme.pt(16)
                color: Qt.alpha(Theme.accent, 0.1)
            }
            Shape {
                id: dashes
                anchors.fill: parent
                // The rounded rectangle, inset by half the stroke so that it is drawn inside.
                readonly property real inset: Theme.pt(2.5) / 2
                readonly property real r: Theme.pt(16) - inset
                readonly property real w: width - inset
                readonly property real h: height - inset
                ShapePath {
                    strokeColor: Theme.accent
                    strokeWidth: Theme.pt(2.5)
                    fillColor: "transparent"
                    strokeStyle: ShapePath.DashLine
                    dashPattern: [8 / 2.5, 6 / 2.5]
                    PathSvg {
                        readonly property real i: dashes.inset
                        readonly property real r: dashes.r
                        readonly property real w: dashes.w
                        readonly property real h: dashes.h
                        path: "M " + (i + r) + " " + i + " L " + (w - r) + " " + i
                              + " A " + r + " " + r + " 0 0 1 " + w + " " + (i + r)
                              + " L " + w + " " + (h - r)
                              + " A " + r + " " + r + " 0 0 1 " + (w - r) + " " + h
                              + " L " + (i + r) + " " + h
                              + " A " + r + " " + r + " 0 0 1 " + i + " " + (h - r)
                              + " L " + i + " " + (i + r)
                              + " A " + r + " " + r + " 0 0 1 " + (i + r) + " " + i
                    }
                }
            }
            ColumnLayout {
                anchors.centerIn: parent
                spacing: Theme.pt(8)
                Symbol {
                    Layout.alignment: Qt.AlignHCenter
                    name: "externaldrive.fill.badge.plus"
                    size: Theme.pt(38)
                    color: Theme.accent
                }
                ScreenText {
                    text: root.t("Drop .iso / .img / .dmg to flash, or drop a folder to inspect locks",
                                 "Yazdırmak için .iso / .img / .dmg veya kilit taramak için klasör bırakın")
                    points: 13
                    weight: Font.DemiBold
                }
            }
        }
    }
    DropArea {
        id: drop
        objectName: "dropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: drag => { drag.accepted = root.screens.acceptsDrop(drag.urls) }
        onDropped: event => { event.accepted = root.screens.handleDrop(event.urls) }
    }

    // Settings sheet. It takes the keys while it is up: Escape closes it, Return presses Done.
    // While a list of the sheet is open (modal itself, so the window stays blocked) the sheet is
    // not modal: a modal popup below another one takes the wheel from it. The dimming stays.
    Popup {
        id: settingsPopup
        objectName: "settingsSheet"
        parent: root
        modal: !(sheet.item && sheet.item.holdsOpenList === true)
        dim: true
        // The style's modal dimming, also while the sheet is not modal.
        T.Overlay.modal: Rectangle { color: settingsPopup.dimming }
        T.Overlay.modeless: Rectangle { color: settingsPopup.dimming }
        readonly property color dimming: Qt.rgba(palette.shadow.r, palette.shadow.g,
                                                  palette.shadow.b, 0.5)
        focus: true
        closePolicy: Popup.CloseOnEscape
        visible: root.viewModel.showSettingsSheet && root.settingsSheet !== null
        onClosed: root.viewModel.showSettingsSheet = false
        anchors.centerIn: parent
        padding: 0
        // The sheet keeps the size it gives itself: the loader is not sized from outside.
        contentItem: Item {
            implicitWidth: sheet.width
            implicitHeight: sheet.height
            // Made when the sheet opens: nothing of it exists while it is closed.
            Loader {
                id: sheet
                focus: true
                active: root.viewModel.showSettingsSheet
                sourceComponent: root.settingsSheet
                // No wider than the window, with a margin on each side.
                Binding {
                    target: sheet.item
                    property: "maximumWidth"
                    when: sheet.item !== null && sheet.item.hasOwnProperty("maximumWidth")
                    value: root.width - 2 * Theme.pt(12)
                }
            }
        }
    }
}
