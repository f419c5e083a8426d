import QtQuick
import VexaKit.Design

// The full-window background of a product palette: the palette's diagonal gradient with the
// white glow on the leading corner. Fill the window with it, under everything; it takes no
// clicks. Items placed inside it are drawn over it.
GroundPainter {
    productPalette: Theme.productPalette
    mirrored: LayoutMirroring.enabled
    Accessible.ignored: true
}
