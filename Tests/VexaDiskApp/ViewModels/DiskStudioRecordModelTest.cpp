/*
 * Drives the record model through pairs of row lists and checks both what it announces and what it
 * ends up holding. Short text specs are turned into row maps, the model is filled with the first
 * list, and a recorder is attached to its signals before the second list is set. The recorded
 * signals are compared as text, in order, so a correct end state reached through the wrong
 * announcements still fails.
 */
#include "ViewModels/DiskStudioRecordModel.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Rows written as "id" or "id=value"; a row without identity as "=value".
QList<QVariantMap> rows(const QStringList& specs)
{
    QList<QVariantMap> out;
    for (const QString& spec : specs) {
        // A spec without "=" splits into one part, so value(1) falls back to an empty string: "a"
        // gives id "a" with an empty value, while "=1" gives an empty first part and value "1".
        const QStringList parts = spec.split(u'=');
        QVariantMap row{{u"value"_s, parts.value(1)}};
        // A row without identity lacks the id key altogether, rather than holding an empty id.
        if (!parts[0].isEmpty())
            row.insert(u"id"_s, parts[0]);
        out << row;
    }
    return out;
}

// What a view hears from the model, one line per signal.
struct Heard {
    QStringList lines;
    // Kept apart from the lines, so the cases don't fix where countChanged falls among the row
    // signals.
    int counts = 0;

    // The connections capture this object and have no context object to end them, so the model
    // must not emit these signals once the recorder is gone.
    explicit Heard(DiskStudioRecordModel& model)
    {
        const auto range = [](const char* what, int first, int last) {
            return QString::fromLatin1(what) + u' ' + QString::number(first) + u'-' +
                   QString::number(last);
        };
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this, range](const QModelIndex&, int first, int last) {
                             lines << range("insert", first, last);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this, range](const QModelIndex&, int first, int last) {
                             lines << range("remove", first, last);
                         });
        // Qt gives the destination as the row the moved ones go in front of, numbered before the
        // move: "move 2-2 to 1" puts c ahead of b.
        QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                         [this, range](const QModelIndex&, int first, int last, const QModelIndex&,
                                       int to) {
                             lines << range("move", first, last) + u" to "_s + QString::number(to);
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this, range](const QModelIndex& from, const QModelIndex& to) {
                             lines << range("change", from.row(), to.row());
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset,
                         [this] { lines << u"reset"_s; });
        QObject::connect(&model, &DiskStudioRecordModel::countChanged, [this] { ++counts; });
    }
};

} // namespace

// A rescan announces what happened to each row by its identity, so that a view keeps the
// delegates of the rows that stayed: never a reset, never a change of a row that did not change.
TEST(DiskStudioRecordModel, AnnouncesEachRowByItsIdentity)
{
    struct Case {
        const char* what;
        QStringList before, after, heard;
    };
    // Row numbers hold at the moment of each signal. In the mixed case, removing b at 1 brings c
    // up to row 1, where its change is told, and d then goes in at 2.
    const Case cases[] = {
        {"nothing changed", {"a", "b"}, {"a", "b"}, {}},
        {"one came at the end", {"a", "b"}, {"a", "b", "c"}, {"insert 2-2"}},
        {"one came first", {"a", "b"}, {"c", "a", "b"}, {"insert 0-0"}},
        {"two came together", {"a", "d"}, {"a", "b", "c", "d"}, {"insert 1-2"}},
        {"one went", {"a", "b", "c"}, {"a", "c"}, {"remove 1-1"}},
        {"two neighbours went", {"a", "b", "c", "d"}, {"a", "d"}, {"remove 1-2"}},
        {"one changed", {"a", "b=1", "c"}, {"a", "b=2", "c"}, {"change 1-1"}},
        {"one went, one came, one changed",
         {"a", "b", "c=1"},
         {"a", "c=2", "d"},
         {"remove 1-1", "change 1-1", "insert 2-2"}},
        {"two changed places", {"a", "b", "c"}, {"a", "c", "b"}, {"move 2-2 to 1"}},
        {"a changed one changed places", {"a", "b=1"}, {"b=2", "a"}, {"move 1-1 to 0", "change 0-0"}},
        {"all new", {"a", "b"}, {"c", "d"}, {"remove 0-1", "insert 0-1"}},
        {"from none", {}, {"a", "b"}, {"insert 0-1"}},
        {"to none", {"a", "b"}, {}, {"remove 0-1"}},
        // Rows without an identity are one identity: matched in order.
        {"rows without identity grow", {"=1"}, {"=1", "=2"}, {"insert 1-1"}},
        {"rows without identity shrink", {"=1", "=2"}, {"=3"}, {"change 0-0", "remove 1-1"}},
    };
    for (const Case& c : cases) {
        // The order of the names matters: the role check below reads "value", the second one, at
        // Qt::UserRole + 1.
        DiskStudioRecordModel model({u"id"_s, u"value"_s});
        model.setRows(rows(c.before));
        // Attached only after the first fill, whose own signals would otherwise be recorded too.
        Heard heard(model);
        model.setRows(rows(c.after));
        EXPECT_EQ(heard.lines, c.heard) << c.what;
        EXPECT_EQ(model.rows(), rows(c.after)) << c.what;
        // Only a different size counts, and only once: "all new" removes two rows and inserts two,
        // yet expects no countChanged.
        EXPECT_EQ(heard.counts, c.before.size() != c.after.size() ? 1 : 0) << c.what;
        // What the roles read is what was set.
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(model.data(model.index(row), Qt::UserRole + 1),
                      rows(c.after)[row].value(u"value"_s))
                << c.what;
    }
}
