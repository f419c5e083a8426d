#include "Views/ScreenModels/DiskSidebarModel.h"

#include "Views/Presenters/DiskSidebarPresenter.h"
#include "Views/ScreenModels/DiskLanguageChoice.h"

#include "ViewModels/DiskStudioViewModel.h"

namespace P = DiskSidebarPresenter;

DiskSidebarModel::DiskSidebarModel(QObject* parent) : DiskScreenModel(parent)
{
    rebuild();
}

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
    P::SidebarFacts facts;
    if (const DiskStudioViewModel* vm = viewModel()) {
        facts.activeTab = vm->activeTab();
        facts.visibleDiskCount = int(vm->visibleDisks().size());
        facts.lockProcessCount = int(vm->lockProcesses().size());
        if (const std::optional<NVMeSmartReport> report = vm->primaryNVMeReport())
            facts.primaryHealthScore = report->healthScore();
        facts.externalDiskCount = int(vm->externalDisks().size());
        facts.mountedVolumeCount = int(vm->allMountedVolumes().size());
        facts.ntfsReadOnlyCount = int(vm->ntfsReadOnlyVolumes().size());
        facts.autoEjectBeforeSleep = vm->autoEjectBeforeSleep();
    }
    QVariantList items, rows;
    for (const P::NavItem& item : P::navItems(facts, language))
        items << P::navItemRecord(item);
    for (const P::SummaryRow& row : P::summaryRows(facts, language))
        rows << P::summaryRowRecord(row);
    update(navItems_, items, &DiskSidebarModel::navItemsChanged);
    const QString title = P::summaryTitle(language);
    if (title != summaryTitle_ || rows != summaryRows_) {
        summaryTitle_ = title;
        summaryRows_ = rows;
        Q_EMIT summaryChanged();
    }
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
