/*
 * Checks how a source image is described before it is flashed: its format, size, checksum status
 * and JSON form, and the hash computed over its content. The model tests need no files, while the
 * engine tests write small images into a temporary folder of their own and read them back through
 * `inspectImage` or `computeSHA256`. Inspection and hashing are separate steps: the first leaves
 * the digest unset, the second returns it, and `checksumStatus` compares whatever digests the
 * record holds. No test shares state with another.
 */
#include "Models/FlashImageInfo.h"
#include "Models/FlashImageFile.h"
#include "Engine/ImageFlashEngine.h"
#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"
#include "VexaTestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

// Returns the full path, so a test can create an image and name it in one expression. The file
// goes away with `dir`, which must therefore outlive every use of the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    vexa::test::writeFile(dir.filePath(name), bytes);
    return dir.filePath(name);
}

} // namespace

// The header wins over the name: `x.iso` with xz magic is compressed. Without a recognised header
// the last suffix of the last path component decides, in any case, so `archive.tar.gz` counts as
// gz and `dir.iso/file` has no suffix at all. Three gzip bytes are too few to count as magic:
// `a.bin` stays raw, and `a.gz` is compressed by its name alone.
TEST(DiskImageFormat, DetectsByMagicThenByExtension)
{
    // The lengths are given because both headers end in a zero byte, which a plain C string would
    // drop.
    const QByteArray gzip("\x1f\x8b\x08\x00", 4);
    const QByteArray xz("\xfd\x37\x7a\x58\x5a\x00", 6);
    const QByteArray plain("ABCDEFGH");
    struct Case {
        const char* name;
        QByteArray header;
        DiskImageFormatKind expected;
    } cases[] = {
        {"Ubuntu.ISO", plain, DiskImageFormatKind::iso9660},
        {"image.cdr", plain, DiskImageFormatKind::iso9660},
        {"disk.img", gzip, DiskImageFormatKind::compressedArchive},
        {"x.iso", xz, DiskImageFormatKind::compressedArchive},
        {"a.gz", QByteArray("\x1f\x8b\x08", 3), DiskImageFormatKind::compressedArchive},
        {"a.bin", QByteArray("\x1f\x8b\x08", 3), DiskImageFormatKind::rawImage},
        {"card.RAW", plain, DiskImageFormatKind::rawImage},
        {"installer.dmg", plain, DiskImageFormatKind::appleDMG},
        {"archive.tar.gz", plain, DiskImageFormatKind::compressedArchive},
        {"x.bz2", plain, DiskImageFormatKind::compressedArchive},
        {"x.zst", plain, DiskImageFormatKind::compressedArchive},
        {"image.img.zip", plain, DiskImageFormatKind::unknown},
        {"README", plain, DiskImageFormatKind::unknown},
        {"photo.jpeg", plain, DiskImageFormatKind::unknown},
        {"dir.iso/file", plain, DiskImageFormatKind::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskImageFormat::detect(QStringLiteral("/images/") + QString::fromUtf8(c.name),
                                          c.header),
                  c.expected)
            << c.name;
    // Raw values are also what JSON stores, so changing one makes saved records unreadable. They
    // are matched exactly, including case.
    EXPECT_EQ(rawValue(DiskImageFormatKind::unknown), QStringLiteral("Binary Image"));
    EXPECT_EQ(fromRawValue<DiskImageFormatKind>(u"macOS DMG"), DiskImageFormatKind::appleDMG);
    EXPECT_EQ(fromRawValue<DiskImageFormatKind>(u"macos dmg"), std::nullopt);
}

// A digest of blanks counts as absent, on either side. A missing computed digest is decided first,
// giving `notComputed` even when an expected one is present. Blanks inside a digest or a `sha256:`
// prefix are not stripped, so they end in a mismatch.
TEST(FlashImageInfo, ChecksumStatusNormalisesOnlyCaseAndOuterBlanks)
{
    // 4 + 60 = 64 characters, the length of a SHA-256 in hex.
    const QString digest = QStringLiteral("ab12") + QString(60, QLatin1Char('c'));
    struct Case {
        std::optional<QString> digest;
        std::optional<QString> expected;
        ChecksumMatchStatus status;
    } cases[] = {
        {std::nullopt, digest, ChecksumMatchStatus::notComputed},
        {QStringLiteral("  \n"), digest, ChecksumMatchStatus::notComputed},
        {digest, std::nullopt, ChecksumMatchStatus::computedOnly},
        {digest, QStringLiteral("   \t"), ChecksumMatchStatus::computedOnly},
        {digest, digest.toUpper() + QLatin1Char('\n'), ChecksumMatchStatus::matched},
        {QStringLiteral(" ") + digest.toUpper(), digest, ChecksumMatchStatus::matched},
        {digest, digest.left(32) + QLatin1Char(' ') + digest.mid(32),
         ChecksumMatchStatus::mismatch},
        {digest, QStringLiteral("sha256:") + digest, ChecksumMatchStatus::mismatch},
    };
    for (const Case& c : cases) {
        const FlashImageInfo info(QStringLiteral("/a.iso"), QStringLiteral("a.iso"), 1,
                                  DiskImageFormatKind::iso9660, c.digest, c.expected);
        EXPECT_EQ(info.checksumStatus(), c.status)
            << c.expected.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(FlashImageInfo, JsonRoundTripAndClamp)
{
    // The constructor clamps a negative size to zero, so -5 is stored as 0.
    const FlashImageInfo info(QStringLiteral("/tmp/a b.iso"), QStringLiteral("a b.iso"), -5,
                              DiskImageFormatKind::iso9660, std::nullopt, QStringLiteral("ABC"));
    EXPECT_EQ(info.sizeBytes, 0);
    const QJsonObject json = info.toJson();
    // An absent optional leaves its key out altogether, and decoding turns the missing key back
    // into an absent value.
    EXPECT_FALSE(json.contains(QStringLiteral("sha256Hex")));
    EXPECT_EQ(json.value(QStringLiteral("format")).toString(),
              QStringLiteral("ISO 9660 / Bootable"));
    EXPECT_EQ(FlashImageInfo::fromJson(json), info);

    QJsonObject negative = json;
    negative.insert(QStringLiteral("sizeBytes"), -7);
    EXPECT_EQ(FlashImageInfo::fromJson(negative)->sizeBytes, -7); // decoding stores as written
    // An unknown format or a missing required key rejects the whole record; no default is filled
    // in.
    QJsonObject badFormat = json;
    badFormat.insert(QStringLiteral("format"), QStringLiteral("ISO"));
    EXPECT_EQ(FlashImageInfo::fromJson(badFormat), std::nullopt);
    QJsonObject missing = json;
    missing.remove(QStringLiteral("fileName"));
    EXPECT_EQ(FlashImageInfo::fromJson(missing), std::nullopt);
}

TEST(ImageFlashEngine, InspectReadsSizeAndHeaderOnly)
{
    QTemporaryDir dir;
    // The name says raw image, the first four bytes say gzip. What follows them is not a valid
    // stream, yet inspection accepts the file.
    const QString gz =
        writeFile(dir, QStringLiteral("disk.img"), QByteArray("\x1f\x8b\x08\x00rest", 8));
    ImageFlashEngine engine;
    const FlashImageInfo info = engine.inspectImage(gz, QStringLiteral(" Expected "));
    EXPECT_EQ(info.url, gz);
    EXPECT_EQ(info.fileName, QStringLiteral("disk.img"));
    EXPECT_EQ(info.sizeBytes, 8);
    EXPECT_EQ(info.format, DiskImageFormatKind::compressedArchive);
    EXPECT_EQ(info.sha256Hex, std::nullopt);
    // The expected digest is kept as typed, blanks included; they are trimmed only when
    // `checksumStatus` compares.
    EXPECT_EQ(info.expectedSHA256, QStringLiteral(" Expected "));

    // Two bytes are too short for the gzip magic, so the `.iso` suffix decides.
    const QString tiny = writeFile(dir, QStringLiteral("tiny.iso"), QByteArray("\x1f\x8b", 2));
    EXPECT_EQ(engine.inspectImage(tiny, std::nullopt).format, DiskImageFormatKind::iso9660);
    EXPECT_THROW(engine.inspectImage(dir.filePath(QStringLiteral("missing.iso")), std::nullopt),
                 VexaError);
}

// An image with nothing to write is refused as it is loaded, in words, rather than shown as a
// 0-byte image ready to flash: an empty file whatever its name, and a packed image whose
// format says it unpacks to nothing. A packed image whose size is not recorded is loaded (the
// writer refuses it when nothing comes out).
TEST(ImageFlashEngine, AnImageWithNothingToWriteIsRefusedWhenLoaded)
{
    QTemporaryDir dir;
    // Runs the tool with empty standard input, giving a well-formed packed stream that holds
    // nothing.
    const auto packed = [](const char* tool, const QStringList& options) {
        return vexa::test::run(QString::fromUtf8(tool), options, QByteArray()).out;
    };
    const QString unpackedEmpty = dir.filePath(QStringLiteral("empty"));
    vexa::test::writeFile(unpackedEmpty, {});
    // zstd is given a file, not a pipe, so it knows the size beforehand and records 0 in the
    // frame. bzip2 has no field for the unpacked size, which is why its case below is loaded.
    const QByteArray zstdRecorded =
        vexa::test::run("/usr/bin/zstd", {"-q", "-c", unpackedEmpty}).out;
    const struct {
        const char* name;
        QByteArray bytes;
        bool refused;
    } cases[] = {
        {"empty.img", {}, true},
        {"empty.iso", {}, true},
        {"empty.img.xz", {}, true},
        {"nothing.img.gz", packed("/usr/bin/gzip", {"-c"}), true},
        {"nothing.img.xz", packed("/usr/bin/xz", {"-c"}), true},
        {"nothing.img.zst", zstdRecorded, true},
        {"nothing.img.bz2", packed("/usr/bin/bzip2", {"-c"}), false},
        {"one byte.img", QByteArray(1, '\0'), false},
    };
    const ImageFlashEngine engine;
    for (const auto& c : cases) {
        const QString path = writeFile(dir, QString::fromUtf8(c.name), c.bytes);
        if (!c.refused) {
            EXPECT_NO_THROW(engine.inspectImage(path, std::nullopt)) << c.name;
            continue;
        }
        // Caught by hand rather than with EXPECT_THROW, because the kind must be checked too: a
        // refusal for another reason would not do.
        try {
            engine.inspectImage(path, std::nullopt);
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const FlashImageFileError& e) {
            EXPECT_EQ(e.kind(), FlashImageFileError::Kind::empty) << c.name;
        }
    }
}

TEST(ImageFlashEngine, HashReportsProgressPerBlockAndMatchesReference)
{
    QTemporaryDir dir;
    // Adding `i >> 12` shifts the pattern by one at each 4096 bytes, so neighbouring pages differ.
    QByteArray bytes(10 * 1024 * 1024, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + (i >> 12));
    const QString path = writeFile(dir, QStringLiteral("ten.img"), bytes);
    ImageFlashEngine engine;
    QList<double> progress;
    const QString digest = engine.computeSHA256(path, nullptr, [&](double f) { progress << f; });
    EXPECT_EQ(digest, QString::fromLatin1(
                          QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    // Blocks are 4 MiB: 4/10, 8/10, then the last 2 MiB bring it to 10/10. The doubles are
    // compared exactly, which holds because each quotient rounds to the same value as its literal.
    EXPECT_EQ(progress, (QList<double>{0.4, 0.8, 1.0}));

    progress.clear();
    const QString empty = writeFile(dir, QStringLiteral("empty.img"), {});
    // Unlike `inspectImage`, hashing accepts an empty file. There is no block to report, so
    // progress is never called and no share of a zero size is computed.
    EXPECT_EQ(engine.computeSHA256(empty, nullptr, [&](double f) { progress << f; }),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_TRUE(progress.isEmpty());
}

TEST(ImageFlashEngine, HashStopsOnCancellationBeforeTheNextBlock)
{
    QTemporaryDir dir;
    // 9 MiB make three blocks, so a hash that ignored the token would report three times.
    const QString path =
        writeFile(dir, QStringLiteral("big.img"), QByteArray(9 * 1024 * 1024, 'x'));
    ImageFlashEngine engine;
    VexaProcessCancellation before;
    before.cancel();
    int calls = 0;
    // A token cancelled beforehand stops the hash before its first report. `calls` is still 0 here
    // and goes on counting in the second half.
    EXPECT_THROW(engine.computeSHA256(path, &before, [&](double) { ++calls; }), VexaProcessError);
    EXPECT_EQ(calls, 0);

    VexaProcessCancellation during;
    try {
        engine.computeSHA256(path, &during, [&](double) {
            ++calls;
            during.cancel(); // the block in hand is still reported, then the hash stops
        });
        FAIL() << "no cancellation";
    } catch (const VexaProcessError& e) {
        EXPECT_EQ(e.kind(), VexaProcessError::Kind::cancelled);
    }
    EXPECT_EQ(calls, 1);
}
