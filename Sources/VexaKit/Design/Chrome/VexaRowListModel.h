#pragma once

#include <QAbstractListModel>
#include <QByteArrayList>
#include <QList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// A list for a QML view whose rows are maps: each key named at construction is a role of the
// same name, so a delegate reads `model.title` for the row's "title". Rows are replaced as a
// whole (the views' lists are short and rebuilt on each reload); a new list of the same length
// updates the rows that differ in place.
class VexaRowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit VexaRowListModel(QByteArrayList roleNames, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(rows_.size()); }
    const QList<QVariantMap>& rows() const { return rows_; }
    // The value of `role` in row `row`; invalid outside the list.
    Q_INVOKABLE QVariant value(int row, const QString& role) const;
    void setRows(QList<QVariantMap> rows);

Q_SIGNALS:
    void countChanged();

private:
    QByteArrayList roleNames_;
    QList<QVariantMap> rows_;
};
