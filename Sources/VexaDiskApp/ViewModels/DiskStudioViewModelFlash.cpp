// Flasher: choosing and hashing an image, and writing it to a drive.

#include "ViewModels/DiskStudioViewModel.h"

#include "App/DiskOpenRoute.h"
#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"
#include "Utilities/VexaAsync.h"
#include "Utilities/VexaShownText.h"
#include "ViewModels/DiskStudioEngines.h"
#include "ViewModels/DiskStudioViewModelDetail.h"
#include "Views/Presenters/ImageFlasherPresenter.h"

using detail::DiskStudioCompletion;

namespace {

struct FlashOutcome {
    QString output;
    QString deviceNode;
};

} // namespace

void DiskStudioViewModel::pickFlashImageFile()
{
    assertGuiThread();
    DiskStudioFileRequest request;
    request.kind = DiskStudioFileRequest::Kind::file;
    request.extensions = DiskOpenRoute::flashImageExtensions();
    if (const auto chosen = services_.chooseFile(request))
        loadFlashImage(*chosen);
}

namespace {

// An opened file's name, as the user knows it.
QString openedName(const QString& file)
{
    QString trimmed = file;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return vexaShownText(trimmed.section(QLatin1Char('/'), -1));
}

} // namespace

QString DiskStudioViewModel::notOpenedImagesText(const QStringList& passedOver) const
{
    QStringList others;
    for (const QString& file : passedOver)
        others << openedName(file);
    const QString skipped = others.join(QStringLiteral(", "));
    return text(QStringLiteral("Not opened: ") + skipped +
                    QStringLiteral(" (the flasher holds one image)."),
                QString::fromUtf8("Açılmadı: ") + skipped +
                    QString::fromUtf8(" (yazıcı tek kalıp alır)."));
}

void DiskStudioViewModel::loadOpenedFlashImage(const QString& path, const QStringList& passedOver)
{
    if (!passedOver.isEmpty())
        showToast(text(QStringLiteral("In the flasher: "), QString::fromUtf8("Yazıcıda: ")) +
                      openedName(path) + QStringLiteral(". ") + notOpenedImagesText(passedOver),
                  false);
    loadFlashImage(path);
}

void DiskStudioViewModel::loadFlashImage(const QString& path)
{
    assertGuiThread();
    // Only the latest load counts: one still being inspected stops, and its result is dropped.
    // The selected image is hashed on until an inspected image replaces it.
    if (imageLoadCancellation_)
        imageLoadCancellation_->cancel();
    const auto token = detail::DiskStudioTokens::make();
    imageLoadCancellation_ = token;
    const quint64 generation = ++imageLoadGeneration_;
    imageLoadTabRequests_ = tabRequests_;
    if (!hashCancellation_)
        setHashProgress(0);
    updateIsComputingHash();

    const auto relay = relay_;
    const auto onProgress = [this, relay, generation](double fraction) {
        relay->post([this, generation, fraction] {
            if (generation == hashGeneration_ && hashCancellation_)
                setHashProgress(fraction);
        });
    };
    // The image is inspected, then hashed, in one run. Each step is handed over the same way
    // as the progress, so they arrive in the order they happened.
    VexaAsync::runOn(
        VexaAsync::unwaitedPool(), this,
        [this, relay, engines = services_.engines, path, expected = expectedSHA256Input_, token,
         generation, onProgress] {
            const FlashImageInfo inspected = engines->inspectImage(path, expected, token.get());
            relay->post([this, generation, token, inspected] {
                selectInspectedImage(generation, token, inspected);
            });
            if (token->isCancelled())
                throw VexaProcessError::cancelled();
            return engines->computeSHA256(path, token.get(), onProgress);
        },
        [this, relay, generation](const QString& digest) {
            relay->post([this, generation, digest] { finishImageHash(generation, digest); });
        },
        [this, relay, generation](std::exception_ptr error) {
            relay->post([this, generation, message = describe(error)] {
                failImageLoad(generation, message);
            });
        });
}

