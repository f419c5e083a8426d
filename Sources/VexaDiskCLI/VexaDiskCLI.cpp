#include "VexaDiskCLI.h"

#include "VexaDiskCLIJson.h"

#include "Localization/VexaText.h"
#include "Models/DiskOperationError.h"
#include "Models/DiskPersonName.h"
#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"
#include "Utilities/VexaAppVersion.h"
#include "Utilities/VexaBundle.h"
#include "Utilities/VexaByteFormatter.h"
#include "Utilities/VexaError.h"
#include "Utilities/VexaPathBytes.h"
#include "Utilities/VexaShownText.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct Printer {
    VexaDiskCLI::Outcome& outcome;
    bool jsonMode;
    std::function<void(const QString&)> progress;

    void line(const QString& text) { outcome.out += text.toUtf8() + '\n'; }
    void errorLine(const QString& text) { outcome.err += text.toUtf8() + '\n'; }
    // An eject's progress for people: in the text form only, as it comes.
    void progressLine(const QString& text)
    {
        if (jsonMode)
            return;
        if (progress)
            progress(vexaShownText(text));
        else
            errorLine(vexaShownText(text));
    }
    void json(const QJsonObject& object) { outcome.out += vexaDiskCLIEncodeJson(object) + '\n'; }
    // Errors: a JSON reply in JSON mode, else "Error: ..." on standard error.
    void error(const QString& message, int exitCode)
    {
        if (jsonMode)
            json(VexaDiskCLIErrorPayload{false, message, message}.toJson());
        else
            errorLine(u"Error: "_s + vexaShownText(message));
        outcome.exitCode = exitCode;
    }
};

// Whether the run was asked to stop (a signal cancelled the thread's token).
bool stopAsked()
{
    const VexaProcessCancellation* token = VexaProcessCancellationScope::current();
    return token && token->isCancelled();
}

QString stoppedBeforeListText()
{
    return vexaText(u"Stopped before every disk was read."_s,
                    u"Bütün diskler okunmadan durduruldu."_s);
}

QString stoppedBeforeEjectText(const QString& identifier)
{
    return vexaText(u"Stopped before the eject of "_s + identifier +
                        u" began; nothing was unmounted."_s,
                    identifier + u" çıkarılmaya başlanmadan durduruldu; hiçbir birim ayrılmadı."_s);
}

// A stopped eject whose disk tool was ended before it said what it had done (it did not answer
// the request to stop).
QString stoppedWithoutAccountText(const QString& identifier)
{
    return vexaText(u"Stopped: the disk tool was ended before it said what it had done; "_s +
                        identifier + u" may be partly unmounted."_s,
                    u"Durduruldu: disk aracı ne yaptığını söyleyemeden sonlandırıldı; "_s +
                        identifier + u" kısmen ayrılmış olabilir."_s);
}

bool isCancelledRun(const std::exception& error)
{
    const auto* process = dynamic_cast<const VexaProcessError*>(&error);
    return process && process->kind() == VexaProcessError::Kind::cancelled;
}

QString describe(const std::exception& error)
{
    if (const auto* vexa = dynamic_cast<const VexaError*>(&error))
        return vexa->localizedDescription();
    return QString::fromUtf8(error.what());
}

// A command takes --json and the `flags` it names, written exactly: a mistyped or unknown
// option must not be passed over (on the way to ejecting something, or to a list that is not
// the one asked for). Returns false after reporting the usage error. `identifier`, when given,
// receives the one argument that is not an option; without it no such argument is allowed.
bool readArguments(Printer& p, const QStringList& options, const QStringList& flags,
                   const QString& usage, QString* identifier)
{
    bool found = false;
    for (const QString& option : options) {
        if (option == u"--json"_s || flags.contains(option))
            continue;
        QString problem;
        if (option.startsWith(u'-'))
            problem = u"Unknown option '"_s + option + u"'. "_s;
        else if (!identifier || found)
            problem = u"Unexpected argument '"_s + option + u"'. "_s;
        if (!problem.isEmpty()) {
            p.error(problem + usage, 2);
            return false;
        }
        *identifier = option;
        found = true;
    }
    if (identifier && identifier->isEmpty()) {
        p.error(usage, 2);
        return false;
    }
    return true;
}

