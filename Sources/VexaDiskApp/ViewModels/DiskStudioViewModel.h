#pragma once

#include "Engine/DiskDiscoveryEngine.h"
#include "Engine/EncryptedVaultEngine.h"
#include "Engine/VolumeLockResolver.h"
#include "Localization/VexaLanguage.h"
#include "Models/DiskBenchmarkProgress.h"
#include "Models/DiskBenchmarkResult.h"
#include "Models/DiskURLCommand.h"
#include "Models/DiskVaultSpec.h"
#include "Models/DiskWorkspaceTab.h"
#include "Models/FlashImageInfo.h"
#include "Models/NVMeSmartReport.h"
#include "Models/PhysicalDiskInfo.h"
#include "Models/VexaDiskSettings.h"
#include "Models/VolumeLockProcess.h"
#include "Suite/VexaLiveActivityTile.h"
#include "Suite/VexaSuiteCommandEnvelope.h"
#include "ViewModels/DiskEjectProgress.h"
#include "ViewModels/DiskImageUtilityAction.h"
#include "ViewModels/DiskStudioServices.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DiskOperationError;
class DiskStudioRecordModel;
class LockProcessListModel;
struct LockProcessList;
class VexaProcessCancellation;

namespace detail {
class DiskStudioRelay;
class DiskStudioCompletion;
} // namespace detail

// VexaDisk's one holder of app state, living on the GUI thread. The studio's screens, the
// menu-bar controller and the app delegate read its properties and call its actions; nothing
// else holds disk state.
//
// Every published value is a Q_PROPERTY with a change signal. Lists are list models whose roles
// are the records' field names (see DiskStudioRecords); single records are maps with the same
// keys (empty when absent). The C++ accessors give the records themselves.
//
// Actions that wait for engine work return a future that finishes when the action's last step
// has run on the GUI thread (after its rescan, when it has one). Engine work runs on the thread
// pool and its results come back to the GUI thread; progress arrives in the order the engine
// reported it. Errors are shown through the one toast.
class DiskStudioViewModel final : public QObject {
    Q_OBJECT

    // Interface language: its code ("en", "tr", "pt-BR"...). Written by the language pickers.
    Q_PROPERTY(QString language READ languageCode WRITE setLanguageCode NOTIFY languageChanged)

    // Settings: each field is saved as soon as it changes.
    Q_PROPERTY(bool hideDockIcon READ hideDockIcon WRITE setHideDockIcon NOTIFY settingsChanged)
    Q_PROPERTY(bool startInMenuBarOnly READ startInMenuBarOnly WRITE setStartInMenuBarOnly NOTIFY
                   settingsChanged)
    Q_PROPERTY(bool autoEjectBeforeSleep READ autoEjectBeforeSleep WRITE setAutoEjectBeforeSleep
                   NOTIFY settingsChanged)
    Q_PROPERTY(bool showInternalDisks READ showInternalDisks WRITE setShowInternalDisks NOTIFY
                   settingsChanged)
    Q_PROPERTY(
        bool showDiskImages READ showDiskImages WRITE setShowDiskImages NOTIFY settingsChanged)
    Q_PROPERTY(bool warnOnNTFSReadOnly READ warnOnNTFSReadOnly WRITE setWarnOnNTFSReadOnly NOTIFY
                   settingsChanged)
    Q_PROPERTY(int defaultBenchmarkSizeMB READ defaultBenchmarkSizeMB WRITE
                   setDefaultBenchmarkSizeMB NOTIFY settingsChanged)

    // Workspace: "drives", "locks", "flasher", "benchmark" or "vaults".
    Q_PROPERTY(QString activeTab READ activeTabId WRITE setActiveTabId NOTIFY activeTabChanged)
    Q_PROPERTY(bool showSettingsSheet READ showSettingsSheet WRITE setShowSettingsSheet NOTIFY
                   showSettingsSheetChanged)

    // Disks.
    Q_PROPERTY(QAbstractListModel* physicalDisks READ physicalDiskModel CONSTANT)
    Q_PROPERTY(QAbstractListModel* visibleDisks READ visibleDiskModel CONSTANT)
    Q_PROPERTY(QAbstractListModel* externalDisks READ externalDiskModel CONSTANT)
    Q_PROPERTY(QAbstractListModel* allMountedVolumes READ mountedVolumeModel CONSTANT)
    Q_PROPERTY(QAbstractListModel* ntfsReadOnlyVolumes READ ntfsReadOnlyVolumeModel CONSTANT)
    Q_PROPERTY(QAbstractListModel* smartReports READ smartReportModel CONSTANT)
    Q_PROPERTY(
        QVariantMap primaryNVMeReport READ primaryNVMeReportRecord NOTIFY smartReportsChanged)
    Q_PROPERTY(bool isScanningDisks READ isScanningDisks NOTIFY isScanningDisksChanged)
    Q_PROPERTY(QDateTime lastScanAt READ lastScanAt NOTIFY lastScanAtChanged)
    // Empty, or the line saying that the last drive list failed and what did not answer
    // (the drives stay as last listed).
    Q_PROPERTY(QString diskListProblem READ diskListProblem NOTIFY diskListProblemChanged)

    // Lock resolver.
    Q_PROPERTY(QString lockTargetPath READ lockTargetPath WRITE setLockTargetPath NOTIFY
                   lockTargetPathChanged)
    Q_PROPERTY(QAbstractListModel* lockProcesses READ lockProcessModel CONSTANT)
    Q_PROPERTY(bool isScanningLocks READ isScanningLocks NOTIFY isScanningLocksChanged)

