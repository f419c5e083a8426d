/*
 * Builds the disk engines' errors and words them for display. Each factory fills in the fields its
 * case needs, with text_ serving as reason, message or holder list depending on the case. The
 * readers work from that state: cause() classifies the failure, while errorDescription() composes
 * an English and a Turkish sentence and hands both to vexaText. A reason can be held in two ways,
 * as the tool's coded account in toolReason_ and as plain words in text_, so readers check
 * isKnown() before relying on the codes.
 */
#include "DiskOperationError.h"

#include "Localization/VexaText.h"
#include "Models/ToolReasonForm.h"
#include "System/VexaProcessError.h"
#include "Utilities/VexaByteFormatter.h"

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
    // A mount point is kept only for a busy refusal, so busyMountPoint() is empty whenever
    // isBusy() is false, whatever the caller passed.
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

DiskOperationError DiskOperationError::ejectFailed(const QString& identifier,
                                                   const DiskToolReason& reason,
                                                   const QString& busyMountPoint)
{
    // Going through the plain-words overload fills text_ and busy_ from the account, so code that
    // reads only the words, such as causeOfReason(text_), works for both kinds of reason. The
    // account itself has to be added afterwards, because that overload leaves toolReason_ empty.
    DiskOperationError e =
        ejectFailed(identifier, reason.english(), reason.isBusy(), busyMountPoint);
    e.toolReason_ = reason;
    return e;
}

DiskOperationError DiskOperationError::mountFailed(const QString& identifier,
                                                   const DiskToolReason& reason)
{
    DiskOperationError e = mountFailed(identifier, reason.english(), reason.isBusy());
    e.toolReason_ = reason;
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
    // The raw counts are stored and turned into text only when the description is read.
    e.requiredBytes_ = requiredBytes;
    e.availableBytes_ = availableBytes;
    return e;
}

DiskOperationError DiskOperationError::vaultOperationFailed(const QString& message)
{
    DiskOperationError e(Case::vaultOperationFailed);
    // Stored whole, including any "hdiutil: " in front; the readers that compare the wording strip
    // that prefix themselves.
    e.text_ = message;
    return e;
}

DiskOperationError DiskOperationError::ejectDeferred(const QString& identifier,
                                                     const QString& holders,
                                                     const DiskToolReason& reason)
{
    // Here text_ holds the holders and not a reason, and busy_ stays false, so isBusy() is false
    // and cause() gives other although the disk is still in use.
    DiskOperationError e(Case::ejectDeferred);
    e.identifier_ = identifier;
    e.text_ = holders;
    e.toolReason_ = reason;
    return e;
}

