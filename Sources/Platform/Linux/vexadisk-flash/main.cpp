// vexadisk-flash: writes one disk image onto one whole removable disk.
//
//   vexadisk-flash if=<image file> of=<whole-disk node> bs=<1..64>M
//                  [decompress=gzip|xz|zstd|bzip2] [size=<bytes>] [diskseq=<decimal>]
//
// `diskseq` is the kernel's disk sequence number (/sys/class/block/<name>/diskseq) of the disk
// the person confirmed. Every disk attached and every medium inserted gets a new one, so when
// it is given, a disk at that node that has another (or none that can be read) is refused
// (exit 6) before the node is ever opened for writing, and again once it is open, before a
// byte is written: another disk was plugged in there.
//
// This is the only step of a flash that runs as root, directly or through pkexec (then the
// policy's action com.corvanton.vexadisk.flash names this program). It trusts nothing it is
// given and re-checks it all:
// - the image is a regular file that the calling user (PKEXEC_UID under pkexec) may read; it
//   is opened with that user's rights, and a decompressor runs with that user's rights too;
//   writing the target must not change it: it is not stored on what the target writes (the
//   disk, the disks it is built on, the files and block devices behind its loop devices, so a
//   loop over /dev/sdb writes sdb), followed through partitions, device-mapper and md members,
//   loop devices, an overlay's layers and a btrfs's devices; it is not the file behind a loop
//   target; and where its file system's storage cannot be told (FUSE, a network file system)
//   no loop device is written at all; a plain image must not begin as packed data does (a
//   packed image is written only unpacked, and one packed in a way this cannot unpack, such
//   as lz4, zip or 7z, not at all);
// - whatever the image, a loop target is not written where a file behind it is also behind
//   another loop device that is in use: mounted, part of a file system (a btrfs device, an
//   ext4 journal, an XFS log) or held otherwise, as its exclusive open tells; no name or
//   layer in between hides that;
// - the target is a whole-disk block device that is removable, on USB or SD/MMC (or a loop
//   device whose backing file that user may write), writes none of the disks that carry "/",
//   /boot, /boot/efi (a loop over one writes it), nothing holds it, and it is not
//   write-protected. All of that is checked on a descriptor that cannot write (a write-open
//   alone makes udev probe the disk again); only then is the node opened for writing,
//   exclusively (a mounted partition refuses that), and it must still be the same device with
//   the same disk in it (its disk sequence number);
// - the data must fit: a plain image larger than the disk is refused before writing, an
//   unpacked stream that outgrows the disk stops with an error as soon as it does;
// - exactly the image reaches the disk: a plain image's size as it was opened (and `size=`,
//   the bytes the caller expects, when given), and the image must not change (size,
//   modification time, the file its path names) until the last byte is written.
// It writes with direct I/O in blocks of `bs` from aligned buffers that a reading thread fills
// while the previous block is written (from the image, or from the decompressor's pipe); where
// the device refuses direct I/O it writes through the page cache, pushing each block out as it
// goes. No shell is involved and the decompressors are fixed programs (xz decodes on every
// core). An unpacked stream is whole only when its tool says so, with nothing after it but
// zeros: bytes a tool skipped as trailing garbage (a damaged later gzip member or bzip2 stream)
// may be image data, and are refused unless the caller gave the size and exactly that much
// came out. Exit status: 0 written and synced, 1 I/O error, 2 usage, 3 does not fit, 4 damaged
// compressed image, 5 target refused (5 with "the disk is write-protected" for a read-only
// disk, also one that became read-only during the write), 6 image refused (also where writing
// the target would change it, and where the disk is not the confirmed one), 7 the image
// changed while it was written. One line on standard error says why; a failure's line ends
// with what the disk holds: "nothing was written", "the disk is left partly written" (only
// once a byte reached it) or, for an unpacker that skipped trailing bytes, that all it unpacked
// to was written but cannot be confirmed as the whole image.
#include "DiskStorage.h"
#include "DiskToolReasons.h"
#include "ImageCompressionMagic.h"
#include "LoopDevices.h"
#include "MountInfo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <linux/fs.h>
#include <map>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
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
    kBadImage = 6,
    kImageChanged = 7
};

