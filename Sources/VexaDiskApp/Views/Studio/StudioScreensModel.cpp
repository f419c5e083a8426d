/*
 * Turns the view model's state into texts, flags and records for the studio's flasher, lock
 * resolver, vaults, header, popover and drops. The answers are worked out on request by passing
 * current data to the presenters, and are not cached here. The constructor joins the view model's
 * signals into the single changed(), so one signal covers all that depends on them. The flash
 * tools, the install refusal and two facts about vault formatting are held here: the constructor
 * reads them from the system and setters can replace them. Without a view model, the getters that
 * need one fall back to an empty, false or English value.
 */
#include "Views/Studio/StudioScreensModel.h"

#include "Engine/EncryptedVaultEngine.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaBundle.h"
#include "Utilities/VexaByteFormatter.h"
#include "Utilities/VexaShownText.h"
#include "ViewModels/DiskStudioViewModel.h"
#include "Views/Presenters/DiskVisualStyle.h"
#include "Views/Presenters/DrivesOverviewPresenter.h"
#include "Views/Presenters/ImageFlasherPresenter.h"
#include "Views/Presenters/LockResolverPresenter.h"
#include "Views/Presenters/StudioRootPresenter.h"
#include "Views/Presenters/VaultsPresenter.h"

#include <QFileInfo>
#include <QHash>
#include <QMetaMethod>
#include <algorithm>
#include <unistd.h>

namespace {

// accent leaves the switch and shares the final return, which also covers a value outside the
// enumerators. With no default label, a compiler that checks switches can point out a tone added
// later.
QString toneName(ImageFlasherPresenter::Tone tone)
{
    switch (tone) {
    case ImageFlasherPresenter::Tone::success:
        return QStringLiteral("success");
    case ImageFlasherPresenter::Tone::danger:
        return QStringLiteral("danger");
    case ImageFlasherPresenter::Tone::accent:
        break;
    }
    return QStringLiteral("accent");
}

} // namespace

StudioScreensModel::StudioScreensModel(DiskStudioViewModel* viewModel, QObject* parent)
    : QObject(parent), viewModel_(viewModel), tools_(ImageFlashEngine::Tools::bundled()),
      vaultsMadeAsRoot_(::geteuid() == 0),
      vaultsHaveDeviceMapper_(EncryptedVaultEngine::kernelHasDeviceMapper())
{
    // The refusal is worked out only when the app runs from a bundle; elsewhere the member keeps
    // its initial value until setInstallRefusal() is called.
    if (VexaBundle::main().isBundle())
        installRefusal_ = ImageFlashEngine::installRefusal(tools_, ::geteuid() == 0);
    if (!viewModel)
        return;
    // Every published change of the view model may change a value here.
    const QMetaObject* meta = viewModel->metaObject();
    // Looked up by text, so the signature must match the signal exactly, without spaces or
    // parameter names. A renamed signal would still compile and show up only at run time.
    const QMetaMethod relay = metaObject()->method(metaObject()->indexOfSignal("changed()"));
    // methodOffset() skips inherited methods, so QObject's own signals such as destroyed() are not
    // relayed. A signal without parameters that is added to the view model later joins by itself,
    // while one with parameters is left out and needs a connection of its own.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal && method.parameterCount() == 0)
            connect(viewModel, method, this, relay);
    }
    // (The lock list's own rows change nothing here: what the lock screen reads of it, the
    // number of records, comes with the view model's lockProcessesChanged.)
    for (QAbstractListModel* model :
         {viewModel->mountedVolumeModel(), viewModel->externalDiskModel()}) {
        // These lists can change their rows without a signal of the view model itself, so
        // insertions, removals, resets and changed data are relayed one by one.
        connect(model, &QAbstractItemModel::modelReset, this, &StudioScreensModel::changed);
        connect(model, &QAbstractItemModel::rowsInserted, this, &StudioScreensModel::changed);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &StudioScreensModel::changed);
        connect(model, &QAbstractItemModel::dataChanged, this, &StudioScreensModel::changed);
    }
}

