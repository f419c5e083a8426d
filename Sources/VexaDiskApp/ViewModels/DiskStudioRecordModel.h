#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QVariantMap>

// A list of records for the views: one row per record, each field of the record a named role
// (Qt::UserRole + its position in the role list). The rows are replaced as a whole; when the
// new rows have the same identities (their "id" field) in the same order, only the rows that
// changed are announced, so a view keeps its place.
class DiskStudioRecordModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit DiskStudioRecordModel(const QStringList& roleNames, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(rows_.size()); }
    // The record of a row as a whole; empty outside the list.
    Q_INVOKABLE QVariantMap get(int row) const;

    const QList<QVariantMap>& rows() const { return rows_; }
    void setRows(const QList<QVariantMap>& rows);

Q_SIGNALS:
    void countChanged();

private:
    QHash<int, QByteArray> roles_;
    QList<QVariantMap> rows_;
};
