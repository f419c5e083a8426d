#include "Engine/ImageFlashEngine.h"
#include "Localization/VexaText.h"
#include "Models/DiskOperationError.h"
#include "Models/FlashImageFile.h"
#include "Utilities/VexaPathBytes.h"
#include "VexaAnyNamesTemporaryDir.h"
#include "VexaHostileNames.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using vexa::test::LoopDisk;

namespace {

// A disk tool that reports one disk with the facts the test chooses and logs the verbs it is
// asked to run. The real osascript stand-in, dd and sync do the rest.
class FakeDiskTool {
public:
    explicit FakeDiskTool(const QTemporaryDir& dir)
        : path_(dir.filePath(QStringLiteral("diskutil"))),
          log_(dir.filePath(QStringLiteral("diskutil.log")))
    {
    }
    void report(const QString& identifier, const QString& node, qint64 size, bool removable = true)
    {
        const QString plist =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                           "<key>DeviceIdentifier</key><string>%1</string><key>DeviceNode</"
                           "key><string>%2</string>"
                           "<key>TotalSize</key><integer>%3</integer><key>Internal</key><%4/>"
                           "<key>RemovableMedia</key><%5/><key>Ejectable</key><%5/"
                           "><key>BusProtocol</key><string>USB</string>"
                           "</dict></plist>")
                .arg(identifier, node)
                .arg(size)
                .arg(removable ? QStringLiteral("false") : QStringLiteral("true"),
                     removable ? QStringLiteral("true") : QStringLiteral("false"));
        vexa::test::writeScript(
            path_, QStringLiteral("if [ \"$1\" = info ]; then [ \"$3\" = '%1' ] || exit 1; cat "
                                  "<<'EOF'\n%2\nEOF\nexit 0; fi\n"
                                  "echo \"$@\" >> '%3'")
                       .arg(identifier, plist, log_)
                       .toUtf8());
    }
    QString path() const { return path_; }
    QByteArray log() const { return vexa::test::readFile(log_); }

private:
    QString path_;
    QString log_;
};

PhysicalDiskInfo target(const QString& id, qint64 size)
{
    PhysicalDiskInfo d;
    d.id = id;
    d.sizeBytes = size;
    d.isRemovable = d.isEjectable = true;
    d.busProtocol = DiskBusProtocol::usb;
    return d;
}

// The fake disk tool with the bundle's real administrator shell runner and writer.
ImageFlashEngine::Tools toolsWith(const FakeDiskTool& tool)
{
    ImageFlashEngine::Tools tools;
    tools.diskutil = tool.path();
    tools.osascript = vexa::test::bundleHelper(QStringLiteral("osascript"));
    tools.writer = vexa::test::bundleHelper(QStringLiteral("vexadisk-flash"));
    return tools;
}

QByteArray readDevice(const QString& node, qint64 bytes)
{
    QFile f(node);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return f.read(bytes);
}

// A loop device over a file the test made where it chose (LoopDisk keeps its own), with an
// ext4 on it when asked; detached (only while still over that file) and unmounted at the end.
class FileLoop {
public:
    FileLoop(const QString& file, qint64 sizeMiB) : loop_(made(file, sizeMiB)) {}
    ~FileLoop()
    {
        if (!mountPoint_.isEmpty())
            vexa::test::run(QStringLiteral("/bin/umount"), {QStringLiteral("-l"), mountPoint_});
    }
    FileLoop(const FileLoop&) = delete;
    FileLoop& operator=(const FileLoop&) = delete;

    QString device() const { return loop_.device(); }
    // Makes an ext4 on the whole device and mounts it at `point`.
    bool mountExt4(const QString& point)
    {
        QDir().mkpath(point);
        if (!vexa::test::run(QStringLiteral("/sbin/mkfs.ext4"),
                             {QStringLiteral("-F"), QStringLiteral("-q"), device()})
                 .ok() ||
            !vexa::test::run(QStringLiteral("/bin/mount"), {device(), point}).ok())
            return false;
        mountPoint_ = point;
        return true;
    }

private:
    // Makes the file of `sizeMiB` (sparse) and gives its path.
    static QString made(const QString& file, qint64 sizeMiB)
    {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.resize(sizeMiB * 1024 * 1024);
        return file;
    }

    vexa::test::FileLoopDevice loop_;
    QString mountPoint_;
};

