#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

// Paces the rescans that other programs' disk events ask for. The first change after a quiet
// spell is scanned at once (on the event loop); changes that come while the next scan waits
// join it, and a scan starts no sooner than the current spacing after the one before. So a
// burst of events (a program attaching and detaching loop disks, a mount and the device events
// of the same disk) is served by one scan per spacing while it lasts, and the last change of the
// burst is always scanned. The spacing starts at `spacing` and, while a burst goes on, grows by
// `spacing` with each scan up to three times `spacing`: a program that keeps changing disks for
// long costs a few scans a minute, and a change is still listed at most that long after it came.
// A quiet spell of `spacing` after a scan ends the burst: the next change is scanned at once.
class DiskRescanPacer : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultSpacing{2000};
    static constexpr int longestSpacingFactor = 3;

    explicit DiskRescanPacer(std::function<void()> rescan,
                             std::chrono::milliseconds spacing = defaultSpacing,
                             QObject* parent = nullptr);

    // A change that the disk list may not show yet.
    void changed();
    bool isRescanPending() const { return timer_.isActive(); }
    std::chrono::milliseconds currentSpacing() const { return current_; }

private:
    std::function<void()> rescan_;
    std::chrono::milliseconds spacing_;
    std::chrono::milliseconds current_;
    QTimer timer_;
    QElapsedTimer sinceLastRescan_;
};
