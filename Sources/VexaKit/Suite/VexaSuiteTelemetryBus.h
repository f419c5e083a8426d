#pragma once

#include "Suite/VexaLiveActivityTile.h"
#include "Suite/VexaSuiteApp.h"
#include "Suite/VexaSuiteLiveStatus.h"
#include "Suite/VexaVirtualMemorySummary.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// Where the memory summary learns the kernel's figures and finds the memory app's files. The
// defaults are the running system's; tests point them at fixture folders.
struct VexaSuiteKernelSources {
    // Holds meminfo, swaps and pressure/memory.
    QString procRoot = QStringLiteral("/proc");
    // Holds block/zram*/mm_stat and block/dm-*/dm/uuid.
    QString sysRoot = QStringLiteral("/sys");
    // Folders whose entries are mounted volumes; empty: /media/<user> and /run/media/<user>.
    QStringList volumeRoots;
    // The user's Caches and Application Support folders; empty: the XDG folders.
    QString cachesDirectory;
    QString applicationSupportDirectory;
};

// The kernel's memory figures as the summary uses them.
struct VexaKernelMemoryFigures {
    qint64 physicalTotalBytes = 0;
    qint64 physicalUsedBytes = 0;
    qint64 compressedBytes = 0;
    qint64 swapTotalBytes = 0;
    qint64 swapUsedBytes = 0;
    bool swapEncrypted = true;
    QString pressureLevel = QStringLiteral("normal");
};

// The memory app's sparse disk images that are mounted, found without the app.
struct VexaMountedSparseDisks {
    qint64 count = 0;
    qint64 totalBytes = 0;
    qint64 usedBytes = 0;
    QStringList names;
};

// The suite's shared board of live state: a folder in which apps publish small JSON records
// (seven live-status files, one live tile per app) and read each other's back, accepting a
// record only while it is fresh and its writer process lives. Every operation runs on the calling
// thread, reports no error and writes files atomically (a reader never sees half a record).
class VexaSuiteTelemetryBus {
public:
    // Without a folder: <Application Support>/CorvantOn/SuiteTelemetry; a given folder is used
    // unchanged. Touches no file.
    explicit VexaSuiteTelemetryBus(const std::optional<QString>& baseDirectory = std::nullopt,
                                   VexaSuiteKernelSources kernelSources = {});

    static VexaSuiteTelemetryBus& shared();

    QString baseDirectory() const { return baseDirectory_; }
    QString liveTilesDirectory() const;

    static QString telemetryUpdatedNotification();
    static QString focusDockHoverNotification();

    // A process ID above 0 whose process exists (signal 0 delivered, or refused with EPERM).
    static bool isPIDAlive(qint32 pid);

    // Live-status records. The RAM, mixer, music, focus and task publishers post the
    // telemetry-updated notification when notifyPeers is set (also when the write failed); the
    // monitor and process-manager publishers never post.
    void publishRAMStatus(const VexaRAMLiveStatus& status, bool notifyPeers) const;
    void publishPulseStatus(const VexaPulseLiveStatus& status) const;
    void publishKillStatus(const VexaKillLiveStatus& status) const;
    void publishMixerStatus(const VexaMixerLiveStatus& status, bool notifyPeers) const;
    void publishMusicStatus(const VexaMusicLiveStatus& status, bool notifyPeers) const;
    void publishFocusStatus(const VexaFocusLiveStatus& status, bool notifyPeers) const;
    void publishTaskStatus(const VexaTaskLiveStatus& status, bool notifyPeers) const;

    std::optional<VexaRAMLiveStatus> readRAMStatus(const QDateTime& now,
                                                   double maxAgeSeconds) const;
    std::optional<VexaPulseLiveStatus> readPulseStatus(const QDateTime& now,
                                                       double maxAgeSeconds) const;
    std::optional<VexaKillLiveStatus> readKillStatus(const QDateTime& now,
                                                     double maxAgeSeconds) const;
    std::optional<VexaMixerLiveStatus> readMixerStatus(const QDateTime& now,
                                                       double maxAgeSeconds) const;
    std::optional<VexaMusicLiveStatus> readMusicStatus(const QDateTime& now,
                                                       double maxAgeSeconds) const;
    std::optional<VexaFocusLiveStatus> readFocusStatus(const QDateTime& now,
                                                       double maxAgeSeconds) const;
    std::optional<VexaTaskLiveStatus> readTaskStatus(const QDateTime& now,
                                                     double maxAgeSeconds) const;

    // Deletes the app's live-status file; nothing for an app that publishes none.
    void clearStatus(VexaSuiteApp app) const;
    // The live-status file of one of the seven publishers; none for any other app.
    std::optional<QString> statusFilePath(VexaSuiteApp app) const;

    // Live tiles: LiveTiles/<app raw value in lower case>.json.
    void publishLiveTile(const VexaLiveActivityTile& tile, bool notifyPeers) const;
    void clearLiveTile(VexaSuiteApp app) const;
    // Fresh tiles of living writers, by priority (high first), then newest first; stable.
    QList<VexaLiveActivityTile> readLiveTiles(const QDateTime& now, double maxAgeSeconds) const;

    // The kernel's figures, overlaid with the memory app's status when it is at most 18 s old
    // and its writer lives, else with its mounted sparse disks found on disk.
    VexaVirtualMemorySummary readVirtualMemorySummary(const QDateTime& now) const;
    VexaKernelMemoryFigures readKernelMemoryAndSwap() const;
    VexaMountedSparseDisks detectMountedVexaRAMSparseDisks() const;

    // The handler runs on the calling thread, once per notification, as long as the returned
    // object lives.
    static std::unique_ptr<QObject> observeTelemetryUpdates(std::function<void()> handler);
    // Posts the hover target ("mini", "studio"), or "none" without one.
    static void postFocusDockHoverTarget(const std::optional<QString>& target);
    // The handler gets "mini" or "studio", or none for anything else.
    static std::unique_ptr<QObject>
    observeFocusDockHover(std::function<void(std::optional<QString>)> handler);
    // "mini" when the dragged panel's centre lies in the mini target or at least 22 % of the
    // panel overlaps it, else the same test for "studio", else none. Frames of 1 point or less in
    // width or height never match.
    static std::optional<QString> detectDockDropTarget(const QRectF& draggedFrame,
                                                       const std::optional<QRectF>& miniTarget,
                                                       const std::optional<QRectF>& studioTarget);

private:
    QString baseDirectory_;
    VexaSuiteKernelSources sources_;
};
