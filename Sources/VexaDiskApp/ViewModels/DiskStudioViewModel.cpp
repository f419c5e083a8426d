// The view model's state: creation, the published values and their setters, the settings rule,
// the derived lists, the toast and the live tile. The actions live in the other
// DiskStudioViewModel*.cpp files.

#include "ViewModels/DiskStudioViewModel.h"

#include "Design/Components/VexaToastTiming.h"
#include "Localization/VexaText.h"
#include "Suite/VexaSuiteTelemetryBus.h"
#include "System/VexaProcessCancellation.h"
#include "Utilities/VexaError.h"
#include "Utilities/VexaShownText.h"
#include "Utilities/VexaUserDefaults.h"
#include "ViewModels/DiskStudioEngines.h"
#include "ViewModels/DiskStudioRecordModel.h"
#include "ViewModels/DiskStudioRecords.h"
#include "ViewModels/DiskStudioViewModelDetail.h"
#include "ViewModels/LockProcessListModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>

namespace {

// Where the user's chosen vault folder is kept.
constexpr char kVaultFolderKey[] = "vaultDestinationFolder";

// The documents folder the desktop names (XDG user dirs: ~/Belgeler on a Turkish desktop),
// else "Documents" in the home folder; the home folder itself when neither can be told.
QString defaultVaultFolder(const QString& home)
{
    // writableLocation() gives an empty text when the desktop names no such folder. The fallback
    // then depends on `home`: "/home/ada" becomes "/home/ada/Documents", while an empty `home`
    // gives QDir::homePath() with nothing added.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty())
        return documents;
    return home.isEmpty() ? QDir::homePath() : QDir(home).filePath(QStringLiteral("Documents"));
}

// The common body of the plain setters. The field is stored before the signal goes out, so a
// directly connected slot that calls the getter reads the new value. Nothing is returned: a setter
// with further work that depends on a change has to compare before it calls this.
template <typename T, typename Signal>
void assign(DiskStudioViewModel* model, T& field, const T& value, Signal signal)
{
    // An equal value is dropped without a signal, so a view that writes back the value it was just
    // told of does not start a loop of changes.
    if (field == value)
        return;
    field = value;
    Q_EMIT(model->*signal)();
}

// Converts a range to model rows in the same order, so row i of the model is item i of the range
// it was made from.
template <typename Range, typename Convert>
QList<QVariantMap> records(const Range& range, Convert convert)
{
    QList<QVariantMap> rows;
    for (const auto& item : range)
        rows << convert(item);
    return rows;
}

} // namespace

// Fields are written directly here, not through the setters, since nobody can be connected yet.
// The list models get this object as their parent, which deletes them, so the raw pointers need no
// delete. Member initialisers run in the order of the header's declarations, so relay_ already
// exists when the settings are read.
DiskStudioViewModel::DiskStudioViewModel(DiskStudioServices services, QObject* parent)
    : QObject(parent), services_(DiskStudioServices::withDefaults(std::move(services))),
      relay_(std::make_shared<detail::DiskStudioRelay>(this)), homePath_(QDir::homePath()),
      language_(VexaLanguageInfo::current()), settings_(VexaDiskSettings::load()),
      benchmarkProgress_(0, QStringLiteral("Ready"), QStringLiteral("Hazır"), 0),
      physicalDiskModel_(new DiskStudioRecordModel(DiskStudioRecords::diskKeys(), this)),
      visibleDiskModel_(new DiskStudioRecordModel(DiskStudioRecords::diskKeys(), this)),
      externalDiskModel_(new DiskStudioRecordModel(DiskStudioRecords::diskKeys(), this)),
      mountedVolumeModel_(new DiskStudioRecordModel(DiskStudioRecords::volumeKeys(), this)),
      ntfsReadOnlyVolumeModel_(new DiskStudioRecordModel(DiskStudioRecords::volumeKeys(), this)),
      smartReportModel_(new DiskStudioRecordModel(DiskStudioRecords::smartReportKeys(), this)),
      lockProcessModel_(new LockProcessListModel(this)),
      benchmarkHistoryModel_(
          new DiskStudioRecordModel(DiskStudioRecords::benchmarkResultKeys(), this))
{
    // The speed test starts out on the home folder, with the size the settings prefer; the
    // volume's name comes with the first scan.
    benchmarkSizeMB_ = settings_.defaultBenchmarkSizeMB;
    // The lock model keeps a language of its own. It is given the starting one here and each later
    // one by setLanguage(); without this its texts could differ from the rest until the first
    // switch.
    lockProcessModel_->setLanguage(language_);
    benchmarkTargetPath_ = homePath_;
    // Before the first scan the lock resolver already knows what a scan could see.
    if (services_.engines)
        lockScanSawEveryProcess_ = services_.engines->lockScanSeesEveryProcess();
    // Read straight into the field, because setVaultDestinationURL() would write the value back to
    // the user defaults.
    vaultDestinationURL_ =
        VexaUserDefaults::standard().value(QLatin1String(kVaultFolderKey)).toString();
    // An empty text covers both a key never stored and one stored empty. The default is not saved,
    // so a desktop whose documents folder moves is followed at the next start until the user picks
    // a folder.
    if (vaultDestinationURL_.isEmpty())
        vaultDestinationURL_ = defaultVaultFolder(homePath_);
}

