#pragma once

#include "Utilities/VexaEnum.h"

#include <QByteArray>
#include <QString>
#include <optional>

class FlashImageFile;
class VexaProcessCancellation;
// The shared packing rule (ImageCompressionMagic.h) stays out of this header: the engines
// include it where they look at a packing.
namespace ImageCompressionMagic {
enum class Packing;
}

// How a source image is packed. Raw values are the names the flash writer takes after
// "decompress=" (and the tools' own names).
enum class ImageCompression { none, gzip, xz, zstd, bzip2 };

template <> struct VexaEnumTraits<ImageCompression> {
    static constexpr std::array entries{
        VexaEnumEntry{ImageCompression::none, u"none"},
        VexaEnumEntry{ImageCompression::gzip, u"gzip"},
        VexaEnumEntry{ImageCompression::xz, u"xz"},
        VexaEnumEntry{ImageCompression::zstd, u"zstd"},
        VexaEnumEntry{ImageCompression::bzip2, u"bzip2"},
    };
};

namespace ImageCompressionFacts {
// The packing named by the first bytes of a file (its magic), whatever its name says, by the
// rule the writer applies too (ImageCompressionMagic): zstd data may begin with skippable
// frames (pzstd writes one). Nothing when the bytes name a packing that is not unpacked here
// (lz4, zip, ...: packingOf says which), or begin as packed data does but name no packing known
// here (a skippable frame followed by anything but a zstd or lz4 frame): such a file can be
// neither unpacked nor written as it is.
std::optional<ImageCompression> detect(const QByteArray& headerBytes);
// The same for an open file, read from its start as far as its leading skippable frames reach.
std::optional<ImageCompression> detect(const FlashImageFile& file);
// The packing of an open file as the shared rule names it, also one that is not unpacked here.
ImageCompressionMagic::Packing packingOf(const FlashImageFile& file);

// The number of bytes the unpacked stream of the file at `path` has at least, as far as the
// format records it without unpacking:
// - xz: the sum of every stream's index (exact);
// - zstd: the sum of every frame's content size (exact; nothing when a frame leaves it out);
// - gzip: the sum of every member, found by unpacking them (the trailer keeps only the size
//   modulo 2^32 of its own member): only for files of up to 64 MiB that unpack to at most
//   4 GiB; zeros after the last member are padding, other bytes after it make it unknown;
// - bzip2 records no size: nothing.
// For `none` the file's size. Nothing when the file cannot be read, is no regular file
// (FlashImageFile) or is not well formed; the reading always ends, whatever the file holds.
// Nothing too once `cancellation` is cancelled: the walks over a file's streams and frames look
// at it before every read.
std::optional<qint64> unpackedSize(const QString& path, ImageCompression compression,
                                   const VexaProcessCancellation* cancellation = nullptr);
} // namespace ImageCompressionFacts
