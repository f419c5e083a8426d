#include "Models/ImageCompression.h"
#include "Models/DiskImageFormatKind.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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

} // namespace

TEST(ImageCompression, MagicBytesNameThePackingWhateverTheName)
{
    const struct {
        QByteArray header;
        ImageCompression expected;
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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageCompressionFacts::detect(c.header), c.expected) << c.header.toHex().data();
        // A packed image is a compressed image for the format label even named ".img".
        if (c.expected != ImageCompression::none)
            EXPECT_EQ(DiskImageFormat::detect(QStringLiteral("/x/a.img"), c.header),
                      DiskImageFormatKind::compressedArchive);
    }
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
    // A gzip member whose trailer says 5 bytes modulo 2^32 but whose packed data (1 MiB that
    // deflate cannot shrink) must come from far more: the size wrapped once.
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
        {"wrapped.gz", ImageCompression::gzip, (qint64(1) << 32) + 5},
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
