import QtQuick
import VexaKit.Design

// Children left to right (right to left in a mirrored layout), wrapping onto new rows:
// `spacing` between neighbours, `lineSpacing` between rows. Children keep their implicit size.
FlowLayoutBase {
    mirrored: LayoutMirroring.enabled
}
