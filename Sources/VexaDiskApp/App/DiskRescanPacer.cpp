#include "App/DiskRescanPacer.h"

#include <algorithm>
#include <utility>

DiskRescanPacer::DiskRescanPacer(std::function<void()> rescan, std::chrono::milliseconds spacing,
                                 QObject* parent)
    : QObject(parent), rescan_(std::move(rescan)), spacing_(spacing)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        sinceLastRescan_.start();
        if (rescan_)
            rescan_();
    });
}

void DiskRescanPacer::changed()
{
    if (timer_.isActive())
        return;
    const qint64 waited =
        sinceLastRescan_.isValid() ? sinceLastRescan_.elapsed() : spacing_.count();
    timer_.start(int(std::max<qint64>(0, spacing_.count() - waited)));
}
