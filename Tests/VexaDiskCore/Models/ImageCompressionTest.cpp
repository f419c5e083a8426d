#include "Models/ImageCompression.h"
#include "Engine/ImageFlashEngine.h"
#include "ImageCompressionMagic.h"
#include "Models/DiskImageFormatKind.h"
#include "Models/FlashImageFile.h"
#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <limits>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Packs `input` with `tool` and `args` (reading standard input) into `output`.
bool pack(const QString& tool, const QStringList& args, const QByteArray& input,
          const QString& output)
{
    const auto r = vexa::test::run(tool, args, input);
    if (!r.ok())
        return false;
    vexa::test::writeFile(output, r.out);
    return true;
}

// zstd's skippable frame: magic 0x184D2A50..0x184D2A5F, a 4-byte size, that many bytes.
QByteArray skippable(int low, const QByteArray& content)
{
    const auto n = quint32(content.size());
    return bytes({low, 0x2A, 0x4D, 0x18, int(n & 0xFF), int((n >> 8) & 0xFF), int((n >> 16) & 0xFF),
                  int(n >> 24)}) +
           content;
}

} // namespace

TEST(ImageCompression, MagicBytesNameThePackingWhateverTheName)
{
    const QByteArray zstdMagic = bytes({0x28, 0xB5, 0x2F, 0xFD, 0x04});
    const struct {
        QByteArray header;
        std::optional<ImageCompression> expected; // nothing: packed in a way that cannot be told
    } cases[] = {
        {bytes({0x1F, 0x8B, 0x08, 0x00}), ImageCompression::gzip},
        {bytes({0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00}), ImageCompression::xz},
        {bytes({0xFD, '7', 'z', 'X', 'Z', 0x01}), ImageCompression::none}, // not xz's sixth byte
        {bytes({0x28, 0xB5, 0x2F, 0xFD, 0x24}), ImageCompression::zstd},
        {QByteArray("BZh91AY"), ImageCompression::bzip2},
        {QByteArray("BZh0"), ImageCompression::none}, // block size digit 1..9 only
        {QByteArray("BZ"), ImageCompression::none},
        {bytes({0x1F}), ImageCompression::none},
        {bytes({0x1F, 0x8B, 0x08}), ImageCompression::none}, // too short for a gzip file
        {QByteArray(), ImageCompression::none},
        {QByteArray("CD001"), ImageCompression::none},
        // Skippable frames before the first zstd frame (pzstd writes one of 4 bytes).
        {skippable(0x50, bytes({0x0F, 0xC7, 0x2D, 0x00})) + zstdMagic, ImageCompression::zstd},
        {skippable(0x5F, {}) + skippable(0x53, QByteArray(300, 'x')) + zstdMagic,
         ImageCompression::zstd},
        {bytes({0x4F, 0x2A, 0x4D, 0x18, 0, 0, 0, 0}) + zstdMagic, ImageCompression::none},
        {bytes({0x60, 0x2A, 0x4D, 0x18, 0, 0, 0, 0}) + zstdMagic, ImageCompression::none},
        // ... followed by anything else, or by nothing, or cut short: cannot be told.
        {skippable(0x50, bytes({1, 2, 3, 4})) + QByteArray("garbage"), std::nullopt},
        {skippable(0x50, bytes({1, 2, 3, 4})) + bytes({0x1F, 0x8B, 0x08, 0x00}), std::nullopt},
        {skippable(0x50, bytes({1, 2, 3, 4})), std::nullopt},
        {skippable(0x50, QByteArray(600, 'x')).left(512), std::nullopt},
        {bytes({0x50, 0x2A, 0x4D, 0x18, 0x04}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageCompressionFacts::detect(c.header), c.expected) << c.header.toHex().data();
        // A packed image is a compressed image for the format label even named ".img".
        if (c.expected != ImageCompression::none)
            EXPECT_EQ(DiskImageFormat::detect(QStringLiteral("/x/a.img"), c.header),
                      DiskImageFormatKind::compressedArchive);
    }
}

// Packings the flash cannot unpack are known by their magic and named, so that such a file is
// neither unpacked nor written as it is. Bytes a raw disk image may begin with are no packing:
// lzma's own format has no magic, so its header is taken only as far as every field of it is
// one lzma writes (properties 0x5D, a dictionary of 2^n or 2^n + 2^(n-1) bytes from 64 KiB,
// an unpacked size unknown or below 2^38); compress's flags byte is checked too.
TEST(ImageCompression, PackingsThatCannotBeUnpackedAreNamedAndLookAlikesAreNot)
{
    for (const vexa::test::PackedHead& packed : vexa::test::packingsNotUnpacked()) {
        const auto packing = ImageCompressionMagic::packingOf(
            reinterpret_cast<const unsigned char*>(packed.bytes.constData()),
            size_t(packed.bytes.size()));
        EXPECT_FALSE(ImageCompressionMagic::canUnpack(packing)) << packed.name;
        EXPECT_STREQ(ImageCompressionMagic::toolName(packing), packed.name)
            << packed.bytes.toHex().data();
        EXPECT_EQ(ImageCompressionFacts::detect(packed.bytes), std::nullopt) << packed.name;
        EXPECT_EQ(DiskImageFormat::detect(QStringLiteral("/x/a.img"), packed.bytes),
                  DiskImageFormatKind::compressedArchive)
            << packed.name;
    }
    const QByteArray lzmaUnknownSize = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const QByteArray notPacked[] = {
        bytes({0x5D, 0x00, 0x00, 0x05, 0x00}) + lzmaUnknownSize, // 320 KiB: not 2^n(+2^(n-1))
        bytes({0x5D, 0x00, 0x00, 0xE0, 0x00}) + lzmaUnknownSize, // 14 MiB
        bytes({0x5D, 0x00, 0x00, 0x00, 0x00}) + lzmaUnknownSize, // no dictionary
        bytes({0x5D, 0x00, 0x10, 0x00, 0x00}) + lzmaUnknownSize, // 4 KiB: below 64 KiB
        bytes({0x5D, 0x00, 0x00, 0x80, 0x00, 0, 0, 0, 0, 0x40, 0, 0, 0}), // 2^38 bytes
        bytes({0x5D, 0x00, 0x00, 0x80, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x01}),
        bytes({0x5D, 0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0xFF}), // header cut short
        bytes({0x5E, 0x00, 0x00, 0x80, 0x00}) + lzmaUnknownSize,
        bytes({0x1F, 0x9D, 0x70, 0x00}), // compress flags with reserved bits
        bytes({0x1F, 0x9D, 0x08, 0x00}), // 8 bits a code
        bytes({0x1F, 0x9D, 0x91, 0x00}), // 17 bits a code
        QByteArray("PK\x05\x06", 4),     // an empty zip has nothing to unpack to an image
        bytes({0x28, 0xB5, 0x2F, 0xFE}),
        bytes({0x20, 0xB5, 0x2F, 0xFD}),
        bytes({0x04, 0x22, 0x4D, 0x19}),
        bytes({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1D}),
        bytes({0xEB, 0x63, 0x90, 0x10, 0x8E, 0xD0}), // an MBR's boot code
        bytes({0xFA, 0x31, 0xC0, 0x8E, 0xD8}),
        QByteArray(512, '\0'), // an ISO's system area, a GPT disk's empty boot code
    };
    for (const QByteArray& header : notPacked)
        EXPECT_EQ(ImageCompressionFacts::detect(header), ImageCompression::none)
            << header.toHex().data();
}

TEST(ImageCompression, UnpackedSizeIsReadFromWhatEachFormatRecords)
{
    QTemporaryDir dir;
    const QByteArray payload = vexa::test::bytePattern(300 * 1024 + 17) + QByteArray(200000, '\0');
    const QByteArray second = vexa::test::bytePattern(70001);
    const auto path = [&](const char* name) { return dir.filePath(QString::fromUtf8(name)); };

    ASSERT_TRUE(pack("/usr/bin/gzip", {"-c"}, payload, path("a.gz")));
    ASSERT_TRUE(pack("/usr/bin/xz", {"-c"}, payload, path("a.xz")));
    ASSERT_TRUE(pack("/usr/bin/zstd", {"-c", "-q"}, payload, path("stream.zst"))); // no size
    ASSERT_TRUE(pack("/usr/bin/bzip2", {"-c"}, payload, path("a.bz2")));
    // Files that record their size: zstd from a file; several streams / frames back to back.
    vexa::test::writeFile(path("payload"), payload);
    vexa::test::writeFile(path("second"), second);
    ASSERT_TRUE(
        vexa::test::run("/usr/bin/zstd", {"-q", "-f", path("payload"), "-o", path("a.zst")}).ok());
    ASSERT_TRUE(
        vexa::test::run("/usr/bin/zstd", {"-q", "-f", path("second"), "-o", path("b.zst")}).ok());
    ASSERT_TRUE(pack("/usr/bin/xz", {"-c"}, second, path("b.xz")));
    vexa::test::writeFile(path("two.xz"), vexa::test::readFile(path("a.xz")) +
                                              QByteArray(8, '\0') + // stream padding
                                              vexa::test::readFile(path("b.xz")));
    vexa::test::writeFile(path("two.zst"), vexa::test::readFile(path("a.zst")) +
                                               vexa::test::readFile(path("b.zst")));
    const QByteArray xz = vexa::test::readFile(path("a.xz"));
    vexa::test::writeFile(path("cut.xz"), xz.left(xz.size() - 5));
    const QByteArray zst = vexa::test::readFile(path("a.zst"));
    vexa::test::writeFile(path("cut.zst"), zst.left(zst.size() - 5));
    // A gzip header, 1 MiB that is no deflate data, and a trailer that says 5 bytes: nothing
    // is guessed from the trailer.
    vexa::test::writeFile(path("wrapped.gz"), bytes({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}) +
                                                  vexa::test::bytePattern(1 << 20) +
                                                  bytes({0, 0, 0, 0, 5, 0, 0, 0}));

    const qint64 one = payload.size();
    const struct {
        const char* file;
        ImageCompression compression;
        std::optional<qint64> expected;
    } cases[] = {
        {"a.gz", ImageCompression::gzip, one},
        {"a.xz", ImageCompression::xz, one},
        {"two.xz", ImageCompression::xz, one + second.size()},
        {"cut.xz", ImageCompression::xz, std::nullopt},
        {"a.zst", ImageCompression::zstd, one},
        {"two.zst", ImageCompression::zstd, one + second.size()},
        {"stream.zst", ImageCompression::zstd, std::nullopt},
        {"cut.zst", ImageCompression::zstd, std::nullopt},
        {"a.bz2", ImageCompression::bzip2, std::nullopt},
        {"wrapped.gz", ImageCompression::gzip, std::nullopt},
        {"payload", ImageCompression::none, one},
        {"missing", ImageCompression::xz, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageCompressionFacts::unpackedSize(path(c.file), c.compression), c.expected)
            << c.file;
        if (QFile::exists(path(c.file)))
            EXPECT_EQ(ImageCompressionFacts::detect(vexa::test::readFileHead(path(c.file), 8)),
                      c.compression)
                << c.file;
    }
}

// Skippable frames before a zstd file's first frame are followed through the file, however
// long they are (the first 512 bytes alone cannot tell); the frames after them give the size.
TEST(ImageCompression, LeadingSkippableFramesAreFollowedThroughTheFile)
{
    QTemporaryDir dir;
    const QByteArray payload = vexa::test::bytePattern(200 * 1024 + 5);
    const QString payloadFile = dir.filePath(QStringLiteral("payload"));
    vexa::test::writeFile(payloadFile, payload);
    const QString sized = dir.filePath(QStringLiteral("sized.zst"));
    ASSERT_TRUE(vexa::test::run("/usr/bin/zstd", {"-q", "-f", payloadFile, "-o", sized}).ok());
    const QByteArray frame = vexa::test::readFile(sized);
    const QByteArray parallel =
        vexa::test::run("/usr/bin/pzstd", {"-q", "-c"}, payload).out; // frames without sizes

    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<ImageCompression> expected;
        std::optional<qint64> unpacked;
    } cases[] = {
        {"long.zst", skippable(0x5A, QByteArray(100 * 1024, 'x')) + frame, ImageCompression::zstd,
         payload.size()},
        {"pzstd.zst", parallel, ImageCompression::zstd, std::nullopt},
        {"beyond the end.zst", skippable(0x50, QByteArray(100, 'x')).left(60), std::nullopt,
         std::nullopt},
        {"then garbage.zst", skippable(0x50, QByteArray(1000, 'x')) + "garbage", std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        vexa::test::writeFile(path, c.bytes);
        EXPECT_EQ(ImageCompressionFacts::detect(FlashImageFile::open(path)), c.expected) << c.name;
        EXPECT_EQ(ImageCompressionFacts::unpackedSize(path, ImageCompression::zstd), c.unpacked)
            << c.name;
    }
}

// gzip's trailer keeps the size modulo 2^32 of its own member only, and the last bytes of a
// file are a trailer only when nothing follows the last member: the size is what the members
// unpack to, counted, or unknown; never a figure read off the file's last four bytes.
TEST(ImageCompression, GzipSizeIsWhatItsMembersUnpackToOrUnknown)
{
    QTemporaryDir dir;
    const auto path = [&](const QString& name) { return dir.filePath(name); };
    // 3 MiB that deflate cannot shrink (stored blocks cost more than the data saves).
    QByteArray noise(3 << 20, Qt::Uninitialized);
    QRandomGenerator generator(20261214);
    generator.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    const QByteArray text = vexa::test::bytePattern(700001);
    const auto gzip = [](const QByteArray& input) {
        return vexa::test::run("/usr/bin/gzip", {"-c"}, input).out;
    };
    QByteArray damaged = gzip(text);
    damaged[0] = char(0x1E);
    QByteArray corrupt = gzip(noise);
    corrupt.replace(corrupt.size() / 2, 4096, QByteArray(4096, '\xff'));
    const qint64 n = noise.size();
    const qint64 t = text.size();
    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<qint64> expected;
    } cases[] = {
        {"incompressible", gzip(noise), n},
        {"padded with zeros", gzip(noise) + QByteArray(1024, '\0'), n},
        {"two members", gzip(noise) + gzip(text), n + t},
        {"two members padded", gzip(noise) + gzip(text) + QByteArray(7, '\0'), n + t},
        {"empty member", gzip({}), 0},
        {"trailing text", gzip(text) + "trailing text\n", std::nullopt},
        {"zeros then text", gzip(text) + QByteArray(16, '\0') + "x", std::nullopt},
        {"second member's header damaged", gzip(noise) + damaged, std::nullopt},
        {"damaged deflate data", corrupt, std::nullopt},
        {"cut short", gzip(text).chopped(9), std::nullopt},
        {"a lone magic byte after the member", gzip(text) + "\x1f", std::nullopt},
    };
    for (const auto& c : cases) {
        const QString file = path(QString::fromUtf8(c.name) + u".gz"_s);
        vexa::test::writeFile(file, c.bytes);
        EXPECT_EQ(ImageCompressionFacts::unpackedSize(file, ImageCompression::gzip), c.expected)
            << c.name;
    }
}

