/*
 * Runs external programs for the commands and holds the helpers they share. run() forks, the child
 * wires up its standard streams and goes through dieWithParent() to execInChildFolder(), while the
 * parent feeds input, drains output and then reaps. gChild holds the child's pid during that time,
 * so run() handles one child at a time and is not meant for concurrent calls.
 */
#include "Tool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hdiutil {

namespace {

constexpr size_t kMaxPassword = 4096;

} // namespace

volatile sig_atomic_t gInterrupted = 0;
volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gCleaningUp = 0;
std::string gChildFolder;

int fail(const std::string& message, int status)
{
    std::fprintf(stderr, "hdiutil: %s\n", message.c_str());
    return status;
}

int usage()
{
    std::fprintf(
        stderr, "usage: hdiutil create -size <N>g -fs <APFS|Case-sensitive APFS> -volname <name> "
                "-type <SPARSEBUNDLE|UDRW> -encryption <AES-256|AES-128> -stdinpass "
                "[-puppetstrings] <path>\n"
                "       hdiutil attach [-stdinpass] <path>\n"
                "       hdiutil verify <path>\n"
                "       hdiutil compact <path>\n"
                "       hdiutil convert <source> -format <UDZO|UDTO|UDRW|UDSP> -o <destination>\n");
    return 2;
}

[[noreturn]] void execInChildFolder(const std::vector<std::string>& argv)
{
    // Exits rather than run the program in the caller's folder. _exit skips the exit handlers and
    // stdio buffers copied from the parent.
    if (!gChildFolder.empty() && chdir(gChildFolder.c_str()) != 0)
        _exit(127);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the list by this null pointer.
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::fprintf(stderr, "hdiutil: cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
}

void dieWithParent(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
}

RunResult run(const std::vector<std::string>& argv, const std::optional<std::string>& input,
              Output output)
{
    RunResult result;
    const bool capture = output != Output::passThrough;
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // Close-on-exec drops the original pipe ends in the child, while the dup2 copies survive. A
    // child still holding in[1] would never see the end of its own input.
    if (input && pipe2(in, O_CLOEXEC) != 0)
        return result;
    if (capture && pipe2(out, O_CLOEXEC) != 0)
        return result;
    // Taken before the fork: a child asking later could already have been given a new parent.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        dieWithParent(parent);
        if (input)
            dup2(in[0], STDIN_FILENO);
        else {
            const int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, STDIN_FILENO);
        }
        if (capture)
            dup2(out[1], STDOUT_FILENO);
        else
            dup2(STDERR_FILENO, STDOUT_FILENO); // keep our own standard output for our result
        // Must follow the standard output setup only in effect, not in order: both streams share
        // one pipe, so their text arrives interleaved in result.out.
        if (output == Output::captureAll)
            dup2(out[1], STDERR_FILENO);
        execInChildFolder(argv);
    }
    gChild = pid;
    // A signal that arrived before gChild was set had no pid to stop, so it is caught up with
    // here. Children of the cleanup are spared.
    if (gInterrupted && !gCleaningUp)
        kill(pid, SIGKILL);
    if (input) {
        close(in[0]);
        size_t done = 0;
        while (done < input->size()) {
            const ssize_t n = write(in[1], input->data() + done, input->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // the tool stopped reading; its status tells why
            done += size_t(n);
        }
        // Closing gives the child its end of input.
        close(in[1]);
    }
    if (capture) {
        // The parent's own write end must go first, or read() would never report the end.
        close(out[1]);
        char buf[65536];
        for (;;) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            result.out.append(buf, size_t(n));
        }
        close(out[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    gChild = 0;
    // A killed child gives 128 plus the signal, so SIGKILL (9) becomes 137. A child that never
    // started leaves -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string trim(std::string s)
{
    const char* ws = " \t\r\n";
    // With only whitespace, npos erases everything here, and below npos + 1 wraps to 0, which is
    // harmless on an empty string.
    s.erase(0, s.find_first_not_of(ws));
    s.erase(s.find_last_not_of(ws) + 1);
    return s;
}

std::string readSmallFile(const std::string& path)
{
    // A file that cannot be opened gives the same empty text as an empty one.
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "re")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

std::optional<std::string> readPassword()
{
    std::string password;
    char c;
    for (;;) {
        // Reads single bytes so that nothing after the NUL is consumed. An interrupted create ends
        // the wait instead of retrying.
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR && !gInterrupted)
            continue;
        if (n <= 0 || c == '\0')
            break;
        password += c;
        // 4096 bytes are accepted; byte 4097 gives nullopt.
        if (password.size() > kMaxPassword)
            return std::nullopt;
    }
    return password;
}

// Any failure to run cryptsetup also counts as "not LUKS".
bool isLuks(const std::string& path)
{
    return run({"/usr/sbin/cryptsetup", "isLuks", path}).status == 0;
}

} // namespace hdiutil