// The relay is detached before any token is cancelled, so whatever a cancel sets off finds it
// detached already. The relay is shared, so work still holding it can outlive this object. A token
// is null when no such work is under way, hence the tests.
DiskStudioViewModel::~DiskStudioViewModel()
{
    relay_->detach();
    if (hashCancellation_)
        hashCancellation_->cancel();
    if (imageLoadCancellation_)
        imageLoadCancellation_->cancel();
    if (activeBenchmarkCancellation_)
        activeBenchmarkCancellation_->cancel();
}

// Replaces the callback set before. An empty function is allowed: changeSettings() tests it before
// the call.
void DiskStudioViewModel::setOnHideDockIconChanged(std::function<void(bool)> callback)
{
    onHideDockIconChanged_ = std::move(callback);
}

void DiskStudioViewModel::setOnOpenStudioRequested(std::function<void()> callback)
{
    onOpenStudioRequested_ = std::move(callback);
}

// --- Helpers -------------------------------------------------------------------------------------

QString DiskStudioViewModel::text(const QString& en, const QString& tr) const
{
    return vexaText(en, tr, {}, language_);
}

// Static, so it cannot read language_ and passes no language to vexaText(), unlike text(). An
// error that describes itself with nothing still gives words, so that a toast made from it is not
// blank.
QString DiskStudioViewModel::describe(std::exception_ptr error)
{
    const QString description = VexaError::describe(error);
    if (!description.isEmpty())
        return description;
    return vexaText(QStringLiteral("Unknown error."), QStringLiteral("Bilinmeyen hata."));
}

// The speed test's token is cancelled in a step of its own, besides the tokens ended by endAll().
// Nothing is waited for and no published value is changed here: isBenchmarking_, for one, keeps
// its value.
void DiskStudioViewModel::stopAllTools()
{
    detail::DiskStudioTokens::endAll();
    if (activeBenchmarkCancellation_)
        activeBenchmarkCancellation_->cancel();
}

// Q_ASSERT_X is compiled out when Qt's debug checks are off, so this finds wrong callers during
// development and does not stop them in a release build.
void DiskStudioViewModel::assertGuiThread() const
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "DiskStudioViewModel",
               "used outside its own thread");
}

// Looks at the first character alone, not at whether the path exists: "/mnt/usb" passes, while
// "disk.img", "~/disk.img" and the empty text are refused. On false the toast has already been
// shown, so the caller has nothing more to tell.
bool DiskStudioViewModel::acceptCommandPath(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')))
        return true;
    showToast(text(QStringLiteral("Path must be absolute: ") + path,
                   QStringLiteral("Yol mutlak olmalıdır: ") + path),
              true);
    return false;
}

void DiskStudioViewModel::requestStudio()
{
    if (onOpenStudioRequested_)
        onOpenStudioRequested_();
}

// --- Language and settings -----------------------------------------------------------------------

