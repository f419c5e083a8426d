#include "Models/ImageCompression.h"

#include "ImageCompressionMagic.h"
#include "Models/FlashImageFile.h"
#include "System/VexaProcessCancellation.h"

#include <QScopeGuard>
#include <algorithm>
#include <cstring>
#include <limits>
#include <zlib.h>

namespace ImageCompressionFacts {

namespace {

constexpr qint64 kMaxOffset = std::numeric_limits<qint64>::max();

bool isCancelled(const VexaProcessCancellation* cancellation)
{
    return cancellation && cancellation->isCancelled();
}

// Reads exactly `size` bytes at `offset`; false on a short or failing read, and without reading
// once the walk is cancelled.
bool readAt(const FlashImageFile& file, qint64 offset, void* buffer, qint64 size,
            const VexaProcessCancellation* cancellation)
{
    return offset >= 0 && !isCancelled(cancellation) && file.readAt(offset, buffer, size) == size;
}

// Forward reads of small pieces through one window of the file, so that walking thousands of
// tiny blocks costs a read per window instead of a read per block.
class WindowReader {
public:
    WindowReader(const FlashImageFile& file, const VexaProcessCancellation* cancellation)
        : file_(file), cancellation_(cancellation)
    {
    }

    // False too once the walk is cancelled (looked at before every read of the file).
    bool readAt(qint64 offset, void* buffer, qint64 size)
    {
        if (offset < 0 || size > kWindow)
            return false;
        if (offset < start_ || offset + size > start_ + window_.size()) {
            if (isCancelled(cancellation_))
                return false;
            window_.resize(kWindow);
            const qint64 got = file_.readAt(offset, window_.data(), kWindow);
            if (got < 0) {
                window_.clear();
                return false;
            }
            window_.truncate(got);
            start_ = offset;
            if (size > got)
                return false;
        }
        std::memcpy(buffer, window_.constData() + (offset - start_), size_t(size));
        return true;
    }

private:
    static constexpr qint64 kWindow = 64 * 1024;
    const FlashImageFile& file_;
    const VexaProcessCancellation* cancellation_;
    QByteArray window_;
    qint64 start_ = 0;
};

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

// `total` + `add`, or false when the sum leaves what a file offset can hold.
bool addWithin(quint64& total, quint64 add)
{
    if (add > quint64(kMaxOffset) - total)
        return false;
    total += add;
    return true;
}

// Walks the streams backwards from the end: stream padding, footer, index, blocks, header.
// Every step moves the end back, or the walk stops: a file whose records do not add up is not
// well formed.
std::optional<qint64> xzSize(const FlashImageFile& file, qint64 fileSize,
                             const VexaProcessCancellation* cancellation)
{
    // Stream padding comes in a few words at most; a long run of zeros is no xz file.
    constexpr qint64 kMaxPadding = 64 * 1024;
    quint64 total = 0;
    qint64 end = fileSize;
    qint64 padding = 0;
    while (end > 0) {
        unsigned char word[4];
        if (end < 4 || !readAt(file, end - 4, word, 4, cancellation))
            return std::nullopt;
        if (littleEndian(word, 4) == 0) { // stream padding
            end -= 4;
            padding += 4;
            if (padding > kMaxPadding)
                return std::nullopt;
            continue;
        }
        padding = 0;
        unsigned char footer[12];
        if (end < 24 || !readAt(file, end - 12, footer, 12, cancellation) || footer[10] != 'Y' ||
            footer[11] != 'Z')
            return std::nullopt;
        const qint64 indexSize = (qint64(littleEndian(footer + 4, 4)) + 1) * 4;
        const qint64 indexStart = end - 12 - indexSize;
        if (indexStart < 12 || indexSize > 64 * 1024 * 1024)
            return std::nullopt;
        QByteArray index(indexSize, Qt::Uninitialized);
        if (!readAt(file, indexStart, index.data(), indexSize, cancellation) || index[0] != '\0')
            return std::nullopt;
        qsizetype at = 1;
        quint64 records = 0;
        if (!readVarint(index, at, records))
            return std::nullopt;
        // The blocks lie between the stream header (12 bytes) and the index.
        const quint64 room = quint64(indexStart - 12);
        quint64 blocks = 0;
        for (quint64 r = 0; r < records; ++r) {
            quint64 unpadded = 0;
            quint64 unpacked = 0;
            if (!readVarint(index, at, unpadded) || !readVarint(index, at, unpacked))
                return std::nullopt;
            // A block has a header and a check at least (5 bytes); its padded size must fit.
            if (unpadded < 5 || !addWithin(blocks, (unpadded + 3) & ~quint64(3)) || blocks > room ||
                !addWithin(total, unpacked))
                return std::nullopt;
        }
        const qint64 streamStart = indexStart - qint64(blocks) - 12;
        static const unsigned char magic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
        unsigned char header[6];
        if (streamStart < 0 || streamStart >= end ||
            !readAt(file, streamStart, header, 6, cancellation) ||
            std::memcmp(header, magic, 6) != 0)
            return std::nullopt;
        end = streamStart;
    }
    return qint64(total);
}

// Walks every frame forwards: skippable frames are skipped, each zstd frame gives its content
// size and its blocks are stepped over to find the next frame. Every step moves forwards.
std::optional<qint64> zstdSize(const FlashImageFile& file, qint64 fileSize,
                               const VexaProcessCancellation* cancellation)
{
    WindowReader reader(file, cancellation);
    quint64 total = 0;
    qint64 at = 0;
    while (at < fileSize) {
        unsigned char head[18];
        if (!reader.readAt(at, head, 8))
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
        if (!reader.readAt(at + fcsOffset, head, fcsBytes))
            return std::nullopt;
        quint64 content = littleEndian(head, fcsBytes);
        if (fcsBytes == 2)
            content += 256;
        if (!addWithin(total, content))
            return std::nullopt;
        at += fcsOffset + fcsBytes;
        for (bool last = false; !last;) {
            unsigned char block[3];
            if (at >= fileSize || !reader.readAt(at, block, 3))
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

// gzip keeps no size that can be trusted: its trailer holds the size modulo 2^32 of its own
// member only, and the last eight bytes of a file are a trailer only when nothing follows the
// last member. So the members are unpacked and counted, for files small enough to do that at
// once; bytes after the last member are allowed when they are all zeros (padding, as gzip
// itself allows them) and make the size unknown otherwise, as does a damaged member.
constexpr qint64 kGzipMostPacked = qint64(64) << 20;
constexpr qint64 kGzipMostUnpacked = qint64(4) << 30;

std::optional<qint64> gzipSize(const FlashImageFile& file, qint64 fileSize,
                               const VexaProcessCancellation* cancellation)
{
    if (fileSize > kGzipMostPacked)
        return std::nullopt;
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    const auto end = qScopeGuard([&] { inflateEnd(&stream); });
    constexpr qint64 kChunk = 256 * 1024;
    QByteArray input(kChunk, Qt::Uninitialized);
    QByteArray output(kChunk, Qt::Uninitialized);
    qint64 read = 0;
    qint64 total = 0;
    // Refills the input when it is used up; false at the end of the file or on a failed read.
    const auto refill = [&] {
        if (stream.avail_in > 0)
            return true;
        const qint64 size = std::min(kChunk, fileSize - read);
        if (size <= 0 || !readAt(file, read, input.data(), size, cancellation))
            return false;
        read += size;
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = uInt(size);
        return true;
    };
    for (bool member = true;;) {
        if (member) {
            if (!refill())
                return std::nullopt; // the member is cut short
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = uInt(kChunk);
            const int result = inflate(&stream, Z_NO_FLUSH);
            total += kChunk - qint64(stream.avail_out);
            if (total > kGzipMostUnpacked ||
                (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR))
                return std::nullopt;
            member = result != Z_STREAM_END;
            continue;
        }
        // Between members: the end of the file, zeros up to it, or the next member.
        if (!refill())
            return read == fileSize ? std::optional<qint64>(total) : std::nullopt;
        const auto* next = stream.next_in;
        if (next[0] == 0) {
            while (stream.avail_in > 0 && *stream.next_in == 0) {
                ++stream.next_in;
                --stream.avail_in;
            }
            if (stream.avail_in == 0)
                continue;
            return std::nullopt;
        }
        if (next[0] != 0x1F || inflateReset(&stream) != Z_OK)
            return std::nullopt;
        member = true;
    }
}

// The packing as its raw value names it (the tools' names); nothing for one that cannot be told
// or is not unpacked here.
std::optional<ImageCompression> fromPacking(ImageCompressionMagic::Packing packing)
{
    if (packing == ImageCompressionMagic::Packing::none)
        return ImageCompression::none;
    if (!ImageCompressionMagic::canUnpack(packing))
        return std::nullopt;
    return fromRawValue<ImageCompression>(
        QString::fromLatin1(ImageCompressionMagic::toolName(packing)));
}

} // namespace

std::optional<ImageCompression> detect(const QByteArray& headerBytes)
{
    return fromPacking(ImageCompressionMagic::packingOf(
        reinterpret_cast<const unsigned char*>(headerBytes.constData()),
        size_t(headerBytes.size())));
}

std::optional<ImageCompression> detect(const FlashImageFile& file)
{
    return fromPacking(packingOf(file));
}

ImageCompressionMagic::Packing packingOf(const FlashImageFile& file)
{
    return ImageCompressionMagic::packingOf(
        [&](quint64 offset, unsigned char* buffer, size_t size) {
            return offset > quint64(kMaxOffset) ? -1
                                                : file.readAt(qint64(offset), buffer, qint64(size));
        });
}

std::optional<qint64> unpackedSize(const QString& path, ImageCompression compression,
                                   const VexaProcessCancellation* cancellation)
{
    const std::optional<FlashImageFile> file = FlashImageFile::tryOpen(path);
    if (!file)
        return std::nullopt;
    switch (compression) {
    case ImageCompression::none:
        return file->size();
    case ImageCompression::gzip:
        return gzipSize(*file, file->size(), cancellation);
    case ImageCompression::xz:
        return xzSize(*file, file->size(), cancellation);
    case ImageCompression::zstd:
        return zstdSize(*file, file->size(), cancellation);
    case ImageCompression::bzip2:
        break;
    }
    return std::nullopt;
}

} // namespace ImageCompressionFacts
