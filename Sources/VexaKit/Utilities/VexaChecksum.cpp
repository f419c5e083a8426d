/*
 * Hashes files with SHA-256 over plain POSIX calls, either whole or as a sample of size, head and
 * tail. Both functions open a ReadFile, fill a block from it and pass the bytes read to a
 * VexaSha256, whose hex text is the result. The descriptor's file position carries the state
 * between reads: each read goes on where the last one ended, until seek() moves it. A failed
 * system call becomes a VexaChecksumError with the path and errno.
 */
#include "VexaChecksum.h"

#include "VexaChecksumError.h"
#include "VexaPathBytes.h"
#include "VexaSha256.h"
#include "VexaUniqueFd.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Caps the buffer of partialFingerprint(): a 20 MiB sample goes through feed() as blocks of 8, 8
// and 4 MiB.
constexpr qint64 maxBlock = 8 * 1024 * 1024;

// An open file, closed on every path; errors while closing are ignored.
class ReadFile {
public:
    explicit ReadFile(const QString& path) : path_(path)
    {
        const QByteArray encoded = detail::encodeUtf8Losslessly(path);
        int fd;
        // A signal can interrupt open() before it finishes; that is no failure of the file, so the
        // call is repeated.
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
            // read() may give fewer bytes than asked for, so each call goes on behind the bytes
            // already in.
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

// Feeds up to `count` bytes from the file's current position, in blocks of at most maxBlock.
void feed(ReadFile& file, VexaSha256& hash, qint64 count, std::vector<char>& block)
{
    while (count > 0) {
        const qint64 want = std::min<qint64>(count, static_cast<qint64>(block.size()));
        const qint64 got = file.readFully(block.data(), want);
        hash.addData(block.data(), got);
        // readFully() comes back short only at the end of the file, so nothing is left to feed.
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
    VexaSha256 hash;
    std::vector<char> block(static_cast<size_t>(chunkSize));
    for (;;) {
        const qint64 got = file.readFully(block.data(), chunkSize);
        if (got == 0)
            break;
        hash.addData(block.data(), got);
    }
    return hash.hexResult();
}

QString partialFingerprint(const QString& path, qint64 sampleBytes)
{
    sampleBytes = std::max<qint64>(sampleBytes, 0);
    struct stat info {};
    if (::stat(detail::encodeUtf8Losslessly(path).constData(), &info) != 0)
        throw VexaChecksumError(path, errno);
    const qint64 size = static_cast<qint64>(info.st_size);

    ReadFile file(path);
    VexaSha256 hash;
    unsigned char sizeBytes[8];
    // Shifting fixes the byte order whatever the machine's own: a size of 258 gives 2, 1, then six
    // zeros.
    for (int i = 0; i < 8; ++i)
        sizeBytes[i] = static_cast<unsigned char>((static_cast<quint64>(size) >> (8 * i)) & 0xff);
    hash.addData(reinterpret_cast<const char*>(sizeBytes), 8);

    // A sample of 0 still gets a one-byte block, but feed() then reads nothing and only the size
    // is hashed.
    std::vector<char> block(static_cast<size_t>(std::clamp<qint64>(sampleBytes, 1, maxBlock)));
    feed(file, hash, sampleBytes, block);
    // Head and tail overlap when the file is shorter than two samples: with 10 bytes and a sample
    // of 6, the tail starts at offset 4 and bytes 4 and 5 are hashed twice.
    if (sampleBytes < size) {
        file.seek(size - sampleBytes);
        feed(file, hash, sampleBytes, block);
    }
    return hash.hexResult();
}

} // namespace VexaChecksum
