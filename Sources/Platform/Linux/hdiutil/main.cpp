// hdiutil for Linux.
//
//   create -size <N>g -fs <APFS|Case-sensitive APFS> -volname <name> -type <SPARSEBUNDLE|UDRW>
//          -encryption <AES-256|AES-128> -stdinpass [-puppetstrings] <path>
//   attach [-stdinpass] <path>
//   verify <path>
//   compact <path>
//   convert <source> -format <UDZO|UDTO|UDRW|UDSP> -o <destination>
//
// Vaults are LUKS2 container files. "SPARSEBUNDLE" is a sparse file, "UDRW" a fully allocated
// one. "Case-sensitive APFS" becomes ext4, "APFS" (case-insensitive) ext4 with case folding.
// The password is hashed once per vault: the container is formatted with a volume key of our
// own (random, held in memory only) and the file system reaches the data area with that key.
// Without device-mapper the file system is made in the data area first and encrypted offline
// (which writes every block, so the file ends up fully allocated); with device-mapper a sparse
// vault is formatted through the container opened with the volume key and stays sparse.
//
// Attaching an encrypted vault needs device-mapper. A user who is not root attaches through
// UDisks2 (udisks-helper, where polkit decides) and gets vaults made the offline way. The
// password arrives on standard input up to a NUL byte and goes on to cryptsetup (or UDisks2)
// the same way: never in an argument, the environment or a file.
//
// With -puppetstrings a create names each step as it begins, one line on standard output
// before the result: "PHASE:filesystem" (making the file system), "PHASE:encrypting"
// (encrypting it in place) and "PHASE:key" (hashing the password into the key slot; made
// offline, that runs alongside the other steps and is named when it is what is left).
//
// A new image gets its name only when it is complete: an interrupted or failed create leaves
// nothing at the target, and the tools it started end with it. Its scratch folder next to the
// target stays locked while it runs; one that a killed create left is removed by the next
// create there. A create that runs out of space says "The disk is full: ...".
//
// Attaching an image that is attached already uses that attachment (its loop device, its open
// container, its mount) and reports it; it never puts a second loop device over the file.
#include "UserImages.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <map>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long long kMiB = 1024LL * 1024;
constexpr long long kGiB = 1024LL * kMiB;
constexpr size_t kMaxPassword = 4096;
// Where a vault's data area starts: the LUKS2 header's usual 16 MiB, in 512-byte sectors.
constexpr long long kDataOffset = 16 * kMiB;
constexpr const char* kDataOffsetSectors = "32768";
// Less free space than this after a step failed: the disk filled up.
constexpr long long kNearlyFull = 4 * kMiB;

int fail(const std::string& message, int status = 1)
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

struct RunResult {
    int status = -1;
    std::string out;
};

// What happens to a child's standard output (and error) in run().
enum class Output {
    passThrough, // both go to our standard error: our standard output carries only our result
    capture,     // standard output into RunResult::out; standard error passed through
    captureAll,  // both into RunResult::out
};

// An interrupted create: the signal that stopped it (0 while running), the child to stop with
// it, and whether cleanup is running (its own children must then be left to finish).
volatile sig_atomic_t gInterrupted = 0;
volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gCleaningUp = 0;
// A child that runs alongside the others (the password's key derivation), stopped the same way.
volatile sig_atomic_t gBackgroundChild = 0;
// When set, children start in this folder (tools that write scratch files into their working
// folder then write them there, never into the caller's).
std::string gChildFolder;

