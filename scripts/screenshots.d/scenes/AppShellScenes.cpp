// Scenes of the app shell (Sources/VexaDiskApp/Controllers): the tray icon in each state on a
// dark and a light panel, the tray popover and the studio window with their placeholder views.

#include "VexaScreenshots.h"

#include "Controllers/DiskStudioWindowController.h"
#include "Controllers/MenuBarDiskController.h"
#include "Controllers/MenuBarStatusPresenter.h"
#include "Design/Chrome/VexaAppMenuController.h"
#include "Localization/VexaText.h"
#include "ViewModels/DiskStudioViewModel.h"

#include <QMainWindow>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWidget>

namespace {

DiskStudioViewModel& sceneViewModel(VexaLanguage language)
{
    static auto* viewModel = new DiskStudioViewModel;
    viewModel->setLanguage(language);
    return *viewModel;
}

} // namespace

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

VEXA_SCREENSHOT("app", "tray-popover", "placeholder", VexaScreenshotLanguages::englishAndTurkish)
{
    // The view alone: a status item needs a tray, which an offscreen run has not.
    DiskStudioViewModel& viewModel = sceneViewModel(context.language);
    std::unique_ptr<QWidget> content(
        MenuBarDiskController::makePlaceholderPopoverContent(viewModel));
    QQuickItem* root = static_cast<QQuickWidget*>(content.get())->rootObject();
    root->setProperty("statusText", MenuBarStatusPresenter::toolTip(2, context.language));
    root->setProperty("openStudioTitle",
                      vexaText(QStringLiteral("Open VexaDisk Studio"),
                               QStringLiteral("VexaDisk Stüdyoyu Aç"), {}, context.language));
    content->adjustSize();
    return context.grab(*content);
}

VEXA_SCREENSHOT("app", "studio-window", "placeholder", VexaScreenshotLanguages::englishOnly)
{
    // With a main menu like the app's (its items do nothing here).
    DiskStudioViewModel& viewModel = sceneViewModel(context.language);
    VexaAppMenuController::Configuration menus;
    menus.appName = QStringLiteral("VexaDisk");
    menus.fileMenuItems = {
        VexaMenuElement::item([] { return QStringLiteral("Open ISO / IMG to Flash…"); },
                              QStringLiteral("o"), Qt::ControlModifier, {}, {}, false, [] {})};
    menus.customMenus = {VexaCustomMenu(QStringLiteral("Disks"), {})};
    VexaAppMenuController menuController(menus);
    DiskStudioWindowController controller(viewModel);
    controller.setMenuBar(menuController.mainMenu());
    QMainWindow* window = controller.ensureWindow();
    return context.grab(*window);
}
