import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaKit.UI

// The unified AI settings card: the credits account with its caps, the quick model picks, the
// searchable list of every model, the own key and provider section and the advanced settings.
// The host passes its AI configuration as `config` ({provider, endpointURL, model}) and stores
// what `configChosen` hands it; the card stores nothing.
// API keys belong to the host: `hasSavedAPIKey` says whether it holds one, `saveAPIKey(key)`
// hands it a key the user saved (the card keeps no copy), `clearAPIKey()` asks it to delete its
// key and `connectVexaMind()` runs its VexaMind connection; the card offers the last two only
// when `canClearAPIKey` and `canConnectVexaMind` say the host handles them.
// `language` is the host's override (a code); empty follows the interface language.
ColumnLayout {
    id: root

    property QtObject creditsStore: null
    property QtObject catalogStore: null
    property var config: ({})
    property color accentColor: Theme.accent
    property string language: ""
    property bool hasSavedAPIKey: false
    property bool canClearAPIKey: false
    property bool canConnectVexaMind: false
    readonly property alias uiState: card
    readonly property var view: card.view
    readonly property string resolvedLanguage: root.view.language

    signal configChosen(var config)
    signal saveAPIKey(string key)
    signal clearAPIKey()
    signal connectVexaMind()

    function t(en, tr) {
        void card.languageRevision
        return card.text(en, tr)
    }
    function tint(name) {
        return name === "accent" ? root.accentColor : Theme[name]
    }

    spacing: Theme.pt(12)
    Component.onCompleted: card.cardAppeared()

    AISettingsCardState {
        id: card
        store: root.creditsStore
        catalogStore: root.catalogStore
        config: root.config
        language: root.language
        onConfigChosen: config => root.configChosen(config)
        hasSavedAPIKey: root.hasSavedAPIKey
        canClearAPIKey: root.canClearAPIKey
        canConnectVexaMind: root.canConnectVexaMind
        onApiKeySaveRequested: key => root.saveAPIKey(key)
        onApiKeyClearRequested: root.clearAPIKey()
    }

    // 1. The credits account.
    GlassCard {
        objectName: "creditsSection"
        Layout.fillWidth: true
        padding: Theme.pt(16)
        cornerRadius: Theme.pt(14)

        ColumnLayout {
            width: parent.width
            spacing: Theme.pt(12)

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.pt(8)
                Rectangle {
                    implicitWidth: Theme.pt(9)
                    implicitHeight: Theme.pt(9)
                    radius: width / 2
                    color: Theme[root.view.healthColor]
                }
                Text {
                    Layout.fillWidth: true
                    text: root.t("1. CorvantOn Account (Easiest Way)", "1. CorvantOn Hesabı (En Kolay Yol)")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: Theme.font(13.5, Font.Bold)
                    color: Theme.textPrimary
                }
                GlassButton {
                    objectName: "cardRefresh"
                    visible: root.view.isSignedIn
                    enabled: !root.view.isRefreshing
                    text: root.t("Refresh", "Yenile")
                    symbol: "arrow.clockwise"
                    onClicked: card.refreshAccount()
                }
                Rectangle {
                    objectName: "notConnected"
                    visible: !root.view.isSignedIn
                    implicitWidth: notConnectedText.implicitWidth + Theme.pt(18)
                    implicitHeight: notConnectedText.implicitHeight + Theme.pt(6)
                    radius: height / 2
                    color: Theme.surface2
                    Text {
                        id: notConnectedText
                        anchors.centerIn: parent
                        text: root.t("Not connected", "Bağlı değil")
                        textFormat: Text.PlainText
                        font: Theme.font(11, Font.Medium)
                        color: Theme.textSecondary
                    }
                }
            }

            // Signed in with a profile.
            RowLayout {
                Layout.fillWidth: true
                visible: root.view.showsAccount
                spacing: Theme.pt(12)
                ColumnLayout {
                    spacing: Theme.pt(3)
                    RowLayout {
                        spacing: Theme.pt(8)
                        Text {
                            objectName: "cardBalance"
                            Layout.alignment: Qt.AlignBaseline
                            text: root.view.balance
                            textFormat: Text.PlainText
                            font: Theme.font(21, Font.Bold)
                            color: Theme.textPrimary
                        }
                        Text {
                            Layout.alignment: Qt.AlignBaseline
                            text: root.view.dollars
                            textFormat: Text.PlainText
                            font: Theme.font(12)
                            color: Theme.textSecondary
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: root.view.email !== ""
                        text: root.view.email
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font: Theme.font(11.5)
                        color: Theme.textSecondary
                    }
                }
                FlowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.pt(6)
                    lineSpacing: Theme.pt(6)
                    PrimaryButton {
                        text: root.t("Top Up ↗", "Kredi Yükle ↗")
                        onClicked: card.openTopUpPage()
                    }
                    GlassButton {
                        text: root.t("Spending ↗", "Harcama Özeti ↗")
                        onClicked: card.openBudgetsPage()
                    }
                    GlassButton {
                        text: root.t("Sign Out", "Çıkış")
                        onClicked: card.signOut()
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                visible: root.view.showsSummary
                implicitHeight: 1
                color: Theme.borderSubtle
            }
            AppBudgetSummaryBlock {
                Layout.fillWidth: true
                visible: root.view.showsSummary
                store: root.creditsStore
                language: root.resolvedLanguage
            }
            DisclosureToggle {
                objectName: "budgetEditorToggle"
                Layout.fillWidth: true
                visible: root.view.showsAccount
                text: root.t("Spending limits & low-balance alerts", "Harcama limiti ve düşük bakiye uyarısı")
                open: card.showBudgetEditor
                chevronSize: 9.5
                chevronColor: Theme.textMuted
                textSize: 11.5
                spacing: Theme.pt(5)
                onToggled: card.showBudgetEditor = !card.showBudgetEditor
            }
            Loader {
                Layout.fillWidth: true
                active: root.view.showsAccount && card.showBudgetEditor
                visible: active
                sourceComponent: AppBudgetEditorBlock {
                    store: root.creditsStore
                    language: root.resolvedLanguage
                }
            }

            // Signed out (or no profile yet).
            Text {
                Layout.fillWidth: true
                visible: !root.view.showsAccount
                text: root.t("Use all AI models right away with one account — no API keys or technical setup needed.",
                             "API anahtarı veya teknik kurulum gerekmeden tek hesapla tüm AI modellerini hemen kullanın.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.font(12)
                color: Theme.textSecondary
            }
            Loader {
                Layout.fillWidth: true
                active: !root.view.showsAccount
                visible: active
                sourceComponent: CreditsAuthBlock {
                    store: root.creditsStore
                    accentColor: root.accentColor
                    language: root.resolvedLanguage
                }
            }

            Rectangle {
                objectName: "cardError"
                Layout.fillWidth: true
                visible: root.view.error !== ""
                implicitHeight: cardErrorRow.implicitHeight + Theme.pt(18)
                radius: Theme.pt(8)
                color: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.16)
                RowLayout {
                    id: cardErrorRow
                    anchors.fill: parent
                    anchors.margins: Theme.pt(9)
                    spacing: Theme.pt(6)
                    Symbol {
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: Theme.pt(1)
                        name: "exclamationmark.triangle.fill"
                        size: Theme.pt(11)
                        color: Theme.warning
                    }
                    Text {
                        Layout.fillWidth: true
                        text: root.view.error
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.font(11.5)
                        color: Theme.textPrimary
                    }
                }
            }
        }
    }

    // 2. Quick model picks.
    GlassCard {
        objectName: "quickPicks"
        Layout.fillWidth: true
        padding: Theme.pt(16)
        cornerRadius: Theme.pt(14)

        ColumnLayout {
            width: parent.width
            spacing: Theme.pt(11)

            // Title and hint on the left, the active model's badge at the top right; the badge
            // keeps its whole text while that fits in half the width, and is shortened beyond.
            Item {
                id: picksHeader
                Layout.fillWidth: true
                implicitHeight: Math.max(picksTitles.implicitHeight, activeBadge.height)
                ColumnLayout {
                    id: picksTitles
                    anchors.left: parent.left
                    anchors.right: activeBadge.left
                    anchors.rightMargin: Theme.pt(8)
                    anchors.top: parent.top
                    spacing: Theme.pt(2)
                    Text {
                        Layout.fillWidth: true
                        text: root.t("2. Quick Model Selection", "2. Hızlı Model Seçimi")
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: Theme.font(13.5, Font.Bold)
                        color: Theme.textPrimary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: root.t("Not sure which to pick? Auto selects the best model for each task.",
                                     "Emin değilseniz Otomatik seçeneği sizin için en uygun modeli seçer.")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.font(11.5)
                        color: Theme.textSecondary
                    }
                }
                Rectangle {
                    id: activeBadge
                    objectName: "activeBadge"
                    anchors.right: parent.right
                    anchors.top: parent.top
                    width: Math.min(Math.ceil(activeMetrics.advanceWidth) + Theme.pt(18), picksHeader.width / 2)
                    height: activeText.implicitHeight + Theme.pt(8)
                    radius: height / 2
                    color: Qt.rgba(root.accentColor.r, root.accentColor.g, root.accentColor.b, 0.14)
                    border.width: 1
                    border.color: Qt.rgba(root.accentColor.r, root.accentColor.g, root.accentColor.b, 0.35)
                    Text {
                        id: activeText
                        objectName: "activeName"
                        anchors.centerIn: parent
                        width: parent.width - Theme.pt(18)
                        horizontalAlignment: Text.AlignHCenter
                        text: root.t("Active", "Aktif") + ": " + root.view.activeName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: Theme.font(11, Font.DemiBold)
                        color: root.accentColor
                    }
                    TextMetrics {
                        id: activeMetrics
                        font: activeText.font
                        text: activeText.text
                    }
                }
            }

            GridLayout {
                id: picksGrid
                Layout.fillWidth: true
                columns: 2
                columnSpacing: Theme.pt(8)
                rowSpacing: Theme.pt(8)
                Repeater {
                    model: root.view.picks || []
                    delegate: AbstractButton {
                        id: tile
                        required property var modelData
                        readonly property color badgeTint: root.tint(modelData.badgeColor)
                        objectName: "pick-" + modelData.rowId
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.minimumWidth: Theme.pt(10)
                        // Tiles of one row share its height.
                        Layout.fillHeight: true
                        implicitHeight: Math.max(Theme.pt(84), tileColumn.implicitHeight + Theme.pt(22))
                        Accessible.name: modelData.title
                        onClicked: card.chooseRow(modelData.rowId)
                        background: Rectangle {
                            radius: Theme.pt(11)
                            color: tile.modelData.selected
                                   ? Qt.rgba(root.accentColor.r, root.accentColor.g, root.accentColor.b, 0.16)
                                   : Theme.surface1
                            border.width: 1
                            border.color: tile.modelData.selected
                                          ? Qt.rgba(root.accentColor.r, root.accentColor.g, root.accentColor.b, 0.8)
                                          : Theme.borderSubtle
                        }
                        contentItem: Item {
                            ColumnLayout {
                                id: tileColumn
                                anchors.fill: parent
                                anchors.margins: Theme.pt(11)
                                spacing: Theme.pt(5)
                                RowLayout {
                                    Layout.fillWidth: true
                                    spacing: Theme.pt(6)
                                    Text {
                                        Layout.fillWidth: true
                                        text: tile.modelData.title
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        font: Theme.font(12.5, Font.DemiBold)
                                        color: Theme.textPrimary
                                    }
                                    Rectangle {
                                        implicitWidth: badgeText.implicitWidth + Theme.pt(13)
                                        implicitHeight: badgeText.implicitHeight + Theme.pt(4)
                                        radius: height / 2
                                        color: Qt.rgba(tile.badgeTint.r, tile.badgeTint.g, tile.badgeTint.b, 0.15)
                                        Text {
                                            id: badgeText
                                            anchors.centerIn: parent
                                            text: tile.modelData.badge
                                            textFormat: Text.PlainText
                                            font: Theme.font(10, Font.DemiBold)
                                            color: tile.badgeTint
                                        }
                                    }
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: tile.modelData.description
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    font: Theme.font(11)
                                    color: Theme.textSecondary
                                }
                                Item { Layout.fillHeight: true }
                                Text {
                                    Layout.fillWidth: true
                                    text: tile.modelData.displayName
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font: Theme.font(10.5, Font.Medium)
                                    color: Theme.textMuted
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // 3. All models, searchable.
    ModelListSection {
        Layout.fillWidth: true
        cardState: card
        accentColor: root.accentColor
    }

    // 4. Own key and provider.
    OwnKeySection {
        Layout.fillWidth: true
        cardState: card
        accentColor: root.accentColor
        onConnectVexaMind: root.connectVexaMind()
    }

    // 5. Advanced settings: catalog sync and the endpoint and model typed by hand.
    AdvancedSettingsSection {
        Layout.fillWidth: true
        cardState: card
    }
}
