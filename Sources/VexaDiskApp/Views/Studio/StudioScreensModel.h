#pragma once

#include "Engine/ImageFlashEngine.h"
#include "Views/Presenters/ImageFlasherPresenter.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

class DiskStudioViewModel;

// The studio screens' view of the presenters: every value the flasher, the confirmation sheet,
// the lock resolver, the vaults screen, the root view and the popover show beyond the view
// model's own properties. Values are computed on every read from the view model's state as it
// is now; `changed` fires whenever the view model publishes a change they depend on.
//
// The vault passphrases are never held here: the screen passes them to canCreateVault() to be
// judged and to the view model's createVault() once.
class StudioScreensModel final : public QObject {
    Q_OBJECT

    // Flasher: {isEnabled, isBusy, symbol, text}.
    Q_PROPERTY(QVariantMap flashButton READ flashButton NOTIFY changed)
    Q_PROPERTY(QStringList blockingReasons READ blockingReasons NOTIFY changed)
    // What a target row tells under its name, by disk identifier; rows not named say nothing.
    Q_PROPERTY(QVariantMap targetRowNotes READ targetRowNotes NOTIFY changed)
    Q_PROPERTY(QString imageNameLine READ imageNameLine NOTIFY changed)
    Q_PROPERTY(QString imageFactsLine READ imageFactsLine NOTIFY changed)
    Q_PROPERTY(QString imageCompressionLine READ imageCompressionLine NOTIFY changed)
    Q_PROPERTY(QString hashProgressText READ hashProgressText NOTIFY changed)
    // {text, tone}: tone "accent", "success" or "danger".
    Q_PROPERTY(QVariantMap checksumPill READ checksumPill NOTIFY changed)

    // Confirmation sheet.
    Q_PROPERTY(bool showsConfirmationDetails READ showsConfirmationDetails NOTIFY changed)
    Q_PROPERTY(QString confirmationImageLine READ confirmationImageLine NOTIFY changed)
    Q_PROPERTY(QString confirmationTargetLine READ confirmationTargetLine NOTIFY changed)
    Q_PROPERTY(QString confirmationPlaceholder READ confirmationPlaceholder NOTIFY changed)
    // Empty while the sheet is not shown, until the view model has worked it out, and when the
    // flash engine refuses the target.
    Q_PROPERTY(QString commandPreview READ commandPreview NOTIFY changed)
    Q_PROPERTY(bool isConfirmEnabled READ isConfirmEnabled NOTIFY changed)
    Q_PROPERTY(bool showsConfirmButton READ showsConfirmButton NOTIFY changed)
    // Said in place of the details when the chosen target has left; empty otherwise.
    Q_PROPERTY(QString departedTargetNotice READ departedTargetNotice NOTIFY changed)

    // Lock resolver.
    Q_PROPERTY(QString lockPathPlaceholder READ lockPathPlaceholder NOTIFY changed)
    // The path field's text (LockResolverPresenter::pathFieldText); edits go to editLockPath.
    Q_PROPERTY(QString lockPathFieldText READ lockPathFieldText NOTIFY changed)
    // {id, name, mountPoint, symbol, isActive}.
    Q_PROPERTY(QVariantList quickPicks READ quickPicks NOTIFY changed)
    // "scanning", "processes" or "empty".
    Q_PROPERTY(QString lockResultState READ lockResultState NOTIFY changed)
    Q_PROPERTY(QString lockEmptyText READ lockEmptyText NOTIFY changed)
    // The empty card's symbol and whether it warns instead of reassuring.
    Q_PROPERTY(QString lockEmptySymbol READ lockEmptySymbol NOTIFY changed)
    Q_PROPERTY(bool lockEmptyIsWarning READ lockEmptyIsWarning NOTIFY changed)
    // The attached images and inner mounts that hold the target, one line each: below the
    // empty card's text, or with processes listed above them under that text.
    Q_PROPERTY(QStringList lockHolderLines READ lockHolderLines NOTIFY changed)
    Q_PROPERTY(QString indexOrPreviewTag READ indexOrPreviewTag CONSTANT)

