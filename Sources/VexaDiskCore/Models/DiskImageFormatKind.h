#pragma once

#include "Utilities/VexaEnum.h"

#include <QByteArray>
#include <QString>

// Format class of a source image; the raw value is its display text.
enum class DiskImageFormatKind { iso9660, rawImage, appleDMG, compressedArchive, unknown };

template <> struct VexaEnumTraits<DiskImageFormatKind> {
    static constexpr std::array entries{
        VexaEnumEntry{DiskImageFormatKind::iso9660, u"ISO 9660 / Bootable"},
        VexaEnumEntry{DiskImageFormatKind::rawImage, u"Raw IMG / Disk Image"},
        VexaEnumEntry{DiskImageFormatKind::appleDMG, u"macOS DMG"},
        VexaEnumEntry{DiskImageFormatKind::compressedArchive, u"Compressed Image"},
        VexaEnumEntry{DiskImageFormatKind::unknown, u"Binary Image"},
    };
};

namespace DiskImageFormat {
// Classifies an image by its first bytes (gzip, xz, zstd and bzip2 magic) and otherwise by the extension
// of its path. `path` is a file path or a file URL text.
DiskImageFormatKind detect(const QString& path, const QByteArray& headerBytes);
} // namespace DiskImageFormat