// Ends with `why` as the writer's last line. The names in it (the image's path above all) are
// anyone's bytes: their line breaks, other control characters and backslashes are escaped as
// the mount table escapes them, so that no name ends the line or starts a line of its own.
int fail(int code, const std::string& why)
{
    std::fprintf(stderr, "vexadisk-flash: %s\n", vexa::mounts::escape(why, false).c_str());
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
    std::string decompress;          // empty: plain image
    std::optional<uint64_t> size;    // the bytes that must reach the disk, when the caller knows
    std::optional<uint64_t> diskseq; // the disk sequence number of the disk the person confirmed
};

// A decimal number of at most 20 digits that fits in 64 bits.
std::optional<uint64_t> parseDecimal(const std::string& text)
{
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0)
        return std::nullopt;
    return uint64_t(value);
}

bool parseRequest(int argc, char** argv, Request& request)
{
    std::map<std::string, std::string> values;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos)
            return false;
        const std::string key = arg.substr(0, eq);
        if (key != "if" && key != "of" && key != "bs" && key != "decompress" && key != "size" &&
            key != "diskseq")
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
    if (values.count("size")) {
        const std::string size = values["size"];
        if (size.empty() || size.size() > 18 ||
            size.find_first_not_of("0123456789") != std::string::npos)
            return false;
        request.size = std::stoull(size);
        if (*request.size == 0)
            return false;
    }
    if (values.count("diskseq")) {
        request.diskseq = parseDecimal(values["diskseq"]);
        if (!request.diskseq)
            return false;
    }
    return !request.image.empty();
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
    return vexa::storage::readFirstLine(path.string());
}

using vexa::storage::shareAny;
using vexa::storage::Storage;

// The target as it was checked.
struct Target {
    dev_t device = 0;
    std::string name; // sysfs name: sdb, mmcblk0, loop3
    uint64_t capacity = 0;
    Storage written;                  // what writing it changes
    std::optional<uint64_t> sequence; // its disk sequence number, where the kernel has one
};

// How a failure's line ends: what the disk holds now.
const std::string kNothingWritten = "; nothing was written";
const std::string kPartlyWritten = "; the disk is left partly written";
// Everything an unpacker gave was written, but what it skipped may have been image data.
const std::string kUnconfirmed =
    "; all it unpacked to was written, but it cannot be confirmed as the whole image";

std::string writeProtected(const std::string& node, const std::string& holds = kNothingWritten)
{
    return node + ": the disk is write-protected" + holds;
}

// The kernel's sequence number of the disk in the block device `device` (each disk attached,
// each medium inserted, gets a new one), or nothing when it cannot be read.
std::optional<uint64_t> diskSequence(dev_t device)
{
    const std::string sys = vexa::storage::sysPathOf(device);
    if (sys.empty())
        return std::nullopt;
    return parseDecimal(readLine(fs::path(sys) / "diskseq"));
}

// The same for a block device open in `fd`, asked of the descriptor itself where the kernel
// answers that.
std::optional<uint64_t> openedDiskSequence(int fd, dev_t device)
{
#ifdef BLKGETDISKSEQ
    uint64_t sequence = 0;
    if (ioctl(fd, BLKGETDISKSEQ, &sequence) == 0)
        return sequence;
#else
    (void)fd;
#endif
    return diskSequence(device);
}

std::string replacedDisk(const std::string& node)
{
    return "the disk at " + node +
           " is no longer the one that was confirmed (another disk was plugged in there)" +
           kNothingWritten;
}

