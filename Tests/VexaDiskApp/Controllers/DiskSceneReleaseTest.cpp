/*
 * Checks which mappings count as scene files and what paging them out does to memory. The first
 * test gives the parser a made-up maps text, so no real mapping is involved. The other two write a
 * probe font to disk, map it into the test process and call the page-out, which takes no argument
 * and so has to recognise the probe among whatever the process has mapped. One then measures the
 * page cache and the read-ahead that follows, the other the process's own page table. Both fault
 * in each page first, since a drop in the count means nothing unless the pages were there.
 */
#include "Controllers/DiskSceneRelease.h"

#include "ControllerTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

TEST(DiskSceneRelease, SceneFilesAreTheQuickLibrariesFontsAndTheExecutableReadOnly)
{
    // The lines that must be left out each have their own reason: a writable mapping, a Qt library
    // outside the Quick ones, a deleted font, a library with fontconfig in its name, memory
    // without a file, and text that is no mapping. The last line has no newline, so the end of the
    // input is covered too.
    const QByteArray maps =
        "7f1000000000-7f1000100000 r--p 00000000 fe:00 11 "
        "/usr/lib/x86_64-linux-gnu/libQt6Quick.so.6.4.2\n"
        "7f1000100000-7f1000400000 r-xp 00100000 fe:00 11 "
        "/usr/lib/x86_64-linux-gnu/libQt6Quick.so.6.4.2\n"
        "7f1000400000-7f1000410000 rw-p 00400000 fe:00 11 "
        "/usr/lib/x86_64-linux-gnu/libQt6Quick.so.6.4.2\n"
        "7f1000500000-7f1000600000 r-xp 00000000 fe:00 12 "
        "/usr/lib/x86_64-linux-gnu/libQt6QmlModels.so.6.4.2\n"
        "7f1000600000-7f1000700000 r-xp 00000000 fe:00 13 "
        "/usr/lib/x86_64-linux-gnu/libQt6Core.so.6.4.2\n"
        "7f1000700000-7f1000710000 r-xp 00000000 fe:00 14 "
        "/usr/lib/x86_64-linux-gnu/qt6/qml/QtQuick/Controls/Basic/"
        "libqtquickcontrols2basicstyleplugin.so\n"
        "7f1000800000-7f1000900000 r--s 00000000 fe:00 15 /usr/share/fonts/opentype/inter/Inter "
        "Medium.otf\n"
        "7f1000900000-7f1000910000 r--p 00000000 fe:00 16 "
        "/var/cache/fontconfig/0bd3dc09-le64.cache-8\n"
        "7f1000a00000-7f1000a10000 r--p 00000000 fe:00 17 /usr/share/fonts/old.ttf (deleted)\n"
        "7f1000b00000-7f1000b10000 r--p 00000000 fe:00 18 "
        "/usr/lib/x86_64-linux-gnu/libfontconfig.so.1.12.0\n"
        "7f1000c00000-7f1000c10000 rw-p 00000000 00:00 0 \n"
        "55aa00000000-55aa00100000 r-xp 00000000 fe:00 19 "
        "/opt/VexaDisk.app/Contents/MacOS/VexaDisk\n"
        "55aa00100000-55aa00110000 rw-p 00100000 fe:00 19 "
        "/opt/VexaDisk.app/Contents/MacOS/VexaDisk\n"
        "55aa10000000-55aa10100000 rw-p 00000000 00:00 0 [heap]\n"
        "not a line\n"
        "7ffd00000000-7ffd00001000 r-xp 00000000 00:00 0 [vdso]";
    const auto found =
        DiskSceneRelease::sceneFileMappings(maps, "/opt/VexaDisk.app/Contents/MacOS/VexaDisk");
    std::vector<QByteArray> paths;
    for (const DiskSceneRelease::Mapping& mapping : found) {
        EXPECT_FALSE(mapping.writable);
        EXPECT_LT(mapping.start, mapping.end);
        paths.push_back(mapping.path);
    }
    // In the order of the input, one entry per mapping and not per file: libQt6Quick appears
    // twice, for its r--p and r-xp ranges. The font's path keeps its space.
    const std::vector<QByteArray> expected{"/usr/lib/x86_64-linux-gnu/libQt6Quick.so.6.4.2",
                                           "/usr/lib/x86_64-linux-gnu/libQt6Quick.so.6.4.2",
                                           "/usr/lib/x86_64-linux-gnu/libQt6QmlModels.so.6.4.2",
                                           "/usr/lib/x86_64-linux-gnu/qt6/qml/QtQuick/Controls/"
                                           "Basic/libqtquickcontrols2basicstyleplugin.so",
                                           "/usr/share/fonts/opentype/inter/Inter Medium.otf",
                                           "/var/cache/fontconfig/0bd3dc09-le64.cache-8",
                                           "/opt/VexaDisk.app/Contents/MacOS/VexaDisk"};
    EXPECT_EQ(paths, expected);
    // Stops here on a wrong count, because found[1] is read next.
    ASSERT_EQ(found.size(), expected.size());
    EXPECT_EQ(found[1].start, 0x7f1000100000u);
    EXPECT_EQ(found[1].end, 0x7f1000400000u);
    // The same 16 lines with an empty executable path give 6 mappings instead of 7.
    EXPECT_TRUE(DiskSceneRelease::sceneFileMappings(maps, {}).size() == expected.size() - 1)
        << "without a known executable, no executable";
}

