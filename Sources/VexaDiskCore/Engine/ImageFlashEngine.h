#pragma once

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
// bundle's disk tool, copies with GNU dd onto the disk's real node as the disk tool reports it
// ("DeviceNode"), syncs, and ejects with the disk tool.
class ImageFlashEngine {
public:
    // Where the tools the flash runs live. By default the helpers of the running bundle.
    struct Tools {
        QString diskutil;  // our disk tool
        QString osascript; // the administrator shell runner
        QString dd = QStringLiteral("/usr/bin/dd");
        QString sync = QStringLiteral("/usr/bin/sync");
        static Tools bundled();
    };

    ImageFlashEngine();
    explicit ImageFlashEngine(Tools tools);

    // Size and format of an image (reads at most 512 bytes). Throws VexaFileError.
    FlashImageInfo inspectImage(const QString& url,
                                const std::optional<QString>& expectedSHA256) const;
    // SHA-256 of the whole file as 64 lower-case hex digits, read in 4 MiB blocks; progress
    // after every block. Throws VexaFileError or VexaProcessError::cancelled.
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
    static QString flashShellCommand(const QString& imageURL, const QString& identifier,
                                     const QString& deviceNode,
                                     const Tools& tools = Tools::bundled());
    static QString shellQuote(const QString& text);
    // Re-checks everything, then runs the command with administrator rights (or, in a dry run,
    // only returns "[DRY-RUN OK] " and the command).
    QString flashImage(const FlashImageInfo& image, const PhysicalDiskInfo& target,
                       bool dryRun) const;
    // The block device the disk tool reports for a disk right now (such as /dev/sdb); empty
    // when it reports none.
    QString deviceNode(const QString& identifier) const;

    const Tools& tools() const { return tools_; }

private:
    Tools tools_;
};
