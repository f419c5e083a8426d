#include "Controllers/DiskSceneRelease.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPixmapCache>
#include <QQuickWindow>
#include <QThread>
#include <algorithm>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

DiskSceneRelease::DiskSceneRelease(std::function<void()> release, QObject* parent)
    : QObject(parent), release_(std::move(release))
{
    timer_.setSingleShot(true);
    timer_.setInterval(defaultDelay);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Inside a nested event loop (a modal dialog) a handler of the scene may still be on the
        // stack below it: the release waits for the loop to end.
        if (thread()->loopLevel() > 1) {
            timer_.start();
            return;
        }
        if (release_)
            release_();
        trimHeap();
        if (!hasQuickScene())
            releaseSceneCaches();
    });
}

void DiskSceneRelease::trimHeap()
{
    // Objects of the scene deleted later (deleteLater) are deleted now, from the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void DiskSceneRelease::releaseSceneCaches()
{
    // The GUI thread's font cache: the font engines the scenes drew with, their glyph caches and
    // their FreeType and HarfBuzz faces (Qt's own call at the application's end). Fonts still
    // in use (the tray menu's, the menu bar's) find their engines again when they next draw.
    QFont::cleanup();
    // The pixmaps Qt cached for the scenes' widgets and icons: drawn again when next needed.
    QPixmapCache::clear();
    trimHeap();
    pageOutSceneFiles();
}

bool DiskSceneRelease::isSceneFile(QByteArrayView path, QByteArrayView executable)
{
    // The app's own executable: the compiled views are most of it; the pages the tray needs
    // come back as it runs.
    if (!executable.isEmpty() && path == executable)
        return true;
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArrayView name = slash < 0 ? path : path.sliced(slash + 1);
    // Qt Quick, QML and their modules (Controls, Templates, Layouts, Shapes, the Qt Quick
    // widget), and the plugins of QML modules.
    if (name.startsWith("libQt6Quick") || name.startsWith("libQt6Qml") ||
        path.contains("/qt6/qml/"))
        return true;
    // Fonts (FreeType maps them) and fontconfig's caches: the app's widgets outside the scenes
    // (the tray menu) read them again when they draw.
    for (const char* suffix : {".ttf", ".otf", ".ttc", ".pfb", ".woff", ".woff2"})
        if (name.endsWith(suffix))
            return true;
    return path.contains("/fontconfig/") && name.contains(".cache-");
}

std::vector<DiskSceneRelease::Mapping>
DiskSceneRelease::sceneFileMappings(QByteArrayView maps, QByteArrayView executable)
{
    std::vector<Mapping> found = diskFileMappings(maps);
    std::erase_if(found, [&](const Mapping& mapping) {
        return mapping.writable || mapping.path.endsWith(" (deleted)") ||
               !isSceneFile(mapping.path, executable);
    });
    return found;
}

namespace {

// The runs of pages of the scene files that were in memory when they were last paged out: what
// the next scene reads back ahead.
std::vector<std::pair<std::uintptr_t, std::size_t>>& pagedOutRuns()
{
    static std::vector<std::pair<std::uintptr_t, std::size_t>> runs;
    return runs;
}

// The runs of `mapping`'s pages that are in memory.
void addResidentRuns(const DiskSceneRelease::Mapping& mapping,
                     std::vector<std::pair<std::uintptr_t, std::size_t>>& runs)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t pages = (mapping.end - mapping.start + page - 1) / page;
    std::vector<unsigned char> resident(pages);
    if (mincore(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start,
                resident.data()) != 0)
        return;
    for (std::size_t p = 0; p < pages;) {
        if (!(resident[p] & 1)) {
            ++p;
            continue;
        }
        const std::size_t first = p;
        while (p < pages && (resident[p] & 1))
            ++p;
        runs.emplace_back(mapping.start + first * page, (p - first) * page);
    }
}

// Takes the pages of `mapping` that hold the file's own contents out of the process's page
// tables (MADV_DONTNEED): they stay in the page cache, as clean as before, and a later access
// maps them again (or reads them from the file once the kernel has reclaimed them). Pages the
// process changed (a private copy, such as a library's relocated read-only data) are not the
// file's contents: /proc/self/pagemap tells them apart, and they stay. Returns the bytes taken
// out.
std::size_t unmapFilePages(const DiskSceneRelease::Mapping& mapping, int pagemap)
{
    constexpr std::uint64_t present = std::uint64_t(1) << 63;
    constexpr std::uint64_t filePage = std::uint64_t(1) << 61;
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t pages = (mapping.end - mapping.start) / page;
    std::vector<std::uint64_t> entries(pages);
    const std::size_t bytes = pages * sizeof(std::uint64_t);
    if (pread(pagemap, entries.data(), bytes,
              off_t(mapping.start / page * sizeof(std::uint64_t))) != ssize_t(bytes))
        return 0;
    std::size_t unmapped = 0;
    for (std::size_t p = 0; p < pages;) {
        const auto isFilePage = [&](std::size_t at) {
            return (entries[at] & present) && (entries[at] & filePage);
        };
        if (!isFilePage(p)) {
            ++p;
            continue;
        }
        const std::size_t first = p;
        while (p < pages && isFilePage(p))
            ++p;
        if (madvise(reinterpret_cast<void*>(mapping.start + first * page), (p - first) * page,
                    MADV_DONTNEED) == 0)
            unmapped += (p - first) * page;
    }
    return unmapped;
}

std::vector<DiskSceneRelease::Mapping> currentSceneFileMappings()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    const QByteArray executable =
        QFile::encodeName(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    return DiskSceneRelease::sceneFileMappings(maps.readAll(), executable);
}

} // namespace

std::size_t DiskSceneRelease::pageOutSceneFiles()
{
    std::size_t asked = 0;
    auto& runs = pagedOutRuns();
    runs.clear();
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    for (const Mapping& mapping : currentSceneFileMappings()) {
        addResidentRuns(mapping, runs);
#if defined(MADV_PAGEOUT)
        // Read-only file pages are clean: reclaiming them loses nothing. A kernel without
        // MADV_PAGEOUT (before 5.4) says EINVAL, and the pages stay. The kernel reclaims the
        // pages of a file only for a process that may write it: a normal user's app cannot
        // page out the system's libraries this way.
        if (madvise(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start,
                    MADV_PAGEOUT) == 0)
            asked += mapping.end - mapping.start;
#endif
        // What is left of them in memory leaves at least this process's memory.
        if (pagemap >= 0)
            unmapFilePages(mapping, pagemap);
    }
    if (pagemap >= 0)
        close(pagemap);
    return asked;
}

std::size_t DiskSceneRelease::prefetchSceneFiles()
{
    // Read-ahead in the background of what the last scene had in memory: the new scene's first
    // faults then find most pages there instead of each waiting for its own read. A run no
    // longer mapped says ENOMEM and is passed over.
    std::size_t asked = 0;
    for (const auto& [start, length] : std::exchange(pagedOutRuns(), {}))
        if (madvise(reinterpret_cast<void*>(start), length, MADV_WILLNEED) == 0)
            asked += length;
    return asked;
}

bool DiskSceneRelease::hasQuickScene()
{
    const QWindowList windows = QGuiApplication::allWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [](QWindow* window) { return qobject_cast<QQuickWindow*>(window); });
}