// Freezes the file system mounted at a folder (its writes wait) until thawed or destroyed.
class FrozenFileSystem {
public:
    explicit FrozenFileSystem(const QString& point) : point_(point)
    {
        frozen_ =
            vexa::test::run(QStringLiteral("/sbin/fsfreeze"), {QStringLiteral("-f"), point_}).ok();
    }
    ~FrozenFileSystem() { thaw(); }
    bool isFrozen() const { return frozen_; }
    void thaw()
    {
        if (frozen_)
            vexa::test::run(QStringLiteral("/sbin/fsfreeze"), {QStringLiteral("-u"), point_});
        frozen_ = false;
    }

private:
    QString point_;
    bool frozen_ = false;
};

// How far some other process has read the file at `path` (the largest read offset of any
// descriptor open on it), or -1 while none has it open.
qint64 readPosition(const QString& path)
{
    const QString wanted = QFileInfo(path).canonicalFilePath();
    qint64 furthest = -1;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : pids) {
        if (pid.toLongLong() <= 0 || pid.toLongLong() == ::getpid())
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd : QDir(fdDir).entryList(QDir::Files | QDir::System)) {
            if (QFileInfo(fdDir + QLatin1Char('/') + fd).symLinkTarget() != wanted)
                continue;
            QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid, fd));
            if (info.open(QIODevice::ReadOnly))
                furthest = std::max(furthest, info.readLine().mid(4).trimmed().toLongLong());
        }
    }
    return furthest;
}

} // namespace

TEST(FlashReal, WritesTheImageOntoTheDiskByteForByte)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("pattern image's \"copy\".img"));
    QByteArray pattern(8 * 1024 * 1024 + 1234, '\0');
    for (int i = 0; i < pattern.size(); ++i)
        pattern[i] = char((i * 31) ^ (i >> 9));
    {
        QFile f(imagePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pattern);
    }
    FakeDiskTool tool(dir);
    const qint64 size = 32LL * 1024 * 1024;
    tool.report(QStringLiteral("disk42"), disk.device(), size);
    const ImageFlashEngine::Tools tools = toolsWith(tool);
    ImageFlashEngine engine(tools);
    const FlashImageInfo image = engine.inspectImage(imagePath, std::nullopt);

    const QString dry = engine.flashImage(image, target(QStringLiteral("disk42"), size), true);
    const QString command = ImageFlashEngine::buildFlashShellCommand(
        imagePath, target(QStringLiteral("disk42"), size), tools);
    EXPECT_EQ(dry, QStringLiteral("[DRY-RUN OK] ") + command);
    EXPECT_TRUE(
        command.contains(QStringLiteral(" of=") + disk.device() + QStringLiteral(" bs=4M ")))
        << command.toStdString();
    EXPECT_TRUE(tool.log().isEmpty()); // a dry run runs nothing

    EXPECT_EQ(engine.flashImage(image, target(QStringLiteral("disk42"), size), false), QString());
    EXPECT_EQ(tool.log(), "unmountDisk disk42\neject disk42\n");
    EXPECT_TRUE(readDevice(disk.device(), pattern.size()) == pattern);
}

// An image whose file name holds any bytes (a line break, U+202E, a byte that is no UTF-8) is
// opened, hashed and written by its own name, byte for byte.
TEST(FlashReal, AnImageNamedByAnyBytesIsOpenedHashedAndWritten)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    vexa::test::AnyNamesTemporaryDir dir;
    FakeDiskTool tool(dir);
    const qint64 size = 32LL * 1024 * 1024;
    tool.report(QStringLiteral("disk42"), disk.device(), size);
    ImageFlashEngine engine(toolsWith(tool));
    std::vector<vexa::test::HostileName> names = vexa::test::hostileNames();
    names.push_back({"all of them", "pattern\nnew\xe2\x80\xae\xff", {}});
    char row = 0;
    for (const vexa::test::HostileName& n : names) {
        SCOPED_TRACE(n.what);
        const QByteArray bytes = QFile::encodeName(dir.path()) + '/' + n.bytes + ".img";
        const QString path = detail::decodeUtf8Losslessly(bytes.constData(), bytes.size());
        QByteArray pattern = vexa::test::bytePattern(1024 * 1024 + 77);
        pattern[0] = ++row;
        {
            const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, pattern.constData(), pattern.size()), pattern.size());
            ::close(fd);
        }
        const FlashImageInfo image = engine.inspectImage(path, std::nullopt);
        EXPECT_EQ(image.url, path);
        EXPECT_EQ(image.fileName, path.section(QLatin1Char('/'), -1));
        EXPECT_EQ(image.sizeBytes, pattern.size());
        EXPECT_EQ(engine.computeSHA256(path),
                  QString::fromLatin1(
                      QCryptographicHash::hash(pattern, QCryptographicHash::Sha256).toHex()));
        EXPECT_EQ(engine.flashImage(image, target(QStringLiteral("disk42"), size), false),
                  QString());
        EXPECT_TRUE(readDevice(disk.device(), pattern.size()) == pattern);
    }
}

