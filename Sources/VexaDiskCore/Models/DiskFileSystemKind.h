#pragma once

#include "Utilities/VexaEnum.h"

#include <QString>

// The file-system families the app tells apart. The raw values are the labels and JSON texts.
enum class DiskFileSystemKind { apfs, exFAT, fat32, ntfs, hfsPlus, udfIso, linuxExt, unknown };

template <> struct VexaEnumTraits<DiskFileSystemKind> {
    static constexpr std::array entries{
        VexaEnumEntry{DiskFileSystemKind::apfs, u"APFS"},
        VexaEnumEntry{DiskFileSystemKind::exFAT, u"ExFAT"},
        VexaEnumEntry{DiskFileSystemKind::fat32, u"FAT32"},
        VexaEnumEntry{DiskFileSystemKind::ntfs, u"NTFS"},
        VexaEnumEntry{DiskFileSystemKind::hfsPlus, u"HFS+"},
        VexaEnumEntry{DiskFileSystemKind::udfIso, u"UDF/ISO"},
        VexaEnumEntry{DiskFileSystemKind::linuxExt, u"Linux"},
        VexaEnumEntry{DiskFileSystemKind::unknown, u"Other"},
    };
};

// Classifies a file-system name, type or partition content text.
DiskFileSystemKind detectDiskFileSystemKind(const QString& text);

inline size_t qHash(DiskFileSystemKind value, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(value), seed);
}
