#include "Controllers/DiskSpareWindowBuffers.h"

#include "Controllers/DiskSceneRelease.h"

#include <QBackingStore>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QVersionNumber>
#include <QWidget>
#include <qpa/qplatformbackingstore.h>

#include <algorithm>
#include <string_view>
#include <sys/mman.h>
#include <typeinfo>

namespace {

bool isWaylandBuffer(const DiskSceneRelease::Mapping& mapping)
{
    // Qt names the memory-backed file of each buffer "wayland-shm".
    return mapping.shared && mapping.writable && mapping.path.contains("wayland-shm");
}

// The image the window's next frame is drawn on, where the window is drawn by the backing store
// of Qt 6.4's Wayland plugin, which copies that image into a spare before it draws there.
const QImage* shownImage(QWidget* window)
{
    if (QLibraryInfo::version().majorVersion() != 6 || QLibraryInfo::version().minorVersion() != 4)
        return nullptr;
    QBackingStore* store = window->backingStore();
    QPlatformBackingStore* platform = store ? store->handle() : nullptr;
    if (!platform ||
        !std::string_view(typeid(*platform).name()).ends_with("QWaylandShmBackingStoreE"))
        return nullptr;
    QPaintDevice* device = platform->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    const auto* image = static_cast<const QImage*>(device);
    return image->constBits() ? image : nullptr;
}

} // namespace

DiskSpareWindowBuffers::DiskSpareWindowBuffers(QWidget* window) : QObject(window), window_(window)
{
    timer_.setSingleShot(true);
    timer_.setInterval(defaultDelay);
    connect(&timer_, &QTimer::timeout, this, &DiskSpareWindowBuffers::release);
    window->installEventFilter(this);
}

DiskSpareWindowBuffers* DiskSpareWindowBuffers::watch(QWidget* window)
{
    return window ? new DiskSpareWindowBuffers(window) : nullptr;
}

bool DiskSpareWindowBuffers::eventFilter(QObject* watched, QEvent* event)
{
    // Every frame of a widget window starts with an update request to it.
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::UpdateRequest:
        case QEvent::Paint:
        case QEvent::Show:
        case QEvent::Resize:
            timer_.start();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

std::vector<DiskSpareWindowBuffers::Buffer>
DiskSpareWindowBuffers::spareBuffers(QByteArrayView maps, std::uintptr_t shown)
{
    const std::vector<DiskSceneRelease::Mapping> mappings = DiskSceneRelease::fileMappings(maps);
    const auto holder = std::find_if(mappings.begin(), mappings.end(), [&](const auto& mapping) {
        return isWaylandBuffer(mapping) && mapping.start <= shown && shown < mapping.end;
    });
    std::vector<Buffer> spares;
    if (holder == mappings.end())
        return spares;
    const std::uintptr_t length = holder->end - holder->start;
    for (const DiskSceneRelease::Mapping& mapping : mappings)
        if (isWaylandBuffer(mapping) && mapping.start != holder->start &&
            mapping.end - mapping.start == length)
            spares.push_back({mapping.start, mapping.end});
    return spares;
}

std::size_t DiskSpareWindowBuffers::releaseSpareBuffers(std::uintptr_t shown)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return 0;
    std::size_t released = 0;
    for (const Buffer& spare : spareBuffers(maps.readAll(), shown)) {
        // The pages leave the file behind the buffer, for every process that maps it; reading
        // them gives zeros, and a write gets a fresh page.
        if (madvise(reinterpret_cast<void*>(spare.start), spare.end - spare.start, MADV_REMOVE) ==
            0)
            released += spare.end - spare.start;
    }
    return released;
}

std::size_t DiskSpareWindowBuffers::release()
{
    if (!window_->isVisible())
        return 0;
    const QImage* shown = shownImage(window_);
    return shown ? releaseSpareBuffers(reinterpret_cast<std::uintptr_t>(shown->constBits())) : 0;
}