TEST(FlashReal, StaleOrSystemTargetsAreRefusedAndNothingRuns)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(16);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("a.img"));
    {
        QFile f(imagePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'z'));
    }
    FakeDiskTool tool(dir);
    const ImageFlashEngine::Tools tools = toolsWith(tool);
    ImageFlashEngine engine(tools);
    const FlashImageInfo image = engine.inspectImage(imagePath, std::nullopt);
    const qint64 size = 16LL * 1024 * 1024;

    // The root file system's disk, whatever the tool claims about it.
    struct stat st {};
    ASSERT_EQ(::stat("/", &st), 0);
    const QString rootLink =
        QStringLiteral("/sys/dev/block/%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
    QString rootName = QFileInfo(QFileInfo(rootLink).canonicalFilePath()).fileName();
    if (QFileInfo::exists(QStringLiteral("/sys/class/block/%1/partition").arg(rootName)))
        rootName =
            QFileInfo(QFileInfo(QStringLiteral("/sys/class/block/") + rootName).canonicalFilePath())
                .dir()
                .dirName();

    struct Case {
        const char* what;
        QString reportedId;
        QString node;
        qint64 reportedSize;
        bool removable;
    } cases[] = {
        {"other size", QStringLiteral("disk42"), disk.device(), size * 2, true},
        {"gone", QStringLiteral("disk43"), disk.device(), size, true},
        {"no longer removable", QStringLiteral("disk42"), disk.device(), size, false},
        {"not a block device", QStringLiteral("disk42"), imagePath, size, true},
        {"node of the running system", QStringLiteral("disk42"), QStringLiteral("/dev/") + rootName,
         size, true},
    };
    for (const Case& c : cases) {
        tool.report(c.reportedId, c.node, c.reportedSize, c.removable);
        EXPECT_THROW(engine.flashImage(image, target(QStringLiteral("disk42"), size), false),
                     DiskOperationError)
            << c.what;
        EXPECT_TRUE(tool.log().isEmpty()) << c.what;
    }
    disk.detach();
    tool.report(QStringLiteral("disk42"), QStringLiteral("/dev/loop-gone"), size);
    EXPECT_THROW(engine.flashImage(image, target(QStringLiteral("disk42"), size), false),
                 DiskOperationError);
    EXPECT_TRUE(tool.log().isEmpty());
}

TEST(FlashReal, PackedImagesAreWrittenUnpacked)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(16);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    QTemporaryDir dir;
    FakeDiskTool tool(dir);
    const qint64 size = 16LL * 1024 * 1024;
    tool.report(QStringLiteral("disk42"), disk.device(), size);
    const ImageFlashEngine::Tools tools = toolsWith(tool);
    ImageFlashEngine engine(tools);

    const struct {
        const char* name;
        const char* tool;
        ImageCompression compression;
        bool sizeRecorded;
        bool zeroPadding = false; // after the stream, as padding
    } cases[] = {
        {"os image.img.gz", "/usr/bin/gzip", ImageCompression::gzip, true},
        {"os image.img.xz", "/usr/bin/xz", ImageCompression::xz, true},
        {"os image.img.zst", "/usr/bin/zstd", ImageCompression::zstd, false},
        // pzstd puts a skippable frame before each of its frames.
        {"parallel image.img.zst", "/usr/bin/pzstd", ImageCompression::zstd, false},
        {"os 'image'.img.bz2", "/usr/bin/bzip2", ImageCompression::bzip2, false},
        {"padded.img.gz", "/usr/bin/gzip", ImageCompression::gzip, true, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        // A different payload each time, so that a write that did not happen shows.
        const QByteArray payload =
            vexa::test::bytePattern(5 * 1024 * 1024 + 333 + round++ * 4096) + "end";
        const auto packed = vexa::test::run(QString::fromUtf8(c.tool), {"-c"}, payload);
        ASSERT_TRUE(packed.ok()) << c.name;
        const QString imagePath = dir.filePath(QString::fromUtf8(c.name));
        vexa::test::writeFile(imagePath,
                              c.zeroPadding ? packed.out + QByteArray(1024, '\0') : packed.out);
        const FlashImageInfo image = engine.inspectImage(imagePath, std::nullopt);
        EXPECT_EQ(image.compression, c.compression) << c.name;
        EXPECT_EQ(image.unpackedSizeBytes,
                  c.sizeRecorded ? std::optional<qint64>(payload.size()) : std::nullopt)
            << c.name;
        const QString command = ImageFlashEngine::buildFlashShellCommand(
            imagePath, target(QStringLiteral("disk42"), size), tools);
        EXPECT_TRUE(command.contains(QStringLiteral(" decompress=") + rawValue(c.compression)))
            << command.toStdString();

        EXPECT_EQ(engine.flashImage(image, target(QStringLiteral("disk42"), size), false),
                  QString())
            << c.name;
        EXPECT_TRUE(readDevice(disk.device(), payload.size()) == payload) << c.name;
        QFile::remove(dir.filePath(QStringLiteral("diskutil.log")));
    }
}

