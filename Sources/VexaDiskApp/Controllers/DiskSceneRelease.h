#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

// Gives back what a closed Qt Quick scene holds (its window, item tree and QML engine). A
// controller schedules the release when its window is closed and cancels it when the window is
// shown or asked for again. Once the window has stayed closed for the delay, `release` deletes
// the scene; the deletions it left for later then run, and the heap's free pages go back to the
// system (glibc otherwise keeps the freed memory in its arenas, and the process's size with it).
//
// The delay (10 s): building a scene again costs about as much as the first opening (a new QML
// engine loads and creates every view), so a window closed and opened again soon after (a later
// launch, a glance at the popover and another) keeps its scene; and the scene is never deleted
// from inside the close or a QML handler that caused it.
class DiskSceneRelease : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDelay{10000};

    explicit DiskSceneRelease(std::function<void()> release, QObject* parent = nullptr);

    void setDelay(std::chrono::milliseconds delay) { timer_.setInterval(delay); }
    std::chrono::milliseconds delay() const { return timer_.intervalAsDuration(); }

    // Starts (or starts again) the wait for the release.
    void schedule() { timer_.start(); }
    void cancel() { timer_.stop(); }
    bool isPending() const { return timer_.isActive(); }

    // Runs the deferred deletions and returns the heap's free memory to the system.
    static void trimHeap();

private:
    std::function<void()> release_;
    QTimer timer_;
};
