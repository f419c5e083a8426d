/*
 * Delivers commands between suite apps through one JSON file per target app, plus a notification
 * that tells the target to look. The file must be in place before the notification goes out,
 * because the listener reacts by reading, removing and checking it before calling its handler.
 * Headless commands try the target's command-line tool first and fall back to the file for a
 * running target, while window commands use the file and may start the app. A slot holds a single
 * command, so a new one replaces one not yet consumed.
 */
#include "Suite/VexaSuiteCommandBus.h"

#include "Suite/VexaSuiteCLIBridge.h"
#include "Suite/VexaSuiteNotifications.h"
#include "Suite/VexaSuitePaths.h"
#include "Suite/VexaSuiteText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Kept apart from the bus so that work can outlast it: runs from execute hold it strongly and can
// still write after the bus is gone, while listeners hold it weakly and go quiet.
struct VexaSuiteCommandBus::State {
    // Set in the constructor before any listener or pool run can see it and only read here
    // afterwards, which is why no lock guards it.
    QString commandsDirectory;

    QString filePath(VexaSuiteApp app) const
    {
        // Sender and receiver must derive the same path. A raw value of "Abc" gives
        // "<commandsDirectory>/abc-cmd.json".
        return commandsDirectory + QLatin1Char('/') + VexaSuiteApps::rawValue(app).toLower() +
               QStringLiteral("-cmd.json");
    }
};

namespace {

// The bytes in an app's slot, when the slot holds a regular file of this user of bounded size.
// Anything else in the slot (a link, a device, someone else's or an oversized file) is no
// command; with `take` it is removed like any consumed file.
std::optional<QByteArray> readSlot(const QString& path, bool take)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes a link in the slot fail to open instead of leading to another file, and
    // O_NONBLOCK keeps a FIFO left there from hanging the caller.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ELOOP is how O_NOFOLLOW reports a link. Unlinking removes the link itself and leaves its
        // target alone; other open errors, such as an empty slot, need no cleanup.
        if (take && errno == ELOOP)
            ::unlink(native.constData());
        return std::nullopt;
    }
    struct stat info {};
    std::optional<QByteArray> bytes;
    bool removable = true;
    // The checks use the open descriptor rather than the path, so they describe the very file that
    // is read even if the slot is replaced meanwhile.
    if (::fstat(fd, &info) == 0) {
        // A directory cannot be removed with unlink, so it is left in place.
        removable = !S_ISDIR(info.st_mode);
        if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            info.st_size <= VexaSuiteCommandBus::maxCommandFileBytes) {
            QFile file;
            // DontCloseHandle leaves the descriptor to the explicit close below; otherwise it
            // would be closed twice.
            if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
                // Asks for one byte over the limit because the file may grow after fstat.
                // Receiving that extra byte proves it is too large, and the data is dropped rather
                // than cut short.
                const QByteArray data = file.read(VexaSuiteCommandBus::maxCommandFileBytes + 1);
                if (data.size() <= VexaSuiteCommandBus::maxCommandFileBytes)
                    bytes = data;
            }
        }
    }
    ::close(fd);
    if (take && removable)
        ::unlink(native.constData());
    return bytes;
}

// Refuses an envelope addressed to another app, even if it lies in this app's slot, and one whose
// timestamp is too far from now.
bool isAcceptable(const VexaSuiteCommandEnvelope& envelope, VexaSuiteApp app, const QDateTime& now,
                  double maxAgeSeconds)
{
    if (envelope.targetApp != app)
        return false;
    // The distance counts in both directions, so a timestamp ahead of the clock expires too: with
    // a limit of 25, one 30 seconds in the future gives 30 and is refused, while one 10 seconds
    // old passes.
    const double age = std::abs(double(now.msecsTo(envelope.timestamp))) / 1000.0;
    return age <= maxAgeSeconds;
}