// A file that can be neither unpacked nor written as it is: one that begins with a zstd
// skippable frame and then no frame (its packing cannot be told), and one packed in a way the
// flash cannot unpack (lz4, lzma, compress, zip, 7z, old zstd), also where its name says it is a
// plain image. It is refused as it loads, naming the packing where it is known; the command for
// it unpacks nothing, and the writer refuses to write it as it is when a record made before it
// changed gets it that far.
TEST(FlashReal, AnImageThatCannotBeUnpackedIsRefusedAsItLoadsAndNeverWritten)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(8);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    QTemporaryDir dir;
    FakeDiskTool tool(dir);
    const qint64 size = 8LL * 1024 * 1024;
    tool.report(QStringLiteral("disk42"), disk.device(), size);
    const ImageFlashEngine::Tools tools = toolsWith(tool);
    ImageFlashEngine engine(tools);
    struct Case {
        QString fileName;
        QByteArray head;
        FlashImageFileError::Kind kind;
        QString packing;
        QString loadSays; // in the load's refusal
        QString writerSays;
    };
    std::vector<Case> cases = {{QStringLiteral("skippable then garbage.img.zst"),
                                QByteArray("\x50\x2A\x4D\x18\x04\x00\x00\x00"
                                           "abcd",
                                           12),
                                FlashImageFileError::Kind::unknownPacking, QString(),
                                vexaText(u"how it is compressed cannot be told"_s,
                                         u"nasıl sıkıştırıldığı anlaşılamıyor"_s),
                                QStringLiteral("cannot be told; nothing was written")}};
    for (const vexa::test::PackedHead& packed : vexa::test::packingsNotUnpacked()) {
        const QString name = QString::fromUtf8(packed.name);
        cases.push_back({QStringLiteral("image.img"), packed.bytes,
                         FlashImageFileError::Kind::unsupportedPacking, name, name,
                         u"is packed with "_s + name +
                             u", which this flasher cannot unpack: unpack it first; nothing was "
                             u"written"_s});
    }
    const QByteArray before = readDevice(disk.device(), 2 << 20);
    for (const Case& c : cases) {
        const QByteArray bytes = c.head + vexa::test::bytePattern(1 << 20);
        const QString imagePath = dir.filePath(c.fileName);
        vexa::test::writeFile(imagePath, bytes);
        try {
            engine.inspectImage(imagePath, std::nullopt);
            ADD_FAILURE() << c.head.toHex().data() << ": loaded";
        } catch (const FlashImageFileError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.head.toHex().data();
            EXPECT_EQ(e.packing(), c.packing);
            EXPECT_TRUE(e.localizedDescription().contains(c.loadSays))
                << e.localizedDescription().toStdString();
        }
        EXPECT_EQ(ImageFlashEngine::compressionOf(imagePath), ImageCompression::none);
        EXPECT_FALSE(ImageFlashEngine::buildFlashShellCommand(
                         imagePath, target(QStringLiteral("disk42"), size), tools)
                         .contains(QStringLiteral(" decompress=")));
        const FlashImageInfo stale(imagePath, c.fileName, bytes.size(),
                                   DiskImageFormatKind::rawImage);
        try {
            engine.flashImage(stale, target(QStringLiteral("disk42"), size), false);
            ADD_FAILURE() << c.head.toHex().data() << ": reported as written";
        } catch (const DiskOperationError& e) {
            EXPECT_TRUE(e.localizedDescription().contains(c.writerSays))
                << e.localizedDescription().toStdString();
        }
        EXPECT_TRUE(readDevice(disk.device(), 2 << 20) == before) << c.head.toHex().data();
    }
}

