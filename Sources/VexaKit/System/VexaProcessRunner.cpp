#include "VexaProcessRunner.h"

#include "System/VexaPidfd.h"
#include "Utilities/VexaPathBytes.h"
#include "Utilities/VexaUniqueFd.h"
#include "VexaProcessChild.h"

#include <QElapsedTimer>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// How long a cancelled child is given to end after SIGTERM before it is killed, and how long
// after the cancel a child that has not ended (stuck in the kernel) is waited for at all.
constexpr qint64 kCancelKillAfterMs = 2000;
constexpr qint64 kCancelGiveUpAfterMs = 4000;

// Makes a close-on-exec pipe whose ends are above the standard descriptors, so the child's
// dup2 onto 0, 1 and 2 never meets one of them.
void makePipe(detail::VexaUniqueFd& readEnd, detail::VexaUniqueFd& writeEnd,
              const QString& executable)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw VexaProcessLaunchError(executable, errno);
    for (int& fd : fds) {
        if (fd <= STDERR_FILENO) {
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            const int error = errno;
            ::close(fd);
            if (moved < 0) {
                ::close(fds[0] == fd ? fds[1] : fds[0]);
                throw VexaProcessLaunchError(executable, error);
            }
            fd = moved;
        }
    }
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
}

// Collects one run's output. Standard error keeps only its newest bytes; standard output too
// unless the run keeps all of it.
class BoundedBuffer {
public:
    BoundedBuffer(bool keepFullStdout, bool keepFullStderr)
        : keepFullStdout_(keepFullStdout), keepFullStderr_(keepFullStderr)
    {
    }

    void appendStdout(const char* data, qsizetype size)
    {
        out_.append(data, size);
        if (!keepFullStdout_)
            trim(out_);
    }
    void appendStderr(const char* data, qsizetype size)
    {
        err_.append(data, size);
        if (!keepFullStderr_)
            trim(err_);
    }
    QByteArray takeOut() { return std::move(out_); }
    QByteArray takeErr() { return std::move(err_); }

private:
    static void trim(QByteArray& bytes)
    {
        const qsizetype excess = bytes.size() - VexaProcessRunner::outputTailLimit;
        if (excess > 0)
            bytes.remove(0, excess);
    }

    const bool keepFullStdout_;
    const bool keepFullStderr_;
    QByteArray out_;
    QByteArray err_;
};

// Owns the spawn attributes and file actions for one launch.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// The caller's environment with `overrides` written over it, as "KEY=value" byte strings.
std::vector<QByteArray> mergedEnvironment(const QMap<QString, QString>& overrides)
{
    QMap<QByteArray, QByteArray> encoded;
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        encoded.insert(detail::encodeUtf8Losslessly(it.key()),
                       detail::encodeUtf8Losslessly(it.value()));

    std::vector<QByteArray> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const QByteArray line(*entry);
        const qsizetype equals = line.indexOf('=');
        const QByteArray key = equals < 0 ? line : line.left(equals);
        if (!encoded.contains(key))
            entries.push_back(line);
    }
    for (auto it = encoded.cbegin(); it != encoded.cend(); ++it)
        entries.push_back(it.key() + '=' + it.value());
    return entries;
}

std::vector<char*> pointerList(std::vector<QByteArray>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (QByteArray& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Children given up on as stuck in the kernel for which no thread could be had to wait (the
// user's process limit): never waited for, only looked at again at each later run, which reaps
// those that have ended since (and kills what they left in their groups). Never destroyed.
struct Strays {
    std::mutex lock;
    std::vector<std::shared_ptr<detail::VexaProcessChild>> children;
};

Strays& strays()
{
    static Strays* const list = new Strays;
    return *list;
}

void reapEndedStrays()
{
    Strays& list = strays();
    const std::lock_guard<std::mutex> hold(list.lock);
    std::erase_if(list.children, [](const std::shared_ptr<detail::VexaProcessChild>& child) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOHANG | WNOWAIT) !=
            0)
            return errno == ECHILD;
        if (info.si_pid == 0)
            return false; // still held
        child->markEnded();
        child->killLeftovers();
        ::waitpid(child->pid(), nullptr, WNOHANG);
        return true;
    });
}