// In a forked child: runs `argv` (an absolute path first) in the children's folder; never
// returns.
[[noreturn]] void execInChildFolder(const std::vector<std::string>& argv)
{
    if (!gChildFolder.empty() && chdir(gChildFolder.c_str()) != 0)
        _exit(127);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::fprintf(stderr, "hdiutil: cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
}

void onInterrupt(int signal)
{
    if (!gInterrupted)
        gInterrupted = signal;
    const pid_t child = gChild;
    if (child > 0 && !gCleaningUp)
        kill(child, SIGKILL);
    const pid_t background = gBackgroundChild;
    if (background > 0)
        kill(background, SIGKILL);
}

// In a freshly forked child: die with the tool. Checked once more in case the tool died
// before the request was made.
void dieWithParent(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
}

// Runs a program by absolute path. `input` goes to its standard input. Standard error is
// passed through unless captured, so the tool's own reason reaches our caller.
RunResult run(const std::vector<std::string>& argv,
              const std::optional<std::string>& input = std::nullopt,
              Output output = Output::passThrough)
{
    RunResult result;
    const bool capture = output != Output::passThrough;
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (input && pipe2(in, O_CLOEXEC) != 0)
        return result;
    if (capture && pipe2(out, O_CLOEXEC) != 0)
        return result;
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
        if (output == Output::captureAll)
            dup2(out[1], STDERR_FILENO);
        execInChildFolder(argv);
    }
    gChild = pid;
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
        close(in[1]);
    }
    if (capture) {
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
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A program started by start() that runs while the tool goes on; finish() waits for it. Its
// standard output goes to our standard error, as in run()'s passThrough.
class Background {
public:
    Background() = default;
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() { stop(); }

    bool start(const std::vector<std::string>& argv, const std::string& input)
    {
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return false;
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        if (pid == 0) {
            dieWithParent(parent);
            dup2(in[0], STDIN_FILENO);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            execInChildFolder(argv);
        }
        pid_ = pid;
        gBackgroundChild = pid;
        if (gInterrupted)
            kill(pid, SIGKILL);
        close(in[0]);
        // A password fits in the pipe's buffer: this never waits for the child.
        size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = write(in[1], input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        close(in[1]);
        return true;
    }

    // The child's exit status (128 + signal when a signal ended it).
    int finish()
    {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        gBackgroundChild = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Ends the child when it still runs.
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            finish();
        }
    }

private:
    pid_t pid_ = 0;
};

std::string trim(std::string s)
{
    const char* ws = " \t\r\n";
    s.erase(0, s.find_first_not_of(ws));
    s.erase(s.find_last_not_of(ws) + 1);
    return s;
}

// Random key bytes in an anonymous memory file, never on a disk. Children started after it
// inherit it and name it /proc/self/fd/<n>; it is wiped and closed when it goes.
class MemoryKey {
public:
    explicit MemoryKey(size_t bytes) : fd_(memfd_create("vexa-key", 0))
    {
        if (fd_ < 0)
            return;
        std::string key(bytes, '\0');
        size_t done = 0;
        while (done < bytes) {
            const ssize_t n = getrandom(key.data() + done, bytes - done, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ok_ = done == bytes && write(fd_, key.data(), bytes) == ssize_t(bytes);
        explicit_bzero(key.data(), key.size());
    }
    // A zero-filled memory file of `bytes` (for a header that lives only while the vault is
    // made); its pages are taken only as they are written.
    static MemoryKey blank(off_t bytes) { return MemoryKey(Blank{}, bytes); }
    ~MemoryKey()
    {
        if (fd_ >= 0) {
            ftruncate(fd_, 0);
            close(fd_);
        }
    }
    MemoryKey(const MemoryKey&) = delete;
    MemoryKey& operator=(const MemoryKey&) = delete;
    bool ok() const { return fd_ >= 0 && ok_; }
    int fd() const { return fd_; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    struct Blank {};
    MemoryKey(Blank, off_t blankBytes)
        : fd_(memfd_create("vexa-header", 0)), ok_(fd_ >= 0 && ftruncate(fd_, blankBytes) == 0)
    {
    }

    int fd_ = -1;
    bool ok_ = false;
};

std::optional<std::string> readPassword()
{
    std::string password;
    char c;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR && !gInterrupted)
            continue;
        if (n <= 0 || c == '\0')
            break;
        password += c;
        if (password.size() > kMaxPassword)
            return std::nullopt;
    }
    return password;
}

bool isLuks(const std::string& path)
{
    return run({"/usr/sbin/cryptsetup", "isLuks", path}).status == 0;
}

bool kernelHasDeviceMapper()
{
    // A modular device-mapper shows in /proc/misc only once loaded; cryptsetup loads it when
    // the running kernel has the module (a control node alone proves nothing: packages make it
    // on kernels without device-mapper too).
    struct utsname kernel;
    if (::uname(&kernel) == 0) {
        const std::string dir =
            std::string("/lib/modules/") + kernel.release + "/kernel/drivers/md/dm-mod.ko";
        for (const char* suffix : {"", ".xz", ".zst", ".gz"})
            if (::access((dir + suffix).c_str(), F_OK) == 0)
                return true;
    }
    FILE* f = std::fopen("/proc/misc", "r");
    if (!f)
        return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, f))
        if (std::strstr(line, "device-mapper"))
            found = true;
    std::fclose(f);
    return found;
}

std::string baseName(const std::string& path)
{
    std::string name = path.substr(path.find_last_of('/') + 1);
    const auto dot = name.find('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

// A mount folder under /media that does not exist yet; only safe characters in its name.
std::string freshMountPoint(const std::string& wanted)
{
    std::string name;
    for (char c : wanted)
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    if (name.empty())
        name = "VexaVault";
    mkdir("/media", 0755);
    for (int i = 0; i < 1000; ++i) {
        const std::string candidate = "/media/" + name + (i ? " " + std::to_string(i) : "");
        if (mkdir(candidate.c_str(), 0755) == 0)
            return candidate;
    }
    return {};
}

// Keeps only as many whole UTF-8 characters as fit in maxBytes.
std::string clipLabel(const std::string& label, size_t maxBytes)
{
    if (label.size() <= maxBytes)
        return label;
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0) == 0x80)
        --end;
    return label.substr(0, end);
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Removes a scratch folder made by this tool together with whatever a tool left in it.
void removeScratchFolder(const std::string& folder)
{
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                unlinkat(dirfd(dir), name.c_str(), 0);
        }
        closedir(dir);
    }
    rmdir(folder.c_str());
}

// A create's scratch folder: ".hdiutil-" and the six characters mkdtemp chose.
bool isScratchFolderName(const std::string& name)
{
    const std::string prefix = ".hdiutil-";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Makes a scratch folder next to `target` and locks it (flock) for as long as this create
// lives: a folder of ours that nobody holds locked is one a killed create left behind. Returns
// the locked folder's descriptor (kept open by the caller) and sets `folder`, or -1 with errno.
int makeLockedScratchFolder(const std::string& parent, std::string* folder)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string made = parent + "/.hdiutil-XXXXXX";
        if (!mkdtemp(made.data()))
            return -1;
        const int fd = open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue; // removed at once by a create that took it for stale
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // Another create may have taken it for stale between mkdtemp and the lock, and removed
        // it: then it is gone (no links left) and a new one is made.
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_nlink > 0) {
            *folder = made;
            return fd;
        }
        close(fd);
    }
    errno = EAGAIN;
    return -1;
}