// The machine's disks; none after reporting why there is no list. A list the disk tool could
// not give (the tool missing or not found, its run failed) is no machine without disks, and a
// scan that was stopped leaves disks out: no list is better than a wrong one.
std::optional<QList<PhysicalDiskInfo>> readDisks(Printer& p, const DiskDiscoveryEngine& engine)
{
    QList<PhysicalDiskInfo> disks;
    try {
        disks = engine.listDisks();
    } catch (const std::exception& error) {
        p.error(stopAsked() ? stoppedBeforeListText()
                            : vexaText(u"The disk list could not be read: "_s,
                                       u"Disk listesi okunamadı: "_s) +
                                  describe(error),
                1);
        return std::nullopt;
    }
    if (stopAsked()) {
        p.error(stoppedBeforeListText(), 1);
        return std::nullopt;
    }
    return disks;
}

void list(Printer& p, const std::function<const DiskDiscoveryEngine&()>& engine,
          const QStringList& options)
{
    if (!readArguments(p, options, {u"--external"_s},
                       u"Usage: vexadisk list [--external] [--json]"_s, nullptr))
        return;
    std::optional<QList<PhysicalDiskInfo>> listed = readDisks(p, engine());
    if (!listed)
        return;
    QList<PhysicalDiskInfo>& disks = *listed;
    if (options.contains(u"--external"_s)) {
        disks.removeIf(
            [](const PhysicalDiskInfo& d) { return d.isInternal || d.containsBootVolume; });
    }
    qsizetype external = 0;
    for (const PhysicalDiskInfo& d : disks)
        external += (!d.isInternal && !d.isDiskImage) ? 1 : 0;
    const QString summary = u"Detected %1 disk(s) (%2 external)."_s.arg(disks.size()).arg(external);
    if (p.jsonMode) {
        p.json(VexaDiskCLIListPayload{true, int(disks.size()), summary, disks}.toJson());
        return;
    }
    if (disks.isEmpty()) {
        p.line(u"No matching disks found."_s);
        return;
    }
    for (const PhysicalDiskInfo& d : disks) {
        const QString kind = d.isInternal    ? u"INTERNAL"_s
                             : d.isDiskImage ? u"IMAGE"_s
                                             : u"EXTERNAL"_s;
        QString text = vexaShownText(d.id) + u"\t["_s + kind + u"]\t"_s + rawValue(d.busProtocol) +
                       u'\t' + VexaByteFormatter::format(d.sizeBytes) + u'\t' +
                       vexaShownText(d.mediaName);
        // The node Linux shows for the disk, as one more column after the five.
        if (d.deviceNode && !d.deviceNode->isEmpty())
            text += u'\t' + vexaShownText(*d.deviceNode);
        QStringList points;
        for (const DiskVolumeInfo& v : d.volumes)
            if (v.mountPoint)
                points << vexaShownText(*v.mountPoint);
        if (!points.isEmpty())
            text += u" -> "_s + points.join(u", "_s);
        p.line(text);
    }
}

// diskN or diskNsM, also written as /dev/diskN or /dev/rdiskN: the forms the disk tool takes.
bool isWellFormedDiskIdentifier(const QString& identifier)
{
    static const QRegularExpression form(u"^disk[0-9]+(s[0-9]+)?$"_s);
    return form.match(DiskDiscoveryEngine::sanitizeDiskIdentifier(identifier)).hasMatch();
}

// The disk tool's `message` with the name the user typed where it names the disk by its own
// identifier `id` or that of its whole disk (which the user may never have seen: "Disk
// /dev/loop4 ejected").
QString namedAsTyped(const QString& message, const QString& id, const QString& typed)
{
    if (id.isEmpty())
        return message;
    const QString whole = id.left(id.indexOf(u's', 4));
    QString named = message;
    return named.replace(QRegularExpression(u"(?<![A-Za-z0-9])"_s +
                                            QRegularExpression::escape(whole) +
                                            u"(s[0-9]+)?(?![0-9s])"_s),
                         typed);
}

