#pragma once

// How the disk and image tools (plain C++, no Qt) run programs, udisks-helper among them (it
// lies next to them in the bundle's Helpers folder). Header only: each tool compiles it in.

#include <cerrno>
#include <fcntl.h>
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
// and nowhere else. Both output streams are collected.
inline HelperResult runCollecting(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& input = {})
{
    HelperResult result;
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return result;
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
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
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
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
        result.err = "cannot start " + program;
        return result;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Runs udisks-helper with `args`; `input` (a passphrase) goes to its standard input.
inline HelperResult runHelper(const std::vector<std::string>& args, const std::string& input = {})
{
    const std::string helper = helperPath();
    if (helper.empty()) {
        HelperResult result;
        result.err = "UDisks2 cannot be reached (udisks-helper is missing); run as root instead";
        return result;
    }
    return runCollecting(helper, args, input);
}

} // namespace vexa::udisks
