/*
 * Decides what the drives screen shows for disks and volumes: grouping, buttons, state texts,
 * capacity, health lines and the banner. Small functions each settle one question, and volumeRow
 * and diskCard gather their answers into maps for the view. Operations under way are not stored
 * here: the caller passes in eject progress, running unmounts and waiting mounts on each build,
 * and they are combined with the flags the disk and volume carry. A card for a disk waiting to be
 * detached is made by altering one that diskCard has already built.
 */
#include "Views/Presenters/DrivesOverviewPresenter.h"
#include "Views/Presenters/DiskVisualStyle.h"

#include "Localization/VexaText.h"
#include "Utilities/VexaByteFormatter.h"
#include "Utilities/VexaShownText.h"

#include <QVariantList>
#include <algorithm>

namespace DrivesOverviewPresenter {

namespace {

// Used for fixed wording. Sentences with a name inside are built in both languages first and
// passed to vexaText directly.
QString text(const char* en, const char* tr, VexaLanguage language)
{
    return vexaText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
}

} // namespace

// One true flag is enough. The same four flags decide the plain symbol in diskSymbol, so a disk
// has the accent symbol exactly when it is outside this group; a change here needs the same change
// there.
bool isInSecondGroup(const PhysicalDiskInfo& disk)
{
    return disk.isInternal || disk.isDiskImage || disk.isVirtualAPFSContainer ||
           disk.containsBootVolume;
}

QList<PhysicalDiskInfo> secondGroup(const QList<PhysicalDiskInfo>& visibleDisks)
{
    // The order of the visible disks is kept.
    QList<PhysicalDiskInfo> group;
    for (const PhysicalDiskInfo& disk : visibleDisks)
        if (isInSecondGroup(disk))
            group << disk;
    return group;
}

bool showsEjectButton(const PhysicalDiskInfo& disk)
{
    // The boot disk is refused first, whatever else it is. A disk image keeps its button even when
    // it is also marked internal, while other internal disks have none.
    return !disk.containsBootVolume && (!disk.isInternal || disk.isDiskImage);
}

EjectControl ejectControl(DiskEjectProgress progress, VexaLanguage language, const QString& said)
{
    // Made ahead of the switch because all three states carry it, even idle, where showsStop is
    // false.
    const QString stop = text("Stop", "Durdur", language);
    switch (progress) {
    // What the eject last said replaces the general wording here only; the stopping state ignores
    // it.
    case DiskEjectProgress::ejecting:
        return {true, said.isEmpty() ? text("Ejecting…", "Çıkarılıyor…", language) : said, true,
                true, stop};
    // The stop button stays in place but disabled, so a second stop cannot be asked for while the
    // first is being carried out.
    case DiskEjectProgress::stopping:
        return {true, text("Stopping…", "Durduruluyor…", language), true, false, stop};
    case DiskEjectProgress::idle:
        break;
    }
    return {false, {}, false, false, stop};
}

QVariantMap ejectRecord(DiskEjectProgress progress, VexaLanguage language, const QString& said)
{
    const EjectControl control = ejectControl(progress, language, said);
    return {{QStringLiteral("isEjecting"), control.isEjecting},
            {QStringLiteral("ejectStateText"), control.stateText},
            {QStringLiteral("showsStop"), control.showsStop},
            {QStringLiteral("stopEnabled"), control.stopEnabled},
            {QStringLiteral("stopText"), control.stopText}};
}

DiskSymbol diskSymbol(const PhysicalDiskInfo& disk)
{
    // Tested before the internal flags, because an image that is also marked internal should still
    // have the disc symbol.
    if (disk.isDiskImage)
        return {QStringLiteral("opticaldiscdrive.fill"), false};
    if (disk.isInternal || disk.isVirtualAPFSContainer || disk.containsBootVolume)
        return {QStringLiteral("internaldrive.fill"), false};
    return {QStringLiteral("externaldrive.fill"), true};
}

QString deviceText(const PhysicalDiskInfo& disk)
{
    return disk.blockDevicePath();
}

QString sizeText(const PhysicalDiskInfo& disk)
{
    return VexaByteFormatter::format(disk.sizeBytes);
}

std::optional<QString> partitionText(const PhysicalDiskInfo& disk)
{
    // No scheme means no text at all, so the bullet never stands alone.
    if (disk.partitionScheme.isEmpty())
        return std::nullopt;
    return QStringLiteral("• ") + disk.partitionScheme;
}

std::optional<SmartLine> smartLine(const PhysicalDiskInfo& disk)
{
    const QString& status = disk.smartStatusText;
    // The comparison is with the whole status, in any case: "Not Supported" gives no line, while a
    // longer status containing those words is still shown.
    if (status.isEmpty() ||
        status.compare(QLatin1String("not supported"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return SmartLine{QStringLiteral("• SMART: ") + status,
                     status.contains(QLatin1String("verified"), Qt::CaseInsensitive)};
}

std::optional<QString> mountPoint(const DiskVolumeInfo& volume)
{
    // An unset mount point and an empty one are treated alike. The actions, capacity and bar all
    // ask this function whether a volume is mounted, not volume.isMounted, which is only passed on
    // in the row.
    if (!volume.mountPoint || volume.mountPoint->isEmpty())
        return std::nullopt;
    return volume.mountPoint;
}

VolumeActions volumeActions(const DiskVolumeInfo& volume, bool unmounting, bool mounting)
{
    // Reveal and lock inspection need a mount point; the speed test also needs a writable volume,
    // since it measures writes. Mounting is offered only when nothing stands against it: no
    // unmount known to the caller or flagged on the volume, no mount already waiting, no mount
    // elsewhere and nothing stacked on the volume.
    const bool mounted = mountPoint(volume).has_value();
    return {mounted, mounted, mounted && !volume.isReadOnly,
            !mounted && !unmounting && !volume.isUnmounting && !mounting &&
                !volume.mountedElsewhereAt && volume.stackedBy.isEmpty()};
}

std::optional<QString> unmountedStateText(const DiskVolumeInfo& volume, VexaLanguage language)
{
    // Users stacked on the volume are named in preference to a mount elsewhere when both are
    // known. Two of them, a and b, give "in use by a, b".
    if (!volume.stackedBy.isEmpty()) {
        QStringList names;
        for (const QString& name : volume.stackedBy)
            names << vexaShownText(name);
        const QString joined = names.join(QStringLiteral(", "));
        return vexaText(QStringLiteral("in use by ") + joined,
                        QStringLiteral("kullanan: ") + joined, {}, language);
    }
    if (volume.mountedElsewhereAt) {
        const QString point = vexaShownText(*volume.mountedElsewhereAt);
        // The whole sentence is built per language because the path stands in the middle of the
        // Turkish one and a shared prefix would not fit both.
        return vexaText(QStringLiteral("mounted at ") + point +
                            QStringLiteral(" in another mount namespace"),
                        QStringLiteral("başka bir bağlama ad alanında ") + point +
                            QStringLiteral(" konumuna bağlı"),
                        {}, language);
    }
    return std::nullopt;
}

// The cases run from the most passing state to the settled one: an operation under way, use by
// something else, no known size, not mounted, free space unknown, and last the full figures. The
// order matters, since a volume being unmounted also lacks a mount point and would otherwise read
// "not mounted". While the mount point is still there, the usual figures stay.
std::optional<QString> capacityText(const DiskVolumeInfo& volume, VexaLanguage language,
                                    bool unmounting, bool mounting)
{
    // Out of the mount table, but its unmount may still write back: not yet "not mounted". A
    // mount that waits (behind such an unmount, or a slow disk) is told as under way.
    if ((unmounting || volume.isUnmounting || mounting) && !mountPoint(volume)) {
        // When an unmount runs and a mount waits behind it, the mount is the one named.
        const QString state = mounting ? text("Mounting…", "Bağlanıyor…", language)
                                       : text("Unmounting…", "Ayrılıyor…", language);
        // A size below 1 byte counts as unknown, so the state stands alone instead of following a
        // zero size.
        return volume.totalBytes < 1
                   ? state
                   : VexaByteFormatter::format(volume.totalBytes) + QStringLiteral(" · ") + state;
    }
    // In use though not mounted here: by what, or where it is mounted.
    if (!mountPoint(volume)) {
        // The state is worth showing even without a size, so this comes before the test that gives
        // up on volumes of unknown size.
        if (const std::optional<QString> state = unmountedStateText(volume, language))
            return volume.totalBytes < 1 ? *state
                                         : VexaByteFormatter::format(volume.totalBytes) +
                                               QStringLiteral(" · ") + *state;
    }
    if (volume.totalBytes < 1)
        return std::nullopt;
    // Without a mounted file system there is nothing to count as used or free.
    if (!mountPoint(volume))
        return VexaByteFormatter::format(volume.totalBytes) + QStringLiteral(" · ") +
               text("not mounted", "bağlı değil", language);
    // Its file system did not say in time what is free: neither used nor free can be counted.
    if (!volume.isFreeSpaceKnown)
        return VexaByteFormatter::format(volume.totalBytes) + QStringLiteral(" · ") +
               text("free space unknown", "boş alan bilinmiyor", language);
    // Reads as used / total (free free), for a volume that has a size, a mount point and known
    // free space.
    return VexaByteFormatter::format(volume.usedBytes()) + QStringLiteral(" / ") +
           VexaByteFormatter::format(volume.totalBytes) + QStringLiteral(" (") +
           VexaByteFormatter::format(volume.freeBytes) + QLatin1Char(' ') +
           text("free", "boş", language) + QLatin1Char(')');
}

double usedFraction(const DiskVolumeInfo& volume)
{
    // The model's fraction is asked for only when a bar is drawn; otherwise 0 fills the field, and
    // the row's showsBar tells the view not to read it as an empty disk.
    if (!showsCapacityBar(volume))
        return 0;
    return volume.usedFraction();
}

QString volumeNodeText(const DiskVolumeInfo& volume)
{
    return volume.nodeOrIdentifier();
}

bool showsCapacityBar(const DiskVolumeInfo& volume)
{
    // These are the same three conditions under which capacityText reaches its used and free
    // figures, so the bar and those figures appear together. A condition added to one belongs in
    // the other.
    return volume.totalBytes >= 1 && mountPoint(volume).has_value() && volume.isFreeSpaceKnown;
}

ListContent listContent(bool hasScanned, bool anyDiskVisible)
{
    // Visible disks win even before a scan has finished. With none, the scan flag separates
    // "nothing found" from "not looked yet", so the empty state does not flash up at the start.
    if (anyDiskVisible)
        return ListContent::groups;
    return hasScanned ? ListContent::emptyState : ListContent::placeholder;
}

ScreenLayout screenLayout(double width)
{
    // Both comparisons are strict, so a width exactly at a threshold still has the wide layout.
    return {width < togglesBelowTitleWidth, width < stackedRowsWidth};
}

QString ntfsBannerBody(const QStringList& volumeNames, VexaLanguage language)
{
    // Linux reads and writes NTFS; the kernel's driver and ntfs-3g both mount a volume read-only
    // when Windows left it hibernated (which Fast Startup does at every shutdown).
    QStringList shown;
    // Volume names come from the drives themselves, so they are passed through vexaShownText
    // before joining. They open the sentence, so the list needs at least one name for the banner
    // to read properly.
    for (const QString& name : volumeNames)
        shown << vexaShownText(name);
    const QString names = shown.join(QStringLiteral(", "));
    return vexaText(
        names + QStringLiteral(" is mounted read-only. Linux reads and writes NTFS (ntfs3, "
                               "ntfs-3g), so this almost always means Windows was hibernated or "
                               "shut down with Fast Startup: start Windows, turn Fast Startup off "
                               "and shut down fully, then mount the drive again. Copying files "
                               "off it is safe meanwhile."),
        names + QStringLiteral(" salt okunur olarak bağlandı. Linux NTFS birimlerini okuyup "
                               "yazabilir (ntfs3, ntfs-3g); bu çoğunlukla Windows'un hazırda "
                               "bekletildiği ya da Hızlı Başlangıç ile kapatıldığı anlamına gelir: "
                               "Windows'u açın, Hızlı Başlangıç'ı kapatıp bilgisayarı tamamen "
                               "kapatın, sonra diski yeniden bağlayın. Bu arada dosyaları güvenle "
                               "kopyalayabilirsiniz."),
        {}, language);
}

QVariantMap texts(VexaLanguage language, const QString& listProblem)
{
    // The local map hides the function's own name from here on.
    QVariantMap texts{
        {QStringLiteral("title"), text("Drives & Volumes", "Diskler & Birimler", language)},
        {QStringLiteral("subtitle"),
         text("Monitor external USB/Thunderbolt drives, detect read-only NTFS volumes, inspect "
              "locks, and eject cleanly.",
              "Harici USB/Thunderbolt diskleri izleyin, salt-okunur NTFS birimleri tespit edin, "
              "kilitleri inceleyin ve güvenle çıkarın.",
              language)},
        {QStringLiteral("internalToggle"), text("Internal", "Dahili", language)},
        {QStringLiteral("diskImagesToggle"), text("Disk Images", "Disk Kalıpları", language)},
        {QStringLiteral("bannerTitle"),
         text("Windows NTFS Read-Only Volume Detected", "Salt Okunur Windows NTFS Birimi Algılandı",
              language)},
        {QStringLiteral("externalSection"),
         text("External & Removable Drives", "Harici & Çıkarılabilir Diskler", language)},
        {QStringLiteral("internalSection"),
         text("Internal Storage & Disk Images", "Dahili Depolama & Disk Kalıpları", language)},
        {QStringLiteral("bootBadge"), text("BOOT PROTECTED", "SİSTEM KORUMALI", language)},
        {QStringLiteral("eject"), text("Eject", "Çıkar", language)},
        {QStringLiteral("revealHelp"),
         text("Open in File Manager", "Dosya Yöneticisinde Aç", language)},
        {QStringLiteral("locksHelp"),
         text("Inspect Volume Locks", "Birim Kilitlerini Tara", language)},
        {QStringLiteral("benchmarkHelp"), text("Speed Benchmark", "Hız Testi", language)},
        {QStringLiteral("mount"), text("Mount", "Bağla", language)},
        {QStringLiteral("emptyTitle"), text("No Visible Disks", "Görüntülenen Disk Yok", language)},
        {QStringLiteral("rescan"), text("Rescan Storage", "Depolamayı Yeniden Tara", language)},
        {QStringLiteral("scanning"), text("Scanning disks…", "Diskler taranıyor…", language)},
    };
    // A list that failed is not a machine without disks.
    if (!listProblem.isEmpty()) {
        // This key exists only after a failure, so its presence alone tells the view that there is
        // a problem to show.
        texts.insert(QStringLiteral("listProblem"), listProblem);
        // Inserting under an existing key replaces its value, so the problem takes the place of
        // "No Visible Disks".
        texts.insert(QStringLiteral("emptyTitle"), listProblem);
    }
    return texts;
}

QVariantMap volumeRow(const DiskVolumeInfo& volume, VexaLanguage language, bool unmounting,
                      bool mounting)
{
    // The actions and the capacity text are given the same two flags, so they agree: while a mount
    // waits on an unmounted volume the text says "Mounting…" and the mount button is gone.
    const VolumeActions actions = volumeActions(volume, unmounting, mounting);
    const std::optional<QString> capacity = capacityText(volume, language, unmounting, mounting);
    // Optional values are flattened for the view: an unset mount point or capacity becomes an
    // empty string, and showsCapacity tells whether there is a line to draw.
    return {
        {QStringLiteral("id"), volume.id},
        {QStringLiteral("name"), vexaShownText(volume.name)},
        {QStringLiteral("nodeText"), volumeNodeText(volume)},
        {QStringLiteral("isMounted"), volume.isMounted},
        {QStringLiteral("fileSystem"), rawValue(volume.fileSystem)},
        {QStringLiteral("fileSystemText"),
         DiskVisualStyle::fileSystemBadgeText(volume.fileSystem, volume.fileSystemRaw, language)},
        {QStringLiteral("isReadOnly"), volume.isReadOnly},
        {QStringLiteral("mountPoint"), mountPoint(volume).value_or(QString())},
        {QStringLiteral("showsCapacity"), capacity.has_value()},
        {QStringLiteral("capacityText"), capacity.value_or(QString())},
        {QStringLiteral("usedFraction"), usedFraction(volume)},
        {QStringLiteral("showsBar"), showsCapacityBar(volume)},
        {QStringLiteral("showsReveal"), actions.reveal},
        {QStringLiteral("showsLocks"), actions.inspectLocks},
        {QStringLiteral("showsBenchmark"), actions.benchmark},
        {QStringLiteral("showsMount"), actions.mount},
    };
}

std::optional<SmartLine> healthLine(const PhysicalDiskInfo& disk, VexaLanguage language,
                                    const DiskUnmounting& unmounting)
{
    // While an unmount of it runs its reads wait behind what the unmount writes: a slow disk,
    // told by its volumes being unmounted, not one that does not answer.
    const bool unmountRuns =
        !unmounting.volumeIds.isEmpty() ||
        std::any_of(disk.volumes.cbegin(), disk.volumes.cend(),
                    [](const DiskVolumeInfo& volume) { return volume.isUnmounting; });
    // A disk that answers, or is merely slow because of an unmount, keeps its ordinary SMART line,
    // which may be none.
    if (!disk.isNotAnswering || unmountRuns)
        return smartLine(disk);
    return SmartLine{text("• Does not answer: its reads do not complete",
                          "• Yanıt vermiyor: okumaları tamamlanmıyor", language),
                     false};
}

QVariantMap diskCard(const PhysicalDiskInfo& disk, VexaLanguage language, DiskEjectProgress eject,
                     const QString& ejectSaid, const DiskUnmounting& unmounting,
                     const QStringList& mounting)
{
    // Rows follow the order of the disk's volumes.
    QVariantList volumes;
    for (const DiskVolumeInfo& volume : disk.volumes) {
        const bool beingUnmounted = unmounting.volumeIds.contains(volume.id);
        // Being unmounted, a volume keeps the size its file system had, not its partition's.
        DiskVolumeInfo shown = volume;
        // Applies only once the mount point has gone; until then the volume's own figures hold.
        // Without a remembered size the volume's present one is kept. The change is made to a
        // copy, so the disk passed in stays as it was.
        if ((beingUnmounted || volume.isUnmounting) && !mountPoint(volume))
            shown.totalBytes = unmounting.fileSystemBytes.value(volume.id, volume.totalBytes);
        // The caller's view of the unmount goes in as an argument, while the volume's own
        // isUnmounting travels inside the copy; the row takes account of both.
        volumes << volumeRow(shown, language, beingUnmounted, mounting.contains(volume.id));
    }
    const DiskSymbol symbol = diskSymbol(disk);
    // A disk whose reads do not complete says so where its health would be.
    const std::optional<SmartLine> smart = healthLine(disk, language, unmounting);
    QVariantMap card{
        {QStringLiteral("id"), disk.id},
        {QStringLiteral("title"), vexaShownText(disk.displayTitle())},
        {QStringLiteral("deviceText"), deviceText(disk)},
        {QStringLiteral("busProtocol"), rawValue(disk.busProtocol)},
        {QStringLiteral("busProtocolText"),
         DiskVisualStyle::protocolBadge(disk.busProtocol, language).text},
        {QStringLiteral("isBootProtected"), disk.containsBootVolume},
        {QStringLiteral("sizeText"), sizeText(disk)},
        {QStringLiteral("partitionText"), partitionText(disk).value_or(QString())},
        {QStringLiteral("smartText"), smart ? smart->text : QString()},
        {QStringLiteral("smartVerified"), smart && smart->isVerified},
        {QStringLiteral("symbol"), symbol.name},
        {QStringLiteral("symbolIsAccent"), symbol.isAccent},
        {QStringLiteral("showsEject"), showsEjectButton(disk)},
        {QStringLiteral("volumes"), volumes},
    };
    // What the eject last said is a line of the card's own, whole however long; its button
    // keeps to its state.
    card.insert(ejectRecord(eject, language));
    // The eject record above is built without ejectSaid, so the button keeps its short
    // "Ejecting…". The line is emptied in the other states, so words from an earlier moment do not
    // linger once the eject is stopping or over.
    card.insert(QStringLiteral("ejectProgressLine"),
                eject == DiskEjectProgress::ejecting ? ejectSaid : QString());
    return card;
}

QString waitingToDetachText(const QString& holders, VexaLanguage language)
{
    using namespace Qt::StringLiterals;
    // Emptiness is tested on the text as shown, not on the raw one, so holders that come out blank
    // get the sentence without a name instead of one with a gap.
    const QString who = vexaShownText(holders);
    if (who.isEmpty())
        return vexaText(u"Waiting to be detached: still in use; it goes when the last user "
                        u"closes it."_s,
                        u"Ayrılmayı bekliyor: hâlâ kullanımda; son kullanan kapattığında "
                        u"ayrılacak."_s,
                        {}, language);
    return vexaText(u"Waiting to be detached: in use by "_s + who +
                        u"; it goes when the last user closes it."_s,
                    u"Ayrılmayı bekliyor: "_s + who +
                        u" kullanıyor; son kullanan kapattığında ayrılacak."_s,
                    {}, language);
}

// Expects a card made by diskCard and changes its own copy, since the map is taken by value. The
// waiting text takes the place of the health line, and both eject and mount are withdrawn while
// the detach is pending; the other entries stay as they were.
QVariantMap waitingToDetachCard(QVariantMap card, const QString& holders, VexaLanguage language)
{
    card.insert(QStringLiteral("smartText"), waitingToDetachText(holders, language));
    card.insert(QStringLiteral("smartVerified"), false);
    card.insert(QStringLiteral("showsEject"), false);
    QVariantList volumes;
    // Reading the rows out of the card yields copies, so changing them would not reach the card.
    // They are collected in a new list, in the same order, which then replaces the old one.
    for (const QVariant& row : card.value(QStringLiteral("volumes")).toList()) {
        QVariantMap volume = row.toMap();
        volume.insert(QStringLiteral("showsMount"), false);
        volumes << volume;
    }
    card.insert(QStringLiteral("volumes"), volumes);
    return card;
}

} // namespace DrivesOverviewPresenter
