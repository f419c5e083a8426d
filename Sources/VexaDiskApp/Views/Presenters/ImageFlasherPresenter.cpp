/*
 * Turns the state of an image flash into the strings, tones and flags that a screen and its
 * confirmation step display. The functions keep no state: facts come in as arguments and values go
 * back. The rules for a target come from ImageFlashEngine; verdict() adds the wait for a detach,
 * and flashButton() builds on that verdict, so the button and the displayed reasons follow one
 * decision. Wording for a waiting drive comes from DrivesOverviewPresenter through
 * detachWaitText(), which keeps both screens in the same words.
 */
#include "Views/Presenters/ImageFlasherPresenter.h"

#include "Localization/VexaText.h"
#include "Models/DiskPersonName.h"
#include "Utilities/VexaByteFormatter.h"
#include "Utilities/VexaShownText.h"
#include "Views/Presenters/DrivesOverviewPresenter.h"

#include <QRegularExpression>
#include <cmath>

using namespace Qt::StringLiterals;

namespace ImageFlasherPresenter {

namespace {

// Both literals are read as UTF-8, which the Turkish letters need. It suits fixed sentences only;
// texts with a name or size in them call vexaText directly.
QString text(const char* en, const char* tr, VexaLanguage language)
{
    return vexaText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
}

} // namespace

QString formatLabel(DiskImageFormatKind format)
{
    switch (format) {
    case DiskImageFormatKind::iso9660:
        return QStringLiteral("ISO 9660 / Bootable");
    case DiskImageFormatKind::rawImage:
        return QStringLiteral("Raw IMG / Disk Image");
    case DiskImageFormatKind::appleDMG:
        return QStringLiteral("macOS DMG");
    case DiskImageFormatKind::compressedArchive:
        return QStringLiteral("Compressed Image");
    case DiskImageFormatKind::unknown:
        // Leaves the switch for the shared return below, so a value that matches no case also gets
        // the generic label instead of running off the end.
        break;
    }
    return QStringLiteral("Binary Image");
}

QString imageFactsLine(const FlashImageInfo& image)
{
    const QString separator = QStringLiteral(" · ");
    return formatLabel(image.format) + separator + VexaByteFormatter::format(image.sizeBytes) +
           separator + vexaShownText(image.url);
}

QString imageNameLine(const FlashImageInfo& image)
{
    return vexaShownText(image.fileName);
}

QString compressionLine(const FlashImageInfo& image, VexaLanguage language)
{
    if (image.compression == ImageCompression::none)
        return {};
    const QString name = rawValue(image.compression);
    // A packed image may not record its unpacked size, so this test must come before the
    // dereference below.
    if (!image.unpackedSizeBytes)
        return vexaText(name + u" compressed · unpacked while writing (size not recorded)"_s,
                        name + u" sıkıştırılmış · yazılırken açılır (boyutu kayıtlı değil)"_s, {},
                        language);
    const QString size = VexaByteFormatter::format(*image.unpackedSizeBytes);
    return vexaText(name + u" compressed · unpacked while writing: "_s + size,
                    name + u" sıkıştırılmış · yazılırken açılır: "_s + size, {}, language);
}

QString hashProgressText(double progress)
{
    // Truncating keeps 100% back until the work is complete: 0.999 gives 99.9 and then 99, where
    // rounding would give 100. The value is not held to a range, so 1.5 would read 150%.
    double percent = std::trunc(progress * 100);
    // NaN or infinity has no integer value and converting it to qint64 is undefined behaviour, so
    // it is shown as 0%.
    if (!std::isfinite(percent))
        percent = 0;
    return QStringLiteral("SHA-256 ") + QString::number(static_cast<qint64>(percent)) +
           QLatin1Char('%');
}

ChecksumPill checksumPill(ChecksumMatchStatus status, VexaLanguage language)
{
    switch (status) {
    case ChecksumMatchStatus::matched:
        return {text("SHA-256 MATCHED", "SHA-256 EŞLEŞTİ", language), Tone::success};
    case ChecksumMatchStatus::mismatch:
        return {text("CHECKSUM MISMATCH", "ÖZET UYUŞMUYOR", language), Tone::danger};
    case ChecksumMatchStatus::computedOnly:
    case ChecksumMatchStatus::notComputed:
        break;
    }
    return {QStringLiteral("SHA-256 OK"), Tone::accent};
}

QStringList blockingReasons(const FlashSafetyAssessment& assessment, VexaLanguage language)
{
    return language == VexaLanguage::tr ? assessment.blockingReasonsTR
                                        : assessment.blockingReasonsEN;
}

std::optional<FlashSafetyAssessment> verdict(const std::optional<PhysicalDiskInfo>& target,
                                             const std::optional<FlashImageInfo>& image,
                                             const std::optional<QString>& detachWait)
{
    if (!target)
        return std::nullopt;
    FlashSafetyAssessment assessment = ImageFlashEngine::validateFlashTarget(*target, image);
    // Being set is what counts, not the text: an empty string means a waiting drive whose holders
    // are unknown, and it refuses the target too. The reason goes in front of both language lists,
    // ahead of those the engine gave, so blockingReasons() leads with it in either language.
    if (detachWait) {
        assessment.isSafeToFlash = false;
        assessment.blockingReasonsEN.prepend(detachWaitText(detachWait, VexaLanguage::en));
        assessment.blockingReasonsTR.prepend(detachWaitText(detachWait, VexaLanguage::tr));
    }
    return assessment;
}

FlashButton flashButton(const FlashFacts& facts, VexaLanguage language)
{
    FlashButton button;
    if (facts.isFlashing) {
        button.isBusy = true;
        button.text = text("Flashing…", "Yazdırılıyor…", language);
    } else {
        button.symbol = QStringLiteral("flame.fill");
        button.text = facts.dryRun
                          ? text("Run Safety Dry-Run", "Güvenlik Kuru Çalıştırması", language)
                          : text("Flash to USB Drive…", "USB Diske Yazdır…", language);
    }
    // The order matters: verdict() returns nothing without a target, so facts.target must be
    // tested before its result is dereferenced. A dry run gets past an install refusal but not
    // past a refused target.
    button.isEnabled =
        facts.image && facts.target &&
        verdict(facts.target, facts.image, facts.targetDetachWait)->isSafeToFlash &&
        !facts.isFlashing &&
        (facts.dryRun || facts.installRefusal == ImageFlashEngine::InstallRefusal::none);
    return button;
}

QStringList installReasons(const FlashFacts& facts, const ImageFlashEngine::Tools& tools,
                           VexaLanguage language)
{
    if (facts.dryRun || facts.installRefusal == ImageFlashEngine::InstallRefusal::none)
        return {};
    return {ImageFlashEngine::installRefusalText(facts.installRefusal, tools, language)};
}

// The size is sizeBytes for a packed image too; the unpacked size appears only in
// compressionLine().
QString confirmationImageLine(const FlashImageInfo& image)
{
    return QStringLiteral("Image: ") + vexaShownText(image.fileName) + QStringLiteral(" (") +
           VexaByteFormatter::format(image.sizeBytes) + QLatin1Char(')');
}

QString confirmationTargetLine(const PhysicalDiskInfo& target)
{
    return QStringLiteral("Target: ") + vexaShownText(target.displayTitle()) +
           QStringLiteral(" (") + target.blockDevicePath() + QStringLiteral(" · ") +
           VexaByteFormatter::format(target.sizeBytes) + QLatin1Char(')');
}

QString confirmationPlaceholder(const QString& identifier, VexaLanguage language,
                                const std::optional<QString>& node)
{
    // An empty node counts as none, otherwise the prompt would offer a blank as the second choice.
    if (node && !node->isEmpty())
        return vexaText(QStringLiteral("Type ") + identifier + QStringLiteral(" or ") + *node +
                            QStringLiteral(" to unlock flashing…"),
                        QStringLiteral("Yazdırmayı açmak için ") + identifier +
                            QStringLiteral(" ya da ") + *node + QStringLiteral(" yazın…"),
                        {}, language);
    return vexaText(QStringLiteral("Type ") + identifier + QStringLiteral(" to unlock flashing…"),
                    QStringLiteral("Yazdırmayı açmak için ") + identifier +
                        QStringLiteral(" yazın…"),
                    {}, language);
}

// The comparison itself is left to the disk's isNamedByTypedText(). Without a target nothing typed
// can match, so the result is false.
bool isConfirmEnabled(const QString& typed, const std::optional<PhysicalDiskInfo>& target,
                      bool isFlashing)
{
    return target && !isFlashing && target->isNamedByTypedText(typed);
}

ConfirmationContent confirmationContent(bool hasImage, bool hasTarget, bool targetDeparted)
{
    ConfirmationContent content;
    // Details need a target and the notice needs its absence, so the two cannot show together.
    // With a target present, targetDeparted is ignored; with neither image nor target and no
    // departure, all three flags stay false.
    content.showsDetails = hasImage && hasTarget;
    content.showsDepartedNotice = targetDeparted && !hasTarget;
    content.showsConfirmButton = content.showsDetails || content.showsDepartedNotice;
    return content;
}

QString departedTargetNotice(const PhysicalDiskInfo& departed, VexaLanguage language)
{
    const QString name = vexaShownText(DiskPersonName::of(departed));
    return vexaText(name + u" is no longer connected, so nothing can be written to it. Choose "
                           u"the target again once it is back."_s,
                    name + u" artık bağlı değil, bu yüzden ona hiçbir şey yazılamaz. Yeniden "
                           u"takıldığında hedefi yeniden seçin."_s,
                    {}, language);
}

// An unset value gives an empty text, while a set but empty one still gives the waiting sentence,
// with no holders named.
QString detachWaitText(const std::optional<QString>& detachWait, VexaLanguage language)
{
    return detachWait ? DrivesOverviewPresenter::waitingToDetachText(*detachWait, language)
                      : QString();
}

// For the identifier disk4, "disk4 was" is replaced. "disk4s1" is not, because a word character
// follows, and "/dev/disk4" is not, because a slash precedes. The identifier is escaped so that
// its characters match literally.
QString flashLogText(const QString& output, const PhysicalDiskInfo& target)
{
    // With an empty identifier the pattern would be the two lookarounds alone, which match between
    // characters, and the drive's name would be inserted throughout the log.
    if (target.id.isEmpty())
        return output;
    // The identifier as a word of its own: not a part of a longer one, nor of a path.
    const QRegularExpression identifier(u"(?<![\\w/])"_s + QRegularExpression::escape(target.id) +
                                        u"(?!\\w)"_s);
    // replace() edits in place, so it works on a copy and the caller's output keeps the
    // identifiers.
    QString text = output;
    return text.replace(identifier, DiskPersonName::of(target));
}

} // namespace ImageFlasherPresenter
