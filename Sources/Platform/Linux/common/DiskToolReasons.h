#pragma once

// The reasons the disk tool gives for a mount, unmount or eject it could not carry out, each
// under a code that stays when its words change. Header only, plain C++ (no Qt): the tool words
// its reasons from this table, and the disk core reads them back through it and tells them in
// the interface language.
//
// A reason is one or more parts, each a form of the table with its arguments (paths, names,
// the system's words for an error), whose English wordings, filled and put one after the other,
// are the tool's sentence: "/media/USB is busy" and "; in use by sleep (PID 812)". Besides its
// sentence the tool writes, on standard error before it, one line per part:
//
//   reason: <code>[ <argument>]...
//
// each argument escaped as the mount table escapes a field (escape, in MountInfo.h): a blank, a
// backslash and each control character as a backslash and three octal digits; any other byte,
// also one that is no UTF-8, as it is. The sentence itself follows on one line, escaped the same
// way but for its blanks, so that no name in it ends a line: a reader takes forms only from the
// lines before it.

#include "MountInfo.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::reasons {

// What a form says of the disk beyond its words.
enum class Kind {
    other,
    // The volume or disk is in use (by programs, by a mount in another mount namespace, or it
    // cannot be told that it is not): the lock resolver may find out by what.
    busy,
    // The account of an unmount or eject that was asked to stop.
    stopped,
};

struct Form {
    const char* code;
    // "%1" to "%9" stand for the arguments, which stay as they are in both languages.
    const char* english;
    const char* turkish;
    Kind kind = Kind::other;
};

