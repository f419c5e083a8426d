#include "VexaChecksum.h"

#include "VexaChecksumError.h"
#include "VexaUniqueFd.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 maxBlock = 8 * 1024 * 1024;

// An open file, closed on every path; errors while closing are ignored.
class ReadFile {
public:
    explicit ReadFile(const QString& path) : path_(path)
    {
        const QByteArray encoded = QFile::encodeName(path);
        int fd;
        do {
            fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            throw VexaChecksumError(path, errno);
        fd_.reset(fd);
    }

    // Reads until `size` bytes are in or the file ends; returns the count read.
    qint64 readFully(char* data, qint64 size)
    {
        qint64 total = 0;
        while (total < size) {
            const ssize_t n = ::read(fd_.get(), data + total, static_cast<size_t>(size - total));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw VexaChecksumError(path_, errno);
            }
            if (n == 0)
                break;
            total += n;
        }
        return total;
    }

    void seek(qint64 offset)
    {
        if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
            throw VexaChecksumError(path_, errno);
    }

private:
    QString path_;
    detail::VexaUniqueFd fd_;
};

class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            throw std::bad_alloc();
    }
    void update(const char* data, qint64 size)
    {
        if (size > 0)
            EVP_DigestUpdate(context_.get(), data, static_cast<size_t>(size));
    }
    QString hexDigest()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length))
                .toHex());
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// Feeds up to `count` bytes from the file's current position, in blocks of at most maxBlock.
void feed(ReadFile& file, Sha256& hash, qint64 count, std::vector<char>& block)
{
    while (count > 0) {
        const qint64 want = std::min<qint64>(count, static_cast<qint64>(block.size()));
        const qint64 got = file.readFully(block.data(), want);
        hash.update(block.data(), got);
        if (got < want)
            return;
        count -= got;
    }
}

} // namespace

namespace VexaChecksum {

QString sha256(const QString& path, qint64 chunkSize)
{
    if (chunkSize < 1)
        chunkSize = defaultChunkSize;
    ReadFile file(path);
    Sha256 hash;
    std::vector<char> block(static_cast<size_t>(chunkSize));
    for (;;) {
        const qint64 got = file.readFully(block.data(), chunkSize);
        if (got == 0)
            break;
        hash.update(block.data(), got);
    }
    return hash.hexDigest();
}

QString partialFingerprint(const QString& path, qint64 sampleBytes)
{
    sampleBytes = std::max<qint64>(sampleBytes, 0);
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        throw VexaChecksumError(path, errno);
    const qint64 size = static_cast<qint64>(info.st_size);

    ReadFile file(path);
    Sha256 hash;
    unsigned char sizeBytes[8];
    for (int i = 0; i < 8; ++i)
        sizeBytes[i] = static_cast<unsigned char>((static_cast<quint64>(size) >> (8 * i)) & 0xff);
    hash.update(reinterpret_cast<const char*>(sizeBytes), 8);

    std::vector<char> block(static_cast<size_t>(std::clamp<qint64>(sampleBytes, 1, maxBlock)));
    feed(file, hash, sampleBytes, block);
    if (sampleBytes < size) {
        file.seek(size - sampleBytes);
        feed(file, hash, sampleBytes, block);
    }
    return hash.hexDigest();
}

} // namespace VexaChecksum
