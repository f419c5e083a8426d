#pragma once

// How a file is packed, told from its first bytes: the one rule that the app's image loading
// and the root-side writer (which has no Qt) both apply. Plain C++, header only.

#include <cstddef>
#include <cstdint>

namespace ImageCompressionMagic {

// The packings from gzip to bzip2 are unpacked on the way to the disk. Those from lz4 to
// zstdLegacy (zstd's formats before 0.8) are known by their magic but cannot be unpacked here:
// such a file is refused, unpacked neither nor written as it is. `unrecognised`: the file
// begins as packed data does (a skippable frame) but what follows names no packing known here,
// or cannot be read; refused too.
enum class Packing {
    none,
    gzip,
    xz,
    zstd,
    bzip2,
    lz4,
    lzma,
    compress,
    zip,
    sevenZip,
    zstdLegacy,
    unrecognised
};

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

// lz4's frame (0x184D2204) and its legacy frame (0x184C2102). lz4 writes the same skippable
// frames as zstd.
inline bool isLz4Frame(const unsigned char* b)
{
    return (b[0] == 0x04 && b[1] == 0x22 && b[2] == 0x4D && b[3] == 0x18) ||
           (b[0] == 0x02 && b[1] == 0x21 && b[2] == 0x4C && b[3] == 0x18);
}

// The 13-byte header of lzma's own format (.lzma, "lzma-alone"), which has no magic: the
// properties byte 0x5D (what every lzma level writes), a little-endian dictionary size of at
// least 64 KiB that is 2^n or 2^n + 2^(n-1) (the sizes its decoders take), and the unpacked
// size, little-endian: unknown (all bits set) or below 2^38. So a disk image beginning with
// 0x5D and zeros is taken for lzma only where the next ten bytes say so too.
inline bool isLzmaAloneHeader(const unsigned char* b)
{
    if (b[0] != 0x5D || b[1] != 0x00 || b[2] != 0x00)
        return false;
    const std::uint32_t dict = std::uint32_t(b[3]) << 16 | std::uint32_t(b[4]) << 24;
    if (dict == 0)
        return false;
    const std::uint32_t low = dict & (~dict + 1); // the lowest bit set
    if (dict != low && dict != low + (low << 1))
        return false;
    bool unknownSize = true;
    for (int i = 5; i < 13; ++i)
        unknownSize = unknownSize && b[i] == 0xFF;
    // Below 2^38: bytes 10 to 12 zero, byte 9 below 0x40.
    return unknownSize || (b[9] < 0x40 && b[10] == 0 && b[11] == 0 && b[12] == 0);
}

// The packing of a file whose bytes `readAt(offset, buffer, size)` reads (returning the count
// read, less at the end of the file, or a negative number on an error). Fewer than 4 bytes are
// no packed file whatever they start with. Leading skippable frames are stepped over, at most
// 64 of them: a zstd frame after them makes a zstd file, anything else (another magic, garbage,
// the end of the file) makes it unrecognised.
template <typename ReadAt> Packing packingOf(ReadAt&& readAt)
{
    unsigned char b[16] = {};
    const long long got = static_cast<long long>(readAt(0, b, 13));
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
    if (isLz4Frame(b))
        return Packing::lz4;
    if (got >= 13 && isLzmaAloneHeader(b))
        return Packing::lzma;
    // compress's .Z: its flags byte keeps bits 5 and 6 clear and allows 9 to 16 bits a code.
    if (b[0] == 0x1F && b[1] == 0x9D && (b[2] & 0x60) == 0 && (b[2] & 0x1F) >= 9 &&
        (b[2] & 0x1F) <= 16)
        return Packing::compress;
    if (b[0] == 'P' && b[1] == 'K' && b[2] == 0x03 && b[3] == 0x04)
        return Packing::zip;
    if (got >= 6 && b[0] == '7' && b[1] == 'z' && b[2] == 0xBC && b[3] == 0xAF && b[4] == 0x27 &&
        b[5] == 0x1C)
        return Packing::sevenZip;
    // zstd before 0.8: 0xFD2FB51E (0.1) and 0xFD2FB521 to 0xFD2FB527.
    if ((b[0] == 0x1E || (b[0] >= 0x21 && b[0] <= 0x27)) && b[1] == 0xB5 && b[2] == 0x2F &&
        b[3] == 0xFD)
        return Packing::zstdLegacy;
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
        if (isLz4Frame(b))
            return Packing::lz4;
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

// Whether the file is packed in a way that is unpacked on the way to the disk.
inline bool canUnpack(Packing packing)
{
    return packing == Packing::gzip || packing == Packing::xz || packing == Packing::zstd ||
           packing == Packing::bzip2;
}

// The name the writer's decompress= takes and the tools go by for a packing it unpacks, the
// packing's usual name for one it cannot; empty for none and unrecognised.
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
    case Packing::lz4:
        return "lz4";
    case Packing::lzma:
        return "lzma";
    case Packing::compress:
        return "compress (.Z)";
    case Packing::zip:
        return "zip";
    case Packing::sevenZip:
        return "7z";
    case Packing::zstdLegacy:
        return "zstd of a version before 0.8";
    case Packing::none:
    case Packing::unrecognised:
        break;
    }
    return "";
}

} // namespace ImageCompressionMagic
