#pragma once

// How the disk and image tools (plain C++, no Qt) run programs, udisks-helper among them (it
// lies next to them in the bundle's Helpers folder). Header only: each tool compiles it in.

#include "BoundedChild.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vexa::udisks {

// udisks-helper's status for a call UDisks2 refused because the device is in use.
inline constexpr int kHelperExitBusy = 3;

struct HelperResult {
    int status = -1;
    std::string out;
    std::string err; // udisks-helper: its one-line reason on failure
    // The program did not end within the deadline it was given; it was killed (status -1).
    bool timedOut = false;
    // The caller's watch stopped waiting for the program; it was left running (status -1).
    bool leftRunning = false;
    // The program could not be started (no descriptor left for its streams, no process): the
    // system's error number; 0 when it was started.
    int startError = 0;
};

// udisks-helper beside the running program, or empty when it cannot be run.
inline std::string helperPath()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    const std::string path(self, size_t(n));
    const std::string helper = path.substr(0, path.rfind('/') + 1) + "udisks-helper";
    return ::access(helper.c_str(), X_OK) == 0 ? helper : std::string();
}

// Runs a program (no shell) by absolute path; `input` goes to its standard input (then closed)
// and nowhere else. Both output streams are collected. With a deadline (`deadlineMs` >= 0), a
// program that has not ended by then is killed and not waited for (one stuck in the kernel, on a
// file system that does not answer, ends when it is let go): the result says it timed out.
// `keepWaiting`, when given, is asked about every quarter of a second while the program runs
// (its caller watches what the program does); once it says no, the program is left running,
// neither killed nor waited for, and the result says so.
inline HelperResult runCollecting(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& input = {}, int deadlineMs = -1,
                                  const std::function<bool()>& keepWaiting = {})
{
    HelperResult result;
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        result.startError = errno;
        return result;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        result.startError = errno;
        ::close(in[0]);
        ::close(in[1]);
        return result;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        result.startError = errno;
        for (const int fd : {in[0], in[1], out[0], out[1]})
            ::close(fd);
        return result;
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    const int forkError = errno;
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid > 0) {
        // The programs run here read their whole input before anything else: this cannot
        // block for longer than they take to start.
        size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
    }
    ::close(in[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = pid > 0 ? 2 : 0;
    char buffer[4096];
    const long long until = vexa::bounded::nowMs() + deadlineMs;
    while (open > 0) {
        const long long left = deadlineMs < 0 ? -1 : until - vexa::bounded::nowMs();
        if (deadlineMs >= 0 && left <= 0) {
            result.timedOut = true;
            break;
        }
        if (keepWaiting && !keepWaiting()) {
            result.leftRunning = true;
            break;
        }
        const long long watchMs = 250;
        const int ready =
            ::poll(fds, 2, keepWaiting && (left < 0 || left > watchMs) ? int(watchMs) : int(left));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    if (pid < 0) {
        result.startError = forkError;
        result.err = "cannot start " + program;
        return result;
    }
    if (result.leftRunning)
        return result;
    int status = 0;
    if (deadlineMs >= 0) {
        // The streams' end does not mean the program's: it is given what is left of the time.
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            if (done < 0 && errno != EINTR)
                return result;
            if (result.timedOut || vexa::bounded::nowMs() >= until) {
                result.timedOut = true;
                ::kill(pid, SIGKILL);
                vexa::bounded::reapSoon(pid);
                result.status = -1;
                return result;
            }
            ::usleep(5000);
        }
    } else {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Runs udisks-helper with `args`; `input` (a passphrase) goes to its standard input.
// `whileWaiting`, when given, is called about every quarter of a second while it runs.
inline HelperResult runHelper(const std::vector<std::string>& args, const std::string& input = {},
                              const std::function<void()>& whileWaiting = {})
{
    const std::string helper = helperPath();
    if (helper.empty()) {
        HelperResult result;
        result.err = "UDisks2 cannot be reached (udisks-helper is missing); run as root instead";
        return result;
    }
    if (!whileWaiting)
        return runCollecting(helper, args, input);
    return runCollecting(helper, args, input, -1, [&] {
        whileWaiting();
        return true;
    });
}

} // namespace vexa::udisks
