// Encrypted vaults and the image utilities.

#include "ViewModels/DiskStudioViewModel.h"

#include "Engine/EncryptedVaultEngine.h"
#include "Utilities/VexaAppLogger.h"
#include "Utilities/VexaAsync.h"
#include "Utilities/VexaFileReveal.h"
#include "ViewModels/DiskStudioEngines.h"
#include "ViewModels/DiskStudioViewModelDetail.h"

#include <QFileInfo>
#include <algorithm>

using detail::DiskStudioCompletion;

namespace {

// The engine refuses shorter passphrases before any tool sees them.
constexpr qsizetype kShortestPassphrase = 6;

// `message` with every occurrence of the passphrase blotted out, should a tool ever echo it.
QString withoutPassphrase(QString message, const QString& passphrase)
{
    // A shorter one is left alone: a passphrase of "a" would blot out that letter all through the
    // message, and an empty one would match between all its characters.
    if (passphrase.size() >= kShortestPassphrase)
        message.replace(passphrase, QStringLiteral("••••••"));
    return message;
}

} // namespace

// A dialog closed without a choice leaves the destination as it was.
void DiskStudioViewModel::pickVaultDestinationFolder()
{
    assertGuiThread();
    DiskStudioFileRequest request;
    request.kind = DiskStudioFileRequest::Kind::folder;
    if (const auto chosen = services_.chooseFile(request))
        setVaultDestinationURL(*chosen);
}

// The future finishes alike after success, failure or a refusal because another operation runs: it
// carries no result, and a failure is told by the log line and the toast. The vault fields are
// read here on the GUI thread, the engine works on a worker, and the two handlers put the outcome
// on the screen.
QFuture<void> DiskStudioViewModel::createVault(const QString& password)
{
    assertGuiThread();
    if (isRunningVaultOp_)
        return DiskStudioCompletion::finished();
    setIsRunningVaultOp(true);
    // New work: the last run's result line goes.
    setVaultLogOutput(QString());
    // A snapshot: fields edited while the vault is being made do not reach this run. The size is
    // held to 1 to 4096, so 0 becomes 1 and 5000 becomes 4096.
    const DiskVaultSpec spec(vaultName_, vaultDestinationURL_, std::clamp(vaultSizeGB_, 1, 4096),
                             vaultType_, vaultEncryption_, vaultCaseSensitive_);
    const DiskStudioCompletion completion;
    // The tool's steps reach the screen as they begin; the last step stays up until the
    // result is in.
    const auto setPhase = [this](std::optional<VaultCreatePhase> phase) {
        if (phase == vaultCreatePhase_)
            return;
        vaultCreatePhase_ = phase;
        Q_EMIT vaultCreatePhaseChanged();
    };
    setPhase(std::nullopt);
    // The engine calls this from the worker, so it touches no member there and posts the step
    // through the relay instead.
    const auto onPhase = [this, relay = relay_, setPhase](VaultCreatePhase phase) {
        // A step delivered after the run has ended is dropped; it would put a phase back on the
        // screen with no handler left to clear it.
        relay->post([this, setPhase, phase] {
            if (isRunningVaultOp_)
                setPhase(phase);
        });
    };
    VexaAsync::run(
        this,
        [engines = services_.engines, spec, password, onPhase] {
            return engines->createEncryptedVault(spec, password, onPhase);
        },
        [this, completion, setPhase](const QString& path) {
            setPhase(std::nullopt);
            setVaultLogOutput(text(QStringLiteral("✅ Created encrypted vault: "),
                                   QStringLiteral("✅ Şifreli kasa oluşturuldu: ")) +
                              path);
            const QString created = text(QStringLiteral("Encrypted vault created."),
                                         QStringLiteral("Şifreli kasa oluşturuldu."));
            // One toast: a second would hide the first, and the vault was made either way.
            if (services_.revealInFileManager(path))
                showToast(created, false);
            else
                showToast(created + QLatin1Char(' ') + VexaFileReveal::failureText(path, language_),
                          false);
            // The flag comes down before the future finishes, so whoever waits on it can start the
            // next operation at once instead of being turned away at the top.
            setIsRunningVaultOp(false);
            completion.finish();
        },
        [this, completion, password, setPhase](std::exception_ptr error) {
            setPhase(std::nullopt);
            // Blotted out once, before the message goes to both the log line and the toast.
            const QString message = withoutPassphrase(describe(error), password);
            setVaultLogOutput(QStringLiteral("⚠️ ") + message);
            showToast(message, true);
            setIsRunningVaultOp(false);
            completion.finish();
        });
    return completion.future();
}