    // Flasher.
    Q_PROPERTY(QVariantMap selectedFlashImage READ selectedFlashImageRecord NOTIFY
                   selectedFlashImageChanged)
    Q_PROPERTY(QString expectedSHA256Input READ expectedSHA256Input WRITE updateExpectedSHA256
                   NOTIFY expectedSHA256InputChanged)
    // Empty when no disk is chosen.
    Q_PROPERTY(QString selectedFlashDiskID READ selectedFlashDiskIDText WRITE
                   setSelectedFlashDiskIDText NOTIFY selectedFlashDiskIDChanged)
    Q_PROPERTY(QVariantMap selectedFlashTargetDisk READ selectedFlashTargetDiskRecord NOTIFY
                   selectedFlashTargetDiskChanged)
    // While a chosen image is read: inspected, or (the selected one) hashed.
    Q_PROPERTY(bool isComputingHash READ isComputingHash NOTIFY isComputingHashChanged)
    Q_PROPERTY(double hashProgress READ hashProgress NOTIFY hashProgressChanged)
    Q_PROPERTY(bool isFlashing READ isFlashing NOTIFY isFlashingChanged)
    Q_PROPERTY(bool flashDryRunMode READ flashDryRunMode WRITE setFlashDryRunMode NOTIFY
                   flashDryRunModeChanged)
    Q_PROPERTY(QString flashLogOutput READ flashLogOutput NOTIFY flashLogOutputChanged)
    Q_PROPERTY(bool showFlashConfirmationSheet READ showFlashConfirmationSheet WRITE
                   setShowFlashConfirmationSheet NOTIFY showFlashConfirmationSheetChanged)
    Q_PROPERTY(QString flashConfirmTypedID READ flashConfirmTypedID WRITE setFlashConfirmTypedID
                   NOTIFY flashConfirmTypedIDChanged)
    // The command the confirmation shows, worked out off the GUI thread once per image and
    // target while the sheet is up; empty until it is ready and when the target is refused.
    Q_PROPERTY(
        QString flashCommandPreview READ flashCommandPreview NOTIFY flashCommandPreviewChanged)

    // Speed test.
    Q_PROPERTY(QString benchmarkTargetPath READ benchmarkTargetPath WRITE setBenchmarkTargetPath
                   NOTIFY benchmarkTargetPathChanged)
    Q_PROPERTY(QString benchmarkVolumeName READ benchmarkVolumeName WRITE setBenchmarkVolumeName
                   NOTIFY benchmarkVolumeNameChanged)
    Q_PROPERTY(int benchmarkSizeMB READ benchmarkSizeMB WRITE setBenchmarkSizeMB NOTIFY
                   benchmarkSizeMBChanged)
    Q_PROPERTY(bool isBenchmarking READ isBenchmarking NOTIFY isBenchmarkingChanged)
    // fraction, phaseEN, phaseTR, phase (in the interface language), currentMBps.
    Q_PROPERTY(
        QVariantMap benchmarkProgress READ benchmarkProgressRecord NOTIFY benchmarkProgressChanged)
    Q_PROPERTY(QAbstractListModel* benchmarkHistory READ benchmarkHistoryModel CONSTANT)

    // Vaults and image utilities. Types and ciphers are their raw texts ("SPARSEBUNDLE", "UDRW";
    // "AES-256", "AES-128"); the destination is a folder path.
    Q_PROPERTY(QString vaultName READ vaultName WRITE setVaultName NOTIFY vaultNameChanged)
    Q_PROPERTY(int vaultSizeGB READ vaultSizeGB WRITE setVaultSizeGB NOTIFY vaultSizeGBChanged)
    Q_PROPERTY(QString vaultType READ vaultTypeText WRITE setVaultTypeText NOTIFY vaultTypeChanged)
    Q_PROPERTY(QString vaultEncryption READ vaultEncryptionText WRITE setVaultEncryptionText NOTIFY
                   vaultEncryptionChanged)
    Q_PROPERTY(bool vaultCaseSensitive READ vaultCaseSensitive WRITE setVaultCaseSensitive NOTIFY
                   vaultCaseSensitiveChanged)
    Q_PROPERTY(QString vaultDestinationURL READ vaultDestinationURL WRITE setVaultDestinationURL
                   NOTIFY vaultDestinationURLChanged)
    Q_PROPERTY(bool isRunningVaultOp READ isRunningVaultOp NOTIFY isRunningVaultOpChanged)
    Q_PROPERTY(QString vaultLogOutput READ vaultLogOutput NOTIFY vaultLogOutputChanged)
    // Opening an encrypted image: the passphrase sheet is up while it names an image; rejected
    // after a passphrase that opened none of the image's key slots.
    Q_PROPERTY(bool showVaultPassphraseSheet READ showVaultPassphraseSheet NOTIFY
                   vaultPassphraseSheetChanged)
    Q_PROPERTY(QString vaultPassphraseImagePath READ vaultPassphraseImagePath NOTIFY
                   vaultPassphraseSheetChanged)
    Q_PROPERTY(bool vaultPassphraseRejected READ vaultPassphraseRejected NOTIFY
                   vaultPassphraseSheetChanged)

    // The one toast: its text (empty when none is shown) and whether it reports an error. The
    // error flag keeps its value after the toast clears.
    Q_PROPERTY(QString toastMessage READ toastMessage NOTIFY toastMessageChanged)
    Q_PROPERTY(bool toastIsError READ toastIsError NOTIFY toastIsErrorChanged)

public:
    // Reads the current language and the stored settings; scans nothing and starts nothing.
    explicit DiskStudioViewModel(DiskStudioServices services = {}, QObject* parent = nullptr);
    ~DiskStudioViewModel() override;

