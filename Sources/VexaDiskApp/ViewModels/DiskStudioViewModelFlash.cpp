// Flasher: choosing and hashing an image, and writing it to a drive.

#include "ViewModels/DiskStudioViewModel.h"

#include "App/DiskOpenRoute.h"
#include "System/VexaProcessCancellation.h"
#include "Utilities/VexaAsync.h"
#include "ViewModels/DiskStudioEngines.h"
#include "ViewModels/DiskStudioViewModelDetail.h"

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

void DiskStudioViewModel::loadFlashImage(const QString& path)
{
    assertGuiThread();
    FlashImageInfo inspected;
    try {
        inspected = services_.engines->inspectImage(path, expectedSHA256Input_);
    } catch (...) {
        showToast(describe(std::current_exception()), true);
        return;
    }
    setSelectedFlashImage(inspected);
    setActiveTab(DiskWorkspaceTab::flasher);

    // Only the selected image's hash matters: a new load stops the old one and its late
    // progress and result are dropped.
    if (hashCancellation_)
        hashCancellation_->cancel();
    const auto token = std::make_shared<VexaProcessCancellation>();
    hashCancellation_ = token;
    const quint64 generation = ++hashGeneration_;
    setIsComputingHash(true);
    setHashProgress(0);

    const auto relay = relay_;
    const auto onProgress = [this, relay, generation](double fraction) {
        relay->post([this, generation, fraction] {
            if (generation == hashGeneration_ && isComputingHash_)
                setHashProgress(fraction);
        });
    };
    // The end is handed over the same way as the progress, so it comes after every report.
    VexaAsync::run(
        this,
        [engines = services_.engines, path, token, onProgress] {
            return engines->computeSHA256(path, token.get(), onProgress);
        },
        [this, relay, generation, inspected](const QString& digest) {
            relay->post([this, generation, inspected, digest] {
                if (generation != hashGeneration_)
                    return;
                FlashImageInfo hashed = inspected;
                hashed.sha256Hex = digest;
                hashed.expectedSHA256 = expectedSHA256Input_;
                setSelectedFlashImage(hashed);
                setIsComputingHash(false);
                hashCancellation_.reset();
            });
        },
        [this, relay, generation](std::exception_ptr error) {
            relay->post([this, generation, message = describe(error)] {
                if (generation != hashGeneration_)
                    return;
                setIsComputingHash(false);
                hashCancellation_.reset();
                showToast(message, true);
            });
        });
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
    // A checksum the user gave is checked before anything is written: a mismatch is refused by
    // the engine's verdict, and an image whose hash is not done yet cannot be checked.
    if (image.expectedSHA256 && !image.expectedSHA256->trimmed().isEmpty() &&
        image.checksumStatus() == ChecksumMatchStatus::notComputed) {
        showToast(text(QStringLiteral("Wait for the SHA-256 check to finish before flashing."),
                       QStringLiteral("Yazdırmadan önce SHA-256 denetiminin bitmesini bekleyin.")),
                  true);
        return DiskStudioCompletion::finished();
    }

    setShowFlashConfirmationSheet(false);
    setIsFlashing(true);
    const bool dryRun = flashDryRunMode_;
    const DiskStudioCompletion completion;
    VexaAsync::run(
        this,
        [engines = services_.engines, image, disk = *target, dryRun] {
            FlashOutcome outcome;
            // Asked before the write: afterwards the drive is gone.
            if (!dryRun)
                outcome.deviceNode = engines->deviceNode(disk.id);
            outcome.output = engines->flashImage(image, disk, dryRun);
            return outcome;
        },
        [this, completion, image, id, dryRun](const FlashOutcome& outcome) {
            // The real device the image went to; the identifier should the tool not have said.
            const QString node = outcome.deviceNode.isEmpty() ? id : outcome.deviceNode;
            setFlashLogOutput(outcome.output.isEmpty()
                                  ? QStringLiteral("Completed flashing ") + image.fileName +
                                        QStringLiteral(" -> ") + node
                                  : outcome.output);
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
        [this, completion](std::exception_ptr error) {
            const QString message = describe(error);
            setFlashLogOutput(message);
            showToast(message, true);
            setIsFlashing(false);
            completion.finish();
        });
    return completion.future();
}
