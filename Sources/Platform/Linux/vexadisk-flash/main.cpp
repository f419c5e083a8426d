// vexadisk-flash: writes one disk image onto one whole removable disk.
//
//   vexadisk-flash if=<image file> of=<whole-disk node> bs=<1..64>M [decompress=gzip|xz|zstd|bzip2]
//
// This is the only step of a flash that runs as root, directly or through pkexec (then the
// policy's action com.corvanton.vexadisk.flash names this program). It trusts nothing it is
// given and re-checks it all:
// - the image is a regular file that the calling user (PKEXEC_UID under pkexec) may read; it
//   is opened with that user's rights, and a decompressor runs with that user's rights too;
// - the target is a whole-disk block device that is removable, on USB or SD/MMC (or a loop
//   device whose backing file that user may write), carries none of "/", /boot, /boot/efi, and
//   nothing holds it (it is opened exclusively: a mounted partition refuses that);
// - the data must fit: a plain image larger than the disk is refused before writing, an
//   unpacked stream that outgrows the disk stops with an error as soon as it does.
// No shell is involved and the decompressors are fixed programs. Exit status: 0 written and
// synced, 1 I/O error, 2 usage, 3 does not fit, 4 damaged compressed image, 5 target refused,
// 6 image refused. One line on standard error says why.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <linux/fs.h>
#include <map>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

enum Exit {
    kWritten = 0,
    kIoError = 1,
    kUsage = 2,
    kTooLarge = 3,
    kDamaged = 4,
    kBadTarget = 5,
    kBadImage = 6
};

int fail(int code, const std::string& why)
{
    std::fprintf(stderr, "vexadisk-flash: %s\n", why.c_str());
    return code;
}

std::string errorText(int error)
{
    return std::strerror(error);
}

struct Request {
    std::string image;
    std::string target;
    size_t blockSize = 0;
    std::string decompress; // empty: plain image
};

bool parseRequest(int argc, char** argv, Request& request)
{
    std::map<std::string, std::string> values;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos)
            return false;
        const std::string key = arg.substr(0, eq);
        if (key != "if" && key != "of" && key != "bs" && key != "decompress")
            return false;
        if (!values.emplace(key, arg.substr(eq + 1)).second)
            return false;
    }
    if (!values.count("if") || !values.count("of") || !values.count("bs"))
        return false;
    request.image = values["if"];
    request.target = values["of"];
    const std::string bs = values["bs"];
    if (bs.size() < 2 || bs.size() > 3 || bs.back() != 'M' ||
        bs.find_first_not_of("0123456789") != bs.size() - 1)
        return false;
    const int megabytes = std::atoi(bs.c_str());
    if (megabytes < 1 || megabytes > 64)
        return false;
    request.blockSize = size_t(megabytes) * 1024 * 1024;
    if (values.count("decompress")) {
        static const std::set<std::string> known = {"gzip", "xz", "zstd", "bzip2"};
        if (!known.count(values["decompress"]))
            return false;
        request.decompress = values["decompress"];
    }
    return !request.image.empty() && request.image[0] == '/';
}