TEST(FlashReal, PackedImagesThatDoNotFitOrAreDamagedFail)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(8);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    QTemporaryDir dir;
    FakeDiskTool tool(dir);
    const qint64 size = 8LL * 1024 * 1024;
    tool.report(QStringLiteral("disk42"), disk.device(), size);
    const ImageFlashEngine::Tools tools = toolsWith(tool);
    ImageFlashEngine engine(tools);
    const QByteArray tooBig = vexa::test::bytePattern(8 * 1024 * 1024 + 1);
    const QByteArray fits = vexa::test::bytePattern(3 * 1024 * 1024);
    const auto packed = [&](const char* tool, const QByteArray& payload) {
        return vexa::test::run(QString::fromUtf8(tool), {"-c"}, payload).out;
    };
    const QByteArray bz2 = packed("/usr/bin/bzip2", fits);
    // Damage inside the deflate data; the trailer (and the size it records) stays whole.
    QByteArray gz = packed("/usr/bin/gzip", fits);
    gz.replace(gz.size() / 2, 4096, QByteArray(4096, '\xff'));
    // A second member whose header is damaged: gzip unpacks the first and ignores the rest.
    QByteArray second = packed("/usr/bin/gzip", fits);
    second[0] = char(0x1E);

    const struct {
        const char* name;
        QByteArray bytes;
        const char* why;        // in the writer's own line, the same in every language
        QByteArray diskToolLog; // what ran before the refusal
    } cases[] = {
        // xz records its size: refused by the capacity rule before anything runs.
        {"big.img.xz", packed("/usr/bin/xz", tooBig), "Image (", ""},
        // bzip2 records none: the writer stops when the stream outgrows the disk.
        {"big.img.bz2", packed("/usr/bin/bzip2", tooBig), "is larger than /dev/",
         "unmountDisk disk42\n"},
        // A damaged or cut-short stream: the decompressor fails, the flash with it.
        {"damaged.img.gz", gz, "is not a complete gzip stream", "unmountDisk disk42\n"},
        {"damaged second member.img.gz", packed("/usr/bin/gzip", fits) + second,
         "may be image data", "unmountDisk disk42\n"},
        {"cut.img.bz2", bz2.left(bz2.size() / 2), "is not a complete bzip2 stream",
         "unmountDisk disk42\n"},
    };
    for (const auto& c : cases) {
        const QString imagePath = dir.filePath(QString::fromUtf8(c.name));
        vexa::test::writeFile(imagePath, c.bytes);
        const FlashImageInfo image = engine.inspectImage(imagePath, std::nullopt);
        try {
            engine.flashImage(image, target(QStringLiteral("disk42"), size), false);
            ADD_FAILURE() << c.name << ": reported as written";
        } catch (const DiskOperationError& e) {
            EXPECT_TRUE(e.localizedDescription().contains(QString::fromUtf8(c.why)))
                << c.name << ": " << e.localizedDescription().toStdString();
        }
        EXPECT_EQ(tool.log(), c.diskToolLog) << c.name; // never ejected as if done
        QFile::remove(dir.filePath(QStringLiteral("diskutil.log")));
    }
}

// A write-protected disk (a loop disk attached read-only, as an SD card with its lock switch on
// is seen): refused in words before anything is written, and never ejected as if done.
TEST(FlashReal, AWriteProtectedDiskIsRefusedInWordsAndNothingIsWritten)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    const QString card = dir.filePath(QStringLiteral("locked card"));
    vexa::test::writeFile(card, QByteArray(8 << 20, '\0'));
    vexa::test::FileLoopDevice locked(card, {QStringLiteral("--read-only")});
    ASSERT_TRUE(locked.isValid()) << locked.error().toStdString();
    FakeDiskTool tool(dir);
    const qint64 size = 8LL * 1024 * 1024;
    tool.report(QStringLiteral("disk42"), locked.device(), size);
    ImageFlashEngine engine(toolsWith(tool));
    const QString imagePath = dir.filePath(QStringLiteral("a.img"));
    vexa::test::writeFile(imagePath, vexa::test::bytePattern(1 << 20));
    const FlashImageInfo image = engine.inspectImage(imagePath, std::nullopt);

    const vexa::test::TempHome home;
    const vexa::test::ScopedEnv language("LANGUAGE");
    const struct {
        const char* language;
        QString expected;
    } cases[] = {
        {"en", locked.device() + u" is write-protected (an SD card's lock switch may be on): "
                                 u"nothing was written."_s},
        {"tr", locked.device() + u" yazmaya karşı korumalı (SD kartın kilit anahtarı açık "
                                 u"olabilir): hiçbir şey yazılmadı."_s},
    };
    for (const auto& c : cases) {
        qputenv("LANGUAGE", c.language);
        try {
            engine.flashImage(image, target(QStringLiteral("disk42"), size), false);
            ADD_FAILURE() << c.language << ": reported as written";
        } catch (const DiskOperationError& e) {
            EXPECT_EQ(e.localizedDescription(), c.expected);
        }
        EXPECT_EQ(tool.log(), "unmountDisk disk42\n") << c.language;
        QFile::remove(dir.filePath(QStringLiteral("diskutil.log")));
    }
    EXPECT_TRUE(vexa::test::readFile(card) == QByteArray(8 << 20, '\0'));
}

