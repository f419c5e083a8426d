import QtQuick
import VexaKit.Design

// A glass button with a symbol and caption-sized text.
GlassButton {
    id: control

    font: Theme.font(AppChrome.caption)
    contentItem: ButtonLabel {
        text: control.text
        symbol: control.symbol
        textSize: AppChrome.caption
        color: Theme.textPrimary
    }
}
