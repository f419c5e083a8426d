#pragma once

#include "Platform/DiskFileMappings.h"

#include <QByteArrayView>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// Gives back what a closed Qt Quick scene holds (its window, item tree and QML engine). A
// controller schedules the release when its window is closed and cancels it when the window is
// shown or asked for again. Once the window has stayed closed for the delay, `release` deletes
// the scene; the deletions it left for later then run, and the heap's free pages go back to the
// system (glibc otherwise keeps the freed memory in its arenas, and the process's size with it).
// When that leaves no Qt Quick scene in the process, the caches the scenes filled go too
// (releaseSceneCaches()).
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

    // With no Qt Quick scene left: empties the GUI thread's font cache and Qt's pixmap cache,
    // trims the heap again, and pages out the scene files (pageOutSceneFiles()).
    static void releaseSceneCaches();

    using Mapping = DiskFileMapping;
    // The read-only mappings of `maps` (the text of /proc/<pid>/maps) of the files the scenes
    // read: the Qt Quick and QML libraries and QML plugins, font files and fontconfig's caches,
    // and the app's `executable` (the compiled views are in it).
    static std::vector<Mapping> sceneFileMappings(QByteArrayView maps, QByteArrayView executable);
    static bool isSceneFile(QByteArrayView path, QByteArrayView executable);
    // Asks the kernel to reclaim the pages of the process's scene file mappings now
    // (MADV_PAGEOUT): pages no other process maps leave the page cache, and a later scene (or
    // the tray's code) reads them from the files again. Nothing is lost (they are clean copies
    // of the files); the next opening pays for the reads. Pages another process maps too (a
    // library another Qt Quick program uses), and those of files the process may not write (the
    // kernel pages out only those), stay in the page cache but leave this process's memory: the
    // pages that hold the file's contents are unmapped, and mapped again when touched; pages
    // the process changed (relocated read-only data) stay. Returns the bytes of the mappings it
    // asked the kernel to page out.
    static std::size_t pageOutSceneFiles();
    // For a scene about to be built: asks the kernel to read back ahead (MADV_WILLNEED) the
    // pages that were in memory when pageOutSceneFiles() last ran (nothing before that, or
    // twice). Returns the bytes it asked for.
    static std::size_t prefetchSceneFiles();
    // Whether any Qt Quick scene (a QQuickWindow, also a Qt Quick widget's) is left.
    static bool hasQuickScene();

private:
    std::function<void()> release_;
    QTimer timer_;
};