// The user the write is for: the one pkexec authorised, else whoever runs this.
struct Caller {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

bool callerOf(Caller& caller)
{
    caller.uid = getuid();
    const char* pkexecUid = std::getenv("PKEXEC_UID");
    if (pkexecUid && geteuid() == 0 && getuid() == 0) {
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(pkexecUid, &end, 10);
        if (errno != 0 || end == pkexecUid || *end != '\0' || value > UINT_MAX - 1)
            return false;
        caller.uid = uid_t(value);
    }
    const passwd* pw = getpwuid(caller.uid);
    if (!pw)
        return caller.uid == getuid(); // unnamed user: only as itself, with its own rights
    caller.gid = pw->pw_gid;
    int count = 64;
    caller.groups.resize(size_t(count));
    if (getgrouplist(pw->pw_name, pw->pw_gid, caller.groups.data(), &count) < 0) {
        caller.groups.resize(size_t(count));
        if (getgrouplist(pw->pw_name, pw->pw_gid, caller.groups.data(), &count) < 0)
            return false;
    }
    caller.groups.resize(size_t(count));
    return true;
}

// Runs `action` with the caller's effective rights when this process has more than they do.
template <typename Action> auto asCaller(const Caller& caller, Action action)
{
    const bool switchIds = geteuid() == 0 && caller.uid != 0;
    std::vector<gid_t> ownGroups;
    if (switchIds) {
        const int count = getgroups(0, nullptr);
        ownGroups.resize(size_t(count > 0 ? count : 0));
        if (count > 0 && getgroups(count, ownGroups.data()) != count) {
            std::fprintf(stderr, "vexadisk-flash: cannot read the own groups\n");
            std::_Exit(kIoError);
        }
        if (setgroups(caller.groups.size(), caller.groups.data()) != 0 ||
            setegid(caller.gid) != 0 || seteuid(caller.uid) != 0) {
            std::fprintf(stderr, "vexadisk-flash: cannot take the user's rights\n");
            std::_Exit(kIoError);
        }
    }
    const int savedErrno = errno;
    auto result = action();
    const int actionErrno = errno;
    if (switchIds && (seteuid(0) != 0 || setegid(0) != 0 ||
                      setgroups(ownGroups.size(), ownGroups.data()) != 0)) {
        std::fprintf(stderr, "vexadisk-flash: cannot return to root rights\n");
        std::_Exit(kIoError);
    }
    errno = actionErrno ? actionErrno : savedErrno;
    return result;
}

std::string readLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The whole disks under a block device (sysfs name): itself, the disk of a partition, or the
// members of a device-mapper / md device.
void wholeDisksOf(const std::string& name, std::set<std::string>& disks, int depth = 0)
{
    if (depth > 8)
        return;
    const fs::path block = fs::path("/sys/class/block") / name;
    std::error_code ec;
    if (fs::exists(block / "partition", ec)) {
        disks.insert(fs::canonical(block, ec).parent_path().filename());
        return;
    }
    bool any = false;
    for (const auto& slave : fs::directory_iterator(block / "slaves", ec)) {
        any = true;
        wholeDisksOf(slave.path().filename(), disks, depth + 1);
    }
    if (!any)
        disks.insert(name);
}

std::set<std::string> systemDisks()
{
    std::set<std::string> disks;
    for (const char* path : {"/", "/boot", "/boot/efi"}) {
        struct stat st {};
        if (stat(path, &st) != 0 || major(st.st_dev) == 0)
            continue;
        std::error_code ec;
        const fs::path link = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                              std::to_string(minor(st.st_dev));
        const std::string name = fs::canonical(link, ec).filename();
        if (!ec)
            wholeDisksOf(name, disks);
    }
    return disks;
}

// Why the open target may not be written, or "" when it may.
std::string targetRefusal(int fd, const std::string& node, const Caller& caller)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode))
        return node + " is not a block device";
    std::error_code ec;
    const fs::path sys = fs::canonical("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                                           std::to_string(minor(st.st_rdev)),
                                       ec);
    if (ec)
        return node + " has no entry in /sys";
    const std::string name = sys.filename();
    if (fs::exists(sys / "partition", ec) || !fs::exists(fs::path("/sys/block") / name, ec))
        return node + " is not a whole disk";
    if (systemDisks().count(name))
        return node + " carries the running system";
    const std::string where = sys.string();
    const bool removable = readLine(sys / "removable") == "1" ||
                           where.find("/usb") != std::string::npos ||
                           where.find("/mmc") != std::string::npos;
    if (removable)
        return {};
    if (name.rfind("loop", 0) == 0) {
        const std::string backing = readLine(sys / "loop" / "backing_file");
        const bool writable = !backing.empty() && asCaller(caller, [&] {
            return faccessat(AT_FDCWD, backing.c_str(), W_OK, AT_EACCESS) == 0;
        });
        if (writable)
            return {};
        return node + " is a loop device over a file the user may not change";
    }
    return node + " is not removable media (USB, SD)";
}

const char* decompressorPath(const std::string& name)
{
    if (name == "gzip")
        return "/usr/bin/gzip";
    if (name == "xz")
        return "/usr/bin/xz";
    if (name == "zstd")
        return "/usr/bin/zstd";
    return "/usr/bin/bzip2";
}