// With take, the slot is emptied before the content is judged, so a malformed, misaddressed or
// expired command is removed as well and is not met again on the next read. Without it the file
// stays, whatever the outcome.
std::optional<VexaSuiteCommandEnvelope> readCommand(const QString& path, VexaSuiteApp app,
                                                    const QDateTime& now, double maxAgeSeconds,
                                                    bool take)
{
    const auto bytes = readSlot(path, take);
    if (!bytes)
        return std::nullopt;
    const auto envelope = VexaSuiteCommandEnvelope::decode(*bytes);
    if (!envelope || !isAcceptable(*envelope, app, now, maxAgeSeconds))
        return std::nullopt;
    return envelope;
}

// Writes the envelope atomically into its target's slot in `dir`.
bool writeCommand(const QString& dir, const QString& path, const VexaSuiteCommandEnvelope& envelope)
{
    // mkpath also succeeds when the directory already exists, so the chmod that follows narrows an
    // existing directory to its owner too.
    if (!QDir().mkpath(dir))
        return false;
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    // Encoding comes before the slot is touched, so an envelope that cannot be encoded leaves an
    // earlier command in place.
    const auto bytes = envelope.encoded();
    if (!bytes)
        return false;
    // The slot is replaced, never written through: a link left in it is removed first.
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    // QSaveFile writes to a temporary file and renames it on commit, so a reader sees either the
    // old command or the complete new one. Returning before commit discards the temporary file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Permissions are narrowed before the content is written, so the command's bytes are not put
    // into a file that others may read.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(*bytes) != bytes->size())
        return false;
    return file.commit();
}

// Applies to commands found through a notification and to those found by the startup check, so a
// started app has to begin listening within this time of the envelope's timestamp.
constexpr double kListenMaxAgeSeconds = 25;
constexpr int kStartupCheckDelayMs = 350;

VexaSuiteCommandResult busResult(bool succeeded, qint32 exitCode, const QString& stderrText,
                                 VexaSuiteCommandTransport transport, const QString& summary)
{
    VexaSuiteCommandResult result;
    result.succeeded = succeeded;
    result.exitCode = exitCode;
    result.stderr = stderrText;
    result.transport = transport;
    result.summary = summary;
    return result;
}

// The stderr text stays English, while the summary goes through suiteText with an English and a
// Turkish wording; the other result builders follow the same split.
VexaSuiteCommandResult invalidPIDResult()
{
    return busResult(false, 2, QStringLiteral("Invalid target PID."),
                     VexaSuiteCommandTransport::unavailable(),
                     detail::suiteText(QStringLiteral("Invalid target process ID."),
                                       QStringLiteral("Geçersiz hedef süreç kimliği.")));
}

VexaSuiteCommandResult notInstalledResult(VexaSuiteApp to)
{
    const QString raw = VexaSuiteApps::rawValue(to);
    return busResult(false, 1, raw + QStringLiteral(" is not installed or unavailable."),
                     VexaSuiteCommandTransport::unavailable(),
                     detail::suiteText(raw + QStringLiteral(" is not installed."),
                                       raw + QStringLiteral(" kurulu değil.")));
}

// Success here means the command was handed over, not that the target acted on it. The transport
// tells the two routes apart: the slot of a running app, or an app that was just started.
VexaSuiteCommandResult dispatchedResult(VexaSuiteCommandKind kind, VexaSuiteApp to,
                                        VexaSuiteCommandTransport transport)
{
    const QString raw = VexaSuiteApps::rawValue(to);
    return busResult(true, 0, QString(), transport,
                     detail::suiteText(QStringLiteral("Dispatched ") +
                                           VexaSuiteCommandKinds::rawValue(kind) +
                                           QStringLiteral(" to ") + raw + QLatin1Char('.'),
                                       raw + QStringLiteral(" uygulamasına iletildi.")));
}

// An absent PID is fine, as the command then has no process target. Values of 1 and below are
// refused: 1 is the system's first process, and zero or negative numbers are not single processes
// to the system. The smallest accepted PID is 2.
bool invalidPID(const std::optional<qint32>& pid)
{
    return pid && *pid <= 1;
}

} // namespace