// The exit status of a failed eject: kExitDiskHeld when programs keep the disk (its eject
// waits for them, also one that was stopped, or its volume is busy with them), else 1.
int ejectFailureStatus(const DiskOperationError& error)
{
    const bool held = error.detachesWhenReleased() ||
                      (error.errorCase() == DiskOperationError::Case::ejectFailed &&
                       error.cause() == DiskOperationError::Cause::busy);
    return held ? VexaDiskCLI::kExitDiskHeld : 1;
}

void ejectOne(Printer& p, const std::function<const DiskDiscoveryEngine&()>& disks,
              const QStringList& options)
{
    QString identifier;
    if (!readArguments(p, options, {}, u"Usage: vexadisk eject <disk-or-volume-id> [--json]"_s,
                       &identifier))
        return;
    const DiskDiscoveryEngine& engine = disks();
    QString message;
    QString target = identifier;
    try {
        // A malformed identifier is refused here in one line, before the disk tool would
        // answer it with its whole usage text.
        if (!isWellFormedDiskIdentifier(identifier)) {
            // A disk or partition named as Linux names it (sdb, /dev/sdb1) stands for the
            // tool's identifier; a partition ejects its disk, as a volume identifier does.
            const auto id = engine.identifierForDeviceName(identifier);
            if (!id && !stopAsked())
                throw DiskOperationError::invalidDiskIdentifier(identifier);
            target = id.value_or(QString());
        }
        if (stopAsked()) {
            p.error(stoppedBeforeEjectText(identifier), 1);
            return;
        }
        message = engine.eject(target, [&p](const DiskDiscoveryEngine::WriteBack& progress) {
            p.progressLine(progress.text());
        });
    } catch (const DiskOperationError& error) {
        // A disk named as Linux names it is told so, not by the disk tool's identifier for it.
        p.error(target == identifier || error.identifier().isEmpty()
                    ? describe(error)
                    : error.errorDescription(identifier),
                ejectFailureStatus(error));
        return;
    } catch (const std::exception& error) {
        p.error(isCancelledRun(error) ? stoppedWithoutAccountText(identifier) : describe(error), 1);
        return;
    }
    if (message.isEmpty())
        message = u"Ejected "_s + identifier + u"."_s;
    else if (target != identifier)
        message = namedAsTyped(message, target, identifier);
    if (p.jsonMode)
        p.json(VexaDiskCLIEjectPayload{true, identifier, message}.toJson());
    else
        p.line(vexaShownText(message));
}

void ejectAll(Printer& p, const std::function<const DiskDiscoveryEngine&()>& disks,
              const QStringList& options)
{
    if (!readArguments(p, options, {}, u"Usage: vexadisk eject-all [--json]"_s, nullptr))
        return;
    const DiskDiscoveryEngine& engine = disks();
    const std::optional<QList<PhysicalDiskInfo>> listed = readDisks(p, engine);
    if (!listed)
        return;
    QList<PhysicalDiskInfo> candidates;
    for (const PhysicalDiskInfo& d : *listed)
        if (!d.isInternal && !d.containsBootVolume &&
            (d.isEjectable || d.isRemovable || d.isDiskImage))
            candidates << d;
    if (candidates.isEmpty()) {
        const QString message = u"No external ejectable drives connected."_s;
        if (p.jsonMode)
            p.json(VexaDiskCLIEjectAllPayload{true, {}, {}, message}.toJson());
        else
            p.line(message);
        return;
    }
    QStringList ejected, failed;
    for (const PhysicalDiskInfo& d : candidates) {
        // Once stopped, the disks not yet begun are left as they are.
        if (stopAsked()) {
            failed << d.id + u": "_s + stoppedBeforeEjectText(DiskPersonName::of(d));
            continue;
        }
        try {
            engine.eject(d.id, [&p](const DiskDiscoveryEngine::WriteBack& progress) {
                p.progressLine(progress.text());
            });
            ejected << d.id;
        } catch (const DiskOperationError& error) {
            // The disk as the drives list names it: the tool's identifier means nothing to a
            // person (it leads the entry, for programs).
            failed << d.id + u": "_s +
                          (error.identifier().isEmpty()
                               ? describe(error)
                               : error.errorDescription(DiskPersonName::of(d)));
        } catch (const std::exception& error) {
            failed << d.id + u": "_s +
                          (isCancelledRun(error) ? stoppedWithoutAccountText(DiskPersonName::of(d))
                                                 : describe(error));
        }
    }
    const QString summary =
        failed.isEmpty()
            ? u"Safely ejected %1 external drive(s) (%2)."_s.arg(ejected.size())
                  .arg(ejected.join(u", "_s))
            : u"Ejected %1 drive(s), %2 failed."_s.arg(ejected.size()).arg(failed.size());
    if (p.jsonMode) {
        p.json(VexaDiskCLIEjectAllPayload{failed.isEmpty(), ejected, failed, summary}.toJson());
    } else {
        p.line(summary);
        for (const QString& entry : failed)
            p.errorLine(u"  ! "_s + vexaShownText(entry));
    }
    p.outcome.exitCode = failed.isEmpty() ? 0 : 1;
}

