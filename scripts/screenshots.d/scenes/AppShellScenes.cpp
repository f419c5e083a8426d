// Scenes of the app shell (Sources/VexaDiskApp/Controllers): the tray icon in each state on a
// dark and a light panel. The studio window and the tray popover as the app hosts them are
// among the studio's scenes (StudioScreensScenes.cpp).

#include "VexaScreenshots.h"

#include "Controllers/MenuBarStatusPresenter.h"

#include <QPainter>

VEXA_SCREENSHOT("app", "tray-icon", "states", VexaScreenshotLanguages::englishOnly)
{
    // Left to right: no drive, three drives, a read-only NTFS volume; each at 22 and 44 pixels,
    // on a dark panel (top) and a light one (bottom).
    using MenuBarStatusPresenter::icon;
    const QList<MenuBarStatusPresenter::Icon> icons{icon(0, 0), icon(3, 0), icon(3, 1)};
    const int cell = 64;
    QImage image(cell * int(icons.size()) * 2, cell * 2, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.fillRect(QRect(0, 0, image.width(), cell), QColor(0x1F, 0x1F, 0x22));
    p.fillRect(QRect(0, cell, image.width(), cell), QColor(0xEC, 0xEC, 0xEE));
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < icons.size(); ++i) {
            for (int scale = 1; scale <= 2; ++scale) {
                const int size = 22 * scale;
                const QImage symbol = MenuBarStatusPresenter::iconImage(icons[i], size);
                const int x = (i * 2 + scale - 1) * cell + (cell - size) / 2;
                p.drawImage(QPoint(x, row * cell + (cell - size) / 2), symbol);
            }
        }
    }
    p.end();
    return image;
}
