#include "ViewModels/DiskStudioRecordModel.h"

DiskStudioRecordModel::DiskStudioRecordModel(const QStringList& roleNames, QObject* parent)
    : QAbstractListModel(parent)
{
    for (int i = 0; i < roleNames.size(); ++i)
        roles_.insert(Qt::UserRole + i, roleNames[i].toUtf8());
}

int DiskStudioRecordModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant DiskStudioRecordModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size())
        return {};
    const auto name = roles_.constFind(role);
    if (name == roles_.constEnd())
        return {};
    return rows_[index.row()].value(QString::fromUtf8(*name));
}

QHash<int, QByteArray> DiskStudioRecordModel::roleNames() const
{
    return roles_;
}

QVariantMap DiskStudioRecordModel::get(int row) const
{
    return row >= 0 && row < rows_.size() ? rows_[row] : QVariantMap();
}

void DiskStudioRecordModel::setRows(const QList<QVariantMap>& rows)
{
    const QString id = QStringLiteral("id");
    bool sameIdentities = rows.size() == rows_.size();
    for (qsizetype i = 0; sameIdentities && i < rows.size(); ++i)
        sameIdentities = rows[i].value(id) == rows_[i].value(id);
    if (!sameIdentities) {
        const bool countChanges = rows.size() != rows_.size();
        beginResetModel();
        rows_ = rows;
        endResetModel();
        if (countChanges)
            Q_EMIT countChanged();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] == rows_[i])
            continue;
        rows_[i] = rows[i];
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}