// Removes the scratch folders in `parent` that creates killed before they could clean up (by
// SIGKILL, or a power cut) left behind: named as ours, and not locked by a create that runs.
// Everything is reached through the folder's own descriptor, never again by its name, so a
// folder swapped for a link meanwhile leads nowhere else.
void removeStaleScratchFolders(const std::string& parent)
{
    DIR* dir = opendir(parent.c_str());
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isScratchFolderName(name))
            continue;
        const int fd =
            openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const int listing = dup(fd);
            if (DIR* scratch = listing >= 0 ? fdopendir(listing) : nullptr) {
                while (const dirent* inside = readdir(scratch)) {
                    const std::string file = inside->d_name;
                    if (file != "." && file != "..")
                        unlinkat(fd, file.c_str(), 0);
                }
                closedir(scratch);
            } else if (listing >= 0) {
                close(listing);
            }
            unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR);
        }
        close(fd);
    }
    closedir(dir);
}

// The free space a new file in `folder` may take (for root, the file system's reserve too);
// -1 when it cannot be told.
long long freeSpace(const std::string& folder)
{
    struct statvfs fs {};
    if (statvfs(folder.c_str(), &fs) != 0)
        return -1;
    const unsigned long long blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    return static_cast<long long>(blocks * fs.f_frsize);
}

// What a create that runs out of space says: one line that the app knows.
std::string diskFullReason(const std::string& folder)
{
    return "The disk is full: there is not enough free space for the image in " + folder + ".";
}

sigset_t interruptSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, signal);
    return set;
}

// Ends the tool the way the signal that interrupted it would have.
int endInterrupted()
{
    const int signal = gInterrupted;
    fail("interrupted; no image was created");
    std::signal(signal, SIG_DFL);
    const sigset_t set = interruptSignals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    return 128 + signal;
}

// debugfs says whether a request worked only in its text (its status stays 0): its version
// banner on the first line is the one thing it prints when all went well.
bool debugfsSucceeded(const RunResult& result)
{
    std::string said = result.out;
    if (said.rfind("debugfs ", 0) == 0)
        said.erase(0, said.find('\n') == std::string::npos ? said.size() : said.find('\n') + 1);
    if (result.status == 0 && trim(said).empty())
        return true;
    std::fputs(said.c_str(), stderr);
    return false;
}

