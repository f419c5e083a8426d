#include "Platform/DiskSpareWindowBuffers.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

TEST(DiskSpareWindowBuffers, SparesAreTheWindowsOtherWaylandBuffersAsLargeAsTheShownOne)
{
    // A window's two buffers (0x1000 bytes each), a larger one of another window, a private
    // copy and an ordinary file of the same size, and a buffer of a third window as large as the
    // first window's.
    const QByteArray maps =
        "7f1000000000-7f1000001000 rw-s 00000000 00:01 21 /memfd:wayland-shm (deleted)\n"
        "7f1000001000-7f1000002000 rw-s 00000000 00:01 22 /memfd:wayland-shm (deleted)\n"
        "7f1000002000-7f1000004000 rw-s 00000000 00:01 23 /memfd:wayland-shm (deleted)\n"
        "7f1000004000-7f1000005000 rw-p 00000000 00:01 24 /memfd:wayland-shm (deleted)\n"
        "7f1000005000-7f1000006000 rw-s 00000000 fe:00 25 /home/user/notes.txt\n"
        "7f1000006000-7f1000007000 r--s 00000000 00:01 26 /memfd:wayland-shm (deleted)\n"
        "7f1000007000-7f1000008000 rw-s 00000000 00:01 27 /memfd:wayland-shm (deleted)\n"
        "55aa10000000-55aa10100000 rw-p 00000000 00:00 0 [heap]\n";
    // The images the first window drew on, in its two buffers.
    const std::vector<std::uintptr_t> drawnOn{0x7f1000000010, 0x7f1000001010};
    struct Case {
        const char* name;
        std::uintptr_t shown;
        std::vector<std::uintptr_t> drawnOn;
        std::vector<std::uintptr_t> spares; // their starts
    };
    const Case cases[] = {
        {"the first of the window's two shown", 0x7f1000000010, drawnOn, {0x7f1000001000}},
        {"the second shown, at its last byte", 0x7f1000001fff, drawnOn, {0x7f1000000000}},
        {"the larger one shown: no other as large", 0x7f1000003000, {0x7f1000002000}, {}},
        {"shown outside any buffer (the heap)", 0x55aa10000100, drawnOn, {}},
        {"shown in the private copy: no Wayland buffer", 0x7f1000004000, drawnOn, {}},
        {"another window of the same size, with one buffer: the first window's are not its own",
         0x7f1000007000,
         {0x7f1000007000},
         {}},
    };
    for (const Case& c : cases) {
        std::vector<std::uintptr_t> starts;
        for (const auto& spare : DiskSpareWindowBuffers::spareBuffers(maps, c.shown, c.drawnOn)) {
            EXPECT_EQ(spare.end - spare.start, 0x1000u) << c.name;
            starts.push_back(spare.start);
        }
        EXPECT_EQ(starts, c.spares) << c.name;
    }
}

// Two buffers of a window in memory-backed files as Qt makes them, a third of another size and a
// fourth of another window as large as the first window's: the spare's pages leave memory and
// read as zeros; the shown one and the other windows' keep what they hold.
TEST(DiskSpareWindowBuffers, TheSparesPagesLeaveMemoryAndTheShownOneKeepsItsImage)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t length = 64 * page;
    const auto buffer = [](std::size_t bytes) -> unsigned char* {
        const int fd = memfd_create("wayland-shm", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0)
            return nullptr;
        void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (mapped == MAP_FAILED)
            return nullptr;
        std::fill_n(static_cast<unsigned char*>(mapped), bytes, 0xAB);
        return static_cast<unsigned char*>(mapped);
    };
    unsigned char* shown = buffer(length);
    unsigned char* spare = buffer(length);
    unsigned char* other = buffer(2 * length);
    unsigned char* another = buffer(length);
    ASSERT_TRUE(shown && spare && other && another);
    const auto residentPages = [&](unsigned char* at, std::size_t bytes) {
        std::vector<unsigned char> resident(bytes / page);
        EXPECT_EQ(mincore(at, bytes, resident.data()), 0);
        return std::count_if(resident.begin(), resident.end(),
                             [](unsigned char r) { return r & 1; });
    };
    const auto holds = [](const unsigned char* at, std::size_t bytes, unsigned char value) {
        return std::all_of(at, at + bytes, [value](unsigned char b) { return b == value; });
    };
    ASSERT_EQ(residentPages(spare, length), std::ptrdiff_t(length / page));

    EXPECT_EQ(
        DiskSpareWindowBuffers::releaseSpareBuffers(
            reinterpret_cast<std::uintptr_t>(shown + 3 * page + 16),
            {reinterpret_cast<std::uintptr_t>(shown), reinterpret_cast<std::uintptr_t>(spare)}),
        length);
    EXPECT_EQ(residentPages(spare, length), 0) << "the spare's pages went back";
    EXPECT_TRUE(holds(shown, length, 0xAB));
    EXPECT_TRUE(holds(other, 2 * length, 0xAB));
    EXPECT_TRUE(holds(another, length, 0xAB));
    EXPECT_EQ(residentPages(another, length), std::ptrdiff_t(length / page));
    EXPECT_TRUE(holds(spare, length, 0x00));
    // Drawn into again (Qt copies the shown image in), it holds what is written.
    std::copy_n(shown, length, spare);
    EXPECT_TRUE(holds(spare, length, 0xAB));
    munmap(shown, length);
    munmap(spare, length);
    munmap(other, 2 * length);
    munmap(another, length);
}
