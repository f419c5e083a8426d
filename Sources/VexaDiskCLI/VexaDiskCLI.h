#pragma once

#include "Engine/DiskDiscoveryEngine.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

// vexadisk-cli: lists the machine's disks and ejects one or all external ones, as text for
// people or one JSON object for programs. Every run scans afresh and ends.
class VexaDiskCLI {
public:
    // What one run printed and how it ends.
    struct Outcome {
        QByteArray out;
        QByteArray err;
        int exitCode = 0;
    };

    // The program: runs the command of the process arguments, prints, returns the exit status.
    static int main(int argc, char** argv);

    // One run with `arguments` (without the program path), the disk engine to use and the
    // version line's version text ("v1.0.0 (100)").
    static Outcome run(const QStringList& arguments, const DiskDiscoveryEngine& engine,
                       const QString& versionText);
    // The same, with the engine and the version text made only when the command needs them:
    // help and usage errors touch neither the bundle nor the disk tool. In the text form an
    // eject's progress lines for people ("Still writing to …") go to `progress` as they come,
    // or without it to the outcome's standard error. The calling thread's cancellation token
    // (VexaProcessCancellationScope), once cancelled, stops the disk tool: the run then says
    // what the tool said was true and fails.
    static Outcome run(const QStringList& arguments,
                       const std::function<const DiskDiscoveryEngine&()>& engine,
                       const std::function<QString()>& versionText,
                       const std::function<void(const QString&)>& progress = {});

    static QString usageText();

    // Exit statuses: 0 done, 1 failed (also stopped by SIGINT, SIGTERM or SIGHUP), 2 usage
    // error, and 3 for an eject that is not done because other programs still hold the disk: a
    // volume of it they keep busy stays mounted, or a disk they keep open stays attached (and
    // listed) until they let go, when the kernel detaches it (so also for a stopped eject that
    // the kernel finishes once they let go). Not 0, as the disk is still there; not 1, as nothing
    // failed that a retry now would mend: a script may wait for the holders (the message names
    // them) instead.
    static constexpr int kExitDiskHeld = 3;
};

// The JSON replies, members named after the fields.
struct VexaDiskCLIListPayload {
    bool ok = true;
    int count = 0;
    QString summary;
    QList<PhysicalDiskInfo> disks;
    QJsonObject toJson() const;
};

struct VexaDiskCLIEjectPayload {
    bool ok = true;
    QString identifier;
    QString summary;
    QJsonObject toJson() const;
};

struct VexaDiskCLIEjectAllPayload {
    bool ok = true;
    QStringList ejected;
    QStringList failed;
    QString summary;
    QJsonObject toJson() const;
};

struct VexaDiskCLIErrorPayload {
    bool ok = false;
    QString error;
    QString summary;
    QJsonObject toJson() const;
};
