/*
 * Brings a vault request within bounds and derives the path of its container file from the name,
 * the type's extension and the destination folder, without touching the disk.
 */
#include "Models/DiskVaultSpec.h"

#include "Localization/VexaText.h"

#include <QDir>
#include <algorithm>

namespace DiskVaultTypes {

QString fileExtension(DiskVaultType)
{
    // Both kinds are LUKS2 container files: the name the desktop knows for a raw image file.
    return QStringLiteral("img");
}

QString displayName(DiskVaultType type, std::optional<VexaLanguage> language)
{
    return type == DiskVaultType::sparseBundle
               ? vexaText(QStringLiteral("LUKS2 Sparse File (Dynamic)"),
                          QStringLiteral("LUKS2 Seyrek Dosya (Dinamik)"), {}, language)
               : vexaText(QStringLiteral("Fixed LUKS2 File"),
                          QStringLiteral("Sabit Boyutlu LUKS2 Dosyası"), {}, language);
}

} // namespace DiskVaultTypes

// An out-of-range size is changed silently: 0 becomes 1 and 5000 becomes 4096. The fields are
// public, so a later write to sizeGB is not clamped.
DiskVaultSpec::DiskVaultSpec(QString volumeName, QString destinationDirectory, int sizeGB,
                             DiskVaultType vaultType, DiskVaultEncryption encryption,
                             bool caseSensitive)
    : volumeName(std::move(volumeName)), destinationDirectory(std::move(destinationDirectory)),
      sizeGB(std::clamp(sizeGB, 1, 4096)), vaultType(vaultType), encryption(encryption),
      caseSensitive(caseSensitive)
{
}

QString DiskVaultSpec::outputURL() const
{
    QString name = volumeName.trimmed();
    // QDir::filePath returns an absolute name as it is, so a "/" left in could lead out of the
    // folder; "/tmp/x" becomes "-tmp-x.img" inside it.
    name.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(':'), QLatin1Char('-'));
    if (name.isEmpty())
        name = QStringLiteral("VexaVault");
    name += QLatin1Char('.') + DiskVaultTypes::fileExtension(vaultType);
    return QDir(destinationDirectory).filePath(name);
}
