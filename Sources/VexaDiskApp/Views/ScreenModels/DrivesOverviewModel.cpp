/*
 * Builds the drives screen from the view model's disk lists and sends the screen's actions back by
 * identifier. A rebuild makes a record for each disk, puts the disk's volume model into it and
 * hands the rows to the two card models. After that it drops the volume models of disks that have
 * gone and settles the empty, loading and banner states. The actions look their disk or volume up
 * again at the time of the call, so an identifier that has gone since the card was drawn does
 * nothing.
 */
#include "Views/ScreenModels/DrivesOverviewModel.h"

#include "Views/Presenters/DrivesOverviewPresenter.h"

#include "Models/DiskPersonName.h"
#include "Utilities/VexaFileReveal.h"
#include "ViewModels/DiskStudioRecordModel.h"
#include "ViewModels/DiskStudioViewModel.h"

#include <QSet>

namespace P = DrivesOverviewPresenter;

namespace {

// The result points into `disks`, so it holds only while that list lives and stays unchanged;
// callers copy what they need before a call that may change the list. An unknown identifier gives
// null.
const DiskVolumeInfo* findVolume(const QList<PhysicalDiskInfo>& disks, const QString& id)
{
    for (const PhysicalDiskInfo& disk : disks)
        for (const DiskVolumeInfo& volume : disk.volumes)
            if (volume.id == id)
                return &volume;
    return nullptr;
}

// The rows of the card and volume models: the record's identity and the record itself.
const QStringList& recordRoles = DiskStudioRecordModel::wholeRecordRoles();

// The first role is the identity, so the record's own value under that name becomes the row's key.
QVariantMap recordRow(const QVariantMap& record)
{
    return DiskStudioRecordModel::wholeRecordRow(record.value(recordRoles[0]).toString(), record);
}

} // namespace

DrivesOverviewModel::DrivesOverviewModel(QObject* parent)
    : DiskScreenModel(parent), externalCards_(new DiskStudioRecordModel(recordRoles, this)),
      internalCards_(new DiskStudioRecordModel(recordRoles, this)), reveal_(&VexaFileReveal::reveal)
{
    rebuild();
}

QAbstractListModel* DrivesOverviewModel::externalCards() const
{
    return externalCards_;
}

QAbstractListModel* DrivesOverviewModel::internalCards() const
{
    return internalCards_;
}

QList<QVariantMap> DrivesOverviewModel::cardRows(const QList<PhysicalDiskInfo>& disks,
                                                 VexaLanguage language)
{
    QList<QVariantMap> rows;
    const DiskStudioViewModel* vm = viewModel();
    for (const PhysicalDiskInfo& disk : disks) {
        // Without a view model each state falls back to idle or empty, so the presenter can be
        // called the same way in both cases.
        QVariantMap card =
            P::diskCard(disk, language, vm ? vm->ejectProgress(disk.id) : DiskEjectProgress::idle,
                        vm ? vm->ejectProgressText(disk.id) : QString(),
                        vm ? vm->unmounting(disk.id) : DiskUnmounting(),
                        vm ? vm->mountingVolumes() : QStringList());
        if (const std::optional<QString> holders = vm ? vm->detachWait(disk.id) : std::nullopt)
            card = P::waitingToDetachCard(card, *holders, language);
        // A reference into the hash: an unknown identifier inserts a null entry, which the next
        // lines fill in place. A known disk gets its existing model back.
        DiskStudioRecordModel*& volumes = volumeModels_[disk.id];
        if (!volumes)
            volumes = new DiskStudioRecordModel(recordRoles, this);
        QList<QVariantMap> volumeRows;
        for (const QVariant& volume : card.value(QStringLiteral("volumes")).toList())
            volumeRows << recordRow(volume.toMap());
        volumes->setRows(volumeRows);
        // The plain list gives way to the model that holds its rows. The pointer is the same on
        // each rebuild, so a change inside a volume row alone leaves the card's record equal to
        // the one before.
        card.insert(QStringLiteral("volumes"), QVariant::fromValue<QObject*>(volumes));
        rows << recordRow(card);
    }
    return rows;
}

void DrivesOverviewModel::setRevealHandler(std::function<bool(const QString&)> handler)
{
    reveal_ = std::move(handler);
}

// The connections made here have this object as receiver, the lambda's included, so the disconnect
// on a change of view model removes them all.
void DrivesOverviewModel::observe(DiskStudioViewModel& vm)
{
    rebuildOn(vm, &DiskStudioViewModel::physicalDisksChanged);
    rebuildOn(vm, &DiskStudioViewModel::settingsChanged);
    rebuildOn(vm, &DiskStudioViewModel::ejectingChanged);
    rebuildOn(vm, &DiskStudioViewModel::detachWaitsChanged);
    rebuildOn(vm, &DiskStudioViewModel::mountingChanged);
    rebuildOn(vm, &DiskStudioViewModel::diskListProblemChanged);
    // The end of the first scan turns the placeholder into the list or the empty state; later
    // scans come with their disk list, which rebuilds already.
    connect(&vm, &DiskStudioViewModel::lastScanAtChanged, this, [this] {
        if (isLoading_)
            rebuild();
    });
}