// The tools are not compared with the old ones, so changed() follows even when the same set is
// handed in.
void StudioScreensModel::setFlashTools(const ImageFlashEngine::Tools& tools)
{
    tools_ = tools;
    Q_EMIT changed();
}

void StudioScreensModel::setInstallRefusal(ImageFlashEngine::InstallRefusal refusal)
{
    installRefusal_ = refusal;
    Q_EMIT changed();
}

QVariantMap StudioScreensModel::flashButton() const
{
    if (!viewModel_)
        return {};
    // Taken once, so the button and the detach wait speak of the same disk. Without a target there
    // is no identifier to ask with, and the wait is passed as none.
    const auto target = viewModel_->selectedFlashTargetDisk();
    const auto button = ImageFlasherPresenter::flashButton(
        {viewModel_->selectedFlashImage(), target, viewModel_->isFlashing(),
         viewModel_->flashDryRunMode(), installRefusal_,
         target ? viewModel_->detachWait(target->id) : std::nullopt},
        viewModel_->language());
    return {{QStringLiteral("isEnabled"), button.isEnabled},
            {QStringLiteral("isBusy"), button.isBusy},
            {QStringLiteral("symbol"), button.symbol},
            {QStringLiteral("text"), button.text}};
}

// Joins two sources: reasons that lie in the installation and reasons that lie in the chosen image
// and disk. With one of the first kind and two of the second, the result has three lines, the
// installation's first.
QStringList StudioScreensModel::blockingReasons() const
{
    if (!viewModel_)
        return {};
    // Told as soon as the flasher shows, before anything is chosen or typed.
    const QStringList install = ImageFlasherPresenter::installReasons(
        {std::nullopt, std::nullopt, false, viewModel_->flashDryRunMode(), installRefusal_}, tools_,
        viewModel_->language());
    const auto target = viewModel_->selectedFlashTargetDisk();
    const auto verdict =
        ImageFlasherPresenter::verdict(target, viewModel_->selectedFlashImage(),
                                       target ? viewModel_->detachWait(target->id) : std::nullopt);
    // No verdict and a verdict that allows the flash end the same way: just the installation's
    // reasons remain, and the list is empty when there are none.
    if (!verdict || verdict->isSafeToFlash)
        return install;
    return install + ImageFlasherPresenter::blockingReasons(*verdict, viewModel_->language());
}

// Keyed by the disk's identifier. A disk with an empty note gets no entry, so a reader has to take
// a missing key as no note.
QVariantMap StudioScreensModel::targetRowNotes() const
{
    QVariantMap notes;
    if (!viewModel_)
        return notes;
    for (const PhysicalDiskInfo& disk : viewModel_->externalDisks())
        if (const QString note = ImageFlasherPresenter::detachWaitText(
                viewModel_->detachWait(disk.id), viewModel_->language());
            !note.isEmpty())
            notes.insert(disk.id, note);
    return notes;
}

// The check for an image has to come before the dereference, since reading an empty optional is
// undefined; the two getters that follow guard themselves the same way.
QString StudioScreensModel::imageNameLine() const
{
    if (!viewModel_ || !viewModel_->selectedFlashImage())
        return {};
    return ImageFlasherPresenter::imageNameLine(*viewModel_->selectedFlashImage());
}

QString StudioScreensModel::imageFactsLine() const
{
    if (!viewModel_ || !viewModel_->selectedFlashImage())
        return {};
    return ImageFlasherPresenter::imageFactsLine(*viewModel_->selectedFlashImage());
}

QString StudioScreensModel::imageCompressionLine() const
{
    if (!viewModel_ || !viewModel_->selectedFlashImage())
        return {};
    return ImageFlasherPresenter::compressionLine(*viewModel_->selectedFlashImage(),
                                                  viewModel_->language());
}

// The progress is passed on as it stands, without asking whether an image is selected.
QString StudioScreensModel::hashProgressText() const
{
    return viewModel_ ? ImageFlasherPresenter::hashProgressText(viewModel_->hashProgress())
                      : QString();
}