    // --- Callbacks of the application delegate --------------------------------------------------
    // Called with the new value when a settings change turned hideDockIcon over.
    void setOnHideDockIconChanged(std::function<void(bool)> callback);
    // Builds or shows the studio window and brings it to the front.
    void setOnOpenStudioRequested(std::function<void()> callback);

    // --- State -------------------------------------------------------------------------------
    VexaLanguage language() const { return language_; }
    void setLanguage(VexaLanguage language);
    QString languageCode() const;
    void setLanguageCode(const QString& code);

    const VexaDiskSettings& settings() const { return settings_; }
    bool hideDockIcon() const { return settings_.hideDockIcon; }
    bool startInMenuBarOnly() const { return settings_.startInMenuBarOnly; }
    bool autoEjectBeforeSleep() const { return settings_.autoEjectBeforeSleep; }
    bool showInternalDisks() const { return settings_.showInternalDisks; }
    bool showDiskImages() const { return settings_.showDiskImages; }
    bool warnOnNTFSReadOnly() const { return settings_.warnOnNTFSReadOnly; }
    int defaultBenchmarkSizeMB() const { return settings_.defaultBenchmarkSizeMB; }
    void setHideDockIcon(bool value);
    void setStartInMenuBarOnly(bool value);
    void setAutoEjectBeforeSleep(bool value);
    void setShowInternalDisks(bool value);
    void setShowDiskImages(bool value);
    void setWarnOnNTFSReadOnly(bool value);
    // Kept within 32...4096, as the settings record keeps it.
    void setDefaultBenchmarkSizeMB(int value);

    DiskWorkspaceTab activeTab() const { return activeTab_; }
    void setActiveTab(DiskWorkspaceTab tab);
    QString activeTabId() const { return rawValue(activeTab_); }
    // Unknown ids are ignored.
    void setActiveTabId(const QString& id);
    bool showSettingsSheet() const { return showSettingsSheet_; }
    void setShowSettingsSheet(bool value);

    const QList<PhysicalDiskInfo>& physicalDisks() const { return physicalDisks_; }
    const std::vector<NVMeSmartReport>& smartReports() const { return smartReports_; }
    // Why an NVMe drive gave no health in the last scan.
    NVMeHealthGap nvmeHealthGap() const { return nvmeHealthGap_; }
    bool isScanningDisks() const { return isScanningDisks_; }
    QDateTime lastScanAt() const { return lastScanAt_; }
    // How the last drive list failed, in the interface language; empty once a list was read.
    // A failed list never replaces the last one read: the drives stay as it listed them.
    QString diskListProblem() const;
    // Where the eject of the drive `identifier` stands: its own, else that of the eject all that
    // covers it.
    DiskEjectProgress ejectProgress(const QString& identifier) const;
    // What the running eject of the drive `identifier` last told of its progress, for a person
    // ("Still writing to …"); empty when it told nothing or is being stopped.
    QString ejectProgressText(const QString& identifier) const;
    // The volumes of the drive `identifier` being unmounted: by its running eject, or after a
    // stopped one whose unmount goes on (until the list shows the volume mounted again, the
    // drive gone, or its disk answering reads again: the write-back is over).
    DiskUnmounting unmounting(const QString& identifier) const;
    // Whether the drive `identifier` waits to be detached: an eject found it held by another
    // program, and the kernel detaches it once the last one lets go. The names of those
    // programs (empty when not known); nothing when it does not wait. It waits while the list
    // shows it.
    std::optional<QString> detachWait(const QString& identifier) const;
    DiskEjectProgress ejectAllProgress() const;
    // The volumes whose mount runs (it may wait a long while behind an unmount that writes back).
    QStringList mountingVolumes() const { return mounts_.keys(); }

    QString lockTargetPath() const { return lockTargetPath_; }
    void setLockTargetPath(const QString& path);
    const std::vector<VolumeLockProcess>& lockProcesses() const { return lockProcesses_; }
    bool isScanningLocks() const { return isScanningLocks_; }
    // Whether the last lock scan could see every process (a normal user's cannot), and whether
    // the target's disk last refused to eject because it is busy.
    bool lockScanSawEveryProcess() const { return lockScanSawEveryProcess_; }
    bool lockTargetReportedBusy() const { return lockTargetReportedBusy_; }
    // Whether the last lock scan's target did not exist; for a target not scanned yet, whether
    // a look at it found nothing there (looked at once the path has stood for
    // kLockPathSettleMs).
    bool lockTargetMissing() const { return lockTargetMissing_; }
    static constexpr int kLockPathSettleMs = 400;
    // Whether the target as it stands now has been scanned (a new path has not, until it is).
    bool lockTargetScanned() const { return lockTargetScanned_; }
    // How often the processes of the rows listed are looked at: a row whose process has ended
    // goes with the rescan that follows.
    static constexpr int kLockRowCheckMs = 1000;
    // Whether the last lock scan's target was a mount point at an earlier scan and is none now.
    bool lockTargetVolumeGone() const { return lockTargetVolumeGone_; }
    // Whether the last lock scan's target lies on a volume that the disk list, as it is now,
    // shows mounted and able to be ejected.
    bool lockTargetOnEjectableDisk() const;
    // Whether a volume was mounted at the last lock scan's target itself (not a folder or file
    // on one).
    bool lockTargetIsMountPoint() const { return lockTargetIsMountPoint_; }
    // What the last lock scan found holding its target besides processes: attached images,
    // inner mounts, swap files, mounts in other mount namespaces.
    const std::vector<LockTargetHolder>& lockTargetHolders() const { return lockTargetHolders_; }
    // Whether the last lock scan was stopped from the screen before it could finish.
    bool lockScanStopped() const { return lockScanStopped_; }
    // Set when the last lock scan did not finish in time: the file system that does not answer
    // where the scan could tell it, else the empty text.
    const std::optional<QString>& lockScanNoAnswer() const { return lockScanNoAnswer_; }
    // Set when the last lock scan could not look everywhere its target may be held (lsof
    // missing, failed, crashed or killed): why, or the empty text.
    const std::optional<QString>& lockScanFailure() const { return lockScanFailure_; }