// Starts the decompressor with the caller's rights, reading the image on its standard input;
// returns the read end of its output, or -1.
int startDecompressor(const Request& request, int imageFd, const Caller& caller, pid_t& child)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (child == 0) {
        if (dup2(imageFd, 0) < 0 || dup2(pipeFds[1], 1) < 0)
            _exit(127);
        if (geteuid() == 0 && caller.uid != 0 &&
            (setgroups(caller.groups.size(), caller.groups.data()) != 0 ||
             setresgid(caller.gid, caller.gid, caller.gid) != 0 ||
             setresuid(caller.uid, caller.uid, caller.uid) != 0))
            _exit(127);
        static char path[] = "PATH=/usr/bin:/bin";
        static char lang[] = "LC_ALL=C";
        char* env[] = {path, lang, nullptr};
        const char* tool = decompressorPath(request.decompress);
        const char* args[] = {tool, "-dc", nullptr};
        execve(tool, const_cast<char* const*>(args), env);
        _exit(127);
    }
    close(pipeFds[1]);
    return pipeFds[0];
}

// Fills `buffer` from `fd` up to `size` bytes; returns the count (less only at the end), -1 on
// an error.
ssize_t fill(int fd, char* buffer, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += size_t(n);
    }
    return ssize_t(got);
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Request request;
    if (!parseRequest(argc, argv, request))
        return fail(kUsage, "usage: vexadisk-flash if=<image> of=<whole disk> bs=<1..64>M "
                            "[decompress=gzip|xz|zstd|bzip2]");
    std::signal(SIGPIPE, SIG_IGN);
    Caller caller;
    if (!callerOf(caller))
        return fail(kUsage, "cannot tell which user asks for the write");

    const int image = asCaller(caller, [&] {
        return open(request.image.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    });
    if (image < 0)
        return fail(kBadImage, request.image + ": " + errorText(errno));
    struct stat imageStat {};
    if (fstat(image, &imageStat) != 0 || !S_ISREG(imageStat.st_mode))
        return fail(kBadImage, request.image + " is not a regular file");
    fcntl(image, F_SETFL, fcntl(image, F_GETFL) & ~O_NONBLOCK);

    if (request.target.rfind("/dev/", 0) != 0 || request.target.find("/../") != std::string::npos)
        return fail(kBadTarget, request.target + " is not a device node");
    const int target = open(request.target.c_str(), O_WRONLY | O_EXCL | O_CLOEXEC | O_NOCTTY);
    if (target < 0)
        return fail(kBadTarget, request.target + ": " +
                                    (errno == EBUSY ? std::string("in use (mounted or held)")
                                                    : errorText(errno)));
    const std::string refusal = targetRefusal(target, request.target, caller);
    if (!refusal.empty())
        return fail(kBadTarget, refusal);
    uint64_t capacity = 0;
    if (ioctl(target, BLKGETSIZE64, &capacity) != 0)
        return fail(kIoError, request.target + ": cannot read its size: " + errorText(errno));
    if (request.decompress.empty() && uint64_t(imageStat.st_size) > capacity)
        return fail(kTooLarge, "the image (" + std::to_string(imageStat.st_size) +
                                   " bytes) is larger than " + request.target + " (" +
                                   std::to_string(capacity) + " bytes)");

    pid_t child = -1;
    int source = image;
    if (!request.decompress.empty()) {
        source = startDecompressor(request, image, caller, child);
        if (source < 0)
            return fail(kIoError, "cannot start " + request.decompress + ": " + errorText(errno));
    }
    const auto stopChild = [&] {
        if (child > 0) {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
            child = -1;
        }
    };

    std::vector<char> buffer(request.blockSize);
    uint64_t written = 0;
    for (;;) {
        const ssize_t got = fill(source, buffer.data(), buffer.size());
        if (got < 0) {
            const int error = errno;
            stopChild();
            return fail(kIoError, request.image + ": " + errorText(error));
        }
        if (got == 0)
            break;
        if (written + uint64_t(got) > capacity) {
            stopChild();
            return fail(kTooLarge, "the unpacked image is larger than " + request.target + " (" +
                                       std::to_string(capacity) + " bytes); the disk is left " +
                                       "partly written");
        }
        if (!writeAll(target, buffer.data(), size_t(got))) {
            const int error = errno;
            stopChild();
            return fail(kIoError, request.target + ": " + errorText(error));
        }
        written += uint64_t(got);
    }
    if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        child = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return fail(kDamaged, request.image + " is not a complete " + request.decompress +
                                      " stream (" + request.decompress + " failed); the disk " +
                                      "is left partly written");
    }
    if (written == 0)
        return fail(kBadImage, request.image + " holds no data");
    if (fsync(target) != 0)
        return fail(kIoError, request.target + ": " + errorText(errno));
    return kWritten;
}