// An empty map without an image, so a reader can meet a pill that has neither text nor tone.
QVariantMap StudioScreensModel::checksumPill() const
{
    if (!viewModel_ || !viewModel_->selectedFlashImage())
        return {};
    const auto pill = ImageFlasherPresenter::checksumPill(
        viewModel_->selectedFlashImage()->checksumStatus(), viewModel_->language());
    return {{QStringLiteral("text"), pill.text}, {QStringLiteral("tone"), toneName(pill.tone)}};
}

// The one place that decides which parts the confirmation shows. It looks only at whether an
// image, a target and a departed target exist; the getters below ask here instead of testing for
// themselves, which keeps notice, details and button in agreement.
ImageFlasherPresenter::ConfirmationContent StudioScreensModel::confirmationContent() const
{
    if (!viewModel_)
        return {};
    return ImageFlasherPresenter::confirmationContent(
        viewModel_->selectedFlashImage().has_value(),
        viewModel_->selectedFlashTargetDisk().has_value(),
        viewModel_->departedFlashTarget().has_value());
}

bool StudioScreensModel::showsConfirmationDetails() const
{
    return confirmationContent().showsDetails;
}

bool StudioScreensModel::showsConfirmButton() const
{
    return confirmationContent().showsConfirmButton;
}

// Dereferences the departed target on the strength of this flag, so the presenter may set
// showsDepartedNotice only when a departed target was passed as present.
QString StudioScreensModel::departedTargetNotice() const
{
    if (!confirmationContent().showsDepartedNotice)
        return {};
    return ImageFlasherPresenter::departedTargetNotice(*viewModel_->departedFlashTarget(),
                                                       viewModel_->language());
}

// showsDetails stands in for the checks on view model, image and target, here and in the target
// line below. It must therefore be set only when both image and target exist, and a default
// ConfirmationContent has to leave it false.
QString StudioScreensModel::confirmationImageLine() const
{
    if (!showsConfirmationDetails())
        return {};
    return ImageFlasherPresenter::confirmationImageLine(*viewModel_->selectedFlashImage());
}

QString StudioScreensModel::confirmationTargetLine() const
{
    if (!showsConfirmationDetails())
        return {};
    return ImageFlasherPresenter::confirmationTargetLine(*viewModel_->selectedFlashTargetDisk());
}

// Needs a target but no image, so it does not go through showsConfirmationDetails().
QString StudioScreensModel::confirmationPlaceholder() const
{
    if (!viewModel_ || !viewModel_->selectedFlashTargetDisk())
        return {};
    const auto target = viewModel_->selectedFlashTargetDisk();
    return ImageFlasherPresenter::confirmationPlaceholder(target->id, viewModel_->language(),
                                                          target->deviceNode);
}

QString StudioScreensModel::commandPreview() const
{
    // The order matters: the first test also rules out a missing view model, which the second one
    // dereferences. With the sheet closed the command is not built at all.
    if (!showsConfirmationDetails() || !viewModel_->showFlashConfirmationSheet())
        return {};
    // The command names the image by its path, shown as names from elsewhere are.
    return vexaShownText(viewModel_->flashCommandPreview());
}

// The typed text, the target and the running state are judged together, so a change to one of them
// can switch the button while the others stay.
bool StudioScreensModel::isConfirmEnabled() const
{
    return viewModel_ && ImageFlasherPresenter::isConfirmEnabled(
                             viewModel_->flashConfirmTypedID(),
                             viewModel_->selectedFlashTargetDisk(), viewModel_->isFlashing());
}

QString StudioScreensModel::lockPathPlaceholder() const
{
    return viewModel_ ? LockResolverPresenter::pathPlaceholder(viewModel_->language()) : QString();
}

// The field shows a form of the stored path made by the presenter, which need not equal the path
// itself; editLockPath() is the way back.
QString StudioScreensModel::lockPathFieldText() const
{
    return viewModel_ ? LockResolverPresenter::pathFieldText(viewModel_->lockTargetPath())
                      : QString();
}

// The stored path goes in beside the edited text, because the text comes from the field's form of
// the path and cannot be taken for the path on its own.
void StudioScreensModel::editLockPath(const QString& text)
{
    if (viewModel_)
        viewModel_->setLockTargetPath(
            LockResolverPresenter::pathAfterFieldEdit(viewModel_->lockTargetPath(), text));
}