// Every form of the disk tool's reasons.
inline constexpr Form kForms[] = {
    {"busy", "%1 is busy", "%1 kullanımda", Kind::busy},
    {"being-unmounted", "%1 is still being unmounted", "%1 hâlâ ayrılıyor"},
    {"kept-in-namespace-by", "%1 is still mounted at %2 in another mount namespace (kept by %3)",
     "%1, başka bir bağlama ad alanında (tutan: %3) %2 konumuna hâlâ bağlı", Kind::busy},
    {"kept-in-namespace", "%1 is still mounted at %2 in another mount namespace",
     "%1, başka bir bağlama ad alanında %2 konumuna hâlâ bağlı", Kind::busy},
    {"overlay-layer", "%1 is a layer of the overlay mounted at %2",
     "%1, %2 konumuna bağlı katmanlı dosya sisteminin bir katmanı", Kind::busy},
    {"overlay-layer-elsewhere",
     "%1 is a layer of the overlay mounted at %2 in another mount namespace",
     "%1, başka bir bağlama ad alanında %2 konumuna bağlı katmanlı dosya sisteminin bir katmanı",
     Kind::busy},
    {"overlay-layer-unplaced",
     "could not tell where the folder %1 of the overlay mounted at %2 lies",
     "%2 konumuna bağlı katmanlı dosya sisteminin %1 klasörünün nerede olduğu anlaşılamadı",
     Kind::busy},
    {"overlay-layer-unplaced-elsewhere",
     "could not tell where the folder %1 of the overlay mounted at %2 in another mount namespace "
     "lies",
     "başka bir bağlama ad alanında %2 konumuna bağlı katmanlı dosya sisteminin %1 klasörünün "
     "nerede olduğu anlaşılamadı",
     Kind::busy},
    {"still-held", "Disk %1 is still in use; it was not ejected",
     "%1 diski hâlâ kullanımda; çıkarılmadı", Kind::busy},
    {"still-held-unnamed",
     "Disk %1 is still in use by something the checks cannot name; left mounted at %2",
     "%1 diskini denetimlerin adlandıramadığı bir şey hâlâ kullanıyor; %2 konumunda bağlı "
     "bırakıldı",
     Kind::busy},
    {"still-held-by-unnamed",
     "Disk %1 is still in use by something the checks cannot name; it was not ejected",
     "%1 diskini denetimlerin adlandıramadığı bir şey hâlâ kullanıyor; çıkarılmadı", Kind::busy},
    {"namespace-no-answer",
     "could not check the mount namespace kept at %1: the file system there does not answer",
     "%1 konumunda tutulan bağlama ad alanı denetlenemedi: oradaki dosya sistemi yanıt vermiyor",
     Kind::busy},
    {"namespace-unchecked", "could not check the mount namespace kept at %1",
     "%1 konumunda tutulan bağlama ad alanı denetlenemedi", Kind::busy},
    {"in-use-by", "; in use by %1", "; kullanan: %1"},
    {"in-use-by-more", "; in use by %1 and %2 more", "; kullanan: %1 ve %2 tane daha"},
    {"left-mounted", "; left mounted at %1", "; %1 konumunda bağlı bırakıldı"},
    {"not-mounted-back", "; could not mount %1 again: %2", "; %1 yeniden bağlanamadı: %2"},
    {"folder-not-held",
     "; did not mount %1 again: its folder could not be held before the unmount (%2), and its "
     "file system lives on",
     "; %1 yeniden bağlanmadı: klasörü ayırmadan önce tutulamadı (%2) ve dosya sistemi hâlâ "
     "yaşıyor"},
    {"kept-open", "; %1 is kept open", "; %1 açık tutuluyor"},
    {"partitions-back", "; partitions removed and put back: %1",
     "; kaldırılıp geri eklenen bölümler: %1"},
    {"partition-not-back", "; could not put back partition %1: %2",
     "; %1 bölümü geri eklenemedi: %2"},
    {"partition-elsewhere",
     "; partition %1 is back at sector %2, %3 sectors long, where it was at sector %4, %5 sectors "
     "long",
     "; %1 bölümü %2. sektörde %3 sektör uzunluğunda geri geldi; önceden %4. sektörde %5 sektör "
     "uzunluğundaydı"},
    {"partition-not-read-only", "; partition %1 is back but not read-only as it was: %2",
     "; %1 bölümü geri eklendi ama önceki gibi salt okunur değil: %2"},
    {"unmounted", "; unmounted: %1", "; ayrılanlar: %1"},
    {"no-answer", "the file system at %1 does not answer",
     "%1 konumundaki dosya sistemi yanıt vermiyor"},
    {"use-unknown", "the kernel did not tell in time whether %1 is in use",
     "çekirdek, %1 konumunun kullanımda olup olmadığını zamanında bildirmedi"},
    {"use-untold",
     "whether %1 is in use cannot be told: the mount there is not the one asked about",
     "%1 konumunun kullanımda olup olmadığı bilinemiyor: oradaki bağlama sorulan değil",
     Kind::busy},
    {"question-unmounted",
     "%1 was unmounted while the kernel was asked whether it is in use (another program marked it "
     "expired)",
     "%1, kullanımda olup olmadığı çekirdeğe sorulurken ayrıldı (başka bir program onu süresi "
     "dolmuş olarak işaretledi)"},
    {"mounted-over", "%1 is mounted over %2", "%1, %2 üzerine bağlı", Kind::busy},
    {"mounted-inside", "%1 is mounted at %2, inside %3", "%1, %3 içinde %2 konumuna bağlı",
     Kind::busy},
    {"unreached", "%1 can no longer be reached at its mount point: %2",
     "%1 artık bağlama noktasından erişilemiyor: %2"},
    {"umount-no-answer", "umount does not answer for %1; the disk stays attached",
     "umount, %1 için yanıt vermiyor; disk bağlı kalıyor"},
    {"cannot-run", "cannot run %1: %2", "%1 çalıştırılamadı: %2"},
    {"umount-failed", "umount failed for %1", "umount, %1 için başarısız oldu"},
    {"stopped-before-unmount", "stopped before anything was unmounted",
     "durduruldu; hiçbir birim ayrılmadı", Kind::stopped},
    {"stopped-unmounted-going-on", "stopped part way; unmounted: %1; the unmount of %2 goes on",
     "yarıda durduruldu; ayrılanlar: %1; %2 ayrılması sürüyor", Kind::stopped},
    {"stopped-unmounted", "stopped part way; unmounted: %1", "yarıda durduruldu; ayrılanlar: %1",
     Kind::stopped},
    {"stopped-going-on", "stopped part way; the unmount of %1 goes on",
     "yarıda durduruldu; %1 ayrılması sürüyor", Kind::stopped},
    {"stopped-part-way", "stopped part way", "yarıda durduruldu", Kind::stopped},
    {"stopped-detach-armed",
     "stopped part way; its volumes are unmounted and %1 will be detached when its last user "
     "closes it",
     "yarıda durduruldu; birimleri ayrıldı, %1 ise son kullanan onu kapattığında ayrılacak",
     Kind::stopped},
    // The account the disk core gives of an unmount or eject whose tool was ended by a signal
    // before it could say anything (it was killed): what its steps (DiskToolSteps.h) had done by
    // then, as the kernel shows it afterwards.
    {"ended-by-signal",
     "the eject was stopped before it ended: the disk tool was ended by signal %1",
     "çıkarma bitmeden durduruldu: disk aracı %1 sinyaliyle sonlandırıldı"},
    {"ended-nothing-done", "; nothing had been unmounted or removed by then",
     "; o ana dek hiçbir şey ayrılmamış ya da kaldırılmamıştı"},
    {"ended-unmounted", "; unmounted by then: %1", "; o ana dek ayrılanlar: %1"},
    {"ended-partitions-removed", "; partitions removed from the system by then: %1",
     "; o ana dek sistemden kaldırılan bölümler: %1"},
    {"deferred", "Disk %1 is still in use; it will be detached when the last user closes it",
     "%1 diski hâlâ kullanımda; son kullanan onu kapattığında ayrılacak"},
    {"deferred-by",
     "Disk %1 is still in use by %2; it will be detached when the last user closes it",
     "%1 diskini hâlâ %2 kullanıyor; son kullanan onu kapattığında ayrılacak"},
    {"deferred-by-more",
     "Disk %1 is still in use by %2 and %3 more; it will be detached when the last user closes "
     "it",
     "%1 diskini hâlâ %2 ve %3 tane daha kullanıyor; son kullanan onu kapattığında ayrılacak"},
    {"not-found", "Unable to find disk for %1", "%1 için disk bulunamadı"},
    {"system-eject", "%1 holds the running system; it cannot be ejected",
     "%1 çalışan sistemi barındırıyor; çıkarılamaz"},
    {"system-unmount", "%1 holds the running system; it cannot be unmounted",
     "%1 çalışan sistemi barındırıyor; ayrılamaz"},
    {"not-ejectable", "%1 is not ejectable", "%1 çıkarılabilir bir disk değil"},
    {"partitioned-mount", "%1 is a partitioned whole disk; mount one of its partitions",
     "%1 bölümlere ayrılmış bir disk; bölümlerinden birini bağlayın"},
    {"partitioned-unmount", "%1 is a partitioned whole disk; use unmountDisk",
     "%1 bölümlere ayrılmış bir disk; unmountDisk kullanın"},
    {"no-file-system", "Volume on %1 has no file system that can be mounted",
     "%1 üzerinde bağlanabilecek bir dosya sistemi yok"},
    {"mount-failed", "mount failed for %1", "%1 bağlanamadı"},
    {"no-free-folder", "no free folder under /media", "/media altında boş klasör kalmadı"},
    {"cannot-create", "cannot create %1: %2", "%1 oluşturulamadı: %2"},
    {"cannot-open", "cannot open %1: %2", "%1 açılamadı: %2"},
    {"cannot-remove-partition", "cannot remove partition %1: %2", "%1 bölümü kaldırılamadı: %2"},
    {"cannot-detach", "cannot detach %1: %2", "%1 ayrılamadı: %2"},
    {"cannot-power-off", "cannot power off %1", "%1 kapatılamadı"},
    {"cannot-eject", "cannot eject %1: %2", "%1 çıkarılamadı: %2"},
    {"cannot-lock", "cannot lock the encrypted volume %1", "%1 şifreli birimi kilitlenemedi"},
    {"cannot-flush", "cannot flush %1", "%1 üzerindeki veriler diske yazılamadı"},
    {"cannot-ask", "Cannot ask whether the disks and file systems answer: %1",
     "Disklerin ve dosya sistemlerinin yanıt verip vermediği sorulamıyor: %1"},
};

