#pragma once

#include "Models/DiskImageFormatKind.h"
#include "Models/ImageCompression.h"

#include <QJsonObject>
#include <QString>
#include <optional>

enum class ChecksumMatchStatus { notComputed, computedOnly, matched, mismatch };

template <> struct VexaEnumTraits<ChecksumMatchStatus> {
    static constexpr std::array entries{
        VexaEnumEntry{ChecksumMatchStatus::notComputed, u"notComputed"},
        VexaEnumEntry{ChecksumMatchStatus::computedOnly, u"computedOnly"},
        VexaEnumEntry{ChecksumMatchStatus::matched, u"matched"},
        VexaEnumEntry{ChecksumMatchStatus::mismatch, u"mismatch"},
    };
};

// A source image chosen for flashing. `url` is the image's file path.
struct FlashImageInfo {
    QString url;
    QString fileName;
    qint64 sizeBytes = 0;
    DiskImageFormatKind format = DiskImageFormatKind::unknown;
    std::optional<QString> sha256Hex;
    std::optional<QString> expectedSHA256;
    // How the file is packed, and the size of what is written onto the disk as far as the
    // format records it (ImageCompressionFacts::unpackedSize). Read from the file by the flash
    // engine; not part of the stored form.
    ImageCompression compression = ImageCompression::none;
    std::optional<qint64> unpackedSizeBytes;

    FlashImageInfo() = default;
    FlashImageInfo(QString url, QString fileName, qint64 sizeBytes, DiskImageFormatKind format,
                   std::optional<QString> sha256Hex = std::nullopt,
                   std::optional<QString> expectedSHA256 = std::nullopt);

    QString id() const { return url; }
    ChecksumMatchStatus checksumStatus() const;

    QJsonObject toJson() const;
    static std::optional<FlashImageInfo> fromJson(const QJsonObject& json);

    friend bool operator==(const FlashImageInfo&, const FlashImageInfo&) = default;
};