VexaSuiteCommandBus::VexaSuiteCommandBus(const std::optional<QString>& baseDirectory)
    : state_(std::make_shared<State>())
{
    const QString base =
        baseDirectory ? *baseDirectory : detail::suiteTelemetryDefaultBaseDirectory();
    // cleanPath folds doubled separators, so a base of "/tmp/x/" still gives "/tmp/x/Commands".
    state_->commandsDirectory = QDir::cleanPath(base + QStringLiteral("/Commands"));
}

VexaSuiteCommandBus::~VexaSuiteCommandBus() = default;

VexaSuiteCommandBus& VexaSuiteCommandBus::shared()
{
    static VexaSuiteCommandBus bus;
    return bus;
}

QString VexaSuiteCommandBus::commandsDirectory() const
{
    return state_->commandsDirectory;
}

QString VexaSuiteCommandBus::commandFilePath(VexaSuiteApp app) const
{
    return state_->filePath(app);
}

// Only writes the file. No notification is posted, so a target that is already listening is not
// told of it.
bool VexaSuiteCommandBus::enqueue(const VexaSuiteCommandEnvelope& envelope) const
{
    return writeCommand(state_->commandsDirectory, state_->filePath(envelope.targetApp), envelope);
}

// An empty result does not mean the slot was left alone: a command that is refused for its age or
// target is removed all the same.
std::optional<VexaSuiteCommandEnvelope>
VexaSuiteCommandBus::consumePendingCommand(VexaSuiteApp app, const QDateTime& now,
                                           double maxAgeSeconds) const
{
    return readCommand(state_->filePath(app), app, now, maxAgeSeconds, true);
}

// Applies the same checks as consuming but leaves the file, so a later consume can still return
// the command if it has not expired by then.
std::optional<VexaSuiteCommandEnvelope>
VexaSuiteCommandBus::peekPendingCommand(VexaSuiteApp app, const QDateTime& now,
                                        double maxAgeSeconds) const
{
    return readCommand(state_->filePath(app), app, now, maxAgeSeconds, false);
}

// Senders post and listeners observe under this name, so both sides must build it here. The
// notification carries no command; the content travels in the slot.
QString VexaSuiteCommandBus::notificationName(VexaSuiteApp app)
{
    return QStringLiteral("com.corvanton.suite.command.") + VexaSuiteApps::rawValue(app).toLower();
}

// The caller must keep the returned object. It is also the context of the startup timer, so
// destroying it within the delay cancels that check.
std::unique_ptr<QObject>
VexaSuiteCommandBus::startListening(VexaSuiteApp app,
                                    std::function<void(const VexaSuiteCommandEnvelope&)> handler)
{
    const std::weak_ptr<State> weak = state_;
    // Shared by the notification and the startup timer. Whichever comes first takes the file, and
    // the other finds an empty slot, so the handler does not get the same file twice. The file is
    // already gone when the handler runs, so a command it fails to handle is not delivered again.
    auto consume = [weak, app, handler = std::move(handler)] {
        const auto state = weak.lock();
        if (!state)
            return;
        const auto envelope = readCommand(
            state->filePath(app), app, QDateTime::currentDateTimeUtc(), kListenMaxAgeSeconds, true);
        if (envelope && handler)
            handler(*envelope);
    };
    std::unique_ptr<QObject> observer =
        detail::observeSuiteNotification(notificationName(app), consume);
    // A command left before this app listened (by a sender that then started it).
    QTimer::singleShot(kStartupCheckDelayMs, observer.get(), consume);
    return observer;
}

std::unique_ptr<QObject> VexaSuiteCommandBus::observeDataChanged(VexaSuiteApp app,
                                                                 std::function<void()> handler)
{
    return detail::observeSuiteNotification(VexaSuiteCLIBridge::dataChangedNotificationName(app),
                                            std::move(handler));
}

