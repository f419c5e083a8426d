/*
 * Presents a lock scan as a flat list of rows for QML: one for each process up to a cap, with file
 * rows under the expanded ones. build() groups the records, setList() takes the result and
 * rebuild() turns it into rows_, whose entries are only positions in list_, so the two must change
 * together. data() resolves a position to text when a view asks for it. expanded_ decides which
 * holders get file rows and is keyed by process identity, so it survives a change of list.
 */
#include "ViewModels/LockProcessListModel.h"

#include "Utilities/VexaShownText.h"
#include "Views/Presenters/LockResolverPresenter.h"

#include <QHash>

namespace {

enum Role {
    // data() rejects roles outside kindRole to textRole, so a new role belongs between these two
    // and also needs a name in roleNames().
    kindRole = Qt::UserRole,
    idRole,
    processNameRole,
    symbolRole,
    isProtectedRole,
    isIndexOrPreviewRole,
    pidTextRole,
    countTextRole,
    descriptorTextRole,
    lockedPathRole,
    isExpandedRole,
    canExpandRole,
    textRole,
};

// What a row shows for a role it has no value of: the role's type stays the same on every row.
QVariant blank(int role)
{
    switch (role) {
    case isProtectedRole:
    case isIndexOrPreviewRole:
    case isExpandedRole:
    case canExpandRole:
        return false;
    default:
        return QString();
    }
}

// A pid can be reused by a later process, so the start time is part of the identity: pid 412 with
// start time 9000 gives "412@9000".
QString holderKey(const VolumeLockProcess& record)
{
    return QString::number(record.pid) + QLatin1Char('@') +
           QString::number(record.processStartTime);
}

} // namespace

std::shared_ptr<const LockProcessList>
LockProcessList::build(std::vector<VolumeLockProcess> records)
{
    auto list = std::make_shared<LockProcessList>();
    list->records = std::move(records);
    QHash<QPair<qint32, quint64>, int> holderOf;
    for (int i = 0; i < int(list->records.size()); ++i) {
        const VolumeLockProcess& record = list->records[std::size_t(i)];
        const auto key = qMakePair(record.pid, record.processStartTime);
        auto found = holderOf.constFind(key);
        // The first record of a process opens its holder, which fixes the holder's place and asks
        // for its protection once. Later records with the same key only add their index, so
        // build() never makes an empty holder and the model can rely on records.front().
        if (found == holderOf.constEnd()) {
            found = holderOf.insert(key, int(list->holders.size()));
            list->holders.push_back({{}, record.isProtectedSystemProcess()});
        }
        list->holders[std::size_t(*found)].records.push_back(i);
    }
    return list;
}

LockProcessListModel::LockProcessListModel(QObject* parent)
    : QAbstractListModel(parent), list_(std::make_shared<LockProcessList>())
{
}

int LockProcessListModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, and Qt expects a flat list to report 0 under a valid parent.
    return parent.isValid() ? 0 : int(rows_.size());
}

QHash<int, QByteArray> LockProcessListModel::roleNames() const
{
    return {{kindRole, "kind"},
            {idRole, "recordId"},
            {processNameRole, "processName"},
            {symbolRole, "symbol"},
            {isProtectedRole, "isProtected"},
            {isIndexOrPreviewRole, "isIndexOrPreview"},
            {pidTextRole, "pidText"},
            {countTextRole, "countText"},
            {descriptorTextRole, "descriptorText"},
            {lockedPathRole, "lockedPath"},
            {isExpandedRole, "isExpanded"},
            {canExpandRole, "canExpand"},
            {textRole, "text"}};
}

QVariant LockProcessListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size()) ||
        role < kindRole || role > textRole)
        return {};
    const Row row = rows_[std::size_t(index.row())];
    if (row.holder < 0) {
        // What the cap on holders leaves out.
        if (role == kindRole)
            return QStringLiteral("moreHolders");
        if (role != textRole)
            return blank(role);
        // rebuild() adds this row only when there are more holders than the cap, so the number is
        // positive: three holders past the cap give 3, and the loop adds up the records of those
        // three.
        const int hidden = int(list_->holders.size()) - LockResolverPresenter::kMaxHolderRows;
        int files = 0;
        for (std::size_t h = LockResolverPresenter::kMaxHolderRows; h < list_->holders.size(); ++h)
            files += int(list_->holders[h].records.size());
        return LockResolverPresenter::moreHoldersText(hidden, files, language_);
    }
    const LockProcessList::Holder& holder = list_->holders[std::size_t(row.holder)];
    if (row.file == -2) {
        if (role == kindRole)
            return QStringLiteral("moreFiles");
        if (role != textRole)
            return blank(role);
        return LockResolverPresenter::moreFilesText(
            int(holder.records.size()) - LockResolverPresenter::kMaxFileRowsPerHolder, language_);
    }
    // The first record stands for the whole process: the holder row takes its id, name and
    // expansion key from it.
    const VolumeLockProcess& first = list_->records[std::size_t(holder.records.front())];
    if (row.file >= 0) {
        const VolumeLockProcess& record =
            list_->records[std::size_t(holder.records[std::size_t(row.file)])];
        switch (role) {
        case kindRole:
            return QStringLiteral("file");
        case idRole:
            return record.id();
        case descriptorTextRole:
            return LockResolverPresenter::descriptorText(record.fileDescriptor);
        case lockedPathRole:
            return vexaShownText(record.lockedPath);
        default:
            return blank(role);
        }
    }
    // The count passed is that of all the holder's records, not of the file rows that fit under
    // the cap.
    const auto presented = LockResolverPresenter::holderRow(first, holder.isProtected,
                                                            int(holder.records.size()), language_);
    switch (role) {
    case kindRole:
        return QStringLiteral("holder");
    case idRole:
        return first.id();
    case processNameRole:
        return vexaShownText(first.processName);
    case symbolRole:
        return presented.symbol;
    case isProtectedRole:
        return presented.isProtected;
    case isIndexOrPreviewRole:
        return presented.isIndexOrPreview;
    case pidTextRole:
        return presented.pidText;
    case countTextRole:
        return presented.fileCountText;
    case lockedPathRole:
        // Its one file; several show when it is expanded.
        return holder.records.size() == 1 ? vexaShownText(first.lockedPath) : QString();
    case canExpandRole:
        return holder.records.size() > 1;
    case isExpandedRole:
        return expanded_.contains(holderKey(first));
    default:
        return blank(role);
    }
}

