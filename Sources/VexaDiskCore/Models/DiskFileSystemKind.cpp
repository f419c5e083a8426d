/*
 * Maps a free-form file-system text to a family by searching its lower-cased form for known
 * fragments, the first hit in the table deciding.
 */
#include "DiskFileSystemKind.h"

DiskFileSystemKind detectDiskFileSystemKind(const QString& text)
{
    struct Rule {
        const char16_t* needle;
        DiskFileSystemKind result;
    };
    // Order matters: "exfat" before "fat", "msdos" before "fat".
    static constexpr Rule rules[] = {
        {u"apfs", DiskFileSystemKind::apfs},      {u"exfat", DiskFileSystemKind::exFAT},
        {u"msdos", DiskFileSystemKind::fat32},    {u"fat", DiskFileSystemKind::fat32},
        {u"ntfs", DiskFileSystemKind::ntfs},      {u"hfs", DiskFileSystemKind::hfsPlus},
        {u"udf", DiskFileSystemKind::udfIso},     {u"cd9660", DiskFileSystemKind::udfIso},
        {u"iso", DiskFileSystemKind::udfIso},     {u"ext", DiskFileSystemKind::linuxExt},
        {u"btrfs", DiskFileSystemKind::linuxExt}, {u"xfs", DiskFileSystemKind::linuxExt},
        {u"f2fs", DiskFileSystemKind::linuxExt},
    };
    const QString lowered = text.toLower();
    // A substring is enough, so "vfat" and "FAT32" both give fat32 and "ext4" gives linuxExt; an
    // empty text matches nothing and ends as unknown.
    for (const Rule& rule : rules)
        if (lowered.contains(QStringView(rule.needle)))
            return rule.result;
    return DiskFileSystemKind::unknown;
}
