/*
 * Holds the description of a chosen image, compares its computed SHA-256 with the expected one,
 * and converts it to and from JSON. In memory the image is a plain file path, while the JSON
 * carries a file URL; toJson and fromJson translate between the two. Reading is strict: a missing
 * or mistyped required value rejects the whole object rather than yielding a partly filled one.
 */
#include "Models/FlashImageInfo.h"

#include "Utilities/VexaPathBytes.h"

#include <QUrl>
#include <algorithm>

// Inside each initializer's parentheses the name means the parameter, not the member. A negative
// size becomes 0.
FlashImageInfo::FlashImageInfo(QString url, QString fileName, qint64 sizeBytes,
                               DiskImageFormatKind format, std::optional<QString> sha256Hex,
                               std::optional<QString> expectedSHA256)
    : url(std::move(url)), fileName(std::move(fileName)), sizeBytes(std::max<qint64>(0, sizeBytes)),
      format(format), sha256Hex(std::move(sha256Hex)), expectedSHA256(std::move(expectedSHA256))
{
}

// A digest of only whitespace counts as absent, and the computed digest is tested first, so an
// expected value alone still gives notComputed.
ChecksumMatchStatus FlashImageInfo::checksumStatus() const
{
    const QString digest = sha256Hex ? sha256Hex->trimmed() : QString();
    if (digest.isEmpty())
        return ChecksumMatchStatus::notComputed;
    const QString expected = expectedSHA256 ? expectedSHA256->trimmed() : QString();
    if (expected.isEmpty())
        return ChecksumMatchStatus::computedOnly;
    // Hex digits may come in either case, so "AB12" matches "ab12".
    return digest.toLower() == expected.toLower() ? ChecksumMatchStatus::matched
                                                  : ChecksumMatchStatus::mismatch;
}

QJsonObject FlashImageInfo::toJson() const
{
    // JSON numbers are doubles here, so sizes are exact up to 2^53 bytes. The optional digests are
    // left out when unset, which fromJson reads back as unset.
    QJsonObject json{{QStringLiteral("url"), vexaFileUrl(url).toString()},
                     {QStringLiteral("fileName"), fileName},
                     {QStringLiteral("sizeBytes"), double(sizeBytes)},
                     {QStringLiteral("format"), rawValue(format)}};
    if (sha256Hex)
        json.insert(QStringLiteral("sha256Hex"), *sha256Hex);
    if (expectedSHA256)
        json.insert(QStringLiteral("expectedSHA256"), *expectedSHA256);
    return json;
}

std::optional<FlashImageInfo> FlashImageInfo::fromJson(const QJsonObject& json)
{
    const auto url = json.value(QStringLiteral("url"));
    const auto fileName = json.value(QStringLiteral("fileName"));
    const auto size = json.value(QStringLiteral("sizeBytes"));
    const auto format =
        fromRawValue<DiskImageFormatKind>(json.value(QStringLiteral("format")).toString());
    if (!url.isString() || !fileName.isString() || !size.isDouble() || !format)
        return std::nullopt;
    const double sizeValue = size.toDouble();
    // Rejects fractions: 1.5 converts to 1, which differs from 1.5.
    if (sizeValue != double(qint64(sizeValue)))
        return std::nullopt;
    const QUrl parsed(url.toString());
    if (!parsed.isLocalFile())
        return std::nullopt;
    FlashImageInfo info;
    info.url = vexaLocalFilePath(parsed);
    info.fileName = fileName.toString();
    info.sizeBytes = qint64(sizeValue); // stored as written, without the clamp
    info.format = *format;
    // Each pair ties a key to the member it fills. An absent or null value leaves the member
    // unset, while another type, such as a number, rejects the object.
    for (auto [key, field] : {std::pair{QStringLiteral("sha256Hex"), &info.sha256Hex},
                              std::pair{QStringLiteral("expectedSHA256"), &info.expectedSHA256}}) {
        const auto value = json.value(key);
        if (value.isString())
            *field = value.toString();
        else if (!value.isUndefined() && !value.isNull())
            return std::nullopt;
    }
    return info;
}
