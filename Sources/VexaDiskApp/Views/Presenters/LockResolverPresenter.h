#pragma once

#include "Engine/VolumeLockResolver.h"
#include "Localization/VexaLanguage.h"
#include "Models/DiskVolumeInfo.h"
#include "Models/VolumeLockProcess.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// What the lock resolver screen shows: the path field's hint, the quick picks, which of its
// three result states is up, and each process row.
namespace LockResolverPresenter {

// The path field's hint: a mount path as this system makes them.
QString pathPlaceholder(VexaLanguage language);
// The path field's text: the target as names from elsewhere are shown (vexaShownText), as the
// quick picks, the rows and the verdict show it.
QString pathFieldText(const QString& targetPath);
// The target once the field's text became `edited`. The field shows escapes (\xNN, \uNNNN)
// where the path has bytes or characters that are not shown as they are, and those cannot be
// read back from the text alone (a name may hold a backslash). So an edit keeps the path's own
// characters before and after the part that changed, as far as their shown form was left whole,
// and takes what lies between as typed. Text that is the field's text of `targetPath` leaves it
// as it is.
QString pathAfterFieldEdit(const QString& targetPath, const QString& edited);

struct QuickPick {
    QString id;
    QString name; // as names from elsewhere are shown (vexaShownText)
    QString mountPoint;
    QString symbol;
    bool isActive = false; // the target path is this mount point, exactly
    bool operator==(const QuickPick&) const = default;
};
// One per mounted volume with a mount point other than "/", in the volumes' order.
QList<QuickPick> quickPicks(const QList<DiskVolumeInfo>& volumes, const QString& targetPath);

enum class ResultState { scanning, processes, empty };
// Scanning first, then a non-empty list, then the empty card.
ResultState resultState(bool isScanning, int processCount);
// What the last scan found out about its target, besides the processes it lists.
struct ScanFacts {
    bool sawEveryProcess = true;  // false for a normal user's scan: other users' processes hide
    bool reportedBusy = false;    // the target's disk refused to eject because it is busy
    bool targetMissing = false;   // nothing exists at the target path
    bool scanned = true;          // the target as it stands has been scanned
    bool volumeGone = false;      // a volume was mounted at the target and no longer is
    bool onEjectableDisk = false; // the target lies on a volume that can be ejected
    bool isMountPoint = false;    // a volume is mounted at the target itself
    bool stopped = false;         // the scan was stopped before it could finish
    // Set when the scan did not finish in time: the file system that does not answer, or the
    // empty text when the scan could not tell which.
    std::optional<QString> noAnswer;
    // Set when the scan could not look everywhere the target may be held (lsof missing, failed
    // or killed): why, or the empty text.
    std::optional<QString> failure;
    // Attached images, inner mounts, swap files and other namespaces' mounts that hold it.
    std::vector<LockTargetHolder> holders;
};
// What the screen says of the target after a scan, in this order of precedence.
enum class Verdict {
    noTarget,            // the path is the empty text (as stored, untrimmed)
    volumeGone,          // the volume the target was is no longer mounted
    missingPath,         // nothing exists at the path
    notScanned,          // a path typed or set and not scanned yet
    scanStopped,         // the scan was stopped before it finished: nothing is known
    scanNoAnswer,        // the scan did not finish in time: nothing is known
    scanFailed,          // the scan could not look everywhere: nothing is known
    heldByProcesses,     // the scan lists processes
    heldByImageOrMount,  // no process, but an attached image or an inner mount holds it
    uncheckedNamespace,  // no process, nothing else found, but a kept namespace was not looked into
                         // or an overlay's folder could not be placed
    unseenProcesses,     // nothing seen, but a normal user's scan cannot see everything
    reportedBusy,        // nothing seen, yet its disk refused to eject as busy
    noLocksNotEjectable, // nothing holds it, but it lies on no disk that can be ejected
    nothingHoldsItem,    // a folder or file nothing holds: its volume may still be held elsewhere
    safeToEject,
};
struct VerdictCard {
    Verdict verdict = Verdict::noTarget;
    QString text;
    QStringList holderLines; // one per attached image or inner mount, below the text
    QString symbol;
    bool isWarning = false; // warning colour instead of success
    bool operator==(const VerdictCard&) const = default;
};
// The verdict card: the empty card's headline, or with processes listed the line above them
// that names what else holds the target (empty when nothing else does). "Safe to eject" only
// of a mount point, when the scan saw every process, nothing else holds it, no busy refusal
// contradicts it and it is an ejectable volume; of a folder or file only that nothing holds it
// (something elsewhere on its volume may). A path of blanks (nothing to scan) keeps the
// reassuring text. The path and the holder lines are shown as names from elsewhere are.
VerdictCard verdict(const QString& targetPath, int processCount, const ScanFacts& facts,
                    VexaLanguage language);
// One line naming what holds the target: an attached image, an inner mount, a swap file, a
// mount in another mount namespace, an overlay, a use the kernel keeps that no scan names.
QString holderLine(const LockTargetHolder& holder, VexaLanguage language);

struct ProcessRow {
    QString symbol;
    bool isProtected = false;      // warning-coloured icon, "Protected" and no buttons
    bool isIndexOrPreview = false; // shows the index/preview tag
    QString pidText;
    QString descriptorText;
    bool operator==(const ProcessRow&) const = default;
};
ProcessRow processRow(const VolumeLockProcess& process);
// "FD: <descriptor>": a process row's, and a file row's of an expanded holder.
QString descriptorText(const QString& fileDescriptor);
// One process that holds files open: its row shows the process with the number of its files;
// the files show below it only when it is expanded.
struct HolderRow {
    QString symbol;
    bool isProtected = false;
    bool isIndexOrPreview = false;
    QString pidText;
    QString fileCountText;
    bool operator==(const HolderRow&) const = default;
};
// `process` is any of the holder's records (they share pid and name).
HolderRow holderRow(const VolumeLockProcess& process, bool isProtected, int fileCount,
                    VexaLanguage language);
// "1 open file", "N open files".
QString fileCountText(int fileCount, VexaLanguage language);

// The list draws at most this many rows at once: holders first, then the files of the ones
// expanded, each expanded holder with at most kMaxFileRowsPerHolder of its files.
inline constexpr int kMaxHolderRows = 400;
inline constexpr int kMaxFileRowsPerHolder = 200;
// The row that stands for what the caps leave out: the files of one holder beyond its cap, or
// the holders beyond the list's cap (with their files). Empty when nothing is left out.
QString moreFilesText(int hiddenFiles, VexaLanguage language);
QString moreHoldersText(int hiddenHolders, int hiddenFiles, VexaLanguage language);

// The tag of an index or preview daemon; the same in every language.
QString indexOrPreviewTag();

// For the view: quick pick {id, name, mountPoint, symbol, isActive}.
QVariantMap quickPickRecord(const QuickPick& pick);

} // namespace LockResolverPresenter