void DiskStudioViewModel::setLanguage(VexaLanguage language)
{
    if (language == language_)
        return;
    language_ = language;
    // Done before languageChanged() goes out, so that a slot reading the lock rows finds them in
    // the new language.
    lockProcessModel_->setLanguage(language);
    Q_EMIT languageChanged();
    // The problem line is worded in the interface language, so it changes with it. With no failure
    // it is empty in both languages and needs no signal.
    if (diskListFailure_ != DiskListFailure::none)
        Q_EMIT diskListProblemChanged();
    // The progress record carries a text in the interface language.
    Q_EMIT benchmarkProgressChanged();
}

QString DiskStudioViewModel::languageCode() const
{
    return VexaLanguageInfo::rawValue(language_);
}

// An unknown code is ignored: the language stays as it was and no signal is sent.
void DiskStudioViewModel::setLanguageCode(const QString& code)
{
    if (const auto language = VexaLanguageInfo::fromRawValue(code))
        setLanguage(*language);
}

// The one way a setting changes. The change is made on a copy, so an edit that ends up equal to
// the current settings costs no signal, no save and no rebuilt models.
void DiskStudioViewModel::changeSettings(const std::function<void(VexaDiskSettings&)>& change)
{
    assertGuiThread();
    VexaDiskSettings changed = settings_;
    change(changed);
    if (changed == settings_)
        return;
    // Must be read before settings_ is overwritten, else the comparison below would set the new
    // value against itself and the callback would not run.
    const bool hidDockIcon = settings_.hideDockIcon;
    settings_ = changed;
    // Slots run here before the models are rebuilt below: visibleDisks() already follows the new
    // settings, while visibleDiskModel_ still holds the old rows.
    Q_EMIT settingsChanged();
    settings_.save();
    if (settings_.hideDockIcon != hidDockIcon && onHideDockIconChanged_)
        onHideDockIconChanged_(settings_.hideDockIcon);
    updateDiskModels(); // the visible disks follow the settings
}

// This and the setters below each change one field of the copy that changeSettings() hands them;
// comparing, saving and telling happen there.
void DiskStudioViewModel::setHideDockIcon(bool value)
{
    changeSettings([value](VexaDiskSettings& s) { s.hideDockIcon = value; });
}

void DiskStudioViewModel::setStartInMenuBarOnly(bool value)
{
    changeSettings([value](VexaDiskSettings& s) { s.startInMenuBarOnly = value; });
}

void DiskStudioViewModel::setAutoEjectBeforeSleep(bool value)
{
    changeSettings([value](VexaDiskSettings& s) { s.autoEjectBeforeSleep = value; });
}

void DiskStudioViewModel::setShowInternalDisks(bool value)
{
    changeSettings([value](VexaDiskSettings& s) { s.showInternalDisks = value; });
}

void DiskStudioViewModel::setShowDiskImages(bool value)
{
    changeSettings([value](VexaDiskSettings& s) { s.showDiskImages = value; });
}

void DiskStudioViewModel::setWarnOnNTFSReadOnly(bool value)
{
    changeSettings([value](VexaDiskSettings& s) { s.warnOnNTFSReadOnly = value; });
}

void DiskStudioViewModel::setDefaultBenchmarkSizeMB(int value)
{
    // Clamped before the comparison in changeSettings(): 16 is stored as 32 and 8192 as 4096, and
    // asking for 8192 when 4096 is stored changes nothing. The size chosen for the current speed
    // test, benchmarkSizeMB_, is not touched.
    const int size = std::clamp(value, 32, 4096);
    changeSettings([size](VexaDiskSettings& s) { s.defaultBenchmarkSizeMB = size; });
}

// --- Plain setters -------------------------------------------------------------------------------

void DiskStudioViewModel::setActiveTab(DiskWorkspaceTab tab)
{
    // Counted before the equality check in assign(), so asking for the workspace already shown
    // counts too. An image load uses the count to tell that the user chose a workspace meanwhile
    // and must not be taken away from it.
    ++tabRequests_;
    assign(this, activeTab_, tab, &DiskStudioViewModel::activeTabChanged);
}

void DiskStudioViewModel::setActiveTabId(const QString& id)
{
    // An unknown id does not reach setActiveTab(), so it does not count as a request either.
    if (const auto tab = fromRawValue<DiskWorkspaceTab>(id))
        setActiveTab(*tab);
}

void DiskStudioViewModel::setShowSettingsSheet(bool value)
{
    assign(this, showSettingsSheet_, value, &DiskStudioViewModel::showSettingsSheetChanged);
}