// Copies the first `bytes` of `from` to the start of `to`; only blocks that hold something are
// written (a header is mostly zeros, which a sparse image keeps as holes).
bool copyHeader(int from, int to, off_t bytes)
{
    std::vector<char> buf(1 * kMiB);
    for (off_t at = 0; at < bytes;) {
        const ssize_t n = pread(from, buf.data(), std::min<off_t>(buf.size(), bytes - at), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (ssize_t block = 0; block < n; block += 4096) {
            const size_t size = std::min<ssize_t>(4096, n - block);
            bool zero = true;
            for (size_t i = 0; zero && i < size; ++i)
                zero = buf[size_t(block) + i] == 0;
            if (!zero && pwrite(to, buf.data() + block, size, at + block) != ssize_t(size))
                return false;
        }
        at += n;
    }
    return true;
}

// Gives a finished image the target's name, never replacing anything already there. An
// unnamed file gets linked in. A named one is moved with a move that refuses to replace; where
// the file system has no such move, it is linked; where it has no links either (FAT through
// FUSE), the name is checked once more and the file moved.
bool publishImage(const std::string& unnamedPath, const std::string& namedFile,
                  const std::string& target)
{
    if (namedFile.empty())
        return linkat(AT_FDCWD, unnamedPath.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) ==
               0;
    if (renameat2(AT_FDCWD, namedFile.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (link(namedFile.c_str(), target.c_str()) == 0) {
        unlink(namedFile.c_str());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return false;
    struct stat existing {};
    if (lstat(target.c_str(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(namedFile.c_str(), target.c_str()) == 0;
}

int create(const std::map<std::string, std::string>& opt, bool stdinpass, bool phases,
           const std::string& target)
{
    const auto phase = [phases](const char* name) {
        if (!phases)
            return;
        std::printf("PHASE:%s\n", name);
        std::fflush(stdout);
    };
    const auto get = [&](const char* k) -> std::string {
        const auto it = opt.find(k);
        return it == opt.end() ? std::string() : it->second;
    };
    const std::string sizeText = get("-size");
    const std::string fs = get("-fs");
    const std::string volname = get("-volname");
    const std::string type = get("-type");
    const std::string encryption = get("-encryption");

    long long bytes = 0;
    {
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(sizeText.c_str(), &end, 10);
        if (errno || n < 1 || !end || (std::strcmp(end, "g") != 0 && std::strcmp(end, "m") != 0))
            return fail("-size must be a whole number followed by g or m");
        bytes = n * (end[0] == 'g' ? kGiB : kMiB);
        if (n > 65536 || bytes < 64 * kMiB)
            return fail("-size must be between 64m and 65536g");
    }
    if (fs != "APFS" && fs != "Case-sensitive APFS")
        return fail("-fs must be APFS or Case-sensitive APFS");
    if (type != "SPARSEBUNDLE" && type != "UDRW")
        return fail("-type must be SPARSEBUNDLE or UDRW");
    if (encryption != "AES-256" && encryption != "AES-128")
        return fail("-encryption must be AES-256 or AES-128");
    if (!stdinpass)
        return fail("an encrypted image needs -stdinpass");
    const auto password = readPassword();
    if (gInterrupted)
        return endInterrupted();
    if (!password)
        return fail("the password is too long");
    if (password->empty())
        return fail("no password was given on standard input");

    // Never overwrite: the name must be new (and is checked again when the finished image is
    // put in place).
    struct stat existing {};
    if (lstat(target.c_str(), &existing) == 0)
        return fail(target + ": " + std::strerror(EEXIST));

    // Opening the container needs root; a user's vault is made offline below.
    const bool asRoot = geteuid() == 0;
    const bool throughContainer = type == "SPARSEBUNDLE" && kernelHasDeviceMapper() && asRoot;
    // Made offline, every block of the data area gets written when it is encrypted: a vault
    // then takes its whole size, as a fixed one does from the start. Said at once when that
    // space is not there, rather than once the disk has filled up.
    const std::string parent = folderOf(target);
    const long long available = freeSpace(parent);
    if (!throughContainer && available >= 0 && available < bytes)
        return fail(diskFullReason(parent));

    // The image takes shape out of sight and gets the target's name only once it is complete,
    // so no half-made image ever stands at the target. Tools run in a scratch folder of ours
    // next to the target (cryptsetup writes a temporary header into its working folder); what
    // a killed create left there is cleared first.
    removeStaleScratchFolders(parent);
    std::string scratch;
    const int scratchLock = makeLockedScratchFolder(parent, &scratch);
    if (scratchLock < 0)
        return fail(target + ": " + std::strerror(errno));
    gChildFolder = scratch;
    // Preferably an unnamed file, which vanishes by itself should the tool be killed; where the
    // file system has none, a named one in the scratch folder. Children inherit it and reach
    // it through /proc/self/fd.
    std::string namedFile;
    int fd = open(folderOf(target).c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        namedFile = scratch + "/image";
        fd = open(namedFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    }
    if (fd >= 0 && fd <= STDERR_FILENO) { // the caller closed a standard stream
        const int moved = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
        close(fd);
        fd = moved;
    }
    std::string mapName;
    // The password's key derivation, where it runs alongside the other steps.
    Background keyDerivation;
    const auto discard = [&](std::string why) {
        gCleaningUp = 1;
        keyDerivation.stop();
        // A step that failed because the disk filled up says so (the tools' own words, such
        // as "Failed to write hotzone area", do not), before the image's blocks are freed.
        const long long left = freeSpace(parent);
        if (!why.empty() && left >= 0 && left < kNearlyFull)
            why = diskFullReason(parent);
        if (!mapName.empty())
            run({"/usr/sbin/cryptsetup", "close", mapName});
        if (fd >= 0)
            close(fd);
        if (!namedFile.empty())
            unlink(namedFile.c_str());
        removeScratchFolder(scratch);
        close(scratchLock);
        return gInterrupted ? endInterrupted() : fail(why);
    };
    if (fd < 0)
        return discard(target + ": " + std::strerror(errno));
    const std::string image = "/proc/self/fd/" + std::to_string(fd);

    const std::string label = volname.empty() ? "VexaVault" : volname;
    const std::string keySize = encryption == "AES-256" ? "512" : "256";
    // Case-sensitive: plain ext4. Case-insensitive: ext4 with case folding, the root folder
    // carrying the casefold flag (with extents) so everything created below it folds case too.
    // `offset`: where in `node` the file system starts (0 for a whole device); it then takes
    // the rest of it. Made at an offset, nothing may be left to blocks it never writes: they
    // are encrypted afterwards and would not read back as zeros.
    const auto makeFileSystem = [&](const std::string& node, long long offset) {
        std::vector<std::string> mkfs = {"/usr/sbin/mkfs.ext4", "-q", "-F", "-L",
                                         clipLabel(label, 16)};
        std::string extended = offset ? "nodiscard,offset=" + std::to_string(offset) : "";
        if (fs == "APFS") {
            mkfs.insert(mkfs.end(), {"-O", "casefold"});
            extended = "encoding=utf8" + (extended.empty() ? "" : "," + extended);
        }
        if (!extended.empty())
            mkfs.insert(mkfs.end(), {"-E", extended});
        mkfs.push_back(node);
        if (offset)
            mkfs.push_back(std::to_string((bytes - offset) / 1024) + "k");
        if (run(mkfs).status != 0)
            return false;
        const std::string opened = offset ? node + "?offset=" + std::to_string(offset) : node;
        return fs != "APFS" || debugfsSucceeded(run({"/usr/sbin/debugfs", "-w", "-R",
                                                     "set_inode_field / flags 0x40080000", opened},
                                                    std::nullopt, Output::captureAll));
    };
    // How the data area is encrypted: the same for the header in memory that encrypts it
    // offline and for the container's own header, or the one would not read the other's data.
    const auto dataLayout = [&](const MemoryKey& volumeKey) {
        return std::vector<std::string>{"--type",
                                        "luks2",
                                        "--cipher",
                                        "aes-xts-plain64",
                                        "--key-size",
                                        keySize,
                                        "--sector-size",
                                        "512",
                                        "--offset",
                                        kDataOffsetSectors,
                                        "--volume-key-file",
                                        volumeKey.path()};
    };
    // The container's header with the password's one key slot, over a volume key of ours:
    // written into the image, or, with `header`, into that file (the data area then stays
    // untouched; `device` only stands for it).
    const auto formatCommand = [&](const MemoryKey& volumeKey, const std::string& header,
                                   const std::string& device) {
        std::vector<std::string> format = {"/usr/sbin/cryptsetup", "luksFormat"};
        const std::vector<std::string> layout = dataLayout(volumeKey);
        format.insert(format.end(), layout.begin(), layout.end());
        format.insert(format.end(), {"--label", clipLabel(label, 47), "--batch-mode"});
        if (!header.empty())
            format.insert(format.end(), {"--header", header});
        // cryptsetup's lock folder is root's alone. The image is our own unnamed (or hidden)
        // file, which nothing else opens while it takes shape: there is nothing to lock against.
        if (!asRoot)
            format.push_back("--disable-locks");
        format.insert(format.end(), {"--key-file", "-", device});
        return format;
    };
    const auto formatContainer = [&](const MemoryKey& volumeKey) {
        phase("key");
        return run(formatCommand(volumeKey, {}, image), *password).status == 0 && !gInterrupted;
    };
    // Gives the finished image its name; from here on nothing interrupts the tool.
    const auto publish = [&] {
        const sigset_t set = interruptSignals();
        sigprocmask(SIG_BLOCK, &set, nullptr);
        if (gInterrupted)
            return discard({});
        if (!publishImage(image, namedFile, target))
            return discard(target + ": " + std::strerror(errno));
        close(fd);
        removeScratchFolder(scratch);
        close(scratchLock);
        std::printf("created: %s\n", target.c_str());
        std::fflush(stdout);
        return 0;
    };

    const MemoryKey volumeKey(keySize == "512" ? 64 : 32);
    if (!volumeKey.ok())
        return discard(std::string("cannot make a volume key: ") + std::strerror(errno));
    if (throughContainer) {
        // With device-mapper the file system is made through the opened container: only the
        // blocks it writes are allocated, so the file stays sparse. The container is opened
        // with the volume key: the password is not hashed a second time.
        if (ftruncate(fd, bytes) != 0)
            return discard(std::string("cannot size the image: ") + std::strerror(errno));
        if (!formatContainer(volumeKey))
            return discard("cannot encrypt the image (cryptsetup failed)");
        mapName = "vexavault-new-" + std::to_string(getpid());
        if (run({"/usr/sbin/cryptsetup", "open", "--type", "luks", "--volume-key-file",
                 volumeKey.path(), image, mapName})
                    .status != 0 ||
            gInterrupted)
            return discard("cannot open the new image (cryptsetup failed)");
        phase("filesystem");
        const bool made = makeFileSystem("/dev/mapper/" + mapName, 0);
        if (!made || gInterrupted)
            return discard("cannot make the file system");
        if (run({"/usr/sbin/cryptsetup", "close", mapName}).status == 0)
            mapName.clear();
        if (gInterrupted)
            return discard({});
        return publish();
    }

    // Without device-mapper: the file system is made in the data area, which is then encrypted
    // in place with the volume key under a header that lives only in memory (guarded by a
    // random key of its own, so that step hashes no password); last, the container's own
    // header with the password's key slot goes in front, over the same volume key. That
    // header does not depend on the data area: it is made in memory alongside the other
    // steps, so hashing the password (the slowest step, mostly waiting on memory) overlaps
    // the disk work instead of following it.
    const int sizedError =
        type == "UDRW" ? posix_fallocate(fd, 0, bytes) : (ftruncate(fd, bytes) == 0 ? 0 : errno);
    if (sizedError != 0)
        return discard(sizedError == ENOSPC ? diskFullReason(parent)
                                            : std::string("cannot allocate the image: ") +
                                                  std::strerror(sizedError));
    const MemoryKey finalHeader = MemoryKey::blank(kDataOffset);
    const MemoryKey dataStandIn = MemoryKey::blank(bytes);
    if (!finalHeader.ok() || !dataStandIn.ok())
        return discard(std::string("cannot make the header: ") + std::strerror(errno));
    if (!keyDerivation.start(formatCommand(volumeKey, finalHeader.path(), dataStandIn.path()),
                             *password))
        return discard("cannot encrypt the image (cryptsetup failed)");
    phase("filesystem");
    if (!makeFileSystem(image, kDataOffset) || gInterrupted)
        return discard("cannot make the file system");
    {
        const MemoryKey scratchKey(64);
        const MemoryKey scratchHeader = MemoryKey::blank(kDataOffset);
        if (!scratchKey.ok() || !scratchHeader.ok())
            return discard(std::string("cannot make a volume key: ") + std::strerror(errno));
        std::vector<std::string> encrypt = {"/usr/sbin/cryptsetup", "reencrypt", "--encrypt",
                                            "--header", scratchHeader.path()};
        const std::vector<std::string> layout = dataLayout(volumeKey);
        encrypt.insert(encrypt.end(), layout.begin(), layout.end());
        encrypt.insert(encrypt.end(), {"--pbkdf", "pbkdf2", "--pbkdf-force-iterations", "1000",
                                       "--resilience", "none", "--batch-mode", "--disable-locks",
                                       "--key-file", scratchKey.path(), image});
        phase("encrypting");
        if (run(encrypt).status != 0 || gInterrupted)
            return discard("cannot encrypt the image (cryptsetup failed)");
    }
    phase("key");
    if (keyDerivation.finish() != 0 || gInterrupted)
        return discard("cannot encrypt the image (cryptsetup failed)");
    if (!copyHeader(finalHeader.fd(), fd, kDataOffset))
        return discard(std::string("cannot write the image: ") + std::strerror(errno));
    if (fsync(fd) != 0)
        return discard(std::string("cannot write the image: ") + std::strerror(errno));
    return publish();
}

std::string readSmallFile(const std::string& path)
{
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

// A loop device and the part of its backing file it shows.
struct LoopUse {
    std::string name; // loopN
    unsigned long long offset = 0;
    unsigned long long sizeLimit = 0;
    std::string device() const { return "/dev/" + name; }
};

// The loop devices whose backing file is `file`, as `losetup -j` finds them: by the backing
// file's device and inode, which the kernel keeps (so a file reached by another path, a hard
// link or a bind mount, is the same file). Where the loop device cannot be asked, the path the
// kernel names is looked at instead.
std::vector<LoopUse> loopsBackedBy(const struct stat& file)
{
    std::vector<LoopUse> uses;
    DIR* dir = opendir("/sys/block");
    if (!dir)
        return uses;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("loop", 0) != 0)
            continue;
        const std::string sys = "/sys/block/" + name + "/loop/";
        std::string backing = trim(readSmallFile(sys + "backing_file"));
        if (backing.empty())
            continue; // not attached
        LoopUse use{name};
        bool same = false;
        bool asked = false;
        const int fd = open(use.device().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            loop_info64 info {};
            if (ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
                asked = true;
                same = info.lo_inode == file.st_ino && info.lo_device == file.st_dev;
                use.offset = info.lo_offset;
                use.sizeLimit = info.lo_sizelimit;
            }
            close(fd);
        }
        if (!asked) {
            const std::string deleted = " (deleted)";
            if (backing.size() > deleted.size() &&
                backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0)
                backing.erase(backing.size() - deleted.size());
            struct stat st {};
            same = stat(backing.c_str(), &st) == 0 && st.st_dev == file.st_dev &&
                   st.st_ino == file.st_ino;
            use.offset = std::strtoull(readSmallFile(sys + "offset").c_str(), nullptr, 10);
            use.sizeLimit = std::strtoull(readSmallFile(sys + "sizelimit").c_str(), nullptr, 10);
        }
        if (same)
            uses.push_back(use);
    }
    closedir(dir);
    return uses;
}

// A mount point as /proc/self/mountinfo writes it, its blanks and backslashes as \ooo.
std::string unescapeMountField(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            out += char(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Where the block device `name` (loop3, dm-0) is mounted in this mount namespace, in mount order.
std::vector<std::string> mountPointsOf(const std::string& name)
{
    std::vector<std::string> points;
    const std::string numbers = trim(readSmallFile("/sys/block/" + name + "/dev"));
    if (numbers.empty())
        return points;
    const std::string table = readSmallFile("/proc/self/mountinfo");
    size_t at = 0;
    while (at < table.size()) {
        size_t end = table.find('\n', at);
        if (end == std::string::npos)
            end = table.size();
        std::vector<std::string> fields;
        size_t f = at;
        while (f < end && fields.size() < 5) {
            const size_t space = std::min(table.find(' ', f), end);
            fields.push_back(table.substr(f, space - f));
            f = space + 1;
        }
        if (fields.size() == 5 && fields[2] == numbers)
            points.push_back(unescapeMountField(fields[4]));
        at = end + 1;
    }
    return points;
}

// The device-mapper devices (dm-N) built on a block device: an open encrypted container.
std::vector<std::string> holdersOf(const std::string& name)
{
    std::vector<std::string> holders;
    if (DIR* dir = opendir(("/sys/block/" + name + "/holders").c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::strncmp(entry->d_name, "dm-", 3) == 0)
                holders.push_back(entry->d_name);
        closedir(dir);
    }
    return holders;
}

// Mounts a device at a fresh folder named after the image; empty when that fails.
std::string mountFresh(const std::string& node, const std::string& imagePath)
{
    const std::string point = freshMountPoint(baseName(imagePath));
    if (point.empty())
        return {};
    if (run({"/usr/bin/mount", node, point}).status != 0) {
        rmdir(point.c_str());
        return {};
    }
    return point;
}

// What attach prints: for an encrypted image its loop device on a line of its own, then the
// device holding the file system and where it is mounted.
int printAttached(const std::string& loopDev, const std::string& node, const std::string& point)
{
    if (node != loopDev)
        std::printf("%s\t\n", loopDev.c_str());
    std::printf("%s\t\t%s\n", node.c_str(), point.c_str());
    return 0;
}

// An image that is attached already is used as it is, as `mount -o loop` does: a second loop
// device over the same file would let two file system drivers write it unaware of each other.
// Its file system is reported where it is mounted, or mounted once (an encrypted one is opened
// first when it is not open yet, which takes the password); nothing the earlier attach made is
// undone here.
int attachExisting(const LoopUse& loop, bool encrypted, const std::optional<std::string>& password,
                   const std::string& path)
{
    const std::string loopDev = loop.device();
    if (!encrypted) {
        const std::vector<std::string> points = mountPointsOf(loop.name);
        if (!points.empty())
            return printAttached(loopDev, loopDev, points.front());
        const std::string point = mountFresh(loopDev, path);
        return point.empty() ? fail("cannot mount the image") : printAttached(loopDev, loopDev, point);
    }
    const std::vector<std::string> holders = holdersOf(loop.name);
    if (!holders.empty()) {
        const std::string mapped = trim(readSmallFile("/sys/block/" + holders.front() + "/dm/name"));
        const std::string node = mapped.empty() ? "/dev/" + holders.front() : "/dev/mapper/" + mapped;
        const std::vector<std::string> points = mountPointsOf(holders.front());
        if (!points.empty())
            return printAttached(loopDev, node, points.front());
        const std::string point = mountFresh(node, path);
        return point.empty() ? fail("cannot mount the image") : printAttached(loopDev, node, point);
    }
    if (!password || password->empty())
        return fail("this image is encrypted: a password is needed (-stdinpass)");
    const std::string mapName = "vexavault-" + loop.name;
    const int opened =
        run({"/usr/sbin/cryptsetup", "open", "--type", "luks", "--key-file", "-", loopDev, mapName},
            *password)
            .status;
    if (opened == 2)
        return fail("The passphrase is wrong.");
    if (opened != 0)
        return fail("cannot open the encrypted image (cryptsetup failed)");
    const std::string node = "/dev/mapper/" + mapName;
    const std::string point = mountFresh(node, path);
    if (point.empty()) {
        run({"/usr/sbin/cryptsetup", "close", mapName});
        return fail("cannot mount the image");
    }
    return printAttached(loopDev, node, point);
}

int attach(bool stdinpass, const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(path + ": not an image file");
    // Two attaches of one image at once take turns, so the second finds the first's loop
    // device: each holds a write lock on one byte far past the image's data (a record lock of
    // this open file; not flock, which cryptsetup takes on the image itself) until it ends.
    // Whoever may not write the image gets it read-only, where two attaches do no harm.
    const int lock = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (lock >= 0) {
        struct flock turn {};
        turn.l_type = F_WRLCK;
        turn.l_whence = SEEK_SET;
        turn.l_start = 0x7ffffffffffeLL;
        turn.l_len = 1;
        while (fcntl(lock, F_OFD_SETLKW, &turn) != 0 && errno == EINTR) {
        }
    }
    const bool encrypted = isLuks(path);
    if (encrypted && !kernelHasDeviceMapper())
        return fail(
            "cannot attach an encrypted image: this kernel has no device-mapper (dm-crypt)");
    std::optional<std::string> password;
    if (stdinpass) {
        password = readPassword();
        if (!password)
            return fail("the password is too long");
    }
    if (geteuid() != 0) {
        if (encrypted && (!password || password->empty()))
            return fail("this image is encrypted: a password is needed (-stdinpass)");
        return hdiutil::attachThroughUDisks(path, password);
    }

    const std::vector<LoopUse> uses = loopsBackedBy(st);
    if (!uses.empty()) {
        for (const LoopUse& use : uses)
            if (use.offset == 0 && use.sizeLimit == 0)
                return attachExisting(use, encrypted, password, path);
        return fail(path + ": already attached as " + uses.front().device() +
                    " over a part of the file; detach it first");
    }
    if (encrypted && (!password || password->empty()))
        return fail("this image is encrypted: a password is needed (-stdinpass)");

    auto loop = run({"/usr/sbin/losetup", "--find", "--show", path}, std::nullopt, Output::capture);
    if (loop.status != 0)
        return fail("cannot attach a loop device");
    const std::string loopDev = trim(loop.out);
    const auto undo = [&](const std::string& why) {
        run({"/usr/sbin/losetup", "-d", loopDev});
        return fail(why);
    };
    std::string node = loopDev;
    if (encrypted) {
        const std::string mapName = "vexavault-" + loopDev.substr(loopDev.find_last_of('/') + 1);
        const int opened = run({"/usr/sbin/cryptsetup", "open", "--type", "luks", "--key-file", "-",
                                loopDev, mapName},
                               *password)
                               .status;
        // cryptsetup's status 2: no key slot opens with this passphrase.
        if (opened == 2)
            return undo("The passphrase is wrong.");
        if (opened != 0)
            return undo("cannot open the encrypted image (cryptsetup failed)");
        node = "/dev/mapper/" + mapName;
    }
    const std::string point = mountFresh(node, path);
    if (point.empty()) {
        if (encrypted)
            run({"/usr/sbin/cryptsetup", "close", node});
        return undo("cannot mount the image");
    }
    return printAttached(loopDev, node, point);
}

int verify(const std::string& path)
{
    if (isLuks(path)) {
        auto dump = run({"/usr/sbin/cryptsetup", "luksDump", path}, std::nullopt, Output::capture);
        if (dump.status != 0)
            return fail(path + ": the encryption header is damaged");
        std::printf("%s: encryption header is valid\n", path.c_str());
        return 0;
    }
    auto probe = run({"/usr/sbin/blkid", "-p", "-o", "value", "-s", "TYPE", path}, std::nullopt,
                     Output::capture);
    const std::string type = trim(probe.out);
    RunResult check;
    if (type == "ext2" || type == "ext3" || type == "ext4")
        check = run({"/usr/sbin/e2fsck", "-n", "-f", path});
    else if (type == "exfat")
        check = run({"/usr/sbin/fsck.exfat", "-n", path});
    else
        return fail(path + ": verify is not supported for this image (no whole-image file system "
                           "that can be checked)");
    if (check.status != 0)
        return fail(path + ": the file system check found errors");
    std::printf("%s: %s file system is valid\n", path.c_str(), type.c_str());
    return 0;
}

// Gives back the space an image's file no longer uses. A plain image: its runs of zeros become
// holes. An encrypted vault holds no zeros (ciphertext never is): the space its file system has
// freed is found by opening the container with discards allowed and trimming the file system,
// so the discards go through the encryption layer and the loop device as holes in the file; that
// needs device-mapper and the password. Without them nothing can be reclaimed, which is said
// plainly. An attached image is refused: its blocks may change while they are looked at.
int compact(const std::string& path, bool stdinpass = false)
{
    struct stat before {};
    if (lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode))
        return fail(path + ": not an image file");
    const auto users =
        run({"/usr/sbin/losetup", "--associated", path}, std::nullopt, Output::capture);
    if (users.status != 0)
        return fail(path + ": cannot tell whether the image is attached");
    if (!trim(users.out).empty())
        return fail(path + ": the image is attached; detach it before compacting");

    if (isLuks(path)) {
        const std::string nothing = "Nothing could be reclaimed from " + path + ": ";
        if (!kernelHasDeviceMapper()) {
            std::printf("%sit is encrypted, and this kernel has no device-mapper (dm-crypt) to "
                        "open it and pass the space its file system freed through the "
                        "encryption.\n",
                        nothing.c_str());
            return 0;
        }
        if (!stdinpass) {
            std::printf("%sit is encrypted, and the space its file system freed can only be "
                        "found with its password (-stdinpass).\n",
                        nothing.c_str());
            return 0;
        }
        if (geteuid() != 0)
            return fail("compacting an encrypted image needs administrator rights");
        const std::optional<std::string> password = readPassword();
        if (!password)
            return fail("the password is too long");
        if (password->empty())
            return fail("this image is encrypted: a password is needed (-stdinpass)");
        auto loop =
            run({"/usr/sbin/losetup", "--find", "--show", path}, std::nullopt, Output::capture);
        if (loop.status != 0)
            return fail("cannot attach a loop device");
        const std::string loopDev = trim(loop.out);
        const std::string mapName = "vexavault-compact-" + std::to_string(getpid());
        char point[] = "/tmp/vexadisk-compact-XXXXXX";
        bool opened = false, mounted = false, made = false;
        const auto undo = [&] {
            if (mounted)
                run({"/usr/bin/umount", point});
            if (made)
                rmdir(point);
            if (opened)
                run({"/usr/sbin/cryptsetup", "close", mapName});
            run({"/usr/sbin/losetup", "-d", loopDev});
        };
        opened = run({"/usr/sbin/cryptsetup", "open", "--type", "luks", "--allow-discards",
                      "--key-file", "-", loopDev, mapName},
                     *password)
                     .status == 0;
        if (!opened) {
            undo();
            return fail("cannot open the encrypted image (wrong password?)");
        }
        made = mkdtemp(point) != nullptr;
        mounted = made && run({"/usr/bin/mount", "/dev/mapper/" + mapName, point}).status == 0;
        const bool trimmed = mounted && run({"/usr/sbin/fstrim", point}).status == 0;
        undo();
        if (!trimmed)
            return fail(path + ": cannot trim the file system inside the image");
    }

    if (run({"/usr/bin/fallocate", "--dig-holes", path}).status != 0)
        return fail(path + ": cannot compact this image");
    struct stat after {};
    stat(path.c_str(), &after);
    const long long reclaimed = (before.st_blocks - after.st_blocks) * 512LL;
    std::printf("Reclaimed %lld bytes out of %lld bytes.\n", reclaimed > 0 ? reclaimed : 0,
                static_cast<long long>(before.st_blocks) * 512LL);
    return 0;
}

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
        return fail(source + ": " + std::strerror(errno));
    // The copy is as private as its source: made owner-only, then given the source's
    // permission bits (a 0600 vault gives a 0600 copy, whatever the umask).
    struct stat sourceInfo {};
    if (fstat(src, &sourceInfo) != 0) {
        close(src);
        return fail(source + ": " + std::strerror(errno));
    }
    const int dst =
        open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (dst < 0) {
        close(src);
        return fail(destination + ": " + std::strerror(errno));
    }
    if (fchmod(dst, sourceInfo.st_mode & 0777) != 0) {
        close(src);
        close(dst);
        unlink(destination.c_str());
        return fail(destination + ": " + std::strerror(errno));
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
        return fail("cannot convert " + source);
    }
    std::printf("created: %s\n", destination.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A tool that exits early must not kill us through a closed pipe.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2)
        return usage();
    const std::string verb = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);

    if (verb == "create") {
        struct sigaction interrupt {};
        interrupt.sa_handler = onInterrupt; // no SA_RESTART: a blocking read ends at once
        sigemptyset(&interrupt.sa_mask);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaction(signal, &interrupt, nullptr);
        std::map<std::string, std::string> opt;
        bool stdinpass = false;
        bool phases = false;
        std::string target;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "-stdinpass") {
                stdinpass = true;
            } else if (a == "-puppetstrings") {
                phases = true;
            } else if (a == "-size" || a == "-fs" || a == "-volname" || a == "-type" ||
                       a == "-encryption") {
                if (i + 1 >= args.size())
                    return usage();
                opt[a] = args[++i];
            } else if (!a.empty() && a[0] != '-' && target.empty()) {
                target = a;
            } else {
                return usage();
            }
        }
        if (target.empty() || opt.size() != 5)
            return usage();
        return create(opt, stdinpass, phases, target);
    }
    if (verb == "attach") {
        if (args.size() == 1)
            return attach(false, args[0]);
        if (args.size() == 2 && args[0] == "-stdinpass")
            return attach(true, args[1]);
        return usage();
    }
    if (verb == "compact" && args.size() == 2 && args[0] == "-stdinpass")
        return compact(args[1], true);
    if ((verb == "verify" || verb == "compact") && args.size() == 1)
        return verb == "verify" ? verify(args[0]) : compact(args[0]);
    if (verb == "convert" && args.size() == 5 && args[1] == "-format" && args[3] == "-o")
        return convert(args[0], args[2], args[4]);
    return usage();
}
