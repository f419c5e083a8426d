#include "Platform/DiskAccessibleItems.h"

#include "Platform/DiskQtRelease.h"

#include <QAccessible>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickaccessibleattached_p.h>
#include <QtQuick/private/qquickitem_p.h>
#include <algorithm>

namespace {

// The item a window's popups are drawn in, above everything else of the window; none before
// the window's first popup.
QQuickItem* overlayOf(const QQuickWindow* window)
{
    if (!window || !window->contentItem())
        return nullptr;
    for (QQuickItem* child : window->contentItem()->childItems())
        if (child->inherits("QQuickOverlay"))
            return child;
    return nullptr;
}

// The popup (a QML Popup) an item of the overlay draws, when it is one.
QObject* popupOf(const QQuickItem* item)
{
    return item && item->inherits("QQuickPopupItem") ? item->parent() : nullptr;
}

bool isOpenModalPopup(const QQuickItem* item)
{
    const QObject* popup = popupOf(item);
    return popup && item->isVisible() && popup->property("modal").toBool();
}

// Tells assistive tools that the accessible items of `window` outside its popups were shown or
// hidden (a modal popup opened or closed above them): the topmost accessible ones stand for
// what they hold.
void tellCoveredChanged(QQuickItem* item, const QQuickItem* overlay)
{
    if (!item || item == overlay)
        return;
    if (QQuickItemPrivate::get(item)->isAccessible) {
        QAccessible::State changed;
        changed.invisible = true;
        QAccessibleStateChangeEvent event(item, changed);
        QAccessible::updateAccessibility(&event);
        return;
    }
    for (QQuickItem* child : item->childItems())
        tellCoveredChanged(child, overlay);
}

// Lowers the password flag of `field`, now and whenever Qt raises it again, and tells the bus
// the name that shows again.
void keepNamed(QQuickItem* field)
{
    QQuickAccessibleAttached* attached =
        field ? QQuickAccessibleAttached::attachedProperties(field) : nullptr;
    if (!attached)
        return;
    const auto lower = [attached, field] {
        if (!attached->passwordEdit())
            return;
        attached->set_passwordEdit(false);
        QAccessibleEvent named(field, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
    };
    static constexpr const char* kept = "vexaKeepsItsName";
    QObject* marked = attached; // (the attached type hides QObject's property functions)
    if (!marked->property(kept).toBool()) {
        marked->setProperty(kept, true);
        QObject::connect(attached, &QQuickAccessibleAttached::passwordEditChanged, attached, lower,
                         Qt::QueuedConnection);
    }
    lower();
}

// The part of `item` that the items holding it which clip (a list, a scroll view) let be drawn,
// in the scene's coordinates: all of it where nothing cuts it off, nothing where it has been
// scrolled out of sight.
QRectF shownPartInScene(const QQuickItem* item)
{
    QRectF shown = item->mapRectToScene(item->boundingRect());
    for (const QQuickItem* up = item->parentItem(); up && !shown.isEmpty(); up = up->parentItem())
        if (up->clip())
            shown &= up->mapRectToScene(up->clipRect());
    return shown;
}

class DiskAccessibleItem final : public QAccessibleQuickItem {
public:
    explicit DiskAccessibleItem(QQuickItem* item) : QAccessibleQuickItem(item)
    {
        // Qt's accessible name of a field is empty while its password flag is up (Qt raises it
        // for a field that shows bullets): the flag is lowered again, so a password field has a
        // name; its text is kept from the bus below. Later: the interface of an item is made
        // while the item itself is, before its accessible properties exist.
        if (item->inherits("QQuickTextInput"))
            QMetaObject::invokeMethod(
                item, [field = QPointer<QQuickItem>(item)] { keepNamed(field); },
                Qt::QueuedConnection);
        // The items a modal popup covers change with it; tools that keep what they were told
        // hear of it.
        if (popupOf(item)) {
            QObject::connect(item, &QQuickItem::visibleChanged, item, [item] {
                if (!QAccessible::isActive() || !popupOf(item) ||
                    !popupOf(item)->property("modal").toBool() || !item->window())
                    return;
                tellCoveredChanged(item->window()->contentItem(), overlayOf(item->window()));
            });
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (diskItemIsCoveredBySheet(item()))
            state.invisible = true;
        // Qt tells a disabled control as enabled.
        if (!item()->isEnabled())
            state.disabled = true;
        if (const QObject* popup = popupOf(item()))
            state.modal = popup->property("modal").toBool();
        if (item()->inherits("QQuickTextInput"))
            state.passwordEdit = diskItemHidesItsText(item());
        // Qt tells an item scrolled out of its list as showing, where nothing of it is drawn
        // (and a click lands on whatever is drawn there). An item without a size is left alone.
        if (!state.invisible && !item()->boundingRect().isEmpty() &&
            shownPartInScene(item()).isEmpty())
            state.offscreen = true;
        return state;
    }

    // Where the item is drawn: Qt tells the whole item also where its list cuts part of it off,
    // and the middle of what it tells may lie outside the list.
    QRect rect() const override
    {
        const QRect told = QAccessibleQuickItem::rect();
        const QRectF whole = item()->mapRectToScene(item()->boundingRect());
        const QRectF shown = shownPartInScene(item());
        if (told.isEmpty() || whole.isEmpty() || shown.isEmpty() || shown == whole)
            return told;
        // The scene's coordinates and those told (the screen's) differ by a shift and a scale.
        const qreal scaleX = told.width() / whole.width();
        const qreal scaleY = told.height() / whole.height();
        return QRectF(told.x() + (shown.x() - whole.x()) * scaleX,
                      told.y() + (shown.y() - whole.y()) * scaleY, shown.width() * scaleX,
                      shown.height() * scaleY)
            .toRect();
    }

    // A popup is drawn inside its window, with the window's other controls: a pane of it. As a
    // dialog, the bus took it for a window of its own and told the places of its controls
    // within their window from the popup's corner.
    QAccessible::Role role() const override
    {
        const QAccessible::Role role = QAccessibleQuickItem::role();
        return role == QAccessible::Dialog && popupOf(item()) ? QAccessible::Pane : role;
    }

    QString text(QAccessible::Text which) const override
    {
        if (diskItemHidesItsText(item())) {
            // Qt tells what was typed in a password field.
            if (which == QAccessible::Value)
                return item()->property("displayText").toString();
        }
        return QAccessibleQuickItem::text(which);
    }
};

QAccessibleInterface* makeAccessibleItem(const QString&, QObject* object)
{
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item)
        return nullptr;
    // A popup's page is always told (as Qt tells every page); another page keeps Qt's own
    // account, which orders its header, content and footer.
    if (popupOf(item))
        return new DiskAccessibleItem(item);
    if (!QQuickItemPrivate::get(item)->isAccessible || item->inherits("QQuickPage"))
        return nullptr;
    return new DiskAccessibleItem(item);
}

} // namespace

bool installDiskAccessibleItems()
{
    static const bool installed = [] {
        // Its items are Qt Quick's own accounts, read and changed through Qt's inner state.
        if (!diskRunsOnCheckedQt())
            return false;
        QAccessible::installFactory(&makeAccessibleItem);
        return true;
    }();
    return installed;
}

bool diskItemIsCoveredBySheet(const QQuickItem* item)
{
    if (!item)
        return false;
    for (const QQuickItem* up = item; up; up = up->parentItem())
        if (up->inherits("QQuickOverlay"))
            return false; // in a popup, or the popups' dimming
    const QQuickItem* overlay = overlayOf(item->window());
    if (!overlay)
        return false;
    const QList<QQuickItem*> drawn = overlay->childItems();
    return std::any_of(drawn.begin(), drawn.end(),
                       [](const QQuickItem* child) { return isOpenModalPopup(child); });
}

bool diskItemHidesItsText(const QQuickItem* item)
{
    // QQuickTextInput::Normal is 0; NoEcho shows nothing, Password bullets, PasswordEchoOnEdit
    // bullets but while it is edited.
    return item && item->inherits("QQuickTextInput") && item->property("echoMode").toInt() != 0;
}
