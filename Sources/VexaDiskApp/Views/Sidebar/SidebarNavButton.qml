import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaDisk.Views

// A workspace button of the sidebar: symbol, title and optional badge; accent-tinted while its
// workspace is the active one. The whole row takes clicks. `compact`: only the symbol, the title
// and badge in its tooltip. `modelData` is a nav record of the sidebar model.
AbstractButton {
    id: control

    required property var modelData
    property bool compact: false
    readonly property bool active: control.modelData.isActive

    objectName: "nav-" + control.modelData.tab
    text: control.modelData.title
    leftPadding: Theme.pt(10)
    rightPadding: Theme.pt(10)
    topPadding: Theme.pt(8)
    bottomPadding: Theme.pt(8)
    Accessible.role: Accessible.Button
    Accessible.name: control.text
    Accessible.checkable: true
    Accessible.checked: control.active
    ToolTip.visible: control.compact && control.hovered
    ToolTip.text: control.modelData.hasBadge ? control.text + " (" + control.modelData.badge + ")"
                                             : control.text

    background: GlassShape {
        radius: Theme.pt(9)
        fillColor: control.active ? DiskStyle.tint(DiskStyle.accent, DiskStyle.activeFillOpacity)
                                  : DiskStyle.clear
        strokeColor: control.active ? DiskStyle.tint(DiskStyle.accent,
                                                     DiskStyle.activeStrokeOpacity)
                                    : DiskStyle.clear
    }
    contentItem: RowLayout {
        spacing: Theme.pt(9)

        Item {
            Layout.fillWidth: control.compact
            Layout.preferredWidth: Theme.pt(18)
            Layout.preferredHeight: Theme.pt(16)
            Symbol {
                anchors.centerIn: parent
                name: control.modelData.symbol
                color: control.active ? DiskStyle.accent : Theme.textSecondary
                size: Theme.pt(15)
            }
        }
        Text {
            visible: !control.compact
            Layout.fillWidth: true
            text: control.text
            textFormat: Text.PlainText
            // The kit's font runs wider than the platform font the column's width was made
            // for: a title that does not fit beside its badge goes on to a second line rather
            // than being cut short.
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font: Theme.font(12.5, control.active ? Font.DemiBold : Font.Medium)
            color: control.active ? DiskStyle.titleText : Theme.textSecondary
        }
        CapsuleLabel {
            objectName: "badge"
            visible: control.modelData.hasBadge && !control.compact
            text: control.modelData.badge
            textColor: control.active ? DiskStyle.accent : Theme.textMuted
            fillColor: Theme.surface2
            font: Theme.monoFont(DiskStyle.badgeText, Font.Bold)
        }
    }

    // Drawn while the control has keyboard focus.
    FocusRing { controlRadius: Theme.pt(9) }
}