namespace {

QByteArray littleEndian64(quint64 value)
{
    QByteArray out;
    for (int i = 0; i < 8; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// xz's variable-length integer.
QByteArray varint(quint64 value)
{
    QByteArray out;
    do {
        const int low = int(value & 0x7F);
        value >>= 7;
        out.append(char(value ? low | 0x80 : low));
    } while (value);
    return out;
}

// An xz stream header, and a footer whose backward size says the index is `indexSize` bytes.
// The readers check no CRC, so the CRC fields stay zero.
QByteArray xzHeader()
{
    return bytes({0xFD, '7', 'z', 'X', 'Z', 0, 0, 1, 0, 0, 0, 0});
}
QByteArray xzFooter(qsizetype indexSize)
{
    const int backward = int(indexSize / 4 - 1);
    return bytes({0, 0, 0, 0, backward & 0xFF, backward >> 8, 0, 0, 0, 1, 'Y', 'Z'});
}

// Runs `reader` in a child process and gives what it returned; a child still running after
// the watchdog (a reader that never ends) is killed and reported as such. The watchdog is a
// hang check, not a timing goal: the readers take microseconds on these files.
std::string inChild(const std::function<std::optional<qint64>()>& reader)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const std::optional<qint64> result = reader();
        const std::string text = result ? std::to_string(*result) : std::string("none");
        [[maybe_unused]] const ssize_t n = ::write(ends[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string text;
    bool ended = false;
    for (int tenth = 0; tenth < 100 && !ended; ++tenth) {
        pollfd p{ends[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[64];
            const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, size_t(n));
            else
                ended = true;
        }
    }
    ::close(ends[0]);
    if (!ended)
        ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return ended ? text : std::string("never ends");
}

} // namespace

TEST(ImageCompression, SizeReadersEndAndNeverWrapOnCraftedFiles)
{
    QTemporaryDir dir;
    const auto path = [&](const char* name) { return dir.filePath(QString::fromUtf8(name)); };

    // An empty xz stream: header, an index of no records, footer (32 bytes).
    const QByteArray emptyIndex = bytes({0, 0, 0, 0, 0, 0, 0, 0});
    const QByteArray emptyStream = xzHeader() + emptyIndex + xzFooter(emptyIndex.size());
    // Before it, a stream whose two records' block sizes add up past 2^64 to minus the index
    // and the stream's own framing: the stream start computed from them is the end the walk
    // stands at, so a reader that lets the sum wrap walks back to where it is, for ever.
    QByteArray index = bytes({0}) + varint(2) + varint((quint64(1) << 63) - 4) + varint(0) +
                       varint((quint64(1) << 63) - 48) + varint(0);
    index.append(QByteArray((4 - index.size() % 4) % 4, '\0'));
    index.append(QByteArray(4, '\0')); // the index's CRC
    ASSERT_EQ(index.size(), 28);
    vexa::test::writeFile(path("loop.img"),
                          xzHeader() + index + xzFooter(index.size()) + emptyStream);
    vexa::test::writeFile(path("empty.xz"), emptyStream);
    // Nothing but zeros after the magic: stream padding as far as the reader can tell.
    vexa::test::writeFile(path("padding.xz"), xzHeader() + QByteArray(1 << 20, '\0'));

    // zstd frames whose content sizes (8-byte fields) add up past 2^64: 2^62 + (2^64 - 2^62
    // + 5) would wrap to 5.
    const auto zstdFrame = [](quint64 content) {
        return bytes({0x28, 0xB5, 0x2F, 0xFD, 0xC0, 0x00}) + littleEndian64(content) +
               bytes({0x01, 0x00, 0x00}); // one last raw block of 0 bytes
    };
    vexa::test::writeFile(path("wrap.zst"),
                          zstdFrame(quint64(1) << 62) + zstdFrame(0 - (quint64(1) << 62) + 5));
    vexa::test::writeFile(path("one.zst"), zstdFrame(70000));
    // A frame that says it goes on beyond the file's end.
    vexa::test::writeFile(path("open.zst"), zstdFrame(5).left(15));

    const struct {
        const char* file;
        ImageCompression compression;
        std::string expected;
    } cases[] = {
        {"loop.img", ImageCompression::xz, "none"},   {"empty.xz", ImageCompression::xz, "0"},
        {"padding.xz", ImageCompression::xz, "none"}, {"wrap.zst", ImageCompression::zstd, "none"},
        {"one.zst", ImageCompression::zstd, "70000"}, {"open.zst", ImageCompression::zstd, "none"},
    };
    for (const auto& c : cases) {
        const QString file = path(c.file);
        EXPECT_EQ(inChild([&] { return ImageCompressionFacts::unpackedSize(file, c.compression); }),
                  c.expected)
            << c.file;
    }
}

TEST(ImageCompression, ACancelledReadFindsNoSizeAndEnds)
{
    QTemporaryDir dir;
    const auto path = [&](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
    const QByteArray emptyIndex = bytes({0, 0, 0, 0, 0, 0, 0, 0});
    QByteArray streams;
    for (int i = 0; i < 64; ++i)
        streams += xzHeader() + emptyIndex + xzFooter(emptyIndex.size());
    vexa::test::writeFile(path("streams.xz"), streams);
    const QByteArray frame =
        bytes({0x28, 0xB5, 0x2F, 0xFD, 0xC0, 0x00}) + littleEndian64(7) + bytes({0x01, 0x00, 0x00});
    vexa::test::writeFile(path("frames.zst"), frame + frame);
    vexa::test::writeFile(path("a.gz"), vexa::test::run("/usr/bin/gzip", {"-c"}, "123456789").out);
    // A frame that records its size, then only zeros: empty blocks, none of them the last, so
    // the walk to the frame's end crosses the whole file, a sparse terabyte.
    const QString endless = path("endless.zst");
    {
        QFile file(endless);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes({0x28, 0xB5, 0x2F, 0xFD, 0xC0, 0x00}) + littleEndian64(1));
        ASSERT_TRUE(file.resize(qint64(1) << 40));
    }

    VexaProcessCancellation cancelled;
    cancelled.cancel();
    const struct {
        const char* file;
        ImageCompression compression;
        std::optional<qint64> expected; // with a token nobody cancels
    } cases[] = {
        {"streams.xz", ImageCompression::xz, 0},
        {"frames.zst", ImageCompression::zstd, 14},
        {"a.gz", ImageCompression::gzip, 9},
    };
    for (const auto& c : cases) {
        VexaProcessCancellation running;
        EXPECT_EQ(ImageCompressionFacts::unpackedSize(path(c.file), c.compression, &running),
                  c.expected)
            << c.file;
        EXPECT_EQ(ImageCompressionFacts::unpackedSize(path(c.file), c.compression, &cancelled),
                  std::nullopt)
            << c.file;
    }

    // Cancelled while it walks (or, on a slow machine, before): the walk ends with no size.
    EXPECT_EQ(inChild([&] {
                  VexaProcessCancellation token;
                  std::thread canceller([&] {
                      std::this_thread::sleep_for(std::chrono::milliseconds(50));
                      token.cancel();
                  });
                  const auto size =
                      ImageCompressionFacts::unpackedSize(endless, ImageCompression::zstd, &token);
                  canceller.join();
                  return size;
              }),
              "none");
    // Inspecting the image says it was cancelled rather than that its size is unknown.
    EXPECT_THROW(ImageFlashEngine().inspectImage(endless, std::nullopt, &cancelled),
                 VexaProcessError);
}

TEST(ImageCompression, GzipSizeOfTheLargestFileDoesNotOverflow)
{
    // A sparse gzip file as large as a file can be, whose trailer says 5: far too large to be
    // counted at once, so no size, and no figure made up from the trailer. tmpfs takes files
    // that large; where no such file can be made there is nothing to read.
    QTemporaryDir dir(QStringLiteral("/dev/shm/vexa-gzip-XXXXXX"));
    VEXA_REQUIRE(dir.isValid(), "no /dev/shm");
    const QString file = dir.filePath(QStringLiteral("huge.gz"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    const qint64 size = std::numeric_limits<qint64>::max();
    out.write(bytes({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}));
    VEXA_REQUIRE(out.resize(size - 4) && out.seek(size - 4), "no file of 2^63-1 bytes here");
    out.write(bytes({5, 0, 0, 0}));
    out.close();
    EXPECT_EQ(ImageCompressionFacts::unpackedSize(file, ImageCompression::gzip), std::nullopt);
}