    const std::optional<FlashImageInfo>& selectedFlashImage() const { return selectedFlashImage_; }
    QString expectedSHA256Input() const { return expectedSHA256Input_; }
    const std::optional<QString>& selectedFlashDiskID() const { return selectedFlashDiskID_; }
    void setSelectedFlashDiskID(const std::optional<QString>& id);
    QString selectedFlashDiskIDText() const { return selectedFlashDiskID_.value_or(QString()); }
    // The empty text clears the choice.
    void setSelectedFlashDiskIDText(const QString& id);
    bool isComputingHash() const { return isComputingHash_; }
    double hashProgress() const { return hashProgress_; }
    bool isFlashing() const { return isFlashing_; }
    bool flashDryRunMode() const { return flashDryRunMode_; }
    void setFlashDryRunMode(bool value);
    QString flashLogOutput() const { return flashLogOutput_; }
    bool showFlashConfirmationSheet() const { return showFlashConfirmationSheet_; }
    void setShowFlashConfirmationSheet(bool value);
    QString flashConfirmTypedID() const { return flashConfirmTypedID_; }
    void setFlashConfirmTypedID(const QString& text);
    QString flashCommandPreview() const { return flashCommandPreview_; }

    QString benchmarkTargetPath() const { return benchmarkTargetPath_; }
    void setBenchmarkTargetPath(const QString& path);
    QString benchmarkVolumeName() const { return benchmarkVolumeName_; }
    void setBenchmarkVolumeName(const QString& name);
    int benchmarkSizeMB() const { return benchmarkSizeMB_; }
    void setBenchmarkSizeMB(int sizeMB);
    bool isBenchmarking() const { return isBenchmarking_; }
    const DiskBenchmarkProgress& benchmarkProgress() const { return benchmarkProgress_; }
    const QList<DiskBenchmarkResult>& benchmarkHistory() const { return benchmarkHistory_; }
    // The token of the running speed test; none while no test runs.
    const std::shared_ptr<VexaProcessCancellation>& activeBenchmarkCancellation() const
    {
        return activeBenchmarkCancellation_;
    }

    QString vaultName() const { return vaultName_; }
    void setVaultName(const QString& name);
    int vaultSizeGB() const { return vaultSizeGB_; }
    void setVaultSizeGB(int sizeGB);
    DiskVaultType vaultType() const { return vaultType_; }
    void setVaultType(DiskVaultType type);
    QString vaultTypeText() const { return rawValue(vaultType_); }
    void setVaultTypeText(const QString& raw);
    DiskVaultEncryption vaultEncryption() const { return vaultEncryption_; }
    void setVaultEncryption(DiskVaultEncryption encryption);
    QString vaultEncryptionText() const { return rawValue(vaultEncryption_); }
    void setVaultEncryptionText(const QString& raw);
    bool vaultCaseSensitive() const { return vaultCaseSensitive_; }
    void setVaultCaseSensitive(bool value);
    QString vaultDestinationURL() const { return vaultDestinationURL_; }
    void setVaultDestinationURL(const QString& folder);
    bool isRunningVaultOp() const { return isRunningVaultOp_; }
    // The step a vault's creation is at; nothing before the first and when none runs.
    std::optional<VaultCreatePhase> vaultCreatePhase() const { return vaultCreatePhase_; }
    QString vaultLogOutput() const { return vaultLogOutput_; }
    bool showVaultPassphraseSheet() const { return !vaultPassphraseImagePath_.isEmpty(); }
    QString vaultPassphraseImagePath() const { return vaultPassphraseImagePath_; }
    bool vaultPassphraseRejected() const { return vaultPassphraseRejected_; }

    QString toastMessage() const { return toastMessage_; }
    bool toastIsError() const { return toastIsError_; }

    // --- Derived values (computed on every read) ------------------------------------------------
    // Not internal, not a disk image, not a virtual container, no boot volume; in scan order.
    QList<PhysicalDiskInfo> externalDisks() const;
    QList<DiskVolumeInfo> allMountedVolumes() const;
    QList<DiskVolumeInfo> ntfsReadOnlyVolumes() const;
    // The chosen flash target while the scans list it. A chosen disk is kept when it leaves:
    // from then on this is none (no verdict, nothing to confirm) until a disk is chosen again,
    // even should its identifier come back, and a scan never puts another disk in its place.
    std::optional<PhysicalDiskInfo> selectedFlashTargetDisk() const;
    // The chosen flash target when it has left: its record as a scan last listed it (or its
    // identifier alone when none did); none while it is listed or nothing is chosen.
    std::optional<PhysicalDiskInfo> departedFlashTarget() const;
    // Disk images only with showDiskImages, other internal disks only with showInternalDisks.
    QList<PhysicalDiskInfo> visibleDisks() const;
    std::optional<NVMeSmartReport> primaryNVMeReport() const;
    // The tile publishLiveTile() sends.
    VexaLiveActivityTile liveTile() const;

    // --- Models and records for the views -------------------------------------------------------
    QAbstractListModel* physicalDiskModel() const;
    QAbstractListModel* visibleDiskModel() const;
    QAbstractListModel* externalDiskModel() const;
    QAbstractListModel* mountedVolumeModel() const;
    QAbstractListModel* ntfsReadOnlyVolumeModel() const;
    QAbstractListModel* smartReportModel() const;
    QAbstractListModel* lockProcessModel() const;
    QAbstractListModel* benchmarkHistoryModel() const;
    QVariantMap primaryNVMeReportRecord() const;
    QVariantMap selectedFlashImageRecord() const;
    QVariantMap selectedFlashTargetDiskRecord() const;
    QVariantMap benchmarkProgressRecord() const;

