#include "DiskOperationError.h"

#include "Localization/VexaText.h"
#include "Utilities/VexaByteFormatter.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

DiskOperationError DiskOperationError::invalidDiskIdentifier(const QString& identifier)
{
    DiskOperationError e(Case::invalidDiskIdentifier);
    e.identifier_ = identifier;
    return e;
}

DiskOperationError DiskOperationError::ejectFailed(const QString& identifier, const QString& reason,
                                                   bool busy)
{
    DiskOperationError e(Case::ejectFailed);
    e.identifier_ = identifier;
    e.text_ = reason;
    e.busy_ = busy;
    return e;
}

DiskOperationError DiskOperationError::mountFailed(const QString& identifier, const QString& reason,
                                                   bool busy)
{
    DiskOperationError e(Case::mountFailed);
    e.identifier_ = identifier;
    e.text_ = reason;
    e.busy_ = busy;
    return e;
}

DiskOperationError DiskOperationError::unsafeFlashTarget(const QStringList& reasons)
{
    DiskOperationError e(Case::unsafeFlashTarget);
    e.reasons_ = reasons;
    return e;
}

DiskOperationError DiskOperationError::insufficientDiskSpace(qint64 requiredBytes,
                                                             qint64 availableBytes)
{
    DiskOperationError e(Case::insufficientDiskSpace);
    e.requiredBytes_ = requiredBytes;
    e.availableBytes_ = availableBytes;
    return e;
}

DiskOperationError DiskOperationError::vaultOperationFailed(const QString& message)
{
    DiskOperationError e(Case::vaultOperationFailed);
    e.text_ = message;
    return e;
}

DiskOperationError DiskOperationError::ejectDeferred(const QString& identifier,
                                                     const QString& holders)
{
    DiskOperationError e(Case::ejectDeferred);
    e.identifier_ = identifier;
    e.text_ = holders;
    return e;
}

DiskOperationError::Cause DiskOperationError::causeOfReason(const QString& reason)
{
    // The disk tool words these causes in fixed forms: "Not authorized…", "Unable to find
    // disk…". Busy is its exit status, not a word of the reason.
    if (reason.startsWith(u"Not authorized"_s, Qt::CaseInsensitive))
        return Cause::notAuthorized;
    if (reason.startsWith(u"Unable to find disk"_s, Qt::CaseInsensitive))
        return Cause::notFound;
    return Cause::other;
}