// Why the disk in the block device behind `fd` (which cannot write) is not the one the person
// confirmed, whose disk sequence number was `confirmed`; "" when it is, or when `fd` is no
// block device at all (the target checks say so).
std::string replacedDiskRefusal(int fd, const std::string& node, uint64_t confirmed)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode))
        return {};
    const std::optional<uint64_t> now = diskSequence(st.st_rdev);
    return now && *now == confirmed ? std::string() : replacedDisk(node);
}

// Why the target may not be written, or "" when it may. `fd` cannot write (O_PATH).
std::string targetRefusal(int fd, const std::string& node, const Caller& caller, Target& target)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode))
        return node + " is not a block device";
    const std::string sysPath = vexa::storage::sysPathOf(st.st_rdev);
    if (sysPath.empty())
        return node + " has no entry in /sys";
    const fs::path sys(sysPath);
    const std::string name = sys.filename();
    std::error_code ec;
    if (fs::exists(sys / "partition", ec) || !fs::exists(fs::path("/sys/block") / name, ec))
        return node + " is not a whole disk";
    // Also through loop devices over a block device: a loop over the system disk writes it.
    target.written = vexa::storage::writtenBy(name);
    if (shareAny(vexa::storage::systemDisks(), target.written.disks))
        return node + " carries the running system";
    target.device = st.st_rdev;
    target.name = name;
    target.sequence = diskSequence(st.st_rdev);
    target.capacity = std::strtoull(readLine(sys / "size").c_str(), nullptr, 10) * 512;
    // An SD card with its lock switch on, a loop device attached read-only.
    if (readLine(sys / "ro") == "1")
        return writeProtected(node);
    const std::string where = sys.string();
    const bool removable = readLine(sys / "removable") == "1" ||
                           where.find("/usb") != std::string::npos ||
                           where.find("/mmc") != std::string::npos;
    if (removable)
        return {};
    if (name.rfind("loop", 0) == 0) {
        const std::optional<vexa::loops::LoopDevice> loop = vexa::loops::query(name);
        const std::string userMayNot =
            node + " is a loop device over a file the user may not change";
        // A deleted file has no path left to ask the user's rights of.
        if (!loop || loop->backingDeleted)
            return userMayNot;
        const auto userMayWrite = [&] {
            return asCaller(caller, [&] {
                return faccessat(AT_FDCWD, loop->backingFile.c_str(), W_OK, AT_EACCESS) == 0;
            });
        };
        // Reaching the path asks every file system on the way, which may not answer: asked by
        // a child that is not waited for beyond the time any file system is given to answer
        // (on a busy machine a child may take more than a second to start at all).
        const std::optional<std::string> access =
            loop->noAnswer ? std::nullopt
                           : vexa::bounded::ask(vexa::bounded::kFileSystemAnswerMs, [&] {
                                 return std::string(userMayWrite() ? "1" : "0");
                             });
        if (!access)
            return node + " is a loop device over " + loop->backingFile +
                   ", whose file system does not answer";
        if (*access == "1")
            return {};
        return userMayNot;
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

// Starts the decompressor with the caller's rights, reading the image on its standard input
// and writing its messages to `errorsFd`; returns the read end of its output, or -1.
int startDecompressor(const Request& request, int imageFd, int errorsFd, const Caller& caller,
                      pid_t& child)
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
        if (dup2(imageFd, 0) < 0 || dup2(pipeFds[1], 1) < 0 || dup2(errorsFd, 2) < 0)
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
        // xz unpacks the blocks of a multi-block stream (what xz -T0 makes) on every core.
        const char* plainArgs[] = {tool, "-dc", nullptr};
        const char* threadedArgs[] = {tool, "-T0", "-dc", nullptr};
        const char* const* args = request.decompress == "xz" ? threadedArgs : plainArgs;
        execve(tool, const_cast<char* const*>(args), env);
        _exit(127);
    }
    close(pipeFds[1]);
    // A larger pipe lets the decompressor run ahead while a block is written.
    fcntl(pipeFds[0], F_SETPIPE_SZ, 1 << 20);
    return pipeFds[0];
}