    // Vaults: {action, symbol, text, isEnabled}.
    Q_PROPERTY(QVariantList utilityButtons READ utilityButtons NOTIFY changed)
    // {value, text} per container type and per cipher.
    Q_PROPERTY(QVariantList vaultTypeChoices READ vaultTypeChoices NOTIFY changed)
    Q_PROPERTY(QVariantList vaultEncryptionChoices READ vaultEncryptionChoices CONSTANT)
    // The passphrase sheet: the image's file name and the error line ("" while none).
    Q_PROPERTY(QString vaultPassphraseImageName READ vaultPassphraseImageName NOTIFY changed)
    Q_PROPERTY(QString vaultPassphraseError READ vaultPassphraseError NOTIFY changed)
    Q_PROPERTY(QString vaultSizeRangeText READ vaultSizeRangeText NOTIFY changed)
    // What the chosen container type takes on the disk, when that is not what its name says
    // (VaultsPresenter::allocationNote); empty otherwise.
    Q_PROPERTY(QString vaultAllocationNote READ vaultAllocationNote NOTIFY changed)
    Q_PROPERTY(QString vaultPassphrasePlaceholder READ vaultPassphrasePlaceholder NOTIFY changed)
    Q_PROPERTY(
        QString vaultConfirmationPlaceholder READ vaultConfirmationPlaceholder NOTIFY changed)
    Q_PROPERTY(QString vaultBusyText READ vaultBusyText NOTIFY changed)

    // Root view and popover.
    Q_PROPERTY(QString ejectAllLabel READ ejectAllLabel NOTIFY changed)
    // The label at its widest (two-digit count): the button keeps that width while counts change.
    Q_PROPERTY(QString ejectAllWidestLabel READ ejectAllWidestLabel NOTIFY changed)
    // {present, scoreText, isWarning, temperatureText ("" when hidden)}.
    Q_PROPERTY(QVariantMap headerHealthPill READ headerHealthPill NOTIFY changed)
    // Empty when there is no report.
    Q_PROPERTY(QString popoverHealthPill READ popoverHealthPill NOTIFY changed)
    // The header's and the popover's Eject All: {text, isEnabled, isBusy, stops}.
    Q_PROPERTY(QVariantMap ejectAllButton READ ejectAllButton NOTIFY changed)
    Q_PROPERTY(QVariantMap popoverEjectAllButton READ popoverEjectAllButton NOTIFY changed)
    // {id, displayTitle (as people read it), facts, and the eject's state: isEjecting,
    // ejectStateText, showsStop, stopEnabled, stopText} per external disk.
    Q_PROPERTY(QVariantList popoverDisks READ popoverDisks NOTIFY changed)

    // The dark fills of the screens' fields, rows and logs (black at a low opacity).
    Q_PROPERTY(QColor fieldFill READ fieldFill CONSTANT)           // black 0.28
    Q_PROPERTY(QColor rowFill READ rowFill CONSTANT)               // black 0.2
    Q_PROPERTY(QColor logFill READ logFill CONSTANT)               // black 0.32
    Q_PROPERTY(QColor sheetFieldFill READ sheetFieldFill CONSTANT) // black 0.35
    Q_PROPERTY(QColor headerFill READ headerFill CONSTANT)         // black 0.24

public:
    explicit StudioScreensModel(DiskStudioViewModel* viewModel, QObject* parent = nullptr);

    // The tools an install refusal names; the bundle's by default.
    void setFlashTools(const ImageFlashEngine::Tools& tools);
    // Why this copy cannot write disks; read from the bundle's helpers when the model is made
    // inside a bundle (none elsewhere, such as in tests), set by scenes that show it.
    void setInstallRefusal(ImageFlashEngine::InstallRefusal refusal);

