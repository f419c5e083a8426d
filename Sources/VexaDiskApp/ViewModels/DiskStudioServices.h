#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class DiskFileChooser;
class DiskStudioEngines;
class QObject;
class VexaAppLogger;
class VexaSuiteTelemetryBus;

// What the studio asks the user to choose in an open panel.
struct DiskStudioFileRequest {
    enum class Kind { folder, file, fileOrFolder };
    Kind kind = Kind::file;
    // Title of the confirm button; empty: the dialog's own.
    QString prompt;
    // For files: the allowed name extensions without the dot, in order; empty: any file.
    QStringList extensions;
};

namespace detail {
// The app's own chooser that chooseFile shows for `request` where the desktop has no file
// dialog (and for a request for a file or a folder), in the home folder, not shown yet.
// Confirming a folder opens it; a request for a folder, or for a file or a folder, takes the
// folder itself.
std::unique_ptr<DiskFileChooser> fileChooserFor(const DiskStudioFileRequest& request);
} // namespace detail

// Everything the studio's view model uses besides its own state. A member left empty gets the
// real one (see withDefaults); tests replace what they must.
struct DiskStudioServices {
    // The disk engines: the real ones over the running bundle's tools.
    std::shared_ptr<const DiskStudioEngines> engines;
    // The current time (UTC): the system clock.
    std::function<QDateTime()> now;
    // Calls `callback` on the thread of `context` after `milliseconds`, unless `context` has
    // been destroyed by then: a Qt single-shot timer.
    std::function<void(int milliseconds, QObject* context, std::function<void()> callback)>
        schedule;
    // A modal open panel; the chosen path (every byte of it, VexaPathBytes.h), or nothing when
    // the user cancels: the desktop's file dialog, or the app's own chooser where the desktop
    // has none.
    std::function<std::optional<QString>(const DiskStudioFileRequest&)> chooseFile;
    // Shows a file selected in the desktop's file manager; false when none could be opened.
    std::function<bool(const QString& path)> revealInFileManager;
    // The app's log: the shared logger of "VexaDisk".
    VexaAppLogger* logger = nullptr;
    // Where the live tile goes: the suite's shared telemetry board.
    const VexaSuiteTelemetryBus* telemetry = nullptr;
    // How long the tools of one action may take before they are stopped and the action is told
    // as not answered (a tool waiting on a file system whose daemon or server has hung). An
    // eject may first wait for a slow drive to write its cache back; a lock scan may first
    // have to look at many processes.
    struct Deadlines {
        qint64 listMs = 60'000; // the drive list
        // One eject; eject all: this for each drive. Longer than the disk tool's own wait for
        // an unmount that writes nothing (DiskDiscoveryEngine::kToolUnmountSilenceMs, 60 s), so
        // that the tool tells why it gives up; a single eject counts it from the last progress
        // it told (a drive still writing back is waited for).
        qint64 ejectMs = 120'000;
        qint64 mountMs = 60'000;    // a mount
        qint64 lockScanMs = 90'000; // a lock scan with the facts of its target
    } deadlines;

    // `services` with every empty member replaced by the real one.
    static DiskStudioServices withDefaults(DiskStudioServices services);
};