// A font file the process alone maps, read in full: once paged out, its pages have left memory
// (the page cache too); read back ahead for the next scene, they are in memory again, with the
// same bytes.
TEST(DiskSceneRelease, PagedOutSceneFilesLeaveMemoryAndReadBackTheSame)
{
    // On the disk (a file system of tmpfs keeps its pages without swap).
    QTemporaryDir dir(QDir::currentPath() + u"/scene-release-XXXXXX"_s);
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"probe.ttf"_s);
    const long page = sysconf(_SC_PAGESIZE);
    const int pages = 512;
    QByteArray data(qsizetype(page) * pages, '\0');
    // The pattern repeats every 251 bytes, which does not divide the page size, so neighbouring
    // pages differ: with 4096-byte pages, page 0 starts with 0 and page 1 with 4096 * 7 % 251 =
    // 58. A zeroed or misplaced page would show in the final comparison.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 % 251);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(data), data.size());
        ASSERT_TRUE(file.flush());
        ASSERT_EQ(fsync(file.handle()), 0) << "clean pages: nothing left to write back";
    }
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = mmap(nullptr, std::size_t(data.size()), PROT_READ, MAP_SHARED, fd, 0);
    // The mapping keeps the file open by itself.
    close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto* bytes = static_cast<const char*>(mapped);
    // mincore tells of a shared file mapping whether its pages are in the page cache, without
    // touching them, so counting brings nothing back. Only the lowest bit of each byte is defined.
    const auto residentPages = [&] {
        std::vector<unsigned char> resident(static_cast<std::size_t>(pages));
        EXPECT_EQ(mincore(mapped, std::size_t(data.size()), resident.data()), 0);
        return int(
            std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
    };
    // One read per page is enough to fault it in; volatile keeps the compiler from dropping the
    // reads.
    volatile char sum = 0;
    for (int p = 0; p < pages; ++p)
        sum = char(sum + bytes[qsizetype(p) * page]);
    EXPECT_EQ(residentPages(), pages);

    // At least the probe's size, as the process may have other scene files mapped.
    EXPECT_GE(DiskSceneRelease::pageOutSceneFiles(), std::size_t(data.size()));
    EXPECT_LT(residentPages(), pages / 4) << "the pages went back to the kernel";

    // The next scene asks for what was in memory back ahead, once.
    EXPECT_GE(DiskSceneRelease::prefetchSceneFiles(), std::size_t(data.size()));
    // Polled, since read-ahead can still be running when the call returns. It must come before the
    // bytes are compared, which would itself fault in every page.
    EXPECT_TRUE(QTest::qWaitFor([&] { return residentPages() == pages; }, 5000));
    EXPECT_EQ(DiskSceneRelease::prefetchSceneFiles(), 0u) << "nothing paged out since";
    EXPECT_EQ(QByteArray(bytes, data.size()), data);
    munmap(mapped, std::size_t(data.size()));
}

TEST(DiskSceneRelease, FilePagesLeaveTheProcessButPagesItChangedStay)
{
    // A library's read-only mappings: code as the file holds it, and data the loader changed
    // (relocated) before making it read-only. Mapped privately, as the loader maps them.
    QTemporaryDir dir(QDir::currentPath() + u"/scene-release-XXXXXX"_s);
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"probe.ttf"_s);
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t pages = 64;
    const std::size_t length = page * pages;
    QByteArray data(qsizetype(length), '\0');
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 13 % 241);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(data), data.size());
        ASSERT_TRUE(file.flush());
        ASSERT_EQ(fsync(file.handle()), 0);
    }
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto* code = static_cast<char*>(mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0));
    // A private mapping may be writable over a read-only descriptor: writes go to the process's
    // own copies, never to the file.
    auto* relocated =
        static_cast<char*>(mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
    close(fd);
    ASSERT_NE(code, MAP_FAILED);
    ASSERT_NE(relocated, MAP_FAILED);
    volatile char sum = 0;
    for (std::size_t p = 0; p < pages; ++p) {
        sum = char(sum + code[p * page]);
        relocated[p * page] = char(0x5a);
    }
    // Only after the writes, which would crash on a read-only mapping. From here on the range is
    // listed as r--p, like the untouched one, so its permissions no longer tell that it holds
    // changed pages.
    ASSERT_EQ(mprotect(relocated, length, PROT_READ), 0);

    // Pages of `at` mapped into this process.
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(pagemap, 0);
    // pagemap holds 8 bytes per virtual page, indexed by page number: with 4096-byte pages,
    // address 0x10000 is page 16, at offset 128. Bit 63 is set while the page is present in this
    // process, whatever the page cache holds.
    const auto mappedPages = [&](const char* at) {
        std::vector<std::uint64_t> entries(pages);
        EXPECT_EQ(pread(pagemap, entries.data(), pages * 8,
                        off_t(reinterpret_cast<std::uintptr_t>(at) / page * 8)),
                  ssize_t(pages * 8));
        return std::count_if(entries.begin(), entries.end(),
                             [](std::uint64_t e) { return e >> 63; });
    };
    EXPECT_EQ(mappedPages(code), std::ptrdiff_t(pages));

    DiskSceneRelease::pageOutSceneFiles();
    EXPECT_EQ(mappedPages(code), 0) << "the file's own pages left the process";
    // The changed bytes exist only in the private copies, so a page dropped like a file page would
    // read back the file's byte.
    for (std::size_t p = 0; p < pages; ++p)
        ASSERT_EQ(relocated[p * page], char(0x5a)) << "the changed page " << p << " was lost";
    // Compared after the count of 0, because reading maps the pages again.
    EXPECT_EQ(QByteArray(code, data.size()), data) << "touched again, the file's pages come back";
    close(pagemap);
    munmap(code, length);
    munmap(relocated, length);
}
