#pragma once

#include "Localization/VexaLanguage.h"
#include "Models/VolumeLockProcess.h"

#include <QAbstractListModel>
#include <QSet>
#include <memory>
#include <vector>

// A lock scan's records grouped by the process that holds them. Built off the GUI thread
// (build() reads each process's protection from /proc once) and then only read.
struct LockProcessList {
    struct Holder {
        std::vector<int> records; // indexes into `records`, in the scan's order
        bool isProtected = false;
    };
    std::vector<VolumeLockProcess> records;
    // In the order of each holder's first record (the scan's order: unprotected first, then
    // by name).
    std::vector<Holder> holders;

    // Groups the records by process (pid and start time).
    static std::shared_ptr<const LockProcessList> build(std::vector<VolumeLockProcess> records);
};

// The lock resolver's rows: one per holder, its files below it only while it is expanded, and
// no more rows than the caps of LockResolverPresenter allow; a closing row says what they
// leave out. A new list arrives in one reset; expanding or collapsing a holder inserts or
// removes its rows only, so the list keeps its place.
//
// Roles: kind ("holder", "file", "moreFiles", "moreHolders"), recordId (a holder's: its first
// record's), processName, symbol, isProtected, isIndexOrPreview, pidText, countText,
// descriptorText, lockedPath (a holder's only when it holds one file), canExpand (it holds
// several), isExpanded, text (of the closing rows).
class LockProcessListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit LockProcessListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(rows_.size()); }

    // Holders that were expanded stay expanded when they are in the new list too.
    void setList(std::shared_ptr<const LockProcessList> list);
    const LockProcessList& list() const { return *list_; }
    void setLanguage(VexaLanguage language);

    // Shows or hides the files of the holder on `row`; other rows do nothing.
    Q_INVOKABLE void toggleExpanded(int row);

Q_SIGNALS:
    void countChanged();

private:
    struct Row {
        int holder = -1; // -1: the closing row for holders left out
        int file = -1;   // position in the holder's records; -1: the holder; -2: files left out
    };
    std::vector<Row> rowsOf(int holder) const;
    void rebuild();

    std::shared_ptr<const LockProcessList> list_;
    std::vector<Row> rows_;
    QSet<QString> expanded_; // holder identities (pid and start time)
    VexaLanguage language_ = VexaLanguage::en;
};
