import QtQuick
import QtQuick.Layouts
import VexaDisk.Views

// Tiles of figures (result cards, health tiles) in rows: `most` to a row, else half as many and
// so on down to one, the most that leave each tile as wide as the widest of them asks
// (its implicit width: what it needs to show its figures whole; DiskStyle.tileColumns).
GridLayout {
    id: grid

    property int most: 4

    readonly property real widestTile: {
        let widest = 0
        for (let i = 0; i < children.length; ++i)
            widest = Math.max(widest, children[i].implicitWidth)
        return widest
    }
    columns: DiskStyle.tileColumns(grid.most, grid.width, grid.widestTile, grid.columnSpacing)
}