// The entry for an action given by its raw value. One that matches no action is logged and dropped
// before a file dialog opens.
void DiskStudioViewModel::runImageUtility(const QString& action)
{
    assertGuiThread();
    if (const auto known = fromRawValue<DiskImageUtilityAction>(action)) {
        runImageUtility(*known);
        return;
    }
    services_.logger->warn(QStringLiteral("Refused unknown image utility \"") + action +
                               QLatin1Char('"'),
                           QStringLiteral("vault"));
}

// No future is returned here: the running flag coming down is what marks the end. It goes up only
// once a file is chosen, so a cancelled dialog has nothing to undo.
void DiskStudioViewModel::runImageUtility(DiskImageUtilityAction action)
{
    assertGuiThread();
    // One vault or image operation at a time.
    if (isRunningVaultOp_)
        return;
    DiskStudioFileRequest request;
    request.kind = DiskStudioFileRequest::Kind::fileOrFolder;
    const auto chosen = services_.chooseFile(request);
    if (!chosen)
        return;
    const QString image = *chosen;
    // An encrypted image needs its passphrase first.
    if (action == DiskImageUtilityAction::mount && services_.engines->isEncryptedImage(image)) {
        // Handed over before the running flag is raised: unlockVaultImage() refuses to start while
        // it is up.
        openEncryptedImage(image);
        return;
    }
    setIsRunningVaultOp(true);
    setVaultLogOutput(QString());
    VexaAsync::run(
        this,
        [engines = services_.engines, action, image] {
            // Three actions return from inside the switch; compress leaves it for the conversion
            // below. An action added without its own case would end up there too and be converted.
            switch (action) {
            case DiskImageUtilityAction::mount:
                return engines->attachImage(image);
            case DiskImageUtilityAction::verify:
                return engines->verifyImage(image);
            case DiskImageUtilityAction::compact:
                return engines->compactSparseImage(image);
            case DiskImageUtilityAction::compress:
                break;
            }
            return engines->convertImage(image, EncryptedVaultEngine::compressedDestination(image),
                                         QStringLiteral("UDZO"));
        },
        [this, action, image](const QString& output) {
            const QString name = QFileInfo(image).fileName();
            // A tool that says nothing still gets a result line, made of the action and the bare
            // file name: /tmp/a.img is shown as a.img.
            setVaultLogOutput(output.isEmpty()
                                  ? text(QStringLiteral("✅ Completed ") + rawValue(action) +
                                             QStringLiteral(" on ") + name,
                                         QStringLiteral("✅ ") + name +
                                             QStringLiteral(": işlem tamamlandı (") +
                                             rawValue(action) + QLatin1Char(')'))
                                  : output);
            showToast(text(QStringLiteral("Image operation succeeded."),
                           QStringLiteral("Disk kalıbı işlemi tamamlandı.")),
                      false);
            // The flag stays up while the disks are read again, so no other vault or image
            // operation starts until that is done.
            VexaAsync::watch(
                this, refreshAll(), [this] { setIsRunningVaultOp(false); },
                [](std::exception_ptr) {});
        },
        [this](std::exception_ptr error) {
            // No passphrase is handed to the engine on this path, so the message is shown as it
            // is.
            const QString message = describe(error);
            setVaultLogOutput(QStringLiteral("⚠️ ") + message);
            showToast(message, true);
            setIsRunningVaultOp(false);
        });
}

