#include "App/DiskStartMemory.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

TEST(DiskStartMemory, HugePagesAreAskedForOnlyWhereTheKernelTakesRequests)
{
    const struct {
        const char* mode;
        bool allows;
    } cases[] = {
        {"always [madvise] never\n", true},
        {"[always] madvise never\n", true},
        {"always madvise [never]\n", false},
        {"[always] [never]\n", true},
        {"madvise\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiskStartMemory::modeAllowsHugePages(c.mode), c.allows) << c.mode;
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool glibcAllocates = false; // the address sanitizer's allocator replaces glibc's
#else
constexpr bool glibcAllocates = true;
#endif

// The flags the kernel shows for the mapping that holds `address` (/proc/self/smaps).
QByteArray mappingFlags(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (QByteArray line = smaps.readLine(); !line.isEmpty(); line = smaps.readLine()) {
        // A mapping's first line: "<from>-<to> <perms> ..."; then "Key: value" lines.
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash > 0 && space > dash && line.indexOf(':') > space) {
            bool ok1 = false, ok2 = false;
            const auto from = line.left(dash).toULongLong(&ok1, 16);
            const auto to = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            inside = ok1 && ok2 && at >= from && at < to;
        } else if (inside && line.startsWith("VmFlags:")) {
            return line.mid(8).trimmed();
        }
    }
    return {};
}

} // namespace

// The window's image, a block of several MiB, comes from the grown heap in memory that asked for
// huge pages; once released, the free top of the heap goes back to the system.
TEST(DiskStartMemory, LargeBlocksOfTheStartComeFromTheHeapInHugePagesUntilReleased)
{
    if (!glibcAllocates)
        GTEST_SKIP() << "glibc's allocator is replaced in this build";
    QFile mode(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (!mode.open(QIODevice::ReadOnly) ||
        !DiskStartMemory::modeAllowsHugePages(mode.readLine()))
        GTEST_SKIP() << "this kernel offers no transparent huge pages on request";

    ASSERT_TRUE(DiskStartMemory::reserve());
    const std::size_t imageSize = std::size_t(6) << 20;
    auto* image = static_cast<char*>(std::malloc(imageSize));
    ASSERT_NE(image, nullptr);
    std::memset(image, 0x5a, imageSize);
    const char* middle = image + imageSize / 2;
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(middle),
              reinterpret_cast<std::uintptr_t>(sbrk(0)))
        << "not from the heap";
    EXPECT_TRUE(mappingFlags(middle).split(' ').contains("hg")) << mappingFlags(middle).data();
    std::free(image);

    const auto grown = reinterpret_cast<std::uintptr_t>(sbrk(0));
    DiskStartMemory::release();
    EXPECT_LE(reinterpret_cast<std::uintptr_t>(sbrk(0)) + (std::uintptr_t(16) << 20), grown)
        << "the free top of the heap stayed";
}

// The QML loader and the other threads started later allocate from the same grown heap, not
// from arenas of their own.
TEST(DiskStartMemory, ThreadsStartedLaterAllocateFromTheMainHeap)
{
    if (!glibcAllocates)
        GTEST_SKIP() << "glibc's allocator is replaced in this build";
    DiskStartMemory::reserve();
    void* fromThread = nullptr;
    std::thread([&fromThread] { fromThread = std::malloc(64 * 1024); }).join();
    ASSERT_NE(fromThread, nullptr);
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(fromThread),
              reinterpret_cast<std::uintptr_t>(sbrk(0)))
        << "from an arena of the thread's own";
    std::free(fromThread);
    DiskStartMemory::release();
}