// The image file shrinks while the writer copies it: the flash fails, says the disk is left
// partly written, and the disk is not ejected as if done. The target's backing file lives on a
// file system the test freezes, so the writer's first block waits until the image is cut.
TEST(FlashReal, AnImageThatShrinksDuringTheWriteFailsTheFlash)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk holder(96);
    ASSERT_TRUE(holder.isValid()) << holder.error().toStdString();
    ASSERT_TRUE(holder.makeFileSystem(holder.device(), QStringLiteral("ext4")))
        << holder.error().toStdString();
    const QString point = holder.mount(holder.device());
    ASSERT_FALSE(point.isEmpty()) << holder.error().toStdString();
    FileLoop disk(point + QStringLiteral("/target.img"), 48);
    ASSERT_FALSE(disk.device().isEmpty());

    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("shrinking.img"));
    const qint64 full = 40LL * 1024 * 1024;
    vexa::test::writeFile(imagePath, vexa::test::bytePattern(full));
    FakeDiskTool tool(dir);
    const qint64 size = 48LL * 1024 * 1024;
    tool.report(QStringLiteral("disk42"), disk.device(), size);
    ImageFlashEngine engine(toolsWith(tool));
    const FlashImageInfo image = engine.inspectImage(imagePath, std::nullopt);

    FrozenFileSystem frozen(point);
    ASSERT_TRUE(frozen.isFrozen());
    auto flash = std::async(std::launch::async, [&]() -> QString {
        try {
            engine.flashImage(image, target(QStringLiteral("disk42"), size), false);
            return {};
        } catch (const DiskOperationError& e) {
            return e.localizedDescription();
        }
    });
    // The writer has read its first block; its write of it waits for the thaw.
    bool reading = false;
    for (int i = 0; i < 6000 && !reading; ++i) {
        reading = readPosition(imagePath) >= 1024 * 1024;
        if (!reading)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool cut = ::truncate(QFile::encodeName(imagePath).constData(), 6 * 1024 * 1024) == 0;
    frozen.thaw(); // before anything can end the test: the flash waits for it
    ASSERT_TRUE(reading) << "the writer never read the image";
    ASSERT_TRUE(cut);
    const QString failure = flash.get();
    EXPECT_TRUE(failure.contains(QStringLiteral("the disk is left partly written")))
        << failure.toStdString();
    EXPECT_EQ(tool.log(), "unmountDisk disk42\n"); // never ejected as if done
}

// An image stored on the target (on its partition, or inside a file system of a loop device
// whose file is on it) is refused before anything is unmounted.
TEST(FlashReal, AnImageStoredOnItsTargetIsRefusedBeforeAnythingRuns)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(48, QStringLiteral("label: dos\n,\n"));
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.partition(1), QStringLiteral("ext4")))
        << disk.error().toStdString();
    const QString stick = disk.mount(disk.partition(1));
    ASSERT_FALSE(stick.isEmpty()) << disk.error().toStdString();
    QTemporaryDir dir;
    FileLoop inner(stick + QStringLiteral("/inner.img"), 16);
    ASSERT_FALSE(inner.device().isEmpty());
    const QString innerPoint = dir.filePath(QStringLiteral("inner"));
    ASSERT_TRUE(inner.mountExt4(innerPoint));

    FakeDiskTool tool(dir);
    const qint64 size = 48LL * 1024 * 1024;
    tool.report(QStringLiteral("disk42"), disk.device(), size);
    ImageFlashEngine engine(toolsWith(tool));
    for (const QString& imagePath : {stick + QStringLiteral("/on the stick.img"),
                                     innerPoint + QStringLiteral("/in a file on the stick.img")}) {
        vexa::test::writeFile(imagePath, vexa::test::bytePattern(4096));
        const FlashImageInfo image = engine.inspectImage(imagePath, std::nullopt);
        for (const bool dryRun : {true, false}) {
            try {
                engine.flashImage(image, target(QStringLiteral("disk42"), size), dryRun);
                ADD_FAILURE() << imagePath.toStdString() << ": not refused";
            } catch (const DiskOperationError& e) {
                EXPECT_TRUE(e.localizedDescription().contains(disk.device()))
                    << e.localizedDescription().toStdString();
            }
            EXPECT_TRUE(tool.log().isEmpty()) << imagePath.toStdString();
        }
    }
}