// The current path is passed along with the mounted volumes, so the picks have to be read again
// when either changes.
QVariantList StudioScreensModel::quickPicks() const
{
    QVariantList list;
    if (!viewModel_)
        return list;
    for (const auto& pick : LockResolverPresenter::quickPicks(viewModel_->allMountedVolumes(),
                                                              viewModel_->lockTargetPath()))
        list.append(LockResolverPresenter::quickPickRecord(pick));
    return list;
}

QString StudioScreensModel::lockResultState() const
{
    if (!viewModel_)
        return QStringLiteral("empty");
    // A running scan and the number of records decide together. The empty state leaves the switch
    // and shares its word with the case of no view model, so the function returns one of three
    // words.
    switch (LockResolverPresenter::resultState(viewModel_->isScanningLocks(),
                                               int(viewModel_->lockProcesses().size()))) {
    case LockResolverPresenter::ResultState::scanning:
        return QStringLiteral("scanning");
    case LockResolverPresenter::ResultState::processes:
        return QStringLiteral("processes");
    case LockResolverPresenter::ResultState::empty:
        break;
    }
    return QStringLiteral("empty");
}

// Collects what the last scan found into one record and lets the presenter judge it. The four
// getters below each call this and take one part, so text, symbol, warning and holder lines agree
// as long as the view model does not change between the calls. A new fact has to be copied here to
// reach the verdict.
static LockResolverPresenter::VerdictCard lockVerdict(const DiskStudioViewModel& viewModel)
{
    LockResolverPresenter::ScanFacts facts;
    facts.sawEveryProcess = viewModel.lockScanSawEveryProcess();
    facts.reportedBusy = viewModel.lockTargetReportedBusy();
    facts.targetMissing = viewModel.lockTargetMissing();
    facts.scanned = viewModel.lockTargetScanned();
    facts.volumeGone = viewModel.lockTargetVolumeGone();
    facts.onEjectableDisk = viewModel.lockTargetOnEjectableDisk();
    facts.isMountPoint = viewModel.lockTargetIsMountPoint();
    facts.holders = viewModel.lockTargetHolders();
    facts.stopped = viewModel.lockScanStopped();
    facts.noAnswer = viewModel.lockScanNoAnswer();
    facts.failure = viewModel.lockScanFailure();
    return LockResolverPresenter::verdict(viewModel.lockTargetPath(),
                                          int(viewModel.lockProcesses().size()), facts,
                                          viewModel.language());
}

QString StudioScreensModel::lockEmptyText() const
{
    return viewModel_ ? lockVerdict(*viewModel_).text : QString();
}

QString StudioScreensModel::lockEmptySymbol() const
{
    return viewModel_ ? lockVerdict(*viewModel_).symbol : QString();
}

bool StudioScreensModel::lockEmptyIsWarning() const
{
    return viewModel_ && lockVerdict(*viewModel_).isWarning;
}

QStringList StudioScreensModel::lockHolderLines() const
{
    return viewModel_ ? lockVerdict(*viewModel_).holderLines : QStringList();
}

QString StudioScreensModel::indexOrPreviewTag() const
{
    return LockResolverPresenter::indexOrPreviewTag();
}

// The running state of a vault operation goes into the presenter, so isEnabled in each record
// already takes it into account.
QVariantList StudioScreensModel::utilityButtons() const
{
    QVariantList list;
    if (!viewModel_)
        return list;
    for (const auto& button :
         VaultsPresenter::utilityButtons(viewModel_->language(), viewModel_->isRunningVaultOp()))
        list.append(QVariantMap{{QStringLiteral("action"), button.action},
                                {QStringLiteral("symbol"), button.symbol},
                                {QStringLiteral("text"), button.text},
                                {QStringLiteral("isEnabled"), button.isEnabled}});
    return list;
}

static QVariantList choiceRecords(const QList<VaultsPresenter::Choice>& choices)
{
    QVariantList list;
    for (const auto& choice : choices)
        list.append(QVariantMap{{QStringLiteral("value"), choice.value},
                                {QStringLiteral("text"), choice.text}});
    return list;
}

