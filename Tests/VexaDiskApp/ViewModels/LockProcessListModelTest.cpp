#include "ViewModels/LockProcessListModel.h"

#include "Views/Presenters/LockResolverPresenter.h"

#include "DiskStudioTestKit.h"
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

VolumeLockProcess file(qint32 pid, const QString& name, int fd)
{
    return VolumeLockProcess(
        pid, name, QStringLiteral("/usr/bin/") + name, QString::number(fd) + QLatin1Char('r'),
        QStringLiteral("/media/me/USB/f") + QString::number(fd), QStringLiteral("me"), 77);
}

// `holders` processes (pids 4000000..., none running) holding `files` files each.
std::vector<VolumeLockProcess> busy(int holders, int files)
{
    std::vector<VolumeLockProcess> records;
    for (int h = 0; h < holders; ++h)
        for (int f = 0; f < files; ++f)
            records.push_back(file(4000000 + h, QStringLiteral("worker"), f));
    return records;
}

QVariant role(const LockProcessListModel& model, int row, const char* name)
{
    return model.data(model.index(row), model.roleNames().key(name));
}

QStringList kinds(const LockProcessListModel& model)
{
    QStringList list;
    for (int row = 0; row < model.count(); ++row)
        list.append(role(model, row, "kind").toString());
    return list;
}

} // namespace

TEST(LockProcessList, GroupsEveryRecordUnderItsProcessInTheScansOrder)
{
    // (No process runs with these pids: only pid 1 is protected.)
    // A process's records need not stand together; the holders keep the order of their
    // first record, and a reused pid with another start time is another process.
    std::vector<VolumeLockProcess> records = {
        file(4000020, QStringLiteral("bash"), 1), file(4000030, QStringLiteral("vim"), 2),
        file(4000020, QStringLiteral("bash"), 3), file(1, QStringLiteral("systemd"), 4)};
    VolumeLockProcess reused = file(4000030, QStringLiteral("vim"), 5);
    reused.processStartTime = 99;
    records.push_back(reused);
    const auto list = LockProcessList::build(records);
    ASSERT_EQ(list->records, records);
    ASSERT_EQ(list->holders.size(), 4u);
    EXPECT_EQ(list->holders[0].records, (std::vector<int>{0, 2}));
    EXPECT_EQ(list->holders[1].records, (std::vector<int>{1}));
    EXPECT_EQ(list->holders[2].records, (std::vector<int>{3}));
    EXPECT_EQ(list->holders[3].records, (std::vector<int>{4}));
    EXPECT_FALSE(list->holders[0].isProtected);
    EXPECT_TRUE(list->holders[2].isProtected);
    EXPECT_TRUE(LockProcessList::build({})->holders.empty());
}

TEST(LockProcessListModel, ShowsProcessesAndTheirFilesOnlyOnDemandWithinTheCaps)
{
    using namespace LockResolverPresenter;
    LockProcessListModel model;
    vexa::test::studio::SignalCount resets(&model, &QAbstractItemModel::modelReset);
    // 40 holders × 500 files: 20,000 records, one row per holder.
    model.setList(LockProcessList::build(busy(40, 500)));
    EXPECT_EQ(resets.size(), 1);
    ASSERT_EQ(model.count(), 40);
    EXPECT_EQ(role(model, 0, "kind").toString(), QStringLiteral("holder"));
    EXPECT_EQ(role(model, 0, "countText").toString(), QStringLiteral("500 open files"));
    EXPECT_TRUE(role(model, 0, "canExpand").toBool());
    EXPECT_EQ(role(model, 0, "lockedPath").toString(), QString()) << "several files: none named";
    EXPECT_EQ(role(model, 0, "recordId").toString(), model.list().records[0].id());

    // Expanding inserts the capped files and a row for the rest, right below the holder.
    vexa::test::studio::SignalCount inserted(&model, &QAbstractItemModel::rowsInserted);
    model.toggleExpanded(1);
    EXPECT_EQ(resets.size(), 1);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(model.count(), 40 + kMaxFileRowsPerHolder + 1);
    EXPECT_TRUE(role(model, 1, "isExpanded").toBool());
    EXPECT_FALSE(role(model, 0, "isExpanded").toBool());
    EXPECT_EQ(role(model, 2, "kind").toString(), QStringLiteral("file"));
    EXPECT_EQ(role(model, 2, "descriptorText").toString(), QStringLiteral("FD: 0r"));
    EXPECT_EQ(role(model, 2, "lockedPath").toString(), QStringLiteral("/media/me/USB/f0"));
    const int more = 2 + kMaxFileRowsPerHolder;
    EXPECT_EQ(role(model, more, "kind").toString(), QStringLiteral("moreFiles"));
    EXPECT_EQ(role(model, more, "text").toString(),
              moreFilesText(500 - kMaxFileRowsPerHolder, VexaLanguage::en));
    EXPECT_EQ(role(model, more + 1, "kind").toString(), QStringLiteral("holder"));
    // Only holder rows expand.
    model.toggleExpanded(2);
    model.toggleExpanded(more);
    EXPECT_EQ(model.count(), 40 + kMaxFileRowsPerHolder + 1);

    // The language follows without rebuilding the rows.
    model.setLanguage(VexaLanguage::tr);
    EXPECT_EQ(role(model, 0, "countText").toString(), QString::fromUtf8("500 açık dosya"));
    EXPECT_EQ(resets.size(), 1);

    // A new scan keeps an expanded holder open when it is still there.
    model.setList(LockProcessList::build(busy(2, 3)));
    EXPECT_EQ(kinds(model),
              (QStringList{u"holder"_s, u"holder"_s, u"file"_s, u"file"_s, u"file"_s}));
    vexa::test::studio::SignalCount removed(&model, &QAbstractItemModel::rowsRemoved);
    model.toggleExpanded(1);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(model.count(), 2);

    // Beyond the cap on holders one row tells how many processes and files are not listed.
    model.setList(LockProcessList::build(busy(kMaxHolderRows + 3, 2)));
    ASSERT_EQ(model.count(), kMaxHolderRows + 1);
    EXPECT_EQ(role(model, kMaxHolderRows, "kind").toString(), QStringLiteral("moreHolders"));
    EXPECT_EQ(role(model, kMaxHolderRows, "text").toString(),
              moreHoldersText(3, 6, VexaLanguage::tr));
}

TEST(LockProcessListModel, EveryRowGivesEveryRoleInItsOwnType)
{
    // A delegate with typed properties takes every role of every row: a missing value would
    // be assigned as undefined.
    LockProcessListModel model;
    auto records = busy(LockResolverPresenter::kMaxHolderRows + 1,
                        LockResolverPresenter::kMaxFileRowsPerHolder + 1);
    records.push_back(file(1, QStringLiteral("systemd"), 9));
    model.setList(LockProcessList::build(std::move(records)));
    model.toggleExpanded(0);
    const QStringList seen = kinds(model);
    for (const char* kind : {"holder", "file", "moreFiles", "moreHolders"})
        EXPECT_TRUE(seen.contains(QLatin1String(kind))) << kind;
    const auto names = model.roleNames();
    for (int row = 0; row < model.count(); ++row)
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            const QVariant value = model.data(model.index(row), it.key());
            const bool isBool = it.value().startsWith("is") || it.value() == "canExpand";
            EXPECT_EQ(value.metaType(),
                      isBool ? QMetaType::fromType<bool>() : QMetaType::fromType<QString>())
                << row << " " << it.value().constData();
        }
}