// What the decompressor's exit status and messages say of its output, in each tool's own
// meaning. gzip exits 0 after trailing zeros, 2 after other trailing bytes it ignored (such as
// a later member whose header is damaged); xz's 2 is a warning only (an integrity check it
// cannot verify); bzip2 skips bytes after its last stream with a message and exits 0, zeros or
// not, and its 2 is a damaged file; zstd knows no warning status.
enum class Unpacked { whole, trailingSkipped, failed };

Unpacked unpackerOutcome(const std::string& tool, int status, const std::string& messages)
{
    if (!WIFEXITED(status))
        return Unpacked::failed;
    const int code = WEXITSTATUS(status);
    if (tool == "gzip")
        return code == 0   ? Unpacked::whole
               : code == 2 ? Unpacked::trailingSkipped
                           : Unpacked::failed;
    if (tool == "xz")
        return code == 0 || code == 2 ? Unpacked::whole : Unpacked::failed;
    if (tool == "bzip2" && code == 0 && messages.find("trailing garbage") != std::string::npos)
        return Unpacked::trailingSkipped;
    return code == 0 ? Unpacked::whole : Unpacked::failed;
}

// The last line the decompressor wrote to `fd` (a memory file), without its program name.
std::string lastMessage(int fd)
{
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
        at += n;
        if (text.size() > 65536)
            text.erase(0, text.size() - 4096);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    const size_t start = text.rfind('\n');
    std::string line = start == std::string::npos ? text : text.substr(start + 1);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return line;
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

// Writes all of `data` at `offset`; `reached` counts the bytes the device took, also when a
// later part fails.
bool writeAllAt(int fd, const char* data, size_t size, uint64_t offset, uint64_t& reached)
{
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= size_t(n);
        offset += uint64_t(n);
        reached += uint64_t(n);
    }
    return true;
}

// Reads the source in whole blocks on a thread of its own into aligned buffers, so that the
// next block is read (or unpacked) while the last one is written.
class BlockReader {
public:
    struct Block {
        char* data = nullptr;
        size_t size = 0; // less than the block size only at the end
        int error = 0;
    };

    BlockReader(int source, size_t blockSize, size_t alignment, int count)
        : source_(source), blockSize_(blockSize)
    {
        for (int i = 0; i < count; ++i) {
            void* buffer = nullptr;
            if (posix_memalign(&buffer, alignment, blockSize) != 0)
                break;
            buffers_.push_back(static_cast<char*>(buffer));
        }
        free_ = buffers_;
        if (!buffers_.empty())
            thread_ = std::thread([this] { run(); });
    }
    ~BlockReader()
    {
        stop();
        for (char* buffer : buffers_)
            std::free(buffer);
    }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    bool isValid() const { return !buffers_.empty(); }

    // The next block in order; blocks until it is read.
    Block next()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !filled_.empty(); });
        const Block block = filled_.front();
        filled_.pop_front();
        return block;
    }
    // A written block's buffer, free to be filled again.
    void giveBack(char* buffer)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(buffer);
        }
        changed_.notify_all();
    }
    // Ends the reading thread. A read it waits in must end first (the decompressor stopped).
    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void run()
    {
        for (;;) {
            char* buffer = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !free_.empty(); });
                if (stopping_)
                    return;
                buffer = free_.back();
                free_.pop_back();
            }
            const ssize_t got = fill(source_, buffer, blockSize_);
            const Block block{buffer, got < 0 ? 0 : size_t(got), got < 0 ? errno : 0};
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                filled_.push_back(block);
            }
            changed_.notify_all();
            if (block.error != 0 || block.size < blockSize_)
                return;
        }
    }

    int source_;
    size_t blockSize_;
    std::vector<char*> buffers_;
    std::vector<char*> free_;
    std::deque<Block> filled_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::thread thread_;
};

