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
    const bool countChanges = rows.size() != rows_.size();
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}
