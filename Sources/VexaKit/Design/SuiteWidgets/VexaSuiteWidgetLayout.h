#pragma once

#include <QList>
#include <QMetaObject>
#include <QMetaProperty>
#include <QVariantList>
#include <QVariantMap>
#include <QtGlobal>

namespace detail {

// An adaptive grid: as many columns of at least `minimumWidth` as fit into `width` with
// `spacing` between them, and always one.
int adaptiveColumnCount(double width, double minimumWidth, double spacing);
// The width of one cell when `columns` columns share `width`.
double adaptiveCellWidth(double width, int columns, double spacing);

// The filled part of a progress track `trackWidth` wide: `fraction` (held within 0...1, no fill
// when it is not a number) of the track, but at least `minimumWidth` when anything is filled.
double progressFillWidth(double fraction, double trackWidth, double minimumWidth);

// A gadget's properties by name, the form in which views read it.
template <typename Gadget> QVariantMap gadgetMap(const Gadget& gadget)
{
    QVariantMap map;
    const QMetaObject& meta = Gadget::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        map.insert(QString::fromLatin1(meta.property(i).name()),
                   meta.property(i).readOnGadget(&gadget));
    return map;
}

template <typename Gadget> QVariantList gadgetList(const QList<Gadget>& gadgets)
{
    QVariantList list;
    for (const Gadget& gadget : gadgets)
        list << gadgetMap(gadget);
    return list;
}

} // namespace detail
