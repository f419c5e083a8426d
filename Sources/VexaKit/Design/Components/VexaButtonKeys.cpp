#include "VexaButtonKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

void VexaButtonKeys::install()
{
    // One filter for the application object there is (a test may make another one later).
    static QPointer<VexaButtonKeys> installed;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || (installed && installed->parent() == application))
        return;
    installed = new VexaButtonKeys(application);
    application->installEventFilter(installed);
}

int VexaButtonKeys::buttonKey(const QKeyEvent& event)
{
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter)
        return 0;
    return (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier ? Qt::Key_Space : 0;
}

bool VexaButtonKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const int replacement = buttonKey(*key);
    if (!replacement)
        return false;
    // Only the button that has the keyboard itself, not one around the item that has it.
    auto* item = qobject_cast<QQuickItem*>(watched);
    if (!item || !item->inherits("QQuickAbstractButton") || !item->isEnabled() ||
        !item->window() || item->window()->activeFocusItem() != item)
        return false;
    QKeyEvent space(key->type(), replacement, Qt::NoModifier, key->nativeScanCode(),
                    key->nativeVirtualKey(), key->nativeModifiers(), QStringLiteral(" "),
                    key->isAutoRepeat(), key->count(), key->device());
    QCoreApplication::sendEvent(item, &space);
    // What the button leaves goes on to the items around it, as the key itself would.
    key->setAccepted(space.isAccepted());
    return true;
}