// Reaps the child on every path. When the run is left early (an exception from the output
// callback), the child is killed first so the wait cannot hang.
class ChildReaper {
public:
    explicit ChildReaper(std::shared_ptr<detail::VexaProcessChild> child) : child_(std::move(child))
    {
    }
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;
    ~ChildReaper()
    {
        if (!reaped_) {
            child_->kill();
            reap();
        }
    }

    // Leaves the (killed) child to a thread of its own that reaps it whenever it ends: one stuck
    // in an uninterruptible wait holds up that thread only. With no thread to be had (the user's
    // process limit), it is left to the later runs (Strays): never waited for here.
    void reapLater()
    {
        child_->kill();
        try {
            std::thread([child = child_] { ChildReaper(child).reap(true); }).detach();
        } catch (const std::system_error&) {
            Strays& list = strays();
            const std::lock_guard<std::mutex> hold(list.lock);
            list.children.push_back(child_);
        }
        reaped_ = true;
    }

    // Waits for the child to end and returns its status as exit code or signal number. With
    // `killLeftovers`, what the child left running in its process group is killed once it has
    // ended, while its pid still keeps the group's id from being taken.
    qint32 reap(bool killLeftovers = false)
    {
        const pid_t pid = child_->pid();
        // Wait without reaping first: while the child is a zombie its pid stays taken, so a
        // cancel that races with the end still signals the right process (or nothing).
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
        child_->markEnded();
        if (killLeftovers)
            child_->killLeftovers();
        int status = 0;
        pid_t waited;
        do {
            waited = ::waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        reaped_ = true;
        if (waited != pid)
            return -1;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) {
            signal_ = WTERMSIG(status);
            return signal_;
        }
        return -1;
    }
    // The signal that ended the child; 0 when it exited by itself.
    int signal() const { return signal_; }

private:
    std::shared_ptr<detail::VexaProcessChild> child_;
    bool reaped_ = false;
    int signal_ = 0;
};

