#include "Models/DiskVaultSpec.h"

#include <QDir>
#include <algorithm>

namespace DiskVaultTypes {

QString fileExtension(DiskVaultType type)
{
    return type == DiskVaultType::sparseBundle ? QStringLiteral("sparsebundle")
                                               : QStringLiteral("dmg");
}

QString displayName(DiskVaultType type)
{
    return type == DiskVaultType::sparseBundle ? QStringLiteral("LUKS2 Sparse File (Dynamic)")
                                               : QStringLiteral("Fixed LUKS2 File");
}

} // namespace DiskVaultTypes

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
    name.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(':'), QLatin1Char('-'));
    if (name.isEmpty())
        name = QStringLiteral("VexaVault");
    name += QLatin1Char('.') + DiskVaultTypes::fileExtension(vaultType);
    return QDir(destinationDirectory).filePath(name);
}