void DiskStudioViewModel::setIsScanningDisks(bool value)
{
    assign(this, isScanningDisks_, value, &DiskStudioViewModel::isScanningDisksChanged);
}

void DiskStudioViewModel::setLockTargetPath(const QString& path)
{
    // A busy refusal, what a scan found and the rows it listed belong to the target they were
    // told for: a new target has none of them until it is scanned, only whether it exists.
    if (path != lockTargetPath_) {
        // What the scanner is able to see does not depend on the target, so that value is carried
        // over while the other facts are reset. These resets run while lockTargetPath_ still holds
        // the old path.
        setLockScanFacts(lockScanSawEveryProcess_, false, false, false, false, {}, {});
        // The third argument is left out and defaults to nothing, which clears the failure of the
        // last scan as well.
        setLockScanEnd(false, std::nullopt);
        if (!lockProcesses_.empty())
            setLockProcesses({});
        setLockTargetScanned(false);
    }
    // Taken before assign(), after which the two paths are equal and the change could no longer be
    // told. The existence check has to follow the assignment, as it is the new path that is to be
    // looked at.
    const bool changed = path != lockTargetPath_;
    assign(this, lockTargetPath_, path, &DiskStudioViewModel::lockTargetPathChanged);
    if (changed)
        checkLockTargetExists();
}

// For callers without a ready grouping: it is built here, on the calling thread. A scan that made
// its grouping elsewhere uses the overload below.
void DiskStudioViewModel::setLockProcesses(const std::vector<VolumeLockProcess>& processes)
{
    setLockProcesses(processes, LockProcessList::build(processes));
}

void DiskStudioViewModel::setLockProcesses(std::vector<VolumeLockProcess> processes,
                                           std::shared_ptr<const LockProcessList> list)
{
    // The records and the grouping must come from the same scan, or the model's rows would not
    // match lockProcesses(). Both are in place before the signal. There is no equality check, so
    // an identical result is signalled again and the row check is scheduled anew.
    lockProcesses_ = std::move(processes);
    lockProcessModel_->setList(std::move(list));
    Q_EMIT lockProcessesChanged();
    scheduleLockRowCheck();
}

void DiskStudioViewModel::setIsScanningLocks(bool value)
{
    assign(this, isScanningLocks_, value, &DiskStudioViewModel::isScanningLocksChanged);
}

void DiskStudioViewModel::setSelectedFlashImage(const std::optional<FlashImageInfo>& image)
{
    // The whole record is compared, but the log below is judged by the url alone: a changed record
    // of the same image is signalled and still keeps the words about its failed flash.
    assign(this, selectedFlashImage_, image, &DiskStudioViewModel::selectedFlashImageChanged);
    // A refused or failed flash is told of the image it was for: another image chosen (or none
    // left) takes that word away.
    if (!flashLogFailedImage_.isEmpty() && (!image || image->url != flashLogFailedImage_)) {
        flashLogFailedImage_.clear();
        setFlashLogOutput({});
    }
    updateFlashCommandPreview();
}

void DiskStudioViewModel::setSelectedFlashDiskID(const std::optional<QString>& id)
{
    // Choosing a disk again, the one that left among them, makes it the target anew.
    if (id == selectedFlashDiskID_ && !flashTargetLeft_)
        return;
    // An id equal to the current one gets this far only when that disk had left. Then the id
    // itself has not changed and is not signalled, but the target has come back or been looked up
    // anew, which is.
    const bool sameID = id == selectedFlashDiskID_;
    selectedFlashDiskID_ = id;
    // Cleared before the lookup on the next line, because selectedFlashTargetDisk() gives nothing
    // while the flag is set. An id that is not in the list leaves flashTargetLastListed_ empty,
    // and the next list without it marks it as left.
    flashTargetLeft_ = false;
    flashTargetLastListed_ = selectedFlashTargetDisk();
    if (!sameID)
        Q_EMIT selectedFlashDiskIDChanged();
    Q_EMIT selectedFlashTargetDiskChanged();
    updateFlashCommandPreview();
}

