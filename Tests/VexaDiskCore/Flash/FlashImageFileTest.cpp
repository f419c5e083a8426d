// Every read of a source image takes a regular file only, and never waits to open one: a FIFO,
// a link to /dev/zero or a device given as the image is refused at once, while a link to a
// regular image works as the image itself.
#include "Models/FlashImageFile.h"
#include "Engine/EncryptedVaultEngine.h"
#include "Engine/ImageFlashEngine.h"
#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"
#include "Utilities/VexaChecksumError.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// While it lives, anyone who waits to open the FIFO for reading is let through: it opens the
// FIFO for writing whenever a reader waits, and closes it at once (the reader sees its end).
// A reader that blocks in open() thus finds an empty file instead of hanging the test.
class FifoRelease {
public:
    explicit FifoRelease(const QString& path) : path_(QFile::encodeName(path))
    {
        thread_ = std::thread([this] {
            while (!stop_) {
                const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
                ::usleep(20000);
            }
        });
    }
    ~FifoRelease()
    {
        stop_ = true;
        thread_.join();
    }

private:
    QByteArray path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

TEST(FlashImageFile, EveryImageReadTakesRegularFilesOnlyAndNeverWaits)
{
    QTemporaryDir dir;
    const QString image = dir.filePath(u"real.img.xz"_s);
    const QByteArray packed = vexa::test::run(u"/usr/bin/xz"_s, {u"-c"_s}, "image").out;
    vexa::test::writeFile(image, packed);
    const QString fifo = dir.filePath(u"fifo.img"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const FifoRelease release(fifo);
    const QString zeroLink = dir.filePath(u"zero.img"_s);
    ASSERT_TRUE(QFile::link(u"/dev/zero"_s, zeroLink));
    const QString imageLink = dir.filePath(u"link.img.xz"_s);
    ASSERT_TRUE(QFile::link(image, imageLink));
    // A device node of our own (root only): a loop block device and /dev/null's char device.
    // Only opened read-only and refused before any read.
    const QString blockNode = dir.filePath(u"block.img"_s);
    const QString charNode = dir.filePath(u"char.img"_s);
    const bool nodes =
        ::mknod(QFile::encodeName(blockNode).constData(), S_IFBLK | 0600, makedev(7, 0)) == 0 &&
        ::mknod(QFile::encodeName(charNode).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    const QString folder = dir.filePath(u"folder.iso"_s);
    ASSERT_TRUE(QDir().mkpath(folder));

    const ImageFlashEngine engine;
    struct Case {
        QString path;
        const char* what;
    } refused[] = {
        {fifo, "a FIFO"},
        {zeroLink, "a link to /dev/zero"},
        {folder, "a folder"},
        {blockNode, "a block device"},
        {charNode, "a char device"},
    };
    for (const Case& c : refused) {
        if (!nodes && (c.path == blockNode || c.path == charNode))
            continue; // not root: no device nodes of our own
        SCOPED_TRACE(c.what);
        EXPECT_THROW(engine.inspectImage(c.path, std::nullopt), FlashImageFileError);
        // Hashing a link to /dev/zero would never end: the first block stops it should the
        // file be read at all.
        VexaProcessCancellation token;
        EXPECT_THROW(engine.computeSHA256(c.path, &token, [&](double) { token.cancel(); }),
                     FlashImageFileError);
        EXPECT_FALSE(EncryptedVaultEngine::isEncryptedImage(c.path));
        EXPECT_EQ(ImageFlashEngine::compressionOf(c.path), ImageCompression::none);
        for (ImageCompression packing : {ImageCompression::none, ImageCompression::xz,
                                         ImageCompression::gzip, ImageCompression::zstd})
            EXPECT_EQ(ImageCompressionFacts::unpackedSize(c.path, packing), std::nullopt);
        EXPECT_FALSE(FlashImageFile::tryOpen(c.path).has_value());
    }

    // A link to a regular image is the image.
    const FlashImageInfo info = engine.inspectImage(imageLink, std::nullopt);
    EXPECT_EQ(info.sizeBytes, packed.size());
    EXPECT_EQ(info.compression, ImageCompression::xz);
    EXPECT_EQ(info.unpackedSizeBytes, 5);
    EXPECT_EQ(
        engine.computeSHA256(imageLink),
        QString::fromLatin1(QCryptographicHash::hash(packed, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(ImageFlashEngine::compressionOf(imageLink), ImageCompression::xz);
    EXPECT_EQ(ImageCompressionFacts::unpackedSize(imageLink, ImageCompression::xz), 5);
    EXPECT_EQ(ImageCompressionFacts::unpackedSize(imageLink, ImageCompression::none),
              packed.size());
    EXPECT_FALSE(EncryptedVaultEngine::isEncryptedImage(imageLink));
    const QString vault = dir.filePath(u"vault.img"_s);
    vexa::test::writeFile(vault, QByteArray("LUKS\xba\xbe", 6) + QByteArray(506, '\0'));
    const QString vaultLink = dir.filePath(u"vault-link.img"_s);
    ASSERT_TRUE(QFile::link(vault, vaultLink));
    EXPECT_TRUE(EncryptedVaultEngine::isEncryptedImage(vaultLink));
}

TEST(FlashImageFile, TheRefusalSaysWhatThePathIsInBothLanguages)
{
    const struct {
        FlashImageFileError::Kind kind;
        const char16_t* en;
        const char16_t* tr;
        QString packing = {};
    } cases[] = {
        {FlashImageFileError::Kind::fifo,
         u"Cannot use /x/f.img as an image: it is a named pipe (FIFO), not a regular file.",
         u"/x/f.img kalıp olarak kullanılamaz: normal bir dosya değil, adlandırılmış bir kanal "
         u"(FIFO)."},
        {FlashImageFileError::Kind::folder,
         u"Cannot use /x/f.img as an image: it is a folder, not a regular file.",
         u"/x/f.img kalıp olarak kullanılamaz: normal bir dosya değil, bir klasör."},
        {FlashImageFileError::Kind::device,
         u"Cannot use /x/f.img as an image: it is a device, not a regular file.",
         u"/x/f.img kalıp olarak kullanılamaz: normal bir dosya değil, bir aygıt."},
        {FlashImageFileError::Kind::empty,
         u"Cannot use /x/f.img as an image: there is nothing in it to write.",
         u"/x/f.img kalıp olarak kullanılamaz: içinde yazılacak hiçbir şey yok."},
        {FlashImageFileError::Kind::unknownPacking,
         u"Cannot use /x/f.img as an image: it begins like a compressed file, but how it is "
         u"compressed cannot be told, so it can be neither unpacked nor written as it is.",
         u"/x/f.img kalıp olarak kullanılamaz: sıkıştırılmış bir dosya gibi başlıyor, ancak "
         u"nasıl sıkıştırıldığı anlaşılamıyor; bu yüzden ne açılabilir ne de olduğu gibi "
         u"yazılabilir."},
        {FlashImageFileError::Kind::unsupportedPacking,
         u"Cannot use /x/f.img as an image: it is packed with zip, which this flasher cannot "
         u"unpack: unpack it first.",
         u"/x/f.img kalıp olarak kullanılamaz: zip ile paketlenmiş ve bu yazdırıcı onu açamıyor: "
         u"önce paketini açın.",
         u"zip"_s},
    };
    // No stored language choice (a private HOME): the interface language follows $LANGUAGE.
    const vexa::test::TempHome home;
    const vexa::test::ScopedEnv language("LANGUAGE");
    for (const auto& c : cases) {
        const FlashImageFileError error(u"/x/f.img"_s, c.kind, c.packing);
        qputenv("LANGUAGE", "en");
        EXPECT_EQ(error.localizedDescription(), QString::fromUtf16(c.en));
        qputenv("LANGUAGE", "tr");
        EXPECT_EQ(error.localizedDescription(), QString::fromUtf16(c.tr));
    }
    EXPECT_EQ(FlashImageFileError::kindOf(S_IFIFO), FlashImageFileError::Kind::fifo);
    EXPECT_EQ(FlashImageFileError::kindOf(S_IFBLK), FlashImageFileError::Kind::device);
    EXPECT_EQ(FlashImageFileError::kindOf(S_IFCHR), FlashImageFileError::Kind::device);
    EXPECT_EQ(FlashImageFileError::kindOf(S_IFDIR), FlashImageFileError::Kind::folder);
    EXPECT_EQ(FlashImageFileError::kindOf(S_IFSOCK), FlashImageFileError::Kind::socket);
}
