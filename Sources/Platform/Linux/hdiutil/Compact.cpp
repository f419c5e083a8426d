// Compacting an image: giving back the space its file no longer uses.
//
// A plain image: its runs of zeros become holes. An encrypted vault holds no zeros (ciphertext
// never is): the space its file system has freed is found by opening the container with
// discards allowed and trimming the file system, so the discards go through the encryption
// layer and the loop device as holes in the file; that needs device-mapper and the password.
// Without them nothing can be reclaimed, which the exit status says (kNothingNeedsPassword,
// kNothingNoDeviceMapper) besides a sentence for people.
//
// Digging holes reads a block, finds it all zeros and frees it: a write another program makes
// in between would be lost. So an image that any other program has open, for reading or for
// writing, is refused and its holders are named. A program that opens it after that check is
// kept out by a write lease held while digging: the kernel grants it only while no one else has
// the file open (a loop device over it included), and an open by anyone else then waits until
// we let go (up to the lease-break time, 45 seconds by default) while we are told at once. Each
// hole is punched only after checking that the lease is still whole; when it has been broken,
// compacting stops, the lease is given up and the opener goes on with an image in which every
// block it can see is as it was. A reader is refused too: the only lease that keeps writers out
// is granted only while nobody else has the file open at all, reading or writing. A file system
// that grants no leases cannot be compacted safely and is refused.
//
// The image's name is written as names are shown to people (VexaShownTextRule.h), in every
// message.
#include "LoopDevices.h"
#include "Tool.h"

#include "ProcessHolders.h"
#include "VexaShownTextRule.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace hdiutil {

namespace {

// Exit statuses of a compaction of an encrypted image that found nothing to reclaim because it
// could not look: without the password, or where this kernel cannot open the encryption.
constexpr int kNothingNeedsPassword = 3;
constexpr int kNothingNoDeviceMapper = kExitNoDeviceMapper;

// Set when the lease on the image being dug breaks: another program is opening it.
volatile sig_atomic_t gLeaseBroken = 0;

void onLeaseBreak(int)
{
    gLeaseBroken = 1;
}

bool isFile(const struct stat& st, const struct stat& file)
{
    return S_ISREG(st.st_mode) && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

// Whether process `pid` has `file` open (a descriptor) or mapped, as far as we may look.
bool holds(const std::string& pid, const struct stat& file)
{
    return vexa::holders::anyOpen(pid, [&](const struct stat& st) { return isFile(st, file); }) ||
           vexa::holders::anyMapped(pid, [&](dev_t device, ino_t inode) {
               return device == file.st_dev && inode == file.st_ino;
           });
}

// The processes other than this one that have `file` open: "name (PID n)", in PID order, the
// first few named and the rest counted; empty when none can be seen.
std::string holdersOf(const struct stat& file)
{
    return vexa::holders::describe(
        vexa::holders::processesThat([&](const std::string& pid) { return holds(pid, file); }), {},
        vexa::shownText);
}

// Waits briefly for the loop devices over `file` to let go of it (a probe that still holds
// one delays its detach).
void waitForLoopsToGo(const struct stat& file)
{
    for (int attempt = 0; attempt < 250 && !vexa::loops::backedBy(file).empty(); ++attempt)
        usleep(20000);
}

#ifdef VEXA_TEST_HOOKS
// Test hook (compiled only into test builds): with VEXA_TEST_HDIUTIL_HOLD_BEFORE_PUNCH=1 the
// dig stops before its first hole, says so on standard error and waits until another program
// comes for the image (its open breaks the lease) or, where nothing kept it out, has written it:
// the moment a write would have been lost.
void holdBeforeFirstPunch(int fd)
{
    static bool held = false;
    const char* hold = std::getenv("VEXA_TEST_HDIUTIL_HOLD_BEFORE_PUNCH");
    if (held || !hold || std::strcmp(hold, "1") != 0)
        return;
    held = true;
    struct stat start {};
    fstat(fd, &start);
    std::fputs("hdiutil: holding before the first hole\n", stderr);
    std::fflush(stderr);
    for (;;) {
        struct stat now {};
        if (gLeaseBroken || fstat(fd, &now) != 0 || now.st_mtim.tv_sec != start.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != start.st_mtim.tv_nsec)
            return;
        usleep(10000);
    }
}
#endif

// Whether the lease taken on `fd` still stands unbroken: nobody else is opening the image.
bool leaseHolds(int fd)
{
    return !gLeaseBroken && fcntl(fd, F_GETLEASE) == F_WRLCK;
}

enum class Dig { done, broken, failed };

// Frees the whole blocks of zeros in the file `fd`, looking only at its data (never at its
// holes), punching each run of zeros after checking that the lease still holds.
Dig digHoles(int fd, const struct stat& file)
{
    const off_t size = file.st_size;
    const off_t block = std::clamp<off_t>(file.st_blksize, 512, kMiB);
    std::vector<char> buf(size_t(std::max<off_t>(4 * kMiB, block)));
    const std::vector<char> zeros(size_t(block), '\0');
    off_t at = 0;
    while (at < size) {
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // only a hole is left
        if (data < 0)
            data = at; // no SEEK_DATA here: everything counts as data
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0)
            hole = size;
        for (off_t pos = data; pos < hole;) {
            const ssize_t n =
                pread(fd, buf.data(), size_t(std::min<off_t>(buf.size(), hole - pos)), pos);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Dig::failed;
            if (n == 0)
                break;
            // Runs of whole zero blocks in what was read; a partial block at the end stays.
            off_t run = -1;
            const auto punch = [&](off_t from, off_t to) {
#ifdef VEXA_TEST_HOOKS
                holdBeforeFirstPunch(fd);
#endif
                if (!leaseHolds(fd))
                    return Dig::broken;
                if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, pos + from,
                              to - from) != 0)
                    return Dig::failed;
                return Dig::done;
            };
            for (off_t b = 0; b + block <= n; b += block) {
                const char* p = buf.data() + b;
                const bool zero = std::memcmp(p, zeros.data(), size_t(block)) == 0;
                if (zero && run < 0)
                    run = b;
                if (!zero && run >= 0) {
                    if (const Dig d = punch(run, b); d != Dig::done)
                        return d;
                    run = -1;
                }
            }
            if (run >= 0)
                if (const Dig d = punch(run, n - n % block); d != Dig::done)
                    return d;
            pos += n;
        }
        at = hole;
    }
    return Dig::done;
}

