#pragma once

#include "Localization/VexaLanguage.h"
#include "Models/FlashImageInfo.h"
#include "Models/FlashSafetyAssessment.h"
#include "Models/PhysicalDiskInfo.h"

#include <QString>
#include <functional>

class VexaProcessCancellation;

// Inspects and hashes source images, judges flash targets and writes an image onto a whole
// removable disk with the administrator shell runner.
//
// On Linux the command that runs (and that the confirmation shows) unmounts the disk with the
// bundle's disk tool, writes the image with the bundle's writer (vexadisk-flash, unpacking a
// gzip, xz, zstd or bzip2 image on the way) onto the disk's real node as the disk tool reports
// it ("DeviceNode"), syncs that disk, and ejects it with the disk tool.
class ImageFlashEngine {
public:
    // Where the tools the flash runs live. By default the helpers of the running bundle.
    struct Tools {
        QString diskutil;  // our disk tool
        QString osascript; // the administrator shell runner
        QString writer;    // vexadisk-flash: the one step that writes the disk
        QString sync = QStringLiteral("/usr/bin/sync");
        QString pkexec = QStringLiteral("/usr/bin/pkexec");
        QString setsid = QStringLiteral("/usr/bin/setsid");
        static Tools bundled();
    };

    ImageFlashEngine();
    explicit ImageFlashEngine(Tools tools);

    // Size and format of an image (reads at most 512 bytes; of a packed image also what its
    // format records about the unpacked size, which may walk the whole file). Throws
    // VexaChecksumError when the file cannot be opened, FlashImageFileError when it is no regular
    // file (FlashImageFile), holds nothing to write (0 bytes, or packed content known to be
    // empty) or begins as packed data does in a packing that cannot be told,
    // VexaProcessError::cancelled when the token is cancelled (looked at between the reads).
    FlashImageInfo inspectImage(const QString& url, const std::optional<QString>& expectedSHA256,
                                VexaProcessCancellation* cancellation = nullptr) const;
    // SHA-256 of the whole file as 64 lower-case hex digits, read in 4 MiB blocks; progress
    // after every block; the token is looked at before every block. Throws VexaChecksumError,
    // FlashImageFileError or VexaProcessError::cancelled.
    QString computeSHA256(const QString& url, VexaProcessCancellation* cancellation = nullptr,
                          const std::function<void(double)>& onProgress = {}) const;

    static FlashSafetyAssessment validateFlashTarget(const PhysicalDiskInfo& disk,
                                                     const std::optional<FlashImageInfo>& image);
    // The one command line that unmounts, copies, syncs and ejects. Throws
    // DiskOperationError::unsafeFlashTarget, or vaultOperationFailed when the disk tool no
    // longer knows the disk.
    static QString buildFlashShellCommand(const QString& imageURL,
                                          const PhysicalDiskInfo& targetDisk,
                                          const Tools& tools = Tools::bundled());
    // The command line itself for a disk identifier and its block device, without any check.
    // `exactSize`: the bytes that must reach the disk (exactWrittenSize), when known.
    // `diskSequence`: the kernel's sequence number of the disk the node must still hold when the
    // writer opens it (the writer refuses another one), when known.
    static QString flashShellCommand(const QString& imageURL, const QString& identifier,
                                     const QString& deviceNode,
                                     const Tools& tools = Tools::bundled(),
                                     ImageCompression compression = ImageCompression::none,
                                     std::optional<qint64> exactSize = std::nullopt,
                                     std::optional<quint64> diskSequence = std::nullopt);
    // The command the confirmation shows for this image and target: with the block device the
    // scan gave the disk, else the one the disk tool reports now (which, for a packed image,
    // also walks the image for its unpacked size: seconds for a large one). Nothing when the
    // target is refused (disk rules, or a disk the disk tool no longer has). Blocks.
    std::optional<QString> commandPreview(const FlashImageInfo& image,
                                          const PhysicalDiskInfo& target) const;
    // The kernel's sequence number of the disk a whole-disk node (/dev/sdb) holds right now,
    // from /sys/class/block/<name>/diskseq: every disk that appears gets a new one, so it tells
    // one disk from another that later takes the same node. Nothing when the kernel has none.
    static std::optional<quint64> diskSequenceOf(const QString& deviceNode);
    // The exact number of bytes a flash of `image` puts on the disk, where known before
    // writing: a plain image's size, or the unpacked size of an xz, zstd or gzip image as
    // ImageCompressionFacts::unpackedSize finds it (bzip2 records none).
    static std::optional<qint64> exactWrittenSize(const FlashImageInfo& image);
    // How the file at `path` is packed, by its first bytes (none when it cannot be read or is
    // no regular file, and when its packing cannot be told: the writer refuses to write such a
    // file as it is, and inspectImage refuses to load it).
    static ImageCompression compressionOf(const QString& path);
    static QString shellQuote(const QString& text);
    // Why this copy of the app cannot write disks, or nothing when it can. As root the tools
    // the command runs must be root-owned and root-controlled; as a normal user the writer
    // must be (that is: the system-wide package, not a per-user copy) and pkexec must be there.
    enum class InstallRefusal { none, toolsNotRootControlled, writerNotRootControlled, noPkexec };
    static InstallRefusal installRefusal(const Tools& tools, bool runsAsRoot);
    // The sentence for a refusal in the interface language (empty for none).
    static QString installRefusalText(InstallRefusal refusal, const Tools& tools,
                                      std::optional<VexaLanguage> language = std::nullopt);
    // Re-checks everything (the image must still be the file that was inspected, and must not
    // be stored on the target), then writes: as root, runs the command with the administrator
    // shell runner; as a normal user, unmounts and ejects with the disk tool (UDisks2) and runs
    // the writer through pkexec under our own polkit action (no shell, no terminal prompt). In
    // a dry run only returns "[DRY-RUN OK] " and the command. A write that did not put exactly
    // the image on the disk, or during which the image changed, fails (the disk is left partly
    // written). `diskSequence`: the sequence number (diskSequenceOf()) of the disk the person
    // confirmed; the write is refused, with nothing written, when the target's node holds
    // another disk by then. Without it the writer is held to the disk the node holds when it is
    // checked here.
    QString flashImage(const FlashImageInfo& image, const PhysicalDiskInfo& target, bool dryRun,
                       std::optional<quint64> diskSequence = std::nullopt) const;
    // The block device the disk tool reports for a disk right now (such as /dev/sdb); empty
    // when it reports none.
    QString deviceNode(const QString& identifier) const;

    const Tools& tools() const { return tools_; }

private:
    QString flashAsUser(const QString& imageURL, const QString& identifier,
                        const QString& deviceNode, ImageCompression compression,
                        std::optional<qint64> exactSize, std::optional<quint64> diskSequence) const;

    Tools tools_;
};

namespace detail {
// A file root may run for someone: owned by root, not writable by group or others, in folders
// that only root can change (a sticky folder such as /tmp counts as safe).
bool isRootControlled(const QString& path);
} // namespace detail