// Only the beginning of the reason counts, in any letter case: "not authorized to mount" gives
// notAuthorized, but the same words after a program's name and a colon give other.
DiskOperationError::Cause DiskOperationError::causeOfReason(const QString& reason)
{
    // UDisks2's refusals, which the disk tool passes on, are worded in these fixed forms
    // (UDisksReason.h), and so are the image tool's. Busy is the disk tool's exit status, not a
    // word of the reason.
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
    // The message is trimmed first so that leading blanks cannot hide the prefix: " hdiutil:
    // cannot mount the image" becomes "cannot mount the image". Text without the prefix comes back
    // trimmed but otherwise unchanged.
    const QString prefix = u"hdiutil: "_s;
    const QString text = message.trimmed();
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

// The image tool's fixed forms of a failure that the app's vault and image actions can meet,
// in Turkish.
const std::vector<ToolReasonForm>& imageToolForms()
{
    // Built once, on the first call, and shared afterwards. Each entry pairs a pattern for the
    // English reason with its Turkish text; (.*) captures what %1 and %2 stand for, in that order,
    // so literal parentheses are escaped. Some texts fit two patterns: "cannot attach a loop
    // device" also fits "cannot attach (.*)", and the narrower one is listed first. Keep that
    // order when adding forms.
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

} // namespace

QString DiskOperationError::holdersText() const
{
    // The holders the tool named and how many more it counted, as its account gives them
    // (its forms carry the names escaped and are read back whole); the list as the tool printed
    // it when the account is none of its forms.
    if (const DiskToolReason::Part* named =
            toolReason_.isKnown() ? toolReason_.find("deferred-by") : nullptr)
        return named->arguments.value(1);
    const DiskToolReason::Part* counted =
        toolReason_.isKnown() ? toolReason_.find("deferred-by-more") : nullptr;
    // Without either form the stored list is all there is. Otherwise the second argument holds the
    // names and the third the count of the rest: "cat (PID 12)" and "2" read "cat (PID 12) and 2
    // more".
    if (!counted)
        return text_;
    const QString named = counted->arguments.value(1);
    const QString more = counted->arguments.value(2);
    return vexaText(named + u" and "_s + more + u" more"_s,
                    named + u" ve "_s + more + u" tane daha"_s);
}

// Matches the start of the tool's English words in exact case, after the prefix is removed, so
// "hdiutil: The passphrase is wrong." qualifies. The same words in an eject or mount failure do
// not.
bool DiskOperationError::isWrongPassphrase() const
{
    return case_ == Case::vaultOperationFailed &&
           imageToolReason(text_).startsWith(u"The passphrase is wrong"_s);
}

bool DiskOperationError::detachesWhenReleased() const
{
    // A deferred eject qualifies by its case alone. A failed one needs the code in a known
    // account, so a failure built from plain words gives false.
    return case_ == Case::ejectDeferred || (case_ == Case::ejectFailed && toolReason_.isKnown() &&
                                            toolReason_.has("stopped-detach-armed"));
}

QString DiskOperationError::unmountGoingOn() const
{
    if (case_ != Case::ejectFailed || !toolReason_.isKnown())
        return {};
    // "stopped part way; the unmount of %1 goes on", "…; unmounted: %1; the unmount of %2 goes on"
    if (const DiskToolReason::Part* part = toolReason_.find("stopped-going-on"))
        return part->arguments.value(0);
    // This form names two mount points, the first already unmounted and the second still in
    // progress, hence index 1 where the form above uses 0.
    if (const DiskToolReason::Part* part = toolReason_.find("stopped-unmounted-going-on"))
        return part->arguments.value(1);
    return {};
}

DiskOperationError::Cause DiskOperationError::cause() const
{
    if (case_ == Case::invalidDiskIdentifier)
        return Cause::notFound;
    // Past this check only eject and mount failures remain, so a vault message that begins with
    // "Not authorized" still gives other here; errorDescription() examines that wording itself.
    if (case_ != Case::ejectFailed && case_ != Case::mountFailed)
        return Cause::other;
    // The flag comes before any look at codes or words, since causeOfReason() never answers busy
    // and would lose it.
    if (busy_)
        return Cause::busy;
    // With a known account the code alone decides and the words are not consulted; they are the
    // fallback for reasons that came as plain text.
    if (toolReason_.isKnown())
        return toolReason_.has("not-found") ? Cause::notFound : Cause::other;
    return causeOfReason(text_);
}

QString DiskOperationError::reasonDescription(const QString& name) const
{
    if (!toolReason_.isKnown())
        return text_;
    // An empty name means no substitution, so the account keeps the identifier. Otherwise the
    // identifier is replaced by the name inside the reason too, which keeps both halves of the
    // final sentence speaking of the disk in the same way.
    return name.isEmpty() ? toolReason_.text() : toolReason_.naming(identifier_, name).text();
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
        // Tests the words directly instead of calling cause(), so this sentence is chosen ahead of
        // the busy flag and the account's code. It replaces the reason altogether, which is why
        // reasonDescription() is not used in it.
        if (causeOfReason(text_) == Cause::notAuthorized)
            return vexaText(u"Not authorized to eject "_s + name +
                                u": no administrator approval was given."_s,
                            name + u" için çıkarma yetkisi yok: yönetici onayı verilmedi."_s);
        return vexaText(u"Could not eject "_s + name + u": "_s + reasonDescription(name),
                        name + u" çıkarılamadı: "_s + reasonDescription(name));
    case Case::mountFailed:
        if (causeOfReason(text_) == Cause::notAuthorized)
            return vexaText(u"Not authorized to mount "_s + name +
                                u": no administrator approval was given."_s,
                            name + u" için bağlama yetkisi yok: yönetici onayı verilmedi."_s);
        return vexaText(u"Could not mount "_s + name + u": "_s + reasonDescription(name),
                        name + u" bağlanamadı: "_s + reasonDescription(name));
    // The reasons are shown as given, without a sentence around them and without using the name;
    // an empty list gives an empty text.
    case Case::unsafeFlashTarget:
        return reasons_.join(u" · "_s);
    case Case::insufficientDiskSpace: {
        // Formatted once so that both languages show identical figures.
        const QString required = VexaByteFormatter::format(requiredBytes_);
        const QString available = VexaByteFormatter::format(availableBytes_);
        return vexaText(u"Insufficient free space (need "_s + required + u", available "_s +
                            available + u")."_s,
                        u"Yetersiz boş alan (gerekli "_s + required + u", mevcut "_s + available +
                            u")."_s);
    }
    // The checks run from narrow to general: wrong passphrase, refused approval, then the table of
    // forms. The approval sentence needs both the opening words and the "no administrator
    // approval" part, so a message with only one of them goes on to the table. When no form
    // matches, value_or gives the original text_ for Turkish as well, prefix included.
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
        // With no holders to name, the sentence leaves out the "by" part, which would otherwise be
        // followed by nothing.
        if (text_.isEmpty())
            return vexaText(name + u" is not ejected: it is still in use and will be "
                                   u"detached when the last user closes it."_s,
                            name + u" çıkarılmadı: hâlâ kullanımda; son kullanan onu "
                                   u"kapattığında ayrılacak."_s);
        return vexaText(name + u" is not ejected: it is still in use by "_s + holdersText() +
                            u" and will be detached when the last user closes it."_s,
                        name + u" çıkarılmadı: "_s + holdersText() +
                            u" onu hâlâ kullanıyor; son kullanan kapattığında ayrılacak."_s);
    }
    // Each enumerator returns inside the switch, so this serves only to give the function a value
    // on every path.
    return {};
}