QVariantList StudioScreensModel::vaultTypeChoices() const
{
    if (!viewModel_)
        return {};
    return choiceRecords(VaultsPresenter::containerTypeChoices(viewModel_->language()));
}

QVariantList StudioScreensModel::vaultEncryptionChoices()
{
    return choiceRecords(VaultsPresenter::encryptionChoices());
}

// Text that gives no size comes back as 0, so callers must treat 0 as no valid entry and not as a
// size.
int StudioScreensModel::vaultSizeFromText(const QString& text)
{
    return VaultsPresenter::vaultSizeFromText(text).value_or(0);
}

QString StudioScreensModel::vaultSizeRangeText() const
{
    return VaultsPresenter::vaultSizeRangeText(viewModel_ ? viewModel_->language()
                                                          : VexaLanguage::en);
}

// The note depends on type and size as well as on whether formatting runs as root and a device
// mapper is there; the last two come from the constructor or from setVaultFormatting().
QString StudioScreensModel::vaultAllocationNote() const
{
    if (!viewModel_)
        return {};
    return VaultsPresenter::allocationNote(viewModel_->vaultType(), viewModel_->vaultSizeGB(),
                                           vaultsMadeAsRoot_, vaultsHaveDeviceMapper_,
                                           viewModel_->language());
}

// Replaces both facts in one step, so changed() is emitted once for the pair. Setting true and
// true over true and true returns early without a signal.
void StudioScreensModel::setVaultFormatting(bool asRoot, bool hasDeviceMapper)
{
    if (vaultsMadeAsRoot_ == asRoot && vaultsHaveDeviceMapper_ == hasDeviceMapper)
        return;
    vaultsMadeAsRoot_ = asRoot;
    vaultsHaveDeviceMapper_ = hasDeviceMapper;
    Q_EMIT changed();
}

QString StudioScreensModel::vaultPassphrasePlaceholder() const
{
    return VaultsPresenter::passphrasePlaceholder(viewModel_ ? viewModel_->language()
                                                             : VexaLanguage::en);
}

QString StudioScreensModel::vaultConfirmationPlaceholder() const
{
    return VaultsPresenter::confirmationPlaceholder(viewModel_ ? viewModel_->language()
                                                               : VexaLanguage::en);
}

// The form without a phase serves when there is no view model to ask; otherwise the text follows
// the phase of the creation.
QString StudioScreensModel::vaultBusyText() const
{
    if (!viewModel_)
        return VaultsPresenter::busyText(VexaLanguage::en);
    return VaultsPresenter::busyText(viewModel_->vaultCreatePhase(), viewModel_->language());
}

// Uses the fixed count 88 in place of the number of disks, so this text changes with the language
// alone and not when a disk comes or goes.
QString StudioScreensModel::ejectAllWidestLabel() const
{
    return viewModel_ ? StudioRootPresenter::ejectAllLabel(88, viewModel_->language()) : QString();
}

QString StudioScreensModel::ejectAllLabel() const
{
    return viewModel_ ? StudioRootPresenter::ejectAllLabel(int(viewModel_->externalDisks().size()),
                                                           viewModel_->language())
                      : QString();
}

// The label comes from the caller, while the state is worked out here for the header and the
// popover alike. Only disks whose eject is idle count as ejectable: with three external disks and
// one being ejected, the presenter gets 2, although ejectAllLabel() is made from 3.
QVariantMap StudioScreensModel::ejectAllButton(const QString& label) const
{
    if (!viewModel_)
        return {};
    const QList<PhysicalDiskInfo>& externals = viewModel_->externalDisks();
    const int ejectable = int(
        std::count_if(externals.cbegin(), externals.cend(), [this](const PhysicalDiskInfo& disk) {
            return viewModel_->ejectProgress(disk.id) == DiskEjectProgress::idle;
        }));
    const auto button = StudioRootPresenter::ejectAllButton(
        label, ejectable, viewModel_->ejectAllProgress(), viewModel_->language());
    return {{QStringLiteral("text"), button.text},
            {QStringLiteral("isEnabled"), button.isEnabled},
            {QStringLiteral("isBusy"), button.isBusy},
            {QStringLiteral("stops"), button.stops}};
}