void DrivesOverviewModel::rebuild()
{
    const VexaLanguage language = this->language();
    const DiskStudioViewModel* vm = viewModel();
    const QString listProblem = vm ? vm->diskListProblem() : QString();
    setTexts(P::texts(language, listProblem));
    const QList<PhysicalDiskInfo> visible = vm ? vm->visibleDisks() : QList<PhysicalDiskInfo>();
    externalCards_->setRows(
        cardRows(vm ? vm->externalDisks() : QList<PhysicalDiskInfo>(), language));
    // This group is picked from the visible disks, whereas the external group comes as the view
    // model's own list.
    internalCards_->setRows(cardRows(P::secondGroup(visible), language));
    // The volume models of disks no longer listed go once their cards have gone.
    QSet<QString> listed;
    // Read from both groups after both were set, so a disk that moved from one group to the other
    // still counts as listed and keeps its volume model.
    for (const DiskStudioRecordModel* cards : {externalCards_, internalCards_})
        for (const QVariantMap& row : cards->rows())
            listed.insert(row.value(recordRoles[0]).toString());
    for (auto it = volumeModels_.begin(); it != volumeModels_.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        // Deferred to the event loop, because a view may still be letting go of the model while
        // this runs.
        it.value()->deleteLater();
        // erase() returns the following entry, so the loop steps forward by hand only when it
        // keeps one.
        it = volumeModels_.erase(it);
    }

    QStringList ntfsNames;
    if (vm)
        for (const DiskVolumeInfo& volume : vm->ntfsReadOnlyVolumes())
            ntfsNames << DiskPersonName::title(volume);
    const bool banner = vm && vm->warnOnNTFSReadOnly() && !ntfsNames.isEmpty();

    // A scan counts as ended once it has a time or a list problem was reported; otherwise a first
    // scan that failed would look like one still running.
    const P::ListContent content = P::listContent(
        vm && (vm->lastScanAt().isValid() || !listProblem.isEmpty()), !visible.isEmpty());
    const bool empty = content == P::ListContent::emptyState;
    const bool loading = content == P::ListContent::placeholder;
    // Both flags are compared before either is stored and share one signal, so a reader of
    // disksChanged() sees the new pair and not half of it.
    const bool changed = isEmpty_ != empty || isLoading_ != loading;
    isEmpty_ = empty;
    isLoading_ = loading;
    if (changed)
        Q_EMIT disksChanged();
    // The body is emptied with the banner hidden, so a change of names or language announces
    // itself only while the banner shows.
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
    // Searching the visible disks means that the identifier of a hidden disk ejects nothing. The
    // title is copied and the loop left right after the call, since ejecting may change the list
    // being walked.
    for (const PhysicalDiskInfo& disk : vm->visibleDisks())
        if (disk.id == diskID) {
            const QString title = disk.displayTitle();
            vm->ejectDisk(diskID, title);
            return;
        }
}

void DrivesOverviewModel::stopEject(const QString& diskID)
{
    if (DiskStudioViewModel* vm = viewModel())
        vm->stopEject(diskID);
}

void DrivesOverviewModel::mount(const QString& volumeID)
{
    DiskStudioViewModel* vm = viewModel();
    if (!vm)
        return;
    if (const DiskVolumeInfo* volume = findVolume(vm->physicalDisks(), volumeID)) {
        // Copied because mounting may rebuild the list that `volume` points into.
        const QString name = volume->name;
        vm->mountVolume(volumeID, name);
    }
}

void DrivesOverviewModel::reveal(const QString& volumeID)
{
    DiskStudioViewModel* vm = viewModel();
    // Calling an empty std::function throws, so a handler that was set to nothing turns the action
    // off.
    if (!vm || !reveal_)
        return;
    // A volume that is not mounted has no mount point and is passed over without a toast; the
    // toast is for a handler that returned false.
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
    // The target has to be mounted and writable; otherwise the earlier target and the current tab
    // stay as they are.
    if (!mountPoint || volume->isReadOnly)
        return;
    // Copies first: the assignments below may rebuild the disk list under `volume`.
    const QString path = *mountPoint;
    const QString name = volume->name;
    vm->setBenchmarkTargetPath(path);
    vm->setBenchmarkVolumeName(name);
    // Comes last, so the speed test opens with its path and name already set.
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
