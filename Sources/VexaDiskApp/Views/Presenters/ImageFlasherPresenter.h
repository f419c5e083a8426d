#pragma once

#include "Engine/ImageFlashEngine.h"
#include "Localization/VexaLanguage.h"
#include "Models/DiskImageFormatKind.h"
#include "Models/FlashImageInfo.h"
#include "Models/FlashSafetyAssessment.h"
#include "Models/PhysicalDiskInfo.h"

#include <QString>
#include <QStringList>
#include <optional>

// What the flasher screen and its confirmation sheet show. Nothing here is stored: the views ask
// again on every render, so the verdict and the command follow the view model at once.
namespace ImageFlasherPresenter {

// The label of an image format; the same in every language.
QString formatLabel(DiskImageFormatKind format);
// "<format> · <size> · <path>".
QString imageFactsLine(const FlashImageInfo& image);
// How a packed image is written, for the source card: "xz compressed · unpacked while
// writing: 1.2 GB" (the size as the format records it), nothing for a plain image.
QString compressionLine(const FlashImageInfo& image, VexaLanguage language);
// "SHA-256 " and the progress in whole percent, truncated ("SHA-256 99%" for 0.999).
QString hashProgressText(double progress);

enum class Tone { accent, success, danger };
struct ChecksumPill {
    QString text;
    Tone tone = Tone::accent;
    bool operator==(const ChecksumPill&) const = default;
};
ChecksumPill checksumPill(ChecksumMatchStatus status, VexaLanguage language);

// The reasons a target is refused: the Turkish list for Turkish, the English list otherwise.
QStringList blockingReasons(const FlashSafetyAssessment& assessment, VexaLanguage language);
// The verdict shown under the target list: nothing without a target, else the target checked
// with the image (only the disk rules when there is no image).
std::optional<FlashSafetyAssessment> verdict(const std::optional<PhysicalDiskInfo>& target,
                                             const std::optional<FlashImageInfo>& image);

// The flash button.
struct FlashButton {
    bool isEnabled = false;
    bool isBusy = false; // shows the spinner and the busy text
    QString symbol;      // empty while busy
    QString text;
    bool operator==(const FlashButton&) const = default;
};
struct FlashFacts {
    std::optional<FlashImageInfo> image;
    std::optional<PhysicalDiskInfo> target;
    bool isFlashing = false;
    bool dryRun = false;
    // Why this copy of the app cannot write disks (a per-user install): told before the
    // confirmation, and the button stays off unless only a dry run is asked for.
    ImageFlashEngine::InstallRefusal installRefusal = ImageFlashEngine::InstallRefusal::none;
};
// The install refusal as a reason under the verdict: nothing without one or in a dry run.
QStringList installReasons(const FlashFacts& facts, const ImageFlashEngine::Tools& tools,
                           VexaLanguage language);
// Enabled only with an image, a target the verdict accepts for that image, and no flash running.
FlashButton flashButton(const FlashFacts& facts, VexaLanguage language);

// --- Confirmation sheet --------------------------------------------------------------------
// "Image: <file> (<size>)"; the same in every language.
QString confirmationImageLine(const FlashImageInfo& image);
// "Target: <title> (<device node> · <size>)", the node as the drives screen shows it; the same
// in every language.
QString confirmationTargetLine(const PhysicalDiskInfo& target);
// "Type <id> to unlock flashing…" in `language`; with the disk's device node,
// "Type <id> or <node> to unlock flashing…" (either unlocks it).
QString confirmationPlaceholder(const QString& identifier, VexaLanguage language,
                                const std::optional<QString>& node = std::nullopt);
// Confirm is enabled when the typed text, trimmed of white space and line breaks, is the
// target's identifier or its device node exactly, and no flash is running (a second press
// while one runs would start another write of the same disk).
bool isConfirmEnabled(const QString& typed, const std::optional<PhysicalDiskInfo>& target,
                      bool isFlashing);
// The command the flash runs for this image and target, as the flash engine builds it: with the
// block device the last scan gave the disk, else the one the disk tool reports now. Nothing when
// the engine refuses the target (disk rules, or a disk the disk tool no longer has).
std::optional<QString>
commandPreview(const FlashImageInfo& image, const PhysicalDiskInfo& target,
               const ImageFlashEngine::Tools& tools = ImageFlashEngine::Tools::bundled());

} // namespace ImageFlasherPresenter