QVariantMap StudioScreensModel::ejectAllButton() const
{
    return ejectAllButton(ejectAllLabel());
}

// Differs from the header's button in its label alone, which carries no count from here.
QVariantMap StudioScreensModel::popoverEjectAllButton() const
{
    return viewModel_
               ? ejectAllButton(StudioRootPresenter::popoverEjectAllLabel(viewModel_->language()))
               : QVariantMap();
}

QVariantMap StudioScreensModel::headerHealthPill() const
{
    const auto report = viewModel_ ? viewModel_->primaryNVMeReport() : std::nullopt;
    // `present` is the only key in this case, so a reader has to test it before the others.
    if (!report)
        return {{QStringLiteral("present"), false}};
    const auto pill = StudioRootPresenter::headerHealthPill(*report);
    // A report without a temperature gives an empty text, so the key exists whenever the pill
    // does.
    return {{QStringLiteral("present"), true},
            {QStringLiteral("scoreText"), pill.scoreText},
            {QStringLiteral("isWarning"), pill.isWarning},
            {QStringLiteral("temperatureText"), pill.temperatureText.value_or(QString())}};
}

// Here an empty string marks the missing report, where the header's record has its own flag.
QString StudioScreensModel::popoverHealthPill() const
{
    const auto report = viewModel_ ? viewModel_->primaryNVMeReport() : std::nullopt;
    return report ? StudioRootPresenter::popoverHealthPill(*report) : QString();
}

QVariantList StudioScreensModel::popoverDisks() const
{
    QVariantList list;
    if (!viewModel_)
        return list;
    const VexaLanguage language = viewModel_->language();
    for (const PhysicalDiskInfo& disk : viewModel_->externalDisks()) {
        QVariantMap row{{QStringLiteral("id"), disk.id},
                        {QStringLiteral("displayTitle"), vexaShownText(disk.displayTitle())},
                        // The disk named as Linux names it where its node is known.
                        {QStringLiteral("facts"),
                         StudioRootPresenter::popoverDiskFacts(
                             disk.nodeOrIdentifier(), disk.sizeBytes,
                             DiskVisualStyle::protocolBadge(disk.busProtocol, language).text)}};
        // Merges the eject state's keys into the row; a key that both had would take the eject
        // record's value.
        row.insert(DrivesOverviewPresenter::ejectRecord(
            viewModel_->ejectProgress(disk.id), language, viewModel_->ejectProgressText(disk.id)));
        list.append(row);
    }
    return list;
}

QVariantMap StudioScreensModel::popoverFit(double room, double rest, double rows, double firstRow)
{
    const auto fit = StudioRootPresenter::popoverFit(room, rest, rows, firstRow);
    return {{QStringLiteral("height"), fit.height}, {QStringLiteral("listHeight"), fit.listHeight}};
}

// Works out the popover's next rows from those on screen and the disks now listed. The presenter
// settles which rows stay, their order and which are leaving, with the pointer's position as one
// input; this method supplies the records. If A and B are shown and B is unplugged, a B that the
// presenter keeps is drawn from its last record, while A gets a fresh one.
QVariantList StudioScreensModel::popoverRows(const QVariantList& shown, bool pointerIn) const
{
    const QString idKey = QStringLiteral("id");
    const QString leavingKey = QStringLiteral("leaving");
    QHash<QString, QVariantMap> rows;
    QList<StudioRootPresenter::PopoverRow> before;
    for (const QVariant& entry : shown) {
        const QVariantMap row = entry.toMap();
        // A row that has no `leaving` key yet reads as false, so plain popoverDisks() records can
        // be passed in as well.
        before.append({row.value(idKey).toString(), row.value(leavingKey).toBool()});
        rows.insert(before.constLast().id, row);
    }
    QList<QString> listed;
    for (const QVariant& entry : popoverDisks()) {
        const QVariantMap row = entry.toMap();
        listed.append(row.value(idKey).toString());
        // Runs after the shown rows were stored, so for a disk that is still listed the fresh
        // record replaces the old one. In the opposite order, eject progress would freeze.
        rows.insert(listed.constLast(), row);
    }
    QVariantList list;
    for (const auto& row : StudioRootPresenter::popoverRows(before, listed, pointerIn)) {
        QVariantMap shownRow = rows.value(row.id);
        // Written on each row, since fresh records lack the key and old ones may carry a value
        // from the round before.
        shownRow.insert(leavingKey, row.leaving);
        list.append(shownRow);
    }
    return list;
}