QJsonArray stringArray(const QStringList& list)
{
    QJsonArray array;
    for (const QString& s : list)
        array.append(s);
    return array;
}

// A command that reads the disks grows the heap by some hundred KiB (the disk tool's answer,
// read and turned into disks, and the reply). Taken page by page, each page's first touch is a
// fault of its own, which on a virtual machine costs about ten times what mapping the pages in
// one go does: the program's heap is grown and mapped at once, and kept for what follows.
void prefaultHeap()
{
    constexpr int kBytes = 256 * 1024;
    // From the heap rather than a mapping of its own, and kept there once freed.
    mallopt(M_MMAP_THRESHOLD, 2 * kBytes);
    mallopt(M_TRIM_THRESHOLD, 8 * kBytes);
    void* block = std::malloc(kBytes);
    if (!block)
        return;
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = (uintptr_t(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(block) + kBytes) & ~(page - 1);
    // Kernels before 5.14 do not know the advice: the pages are then faulted as they are used.
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    std::free(block);
}

} // namespace

QString VexaDiskCLI::usageText()
{
    return u"VexaDisk CLI (vexadisk) — Headless Disk Discovery & Safe Eject CLI\n"
           "\n"
           "USAGE:\n"
           "  vexadisk list [--external] [--json]\n"
           "  vexadisk eject <disk-id> [--json]\n"
           "  vexadisk eject-all [--json]\n"
           "  vexadisk --version"_s;
}

VexaDiskCLI::Outcome VexaDiskCLI::run(const QStringList& arguments,
                                      const DiskDiscoveryEngine& engine, const QString& versionText)
{
    return run(
        arguments, [&engine]() -> const DiskDiscoveryEngine& { return engine; },
        [&versionText] { return versionText; });
}

VexaDiskCLI::Outcome VexaDiskCLI::run(const QStringList& arguments,
                                      const std::function<const DiskDiscoveryEngine&()>& engine,
                                      const std::function<QString()>& versionText,
                                      const std::function<void(const QString&)>& progress)
{
    Outcome outcome;
    if (arguments.isEmpty()) {
        outcome.out = usageText().toUtf8() + '\n';
        return outcome;
    }
    const QString command = arguments.first().toLower();
    Printer p{outcome, arguments.contains(u"--json"_s), progress};
    const QStringList options = arguments.mid(1);

    if (command == u"-h"_s || command == u"--help"_s || command == u"help"_s) {
        p.line(usageText());
    } else if (command == u"-v"_s || command == u"--version"_s || command == u"version"_s) {
        p.line(u"vexadisk "_s + versionText() + u" (CorvantOn Headless Disk Utility CLI)"_s);
    } else if (command == u"list"_s || command == u"ls"_s || command == u"refresh"_s) {
        list(p, engine, options);
    } else if (command == u"eject"_s) {
        ejectOne(p, engine, options);
    } else if (command == u"eject-all"_s) {
        ejectAll(p, engine, options);
    } else {
        p.error(u"Unknown command '"_s + command + u"'. Run `vexadisk --help`."_s, 2);
    }
    return outcome;
}

