#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QVariantMap>

// A list of records for the views: one row per record, each field of the record a named role
// (Qt::UserRole + its position in the role list). Rows are known by their identity (their "id"
// field): setRows() announces what happened to each, a row gone as a removal, a new one as an
// insertion, one that went elsewhere as a move and one whose fields changed as a change of that
// row alone, so that a view keeps the delegates of the rows that stayed.
class DiskStudioRecordModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit DiskStudioRecordModel(const QStringList& roleNames, QObject* parent = nullptr);

    // The roles of a list whose delegates read each record as one value, `modelData`, beside
    // its identity, `id`; and such a row.
    static const QStringList& wholeRecordRoles();
    static QVariantMap wholeRecordRow(const QString& id, const QVariantMap& record);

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