    // --- Toast and live tile ------------------------------------------------------------------
    // Shows one toast, replacing the one on screen; it clears once it has been there long
    // enough to be read (VexaToastTiming).
    Q_INVOKABLE void showToast(const QString& message, bool isError);
    // Publishes VexaDisk's live tile without notifying other apps.
    void publishLiveTile();

    // --- Disks -------------------------------------------------------------------------------
    // Rescans disks and SMART health. A request made while a scan runs gets one more scan after
    // it (one for all such requests); the future finishes with the scan that covers the request.
    Q_INVOKABLE QFuture<void> refreshAll();
    Q_INVOKABLE QFuture<void> ejectDisk(const QString& identifier, const QString& displayName);
    // A drive whose eject runs (alone or within eject all) is not ejected again meanwhile: a
    // second request gets the running eject's future, and eject all leaves such a drive to its
    // own eject.
    Q_INVOKABLE QFuture<void> ejectAllExternalDrives();
    // Stops the eject that runs for the drive `identifier` (its own, else the eject all that
    // covers it): its disk tool is ended, the drive is told as not ejected, and the list is
    // scanned again. The drive stays ejecting until its tool has gone. Nothing happens when no
    // eject runs for it.
    Q_INVOKABLE void stopEject(const QString& identifier);
    // Stops the running eject all as a whole, as stopEject() does; drives it ejected already
    // stay ejected.
    Q_INVOKABLE void stopEjectAll();
    // Quitting: ends the tools of every action that runs in this process, without waiting for
    // them (their results are no longer told).
    void stopAllTools();
    Q_INVOKABLE QFuture<void> mountVolume(const QString& identifier, const QString& displayName);

    // --- Lock resolver -------------------------------------------------------------------------
    Q_INVOKABLE QFuture<void> inspectLocks(const QString& path);
    Q_INVOKABLE void pickFolderForLockInspection();
    Q_INVOKABLE QFuture<void> scanLocksForTarget();
    // Ends the running lock scan at once: its tools are stopped and it tells nothing of its
    // target but that it was stopped. Nothing happens when no scan runs.
    Q_INVOKABLE void stopLockScan();
    QFuture<void> releaseLockProcess(const VolumeLockProcess& process, bool force);
    // The process of the last scan with this id (its "id" role); nothing when it is not there.
    Q_INVOKABLE QFuture<void> releaseLockProcess(const QString& processID, bool force);

    // --- Flasher -------------------------------------------------------------------------------
    Q_INVOKABLE void pickFlashImageFile();
    // `path`: the image file's path. The image is inspected and then hashed off the GUI thread,
    // isComputingHash being true from the start. Once inspected it becomes the selected image
    // (replacing the one before, whose hash stops) and the flasher workspace is shown, unless
    // another workspace was asked for meanwhile; an image that cannot be used leaves the
    // selection as it was and shows why in the toast. Only the latest load counts: an earlier
    // one still being inspected is stopped and its result dropped.
    Q_INVOKABLE void loadFlashImage(const QString& path);
    // An image opened together with others (DiskOpenRoute::forURLs): loaded as above, with a
    // notice that names it as the one in the flasher and the images passed over for it.
    void loadOpenedFlashImage(const QString& path, const QStringList& passedOver);
    // The words for the images passed over for the one in the flasher: "Not opened: a.img (the
    // flasher holds one image)."
    QString notOpenedImagesText(const QStringList& passedOver) const;
    Q_INVOKABLE void updateExpectedSHA256(const QString& text);
    Q_INVOKABLE QFuture<void> executeValidatedFlash();

    // --- Speed test ----------------------------------------------------------------------------
    Q_INVOKABLE void startBenchmark();
    // Stops the running test at the engine's next check.
    Q_INVOKABLE void cancelBenchmark();

    // --- Vaults --------------------------------------------------------------------------------
    Q_INVOKABLE void pickVaultDestinationFolder();
    // The passphrase goes to the vault engine and nowhere else.
    Q_INVOKABLE QFuture<void> createVault(const QString& password);
    void runImageUtility(DiskImageUtilityAction action);
    // "mount", "verify", "compact" or "compress"; any other text is refused.
    Q_INVOKABLE void runImageUtility(const QString& action);
    // Shows the vaults workspace with the sheet asking for the passphrase of this encrypted
    // image.
    Q_INVOKABLE void openEncryptedImage(const QString& path);
    // Attaches and mounts the sheet's image with the passphrase, which goes to the vault engine
    // and nowhere else. A passphrase that opens nothing leaves the sheet up, marked rejected;
    // success or any other failure closes it.
    Q_INVOKABLE QFuture<void> unlockVaultImage(const QString& passphrase);
    Q_INVOKABLE void cancelVaultPassphrase();