// Results of execute (<kind> and <To> are the raw values):
// - invalid target PID: exit 2, "Invalid target process ID."
// - headless kind whose tool ran: the tool's result.
// - headless, no tool, target running: file + notification, exit 0, "Sent <kind> silently to
//   running <To>."; the file not written: exit 1, "Failed to send command to <To>."
// - headless, no tool, target not running: exit 127, nothing written or launched.
// - window kind to a running target: file + notification (+ activation for openUI with
//   bringToFront), exit 0, "Dispatched <kind> to <To>."; to an installed target with
//   launchIfNeeded: file + start of the bundle, exit 0; anything else: exit 1, "<To> is not
//   installed."
QFuture<VexaSuiteCommandResult>
VexaSuiteCommandBus::execute(VexaSuiteCommandKind kind, VexaSuiteApp from, VexaSuiteApp to,
                             std::optional<qint32> targetPID, std::optional<QString> targetName,
                             std::optional<QString> payload, bool launchIfNeeded, bool bringToFront,
                             const QStringList& extraCLISearchDirectories, double timeoutSeconds)
{
    // Refused before anything is queued, so the caller gets a future that is already finished.
    if (invalidPID(targetPID))
        return QtFuture::makeReadyFuture(invalidPIDResult());
    const VexaSuiteCommandEnvelope envelope =
        VexaSuiteCommandEnvelope::make(kind, from, to, targetPID, targetName, payload);
    const std::shared_ptr<State> state = state_;
    // Runs in the tool pool because a tool can block its thread until the timeout. The lambda
    // captures copies and the shared state, not the bus, so the bus may be destroyed while the run
    // is waiting.
    return QtConcurrent::run(&detail::suiteToolPool(), [state, envelope, launchIfNeeded,
                                                        bringToFront, extraCLISearchDirectories,
                                                        timeoutSeconds] {
        const VexaSuiteApp to = envelope.targetApp;
        const auto enqueue = [&state](const VexaSuiteCommandEnvelope& e) {
            return writeCommand(state->commandsDirectory, state->filePath(e.targetApp), e);
        };
        const QString raw = VexaSuiteApps::rawValue(to);
        if (VexaSuiteCommandKinds::isHeadlessFeature(envelope.kind)) {
            // Falling through covers both an envelope with no invocation and a tool that is not
            // found. A tool that ran and failed is returned as it is, without a second attempt
            // through the slot.
            if (const auto call = VexaSuiteCLIBridge::invocation(envelope)) {
                if (const auto tool =
                        VexaSuiteApps::cliExecutableURL(call->targetApp, extraCLISearchDirectories))
                    return VexaSuiteCLIBridge::runExecutable(*tool, call->arguments,
                                                             timeoutSeconds);
            }
            // Checked before writing, so no headless command is left behind for an app that is not
            // there to take it. Neither launchIfNeeded nor bringToFront has a say in this branch.
            if (!VexaSuiteApps::isRunning(to)) {
                return busResult(
                    false, 127,
                    raw + QStringLiteral(" CLI is unavailable and ") + raw +
                        QStringLiteral(" is not running."),
                    VexaSuiteCommandTransport::unavailable(),
                    detail::suiteText(
                        raw +
                            QStringLiteral(" CLI not found and app is not running in background."),
                        raw + QStringLiteral(" CLI bulunamadı ve arka planda çalışmıyor.")));
            }
            if (!enqueue(envelope)) {
                return busResult(
                    false, 1, QStringLiteral("Failed to enqueue silent IPC command."),
                    VexaSuiteCommandTransport::liveDaemonSilentIPC(),
                    detail::suiteText(QStringLiteral("Failed to send command to ") + raw +
                                          QLatin1Char('.'),
                                      raw + QStringLiteral(" uygulamasına komut gönderilemedi.")));
            }
            // Posted only after the file is committed; a listener woken earlier would find the
            // slot empty and miss the command.
            detail::postSuiteNotification(notificationName(to));
            return busResult(
                true, 0, QString(), VexaSuiteCommandTransport::liveDaemonSilentIPC(),
                detail::suiteText(
                    QStringLiteral("Sent ") + VexaSuiteCommandKinds::rawValue(envelope.kind) +
                        QStringLiteral(" silently to running ") + raw + QLatin1Char('.'),
                    raw + QStringLiteral(" arka plan işlemine sessizce iletildi.")));
        }
        // Other execution styles leave the target where it is, even when the caller asked for
        // bringToFront.
        const bool activate =
            bringToFront && VexaSuiteCommandKinds::executionStyle(envelope.kind) ==
                                VexaSuiteCommandExecutionStyle::openUI;
        if (VexaSuiteApps::isRunning(to)) {
            if (!enqueue(envelope))
                return notInstalledResult(to);
            detail::postSuiteNotification(notificationName(to));
            if (activate)
                VexaSuiteApps::launch(to);
            return dispatchedResult(envelope.kind, to,
                                    VexaSuiteCommandTransport::liveDaemonSilentIPC());
        }
        // The order of the tests matters: enqueue comes last, so a file is written only when a
        // start is allowed and the app is installed, and it is in place before the app starts.
        if (!launchIfNeeded || !VexaSuiteApps::isInstalled(to) || !enqueue(envelope))
            return notInstalledResult(to);
        // The started app finds the file with its delayed check when it begins to listen.
        if (!VexaSuiteApps::launch(to))
            return notInstalledResult(to);
        return dispatchedResult(envelope.kind, to, VexaSuiteCommandTransport::guiLaunch());
    });
}

