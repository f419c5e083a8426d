import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaKit.UI

// The wallet of the shared credits account, 352 points wide: balance, the app's caps and their
// editor, portal and account actions and the sign-in block; a visitor sees what connecting
// brings and the sign-in block. The store's last error shows at the bottom.
// `language` is the host's override (a code); empty follows the interface language.
Rectangle {
    id: root

    property QtObject store: null
    property color accentColor: Theme.accent
    property string language: ""
    readonly property alias uiState: wallet
    readonly property var view: wallet.view
    readonly property string resolvedLanguage: root.view.language

    function t(en, tr) {
        void wallet.languageRevision
        return wallet.text(en, tr)
    }

    width: Theme.pt(352)
    implicitHeight: column.implicitHeight + 2 * Theme.pt(14)
    color: CreditsUI.walletBackground
    Component.onCompleted: wallet.appeared()

    CreditsWalletPopoverState {
        id: wallet
        store: root.store
        language: root.language
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.pt(14)
        spacing: Theme.pt(12)

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.pt(8)
            Rectangle {
                objectName: "healthDot"
                implicitWidth: Theme.pt(8)
                implicitHeight: Theme.pt(8)
                radius: width / 2
                color: Theme[root.view.healthColor]
            }
            Text {
                Layout.fillWidth: true
                text: root.t("CorvantOn Credits", "CorvantOn Kredisi")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: Theme.font(13.5, Font.Bold)
                color: Theme.textPrimary
            }
            AbstractButton {
                objectName: "headerRefresh"
                implicitWidth: Theme.pt(18)
                implicitHeight: Theme.pt(18)
                enabled: !root.view.isRefreshing
                Accessible.name: root.t("Refresh", "Yenile")
                ToolTip.visible: hovered
                ToolTip.text: Accessible.name
                onClicked: wallet.refresh()
                contentItem: Item {
                    Symbol {
                        anchors.centerIn: parent
                        visible: !root.view.isRefreshing
                        name: "arrow.clockwise"
                        size: Theme.pt(12)
                        color: Theme.textSecondary
                    }
                    BusyIndicator {
                        padding: 0 // a small spinner draws edge to edge
                        anchors.fill: parent
                        visible: root.view.isRefreshing
                        running: visible
                    }
                }
            }
        }

        // Signed in with a profile.
        GlassCard {
            objectName: "balanceCard"
            Layout.fillWidth: true
            visible: root.view.showsAccount
            padding: Theme.pt(10)
            cornerRadius: Theme.pt(10)
            ColumnLayout {
                width: parent.width
                spacing: Theme.pt(4)
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.pt(8)
                    Text {
                        objectName: "balance"
                        Layout.alignment: Qt.AlignBaseline
                        text: root.view.balance
                        textFormat: Text.PlainText
                        font: Theme.font(22, Font.Bold)
                        color: Theme.textPrimary
                    }
                    Text {
                        objectName: "dollars"
                        Layout.alignment: Qt.AlignBaseline
                        text: root.view.dollars
                        textFormat: Text.PlainText
                        font: Theme.font(11.5)
                        color: Theme.textSecondary
                    }
                    Item { Layout.fillWidth: true }
                }
                // The e-mail at its natural width (shortened in the middle when the row is too
                // narrow), then the held amount right after it.
                Item {
                    id: accountRow
                    readonly property real gap: Theme.pt(6)
                    Layout.fillWidth: true
                    visible: root.view.email !== "" || root.view.held !== ""
                    implicitHeight: Math.max(emailText.visible ? emailText.implicitHeight : 0,
                                             heldText.visible ? heldText.implicitHeight : 0)
                    Text {
                        id: emailText
                        objectName: "email"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, accountRow.width
                                        - (heldText.visible ? heldText.implicitWidth + accountRow.gap : 0))
                        visible: root.view.email !== ""
                        text: root.view.email
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font: Theme.font(11.5)
                        color: Theme.textSecondary
                    }
                    Text {
                        id: heldText
                        objectName: "held"
                        anchors.verticalCenter: parent.verticalCenter
                        x: emailText.visible ? emailText.width + accountRow.gap : 0
                        visible: root.view.held !== ""
                        text: root.view.held
                        textFormat: Text.PlainText
                        font: Theme.font(10.5)
                        color: Theme.textMuted
                    }
                }
            }
        }
        AppBudgetSummaryBlock {
            Layout.fillWidth: true
            visible: root.view.showsAccount
            store: root.store
            language: root.resolvedLanguage
        }
        Rectangle {
            Layout.fillWidth: true
            visible: root.view.showsAccount
            implicitHeight: 1
            color: Theme.borderSubtle
        }
        Loader {
            // Made afresh when the account comes or goes, as its state belongs to this group.
            Layout.fillWidth: true
            active: root.view.showsAccount
            visible: active
            sourceComponent: AppBudgetEditorBlock {
                store: root.store
                language: root.resolvedLanguage
            }
        }
        Rectangle {
            Layout.fillWidth: true
            visible: root.view.showsAccount
            implicitHeight: 1
            color: Theme.borderSubtle
        }
        FlowLayout {
            objectName: "accountActions"
            Layout.fillWidth: true
            visible: root.view.showsAccount
            spacing: Theme.pt(7)
            lineSpacing: Theme.pt(7)
            PrimaryButton {
                text: root.t("Top Up ↗", "Kredi Yükle ↗")
                onClicked: wallet.openTopUpPage()
            }
            GlassButton {
                text: root.t("Manage in Portal ↗", "Portalda Yönet ↗")
                onClicked: wallet.openBudgetsPage()
            }
            GlassButton {
                objectName: "refresh"
                text: root.t("Refresh", "Yenile")
                enabled: !root.view.isRefreshing
                onClicked: wallet.refresh()
            }
            GlassButton {
                objectName: "signOut"
                text: root.t("Sign Out", "Çıkış")
                onClicked: wallet.signOut()
            }
        }
        Loader {
            Layout.fillWidth: true
            active: root.view.showsAccount
            visible: active
            sourceComponent: CreditsAuthBlock {
                store: root.store
                accentColor: root.accentColor
                language: root.resolvedLanguage
            }
        }

        // Signed out.
        Text {
            objectName: "explanation"
            Layout.fillWidth: true
            visible: !root.view.showsAccount
            text: root.view.explanation
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.font(11.5)
            color: Theme.textSecondary
        }
        Loader {
            Layout.fillWidth: true
            active: !root.view.showsAccount
            visible: active
            sourceComponent: CreditsAuthBlock {
                store: root.store
                accentColor: root.accentColor
                language: root.resolvedLanguage
            }
        }
        Rectangle {
            Layout.fillWidth: true
            visible: !root.view.showsAccount
            implicitHeight: 1
            color: Theme.borderSubtle
        }
        FlowLayout {
            objectName: "visitorActions"
            Layout.fillWidth: true
            visible: !root.view.showsAccount
            spacing: Theme.pt(7)
            lineSpacing: Theme.pt(7)
            GlassButton {
                text: root.t("Top Up ↗", "Kredi Yükle ↗")
                onClicked: wallet.openTopUpPage()
            }
            GlassButton {
                text: root.t("Manage in Portal ↗", "Portalda Yönet ↗")
                onClicked: wallet.openBudgetsPage()
            }
        }

        Rectangle {
            objectName: "errorRow"
            Layout.fillWidth: true
            visible: root.view.error !== ""
            implicitHeight: errorRow.implicitHeight + Theme.pt(16)
            radius: Theme.pt(8)
            color: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.16)
            RowLayout {
                id: errorRow
                anchors.fill: parent
                anchors.margins: Theme.pt(8)
                spacing: Theme.pt(6)
                Symbol {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: Theme.pt(1)
                    name: "exclamationmark.triangle.fill"
                    size: Theme.pt(11)
                    color: Theme.warning
                }
                Text {
                    objectName: "errorText"
                    Layout.fillWidth: true
                    text: root.view.error
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.font(11)
                    color: Theme.textPrimary
                }
            }
        }
    }
}
