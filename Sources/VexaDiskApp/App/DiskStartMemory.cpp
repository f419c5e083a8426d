#include "App/DiskStartMemory.h"

#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace DiskStartMemory {

namespace {

constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;
// glibc's own defaults, put back by release().
constexpr int usualThreshold = 128 * 1024;

} // namespace

bool modeAllowsHugePages(QByteArrayView mode)
{
    return mode.contains("[always]") || mode.contains("[madvise]");
}

bool reserve(std::size_t bytes)
{
    // Every thread allocates from the one heap. Left to itself, glibc gives each new thread that
    // allocates an arena of its own, grown a few pages at a time (each growth a system call that
    // changes the mapping's protection); the QML loader thread alone grows one by several MiB
    // while the window waits for it. Small blocks still come from each thread's own cache
    // without a lock, and one heap keeps less memory idle than several.
    mallopt(M_ARENA_MAX, 1);
    QFile modeFile(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (!modeFile.open(QIODevice::ReadOnly) || !modeAllowsHugePages(modeFile.readLine()))
        return false;
    // Blocks below 32 MiB (the window's image among them) come from the heap, and free memory
    // at its top stays there, so the grown heap is what the start allocates from.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    void* block = std::malloc(bytes);
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
    bool asked = false;
    if (block && start < end) {
        const std::uintptr_t from = (start + hugePage - 1) & ~(hugePage - 1);
        const std::uintptr_t to = end & ~(hugePage - 1);
        asked = to > from && madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0;
    }
    std::free(block);
    return asked;
}

void release()
{
    mallopt(M_MMAP_THRESHOLD, usualThreshold);
    mallopt(M_TRIM_THRESHOLD, usualThreshold);
    malloc_trim(0);
}

} // namespace DiskStartMemory
