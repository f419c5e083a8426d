/*
 * Holds the records as maps and serves a field by turning its role number into a name and looking
 * that up in the row's map. setRows() takes a complete new list and edits the held one in place:
 * it drops vanished identities, then walks the new order to insert, move or update, and last trims
 * surplus duplicates. Each change of structure sits between its begin and end calls, which
 * attached views need to stay in step.
 */
#include "ViewModels/DiskStudioRecordModel.h"

#include <QSet>

DiskStudioRecordModel::DiskStudioRecordModel(const QStringList& roleNames, QObject* parent)
    : QAbstractListModel(parent)
{
    for (int i = 0; i < roleNames.size(); ++i)
        roles_.insert(Qt::UserRole + i, roleNames[i].toUtf8());
}

const QStringList& DiskStudioRecordModel::wholeRecordRoles()
{
    static const QStringList roles{QStringLiteral("id"), QStringLiteral("modelData")};
    return roles;
}

QVariantMap DiskStudioRecordModel::wholeRecordRow(const QString& id, const QVariantMap& record)
{
    return {{wholeRecordRoles()[0], id}, {wholeRecordRoles()[1], record}};
}

int DiskStudioRecordModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant DiskStudioRecordModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size())
        return {};
    // A role outside the list, such as Qt::DisplayRole, gives an invalid value, as does a field
    // the row's map lacks.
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
    const qsizetype countBefore = rows_.size();
    // Rows without an "id" share the empty text as their identity.
    const auto key = [&id](const QVariantMap& row) { return row.value(id).toString(); };

    // Rows whose identity is gone, each run of neighbours in one removal.
    QSet<QString> kept;
    for (const QVariantMap& row : rows)
        kept.insert(key(row));
    // Going from the back keeps the positions still to be checked valid. With A B C D held and A D
    // wanted, D stays, then rows 1 to 2 go in one removal.
    for (qsizetype end = rows_.size(); end > 0;) {
        if (kept.contains(key(rows_[end - 1]))) {
            --end;
            continue;
        }
        qsizetype first = end - 1;
        while (first > 0 && !kept.contains(key(rows_[first - 1])))
            --first;
        beginRemoveRows({}, int(first), int(end - 1));
        rows_.remove(first, end - first);
        endRemoveRows();
        end = first;
    }

    // Then row by row: the same identity stays (announced when it changed), one further down
    // moves up, new ones are inserted, each run of neighbours at once.
    const auto findFrom = [&](qsizetype from, const QString& wanted) {
        while (from < rows_.size() && key(rows_[from]) != wanted)
            ++from;
        return from;
    };
    // Before each pass, the held rows below i already equal the new ones, so searches start at i
    // and a repeated identity takes the next unused row.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const qsizetype from = findFrom(i, key(rows[i]));
        if (from == rows_.size()) {
            qsizetype end = i + 1;
            while (end < rows.size() && findFrom(i, key(rows[end])) == rows_.size())
                ++end;
            beginInsertRows({}, int(i), int(end - 1));
            for (qsizetype n = i; n < end; ++n)
                rows_.insert(n, rows[n]);
            endInsertRows();
            i = end - 1;
            continue;
        }
        if (from != i) {
            // The search began at i and i itself did not match, so this moves a row up, as
            // beginMoveRows needs for a target of i.
            beginMoveRows({}, int(from), int(from), {}, int(i));
            rows_.move(from, i);
            endMoveRows();
        }
        if (rows_[i] != rows[i]) {
            rows_[i] = rows[i];
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
    }
    // Rows left over of a repeated identity.
    if (rows_.size() > rows.size()) {
        // With A A held and A wanted, the first A is matched and the second is cut here.
        beginRemoveRows({}, int(rows.size()), int(rows_.size() - 1));
        rows_.resize(rows.size());
        endRemoveRows();
    }
    // Compares only the totals, so one removal plus one insertion sends no count change.
    if (rows_.size() != countBefore)
        Q_EMIT countChanged();
}
