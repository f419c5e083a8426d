// Scenes of the kit's window chrome (Sources/VexaKit/Design/Window): a unified-titlebar window
// with its header bar, one with a full-height sidebar, and the window buttons under the pointer.

#include "VexaScreenshots.h"

#include "Design/VexaDesign.h"
#include "Design/Window/VexaTitlebarMetricsStore.h"
#include "Design/Window/VexaUnifiedTitlebar.h"
#include "Design/Window/VexaWindowChrome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>

namespace {

// A main window of `size` in `mode` whose whole content is the Qt Quick document `qml`.
QImage renderWindow(const VexaScreenshotContext& context, VexaUnifiedTitlebarMode mode,
                    const QByteArray& qml, QSize size, bool hoverButtons = false)
{
    QMainWindow window;
    // The window takes ownership of the view through setCentralWidget, so the bare new needs no
    // matching delete.
    auto* view = new QQuickWidget;
    VexaDesign::install(*view->engine());
    view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    window.setCentralWidget(view);
    window.resize(size);
    vexaUnifiedTitlebarWindow(view, mode);
    QQmlComponent component(view->engine());
    component.setData("import QtQuick\nimport VexaKit.Design\n" + qml,
                      QUrl(QStringLiteral("qrc:/vexa-screenshots/Window.qml")));
    // Declared after the window, so it is destroyed before the view and the engine the item was
    // created on.
    std::unique_ptr<QObject> root(component.create());
    auto* item = qobject_cast<QQuickItem*>(root.get());
    // Null when the QML fails to compile and also when its root isn't a QQuickItem; the caller
    // then gets a null image.
    if (!item) {
        qWarning("%s", qUtf8Printable(component.errorString()));
        return {};
    }
    // This sets only the visual parent; the unique_ptr still owns the item.
    item->setParentItem(view->quickWindow()->contentItem());
    // The view never loads a source of its own, so its resize mode has no root object to act on
    // and the item is sized by hand, here and on later width changes.
    item->setSize(QSizeF(size));
    QObject::connect(view->quickWindow()->contentItem(), &QQuickItem::widthChanged, item,
                     [item, view] { item->setSize(view->quickWindow()->contentItem()->size()); });
    window.show();
    window.activateWindow();
    // Lets the pending show, resize and activation events run before the grab.
    QCoreApplication::processEvents();
    if (hoverButtons) {
        QWidget* strip =
            VexaWindowChrome::of(&window)->button(VexaWindowChrome::Button::close)->parentWidget();
        // The hover is synthetic, so the real pointer doesn't matter. It goes to the widget that
        // holds the buttons, entering at (5, 5) from a point outside it, and sendEvent delivers it
        // before the grab.
        QHoverEvent enter(QEvent::HoverEnter, QPointF(5, 5), QPointF(5, 5), QPointF(-1, -1));
        QCoreApplication::sendEvent(strip, &enter);
    }
    QImage image = context.grab(window);
    item->setParentItem(nullptr);
    return image;
}

} // namespace

VEXA_SCREENSHOT("window", "titlebar", "unified", VexaScreenshotLanguages::englishOnly)
{
    // The lower text starts 16 points below Titlebar.standardHeight, which keeps it clear of the
    // header bar.
    return renderWindow(context, VexaUnifiedTitlebarMode::unifiedHeader, R"(
        Rectangle {
            color: Theme.groundMiddle
            UnifiedHeaderBar {
                width: parent.width
                backgroundColor: Theme.surface1
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Vexa Memory"
                    textFormat: Text.PlainText
                    color: Theme.textPrimary
                    font: Theme.font(13, Font.DemiBold)
                }
            }
            Text {
                x: Theme.pt(16); y: Titlebar.standardHeight + Theme.pt(16)
                text: "Content below the header bar"
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font: Theme.font(12)
            }
        })",
                        QSize(560, 200));
}

VEXA_SCREENSHOT("window", "titlebar", "sidebar", VexaScreenshotLanguages::englishOnly)
{
    // The clearance sits inside the coloured sidebar, so the colour fills the full height while
    // the list is what gets moved down.
    return renderWindow(context, VexaUnifiedTitlebarMode::fullHeightSidebar, R"(
        Rectangle {
            color: Theme.groundMiddle
            Rectangle {
                width: Theme.pt(180); height: parent.height
                color: Theme.surface2
                SidebarTitlebarClearance {
                    anchors.fill: parent
                    extraTop: Theme.pt(8)
                    Column {
                        x: Theme.pt(12)
                        spacing: Theme.pt(8)
                        Repeater {
                            model: ["Drives", "Locks", "Flasher"]
                            Text {
                                text: modelData
                                textFormat: Text.PlainText
                                color: Theme.textPrimary
                                font: Theme.font(12.5, Font.Medium)
                            }
                        }
                    }
                }
            }
        })",
                        QSize(560, 220));
}

VEXA_SCREENSHOT("window", "titlebar", "buttons-hovered", VexaScreenshotLanguages::englishOnly)
{
    // The final true turns on the hover step; the other scenes leave it at its default of false.
    return renderWindow(context, VexaUnifiedTitlebarMode::unifiedHeader, R"(
        Rectangle {
            color: Theme.groundMiddle
            UnifiedHeaderBar { width: parent.width; backgroundColor: Theme.surface1 }
        })",
                        QSize(320, 100), true);
}