namespace {

// The disk-image tool's reason without the tool's name in front ("hdiutil: ").
QString imageToolReason(const QString& message)
{
    const QString prefix = u"hdiutil: "_s;
    const QString text = message.trimmed();
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

// The disk tool's list of the programs that hold a disk ("sleep (PID 812), dm-0 and 4 more") in
// the interface language: the names as they are, the tool's own closing words translated.
QString holdersText(const QString& holders)
{
    static const QRegularExpression more(u" and (\\d+) more$"_s);
    const QRegularExpressionMatch counted = more.match(holders);
    if (!counted.hasMatch())
        return holders;
    const QString named = holders.left(counted.capturedStart());
    const QString count = counted.captured(1);
    return vexaText(holders, named + u" ve "_s + count + u" tane daha"_s);
}

// A reason of the disk tool: its own words for a mount in use ("/media/USB is busy", given only
// when the kernel or UDisks2 said so), for a file system that does not answer ("the file system
// at /media/USB does not answer": nothing was unmounted) and its closing words ("; in use by "
// and the programs that hold the volume) in the interface language; any other words
// (umount(8)'s, UDisks2's) as they are.
QString reasonText(const QString& reason, bool busy)
{
    const QString inUseBy = u"; in use by "_s;
    const qsizetype at = reason.indexOf(inUseBy);
    const QString said = at < 0 ? reason : reason.left(at);
    static const QRegularExpression busyForm(u"^(/.*) is busy$"_s,
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression silentForm(u"^the file system at (/.*) does not answer$"_s,
                                               QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch own = busy ? busyForm.match(said) : QRegularExpressionMatch();
    const QRegularExpressionMatch silent = busy ? QRegularExpressionMatch() : silentForm.match(said);
    const QString saidTurkish = own.hasMatch()      ? own.captured(1) + u" kullanımda"_s
                                : silent.hasMatch() ? silent.captured(1) +
                                                          u" konumundaki dosya sistemi yanıt vermiyor"_s
                                                    : said;
    if (at < 0)
        return vexaText(said, saidTurkish);
    const QString holders = holdersText(reason.mid(at + inUseBy.size()));
    return vexaText(said + inUseBy + holders, saidTurkish + u"; kullanan: "_s + holders);
}

} // namespace

bool DiskOperationError::isWrongPassphrase() const
{
    return case_ == Case::vaultOperationFailed &&
           imageToolReason(text_).startsWith(u"The passphrase is wrong"_s);
}

DiskOperationError::Cause DiskOperationError::cause() const
{
    if (case_ == Case::invalidDiskIdentifier)
        return Cause::notFound;
    if (case_ != Case::ejectFailed && case_ != Case::mountFailed)
        return Cause::other;
    if (busy_)
        return Cause::busy;
    return causeOfReason(text_);
}

QString DiskOperationError::errorDescription() const
{
    return errorDescription(identifier_);
}

QString DiskOperationError::errorDescription(const QString& name) const
{
    switch (case_) {
    case Case::invalidDiskIdentifier:
        return vexaText(u"Invalid disk identifier: "_s + name, u"Geçersiz disk kimliği: "_s + name);
    case Case::ejectFailed:
        if (causeOfReason(text_) == Cause::notAuthorized)
            return vexaText(u"Not authorized to eject "_s + name +
                                u": no administrator approval was given."_s,
                            name + u" için çıkarma yetkisi yok: yönetici onayı verilmedi."_s);
        return vexaText(u"Could not eject "_s + name + u": "_s + reasonText(text_, busy_),
                        name + u" çıkarılamadı: "_s + reasonText(text_, busy_));
    case Case::mountFailed:
        if (causeOfReason(text_) == Cause::notAuthorized)
            return vexaText(u"Not authorized to mount "_s + name +
                                u": no administrator approval was given."_s,
                            name + u" için bağlama yetkisi yok: yönetici onayı verilmedi."_s);
        return vexaText(u"Could not mount "_s + name + u": "_s + reasonText(text_, busy_),
                        name + u" bağlanamadı: "_s + reasonText(text_, busy_));
    case Case::unsafeFlashTarget:
        return reasons_.join(u" · "_s);
    case Case::insufficientDiskSpace: {
        const QString required = VexaByteFormatter::format(requiredBytes_);
        const QString available = VexaByteFormatter::format(availableBytes_);
        return vexaText(u"Insufficient free space (need "_s + required + u", available "_s +
                            available + u")."_s,
                        u"Yetersiz boş alan (gerekli "_s + required + u", mevcut "_s + available +
                            u")."_s);
    }
    case Case::vaultOperationFailed:
        if (isWrongPassphrase())
            return vexaText(u"The passphrase is wrong."_s, u"Parola yanlış."_s);
        // Only the disk-image tool's refusal (UDisks2 said no) is told this way; a message
        // of the app's own, such as the flasher's refusal, stays as it is.
        if (causeOfReason(imageToolReason(text_)) == Cause::notAuthorized &&
            text_.contains(u": no administrator approval was given"_s))
            return vexaText(u"Not authorized to attach the image: no administrator approval was "
                            u"given."_s,
                            u"Görüntüyü bağlama yetkisi yok: yönetici onayı verilmedi."_s);
        return text_;
    case Case::ejectDeferred:
        if (text_.isEmpty())
            return vexaText(name + u" is not ejected: it is still in use and will be "
                                   u"detached when the last user closes it."_s,
                            name + u" çıkarılmadı: hâlâ kullanımda; son kullanan onu "
                                   u"kapattığında ayrılacak."_s);
        return vexaText(name + u" is not ejected: it is still in use by "_s + holdersText(text_) +
                            u" and will be detached when the last user closes it."_s,
                        name + u" çıkarılmadı: "_s + holdersText(text_) +
                            u" onu hâlâ kullanıyor; son kullanan kapattığında ayrılacak."_s);
    }
    return {};
}
