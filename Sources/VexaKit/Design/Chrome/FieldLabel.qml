import QtQuick
import VexaKit.Design

// The caption above a field of the composer.
Text {
    textFormat: Text.PlainText
    elide: Text.ElideRight
    font: Theme.font(AppChrome.caption, Font.DemiBold)
    color: Theme.textSecondary
}
