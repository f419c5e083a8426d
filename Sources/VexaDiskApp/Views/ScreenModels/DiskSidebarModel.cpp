/*
 * Gathers a few counts and flags from the view model into one facts record, from which the
 * presenter makes the sidebar's buttons and summary rows. The two list models live as long as this
 * object and receive new rows on each rebuild. The actions go the other way: they change the view
 * model, whose signals then bring the rebuild.
 */
#include "Views/ScreenModels/DiskSidebarModel.h"

#include "Views/Presenters/DiskSidebarPresenter.h"
#include "Views/ScreenModels/DiskLanguageChoice.h"

#include "ViewModels/DiskStudioRecordModel.h"
#include "ViewModels/DiskStudioViewModel.h"

namespace P = DiskSidebarPresenter;

DiskSidebarModel::DiskSidebarModel(QObject* parent)
    : DiskScreenModel(parent),
      navItems_(new DiskStudioRecordModel(DiskStudioRecordModel::wholeRecordRoles(), this)),
      summaryRows_(new DiskStudioRecordModel(DiskStudioRecordModel::wholeRecordRoles(), this))
{
    rebuild();
}

QAbstractListModel* DiskSidebarModel::navItems() const
{
    return navItems_;
}

QAbstractListModel* DiskSidebarModel::summaryRows() const
{
    return summaryRows_;
}

// A fact added to rebuild() needs its signal here as well, or the sidebar goes on showing the old
// value.
void DiskSidebarModel::observe(DiskStudioViewModel& vm)
{
    rebuildOn(vm, &DiskStudioViewModel::activeTabChanged);
    rebuildOn(vm, &DiskStudioViewModel::settingsChanged);
    rebuildOn(vm, &DiskStudioViewModel::physicalDisksChanged);
    rebuildOn(vm, &DiskStudioViewModel::lockProcessesChanged);
    rebuildOn(vm, &DiskStudioViewModel::smartReportsChanged);
}

void DiskSidebarModel::rebuild()
{
    const VexaLanguage language = this->language();
    // Without a view model the facts keep their defaults, and the buttons and rows are still built
    // from them.
    P::SidebarFacts facts;
    if (const DiskStudioViewModel* vm = viewModel()) {
        facts.activeTab = vm->activeTab();
        facts.visibleDiskCount = int(vm->visibleDisks().size());
        facts.lockProcessCount = int(vm->lockProcesses().size());
        // The score is set only when there is a report, so a missing report stays distinct from a
        // measured score.
        if (const std::optional<NVMeSmartReport> report = vm->primaryNVMeReport())
            facts.primaryHealthScore = report->healthScore();
        facts.externalDiskCount = int(vm->externalDisks().size());
        facts.mountedVolumeCount = int(vm->allMountedVolumes().size());
        facts.ntfsReadOnlyCount = int(vm->ntfsReadOnlyVolumes().size());
        facts.autoEjectBeforeSleep = vm->autoEjectBeforeSleep();
    }
    // A button is known by its workspace, a summary row by its place.
    QList<QVariantMap> items, rows;
    // rows.size() is read before the append, so the summary rows get the keys "0", "1", "2" in
    // order.
    for (const P::NavItem& item : P::navItems(facts, language))
        items << DiskStudioRecordModel::wholeRecordRow(rawValue(item.tab), P::navItemRecord(item));
    for (const P::SummaryRow& row : P::summaryRows(facts, language))
        rows << DiskStudioRecordModel::wholeRecordRow(QString::number(rows.size()),
                                                      P::summaryRowRecord(row));
    navItems_->setRows(items);
    summaryRows_->setRows(rows);
    update(summaryTitle_, P::summaryTitle(language), &DiskSidebarModel::summaryChanged);
}

void DiskSidebarModel::select(const QString& tab)
{
    if (DiskStudioViewModel* vm = viewModel())
        vm->setActiveTabId(tab);
}

void DiskSidebarModel::chooseLanguage(const QString& code)
{
    if (DiskStudioViewModel* vm = viewModel())
        DiskLanguageChoice::apply(*vm, code);
}