// Runs one child. With `input`, standard input is a socket that receives those bytes and then
// end of file, and both outputs are kept whole; else standard input is /dev/null.
VexaProcessResult
runChild(const QString& executable, const QStringList& arguments, const QString& workingDirectory,
         const QMap<QString, QString>& environment, bool captureFullStdout,
         VexaProcessCancellation* cancellation, const std::function<void(const QString&)>& onOutput,
         const std::function<void(const QByteArray&)>& onErrorLine, const QByteArray* input)
{
    // The thread's token (VexaProcessCancellationScope) is watched as the call's own is.
    VexaProcessCancellation* const scoped = VexaProcessCancellationScope::current() != cancellation
                                                ? VexaProcessCancellationScope::current()
                                                : nullptr;
    const bool watched = cancellation || scoped;
    const auto isCancelled = [&] {
        // Both are asked: each looks at its own deadline.
        const bool own = cancellation && cancellation->isCancelled();
        const bool outer = scoped && scoped->isCancelled();
        return own || outer;
    };
    if (isCancelled())
        throw VexaProcessError::cancelled();
    reapEndedStrays();

    // Each argument goes as the bytes it stands for: a path read from a disk may hold bytes
    // that are no UTF-8 (VexaPathBytes.h).
    const QByteArray path = detail::encodeUtf8Losslessly(executable);
    std::vector<QByteArray> argumentBytes;
    argumentBytes.reserve(arguments.size() + 1);
    argumentBytes.push_back(path);
    for (const QString& argument : arguments)
        argumentBytes.push_back(detail::encodeUtf8Losslessly(argument));
    std::vector<char*> argv = pointerList(argumentBytes);

    std::vector<QByteArray> environmentBytes;
    std::vector<char*> envp;
    if (!environment.isEmpty()) {
        environmentBytes = mergedEnvironment(environment);
        envp = pointerList(environmentBytes);
    }

    detail::VexaUniqueFd outRead, outWrite, errRead, errWrite;
    makePipe(outRead, outWrite, executable);
    makePipe(errRead, errWrite, executable);

    // A socket rather than a pipe carries the input: sending with MSG_NOSIGNAL to a child that
    // quit early gives EPIPE instead of killing this process with SIGPIPE.
    detail::VexaUniqueFd inParent, inChild;
    if (input) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw VexaProcessLaunchError(executable, errno);
        inParent.reset(pair[0]);
        inChild.reset(pair[1]);
        ::shutdown(inChild.get(), SHUT_WR);
        ::fcntl(inParent.get(), F_SETFL, ::fcntl(inParent.get(), F_GETFL) | O_NONBLOCK);
    }

    SpawnSetup setup;
    if (input)
        posix_spawn_file_actions_adddup2(&setup.actions, inChild.get(), STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, errWrite.get(), STDERR_FILENO);
    // Nothing else of this process reaches the child, also descriptors that another library
    // opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    const QByteArray directory = detail::encodeUtf8Losslessly(workingDirectory);
    if (!workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, directory.constData());
    // The child starts with default signal handling and nothing blocked, whatever this
    // process ignores or blocks.
    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    posix_spawnattr_setsigdefault(&setup.attributes, &allSignals);
    // A group of its own: a cancel ends the child and what it started, and nothing else. The
    // session maker setsid(1) is the one child left to make its own: started as a group's
    // leader it would fork and wait, and a cancel would end only it, not the program it runs;
    // left alone it execs that program as the leader of a new session and group of its own id.
    const bool makesItsOwnSession = path.endsWith("/setsid") || path == "setsid";
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                 (makesItsOwnSession ? 0 : POSIX_SPAWN_SETPGROUP));

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, path.constData(), &setup.actions, &setup.attributes,
                                         argv.data(), envp.empty() ? environ : envp.data());
    outWrite.reset();
    errWrite.reset();
    inChild.reset();
    if (spawnError != 0)
        throw VexaProcessLaunchError(executable, spawnError);

    auto child = std::make_shared<detail::VexaProcessChild>(pid);
    ChildReaper reaper(child);
    // Attaching after the launch also covers a cancel that arrived since the start check: the
    // token then terminates the fresh child at once.
    if (cancellation)
        cancellation->attach(child);
    if (scoped)
        scoped->attach(child);

    // The child's end is watched through a pidfd (when the kernel offers one): a cancelled run
    // stops reading once the child has ended, even when a process it left behind still holds
    // the pipes open. Without a cancel, both streams are read to their end.
    detail::VexaUniqueFd childEnd(detail::pidfdOpen(pid));

    BoundedBuffer buffer(captureFullStdout || input, input != nullptr);
    std::vector<char> chunk(64 * 1024);
    // The input is written as the child takes it, while both outputs are drained, so neither
    // side can stall the other.
    qsizetype inputSent = 0;
    const auto finishInput = [&] {
        if (inParent.isOpen()) {
            ::shutdown(inParent.get(), SHUT_WR);
            inParent.reset();
        }
    };
    if (input && input->isEmpty())
        finishInput();
    pollfd fds[4] = {{outRead.get(), POLLIN, 0},
                     {errRead.get(), POLLIN, 0},
                     {childEnd.isOpen() ? childEnd.get() : -1, POLLIN, 0},
                     {inParent.isOpen() ? inParent.get() : -1, POLLOUT, 0}};
    bool childEnded = false;
    // A cancelled child is asked to end (SIGTERM, by the token); one that has not ended a while
    // later is killed, and one that still has not (stuck in the kernel, on a file system that
    // does not answer) is no longer waited for: it is reaped whenever it ends.
    QElapsedTimer sinceCancel;
    bool killed = false;
    bool abandoned = false;
    // Standard error's line not yet complete.
    QByteArray errorLine;
    const auto takeErrorLines = [&](const char* data, qsizetype size) {
        if (!onErrorLine)
            return;
        errorLine.append(data, size);
        for (qsizetype end; (end = errorLine.indexOf('\n')) >= 0;) {
            const QByteArray line = errorLine.left(end);
            errorLine.remove(0, end + 1);
            onErrorLine(line);
        }
    };
    // Reads what a stream holds now; false once it has ended.
    const auto readStream = [&](int i) {
        const ssize_t n = ::read(fds[i].fd, chunk.data(), chunk.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (n <= 0) {
            (i == 0 ? outRead : errRead).reset();
            fds[i].fd = -1; // poll ignores negative descriptors
            return false;
        }
        if (i == 0) {
            buffer.appendStdout(chunk.data(), n);
        } else {
            buffer.appendStderr(chunk.data(), n);
            takeErrorLines(chunk.data(), n);
        }
        if (onOutput) {
            const QByteArrayView bytes(chunk.data(), n);
            if (bytes.isValidUtf8())
                onOutput(QString::fromUtf8(bytes));
        }
        return true;
    };
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (watched && isCancelled()) {
            if (childEnded) {
                // What the child wrote before it ended is taken, not what a process it left
                // behind may go on writing.
                for (int i = 0; i < 2; ++i) {
                    for (int taken = 0; fds[i].fd >= 0 && taken < 64; ++taken) {
                        pollfd one = {fds[i].fd, POLLIN, 0};
                        if (::poll(&one, 1, 0) <= 0 || !readStream(i))
                            break;
                    }
                }
                break;
            }
            if (!sinceCancel.isValid())
                sinceCancel.start();
            if (!killed && sinceCancel.hasExpired(kCancelKillAfterMs)) {
                child->kill();
                killed = true;
            }
            if (sinceCancel.hasExpired(kCancelGiveUpAfterMs)) {
                abandoned = true;
                break;
            }
        }
        // With a token, only a cancel or its deadline can cut the wait short: look at it now
        // and then.
        const int ready = ::poll(fds, 4, watched ? 100 : -1);
        if (ready < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break;
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            childEnded = true;
            fds[2].fd = -1;
        }
        if (fds[3].fd >= 0 && fds[3].revents != 0) {
            const ssize_t n =
                ::send(fds[3].fd, input->constData() + inputSent, size_t(input->size() - inputSent),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                inputSent += n;
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || inputSent >= input->size()) {
                finishInput(); // all sent, or the child stopped reading
                fds[3].fd = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && fds[i].revents != 0)
                readStream(i);
        }
    }
    outRead.reset();
    errRead.reset();
    finishInput();
    if (onErrorLine && !errorLine.isEmpty())
        onErrorLine(errorLine);

    if (abandoned) {
        reaper.reapLater();
        throw VexaProcessError::cancelled();
    }
    const qint32 exitCode = reaper.reap(watched && isCancelled());

    if (isCancelled())
        throw VexaProcessError::cancelled();

    VexaProcessResult result;
    result.exitCode = exitCode;
    result.signal = reaper.signal();
    result.stdout = buffer.takeOut();
    result.stderr = buffer.takeErr();
    return result;
}

} // namespace

namespace VexaProcessRunner {

VexaProcessResult run(const QString& executable, const QStringList& arguments,
                      const QString& workingDirectory, const QMap<QString, QString>& environment,
                      bool captureFullStdout, VexaProcessCancellation* cancellation,
                      const std::function<void(const QString&)>& onOutput,
                      const std::function<void(const QByteArray&)>& onErrorLine)
{
    return runChild(executable, arguments, workingDirectory, environment, captureFullStdout,
                    cancellation, onOutput, onErrorLine, nullptr);
}

VexaProcessResult runWithStandardInput(const QString& executable, const QStringList& arguments,
                                       const QByteArray& input,
                                       const std::function<void(const QString&)>& onOutput)
{
    return runChild(executable, arguments, {}, {}, true, nullptr, onOutput, {}, &input);
}

} // namespace VexaProcessRunner
