/*
 * Serves rows held as maps to a view by translating role numbers into map keys: a role is
 * Qt::UserRole plus the position of its name in roleNames_. Content enters only through setRows(),
 * which picks between updating rows in place and resetting the whole model.
 */
#include "VexaRowListModel.h"

VexaRowListModel::VexaRowListModel(QByteArrayList roleNames, QObject* parent)
    : QAbstractListModel(parent), roleNames_(std::move(roleNames))
{
}

int VexaRowListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant VexaRowListModel::data(const QModelIndex& index, int role) const
{
    // With the names "id" and "version", Qt::UserRole + 1 gives column 1 and so the key "version".
    // Built-in roles such as Qt::DisplayRole come out negative and yield an invalid value.
    const int column = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= rows_.size() || column < 0 ||
        column >= roleNames_.size())
        return {};
    return rows_.at(index.row()).value(QString::fromLatin1(roleNames_.at(column)));
}

QHash<int, QByteArray> VexaRowListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < roleNames_.size(); ++i)
        names.insert(Qt::UserRole + i, roleNames_.at(i));
    return names;
}

QVariant VexaRowListModel::value(int row, const QString& role) const
{
    if (row < 0 || row >= rows_.size())
        return {};
    return rows_.at(row).value(role);
}

void VexaRowListModel::setRows(QList<QVariantMap> rows)
{
    // The same number of rows: changed rows are updated in place, so that a view keeps its
    // delegates and its scroll position.
    if (rows.size() == rows_.size()) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows.at(i) == rows_.at(i))
                continue;
            // Stored before the signal, since a view may read the row again while handling it.
            rows_[i] = rows.at(i);
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    Q_EMIT countChanged();
}
