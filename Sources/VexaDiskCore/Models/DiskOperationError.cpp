#include "DiskOperationError.h"

#include "Localization/VexaText.h"
#include "Models/ToolReasonForm.h"
#include "System/VexaProcessError.h"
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
                                                   bool busy, const QString& busyMountPoint)
{
    DiskOperationError e(Case::ejectFailed);
    e.identifier_ = identifier;
    e.text_ = reason;
    e.busy_ = busy;
    e.busyMountPoint_ = busy ? busyMountPoint : QString();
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

// The words of a file system that does not answer, in English and Turkish.
QString noAnswerEnglish(const QString& point)
{
    return VexaProcessError::fileSystemNoAnswer(point, VexaLanguage::en);
}

QString noAnswerTurkish(const QString& point)
{
    return VexaProcessError::fileSystemNoAnswer(point, VexaLanguage::tr);
}

// The English wording of a file system that does not answer, its mount point caught.
QString noAnswerPattern()
{
    const QChar mark(0xE000); // no path's own character
    return QRegularExpression::escape(noAnswerEnglish(mark))
        .replace(QRegularExpression::escape(mark), u"(/.*)"_s);
}

// The disk tool's account of an eject stopped once the kernel had taken the detach in hand.
const QString& stoppedDetachPattern()
{
    static const QString pattern = u"stopped part way; its volumes are unmounted and (.*) will be "
                                   u"detached when its last user closes it"_s;
    return pattern;
}

// The disk tool's fixed forms of a reason, in Turkish. The forms of a volume or disk in use
// count only when the tool's status says so.
const std::vector<ToolReasonForm>& diskToolForms()
{
    static const std::vector<ToolReasonForm> forms = {
        {u"(/.*) is busy"_s, u"%1 kullanımda"_s, true},
        {u"(.*?) is still mounted at (/.*) in another mount namespace \\(kept by (.*)\\)"_s,
         u"%1, başka bir bağlama ad alanında (tutan: %3) %2 konumuna hâlâ bağlı"_s, true},
        {u"(.*?) is still mounted at (/.*) in another mount namespace"_s,
         u"%1, başka bir bağlama ad alanında %2 konumuna hâlâ bağlı"_s, true},
        {u"could not check the mount namespace kept at (/.*): "_s +
             QRegularExpression::escape(noAnswerEnglish({})),
         u"%1 konumunda tutulan bağlama ad alanı denetlenemedi: "_s + noAnswerTurkish({}), true},
        {u"could not check the mount namespace kept at (/.*)"_s,
         u"%1 konumunda tutulan bağlama ad alanı denetlenemedi"_s, true},
        {noAnswerPattern(), noAnswerTurkish(u"%1"_s)},
        {u"the kernel did not tell in time whether (/.*) is in use"_s,
         u"çekirdek, %1 konumunun kullanımda olup olmadığını zamanında bildirmedi"_s},
        {u"umount does not answer for (/.*); the disk stays attached"_s,
         u"umount, %1 için yanıt vermiyor; disk bağlı kalıyor"_s},
        {u"stopped before anything was unmounted"_s, u"durduruldu; hiçbir birim ayrılmadı"_s},
        {u"stopped part way; unmounted: (.*); the unmount of (/.*) goes on"_s,
         u"yarıda durduruldu; ayrılanlar: %1; %2 ayrılması sürüyor"_s},
        {u"stopped part way; unmounted: (.*)"_s, u"yarıda durduruldu; ayrılanlar: %1"_s},
        {u"stopped part way; the unmount of (/.*) goes on"_s,
         u"yarıda durduruldu; %1 ayrılması sürüyor"_s},
        {stoppedDetachPattern(),
         u"yarıda durduruldu; birimleri ayrıldı, %1 ise son kullanan onu kapattığında ayrılacak"_s},
        {u"Unable to find disk for (.*)"_s, u"%1 için disk bulunamadı"_s},
        {u"(.*) holds the running system; it cannot be ejected"_s,
         u"%1 çalışan sistemi barındırıyor; çıkarılamaz"_s},
        {u"(.*) holds the running system; it cannot be unmounted"_s,
         u"%1 çalışan sistemi barındırıyor; ayrılamaz"_s},
        {u"(.*) is not ejectable"_s, u"%1 çıkarılabilir bir disk değil"_s},
        {u"(.*) is a partitioned whole disk; mount one of its partitions"_s,
         u"%1 bölümlere ayrılmış bir disk; bölümlerinden birini bağlayın"_s},
        {u"(.*) is a partitioned whole disk; use unmountDisk"_s,
         u"%1 bölümlere ayrılmış bir disk; unmountDisk kullanın"_s},
        {u"Volume on (.*) has no file system that can be mounted"_s,
         u"%1 üzerinde bağlanabilecek bir dosya sistemi yok"_s},
        {u"mount failed for (.*)"_s, u"%1 bağlanamadı"_s},
        {u"cannot create (.*): ([^:]*)"_s, u"%1 oluşturulamadı: %2"_s},
        {u"cannot open (.*): ([^:]*)"_s, u"%1 açılamadı: %2"_s},
        {u"cannot remove partition (.*): ([^:]*)"_s, u"%1 bölümü kaldırılamadı: %2"_s},
        {u"cannot detach (.*): ([^:]*)"_s, u"%1 ayrılamadı: %2"_s},
        {u"cannot power off (.*)"_s, u"%1 kapatılamadı"_s},
        {u"cannot eject (.*): ([^:]*)"_s, u"%1 çıkarılamadı: %2"_s},
        {u"cannot lock the encrypted volume (.*)"_s, u"%1 şifreli birimi kilitlenemedi"_s},
        {u"cannot flush (.*)"_s, u"%1 üzerindeki veriler diske yazılamadı"_s},
    };
    return forms;
}

// The image tool's fixed forms of a failure that the app's vault and image actions can meet,
// in Turkish.
const std::vector<ToolReasonForm>& imageToolForms()
{
    static const std::vector<ToolReasonForm> forms = {
        {u"cannot mount the image"_s, u"Kalıp bağlanamadı."_s},
        {u"this image is encrypted: a password is needed \\(-stdinpass\\)"_s,
         u"Bu kalıp şifreli: parolası gerekiyor."_s},
        {u"cannot open the encrypted image \\(cryptsetup failed\\)"_s,
         u"Şifreli kalıp açılamadı (cryptsetup başarısız oldu)."_s},
        {u"cannot open the encrypted image \\(wrong password\\?\\)"_s,
         u"Şifreli kalıp açılamadı (parola yanlış olabilir)."_s},
        {u"(.*): not an image file"_s, u"%1 bir kalıp dosyası değil."_s},
        {u"the password is too long"_s, u"Parola çok uzun."_s},
        {u"no password was given on standard input"_s, u"Parola verilmedi."_s},
        {u"cannot attach a loop device"_s, u"Kalıp için bir loop aygıtı bağlanamadı."_s},
        {u"cannot attach (.*)"_s, u"%1 bağlanamadı."_s},
        {u"interrupted; no image was created"_s, u"Yarıda kesildi; kalıp oluşturulmadı."_s},
        {u"(.*): the image is open in another program; close it before compacting"_s,
         u"%1 başka bir programda açık; sıkıştırmadan önce kapatın."_s},
        {u"(.*): the image is open in (.*); close it before compacting"_s,
         u"%1 şu programlarda açık: %2; sıkıştırmadan önce kapatın."_s},
        {u"(.*): the image is attached; detach it before compacting"_s,
         u"%1 bağlı; sıkıştırmadan önce ayırın."_s},
        {u"(.*): cannot tell whether the image is attached"_s,
         u"%1 kalıbının bağlı olup olmadığı anlaşılamadı."_s},
        {u"(.*): compacting stopped: another program opened the image"_s,
         u"%1 sıkıştırılması durdu: başka bir program kalıbı açtı."_s},
        {u"(.*): compacting stopped: (.*) opened the image"_s,
         u"%1 sıkıştırılması durdu: %2 kalıbı açtı."_s},
        {u"(.*): cannot compact this image \\((.*)\\)"_s, u"%1 sıkıştırılamadı (%2)."_s},
        {u"(.*): cannot compact this image"_s, u"%1 sıkıştırılamadı."_s},
        {u"(.*): cannot keep other programs out of the image while it is compacted \\((.*)\\)"_s,
         u"%1 sıkıştırılırken diğer programlar kalıptan uzak tutulamadı (%2)."_s},
        {u"compacting an encrypted image needs administrator rights"_s,
         u"Şifreli bir kalıbı sıkıştırmak yönetici yetkisi gerektirir."_s},
        {u"(.*): cannot trim the file system inside the image"_s,
         u"%1 içindeki dosya sisteminde boş alan bildirilemedi."_s},
        {u"(.*): the encryption header is damaged"_s, u"%1: şifreleme başlığı bozuk."_s},
        {u"(.*): verify is not supported for this image \\(no whole-image file system that can "
         u"be checked\\)"_s,
         u"%1 doğrulanamaz: kalıbın tamamını kaplayan, denetlenebilir bir dosya sistemi yok."_s},
        {u"(.*): the file system check found errors"_s,
         u"%1: dosya sistemi denetimi hatalar buldu."_s},
        {u"cannot convert (.*)"_s, u"%1 dönüştürülemedi."_s},
    };
    return forms;
}

// A reason of the disk tool: its own fixed forms (a mount in use, given only when the kernel or
// UDisks2 said so; a mount kept in another mount namespace; a file system that does not answer,
// where nothing was unmounted; a disk it cannot find or eject) and
// its closing words ("; in use by " and the programs that hold the volume) in the interface
// language; any other words (umount(8)'s, UDisks2's) as they are.
QString reasonText(const QString& reason, bool busy)
{
    const QString inUseBy = u"; in use by "_s;
    const qsizetype at = reason.indexOf(inUseBy);
    const QString said = at < 0 ? reason : reason.left(at);
    const QString saidTurkish = toolReasonInTurkish(said, diskToolForms(), busy).value_or(said);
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

bool DiskOperationError::detachesWhenReleased() const
{
    if (case_ == Case::ejectDeferred)
        return true;
    static const QRegularExpression stopped(
        QRegularExpression::anchoredPattern(stoppedDetachPattern()),
        QRegularExpression::DotMatchesEverythingOption);
    return case_ == Case::ejectFailed && stopped.match(text_).hasMatch();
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

QString DiskOperationError::reasonDescription() const
{
    return reasonText(text_, busy_);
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
        return vexaText(u"Could not eject "_s + name + u": "_s + reasonDescription(),
                        name + u" çıkarılamadı: "_s + reasonDescription());
    case Case::mountFailed:
        if (causeOfReason(text_) == Cause::notAuthorized)
            return vexaText(u"Not authorized to mount "_s + name +
                                u": no administrator approval was given."_s,
                            name + u" için bağlama yetkisi yok: yönetici onayı verilmedi."_s);
        return vexaText(u"Could not mount "_s + name + u": "_s + reasonDescription(),
                        name + u" bağlanamadı: "_s + reasonDescription());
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
        // The image tool's other fixed forms in the interface language; any other message (the
        // app's own, already worded, or a program's) as it is.
        return vexaText(
            text_, toolReasonInTurkish(imageToolReason(text_), imageToolForms()).value_or(text_));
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