// Refuses an image that another program has open, naming who holds it.
int refuseInUse(const std::string& path, const std::string& holders)
{
    return fail(vexa::shownText(path) + ": the image is open in " +
                (holders.empty() ? std::string("another program") : holders) +
                "; close it before compacting");
}

// Digs the zeros of the image at `path` into holes under a write lease; prints what was
// reclaimed of `before`'s blocks.
int digUnderLease(const std::string& path, const struct stat& before)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat file {};
    if (fd < 0 || fstat(fd, &file) != 0 || !isFile(file, before)) {
        if (fd >= 0)
            close(fd);
        return fail(vexa::shownText(path) + ": cannot compact this image");
    }
    struct sigaction broken {};
    broken.sa_handler = onLeaseBreak;
    sigemptyset(&broken.sa_mask);
    sigaction(SIGIO, &broken, nullptr);
    gLeaseBroken = 0;
    if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        const int why = errno;
        close(fd);
        // EAGAIN: someone has it open (one that came after the first look, or one we may not
        // see: another user's process, a loop device, the kernel's file server).
        if (why == EAGAIN)
            return refuseInUse(path, holdersOf(before));
        return fail(vexa::shownText(path) +
                    ": cannot keep other programs out of the image while it is compacted (" +
                    std::strerror(why) + ")");
    }
    const Dig dug = digHoles(fd, file);
    const int digError = errno;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    struct stat after {};
    fstat(fd, &after);
    close(fd);
    if (dug == Dig::broken) {
        const std::string holders = holdersOf(before);
        return fail(vexa::shownText(path) + ": compacting stopped: " +
                    (holders.empty() ? std::string("another program") : holders) +
                    " opened the image");
    }
    if (dug == Dig::failed)
        return fail(vexa::shownText(path) + ": cannot compact this image (" +
                    std::strerror(digError) + ")");
    const long long reclaimed = (before.st_blocks - after.st_blocks) * 512LL;
    std::printf("Reclaimed %lld bytes out of %lld bytes.\n", reclaimed > 0 ? reclaimed : 0,
                static_cast<long long>(before.st_blocks) * 512LL);
    return 0;
}

int compact(const std::string& path, bool stdinpass = false)
{
    struct stat before {};
    if (lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode))
        return fail(vexa::shownText(path) + ": not an image file");
    const auto users =
        run({"/usr/sbin/losetup", "--associated", path}, std::nullopt, Output::capture);
    if (users.status != 0)
        return fail(vexa::shownText(path) + ": cannot tell whether the image is attached");
    if (!trim(users.out).empty())
        return fail(vexa::shownText(path) + ": the image is attached; detach it before compacting");
    if (const std::string holders = holdersOf(before); !holders.empty())
        return refuseInUse(path, holders);

    if (isLuks(path)) {
        const std::string nothing =
            "Nothing could be reclaimed from " + vexa::shownText(path) + ": ";
        if (!kernelHasDeviceMapper()) {
            std::printf("%sit is encrypted, and this kernel has no device-mapper (dm-crypt) to "
                        "open it and pass the space its file system freed through the "
                        "encryption.\n",
                        nothing.c_str());
            return kNothingNoDeviceMapper;
        }
        if (!stdinpass) {
            std::printf("%sit is encrypted, and the space its file system freed can only be "
                        "found with its password (-stdinpass).\n",
                        nothing.c_str());
            return kNothingNeedsPassword;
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
            waitForLoopsToGo(before);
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
            return fail(vexa::shownText(path) + ": cannot trim the file system inside the image");
    }
    return digUnderLease(path, before);
}

} // namespace

int compactCommand(const Arguments& args)
{
    if (args.size() == 2 && args[0] == "-stdinpass")
        return compact(args[1], true);
    if (args.size() == 1)
        return compact(args[0]);
    return usage();
}

} // namespace hdiutil