QString StudioScreensModel::byteText(qint64 bytes)
{
    return VexaByteFormatter::format(bytes);
}

// The third text is accepted but not used. Without a view model no language is passed, and the
// choice is left to vexaText().
QString StudioScreensModel::text(const QString& en, const QString& tr, const QString&) const
{
    return vexaText(en, tr, {}, viewModel_ ? std::optional(viewModel_->language()) : std::nullopt);
}

// Both entries and the running state go to the presenter in one call, so the button's rule stays
// in one place; without a view model the answer is false.
bool StudioScreensModel::canCreateVault(const QString& passphrase,
                                        const QString& confirmation) const
{
    return viewModel_ && VaultsPresenter::canCreateVault(passphrase, confirmation,
                                                         viewModel_->isRunningVaultOp());
}

bool StudioScreensModel::canUnlockVault(const QString& passphrase) const
{
    return viewModel_ &&
           VaultsPresenter::canUnlockVault(passphrase, viewModel_->isRunningVaultOp());
}

// Cut down to the file name first and then prepared for display, so the directory does not appear
// in the prompt.
QString StudioScreensModel::vaultPassphraseImageName() const
{
    return viewModel_ ? vexaShownText(QFileInfo(viewModel_->vaultPassphraseImagePath()).fileName())
                      : QString();
}

QString StudioScreensModel::vaultPassphraseError() const
{
    return viewModel_ ? VaultsPresenter::unlockErrorText(viewModel_->vaultPassphraseRejected(),
                                                         viewModel_->language())
                      : QString();
}

// Static and free of the view model: the answer follows from the five widths alone. They fill an
// aggregate by position, so their order must match the presenter's input record.
QVariantMap StudioScreensModel::headerLayout(double available, double essentials, double appName,
                                             double healthPill, double ejectAllTitle)
{
    const StudioRootPresenter::HeaderLayout layout = StudioRootPresenter::headerLayout(
        {available, essentials, appName, healthPill, ejectAllTitle});
    return {{QStringLiteral("showsAppName"), layout.showsAppName},
            {QStringLiteral("showsHealthPill"), layout.showsHealthPill},
            {QStringLiteral("ejectAllShowsTitle"), layout.ejectAllShowsTitle}};
}

bool StudioScreensModel::sidebarIsRail(double available, double fullSidebar)
{
    return StudioRootPresenter::sidebarIsRail(available, fullSidebar);
}

// Judges the items without the view model, so a drop can be accepted here and still be turned down
// by handleDrop() when there is none.
bool StudioScreensModel::acceptsDrop(const QList<QUrl>& urls) const
{
    return StudioRootPresenter::acceptsDrop(urls);
}

bool StudioScreensModel::handleDrop(const QList<QUrl>& urls)
{
    if (!viewModel_)
        return false;
    bool taken = false;
    // Each item is routed by itself in the order given, and one without a route is skipped without
    // stopping the rest. Of three items with one unroutable, two are handled and the result is
    // true; false means that nothing was taken.
    for (const QUrl& url : urls) {
        const auto route = StudioRootPresenter::routeDroppedItem(url);
        if (!route)
            continue;
        taken = true;
        // Whatever is neither a flash image nor a vault goes to the lock resolver, so a new kind
        // of route would land there until it gets its own branch.
        if (route->kind == StudioRootPresenter::DropRoute::Kind::flashImage)
            viewModel_->loadFlashImage(route->path);
        else if (route->kind == StudioRootPresenter::DropRoute::Kind::openVault)
            viewModel_->openEncryptedImage(route->path);
        else
            viewModel_->inspectLocks(route->path);
    }
    return taken;
}