namespace {

// SIGINT, SIGTERM and SIGHUP stop the running disk tool instead of ending the program at once:
// the tool runs in a process group of its own, so the terminal's Ctrl-C never reaches it, and an
// eject left running unseen is worse than one stopped. The tool is asked to stop and says what
// is true, which the run then prints. The signals are taken by a thread of their own (blocked
// everywhere else, also in the threads started later); a signal this program was started with
// ignored (nohup, a background job) stays ignored.
class StopSignals {
public:
    explicit StopSignals(VexaProcessCancellation& token)
    {
        sigemptyset(&signals_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
                sigaddset(&signals_, signal);
        }
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            if (sigismember(&signals_, signal) == 1 && wake_ == 0)
                wake_ = signal;
        if (wake_ == 0)
            return;
        ::pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        try {
            watcher_ = std::thread([this, &token] {
                for (;;) {
                    int signal = 0;
                    if (::sigwait(&signals_, &signal) != 0 || finished_)
                        return;
                    token.cancel();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had (the user's process limit): a handler marks the token
            // instead, which the running disk tool's wait looks at, so that the tool is stopped
            // and heard as with the thread, never left running unseen.
            handled_ = &token;
            struct sigaction handler {};
            handler.sa_handler = [](int) {
                if (VexaProcessCancellation* token = handled_.load())
                    token->cancelFromSignalHandler();
            };
            sigfillset(&handler.sa_mask);
            for (const int signal : {SIGINT, SIGTERM, SIGHUP})
                if (sigismember(&signals_, signal) == 1)
                    ::sigaction(signal, &handler, nullptr);
            ::pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
            wake_ = 0;
        }
    }
    ~StopSignals()
    {
        if (handled_.exchange(nullptr)) {
            for (const int signal : {SIGINT, SIGTERM, SIGHUP})
                if (sigismember(&signals_, signal) == 1)
                    ::signal(signal, SIG_DFL);
        }
        if (wake_ == 0)
            return;
        finished_ = true;
        // Wakes the watcher with one of its signals, sent to it alone.
        ::pthread_kill(watcher_.native_handle(), wake_);
        watcher_.join();
        ::pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    sigset_t signals_;
    int wake_ = 0;
    std::atomic<bool> finished_{false};
    std::thread watcher_;
    // The token the signal handler marks when there is no watcher.
    static inline std::atomic<VexaProcessCancellation*> handled_{nullptr};
};

} // namespace

int VexaDiskCLI::main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << detail::decodeUtf8Losslessly(argv[i], qsizetype(std::strlen(argv[i])));
    VexaProcessCancellation stop;
    const StopSignals stopSignals(stop);
    const VexaProcessCancellationScope scope(&stop);
    std::optional<DiskDiscoveryEngine> engine;
    const Outcome outcome = run(
        arguments,
        [&engine]() -> const DiskDiscoveryEngine& {
            if (!engine)
                prefaultHeap();
            return engine ? *engine : engine.emplace();
        },
        [] {
            return VexaAppVersion::current(VexaBundle::main(), u"1.0.0"_s, u"100"_s)
                .detailedDisplay();
        },
        [](const QString& line) {
            const QByteArray bytes = line.toUtf8() + '\n';
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
            std::fflush(stderr);
        });
    std::fwrite(outcome.out.constData(), 1, size_t(outcome.out.size()), stdout);
    std::fflush(stdout);
    std::fwrite(outcome.err.constData(), 1, size_t(outcome.err.size()), stderr);
    std::fflush(stderr);
    return outcome.exitCode;
}

QJsonObject VexaDiskCLIListPayload::toJson() const
{
    QJsonArray list;
    for (const PhysicalDiskInfo& d : disks)
        list.append(d.toJson());
    return {{u"ok"_s, ok}, {u"count"_s, count}, {u"summary"_s, summary}, {u"disks"_s, list}};
}

QJsonObject VexaDiskCLIEjectPayload::toJson() const
{
    return {{u"ok"_s, ok}, {u"identifier"_s, identifier}, {u"summary"_s, summary}};
}

QJsonObject VexaDiskCLIEjectAllPayload::toJson() const
{
    return {{u"ok"_s, ok},
            {u"ejected"_s, stringArray(ejected)},
            {u"failed"_s, stringArray(failed)},
            {u"summary"_s, summary}};
}

QJsonObject VexaDiskCLIErrorPayload::toJson() const
{
    return {{u"ok"_s, ok}, {u"error"_s, error}, {u"summary"_s, summary}};
}