void DiskStudioViewModel::selectInspectedImage(
    quint64 generation, const std::shared_ptr<VexaProcessCancellation>& token, FlashImageInfo image)
{
    if (generation != imageLoadGeneration_)
        return; // a later load started
    // It replaces the selected image, whose hash stops; its own hash is already under way.
    if (hashCancellation_)
        hashCancellation_->cancel();
    hashCancellation_ = token;
    imageLoadCancellation_.reset();
    hashGeneration_ = generation;
    image.expectedSHA256 = expectedSHA256Input_; // it may have been typed meanwhile
    setSelectedFlashImage(image);
    // A workspace asked for since the load began (by the user, or by a later item of the same
    // drop) stays.
    if (tabRequests_ == imageLoadTabRequests_)
        setActiveTab(DiskWorkspaceTab::flasher);
    setHashProgress(0);
    updateIsComputingHash();
}

void DiskStudioViewModel::finishImageHash(quint64 generation, const QString& digest)
{
    if (generation != hashGeneration_ || !hashCancellation_ || !selectedFlashImage_)
        return; // the hash of an image that was replaced
    FlashImageInfo hashed = *selectedFlashImage_;
    hashed.sha256Hex = digest;
    setSelectedFlashImage(hashed);
    hashCancellation_.reset();
    updateIsComputingHash();
}

void DiskStudioViewModel::failImageLoad(quint64 generation, const QString& message)
{
    if (generation == imageLoadGeneration_ && imageLoadCancellation_) {
        // The image just chosen cannot be used: nothing is left to flash, also not the image
        // chosen before it, whose hash stops.
        imageLoadCancellation_.reset();
        if (hashCancellation_)
            hashCancellation_->cancel();
        hashCancellation_.reset();
        setSelectedFlashImage(std::nullopt);
        setHashProgress(0);
    } else if (generation == hashGeneration_ && hashCancellation_) {
        hashCancellation_.reset();
    } else {
        return; // a load or a hash that was replaced: its end is no news
    }
    updateIsComputingHash();
    showToast(message, true);
}

void DiskStudioViewModel::updateIsComputingHash()
{
    setIsComputingHash(imageLoadCancellation_ || hashCancellation_);
}

void DiskStudioViewModel::updateExpectedSHA256(const QString& text)
{
    assertGuiThread();
    if (text != expectedSHA256Input_) {
        expectedSHA256Input_ = text;
        Q_EMIT expectedSHA256InputChanged();
    }
    if (selectedFlashImage_) {
        FlashImageInfo image = *selectedFlashImage_;
        image.expectedSHA256 = text;
        setSelectedFlashImage(image);
    }
}

