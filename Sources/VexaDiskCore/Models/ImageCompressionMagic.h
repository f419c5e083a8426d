#pragma once

// How a file is packed, told from its first bytes: the one rule that the app's image loading
// and the root-side writer (which has no Qt) both apply. Plain C++, header only.

#include <cstddef>
#include <cstdint>

namespace ImageCompressionMagic {

// `unrecognised`: the file begins as packed data does (a zstd skippable frame) but what
// follows names no packing known here, or cannot be read. Such a file is neither unpacked nor
// written as it is.
enum class Packing { none, gzip, xz, zstd, bzip2, unrecognised };

// zstd's skippable frames: a magic number from 0x184D2A50 to 0x184D2A5F (little-endian), a
// 4-byte little-endian size and that many bytes. pzstd writes one before its frames.
inline bool isSkippableFrame(const unsigned char* b)
{
    return b[0] >= 0x50 && b[0] <= 0x5F && b[1] == 0x2A && b[2] == 0x4D && b[3] == 0x18;
}

inline bool isZstdFrame(const unsigned char* b)
{
    return b[0] == 0x28 && b[1] == 0xB5 && b[2] == 0x2F && b[3] == 0xFD;
}

// The packing of a file whose bytes `readAt(offset, buffer, size)` reads (returning the count
// read, less at the end of the file, or a negative number on an error). Fewer than 4 bytes are
// no packed file whatever they start with. Leading skippable frames are stepped over, at most
// 64 of them: a zstd frame after them makes a zstd file, anything else (another magic, garbage,
// the end of the file) makes it unrecognised.
template <typename ReadAt> Packing packingOf(ReadAt&& readAt)
{
    unsigned char b[8] = {};
    const long long got = static_cast<long long>(readAt(0, b, 6));
    if (got < 4)
        return Packing::none;
    if (b[0] == 0x1F && b[1] == 0x8B)
        return Packing::gzip;
    if (got >= 6 && b[0] == 0xFD && b[1] == '7' && b[2] == 'z' && b[3] == 'X' && b[4] == 'Z' &&
        b[5] == 0x00)
        return Packing::xz;
    if (isZstdFrame(b))
        return Packing::zstd;
    if (b[0] == 'B' && b[1] == 'Z' && b[2] == 'h' && b[3] >= '1' && b[3] <= '9')
        return Packing::bzip2;
    if (!isSkippableFrame(b))
        return Packing::none;
    std::uint64_t at = 0;
    for (int frames = 0; frames < 64; ++frames) {
        if (static_cast<long long>(readAt(at, b, 8)) != 8 || !isSkippableFrame(b))
            return Packing::unrecognised;
        const std::uint64_t size = std::uint64_t(b[4]) | std::uint64_t(b[5]) << 8 |
                                   std::uint64_t(b[6]) << 16 | std::uint64_t(b[7]) << 24;
        at += 8 + size;
        if (static_cast<long long>(readAt(at, b, 4)) != 4)
            return Packing::unrecognised;
        if (isZstdFrame(b))
            return Packing::zstd;
    }
    return Packing::unrecognised;
}

// The same for bytes in memory (the first bytes of a file, or all of it).
inline Packing packingOf(const unsigned char* bytes, std::size_t size)
{
    return packingOf([&](std::uint64_t offset, unsigned char* buffer, std::size_t wanted) {
        if (offset >= size)
            return 0LL;
        const std::size_t n = size - offset < wanted ? std::size_t(size - offset) : wanted;
        for (std::size_t i = 0; i < n; ++i)
            buffer[i] = bytes[offset + i];
        return static_cast<long long>(n);
    });
}

// The name the writer's decompress= takes and the tools go by; empty for none and unrecognised.
inline const char* toolName(Packing packing)
{
    switch (packing) {
    case Packing::gzip:
        return "gzip";
    case Packing::xz:
        return "xz";
    case Packing::zstd:
        return "zstd";
    case Packing::bzip2:
        return "bzip2";
    case Packing::none:
    case Packing::unrecognised:
        break;
    }
    return "";
}

} // namespace ImageCompressionMagic
