/*
 * Collects the square size folders of an icon theme directory, up to the size limit, into one
 * QIcon, adding only files that exist.
 */
#include "App/DiskWindowIcon.h"

#include <QDir>

namespace DiskWindowIcon {

int sideOfSizeFolder(const QString& name)
{
    const qsizetype x = name.indexOf(u'x');
    // No x, a leading x or a second one ("scalable", "x48", "48x48x2") gives 0.
    if (x <= 0 || name.indexOf(u'x', x + 1) >= 0)
        return 0;
    bool wideOk = false;
    bool highOk = false;
    const int wide = name.left(x).toInt(&wideOk);
    const int high = name.mid(x + 1).toInt(&highOk);
    // "48x32" gives 0; the sign test also stops "-5x-5", which parses as equal sides.
    return wideOk && highOk && wide == high && wide > 0 ? wide : 0;
}

QIcon fromThemeFolder(const QString& hicolorDir, const QString& fileName)
{
    QIcon icon;
    const QDir dir(hicolorDir);
    for (const QString& folder : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const int side = sideOfSizeFolder(folder);
        if (side == 0 || side > windowIconLargestSide)
            continue;
        const QString file = dir.filePath(folder + QStringLiteral("/apps/") + fileName);
        if (QFileInfo::exists(file))
            icon.addFile(file, QSize(side, side));
    }
    // Still null when no folder held a fitting file.
    return icon;
}

} // namespace DiskWindowIcon