// Follows the same routes as execute but reports only whether the command was handed over. Apart
// from the tool run, everything happens on the calling thread.
bool VexaSuiteCommandBus::send(VexaSuiteCommandKind kind, VexaSuiteApp from, VexaSuiteApp to,
                               std::optional<qint32> targetPID, std::optional<QString> targetName,
                               std::optional<QString> payload, bool launchIfNeeded,
                               bool bringToFront)
{
    if (invalidPID(targetPID))
        return false;
    const VexaSuiteCommandEnvelope envelope =
        VexaSuiteCommandEnvelope::make(kind, from, to, targetPID, targetName, payload);
    if (VexaSuiteCommandKinds::isHeadlessFeature(kind)) {
        const auto call = VexaSuiteCLIBridge::invocation(envelope);
        // The lookup here only decides the return value. True means that a run was queued; its
        // exit code and output are not reported to the caller.
        if (call && VexaSuiteApps::cliExecutableURL(to)) {
            // Fire and forget: no future to drop. The run holds its own copy of the
            // invocation and nothing of the bus, so it may outlive the bus, but not the
            // application: the application waits for such runs as it ends (each ends within
            // 45 seconds), before the process tears down what they use.
            static const bool drainedAtExit = [] {
                // Qt calls post routines while the application object is being destroyed. The
                // function-local static registers this one once, however many commands are sent,
                // and only if a tool run is ever needed.
                qAddPostRoutine([] { detail::suiteToolPool().waitForDone(); });
                return true;
            }();
            Q_UNUSED(drainedAtExit);
            detail::suiteToolPool().start([call = *call] {
                // Looked up again on the pool thread, since the run may start later; if the tool
                // has gone by then, nothing is run.
                if (const auto tool = VexaSuiteApps::cliExecutableURL(call.targetApp))
                    VexaSuiteCLIBridge::runExecutable(*tool, call.arguments, 45);
            });
            return true;
        }
        // The running test comes first, so nothing is written for an absent target. A headless
        // command does not start the app, even with launchIfNeeded.
        if (VexaSuiteApps::isRunning(to) && enqueue(envelope)) {
            detail::postSuiteNotification(notificationName(to));
            return true;
        }
        return false;
    }
    const bool activate = bringToFront && VexaSuiteCommandKinds::executionStyle(kind) ==
                                              VexaSuiteCommandExecutionStyle::openUI;
    if (VexaSuiteApps::isRunning(to)) {
        if (!enqueue(envelope))
            return false;
        detail::postSuiteNotification(notificationName(to));
        if (activate)
            VexaSuiteApps::launch(to);
        return true;
    }
    // As in execute, the file is written last among these conditions and before the launch, so the
    // new app's startup check can find it.
    if (!launchIfNeeded || !VexaSuiteApps::isInstalled(to) || !enqueue(envelope))
        return false;
    return VexaSuiteApps::launch(to);
}
