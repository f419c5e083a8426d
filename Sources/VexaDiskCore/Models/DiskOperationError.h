#pragma once

#include "Models/DiskToolReason.h"
#include "Utilities/VexaError.h"

#include <QString>
#include <QStringList>
#include <variant>

// The one error the disk engines throw for their own failures. The message is worded in the
// current interface language each time it is read.
class DiskOperationError : public VexaError {
public:
    enum class Case {
        invalidDiskIdentifier,
        ejectFailed,
        mountFailed,
        unsafeFlashTarget,
        insufficientDiskSpace,
        vaultOperationFailed,
        // The eject was accepted, but another program still holds the disk open: it stays
        // attached until the last user closes it. The reason names the holders that could be
        // seen ("name (PID n)", comma-separated), or is empty.
        ejectDeferred,
    };

    static DiskOperationError invalidDiskIdentifier(const QString& identifier);
    // A reason in words that are not the disk tool's own forms (umount(8)'s, UDisks2's, an
    // older tool's), told as they are.
    // `busy`: the disk tool refused because the volume or disk is in use (its own status says
    // so; the words of the reason never do).
    // `busyMountPoint`: the mount the tool names as the one in use, when it names one.
    static DiskOperationError ejectFailed(const QString& identifier, const QString& reason,
                                          bool busy = false, const QString& busyMountPoint = {});
    static DiskOperationError mountFailed(const QString& identifier, const QString& reason,
                                          bool busy = false);
    // The same for a reason the disk tool gave in its own forms (known to its table): its words,
    // and whether the volume or disk is in use, are the forms'.
    static DiskOperationError ejectFailed(const QString& identifier, const DiskToolReason& reason,
                                          const QString& busyMountPoint = {});
    static DiskOperationError mountFailed(const QString& identifier, const DiskToolReason& reason);
    static DiskOperationError unsafeFlashTarget(const QStringList& reasons);
    static DiskOperationError insufficientDiskSpace(qint64 requiredBytes, qint64 availableBytes);
    static DiskOperationError vaultOperationFailed(const QString& message);
    // `reason`: the tool's account of it in its own forms, when it gave one (it counts the
    // holders it does not name).
    static DiskOperationError ejectDeferred(const QString& identifier, const QString& holders,
                                            const DiskToolReason& reason = {});

    // Why a mount or eject failed. Only a busy volume is worth a look in the lock resolver; the
    // others are told as they are.
    enum class Cause { busy, notAuthorized, notFound, other };

    Case errorCase() const { return case_; }
    // Busy as the tool reported it; else what the reason's form says (its code, for the disk
    // tool's own forms; for UDisks2's words, their fixed beginnings).
    Cause cause() const;
    // The cause that the words UDisks2's refusals are given in (UDisksReason.h) and the image
    // tool's name: "Not authorized…", "Unable to find disk…". Never busy: a reason's words (a
    // mount path, a translated message) cannot tell it.
    static Cause causeOfReason(const QString& reason);
    bool isBusy() const { return busy_; }
    // Whether the disk still goes once the last program that holds it lets go: an eject deferred
    // for its holders, or one stopped after the kernel had taken the detach in hand (the disk
    // tool's account, by its code, says so).
    bool detachesWhenReleased() const;
    // The mount point whose unmount goes on by itself after a stopped eject, as the disk tool's
    // account says (by its code); empty for any other failure.
    QString unmountGoingOn() const;
    // A busy refusal's mount point that stays in use, as the disk tool gave it (never read
    // from the reason's words); empty when it gave none.
    QString busyMountPoint() const { return busyMountPoint_; }
    // The disk tool's own reason, by its forms (none when it gave its words only).
    const DiskToolReason& toolReason() const { return toolReason_; }
    // The payload: the identifier (cases 1 to 3 and 7), the reason (2, 3), the reasons (4), the
    // byte counts (5), the message (6) or the holders (7); unused ones are empty.
    QString identifier() const { return identifier_; }
    QString reason() const { return text_; }
    QStringList reasons() const { return reasons_; }
    qint64 requiredBytes() const { return requiredBytes_; }
    qint64 availableBytes() const { return availableBytes_; }
    QString message() const { return text_; }

    // A vault or image that the disk-image tool could not open because the passphrase does
    // not open it (the tool's reason "The passphrase is wrong."): worth a second try.
    bool isWrongPassphrase() const;

    // The reason of a failed mount or eject as its description tells it after the disk's name:
    // the disk tool's own forms in the interface language; any other words as they are. With a
    // `name`, the tool's forms name the disk by it where they name it by the identifier.
    QString reasonDescription(const QString& name = {}) const;

    QString errorDescription() const;
    // The same message with `name` where the identifier stands (cases 1 to 3 and 7): how a screen
    // that knows the disk names it to a person (DiskPersonName).
    QString errorDescription(const QString& name) const;
    QString localizedDescription() const override { return errorDescription(); }

private:
    explicit DiskOperationError(Case c) : case_(c) {}

    // The holders of a deferred eject in the interface language.
    QString holdersText() const;

    Case case_;
    QString identifier_;
    QString text_;
    QStringList reasons_;
    qint64 requiredBytes_ = 0;
    qint64 availableBytes_ = 0;
    bool busy_ = false;
    QString busyMountPoint_;
    DiskToolReason toolReason_;
};
