#pragma once

#include <QByteArrayView>

#include <cstddef>

// Most of what the window needs is allocated in the app's first second: the loaded views, the
// scene and the image it is drawn into. On a virtual machine every page fault on fresh memory is
// costly (tens of microseconds), and these are thousands of faults before the window shows.
// Taken from the main heap in 2 MiB pages, where the kernel offers transparent huge pages on
// request, they are a handful.
//
// reserve() makes every thread allocate from the main heap (for the app's whole life), grows it
// by `bytes` at once and asks the kernel to back it with huge pages; until release(), large
// blocks come from that heap and memory freed stays in it. Once the start is over, release()
// puts the allocator's usual thresholds back and hands what is free back to the system.
namespace DiskStartMemory {

inline constexpr std::size_t defaultReserve = std::size_t(24) << 20;

// Whether the kernel's transparent huge page mode (the text of
// /sys/kernel/mm/transparent_hugepage/enabled, "always [madvise] never") lets a program ask for
// huge pages.
bool modeAllowsHugePages(QByteArrayView mode);

// Returns whether the heap was grown and asked for huge pages (not where the kernel offers none).
bool reserve(std::size_t bytes = defaultReserve);

void release();

} // namespace DiskStartMemory
