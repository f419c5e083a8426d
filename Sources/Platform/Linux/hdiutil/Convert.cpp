// Converting an image: a copy of it in another format, never over an existing file. The names of
// the image and the copy are written as names are shown to people (VexaShownTextRule.h), in the
// result line and in every message.
#include "Tool.h"

#include "VexaShownTextRule.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hdiutil {

namespace {

// Copies src to the already opened dst; zero blocks become holes when sparse.
bool copyImage(int src, int dst, bool sparse)
{
    std::vector<char> buf(4 * kMiB);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = read(src, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        bool zero = sparse;
        for (ssize_t i = 0; zero && i < n; ++i)
            zero = buf[size_t(i)] == 0;
        if (zero) {
            offset += n;
            continue;
        }
        if (pwrite(dst, buf.data(), size_t(n), offset) != n)
            return false;
        offset += n;
    }
    return ftruncate(dst, offset) == 0 && fsync(dst) == 0;
}

int convert(const std::string& source, const std::string& format, const std::string& destination)
{
    if (format != "UDZO" && format != "UDTO" && format != "UDRW" && format != "UDSP")
        return fail("unsupported format " + format);
    const int src = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (src < 0)
        return fail(vexa::shownText(source) + ": " + std::strerror(errno));
    // The copy is as private as its source: made owner-only, then given the source's
    // permission bits (a 0600 vault gives a 0600 copy, whatever the umask).
    struct stat sourceInfo {};
    if (fstat(src, &sourceInfo) != 0) {
        close(src);
        return fail(vexa::shownText(source) + ": " + std::strerror(errno));
    }
    const int dst =
        open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (dst < 0) {
        close(src);
        return fail(vexa::shownText(destination) + ": " + std::strerror(errno));
    }
    if (fchmod(dst, sourceInfo.st_mode & 0777) != 0) {
        close(src);
        close(dst);
        unlink(destination.c_str());
        return fail(vexa::shownText(destination) + ": " + std::strerror(errno));
    }
    bool ok;
    if (format == "UDZO") {
        // Compressed: a gzip stream, which the flasher takes as a compressed image.
        if (lseek(src, 0, SEEK_SET) != 0) {
            ok = false;
        } else {
            const pid_t parent = getpid();
            const pid_t pid = fork();
            if (pid == 0) {
                dieWithParent(parent);
                dup2(src, STDIN_FILENO);
                dup2(dst, STDOUT_FILENO);
                execl("/usr/bin/gzip", "gzip", "-c", "-n", static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && fsync(dst) == 0;
        }
    } else {
        ok = copyImage(src, dst, format == "UDSP");
    }
    close(src);
    close(dst);
    if (!ok) {
        unlink(destination.c_str());
        return fail("cannot convert " + vexa::shownText(source));
    }
    std::printf("created: %s\n", vexa::shownText(destination).c_str());
    return 0;
}

} // namespace

int convertCommand(const Arguments& args)
{
    if (args.size() == 5 && args[1] == "-format" && args[3] == "-o")
        return convert(args[0], args[2], args[4]);
    return usage();
}

} // namespace hdiutil