// The path doubles as the open state: an empty one means no sheet. Both fields are set before the
// one signal, so a listener never sees a new image with the old verdict.
void DiskStudioViewModel::setVaultPassphraseSheet(const QString& imagePath, bool rejected)
{
    if (imagePath == vaultPassphraseImagePath_ && rejected == vaultPassphraseRejected_)
        return;
    vaultPassphraseImagePath_ = imagePath;
    vaultPassphraseRejected_ = rejected;
    Q_EMIT vaultPassphraseSheetChanged();
}

// This only puts the sheet up; nothing is mounted until unlockVaultImage() gets a passphrase. A
// refusal told for an earlier image is cleared.
void DiskStudioViewModel::openEncryptedImage(const QString& path)
{
    assertGuiThread();
    if (path.isEmpty())
        return;
    setActiveTab(DiskWorkspaceTab::vaults);
    setVaultPassphraseSheet(path, false);
}

// An unlock already running is not stopped. It may still mount the image and say so, but finds the
// path changed and leaves the sheet alone.
void DiskStudioViewModel::cancelVaultPassphrase()
{
    assertGuiThread();
    setVaultPassphraseSheet({}, false);
}

QFuture<void> DiskStudioViewModel::unlockVaultImage(const QString& passphrase)
{
    assertGuiThread();
    // Copied because the member may change while the engine works; the handlers compare the two to
    // learn whether the sheet still shows this image.
    const QString image = vaultPassphraseImagePath_;
    if (isRunningVaultOp_ || image.isEmpty() || passphrase.isEmpty())
        return DiskStudioCompletion::finished();
    setIsRunningVaultOp(true);
    const DiskStudioCompletion completion;
    VexaAsync::run(
        this,
        [engines = services_.engines, image, passphrase] {
            return engines->attachEncryptedImage(image, passphrase);
        },
        [this, completion, image](const std::optional<QString>& output) {
            // Three endings are told apart: no value means the passphrase was refused, a value
            // (even an empty one) means the image is mounted, and other failures arrive as an
            // exception.
            if (!output) {
                // Another try, unless the sheet was closed or turned to another image meanwhile.
                if (vaultPassphraseImagePath_ == image)
                    setVaultPassphraseSheet(image, true);
                // Lowered at once, with no refresh since nothing was mounted; the next try would
                // otherwise be ignored.
                setIsRunningVaultOp(false);
                completion.finish();
                return;
            }
            // With a.img unlocking and the sheet since turned to b.img, the paths differ and the
            // sheet for b.img stays open.
            if (vaultPassphraseImagePath_ == image)
                setVaultPassphraseSheet({}, false);
            setVaultLogOutput(output->isEmpty()
                                  ? QStringLiteral("✅ Mounted ") + QFileInfo(image).fileName()
                                  : *output);
            showToast(text(QStringLiteral("Vault unlocked and mounted."),
                           QStringLiteral("Kasanın kilidi açıldı ve bağlandı.")),
                      false);
            // The future finishes only after the refresh, so a caller waiting on it does not go on
            // before the disks have been read again.
            VexaAsync::watch(
                this, refreshAll(),
                [this, completion] {
                    setIsRunningVaultOp(false);
                    completion.finish();
                },
                [](std::exception_ptr) {});
        },
        [this, completion, image, passphrase](std::exception_ptr error) {
            const QString message = withoutPassphrase(describe(error), passphrase);
            // Unlike a refused passphrase, this failure closes the sheet instead of asking again;
            // the reason is left in the log line.
            if (vaultPassphraseImagePath_ == image)
                setVaultPassphraseSheet({}, false);
            setVaultLogOutput(QStringLiteral("⚠️ ") + message);
            showToast(message, true);
            setIsRunningVaultOp(false);
            completion.finish();
        });
    return completion.future();
}