QFuture<void> DiskStudioViewModel::executeValidatedFlash()
{
    assertGuiThread();
    // One write at a time, whatever the sheet did.
    if (isFlashing_)
        return DiskStudioCompletion::finished();
    const auto target = selectedFlashTargetDisk();
    if (!selectedFlashImage_ || !target)
        return DiskStudioCompletion::finished();
    const FlashImageInfo image = *selectedFlashImage_;
    const QString id = target->id;
    // A drive its user ejected, left attached for a program that still holds it, is no target
    // whatever chose it.
    if (const std::optional<QString> waits = detachWait(id)) {
        showToast(ImageFlasherPresenter::detachWaitText(waits, language_), true);
        return DiskStudioCompletion::finished();
    }
    if (!target->isNamedByTypedText(flashConfirmTypedID_)) {
        // Either name the sheet shows unlocks it: the identifier or the device node.
        const QString names =
            target->deviceNode && !target->deviceNode->isEmpty()
                ? id + text(QStringLiteral(" or "), QStringLiteral(" ya da ")) + *target->deviceNode
                : id;
        showToast(
            text(QStringLiteral("Type ") + names + QStringLiteral(" exactly to confirm."),
                 QStringLiteral("Onaylamak için tam olarak ") + names + QStringLiteral(" yazın.")),
            true);
        return DiskStudioCompletion::finished();
    }
    // An image chosen after the selected one is still being read: the write waits for it
    // rather than putting the earlier choice on the disk.
    if (imageLoadCancellation_) {
        showToast(text(QStringLiteral("Wait for the chosen image to load before flashing."),
                       QStringLiteral("Yazdırmadan önce seçilen kalıbın yüklenmesini bekleyin.")),
                  true);
        return DiskStudioCompletion::finished();
    }
    // A checksum the user gave is checked before anything is written: a mismatch is refused by
    // the engine's verdict, and an image whose hash is not done yet cannot be checked.
    if (image.expectedSHA256 && !image.expectedSHA256->trimmed().isEmpty() &&
        image.checksumStatus() == ChecksumMatchStatus::notComputed) {
        showToast(text(QStringLiteral("Wait for the SHA-256 check to finish before flashing."),
                       QStringLiteral("Yazdırmadan önce SHA-256 denetiminin bitmesini bekleyin.")),
                  true);
        return DiskStudioCompletion::finished();
    }

    // The disk the person confirmed, as the kernel numbers it now: the write is refused should
    // its node hold another disk by the time it is opened.
    const std::optional<quint64> diskSequence =
        target->deviceNode ? ImageFlashEngine::diskSequenceOf(*target->deviceNode) : std::nullopt;
    setShowFlashConfirmationSheet(false);
    setIsFlashing(true);
    const bool dryRun = flashDryRunMode_;
    const DiskStudioCompletion completion;
    VexaAsync::run(
        this,
        [engines = services_.engines, image, disk = *target, dryRun, diskSequence] {
            FlashOutcome outcome;
            // Asked before the write: afterwards the drive is gone.
            if (!dryRun)
                outcome.deviceNode = engines->deviceNode(disk.id);
            outcome.output = engines->flashImage(image, disk, dryRun, diskSequence);
            return outcome;
        },
        [this, completion, image, id, dryRun, disk = *target](const FlashOutcome& outcome) {
            // The real device the image went to; the identifier should the tool not have said.
            const QString node = outcome.deviceNode.isEmpty() ? id : outcome.deviceNode;
            flashLogFailedImage_.clear();
            setFlashLogOutput(outcome.output.isEmpty()
                                  ? QStringLiteral("Completed flashing ") + image.fileName +
                                        QStringLiteral(" -> ") + node
                                  : ImageFlasherPresenter::flashLogText(outcome.output, disk));
            if (dryRun)
                showToast(text(QStringLiteral("Dry-Run validated safely."),
                               QStringLiteral("Kuru çalıştırma başarıyla doğrulandı.")),
                          false);
            else
                showToast(text(QStringLiteral("Flashed ") + image.fileName +
                                   QStringLiteral(" to ") + node + QLatin1Char('.'),
                               image.fileName + QStringLiteral(" başarıyla ") + node +
                                   QStringLiteral(" diskine yazıldı.")),
                          false);
            VexaAsync::watch(
                this, refreshAll(),
                [this, completion] {
                    setIsFlashing(false);
                    completion.finish();
                },
                [](std::exception_ptr) {});
        },
        [this, completion, disk = *target, url = image.url](std::exception_ptr error) {
            const QString message = ImageFlasherPresenter::flashLogText(describe(error), disk);
            setFlashLogOutput(message);
            flashLogFailedImage_ = url;
            showToast(message, true);
            setIsFlashing(false);
            completion.finish();
        });
    return completion.future();
}

void DiskStudioViewModel::updateFlashCommandPreview()
{
    if (!showFlashConfirmationSheet_)
        return; // worked out when the sheet is up; kept for the next time it is
    const auto target = selectedFlashTargetDisk();
    if (!selectedFlashImage_ || !target) {
        flashCommandPreviewKey_.clear();
        setFlashCommandPreview({});
        return;
    }
    // What the command is made of; the image's checksum and the disk's volumes play no part.
    const FlashImageInfo& image = *selectedFlashImage_;
    const QString key = QStringList{image.url,
                                    QString::number(image.sizeBytes),
                                    rawValue(image.compression),
                                    QString::number(image.unpackedSizeBytes.value_or(-1)),
                                    target->id,
                                    target->deviceNode.value_or(QString()),
                                    QString::number(target->sizeBytes)}
                            .join(QChar(0));
    if (key == flashCommandPreviewKey_)
        return;
    flashCommandPreviewKey_ = key;
    setFlashCommandPreview({});
    // It may ask the disk tool and walk a packed image to its end: on an image reading thread.
    VexaAsync::runOn(
        VexaAsync::unwaitedPool(), this,
        [engines = services_.engines, image, disk = *target] {
            return engines->flashCommandPreview(image, disk).value_or(QString());
        },
        [this, key](const QString& command) {
            if (key == flashCommandPreviewKey_)
                setFlashCommandPreview(command);
        },
        [](std::exception_ptr) {});
}