// The answer depends on expanded_ at the moment of the call; toggleExpanded() uses this to get the
// rows before and after a change. The holder's own row comes first in either state.
std::vector<LockProcessListModel::Row> LockProcessListModel::rowsOf(int holder) const
{
    std::vector<Row> rows{{holder, -1}};
    const LockProcessList::Holder& h = list_->holders[std::size_t(holder)];
    if (!expanded_.contains(holderKey(list_->records[std::size_t(h.records.front())])))
        return rows;
    const int files = int(h.records.size());
    // A holder with two files more than the cap gets file rows up to the cap and then one closing
    // row, which data() counts as 2.
    const int shown = std::min(files, LockResolverPresenter::kMaxFileRowsPerHolder);
    for (int f = 0; f < shown; ++f)
        rows.push_back({holder, f});
    if (shown < files)
        rows.push_back({holder, -2});
    return rows;
}

// Sends no model signals itself, so it has to run inside a reset, as it does in setList().
void LockProcessListModel::rebuild()
{
    rows_.clear();
    const int holders = int(list_->holders.size());
    for (int h = 0; h < std::min(holders, LockResolverPresenter::kMaxHolderRows); ++h) {
        const std::vector<Row> rows = rowsOf(h);
        rows_.insert(rows_.end(), rows.begin(), rows.end());
    }
    if (holders > LockResolverPresenter::kMaxHolderRows)
        rows_.push_back({-1, -1});
}

void LockProcessListModel::setList(std::shared_ptr<const LockProcessList> list)
{
    const int before = count();
    // Only keys found in the new list are carried over, so ended processes do not pile up in
    // expanded_. This reads `list`, which must not be null, before it is moved from below.
    QSet<QString> kept;
    for (const LockProcessList::Holder& holder : list->holders) {
        const QString key = holderKey(list->records[std::size_t(holder.records.front())]);
        if (expanded_.contains(key))
            kept.insert(key);
    }
    // The list, the expansion set and the rows change between the two reset calls, so no view
    // reads old rows against the new list.
    beginResetModel();
    list_ = std::move(list);
    expanded_ = std::move(kept);
    rebuild();
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

void LockProcessListModel::setLanguage(VexaLanguage language)
{
    if (language == language_)
        return;
    language_ = language;
    // An empty model has no first or last index to report. The language changes only what rows
    // say, not which rows exist, so no reset is needed; naming no roles marks them all as changed.
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0), index(count() - 1));
}

void LockProcessListModel::toggleExpanded(int row)
{
    if (row < 0 || row >= count() || rows_[std::size_t(row)].holder < 0 ||
        rows_[std::size_t(row)].file != -1)
        return;
    const int holder = rows_[std::size_t(row)].holder;
    const QString key =
        holderKey(list_->records[std::size_t(list_->holders[std::size_t(holder)].records.front())]);
    // Taken while the key is still in place, so for an expanded holder it has exactly the rows now
    // in rows_.
    const std::vector<Row> shown = rowsOf(holder);
    if (expanded_.remove(key)) {
        if (shown.size() > 1) {
            // The holder's own row stays: at row 4 with three file rows, shown.size() is 4 and
            // rows 5 to 7 go.
            beginRemoveRows({}, row + 1, row + int(shown.size()) - 1);
            rows_.erase(rows_.begin() + row + 1, rows_.begin() + row + int(shown.size()));
            endRemoveRows();
        }
    } else {
        // The key must be in before rowsOf() is called again, or it would return the holder's row
        // alone.
        expanded_.insert(key);
        const std::vector<Row> rows = rowsOf(holder);
        if (rows.size() > 1) {
            beginInsertRows({}, row + 1, row + int(rows.size()) - 1);
            rows_.insert(rows_.begin() + row + 1, rows.begin() + 1, rows.end());
            endInsertRows();
        }
    }
    // Rows came or went only below `row`, so its index still points at the same holder.
    Q_EMIT dataChanged(index(row), index(row), {isExpandedRole});
    Q_EMIT countChanged();
}
