#include "Platform/DiskSpareWindowBuffers.h"

#include "Platform/DiskFileMappings.h"
#include "Platform/DiskQtRelease.h"

#include <QBackingStore>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformbackingstore.h>

#include <algorithm>
#include <string_view>
#include <sys/mman.h>
#include <typeinfo>

namespace {

bool isWaylandBuffer(const DiskFileMapping& mapping)
{
    // Qt names the memory-backed file of each buffer "wayland-shm".
    return mapping.shared && mapping.writable && mapping.path.contains("wayland-shm");
}

// The image the window's next frame is drawn on, where the window is drawn by the backing store
// of Qt 6.4's Wayland plugin, which copies that image into a spare before it draws there.
const QImage* shownImage(QWidget* window)
{
    // Before the window is first exposed, the backing store has drawn nothing and has no image.
    if (!diskRunsOnCheckedQt() || !window->windowHandle() || !window->windowHandle()->isExposed())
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
            // The window draws the frame as it handles the request: the image it drew on is
            // noted once it has.
            QMetaObject::invokeMethod(this, &DiskSpareWindowBuffers::noteShown,
                                      Qt::QueuedConnection);
            timer_.start();
            break;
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
DiskSpareWindowBuffers::spareBuffers(QByteArrayView maps, std::uintptr_t shown,
                                     const std::vector<std::uintptr_t>& drawnOn)
{
    const std::vector<DiskFileMapping> mappings = diskFileMappings(maps);
    const auto holder = std::find_if(mappings.begin(), mappings.end(), [&](const auto& mapping) {
        return isWaylandBuffer(mapping) && mapping.start <= shown && shown < mapping.end;
    });
    std::vector<Buffer> spares;
    if (holder == mappings.end())
        return spares;
    const std::uintptr_t length = holder->end - holder->start;
    for (const DiskFileMapping& mapping : mappings) {
        const bool drawnOnHere =
            std::any_of(drawnOn.begin(), drawnOn.end(), [&](std::uintptr_t image) {
                return mapping.start <= image && image < mapping.end;
            });
        if (isWaylandBuffer(mapping) && mapping.start != holder->start &&
            mapping.end - mapping.start == length && drawnOnHere)
            spares.push_back({mapping.start, mapping.end});
    }
    return spares;
}

std::size_t DiskSpareWindowBuffers::releaseSpareBuffers(std::uintptr_t shown,
                                                        const std::vector<std::uintptr_t>& drawnOn)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return 0;
    std::size_t released = 0;
    for (const Buffer& spare : spareBuffers(maps.readAll(), shown, drawnOn)) {
        // The pages leave the file behind the buffer, for every process that maps it; reading
        // them gives zeros, and a write gets a fresh page.
        if (madvise(reinterpret_cast<void*>(spare.start), spare.end - spare.start, MADV_REMOVE) ==
            0)
            released += spare.end - spare.start;
    }
    return released;
}

void DiskSpareWindowBuffers::noteShown()
{
    const QImage* shown = window_->isVisible() ? shownImage(window_) : nullptr;
    if (!shown)
        return;
    const auto image = reinterpret_cast<std::uintptr_t>(shown->constBits());
    if (std::find(drawnOn_.begin(), drawnOn_.end(), image) != drawnOn_.end())
        return;
    // A new buffer (Qt makes one where the compositor still holds all the others, and new ones
    // as the window changes size and drops those of the old size): of the images noted before,
    // those in the window's other buffers of this size stay; the memory of a buffer that has
    // gone may hold another window's by now.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return;
    const std::vector<Buffer> spares = spareBuffers(maps.readAll(), image, drawnOn_);
    std::erase_if(drawnOn_, [&](std::uintptr_t noted) {
        return std::none_of(spares.begin(), spares.end(), [noted](const Buffer& spare) {
            return spare.start <= noted && noted < spare.end;
        });
    });
    drawnOn_.push_back(image);
}

std::size_t DiskSpareWindowBuffers::release()
{
    if (!window_->isVisible())
        return 0;
    noteShown();
    const QImage* shown = shownImage(window_);
    return shown
               ? releaseSpareBuffers(reinterpret_cast<std::uintptr_t>(shown->constBits()), drawnOn_)
               : 0;
}
