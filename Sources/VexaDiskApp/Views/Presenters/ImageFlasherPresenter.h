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
// Every name and path below is shown as names from elsewhere are (vexaShownText).
// "<format> · <size> · <path>".
QString imageFactsLine(const FlashImageInfo& image);
// The image's file name, above its facts.
QString imageNameLine(const FlashImageInfo& image);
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
// with the image (only the disk rules when there is no image). A target waiting to be detached
// (`detachWait`: the names of what holds it, as the drive's card has them) was ejected by its
// user and is refused first, in the card's words.
std::optional<FlashSafetyAssessment> verdict(const std::optional<PhysicalDiskInfo>& target,
                                             const std::optional<FlashImageInfo>& image,
                                             const std::optional<QString>& detachWait = {});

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
    // Set while the target waits to be detached: what holds it (verdict()).
    std::optional<QString> targetDetachWait;
};
// The install refusal as a reason under the verdict: nothing without one or in a dry run.
QStringList installReasons(const FlashFacts& facts, const ImageFlashEngine::Tools& tools,
                           VexaLanguage language);
// Enabled only with an image, a target the verdict accepts for that image (never one waiting to
// be detached), and no flash running.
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
// What the sheet shows besides its heading and Cancel: the details (image and target lines,
// command, typed field) with an image and a target that is there; the notice that the chosen
// target has left in place of them; Confirm & Execute with either (disabled with the notice).
struct ConfirmationContent {
    bool showsDetails = false;
    bool showsDepartedNotice = false;
    bool showsConfirmButton = false;
    bool operator==(const ConfirmationContent&) const = default;
};
ConfirmationContent confirmationContent(bool hasImage, bool hasTarget, bool targetDeparted);
// The notice for a chosen target that has left, naming it as the messages do ("SanDisk Ultra
// (/dev/sdb)"): nothing can be confirmed for it.
QString departedTargetNotice(const PhysicalDiskInfo& departed, VexaLanguage language);

// --- A target waiting to be detached ------------------------------------------------------
// What is told of a target waiting to be detached, under its row, in its verdict and when a
// flash of it is refused: the card's words; empty for a drive that does not wait.
QString detachWaitText(const std::optional<QString>& detachWait, VexaLanguage language);

// The flash log as shown: where the tools' output names the flashed drive by its identifier
// ("Unmount of all volumes on disk1692 was successful"), it names it as every message does,
// by its name and node ("SanDisk Ultra (/dev/sdb)"). Partitions (disk1692s1) and other
// identifiers stay as they are.
QString flashLogText(const QString& output, const PhysicalDiskInfo& target);

} // namespace ImageFlasherPresenter