void DiskStudioViewModel::setSelectedFlashDiskIDText(const QString& id)
{
    setSelectedFlashDiskID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

void DiskStudioViewModel::setIsComputingHash(bool value)
{
    assign(this, isComputingHash_, value, &DiskStudioViewModel::isComputingHashChanged);
}

void DiskStudioViewModel::setHashProgress(double value)
{
    assign(this, hashProgress_, value, &DiskStudioViewModel::hashProgressChanged);
}

void DiskStudioViewModel::setIsFlashing(bool value)
{
    assign(this, isFlashing_, value, &DiskStudioViewModel::isFlashingChanged);
}

void DiskStudioViewModel::setFlashDryRunMode(bool value)
{
    assign(this, flashDryRunMode_, value, &DiskStudioViewModel::flashDryRunModeChanged);
}

// The split and the join keep the number of lines: "a\nb\n" becomes "a", "b" and an empty line,
// and so ends in a line break again. The comparison in assign() is between texts as shown, not as
// they came in.
void DiskStudioViewModel::setFlashLogOutput(const QString& text)
{
    // The log holds the tools' lines, which may quote file and program names: each line is
    // shown as names from elsewhere are, its line breaks kept.
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        line = vexaShownText(line);
    assign(this, flashLogOutput_, lines.join(u'\n'), &DiskStudioViewModel::flashLogOutputChanged);
}

void DiskStudioViewModel::setShowFlashConfirmationSheet(bool value)
{
    assign(this, showFlashConfirmationSheet_, value,
           &DiskStudioViewModel::showFlashConfirmationSheetChanged);
    // Runs after the flag is stored, since the preview is worked out only while the sheet is up.
    updateFlashCommandPreview();
}

void DiskStudioViewModel::setFlashConfirmTypedID(const QString& text)
{
    assign(this, flashConfirmTypedID_, text, &DiskStudioViewModel::flashConfirmTypedIDChanged);
}

void DiskStudioViewModel::setFlashCommandPreview(const QString& command)
{
    assign(this, flashCommandPreview_, command, &DiskStudioViewModel::flashCommandPreviewChanged);
}

void DiskStudioViewModel::setBenchmarkTargetPath(const QString& path)
{
    assign(this, benchmarkTargetPath_, path, &DiskStudioViewModel::benchmarkTargetPathChanged);
}

void DiskStudioViewModel::setBenchmarkVolumeName(const QString& name)
{
    assign(this, benchmarkVolumeName_, name, &DiskStudioViewModel::benchmarkVolumeNameChanged);
}

void DiskStudioViewModel::setBenchmarkSizeMB(int sizeMB)
{
    assign(this, benchmarkSizeMB_, sizeMB, &DiskStudioViewModel::benchmarkSizeMBChanged);
}

void DiskStudioViewModel::setIsBenchmarking(bool value)
{
    assign(this, isBenchmarking_, value, &DiskStudioViewModel::isBenchmarkingChanged);
}

void DiskStudioViewModel::setBenchmarkProgress(const DiskBenchmarkProgress& progress)
{
    assign(this, benchmarkProgress_, progress, &DiskStudioViewModel::benchmarkProgressChanged);
}

void DiskStudioViewModel::setVaultName(const QString& name)
{
    assign(this, vaultName_, name, &DiskStudioViewModel::vaultNameChanged);
}

void DiskStudioViewModel::setVaultSizeGB(int sizeGB)
{
    assign(this, vaultSizeGB_, sizeGB, &DiskStudioViewModel::vaultSizeGBChanged);
}

void DiskStudioViewModel::setVaultType(DiskVaultType type)
{
    assign(this, vaultType_, type, &DiskStudioViewModel::vaultTypeChanged);
}

void DiskStudioViewModel::setVaultTypeText(const QString& raw)
{
    if (const auto type = fromRawValue<DiskVaultType>(raw))
        setVaultType(*type);
}

void DiskStudioViewModel::setVaultEncryption(DiskVaultEncryption encryption)
{
    assign(this, vaultEncryption_, encryption, &DiskStudioViewModel::vaultEncryptionChanged);
}

void DiskStudioViewModel::setVaultEncryptionText(const QString& raw)
{
    if (const auto encryption = fromRawValue<DiskVaultEncryption>(raw))
        setVaultEncryption(*encryption);
}

void DiskStudioViewModel::setVaultCaseSensitive(bool value)
{
    assign(this, vaultCaseSensitive_, value, &DiskStudioViewModel::vaultCaseSensitiveChanged);
}

void DiskStudioViewModel::setVaultDestinationURL(const QString& folder)
{
    // assign() makes the same test, but this one also skips the store below. Choosing the folder
    // already shown therefore writes nothing.
    if (folder == vaultDestinationURL_)
        return;
    assign(this, vaultDestinationURL_, folder, &DiskStudioViewModel::vaultDestinationURLChanged);
    // Kept for this user: the next start offers the same folder.
    VexaUserDefaults::standard().setValue(QLatin1String(kVaultFolderKey), folder);
}

void DiskStudioViewModel::setIsRunningVaultOp(bool value)
{
    assign(this, isRunningVaultOp_, value, &DiskStudioViewModel::isRunningVaultOpChanged);
}

void DiskStudioViewModel::setVaultLogOutput(const QString& text)
{
    assign(this, vaultLogOutput_, text, &DiskStudioViewModel::vaultLogOutputChanged);
}

void DiskStudioViewModel::setToastMessage(const QString& message)
{
    assign(this, toastMessage_, message, &DiskStudioViewModel::toastMessageChanged);
}

void DiskStudioViewModel::setToastIsError(bool value)
{
    assign(this, toastIsError_, value, &DiskStudioViewModel::toastIsErrorChanged);
}

// --- Disk lists ----------------------------------------------------------------------------------

void DiskStudioViewModel::setPhysicalDisks(const QList<PhysicalDiskInfo>& disks)
{
    // The list comes first because the steps below read physicalDisks_. Unmounts that are over are
    // dropped before the sizes are noted, as the size of a volume still being unmounted is kept.
    physicalDisks_ = disks;
    forgetUnmountsOver();
    noteFileSystemSizes();
    updateDiskModels();
    // The chosen flash target, followed through the scans; once a scan misses it, it stays
    // gone.
    if (selectedFlashDiskID_ && !flashTargetLeft_) {
        // The flag stays set once a scan misses the disk. Take "sdb" chosen: a list with it
        // refreshes the record, one without it sets the flag, and a later list with "sdb" again
        // skips this block, so the target stays none. The identifier may by then belong to another
        // disk, which must not become the target unasked.
        if (const auto listed = selectedFlashTargetDisk())
            flashTargetLastListed_ = listed;
        else
            flashTargetLeft_ = true;
    }
    // Sent when the models and the flash target are up to date, so that a slot does not see the
    // new list beside an old target.
    Q_EMIT physicalDisksChanged();
    Q_EMIT selectedFlashTargetDiskChanged();
    updateFlashCommandPreview();
}

void DiskStudioViewModel::setSmartReports(const std::vector<NVMeSmartReport>& reports)
{
    smartReports_ = reports;
    // Reports that are not available get a row too; primaryNVMeReport() is what passes over them.
    smartReportModel_->setRows(records(smartReports_, DiskStudioRecords::smartReport));
    Q_EMIT smartReportsChanged();
}

// Rebuilds every list drawn from physicalDisks_, so it has to run whenever that list or the
// settings change. The settings affect visibleDisks() alone; the other four come out the same
// after a settings change.
void DiskStudioViewModel::updateDiskModels()
{
    physicalDiskModel_->setRows(records(physicalDisks_, DiskStudioRecords::disk));
    visibleDiskModel_->setRows(records(visibleDisks(), DiskStudioRecords::disk));
    externalDiskModel_->setRows(records(externalDisks(), DiskStudioRecords::disk));
    mountedVolumeModel_->setRows(records(allMountedVolumes(), DiskStudioRecords::volume));
    ntfsReadOnlyVolumeModel_->setRows(records(ntfsReadOnlyVolumes(), DiskStudioRecords::volume));
}

QList<PhysicalDiskInfo> DiskStudioViewModel::externalDisks() const
{
    QList<PhysicalDiskInfo> disks;
    for (const PhysicalDiskInfo& disk : physicalDisks_)
        if (disk.isExternalPhysical())
            disks << disk;
    return disks;
}

// Flattens the volumes in the order of the disks, and within a disk in the order it lists them.
QList<DiskVolumeInfo> DiskStudioViewModel::allMountedVolumes() const
{
    QList<DiskVolumeInfo> volumes;
    for (const PhysicalDiskInfo& disk : physicalDisks_)
        for (const DiskVolumeInfo& volume : disk.volumes)
            if (volume.isMounted)
                volumes << volume;
    return volumes;
}

// Starts from the mounted volumes, so a read-only NTFS volume that is not mounted is left out.
QList<DiskVolumeInfo> DiskStudioViewModel::ntfsReadOnlyVolumes() const
{
    QList<DiskVolumeInfo> volumes;
    for (const DiskVolumeInfo& volume : allMountedVolumes())
        if (volume.fileSystem == DiskFileSystemKind::ntfs && volume.isReadOnly)
            volumes << volume;
    return volumes;
}

std::optional<PhysicalDiskInfo> DiskStudioViewModel::selectedFlashTargetDisk() const
{
    if (!selectedFlashDiskID_ || flashTargetLeft_)
        return std::nullopt;
    for (const PhysicalDiskInfo& disk : physicalDisks_)
        if (disk.id == *selectedFlashDiskID_)
            return disk;
    return std::nullopt;
}

// Also answers for a disk that was chosen but not listed, before any scan has marked it as left:
// the test is that a choice exists and the lookup finds nothing.
std::optional<PhysicalDiskInfo> DiskStudioViewModel::departedFlashTarget() const
{
    if (!selectedFlashDiskID_ || selectedFlashTargetDisk())
        return std::nullopt;
    // The identifier is compared so that a record kept from another disk is not passed off as this
    // one.
    if (flashTargetLastListed_ && flashTargetLastListed_->id == *selectedFlashDiskID_)
        return flashTargetLastListed_;
    // With no record to show, the result carries the identifier, and its other fields keep their
    // defaults; they say nothing about the disk.
    PhysicalDiskInfo unknown;
    unknown.id = *selectedFlashDiskID_;
    return unknown;
}

QList<PhysicalDiskInfo> DiskStudioViewModel::visibleDisks() const
{
    QList<PhysicalDiskInfo> disks;
    for (const PhysicalDiskInfo& disk : physicalDisks_) {
        // The image test comes first, so a disk image that also counts as internal follows
        // showDiskImages alone: with that off and showInternalDisks on, it is hidden. A disk that
        // is neither is shown whatever the settings.
        const bool shown = disk.isDiskImage  ? settings_.showDiskImages
                           : disk.isInternal ? settings_.showInternalDisks
                                             : true;
        if (shown)
            disks << disk;
    }
    return disks;
}

// Takes the first available report in scan order, not the worst one. With several NVMe drives the
// others do not show in the record or on the live tile.
std::optional<NVMeSmartReport> DiskStudioViewModel::primaryNVMeReport() const
{
    for (const NVMeSmartReport& report : smartReports_)
        if (report.isAvailable)
            return report;
    return std::nullopt;
}

// --- Models and records --------------------------------------------------------------------------

QAbstractListModel* DiskStudioViewModel::physicalDiskModel() const
{
    // The header only forward-declares the model classes, so the conversion to QAbstractListModel*
    // has to be made here, where the full types are known. The pointers stay the same for this
    // object's life, as the CONSTANT properties promise; changes reach the views through the
    // models' rows.
    return physicalDiskModel_;
}

QAbstractListModel* DiskStudioViewModel::visibleDiskModel() const
{
    return visibleDiskModel_;
}

QAbstractListModel* DiskStudioViewModel::externalDiskModel() const
{
    return externalDiskModel_;
}

QAbstractListModel* DiskStudioViewModel::mountedVolumeModel() const
{
    return mountedVolumeModel_;
}

QAbstractListModel* DiskStudioViewModel::ntfsReadOnlyVolumeModel() const
{
    return ntfsReadOnlyVolumeModel_;
}

QAbstractListModel* DiskStudioViewModel::smartReportModel() const
{
    return smartReportModel_;
}

QAbstractListModel* DiskStudioViewModel::lockProcessModel() const
{
    return lockProcessModel_;
}

QAbstractListModel* DiskStudioViewModel::benchmarkHistoryModel() const
{
    return benchmarkHistoryModel_;
}

QVariantMap DiskStudioViewModel::primaryNVMeReportRecord() const
{
    const auto report = primaryNVMeReport();
    return report ? DiskStudioRecords::smartReport(*report) : QVariantMap();
}

QVariantMap DiskStudioViewModel::selectedFlashImageRecord() const
{
    return selectedFlashImage_ ? DiskStudioRecords::flashImage(*selectedFlashImage_)
                               : QVariantMap();
}

QVariantMap DiskStudioViewModel::selectedFlashTargetDiskRecord() const
{
    const auto disk = selectedFlashTargetDisk();
    return disk ? DiskStudioRecords::disk(*disk) : QVariantMap();
}

QVariantMap DiskStudioViewModel::benchmarkProgressRecord() const
{
    // The record holds a text in language_, which is why setLanguage() signals a progress change
    // although benchmarkProgress_ itself stays the same.
    return DiskStudioRecords::benchmarkProgress(benchmarkProgress_, language_);
}

// --- Toast ---------------------------------------------------------------------------------------

void DiskStudioViewModel::showToast(const QString& message, bool isError)
{
    assertGuiThread();
    // A newer toast makes the pending dismissal of the older one void.
    const quint64 generation = ++toastGeneration_;
    // Toasts name drives, files and other users' programs as they are named: shown harmlessly.
    const QString shown = vexaShownText(message);
    // Showing the same text again sends no toastMessageChanged(), but the generation has moved on,
    // so the toast stays for a full new term.
    setToastMessage(shown);
    setToastIsError(isError);
    // The term is worked out from the text as shown. If toast 2 comes before toast 1's term is
    // over, the first callback finds 1 against 2 and does nothing; the second one clears the text.
    // toastIsError_ is left as it is.
    services_.schedule(VexaToastTiming::shownMs(shown), this, [this, generation] {
        if (generation == toastGeneration_)
            setToastMessage(QString());
    });
}

// --- Live tile -----------------------------------------------------------------------------------

VexaLiveActivityTile DiskStudioViewModel::liveTile() const
{
    // Counts external disks, while the warning below looks at the volumes of every disk: a
    // read-only NTFS volume on an internal disk turns the tile to warning even with no external
    // drive.
    const qsizetype n = externalDisks().size();
    const bool ntfsWarning = !ntfsReadOnlyVolumes().isEmpty();
    QString health;
    // A report gives a text such as "97% · 41°C", which reads the same in either language. The
    // word used without one is in the interface language, whereas the titles below are passed in
    // English and Turkish both.
    if (const auto report = primaryNVMeReport())
        health = QString::number(report->healthScore()) + QStringLiteral("% \u00B7 ") +
                 QString::number(report->temperatureCelsius) + QStringLiteral("\u00B0C");
    else
        health = text(QStringLiteral("Ready"), QStringLiteral("Hazır"));

    using Tone = VexaLiveActivityTile::Tone;
    const QDateTime now = services_.now();
    const qint32 pid = qint32(QCoreApplication::applicationPid());
    if (n > 0) {
        const QString count = QString::number(n);
        // One drive gives "1 External Drive" and two give "2 External Drives". The Turkish title
        // takes no plural, since a noun after a number stays singular there: "2 Harici Disk".
        return VexaLiveActivityTile(
            VexaSuiteApp::vexaDisk, now, pid,
            count + QStringLiteral(" External Drive") + (n == 1 ? QString() : QStringLiteral("s")),
            count + QStringLiteral(" Harici Disk"), count + QStringLiteral(" USB/Ext"), health,
            std::nullopt, std::nullopt, ntfsWarning ? Tone::warning : Tone::active, 64);
    }
    return VexaLiveActivityTile(VexaSuiteApp::vexaDisk, now, pid, QStringLiteral("VexaDisk"),
                                QStringLiteral("VexaDisk"), health, std::nullopt, std::nullopt,
                                std::nullopt, ntfsWarning ? Tone::warning : Tone::neutral, 30);
}

void DiskStudioViewModel::publishLiveTile()
{
    // The tile is computed at the moment of the call, so a change in the disks or reports shows
    // there only after another call.
    services_.telemetry->publishLiveTile(liveTile(), false);
}
