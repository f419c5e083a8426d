// Creating a vault.
//
// The password is hashed once per vault: the container is formatted with a volume key of our
// own (random, held in memory only) and the file system reaches the data area with that key.
// Without device-mapper the file system is made in the data area first and encrypted offline
// (which writes every block, so the file ends up fully allocated); with device-mapper a sparse
// vault is formatted through the container opened with the volume key and stays sparse.
//
// With -puppetstrings a create names each step as it begins, one line on standard output
// before the result: "PHASE:filesystem" (making the file system), "PHASE:encrypting"
// (encrypting it in place) and "PHASE:key" (hashing the password into the key slot; made
// offline, that runs alongside the other steps and is named when it is what is left).
//
// A new image gets its name only when it is complete: an interrupted or failed create leaves
// nothing at the target, and the tools it started end with it. Its scratch folder next to the
// target stays locked while it runs; one that a killed create left is removed by the next
// create there. A create that runs out of space says "The disk is full: ...". The image's name
// is written as names are shown to people (VexaShownTextRule.h), in the result line and in
// every message.
#include "Tool.h"

#include "VexaShownTextRule.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hdiutil {

namespace {

// A child that runs alongside the others (the password's key derivation), stopped the same way.
volatile sig_atomic_t gBackgroundChild = 0;

// Where a vault's data area starts: the LUKS2 header's usual 16 MiB, in 512-byte sectors.
constexpr long long kDataOffset = 16 * kMiB;
constexpr const char* kDataOffsetSectors = "32768";
// Less free space than this after a step failed: the disk filled up.
constexpr long long kNearlyFull = 4 * kMiB;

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
    return "The disk is full: there is not enough free space for the image in " +
           vexa::shownText(folder) + ".";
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
        return fail(vexa::shownText(target) + ": " + std::strerror(EEXIST));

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
        return fail(vexa::shownText(target) + ": " + std::strerror(errno));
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
        return discard(vexa::shownText(target) + ": " + std::strerror(errno));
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
            return discard(vexa::shownText(target) + ": " + std::strerror(errno));
        close(fd);
        removeScratchFolder(scratch);
        close(scratchLock);
        std::printf("created: %s\n", vexa::shownText(target).c_str());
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

} // namespace

int createCommand(const Arguments& args)
{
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

} // namespace hdiutil
