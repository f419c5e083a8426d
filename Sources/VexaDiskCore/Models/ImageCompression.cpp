#include "Models/ImageCompression.h"

#include "Utilities/VexaUniqueFd.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace ImageCompressionFacts {

namespace {

// Reads exactly `size` bytes at `offset`; false on a short or failing read.
bool readAt(int fd, qint64 offset, void* buffer, size_t size)
{
    auto* out = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, out + got, size - got, off_t(offset + qint64(got)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

quint64 littleEndian(const unsigned char* bytes, int count)
{
    quint64 value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// xz's variable-length integer (7 bits a byte, at most 9 bytes).
bool readVarint(const QByteArray& data, qsizetype& at, quint64& value)
{
    value = 0;
    for (int i = 0; i < 9 && at < data.size(); ++i) {
        const auto byte = static_cast<unsigned char>(data[at++]);
        value |= quint64(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// Walks the streams backwards from the end: stream padding, footer, index, blocks, header.
std::optional<qint64> xzSize(int fd, qint64 fileSize)
{
    quint64 total = 0;
    qint64 end = fileSize;
    while (end > 0) {
        unsigned char word[4];
        if (end < 4 || !readAt(fd, end - 4, word, 4))
            return std::nullopt;
        if (littleEndian(word, 4) == 0) { // stream padding
            end -= 4;
            continue;
        }
        unsigned char footer[12];
        if (end < 24 || !readAt(fd, end - 12, footer, 12) || footer[10] != 'Y' || footer[11] != 'Z')
            return std::nullopt;
        const qint64 indexSize = (qint64(littleEndian(footer + 4, 4)) + 1) * 4;
        const qint64 indexStart = end - 12 - indexSize;
        if (indexStart < 12 || indexSize > 64 * 1024 * 1024)
            return std::nullopt;
        QByteArray index(indexSize, Qt::Uninitialized);
        if (!readAt(fd, indexStart, index.data(), size_t(indexSize)) || index[0] != '\0')
            return std::nullopt;
        qsizetype at = 1;
        quint64 records = 0;
        if (!readVarint(index, at, records))
            return std::nullopt;
        quint64 blocks = 0;
        for (quint64 r = 0; r < records; ++r) {
            quint64 unpadded = 0;
            quint64 unpacked = 0;
            if (!readVarint(index, at, unpadded) || !readVarint(index, at, unpacked))
                return std::nullopt;
            blocks += (unpadded + 3) & ~quint64(3);
            total += unpacked;
            if (total > quint64(std::numeric_limits<qint64>::max()))
                return std::nullopt;
        }
        const qint64 streamStart = indexStart - qint64(blocks) - 12;
        static const unsigned char magic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
        unsigned char header[6];
        if (streamStart < 0 || !readAt(fd, streamStart, header, 6) ||
            std::memcmp(header, magic, 6) != 0)
            return std::nullopt;
        end = streamStart;
    }
    return qint64(total);
}

// Walks every frame forwards: skippable frames are skipped, each zstd frame gives its content
// size and its blocks are stepped over to find the next frame.
std::optional<qint64> zstdSize(int fd, qint64 fileSize)
{
    quint64 total = 0;
    qint64 at = 0;
    while (at < fileSize) {
        unsigned char head[18];
        if (!readAt(fd, at, head, 8))
            return std::nullopt;
        const quint64 magic = littleEndian(head, 4);
        if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
            at += 8 + qint64(littleEndian(head + 4, 4));
            continue;
        }
        if (magic != 0xFD2FB528u)
            return std::nullopt;
        const unsigned char descriptor = head[4];
        const int fcsFlag = descriptor >> 6;
        const bool singleSegment = descriptor & 0x20;
        const bool checksum = descriptor & 0x04;
        static const int dictBytes[4] = {0, 1, 2, 4};
        static const int fcsBytesFor[4] = {0, 2, 4, 8};
        const int fcsBytes = fcsFlag == 0 ? (singleSegment ? 1 : 0) : fcsBytesFor[fcsFlag];
        if (fcsBytes == 0)
            return std::nullopt; // this frame does not record its size
        const int fcsOffset = 5 + (singleSegment ? 0 : 1) + dictBytes[descriptor & 3];
        if (!readAt(fd, at + fcsOffset, head, size_t(fcsBytes)))
            return std::nullopt;
        quint64 content = littleEndian(head, fcsBytes);
        if (fcsBytes == 2)
            content += 256;
        total += content;
        if (total > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        at += fcsOffset + fcsBytes;
        for (bool last = false; !last;) {
            unsigned char block[3];
            if (!readAt(fd, at, block, 3))
                return std::nullopt;
            const quint64 header = littleEndian(block, 3);
            last = header & 1;
            const int type = int((header >> 1) & 3);
            if (type == 3)
                return std::nullopt;
            at += 3 + (type == 1 ? 1 : qint64(header >> 3));
        }
        if (checksum)
            at += 4;
    }
    return at == fileSize ? std::optional<qint64>(qint64(total)) : std::nullopt;
}

// The trailer's size modulo 2^32, raised by 2^32 steps to the least the packed size allows.
std::optional<qint64> gzipSize(int fd, qint64 fileSize)
{
    unsigned char head[10];
    unsigned char trailer[4];
    if (fileSize < 18 || !readAt(fd, 0, head, 10) || !readAt(fd, fileSize - 4, trailer, 4))
        return std::nullopt;
    const qint64 modulo = qint64(littleEndian(trailer, 4));
    // Stored deflate blocks: 5 bytes of framing per 65535 bytes of data, plus the member's
    // header (at least 10 bytes) and trailer (8 bytes).
    const qint64 packed = fileSize - 18;
    const qint64 least = packed - 5 * (packed / 65540 + 1);
    qint64 size = modulo;
    constexpr qint64 kWrap = qint64(1) << 32;
    if (size < least)
        size += (least - size + kWrap - 1) / kWrap * kWrap;
    return size;
}

} // namespace

ImageCompression detect(const QByteArray& headerBytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(headerBytes.constData());
    const qsizetype n = headerBytes.size();
    // Fewer than 4 bytes are no packed image whatever they start with.
    if (n >= 4 && b[0] == 0x1F && b[1] == 0x8B)
        return ImageCompression::gzip;
    if (n >= 6 && b[0] == 0xFD && b[1] == '7' && b[2] == 'z' && b[3] == 'X' && b[4] == 'Z' &&
        b[5] == 0x00)
        return ImageCompression::xz;
    if (n >= 4 && b[0] == 0x28 && b[1] == 0xB5 && b[2] == 0x2F && b[3] == 0xFD)
        return ImageCompression::zstd;
    if (n >= 4 && b[0] == 'B' && b[1] == 'Z' && b[2] == 'h' && b[3] >= '1' && b[3] <= '9')
        return ImageCompression::bzip2;
    return ImageCompression::none;
}

std::optional<qint64> unpackedSize(const QString& path, ImageCompression compression)
{
    const detail::VexaUniqueFd file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return std::nullopt;
    switch (compression) {
    case ImageCompression::none:
        return qint64(st.st_size);
    case ImageCompression::gzip:
        return gzipSize(file.get(), st.st_size);
    case ImageCompression::xz:
        return xzSize(file.get(), st.st_size);
    case ImageCompression::zstd:
        return zstdSize(file.get(), st.st_size);
    case ImageCompression::bzip2:
        break;
    }
    return std::nullopt;
}

} // namespace ImageCompressionFacts