// A loop target over the file of a loop device in use (here an ext4's external journal) is
// refused before anything is unmounted, as the writer would refuse it: writing it changes what
// is in use there, wherever the image lies.
TEST(FlashReal, ALoopTargetOverAFileOfALoopDeviceInUseIsRefusedBeforeAnythingRuns)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk journal(32), ext4(32);
    ASSERT_TRUE(journal.isValid() && ext4.isValid()) << ext4.error().toStdString();
    ASSERT_TRUE(vexa::test::run(QStringLiteral("/sbin/mkfs.ext4"),
                                {QStringLiteral("-F"), QStringLiteral("-q"), QStringLiteral("-O"),
                                 QStringLiteral("journal_dev"), journal.device()})
                    .ok());
    ASSERT_TRUE(vexa::test::run(QStringLiteral("/sbin/mkfs.ext4"),
                                {QStringLiteral("-F"), QStringLiteral("-q"), QStringLiteral("-J"),
                                 QStringLiteral("device=") + journal.device(), ext4.device()})
                    .ok());
    ASSERT_FALSE(ext4.mount(ext4.device()).isEmpty()) << ext4.error().toStdString();
    vexa::test::FileLoopDevice overJournal(journal.imagePath());
    ASSERT_TRUE(overJournal.isValid()) << overJournal.error().toStdString();

    QTemporaryDir dir;
    FakeDiskTool tool(dir);
    const qint64 size = 32LL * 1024 * 1024;
    tool.report(QStringLiteral("disk42"), overJournal.device(), size);
    ImageFlashEngine engine(toolsWith(tool));
    const QString imagePath = dir.filePath(QStringLiteral("a.img"));
    vexa::test::writeFile(imagePath, vexa::test::bytePattern(4096));
    const FlashImageInfo image = engine.inspectImage(imagePath, std::nullopt);
    for (const bool dryRun : {true, false}) {
        try {
            engine.flashImage(image, target(QStringLiteral("disk42"), size), dryRun);
            ADD_FAILURE() << "not refused";
        } catch (const DiskOperationError& e) {
            EXPECT_TRUE(e.localizedDescription().contains(overJournal.device()) &&
                        e.localizedDescription().contains(journal.device()))
                << e.localizedDescription().toStdString();
        }
        EXPECT_TRUE(tool.log().isEmpty());
    }
}

