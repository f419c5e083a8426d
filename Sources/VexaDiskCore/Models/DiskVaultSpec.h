#pragma once

#include "Localization/VexaLanguage.h"
#include "Utilities/VexaEnum.h"

#include <QString>
#include <optional>

// Container kind of a vault; the raw value is also the disk-image tool's image type. Either
// way the vault is a LUKS2 container file: a sparse one, or one allocated in full.
enum class DiskVaultType { sparseBundle, udifDMG };

template <> struct VexaEnumTraits<DiskVaultType> {
    static constexpr std::array entries{
        VexaEnumEntry{DiskVaultType::sparseBundle, u"SPARSEBUNDLE"},
        VexaEnumEntry{DiskVaultType::udifDMG, u"UDRW"},
    };
};

namespace DiskVaultTypes {
// "img" for both kinds (older vaults named .sparsebundle or .dmg still open).
QString fileExtension(DiskVaultType type);
// In `language` (the current one when none is given).
QString displayName(DiskVaultType type, std::optional<VexaLanguage> language = std::nullopt);
} // namespace DiskVaultTypes

// Cipher strength; the raw value is also the tool's encryption argument.
enum class DiskVaultEncryption { aes256, aes128 };

template <> struct VexaEnumTraits<DiskVaultEncryption> {
    static constexpr std::array entries{
        VexaEnumEntry{DiskVaultEncryption::aes256, u"AES-256"},
        VexaEnumEntry{DiskVaultEncryption::aes128, u"AES-128"},
    };
};

// A vault to create. The size is kept within 1...4096 GB.
struct DiskVaultSpec {
    QString volumeName;
    QString destinationDirectory;
    int sizeGB = 1;
    DiskVaultType vaultType = DiskVaultType::sparseBundle;
    DiskVaultEncryption encryption = DiskVaultEncryption::aes256;
    bool caseSensitive = false;

    DiskVaultSpec(QString volumeName, QString destinationDirectory, int sizeGB,
                  DiskVaultType vaultType, DiskVaultEncryption encryption, bool caseSensitive);

    // The file the vault is created as: the trimmed name with "/" and ":" replaced by "-"
    // ("VexaVault" when empty), plus the type's extension, inside the destination folder.
    QString outputURL() const;

    friend bool operator==(const DiskVaultSpec&, const DiskVaultSpec&) = default;
};