// Writes the blocks one after the other onto the disk: with direct I/O where the device takes
// it (whole logical blocks; a last partial one goes through the page cache), else through the
// page cache with each block pushed out to the disk as the next is written, so that the cache
// does not fill up and no long sync waits at the end.
class DiskWriter {
public:
    DiskWriter(int fd, size_t logicalBlock) : fd_(fd), logicalBlock_(logicalBlock)
    {
        const int flags = fcntl(fd_, F_GETFL);
        direct_ = flags >= 0 && fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
    }

    uint64_t written() const { return written_; }
    // Whether any byte reached the disk, also of a write that failed.
    bool touched() const { return reached_ > 0; }

    bool write(const char* data, size_t size)
    {
        size_t whole = direct_ ? size / logicalBlock_ * logicalBlock_ : 0;
        if (whole > 0 && !writeAllAt(fd_, data, whole, written_, reached_)) {
            if (errno != EINVAL || written_ != 0)
                return false;
            whole = 0; // direct I/O refused after all: through the page cache from here on
            if (!setBuffered())
                return false;
        }
        written_ += whole;
        if (whole == size)
            return true;
        if (direct_ && !setBuffered())
            return false;
        if (!writeAllAt(fd_, data + whole, size - whole, written_, reached_))
            return false;
        const uint64_t offset = written_;
        written_ += size - whole;
        return pushOut(offset, size - whole);
    }

private:
    bool setBuffered()
    {
        const int flags = fcntl(fd_, F_GETFL);
        direct_ = false;
        return flags >= 0 && fcntl(fd_, F_SETFL, flags & ~O_DIRECT) == 0;
    }
    // Starts writing back the block just written, waits for the one before and drops it from
    // the cache.
    bool pushOut(uint64_t offset, size_t size)
    {
        if (sync_file_range(fd_, off_t(offset), off_t(size), SYNC_FILE_RANGE_WRITE) != 0)
            return false;
        if (pendingSize_ > 0) {
            if (sync_file_range(fd_, off_t(pendingOffset_), off_t(pendingSize_),
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                    SYNC_FILE_RANGE_WAIT_AFTER) != 0)
                return false;
            posix_fadvise(fd_, off_t(pendingOffset_), off_t(pendingSize_), POSIX_FADV_DONTNEED);
        }
        pendingOffset_ = offset;
        pendingSize_ = size;
        return true;
    }

    int fd_;
    size_t logicalBlock_;
    bool direct_ = false;
    uint64_t written_ = 0;
    uint64_t reached_ = 0;
    uint64_t pendingOffset_ = 0;
    size_t pendingSize_ = 0;
};

