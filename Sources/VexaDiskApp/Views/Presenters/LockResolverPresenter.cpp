/*
 * Turns disk, scan and process data into the texts, icons and flags of a screen that tells what
 * keeps a path in use. The target path stays raw while the field shows an escaped form, so a field
 * edit is mapped back onto the raw path before it becomes the next target. That target, the
 * process count and the scan's facts go into one ordered chain of checks that yields a single
 * card, with a line for each other holder it names. Separate helpers word the process rows and the
 * counts of rows left out. The functions keep no state between calls; each result depends on the
 * arguments.
 */
#include "Views/Presenters/LockResolverPresenter.h"

#include "Localization/VexaText.h"
#include "Models/DiskPersonName.h"
#include "System/VexaProcessError.h"
#include "Utilities/VexaShownText.h"

#include <algorithm>

namespace LockResolverPresenter {

QString pathPlaceholder(VexaLanguage language)
{
    return vexaText(QStringLiteral("/media/user/MyExternalSSD or any folder path…"),
                    QString::fromUtf8("/media/kullanici/HariciDisk veya herhangi bir klasör yolu…"),
                    {}, language);
}

QString pathFieldText(const QString& targetPath)
{
    // The result is for display and is not a path: an escape takes several characters for one of
    // the path's. What the user makes of it goes back through pathAfterFieldEdit, together with
    // the same target it was shown for.
    return vexaShownText(targetPath);
}

QString pathAfterFieldEdit(const QString& targetPath, const QString& edited)
{
    // The path's characters (a surrogate pair is one), each with the end of its shown form.
    QStringList pieces;
    // Offsets into `shown`, parallel to `pieces`: the shown form of piece i runs from ends[i - 1]
    // (0 for the first) up to ends[i]. They tie a position in the field's text to a character of
    // the path.
    QList<qsizetype> ends;
    QString shown;
    // Escaping one piece at a time gives the field's text only as long as vexaShownText shows a
    // character alone as it does within the whole path. The comparison with `edited` rests on
    // that.
    for (qsizetype i = 0; i < targetPath.size();) {
        // The size check has to stand before at(i + 1), which must not be called past the end. A
        // surrogate without its partner becomes a piece of its own, of length 1.
        const qsizetype length = targetPath.at(i).isHighSurrogate() && i + 1 < targetPath.size() &&
                                         targetPath.at(i + 1).isLowSurrogate()
                                     ? 2
                                     : 1;
        pieces << targetPath.mid(i, length);
        shown += vexaShownText(pieces.last());
        ends << shown.size();
        i += length;
    }
    // Unchanged text needs no rebuilding, and the path keeps its characters even where they are
    // shown as escapes.
    if (edited == shown)
        return targetPath;
    // Length of the common start, counted in characters of the shown text. It may end in the
    // middle of an escape.
    qsizetype prefix = 0;
    while (prefix < shown.size() && prefix < edited.size() && shown.at(prefix) == edited.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    // Bounding the suffix by what the prefix left over in both texts keeps the two from
    // overlapping. With "aa" edited to "a", the prefix is 1 and the suffix stays 0, so the one
    // remaining character is not counted twice. It also keeps the length given to mid() below from
    // going negative, which Qt would read as "up to the end".
    while (suffix < shown.size() - prefix && suffix < edited.size() - prefix &&
           shown.at(shown.size() - 1 - suffix) == edited.at(edited.size() - 1 - suffix))
        ++suffix;
    // The characters whose shown form lies whole in the unchanged start, and in the unchanged
    // end.
    qsizetype front = 0;
    while (front < pieces.size() && ends.at(front) <= prefix)
        ++front;
    qsizetype back = pieces.size();
    // The same test from the other side: piece back - 1 is kept if its shown form starts at or
    // after the unchanged end. Stopping at `front` keeps a piece from being added by both loops.
    while (back > front && (back == 1 ? 0 : ends.at(back - 2)) >= shown.size() - suffix)
        --back;
    // May be smaller than `prefix`: the matching part of an escape that was cut through belongs to
    // the typed text, since its character is no longer kept.
    const qsizetype keptStart = front == 0 ? 0 : ends.at(front - 1);
    const qsizetype keptEnd = back == 0 ? 0 : shown.size() - ends.at(back - 1);
    QString path;
    for (qsizetype i = 0; i < front; ++i)
        path += pieces.at(i);
    path += edited.mid(keptStart, edited.size() - keptStart - keptEnd);
    for (qsizetype i = back; i < pieces.size(); ++i)
        path += pieces.at(i);
    return path;
}

QList<QuickPick> quickPicks(const QList<DiskVolumeInfo>& volumes, const QString& targetPath)
{
    QList<QuickPick> picks;
    for (const DiskVolumeInfo& volume : volumes) {
        // The test for a missing mount point comes first, so the optional is read only when it
        // holds a value.
        if (!volume.mountPoint || *volume.mountPoint == QLatin1String("/"))
            continue;
        // The name is escaped for display, but the mount point stays raw, because it is compared
        // with the raw target and serves as a path. The comparison is exact: a target of
        // /media/u/A/ does not mark a volume mounted at /media/u/A as active.
        picks.append({volume.id, vexaShownText(DiskPersonName::title(volume)), *volume.mountPoint,
                      volume.isInternal || volume.isDiskImage
                          ? QStringLiteral("folder.fill")
                          : QStringLiteral("externaldrive.fill"),
                      targetPath == *volume.mountPoint});
    }
    return picks;
}

ResultState resultState(bool isScanning, int processCount)
{
    // A running scan hides the count, so processes of an earlier result do not bring up the list
    // while a new scan is under way.
    if (isScanning)
        return ResultState::scanning;
    return processCount > 0 ? ResultState::processes : ResultState::empty;
}

// The first check that matches returns, so their order carries the meaning, and it follows the
// order of the Verdict enum. What leaves the scan without a valid answer comes first, then what
// was found, then doubts, then the good outcomes. Several facts may be set at once: a stopped scan
// with 3 processes gives scanStopped, although resultState answers `processes` for the same count.
// A new verdict needs its right place in both orders.
VerdictCard verdict(const QString& targetPath, int processCount, const ScanFacts& facts,
                    VexaLanguage language)
{
    // Used both with no target and for safeToEject, so the icon alone does not tell the two apart;
    // the verdict field does.
    const QString safe = QStringLiteral("checkmark.shield.fill");
    const QString noLocks = QStringLiteral("checkmark.circle.fill");
    const QString warning = QStringLiteral("exclamationmark.triangle.fill");
    // Trimmed for the wording and the blank tests only. A target of blanks leaves this empty but
    // still passes the isEmpty() test on targetPath, which is why several later checks ask for a
    // non-empty `path` too.
    const QString path = vexaShownText(targetPath.trimmed());
    // Both wordings are built as arguments before one is picked, so whatever goes into them has to
    // be valid for either language.
    const auto say = [language](const QString& en, const QString& tr) {
        return vexaText(en, tr, {}, language);
    };
    if (targetPath.isEmpty())
        return {Verdict::noTarget,
                say(QStringLiteral("Select a mounted drive or folder above to scan."),
                    QString::fromUtf8("Taramak için yukarıdan bağlı bir disk veya klasör seçin.")),
                {},
                safe,
                false};
    // Tested before targetMissing because both can hold, when the mount folder vanished along with
    // the volume; the card then names the volume as the cause.
    if (facts.volumeGone)
        return {Verdict::volumeGone,
                say(QStringLiteral("Nothing is mounted at ") + path +
                        QString::fromUtf8(" any more — the volume was unmounted or its disk "
                                          "detached."),
                    path + QString::fromUtf8(" konumunda artık bağlı bir birim yok — birim "
                                             "ayrılmış veya diski çıkarılmış.")),
                {},
                warning,
                true};
    if (facts.targetMissing)
        return {Verdict::missingPath,
                say(QStringLiteral("The path does not exist: ") + path,
                    QString::fromUtf8("Böyle bir yol yok: ") + path),
                {},
                warning,
                true};
    // Nothing found out of this path yet: no verdict of an earlier one stands for it.
    if (!facts.scanned && !path.isEmpty())
        return {Verdict::notScanned,
                say(QStringLiteral("Not scanned yet: Scan Locks shows what holds ") + path +
                        QLatin1Char('.'),
                    QString::fromUtf8("Henüz taranmadı: ") + path +
                        QString::fromUtf8(" yolunu neyin tuttuğunu Kilitleri Tara gösterir.")),
                {},
                QStringLiteral("magnifyingglass"),
                false};
    // A scan that did not finish knows nothing of what holds the target, nor that nothing does.
    if (facts.stopped)
        return {Verdict::scanStopped,
                say(QStringLiteral("The scan was stopped before it finished: what holds ") + path +
                        QStringLiteral(" is not known."),
                    QString::fromUtf8("Tarama bitmeden durduruldu: ") + path +
                        QString::fromUtf8(" yolunu neyin tuttuğu bilinmiyor.")),
                {},
                warning,
                true};
    // Takes its own language instead of the card's, because the English and the Turkish sentence
    // are both put together on each call and each needs the reason in its own words.
    const auto noAnswerAt = [&](VexaLanguage words) {
        return VexaProcessError::fileSystemNoAnswer(
            vexaShownText(facts.noAnswer.value_or(QString())), words);
    };
    // Here a set but empty text differs from an unset one: unset means no timeout, empty means a
    // timeout whose file system is unknown. Testing only for non-empty text would let the second
    // case fall through to the later verdicts. The failure fact works the same way.
    if (facts.noAnswer)
        return {Verdict::scanNoAnswer,
                facts.noAnswer->isEmpty()
                    ? say(QStringLiteral("The scan did not finish in time: a file system it looks "
                                         "at does not answer. What holds ") +
                              path + QStringLiteral(" is not known."),
                          QString::fromUtf8("Tarama zamanında bitmedi: baktığı bir dosya sistemi "
                                            "yanıt vermiyor. ") +
                              path + QString::fromUtf8(" yolunu neyin tuttuğu bilinmiyor."))
                    : say(QStringLiteral("The scan did not finish: ") +
                              noAnswerAt(VexaLanguage::en) + QStringLiteral(". What holds ") +
                              path + QStringLiteral(" is not known."),
                          QString::fromUtf8("Tarama bitmedi: ") + noAnswerAt(VexaLanguage::tr) +
                              QStringLiteral(". ") + path +
                              QString::fromUtf8(" yolunu neyin tuttuğu bilinmiyor.")),
                {},
                warning,
                true};
    // A scan that could not look everywhere the target may be held (lsof missing, failed or
    // killed) has seen nothing: it says why, never that nothing holds the target.
    if (facts.failure)
        return {Verdict::scanFailed,
                facts.failure->isEmpty()
                    ? say(QStringLiteral("The scan could not look at everything: what holds ") +
                              path + QStringLiteral(" is not known."),
                          QString::fromUtf8("Tarama her yere bakamadı: ") + path +
                              QString::fromUtf8(" yolunu neyin tuttuğu bilinmiyor."))
                    : say(QStringLiteral("The scan could not look at everything (") +
                              vexaShownText(*facts.failure) + QStringLiteral("): what holds ") +
                              path + QStringLiteral(" is not known."),
                          QString::fromUtf8("Tarama her yere bakamadı (") +
                              vexaShownText(*facts.failure) + QStringLiteral("): ") + path +
                              QString::fromUtf8(" yolunu neyin tuttuğu bilinmiyor.")),
                {},
                warning,
                true};
    QStringList lines;
    // holderLine puts paths, devices and keepers in raw, so the finished line is escaped here,
    // once. Lines keep the order of facts.holders.
    for (const LockTargetHolder& holder : facts.holders)
        // The kernel's word that something unnamed keeps the target in use: with processes
        // listed, they are what it saw.
        if (holder.kind != LockTargetHolder::Kind::unnamedUse || processCount == 0)
            lines.append(vexaShownText(holderLine(holder, language)));
    // The headline stays empty when processes are the only holders found, but the card is still a
    // warning.
    if (processCount > 0)
        return {Verdict::heldByProcesses,
                lines.isEmpty() ? QString()
                                : say(QStringLiteral("Also keeping it busy:"),
                                      QString::fromUtf8("Onu meşgul tutan başka şeyler de var:")),
                lines, warning, true};
    // Reached with no processes listed, so no unnamed use was dropped above and facts.holders
    // stands behind these lines one for one. It is not empty here either, which matters because
    // all_of is true for an empty range.
    if (!lines.isEmpty()) {
        // Only namespaces that could not be looked into, or overlays whose folders could not be
        // placed: not known to be in use, nor free.
        const bool onlyUnchecked =
            std::all_of(facts.holders.begin(), facts.holders.end(), [](const LockTargetHolder& h) {
                // One holder of another kind is enough to make the answer definite: an unchecked
                // namespace together with a swap file gives heldByImageOrMount, with both lines on
                // the card.
                return h.kind == LockTargetHolder::Kind::uncheckedNamespace ||
                       h.kind == LockTargetHolder::Kind::unplacedOverlayLayer;
            });
        return {onlyUnchecked ? Verdict::uncheckedNamespace : Verdict::heldByImageOrMount,
                onlyUnchecked
                    ? say(QString::fromUtf8("No process holds it open, but not every mount "
                                            "namespace could be checked — it may still be in use:"),
                          QString::fromUtf8("Hiçbir süreç onu açık tutmuyor, ancak her bağlama ad "
                                            "alanı denetlenemedi — hâlâ kullanımda olabilir:"))
                    : say(QString::fromUtf8("No process holds it open, but it is still in use — "
                                            "not safe to eject:"),
                          QString::fromUtf8("Hiçbir süreç onu açık tutmuyor, ancak hâlâ kullanımda "
                                            "— çıkarmak güvenli değil:")),
                lines, warning, true};
    }
    // From here on nothing was found, and the checks ask how far that can be believed. If a scan
    // that could not see every process also comes with a busy refusal, this card wins over
    // reportedBusy.
    if (!facts.sawEveryProcess)
        return {Verdict::unseenProcesses,
                say(QString::fromUtf8(
                        "No open files visible to you — but other users' and system processes "
                        "cannot be seen without administrator rights, so the drive may still be "
                        "in use."),
                    QString::fromUtf8(
                        "Size görünen açık dosya yok — ancak diğer kullanıcıların ve sistemin "
                        "süreçleri yönetici yetkisi olmadan görülemez; disk hâlâ kullanımda "
                        "olabilir.")),
                {},
                warning,
                true};
    if (facts.reportedBusy)
        return {Verdict::reportedBusy,
                say(QStringLiteral("No process holds it open, yet the system reports it busy: a "
                                   "mount inside it, swap or the kernel may still be using it."),
                    QString::fromUtf8("Hiçbir süreç onu açık tutmuyor, ancak sistem meşgul "
                                      "olduğunu bildiriyor: içindeki bir bağlama, takas alanı "
                                      "veya çekirdek onu hâlâ kullanıyor olabilir.")),
                {},
                warning,
                true};
    // A path of blanks names no disk: nothing is scanned and the card keeps its usual text.
    if (!facts.onEjectableDisk && !path.isEmpty())
        return {Verdict::noLocksNotEjectable,
                say(QStringLiteral("No open locks found."),
                    QString::fromUtf8("Açık dosya kilidi bulunamadı.")),
                {},
                noLocks,
                false};
    // A folder or file: the scan looked only at it, not at the rest of its volume.
    if (!facts.isMountPoint && !path.isEmpty())
        return {Verdict::nothingHoldsItem,
                say(QStringLiteral("Nothing holds this item open."),
                    QString::fromUtf8("Bu öğeyi açık tutan hiçbir şey yok.")),
                {},
                noLocks,
                false};
    // For a real path this takes every check above to pass. The defaults of ScanFacts do not lead
    // here: with a non-empty path and no processes they end at noLocksNotEjectable, since
    // onEjectableDisk starts out false.
    return {Verdict::safeToEject,
            say(QString::fromUtf8("No open locks found — safe to eject!"),
                QString::fromUtf8("Açık dosya kilidi bulunamadı — güvenle çıkarılabilir!")),
            {},
            safe,
            false};
}

namespace {

// Where a holder in another mount namespace is, in English and in Turkish: " in another mount
// namespace (PID n)" and " başka bir bağlama ad alanında (PID n)", the namespace named by a
// process in it or, when none is, by the nsfs file that keeps it.
std::pair<QString, QString> otherNamespace(const LockTargetHolder& holder)
{
    // Both phrases begin with a space so that callers can append them directly. A pid of 412 gives
    // " in another mount namespace (PID 412)"; with a pid of 0 and the keeper /run/ns/a the
    // brackets hold "kept by /run/ns/a".
    const QString pid = QStringLiteral("PID ") + QString::number(holder.pid);
    const QString by = holder.pid > 0 ? pid : QStringLiteral("kept by ") + holder.keeper;
    const QString byTr = holder.pid > 0 ? pid : QString::fromUtf8("tutan: ") + holder.keeper;
    return {QStringLiteral(" in another mount namespace (") + by + QStringLiteral(")"),
            QString::fromUtf8(" başka bir bağlama ad alanında (") + byTr + QStringLiteral(")")};
}

} // namespace

QString holderLine(const LockTargetHolder& holder, VexaLanguage language)
{
    // Which fields of the holder are read depends on its kind. Text from them goes in unescaped,
    // so a caller that shows the line has to escape it, as verdict does. There is no default case,
    // and a kind without a case of its own would get the inner mount wording after the switch.
    switch (holder.kind) {
    case LockTargetHolder::Kind::attachedImage:
        return vexaText(QStringLiteral("Disk image ") + holder.path +
                            QStringLiteral(" is attached as ") + holder.device,
                        QString::fromUtf8("Disk görüntüsü ") + holder.path + QStringLiteral(", ") +
                            holder.device + QString::fromUtf8(" olarak bağlı"),
                        {}, language);
    case LockTargetHolder::Kind::swapFile:
        return vexaText(QStringLiteral("Swap file ") + holder.path + QStringLiteral(" is in use"),
                        QString::fromUtf8("Takas dosyası ") + holder.path +
                            QString::fromUtf8(" kullanımda"),
                        {}, language);
    case LockTargetHolder::Kind::otherNamespaceMount: {
        // For example "/dev/sdb1 is still mounted at /mnt/b in another mount namespace (PID 412)".
        // No space is written before `in` or `inTr`, as each brings its own.
        const auto [in, inTr] = otherNamespace(holder);
        return vexaText(holder.device + QStringLiteral(" is still mounted at ") + holder.path + in,
                        holder.device + QStringLiteral(",") + inTr + QStringLiteral(" ") +
                            holder.path + QString::fromUtf8(" konumuna hâlâ bağlı"),
                        {}, language);
    }
    case LockTargetHolder::Kind::uncheckedNamespace:
        // The no-answer text is asked for with an empty name, because the line has already named
        // the keeper.
        return vexaText(
            QStringLiteral("could not check the mount namespace kept at ") + holder.keeper +
                (holder.noAnswer ? QStringLiteral(": ") +
                                       VexaProcessError::fileSystemNoAnswer({}, VexaLanguage::en)
                                 : QString()),
            holder.keeper + QString::fromUtf8(" konumunda tutulan bağlama ad alanı denetlenemedi") +
                (holder.noAnswer ? QStringLiteral(": ") +
                                       VexaProcessError::fileSystemNoAnswer({}, VexaLanguage::tr)
                                 : QString()),
            {}, language);
    case LockTargetHolder::Kind::overlayLayer: {
        // Mounted here, or in another namespace.
        const bool elsewhere = holder.pid > 0 || !holder.keeper.isEmpty();
        // With neither a pid nor a keeper the phrases stay empty and the line reads as a mount in
        // this namespace. Calling otherNamespace regardless would print an empty "kept by".
        const auto [in, inTr] = elsewhere ? otherNamespace(holder) : std::pair<QString, QString>();
        return vexaText(
            holder.device + QStringLiteral(" is a layer of the overlay mounted at ") + holder.path +
                in,
            holder.device + QStringLiteral(",") + inTr + QStringLiteral(" ") + holder.path +
                QString::fromUtf8(" konumuna bağlı katmanlı dosya sisteminin bir katmanı"),
            {}, language);
    }
    case LockTargetHolder::Kind::unplacedOverlayLayer: {
        // The same test as for overlayLayer, but here `device` holds the folder that could not be
        // placed, as the wording below shows.
        const bool elsewhere = holder.pid > 0 || !holder.keeper.isEmpty();
        const auto [in, inTr] = elsewhere ? otherNamespace(holder) : std::pair<QString, QString>();
        // In Turkish the namespace phrase opens the sentence, so mid(1) drops its leading space
        // and one is added after it instead.
        return vexaText(QStringLiteral("could not tell where the folder ") + holder.device +
                            QStringLiteral(" of the overlay mounted at ") + holder.path + in +
                            QStringLiteral(" lies"),
                        (elsewhere ? inTr.mid(1) + QStringLiteral(" ") : QString()) + holder.path +
                            QString::fromUtf8(" konumuna bağlı katmanlı dosya sisteminin ") +
                            holder.device +
                            QString::fromUtf8(" klasörünün nerede olduğu anlaşılamadı"),
                        {}, language);
    }
    case LockTargetHolder::Kind::unnamedUse:
        return vexaText(holder.path +
                            QStringLiteral(" is in use by something the scan cannot name"),
                        holder.path + QString::fromUtf8(" taramanın adlandıramadığı bir şey "
                                                        "tarafından kullanılıyor"),
                        {}, language);
    case LockTargetHolder::Kind::innerMount:
        // Leaves the switch for the return below, which also gives the function a result on every
        // path.
        break;
    }
    return vexaText(holder.device + QStringLiteral(" is mounted inside it at ") + holder.path,
                    holder.device + QString::fromUtf8(", içinde ") + holder.path +
                        QString::fromUtf8(" konumuna bağlı"),
                    {}, language);
}

ProcessRow processRow(const VolumeLockProcess& process)
{
    const bool daemon = process.isSpotlightOrPreviewDaemon();
    // The values are matched to the fields of ProcessRow by position. The protected and the daemon
    // flag are both bool, so swapping them would still compile. One `daemon` value drives both the
    // icon and the tag, which keeps them in step.
    return {daemon ? QStringLiteral("sparkles") : QStringLiteral("app.fill"),
            process.isProtectedSystemProcess(), daemon,
            QStringLiteral("PID ") + QString::number(process.pid),
            descriptorText(process.fileDescriptor)};
}

QString descriptorText(const QString& fileDescriptor)
{
    return QStringLiteral("FD: ") + fileDescriptor;
}

HolderRow holderRow(const VolumeLockProcess& process, bool isProtected, int fileCount,
                    VexaLanguage language)
{
    const bool daemon = process.isSpotlightOrPreviewDaemon();
    // Unlike in processRow, the protected flag comes from the caller and is not asked of this
    // record, which is just one of the holder's. The order of the two flags matters here as well.
    return {daemon ? QStringLiteral("sparkles") : QStringLiteral("app.fill"), isProtected, daemon,
            QStringLiteral("PID ") + QString::number(process.pid),
            fileCountText(fileCount, language)};
}

QString fileCountText(int fileCount, VexaLanguage language)
{
    const QString n = QString::number(fileCount);
    // Only exactly 1 takes the singular, so 0 gives "0 open files". The Turkish noun stays the
    // same after any number and needs no such choice.
    return vexaText(
        n + (fileCount == 1 ? QStringLiteral(" open file") : QStringLiteral(" open files")),
        n + QString::fromUtf8(" açık dosya"), {}, language);
}

QString moreFilesText(int hiddenFiles, VexaLanguage language)
{
    // Zero and negative counts give no row, so a total minus the cap can be passed as it is: 250
    // files with a cap of 200 give "…and 50 more open files, not listed", while 150 files give -50
    // and an empty text.
    if (hiddenFiles <= 0)
        return {};
    const QString n = QString::number(hiddenFiles);
    return vexaText(QString::fromUtf8("…and ") + n +
                        (hiddenFiles == 1 ? QStringLiteral(" more open file, not listed")
                                          : QStringLiteral(" more open files, not listed")),
                    QString::fromUtf8("…ve listelenmeyen ") + n +
                        QString::fromUtf8(" açık dosya daha"),
                    {}, language);
}

QString moreHoldersText(int hiddenHolders, int hiddenFiles, VexaLanguage language)
{
    // The number of holders alone decides whether there is a row; hiddenFiles only fills the
    // brackets.
    if (hiddenHolders <= 0)
        return {};
    const QString n = QString::number(hiddenHolders);
    // Already worded in `language`, so it goes into both sentences below, of which the one for the
    // same language is picked. With 3 holders and 12 files the English row starts "…and 3 more
    // processes (12 open files), not listed".
    const QString files = fileCountText(hiddenFiles, language);
    return vexaText(
        QString::fromUtf8("…and ") + n +
            (hiddenHolders == 1 ? QStringLiteral(" more process")
                                : QStringLiteral(" more processes")) +
            QStringLiteral(" (") + files +
            QStringLiteral("), not listed: release some above or scan a narrower path"),
        QString::fromUtf8("…ve listelenmeyen ") + n + QString::fromUtf8(" süreç daha (") + files +
            QString::fromUtf8("): yukarıdakilerden bazılarını serbest bırakın veya daha dar "
                              "bir yol tarayın"),
        {}, language);
}

QString indexOrPreviewTag()
{
    return QStringLiteral("Index/Preview");
}

QVariantMap quickPickRecord(const QuickPick& pick)
{
    // The view finds these values by key text, so a key renamed here without the view still
    // compiles but leaves the view without its value. The mount point goes out raw, ready to serve
    // as a target path.
    return {{QStringLiteral("id"), pick.id},
            {QStringLiteral("name"), pick.name},
            {QStringLiteral("mountPoint"), pick.mountPoint},
            {QStringLiteral("symbol"), pick.symbol},
            {QStringLiteral("isActive"), pick.isActive}};
}

} // namespace LockResolverPresenter
