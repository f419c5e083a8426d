/*
 * Decides an image's format class from two sources in turn: recognised compression bytes at its
 * start settle the matter, and only without them does the file extension count.
 */
#include "Models/DiskImageFormatKind.h"

#include "Models/ImageCompression.h"

#include <QFileInfo>
#include <QUrl>

namespace DiskImageFormat {

DiskImageFormatKind detect(const QString& path, const QByteArray& headerBytes)
{
    if (ImageCompressionFacts::detect(headerBytes) != ImageCompression::none)
        return DiskImageFormatKind::compressedArchive;
    const QString local = path.startsWith(QLatin1String("file:")) ? QUrl(path).toLocalFile() : path;
    // The text after the last dot of the last path component ("" when there is none).
    const QString name = local.section(QLatin1Char('/'), -1);
    // Searching the last component alone keeps a dotted folder out of it: "/v1.2/disk" has no
    // extension and gives unknown, while "disk.img.XZ" yields "xz" and so compressedArchive.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (ext == u"iso" || ext == u"cdr")
        return DiskImageFormatKind::iso9660;
    if (ext == u"img" || ext == u"raw" || ext == u"bin")
        return DiskImageFormatKind::rawImage;
    if (ext == u"dmg")
        return DiskImageFormatKind::appleDMG;
    if (ext == u"gz" || ext == u"xz" || ext == u"bz2" || ext == u"zst")
        return DiskImageFormatKind::compressedArchive;
    return DiskImageFormatKind::unknown;
}

} // namespace DiskImageFormat
