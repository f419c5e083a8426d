#pragma once

#include <QDir>
#include <QStorageInfo>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace vexa::test {

// The keepers of mount namespaces that cannot be checked (another user's FIFO bound over the nsfs
// file that keeps one) planted on this machine on purpose by whoever runs the suite beside them,
// named in VEXA_TEST_UNCHECKED_NAMESPACES (separated by ':'); none otherwise. A test that looks at
// the whole machine expects exactly these to be named as unchecked: the product's own look at the
// machine is never what it is checked against.
inline QStringList plantedUncheckedKeepers()
{
    return QString::fromLocal8Bit(qgetenv("VEXA_TEST_UNCHECKED_NAMESPACES"))
        .split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

// The planted keepers a lock scan of `target` names: only a mount point is looked for in other
// namespaces.
inline QStringList plantedUncheckedKeepersFor(const QString& target)
{
    const QString path = QDir::cleanPath(target);
    return QStorageInfo(path).rootPath() == path ? plantedUncheckedKeepers() : QStringList();
}

// The lines the lock screen names them with, in English.
inline QStringList plantedUncheckedLines(const QString& target)
{
    QStringList lines;
    for (const QString& keeper : plantedUncheckedKeepersFor(target))
        lines << QStringLiteral("could not check the mount namespace kept at ") + keeper;
    return lines;
}

} // namespace vexa::test
