#include "App/DiskRescanPacer.h"

#include <algorithm>
#include <utility>

DiskRescanPacer::DiskRescanPacer(std::function<void()> rescan, std::chrono::milliseconds spacing,
                                 QObject* parent)
    : QObject(parent), rescan_(std::move(rescan)), spacing_(spacing), current_(spacing)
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
    if (waited >= spacing_.count()) {
        // A quiet spell: scanned at once, and the next burst starts at the shortest spacing.
        current_ = spacing_;
        timer_.start(0);
        return;
    }
    // The burst goes on: this change waits out the spacing, and the next one waits longer.
    timer_.start(int(current_.count() - waited));
    current_ = std::min(current_ + spacing_, spacing_ * longestSpacingFactor);
}