    // --- Outside commands ----------------------------------------------------------------------
    void handleURLCommand(const DiskURLCommand& command);
    void handleSuiteCommand(const VexaSuiteCommandEnvelope& envelope);

Q_SIGNALS:
    void languageChanged();
    void settingsChanged();
    void activeTabChanged();
    void showSettingsSheetChanged();
    void physicalDisksChanged();
    void smartReportsChanged();
    void isScanningDisksChanged();
    void lastScanAtChanged();
    void diskListProblemChanged();
    // An eject or eject all started, was asked to stop or ended.
    void ejectingChanged();
    // A drive began or ended waiting to be detached (detachWait()).
    void detachWaitsChanged();
    // A mount started or ended (mountingVolumes).
    void mountingChanged();
    // An eject (of the drive `identifier`) or eject all (empty `identifier`) has told how it
    // ended, in the toast `message`; `lockPath`: the busy volume the lock resolver looks at
    // because of it (empty: none).
    void ejectReported(const QString& identifier, const QString& message, bool isError,
                       const QString& lockPath);
    void lockTargetPathChanged();
    void lockProcessesChanged();
    void isScanningLocksChanged();
    void selectedFlashImageChanged();
    void expectedSHA256InputChanged();
    void selectedFlashDiskIDChanged();
    void selectedFlashTargetDiskChanged();
    void isComputingHashChanged();
    void hashProgressChanged();
    void isFlashingChanged();
    void flashDryRunModeChanged();
    void flashLogOutputChanged();
    void showFlashConfirmationSheetChanged();
    void flashConfirmTypedIDChanged();
    void flashCommandPreviewChanged();
    void benchmarkTargetPathChanged();
    void benchmarkVolumeNameChanged();
    void benchmarkSizeMBChanged();
    void isBenchmarkingChanged();
    void benchmarkProgressChanged();
    void benchmarkHistoryChanged();
    void vaultNameChanged();
    void vaultSizeGBChanged();
    void vaultTypeChanged();
    void vaultEncryptionChanged();
    void vaultCaseSensitiveChanged();
    void vaultDestinationURLChanged();
    void isRunningVaultOpChanged();
    void vaultCreatePhaseChanged();
    void vaultLogOutputChanged();
    void vaultPassphraseSheetChanged();
    void lockScanFactsChanged();
    void toastMessageChanged();
    void toastIsErrorChanged();

private:
    // Text in the interface language.
    QString text(const QString& en, const QString& tr) const;
    // The message of a failure, in the current language.
    static QString describe(std::exception_ptr error);
    void assertGuiThread() const;

    void changeSettings(const std::function<void(VexaDiskSettings&)>& change);
    void setPhysicalDisks(const QList<PhysicalDiskInfo>& disks);
    void setSmartReports(const std::vector<NVMeSmartReport>& reports);
    void updateDiskModels();
    void setIsScanningDisks(bool value);
    void scanDisks(const detail::DiskStudioCompletion& completion);
    void finishScan(const detail::DiskStudioCompletion& completion);
    void applyScan(const QList<PhysicalDiskInfo>& disks,
                   const std::vector<NVMeSmartReport>& reports);
    // Clears the speed test's target when the volume it lay on (one of `mountedBefore`, the
    // mounted volumes before the scan) is mounted no more.
    void forgetGoneBenchmarkTarget(const QList<DiskVolumeInfo>& mountedBefore);
    void setLockProcesses(const std::vector<VolumeLockProcess>& processes);
    // A scan's records with their grouping, both made off the GUI thread.
    void setLockProcesses(std::vector<VolumeLockProcess> processes,
                          std::shared_ptr<const LockProcessList> list);
    void setIsScanningLocks(bool value);
    void setSelectedFlashImage(const std::optional<FlashImageInfo>& image);
    // The steps of an image load, on the GUI thread, each for the load started as `generation`.
    void selectInspectedImage(quint64 generation,
                              const std::shared_ptr<VexaProcessCancellation>& token,
                              FlashImageInfo image);
    void finishImageHash(quint64 generation, const QString& digest);
    void failImageLoad(quint64 generation, const QString& message);
    // Busy while an image is inspected or the selected image is hashed.
    void updateIsComputingHash();
    void setIsComputingHash(bool value);
    void setHashProgress(double value);
    void setIsFlashing(bool value);
    void setFlashLogOutput(const QString& text);
    // Starts working out the command preview for the image and target now chosen, while the
    // sheet is up and unless it is known already for them.
    void updateFlashCommandPreview();
    void setFlashCommandPreview(const QString& command);
    void setIsBenchmarking(bool value);
    void setBenchmarkProgress(const DiskBenchmarkProgress& progress);
    void finishBenchmark(const DiskBenchmarkResult& result);
    // A failed speed test on `path`: the path and what happened, in `language`; a cancel is
    // told as the cancel it is.
    static QString benchmarkFailureText(const QString& path, std::exception_ptr error,
                                        VexaLanguage language);
    void setIsRunningVaultOp(bool value);
    void setVaultLogOutput(const QString& text);
    void setVaultPassphraseSheet(const QString& imagePath, bool rejected);
    // What a lock scan found besides its processes. `fileSystem`: where the file system the
    // target lies on is mounted; empty when unknown.
    void setLockScanFacts(bool sawEveryProcess, bool reportedBusy, bool targetMissing,
                          bool volumeGone, bool isMountPoint, const QString& fileSystem,
                          std::vector<LockTargetHolder> holders);
    // Whether the last completed lock scan lists `process` (the same one, not its pid reused).
    bool lockScanStillFinds(const VolumeLockProcess& process) const;
    void setLockTargetScanned(bool value);
    // How the last scan ended when it did not finish: stopped, without an answer, or failed.
    void setLockScanEnd(bool stopped, const std::optional<QString>& noAnswer,
                        const std::optional<QString>& failure = std::nullopt);
    // Looks (off the GUI thread) whether anything exists at a target not scanned yet, once the
    // path has stood for kLockPathSettleMs: a path typed that names nothing says so soon,
    // without a scan, and the paths a typist passes through on the way are not looked at (on a
    // file system that does not answer each look holds a worker for the whole deadline).
    void checkLockTargetExists();
    // While rows are listed, every kLockRowCheckMs: when a listed process has ended, the target
    // is scanned again, so that no row stays for a process that is gone.
    void scheduleLockRowCheck();
    void checkLockRows();
    // After a release signal: waits (up to kReleaseGraceMs) for the process to end, then scans
    // the target again and, for a terminate the process ignored, says so.
    static constexpr int kReleaseGraceMs = 3000;
    static constexpr int kReleasePollMs = 100;
    void awaitReleasedProcess(const VolumeLockProcess& process, bool force, int waitedMs,
                              const detail::DiskStudioCompletion& completion);
    // A scan of the target; `reportedBusy`: it follows an eject the system refused as busy,
    // which the scan's result is shown with.
    QFuture<void> startLockScan(bool reportedBusy);
    // After an eject of the disk `identifier` refused as busy, once the list was read again:
    // the mount the refusal names (else the disk's first volume), only while it is still
    // mounted; empty when there is none.
    QString busyVolumeOf(const QString& identifier, const DiskOperationError& refusal) const;
    // The lock resolver on the busy volume `mountPoint` (busyVolumeOf()), scanned; nothing when
    // it is empty.
    QFuture<void> inspectBusyVolume(const QString& mountPoint);
    // Shows the toast an eject or eject all ended with and reports it (ejectReported()).
    void reportEject(const QString& identifier, const QString& message, bool isError,
                     const QString& lockPath = {});
    // What a failed eject of the disk `identifier` left, as the list read after it shows: the
    // volumes it unmounted (of `mountedBefore`, identifier and name; nothing when the disk was
    // not listed) and those still mounted, or that the disk is no longer attached; a leading
    // space. `toolEnded`: the tool was stopped or ran out of time, so that the drive may be in
    // use when nothing else is known.
    QString ejectLeftText(const QString& identifier,
                          const std::optional<QList<QPair<QString, QString>>>& mountedBefore,
                          bool toolEnded) const;
    // The progress callback of the tools of the eject `token` stands for (a drive's own or eject
    // all's), safe to call from any thread: each line moves the token's deadline to
    // `deadlineMs(identifier)` from now, so that a drive still writing back is waited for, and
    // shows on the drive `identifier` until the next line, an empty line for that drive or the
    // eject's end.
    std::function<void(const QString& identifier, const DiskDiscoveryEngine::WriteBack& said)>
    ejectProgressRelay(const std::shared_ptr<VexaProcessCancellation>& token,
                       const std::function<qint64(const QString&)>& deadlineMs);
    // An eject or eject all has come back from its tools.
    void endEject(const QString& identifier);
    void endEjectAll();
    // Clears the lock target, its rows and its verdict when it lay on one of the disks just
    // ejected (as the last scan listed them).
    void forgetLockTargetOn(const QStringList& ejected);
    // Why a drive of eject all stays, in words: the tool's refusal when it refused (none when
    // it did not), else the failure's own text; `timedOut` / `stopped`: the tools of eject all
    // were ended by their deadline / by Stop. Drives are named as `disks` (the list the run
    // began with) names them.
    QString notEjectedReason(const QList<PhysicalDiskInfo>& disks,
                             const DiskOperationError* refusal, const QString& failure,
                             bool timedOut, bool stopped) const;
    // Eject all's words when drives stayed: those that stayed, each with why ("1 drive not
    // ejected: …"), then those that went.
    QString ejectAllPartialText(const QStringList& stayed, const QStringList& went) const;
    void setToastMessage(const QString& message);
    void setToastIsError(bool value);
    // True for a path an outside command may name; otherwise shows why it is refused.
    bool acceptCommandPath(const QString& path);
    void requestStudio();