    QVariantMap flashButton() const;
    QStringList blockingReasons() const;
    QVariantMap targetRowNotes() const;
    QString imageNameLine() const;
    QString imageFactsLine() const;
    QString imageCompressionLine() const;
    QString hashProgressText() const;
    QVariantMap checksumPill() const;
    bool showsConfirmationDetails() const;
    QString confirmationImageLine() const;
    QString confirmationTargetLine() const;
    QString confirmationPlaceholder() const;
    QString commandPreview() const;
    bool isConfirmEnabled() const;
    bool showsConfirmButton() const;
    QString departedTargetNotice() const;
    QString lockPathPlaceholder() const;
    QString lockPathFieldText() const;
    QVariantList quickPicks() const;
    QString lockResultState() const;
    QString lockEmptyText() const;
    QString lockEmptySymbol() const;
    bool lockEmptyIsWarning() const;
    QStringList lockHolderLines() const;
    QString indexOrPreviewTag() const;
    QVariantList utilityButtons() const;
    QVariantList vaultTypeChoices() const;
    static QVariantList vaultEncryptionChoices();
    QString ejectAllLabel() const;
    QString ejectAllWidestLabel() const;
    QVariantMap ejectAllButton() const;
    QVariantMap popoverEjectAllButton() const;
    QString vaultSizeRangeText() const;
    QString vaultAllocationNote() const;
    // Whether the image tool makes vaults as root (it runs as the app's own user, root or not)
    // and the kernel offers device-mapper.
    void setVaultFormatting(bool asRoot, bool hasDeviceMapper);
    QString vaultPassphrasePlaceholder() const;
    QString vaultConfirmationPlaceholder() const;
    QString vaultBusyText() const;
    QVariantMap headerHealthPill() const;
    QString popoverHealthPill() const;
    QVariantList popoverDisks() const;
    static QColor fieldFill() { return QColor(0, 0, 0, 71); }
    static QColor rowFill() { return QColor(0, 0, 0, 51); }
    static QColor logFill() { return QColor(0, 0, 0, 82); }
    static QColor sheetFieldFill() { return QColor(0, 0, 0, 89); }
    static QColor headerFill() { return QColor(0, 0, 0, 61); }

    // A byte count as the screens write sizes.
    Q_INVOKABLE static QString byteText(qint64 bytes);

    // An English/Turkish pair in the view model's language. `language` is only there so that
    // a binding that passes the view model's language follows it.
    Q_INVOKABLE QString text(const QString& en, const QString& tr,
                             const QString& language = {}) const;
    // Whether the create button is enabled for these field texts; keeps nothing.
    // The path field's text became `text`: the lock target follows it
    // (LockResolverPresenter::pathAfterFieldEdit).
    Q_INVOKABLE void editLockPath(const QString& text);
    Q_INVOKABLE bool canCreateVault(const QString& passphrase, const QString& confirmation) const;
    Q_INVOKABLE bool canUnlockVault(const QString& passphrase) const;
    QString vaultPassphraseImageName() const;
    QString vaultPassphraseError() const;
    // The size the field's text gives, 0 when it gives none.
    Q_INVOKABLE static int vaultSizeFromText(const QString& text);
    // What the header shows at its width (StudioRootPresenter::headerLayout): showsAppName,
    // showsHealthPill, ejectAllShowsTitle.
    Q_INVOKABLE static QVariantMap headerLayout(double available, double essentials, double appName,
                                                double healthPill, double ejectAllTitle);
    // The popover's height and its drive list's (StudioRootPresenter::popoverFit): {height,
    // listHeight}.
    Q_INVOKABLE static QVariantMap popoverFit(double room, double rest, double rows,
                                              double firstRow);
    // The popover's rows (StudioRootPresenter::popoverRows) after `shown`, the rows it shows
    // now: those of popoverDisks, and a drive that left while the pointer is in the popover as
    // the row it showed last, with `leaving` true.
    Q_INVOKABLE QVariantList popoverRows(const QVariantList& shown, bool pointerIn) const;
    // Whether the sidebar is a rail at this width (StudioRootPresenter::sidebarIsRail).
    Q_INVOKABLE static bool sidebarIsRail(double available, double fullSidebar);
    // Whether a drag carrying these URLs is taken (one local file or folder is enough).
    Q_INVOKABLE bool acceptsDrop(const QList<QUrl>& urls) const;
    // Routes each local item on its own: images to the flasher, the rest to the lock resolver.
    // Returns true when at least one item was taken.
    Q_INVOKABLE bool handleDrop(const QList<QUrl>& urls);

Q_SIGNALS:
    void changed();

private:
    ImageFlasherPresenter::ConfirmationContent confirmationContent() const;
    // An Eject All button with `label` as the view model stands now.
    QVariantMap ejectAllButton(const QString& label) const;

    QPointer<DiskStudioViewModel> viewModel_;
    ImageFlashEngine::Tools tools_;
    ImageFlashEngine::InstallRefusal installRefusal_ = ImageFlashEngine::InstallRefusal::none;
    // The image tool runs as the app's own user.
    bool vaultsMadeAsRoot_;
    bool vaultsHaveDeviceMapper_;
};