// The form with `code`; none for a code this table does not know (a newer tool's).
inline const Form* find(std::string_view code)
{
    for (const Form& form : kForms)
        if (code == form.code)
            return &form;
    return nullptr;
}

// One part of a reason: a form's code and its arguments.
struct Part {
    std::string code;
    std::vector<std::string> arguments;
};

// `wording` with each "%1" to "%9" replaced by that argument (by nothing when there is no such
// argument), in one pass: what an argument holds, "%1" too, stays as it is.
template <class Text, class Arguments, class Append>
Text fill(std::string_view wording, const Arguments& arguments, Append&& appendUtf8)
{
    Text out;
    for (size_t i = 0; i < wording.size(); ++i) {
        if (wording[i] == '%' && i + 1 < wording.size() && wording[i + 1] >= '1' &&
            wording[i + 1] <= '9') {
            const size_t n = size_t(wording[i + 1] - '1');
            if (n < size_t(arguments.size()))
                out += arguments[n];
            ++i;
            continue;
        }
        size_t end = wording.find('%', i + 1);
        end = end == std::string_view::npos ? wording.size() : end;
        appendUtf8(out, wording.substr(i, end - i));
        i = end - 1;
    }
    return out;
}

// The English words of `parts`, one after the other; the code of a part the table does not
// know gives no words.
inline std::string english(const std::vector<Part>& parts)
{
    std::string out;
    for (const Part& part : parts)
        if (const Form* form = find(part.code))
            out += fill<std::string>(form->english, part.arguments,
                                     [](std::string& to, std::string_view from) { to += from; });
    return out;
}

// The reason of anything that could not ask at all (vexa::bounded::CannotAsk, `error` the errno
// of what failed): "Cannot ask whether the disks and file systems answer: <the system's words>".
inline Part cannotAsk(int error)
{
    return {"cannot-ask", {std::strerror(error)}};
}

inline constexpr std::string_view kLinePrefix = "reason: ";

// The line (without its line break) that gives `part` to a program.
inline std::string line(const Part& part)
{
    std::string out = std::string(kLinePrefix) + part.code;
    for (const std::string& argument : part.arguments)
        out += ' ' + vexa::mounts::escape(argument);
    return out;
}

// The part a line written by `line` gives; false for any other line.
inline bool readLine(std::string_view text, Part& part)
{
    if (text.substr(0, kLinePrefix.size()) != kLinePrefix)
        return false;
    text.remove_prefix(kLinePrefix.size());
    size_t blank = text.find(' ');
    part.code = std::string(text.substr(0, blank));
    part.arguments.clear();
    if (part.code.empty())
        return false;
    while (blank != std::string_view::npos) {
        text.remove_prefix(blank + 1);
        blank = text.find(' ');
        part.arguments.push_back(vexa::mounts::unescape(text.substr(0, blank)));
    }
    return true;
}

} // namespace vexa::reasons