    DiskStudioServices services_;
    std::shared_ptr<detail::DiskStudioRelay> relay_;
    std::function<void(bool)> onHideDockIconChanged_;
    std::function<void()> onOpenStudioRequested_;
    QString homePath_;

    VexaLanguage language_;
    VexaDiskSettings settings_;
    DiskWorkspaceTab activeTab_ = DiskWorkspaceTab::drives;
    QList<PhysicalDiskInfo> physicalDisks_;
    std::vector<NVMeSmartReport> smartReports_;
    NVMeHealthGap nvmeHealthGap_ = NVMeHealthGap::none;
    bool isScanningDisks_ = false;
    // The scan asked for while one runs; it starts when that one ends.
    std::shared_ptr<detail::DiskStudioCompletion> nextScan_;
    QDateTime lastScanAt_;
    // Why the last drive list failed: its tool's deadline passed (out of time), or it failed
    // with `diskListError_`; nothing once a list was read.
    enum class DiskListFailure { none, outOfTime, failed };
    DiskListFailure diskListFailure_ = DiskListFailure::none;
    QString diskListError_;
    void setDiskListFailure(DiskListFailure failure, const QString& error);
    // An eject that runs: its tools' token and the future a second request for it gets.
    struct RunningEject {
        std::shared_ptr<VexaProcessCancellation> token;
        QFuture<void> done;
        QString said;    // its last progress, for a person
        QString saidFor; // the drive that progress is of
        // The volumes of each drive it covers that were mounted when it began (drive → mount
        // point → volume), and the drives whose disks have taken in writes since.
        QHash<QString, QHash<QString, QString>> mountedAtStart;
        QSet<QString> tookWrites;
    };
    // The volumes mounted now of each of `drives`, as RunningEject keeps them.
    QHash<QString, QHash<QString, QString>> mountedVolumes(const QStringList& drives) const;
    // After a stopped eject of the drive `identifier` whose tool says an unmount goes on
    // (`refusal`): that volume stays shown as being unmounted.
    void keepUnmountGoingOn(const RunningEject& eject, const QString& identifier,
                            const DiskOperationError& refusal);
    // Drops the unmounts going on that the list just read shows over.
    void forgetUnmountsOver();
    // Notes the file-system sizes of the volumes the list just read shows mounted, and keeps
    // those of volumes being unmounted (fileSystemSizes_).
    void noteFileSystemSizes();
    // Notes the drives an eject left waiting to be detached (its refusal says so): they are no
    // flasher target, and the one chosen is chosen no more.
    void noteDetachWait(const DiskOperationError& refusal);
    QHash<QString, DiskUnmounting> unmountsGoingOn_;
    // The size of each volume's file system as the list last showed it mounted, by volume
    // identifier: kept while the volume is mounted or being unmounted (unmounting()).
    QHash<QString, qint64> fileSystemSizes_;
    // The drives waiting to be detached (detachWait()), with the names of their holders.
    QHash<QString, QString> detachWaits_;
    // The mounts that run, by volume identifier.
    QHash<QString, QFuture<void>> mounts_;
    // The eject that runs for the drive `identifier`: its own, else the eject all that covers
    // it; none.
    const RunningEject* runningEjectOf(const QString& identifier) const;
    // The single ejects that run, by disk identifier; the eject all that runs, with the drives
    // it covers.
    QHash<QString, RunningEject> ejects_;
    std::optional<RunningEject> ejectAll_;
    QStringList ejectAllDisks_;
    QString lockTargetPath_;
    std::vector<VolumeLockProcess> lockProcesses_;
    bool isScanningLocks_ = false;
    std::optional<FlashImageInfo> selectedFlashImage_;
    QString expectedSHA256Input_;
    std::optional<QString> selectedFlashDiskID_;
    // The chosen target as a scan last listed it, and whether a scan has missed it since it
    // was chosen.
    std::optional<PhysicalDiskInfo> flashTargetLastListed_;
    bool flashTargetLeft_ = false;
    bool isComputingHash_ = false;
    double hashProgress_ = 0;
    bool isFlashing_ = false;
    bool flashDryRunMode_ = false;
    QString flashLogOutput_;
    // The image whose flash failed, while the log tells that failure; empty otherwise.
    QString flashLogFailedImage_;
    bool showFlashConfirmationSheet_ = false;
    QString flashConfirmTypedID_;
    QString flashCommandPreview_;
    // What the preview above is (or is being) worked out for.
    QString flashCommandPreviewKey_;
    QString benchmarkTargetPath_;
    QString benchmarkVolumeName_;
    int benchmarkSizeMB_ = 0;
    bool isBenchmarking_ = false;
    DiskBenchmarkProgress benchmarkProgress_;
    QList<DiskBenchmarkResult> benchmarkHistory_;
    std::shared_ptr<VexaProcessCancellation> activeBenchmarkCancellation_;
    QString vaultName_ = QStringLiteral("VexaVault");
    int vaultSizeGB_ = 10;
    DiskVaultType vaultType_ = DiskVaultType::sparseBundle;
    DiskVaultEncryption vaultEncryption_ = DiskVaultEncryption::aes256;
    bool vaultCaseSensitive_ = false;
    QString vaultDestinationURL_;
    bool isRunningVaultOp_ = false;
    std::optional<VaultCreatePhase> vaultCreatePhase_;
    QString vaultLogOutput_;
    QString vaultPassphraseImagePath_;
    bool vaultPassphraseRejected_ = false;
    bool lockScanSawEveryProcess_ = true;
    bool lockTargetReportedBusy_ = false;
    bool lockTargetMissing_ = false;
    bool lockTargetScanned_ = true;
    bool lockRowCheckPending_ = false;
    quint64 lockPathCheckGeneration_ = 0;
    bool lockTargetVolumeGone_ = false;
    bool lockTargetIsMountPoint_ = false;
    QString lockTargetFileSystem_;
    std::vector<LockTargetHolder> lockTargetHolders_;
    bool lockScanStopped_ = false;
    std::optional<QString> lockScanNoAnswer_;
    std::optional<QString> lockScanFailure_;
    // The tools' token of the lock scan started last.
    std::shared_ptr<VexaProcessCancellation> lockScanToken_;
    // The last lock target a scan found a volume mounted at: a later scan that finds none there
    // tells that the volume has gone.
    QString lastMountedLockTarget_;
    bool showSettingsSheet_ = false;
    QString toastMessage_;
    bool toastIsError_ = false;

