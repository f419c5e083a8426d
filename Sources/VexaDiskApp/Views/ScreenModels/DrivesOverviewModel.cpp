#include "Views/ScreenModels/DrivesOverviewModel.h"

#include "Views/Presenters/DrivesOverviewPresenter.h"

#include "Models/DiskPersonName.h"
#include "Utilities/VexaFileReveal.h"
#include "ViewModels/DiskStudioViewModel.h"

namespace P = DrivesOverviewPresenter;

namespace {

const DiskVolumeInfo* findVolume(const QList<PhysicalDiskInfo>& disks, const QString& id)
{
    for (const PhysicalDiskInfo& disk : disks)
        for (const DiskVolumeInfo& volume : disk.volumes)
            if (volume.id == id)
                return &volume;
    return nullptr;
}

} // namespace

DrivesOverviewModel::DrivesOverviewModel(QObject* parent)
    : DiskScreenModel(parent), reveal_(&VexaFileReveal::reveal)
{
    rebuild();
}

void DrivesOverviewModel::setRevealHandler(std::function<bool(const QString&)> handler)
{
    reveal_ = std::move(handler);
}

void DrivesOverviewModel::observe(DiskStudioViewModel& vm)
{
    rebuildOn(vm, &DiskStudioViewModel::physicalDisksChanged);
    rebuildOn(vm, &DiskStudioViewModel::settingsChanged);
    rebuildOn(vm, &DiskStudioViewModel::lastScanAtChanged);
}

void DrivesOverviewModel::rebuild()
{
    const VexaLanguage language = this->language();
    setTexts(P::texts(language));
    const DiskStudioViewModel* vm = viewModel();
    const QList<PhysicalDiskInfo> visible = vm ? vm->visibleDisks() : QList<PhysicalDiskInfo>();
    QVariantList external, internal;
    if (vm)
        for (const PhysicalDiskInfo& disk : vm->externalDisks())
            external << P::diskCard(disk, language);
    for (const PhysicalDiskInfo& disk : P::secondGroup(visible))
        internal << P::diskCard(disk, language);

    QStringList ntfsNames;
    if (vm)
        for (const DiskVolumeInfo& volume : vm->ntfsReadOnlyVolumes())
            ntfsNames << DiskPersonName::title(volume);
    const bool banner = vm && vm->warnOnNTFSReadOnly() && !ntfsNames.isEmpty();

    const P::ListContent content =
        P::listContent(vm && vm->lastScanAt().isValid(), !visible.isEmpty());
    const bool empty = content == P::ListContent::emptyState;
    const bool loading = content == P::ListContent::placeholder;
    const bool changed = isEmpty_ != empty || isLoading_ != loading || externalCards_ != external ||
                         internalCards_ != internal;
    isEmpty_ = empty;
    isLoading_ = loading;
    externalCards_ = external;
    internalCards_ = internal;
    if (changed)
        Q_EMIT disksChanged();
    const QString body = banner ? P::ntfsBannerBody(ntfsNames, language) : QString();
    if (banner != showsBanner_ || body != bannerBody_) {
        showsBanner_ = banner;
        bannerBody_ = body;
        Q_EMIT bannerChanged();
    }
}

void DrivesOverviewModel::eject(const QString& diskID)
{
    DiskStudioViewModel* vm = viewModel();
    if (!vm)
        return;
    for (const PhysicalDiskInfo& disk : vm->visibleDisks())
        if (disk.id == diskID) {
            const QString title = disk.displayTitle();
            vm->ejectDisk(diskID, title);
            return;
        }
}

void DrivesOverviewModel::mount(const QString& volumeID)
{
    DiskStudioViewModel* vm = viewModel();
    if (!vm)
        return;
    if (const DiskVolumeInfo* volume = findVolume(vm->physicalDisks(), volumeID)) {
        const QString name = volume->name;
        vm->mountVolume(volumeID, name);
    }
}

void DrivesOverviewModel::reveal(const QString& volumeID)
{
    DiskStudioViewModel* vm = viewModel();
    if (!vm || !reveal_)
        return;
    if (const DiskVolumeInfo* volume = findVolume(vm->physicalDisks(), volumeID))
        if (const auto mountPoint = P::mountPoint(*volume))
            if (!reveal_(*mountPoint))
                vm->showToast(VexaFileReveal::failureText(*mountPoint, vm->language()), true);
}

void DrivesOverviewModel::inspectLocks(const QString& volumeID)
{
    DiskStudioViewModel* vm = viewModel();
    if (!vm)
        return;
    if (const DiskVolumeInfo* volume = findVolume(vm->physicalDisks(), volumeID))
        if (const std::optional<QString> mountPoint = P::mountPoint(*volume))
            vm->inspectLocks(*mountPoint);
}

void DrivesOverviewModel::useForBenchmark(const QString& volumeID)
{
    DiskStudioViewModel* vm = viewModel();
    if (!vm)
        return;
    const DiskVolumeInfo* volume = findVolume(vm->physicalDisks(), volumeID);
    if (!volume)
        return;
    const auto mountPoint = P::mountPoint(*volume);
    if (!mountPoint || volume->isReadOnly)
        return;
    // Copies first: the assignments below may rebuild the disk list under `volume`.
    const QString path = *mountPoint;
    const QString name = volume->name;
    vm->setBenchmarkTargetPath(path);
    vm->setBenchmarkVolumeName(name);
    vm->setActiveTab(DiskWorkspaceTab::benchmark);
}

QVariantMap DrivesOverviewModel::layout(double width)
{
    const DrivesOverviewPresenter::ScreenLayout layout =
        DrivesOverviewPresenter::screenLayout(width);
    return {{QStringLiteral("togglesBelowTitle"), layout.togglesBelowTitle},
            {QStringLiteral("rowsStacked"), layout.rowsStacked}};
}

void DrivesOverviewModel::rescan()
{
    if (DiskStudioViewModel* vm = viewModel())
        vm->refreshAll();
}
