import QtQuick
import VexaKit.Design

// A card's title: a symbol and a headline.
Row {
    id: root

    property string symbol: ""
    property string text: ""
    property color color: Theme.textPrimary

    spacing: Theme.pt(6)

    Symbol {
        anchors.verticalCenter: parent.verticalCenter
        name: root.symbol
        color: root.color
        size: Theme.pt(AppChrome.headline + 1)
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        textFormat: Text.PlainText
        font: Theme.font(AppChrome.headline, Font.Bold)
        color: root.color
    }
}