    // Each overlapping piece of work carries the generation it was started in; a result whose
    // generation is no longer the latest is dropped.
    quint64 toastGeneration_ = 0;
    quint64 lockScanGeneration_ = 0;
    quint64 hashGeneration_ = 0; // the load the selected image came from
    quint64 imageLoadGeneration_ = 0;
    quint64 benchmarkGeneration_ = 0;
    // The selected image's hash while it runs, and the latest load while it is inspected.
    std::shared_ptr<VexaProcessCancellation> hashCancellation_;
    std::shared_ptr<VexaProcessCancellation> imageLoadCancellation_;
    // How often a workspace was asked for (even the one shown), and how often when the latest
    // image load started.
    quint64 tabRequests_ = 0;
    quint64 imageLoadTabRequests_ = 0;

    DiskStudioRecordModel* physicalDiskModel_;
    DiskStudioRecordModel* visibleDiskModel_;
    DiskStudioRecordModel* externalDiskModel_;
    DiskStudioRecordModel* mountedVolumeModel_;
    DiskStudioRecordModel* ntfsReadOnlyVolumeModel_;
    DiskStudioRecordModel* smartReportModel_;
    LockProcessListModel* lockProcessModel_;
    DiskStudioRecordModel* benchmarkHistoryModel_;
};