// Whether the image is still the file that was opened, as it was opened: same size and
// modification time, and its path still names it.
bool imageUnchanged(int image, const struct stat& opened, const Request& request,
                    const Caller& caller)
{
    struct stat now {};
    if (fstat(image, &now) != 0 || now.st_size != opened.st_size ||
        now.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec)
        return false;
    struct stat named {};
    const int found = asCaller(caller, [&] { return stat(request.image.c_str(), &named); });
    return found == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

#ifdef VEXA_TEST_HOOKS
// Test hook (compiled only into test builds): with VEXA_TEST_FLASH_HOLD_AFTER_CONFIRMED=1 the
// writer stops once the disk at the node was found to be the confirmed one, says so on standard
// error and waits for a line on standard input: the moment another disk may take the node.
void holdAfterConfirmedCheck()
{
    const char* hold = std::getenv("VEXA_TEST_FLASH_HOLD_AFTER_CONFIRMED");
    if (!hold || std::strcmp(hold, "1") != 0)
        return;
    std::fputs("vexadisk-flash: holding after the confirmed disk's check\n", stderr);
    std::fflush(stderr);
    char c = 0;
    while (read(0, &c, 1) == 1 && c != '\n') {
    }
}
#endif

// The write asked for by `argc` and `argv`, from the checks to the end; its exit status.
int flash(int argc, char** argv)
{
    Request request;
    if (!parseRequest(argc, argv, request))
        return fail(kUsage, "usage: vexadisk-flash if=<image> of=<whole disk> bs=<1..64>M "
                            "[decompress=gzip|xz|zstd|bzip2] [size=<bytes>] "
                            "[diskseq=<disk sequence number>]");
    // Read as the caller and as root alike, a relative path could name two different files.
    if (request.image[0] != '/')
        return fail(kUsage,
                    "the image path must be absolute (if=/path/to/image), not " + request.image);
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
    const bool plain = request.decompress.empty();
    // The bytes that must reach the disk, where known: a plain image's own size.
    std::optional<uint64_t> expected = request.size;
    if (plain) {
        if (request.size && *request.size != uint64_t(imageStat.st_size))
            return fail(kBadImage, request.image + " changed since it was checked (" +
                                       std::to_string(imageStat.st_size) + " bytes, not " +
                                       std::to_string(*request.size) + "); nothing was written");
        expected = uint64_t(imageStat.st_size);
        // A packed image written as it is would be its packed bytes on the disk.
        const ImageCompressionMagic::Packing packing = ImageCompressionMagic::packingOf(
            [&](uint64_t offset, unsigned char* buffer, size_t size) {
                return offset > uint64_t(LLONG_MAX) ? -1
                                                    : pread(image, buffer, size, off_t(offset));
            });
        if (packing == ImageCompressionMagic::Packing::unrecognised)
            return fail(kBadImage, request.image +
                                       " begins like a packed file, but how it is packed cannot "
                                       "be told" +
                                       kNothingWritten);
        if (packing != ImageCompressionMagic::Packing::none &&
            !ImageCompressionMagic::canUnpack(packing))
            return fail(kBadImage, request.image + " is packed with " +
                                       ImageCompressionMagic::toolName(packing) +
                                       ", which this flasher cannot unpack: unpack it first" +
                                       kNothingWritten);
        if (packing != ImageCompressionMagic::Packing::none)
            return fail(kBadImage, request.image + " is packed with " +
                                       ImageCompressionMagic::toolName(packing) +
                                       " and is written only unpacked (decompress=" +
                                       ImageCompressionMagic::toolName(packing) + ")" +
                                       kNothingWritten);
    }

    // Every check on a descriptor that cannot write.
    if (request.target.rfind("/dev/", 0) != 0 || request.target.find("/../") != std::string::npos)
        return fail(kBadTarget, request.target + " is not a device node");
    Target checked;
    {
        const int node = open(request.target.c_str(), O_PATH | O_CLOEXEC);
        if (node < 0)
            return fail(kBadTarget, request.target + ": " + errorText(errno));
        // The disk there must still be the one the person confirmed.
        const std::string replaced =
            request.diskseq ? replacedDiskRefusal(node, request.target, *request.diskseq) : "";
#ifdef VEXA_TEST_HOOKS
        if (request.diskseq && replaced.empty())
            holdAfterConfirmedCheck();
#endif
        const std::string refusal =
            replaced.empty() ? targetRefusal(node, request.target, caller, checked) : "";
        close(node);
        if (!replaced.empty())
            return fail(kBadImage, replaced);
        if (!refusal.empty())
            return fail(kBadTarget, refusal);
    }
    // Writing the target must leave the image as it is: the image is not stored on what the
    // target writes (the disk, the disks under it, the files and block devices behind its loop
    // devices), nor is it one of those files; and the target writes no file that another loop
    // device, held by a file system or anything else, reads and writes too.
    {
        using vexa::storage::ImageRisk;
        const vexa::storage::ImageRiskFound found =
            vexa::storage::imageRisk(imageStat, image, "", AT_EMPTY_PATH, checked.written);
        switch (found.risk) {
        case ImageRisk::none:
            break;
        case ImageRisk::isBackingFile:
            return fail(kBadImage, request.image + " is the file behind " + request.target +
                                       ": writing the disk would overwrite the image" +
                                       kNothingWritten);
        case ImageRisk::storedOn:
            return fail(kBadImage, request.image + " is stored on " + request.target +
                                       ", the disk it would overwrite" + kNothingWritten);
        case ImageRisk::imageUntold:
            return fail(kBadImage, request.image +
                                       " is on a file system whose storage cannot be "
                                       "told (" +
                                       found.detail + "), which writing the loop device " +
                                       request.target + " could change" + kNothingWritten);
        case ImageRisk::writtenUntold:
            return fail(kBadImage, "cannot tell what writing " + request.target + " changes (" +
                                       found.detail + ")" + kNothingWritten);
        case ImageRisk::sharedWithHeld:
            return fail(kBadImage, request.target + " writes the file behind " + found.detail +
                                       ", which is in use (mounted, part of a file system or "
                                       "held): writing it could change the image" +
                                       kNothingWritten);
        }
    }
    const auto tooLarge = [&](uint64_t capacity) {
        return fail(kTooLarge, "the image (" + std::to_string(*expected) +
                                   " bytes) is larger than " + request.target + " (" +
                                   std::to_string(capacity) + " bytes)");
    };
    if (expected && *expected > checked.capacity)
        return tooLarge(checked.capacity);

    const int target = open(request.target.c_str(), O_WRONLY | O_EXCL | O_CLOEXEC | O_NOCTTY);
    if (target < 0 && errno == EROFS)
        return fail(kBadTarget, writeProtected(request.target));
    if (target < 0)
        return fail(kBadTarget, request.target + ": " +
                                    (errno == EBUSY ? std::string("in use (mounted or held)")
                                                    : errorText(errno)));
    struct stat opened {};
    if (fstat(target, &opened) != 0 || !S_ISBLK(opened.st_mode) || opened.st_rdev != checked.device)
        return fail(kBadTarget, request.target + " changed while it was checked");
    // A disk attached under the same device number since the checks (a loop device detached
    // and attached again) has another sequence number: held to the one the person confirmed
    // where given, else to the one the checks saw. Nothing is written before this.
    const std::optional<uint64_t> pinned = request.diskseq ? request.diskseq : checked.sequence;
    if (pinned && openedDiskSequence(target, opened.st_rdev) != pinned)
        return request.diskseq ? fail(kBadImage, replacedDisk(request.target))
                               : fail(kBadTarget, request.target + " changed while it was checked" +
                                                      kNothingWritten);
    // The switch may have been moved since it was looked at.
    int readOnly = 0;
    if (ioctl(target, BLKROGET, &readOnly) == 0 && readOnly != 0)
        return fail(kBadTarget, writeProtected(request.target));
    uint64_t capacity = 0;
    if (ioctl(target, BLKGETSIZE64, &capacity) != 0)
        return fail(kIoError, request.target + ": cannot read its size: " + errorText(errno));
    if (expected && *expected > capacity)
        return tooLarge(capacity);
    int logicalBlock = 512;
    if (ioctl(target, BLKSSZGET, &logicalBlock) != 0 || logicalBlock < 512)
        logicalBlock = 512;

    pid_t child = -1;
    int source = image;
    int unpackerMessages = -1;
    if (!plain) {
        unpackerMessages = memfd_create("vexadisk-flash-unpacker", MFD_CLOEXEC);
        if (unpackerMessages < 0)
            return fail(kIoError, "cannot start " + request.decompress + ": " + errorText(errno));
        source = startDecompressor(request, image, unpackerMessages, caller, child);
        if (source < 0)
            return fail(kIoError, "cannot start " + request.decompress + ": " + errorText(errno));
    } else {
        posix_fadvise(image, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    const auto stopChild = [&] {
        if (child > 0) {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
            child = -1;
        }
    };

    const size_t alignment = std::max<size_t>(size_t(logicalBlock), 4096);
    const int buffers = int(std::clamp<size_t>((32u << 20) / request.blockSize, 2, 4));
    BlockReader reader(source, request.blockSize, alignment, buffers);
    if (!reader.isValid()) {
        stopChild();
        return fail(kIoError, "cannot allocate the write buffers");
    }
    // Stops the reading thread (and the decompressor it may wait on), then fails.
    const auto abandon = [&](int code, const std::string& why) {
        stopChild();
        reader.stop();
        return fail(code, why);
    };
    DiskWriter writer(target, size_t(logicalBlock));
    // What the disk holds when a failure stops the write.
    const auto holds = [&] { return writer.touched() ? kPartlyWritten : kNothingWritten; };
    for (;;) {
        const BlockReader::Block block = reader.next();
        if (block.error != 0)
            return abandon(kIoError, request.image + ": " + errorText(block.error) + holds());
        if (block.size == 0)
            break;
        const uint64_t total = writer.written() + block.size;
        if (total > capacity)
            return abandon(kTooLarge, "the unpacked image is larger than " + request.target + " (" +
                                          std::to_string(capacity) + " bytes)" + holds());
        if (expected && total > *expected)
            return abandon(plain ? kImageChanged : kDamaged,
                           plain ? request.image + " grew while it was written" + holds()
                                 : request.image + " unpacks to more than the " +
                                       std::to_string(*expected) + " bytes it records" + holds());
        if (!writer.write(block.data, block.size)) {
            const int error = errno;
            // A disk made read-only during the write (a lock switch moved, a loop device set
            // read-only) refuses the next write.
            int readOnly = 0;
            if (error == EROFS || ((error == EPERM || error == EACCES) &&
                                   ioctl(target, BLKROGET, &readOnly) == 0 && readOnly != 0))
                return abandon(kBadTarget, writeProtected(request.target, holds()));
            return abandon(kIoError, request.target + ": " + errorText(error) + holds());
        }
        reader.giveBack(block.data);
        if (block.size < request.blockSize)
            break;
    }
    reader.stop();
    const uint64_t written = writer.written();
    if (!imageUnchanged(image, imageStat, request, caller)) {
        stopChild();
        return fail(kImageChanged, request.image + " changed while it was written" + holds());
    }
    if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        child = -1;
        const std::string message = lastMessage(unpackerMessages);
        const std::string said = message.empty() ? request.decompress + " failed" : message;
        switch (unpackerOutcome(request.decompress, status, message)) {
        case Unpacked::whole:
            break;
        case Unpacked::trailingSkipped:
            // Known to be whole only by the size the caller gave. Without one, all that came
            // out is on the disk, but the skipped bytes may have been more of the image.
            if (expected && written == *expected)
                break;
            return fail(kDamaged, request.image + " has bytes after its last complete " +
                                      request.decompress +
                                      (request.decompress == "gzip" ? " member" : " stream") +
                                      " that may be image data (" + said + ")" +
                                      (expected ? holds() : kUnconfirmed));
        case Unpacked::failed:
            return fail(kDamaged, request.image + " is not a complete " + request.decompress +
                                      " stream (" + said + ")" + holds());
        }
    }
    if (written == 0)
        return fail(kBadImage, request.image + " holds no data");
    if (expected && written != *expected)
        return fail(plain ? kImageChanged : kDamaged,
                    plain ? request.image + " ended after " + std::to_string(written) + " of " +
                                std::to_string(*expected) + " bytes" + holds()
                          : request.image + " unpacks to " + std::to_string(written) +
                                " bytes, not the " + std::to_string(*expected) + " it records" +
                                holds());
    if (fsync(target) != 0)
        return fail(kIoError, request.target + ": " + errorText(errno) + holds());
    return kWritten;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return flash(argc, argv);
    } catch (const vexa::bounded::CannotAsk& failure) {
        // What the target writes (its loop devices, the files behind them) could not be asked
        // at all: said, never told as a file system that does not answer or as a file the user
        // may not change.
        return fail(kBadTarget, vexa::reasons::english({vexa::reasons::cannotAsk(failure.error)}));
    }
}