// An administrator runner that fails without a word: the message names the exit code in a
// sentence of the interface language; one that says why is quoted after the lead. The
// writer's lines say what the disk holds, and the lead says the same.
TEST(FlashReal, ASilentFailureNamesTheExitCode)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(8);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    QTemporaryDir dir;
    FakeDiskTool tool(dir);
    const qint64 size = 8LL * 1024 * 1024;
    tool.report(QStringLiteral("disk42"), disk.device(), size);
    ImageFlashEngine::Tools tools = toolsWith(tool);
    tools.osascript = dir.filePath(QStringLiteral("osascript"));
    const QString imagePath = dir.filePath(QStringLiteral("small.img"));
    vexa::test::writeFile(imagePath, vexa::test::bytePattern(1024 * 1024));

    const struct {
        QByteArray script;
        const char* language; // $LANGUAGE, under a home with no stored choice
        QString expected;
    } cases[] = {
        {"exit 1", "en", u"Flash failed with exit 1."_s},
        {"exit 1", "tr", u"Yazdırma 1 çıkış koduyla başarısız oldu."_s},
        {"echo '  ' >&2; exit 9", "en", u"Flash failed with exit 9."_s},
        {"echo 'dd: write error' >&2; exit 1", "en", u"Flash failed: dd: write error"_s},
        // The disk tool's refusal (the chain's first step) in its own forms: in the interface
        // language, its path whole.
        {"printf 'reason: busy /media/in\\\\012use\\nreason: in-use-by sleep\\\\040(PID\\\\0407)\\n"
         "/media/in\\nuse is busy; in use by sleep (PID 7)\\n' >&2; exit 4",
         "tr", u"Yazdırma başarısız: /media/in\nuse kullanımda; kullanan: sleep (PID 7)"_s},
        // The writer's own lines: what happened to the disk, in the interface language.
        {"echo 'vexadisk-flash: the disk at /dev/sdz is no longer the one that was confirmed "
         "(another disk was plugged in there); nothing was written' >&2; exit 6",
         "en",
         u"The disk at /dev/sdz is not the one you confirmed: another disk was plugged in there "
         u"since. Nothing was written; choose the disk again."_s},
        {"echo 'vexadisk-flash: the disk at /dev/sdz is no longer the one that was confirmed "
         "(another disk was plugged in there); nothing was written' >&2; exit 6",
         "tr",
         u"/dev/sdz konumundaki disk onayladığınız disk değil: o zamandan beri oraya başka bir "
         u"disk takıldı. Hiçbir şey yazılmadı; diski yeniden seçin."_s},
        {"echo 'vexadisk-flash: /dev/sdz: the disk is write-protected; the disk is left partly "
         "written' >&2; exit 5",
         "en",
         u"/dev/sdz became write-protected during the write (an SD card's lock switch may have "
         u"been moved): the disk is left partly written."_s},
        {"echo 'vexadisk-flash: /dev/sdz: the disk is write-protected; the disk is left partly "
         "written' >&2; exit 5",
         "tr",
         u"/dev/sdz yazma sırasında yazmaya karşı korumalı hale geldi (SD kartın kilit anahtarı "
         u"kaydırılmış olabilir): disk kısmen yazılmış halde kaldı."_s},
        {"echo 'vexadisk-flash: /x/a.img.bz2 has bytes after its last complete bzip2 stream "
         "that may be image data (bzip2: trailing garbage after EOF ignored); all it unpacked "
         "to was written, but it cannot be confirmed as the whole image' >&2; exit 4",
         "en",
         u"All the compressed image unpacked to was written, but it cannot be confirmed as the "
         u"whole image: /x/a.img.bz2 has bytes after its last complete bzip2 stream that may be "
         u"image data (bzip2: trailing garbage after EOF ignored); all it unpacked to was "
         u"written, but it cannot be confirmed as the whole image"_s},
        {"echo 'vexadisk-flash: /x/a.img.bz2 is not a complete bzip2 stream (bzip2: file ends "
         "unexpectedly); the disk is left partly written' >&2; exit 4",
         "tr",
         u"Sıkıştırılmış kalıp bozuk ya da eksik: /x/a.img.bz2 is not a complete bzip2 stream "
         u"(bzip2: file ends unexpectedly); the disk is left partly written"_s},
        // A name the writer escaped is told whole, and only as the name it is: a line break
        // in it starts no line of the writer's.
        {"printf '%s\\n' 'vexadisk-flash: /x/in\\012vexadisk-flash: the disk at /dev/sdz is "
         "no longer the one that was confirmed\\134.img: No such file or directory' >&2; exit 6",
         "en",
         u"Flash failed: /x/in\nvexadisk-flash: the disk at /dev/sdz is no longer the one that "
         u"was confirmed\\.img: No such file or directory"_s},
        {"echo 'vexadisk-flash: /x/a.img grew while it was written; nothing was written' >&2; "
         "exit 7",
         "en",
         u"The image file changed while it was read: nothing was written. Flash it again from "
         u"a file that nothing changes. /x/a.img grew while it was written; nothing was "
         u"written"_s},
        {"echo 'vexadisk-flash: /x/a.img grew while it was written; nothing was written' >&2; "
         "exit 7",
         "tr",
         u"Kalıp dosyası okunurken değişti: hiçbir şey yazılmadı. Hiçbir şeyin değiştirmediği "
         u"bir dosyadan yeniden yazdırın. /x/a.img grew while it was written; nothing was "
         u"written"_s},
    };
    vexa::test::TempHome home;
    vexa::test::ScopedEnv language("LANGUAGE");
    for (const auto& c : cases) {
        vexa::test::writeScript(tools.osascript, c.script);
        qputenv("LANGUAGE", c.language);
        ImageFlashEngine engine(tools);
        const FlashImageInfo image = engine.inspectImage(imagePath, std::nullopt);
        try {
            engine.flashImage(image, target(QStringLiteral("disk42"), size), false);
            ADD_FAILURE() << c.script.constData() << ": reported as written";
        } catch (const DiskOperationError& e) {
            EXPECT_EQ(e.localizedDescription(), c.expected) << c.script.constData();
        }
    }
}
