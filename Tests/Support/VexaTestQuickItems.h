#pragma once

#include <QQuickItem>
#include <QString>

namespace vexa::test {

// The first item named `name` in `item`'s tree, `item` included (the item tree holds the
// delegates of repeaters, and a window's popups sit under its overlay item).
inline QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace vexa::test
