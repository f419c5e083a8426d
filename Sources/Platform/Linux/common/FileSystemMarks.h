#pragma once

// The marks of what a bounded child asks (BoundedChild.h): header only, plain C++.
//
// A question may name what it waits on (a device, a file system), or find its way step by
// step, naming what each step waits on (FileSystemAnswers.h): then only one child at a time,
// in any program of this user, asks it. The child that asks holds a record lock on a byte of
// a lock file of the user's (in $XDG_RUNTIME_DIR, else a folder only the user can make)
// while it asks; the byte is a keyed hash of what is asked, by a random key kept in that file,
// so that nobody else can choose names whose bytes fall on another's; the kernel drops it when the
// child ends, however it ends, so the mark is never stale. A child that was killed for not
// answering but is still held in the kernel (a file system that took the question and never
// answers) keeps its byte locked: the next question of the same thing, from this program or
// any other, is told as not answering at once, and no second child is left stuck beside it.
// One still being asked within its own deadline is waited for (the lock), as the answer may
// come. Record locks rather than files of our own: nothing to clean up, nothing left behind
// by a crash, and a lock of another user's cannot mark ours (the file is the user's own).

#include "BoundedChild.h"
#include "MountTable.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace vexa::bounded::detail {

// The lock file whose bytes mark what is being asked (see the top of this file), open for the
// program's lifetime (`fd` -1 when there is none), and the key its bytes are chosen by. The
// user's own, so that the user's programs share the marks: in the user's runtime folder, else
// (outside a session: ssh, cron, su) in a folder of the user's made for it: root's under /run,
// another user's in the cache folder of the home (when the file lies on a file system of this
// machine; opened by a bounded child, as the way there may wait on any file system), else under
// /tmp. A folder anyone else may write in (or that is not the user's,
// as one another user made first under /tmp) is never used: where none is to be had, a file of
// this program's own, whose marks hold within it only.
struct Marks {
    int fd = -1;
    uint64_t key[2] = {0, 0};
};

// The folder `name` in the folder `dir` (made, only the user's, when `make`), open; -1 unless
// it is the user's and nobody else may write in it.
inline int ownFolderAt(int dir, const char* name, bool make)
{
    if (make)
        ::mkdirat(dir, name, 0700);
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// The key of the lock file `fd` (its first 16 bytes), made at random by the first program
// that opens it; false when it can be neither read nor made.
inline bool markKey(int fd, uint64_t key[2])
{
    flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = sizeof(uint64_t) * 2;
    while (::fcntl(fd, F_SETLKW, &whole) != 0)
        if (errno != EINTR)
            return false;
    bool ok = ::pread(fd, key, sizeof(uint64_t) * 2, 0) == ssize_t(sizeof(uint64_t) * 2);
    if (!ok) {
        size_t got = 0;
        while (got < sizeof(uint64_t) * 2) {
            const ssize_t n =
                ::getrandom(reinterpret_cast<char*>(key) + got, sizeof(uint64_t) * 2 - got, 0);
            if (n < 0 && errno != EINTR)
                break;
            got += n > 0 ? size_t(n) : 0;
        }
        ok = got == sizeof(uint64_t) * 2 &&
             ::pwrite(fd, key, sizeof(uint64_t) * 2, 0) == ssize_t(sizeof(uint64_t) * 2);
    }
    whole.l_type = F_UNLCK;
    ::fcntl(fd, F_SETLK, &whole);
    return ok;
}

// SipHash-2-4 of `data` by `key`: a keyed hash whose values nobody without the key can steer.
inline uint64_t sipHash(const uint64_t key[2], std::string_view data)
{
    uint64_t v0 = 0x736f6d6570736575ULL ^ key[0], v1 = 0x646f72616e646f6dULL ^ key[1],
             v2 = 0x6c7967656e657261ULL ^ key[0], v3 = 0x7465646279746573ULL ^ key[1];
    const auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    const auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    const size_t whole = data.size() / 8 * 8;
    for (size_t at = 0; at <= whole; at += 8) {
        uint64_t m = 0;
        if (at < whole) {
            for (int b = 0; b < 8; ++b)
                m |= uint64_t(uint8_t(data[at + size_t(b)])) << (8 * b);
        } else {
            for (size_t b = 0; at + b < data.size(); ++b)
                m |= uint64_t(uint8_t(data[at + b])) << (8 * b);
            m |= uint64_t(data.size() & 0xff) << 56;
        }
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// The byte of the lock file that marks `what`: past the key, at its keyed hash. Nothing is
// allocated: a child may work it out.
inline off_t markOf(const Marks& marks, std::string_view what)
{
    return off_t(sizeof marks.key + (sipHash(marks.key, what) >> 2));
}

inline flock markLock(short type, off_t at)
{
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = 1;
    return lock;
}

// Whether the byte `at` is held by a child that was killed for not answering and is still held
// in the kernel (SIGKILL pending): what it asks does not answer. One still asking within its
// deadline is not: its answer may come. The holder is looked at again after its signals: one
// that answered in between let go of the byte before it told its answer, and only then was
// ended.
inline bool askerStuck(int marks, off_t at)
{
    const auto holder = [&]() -> pid_t {
        flock held = markLock(F_WRLCK, at);
        if (marks < 0 || ::fcntl(marks, F_GETLK, &held) != 0 || held.l_type == F_UNLCK)
            return 0;
        return held.l_pid;
    };
    const pid_t pid = holder();
    if (pid <= 0)
        return false;
    // /proc/<pid>/status, read without allocating (a child may ask this too).
    char path[32] = "/proc/";
    char digits[16];
    size_t count = 0;
    for (unsigned long n = (unsigned long)pid; n > 0; n /= 10)
        digits[count++] = char('0' + n % 10);
    size_t end = 6;
    while (count > 0)
        path[end++] = digits[--count];
    std::memcpy(path + end, "/status", 8);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char status[8192];
    size_t got = 0;
    for (ssize_t n;
         got < sizeof status - 1 && (n = ::read(fd, status + got, sizeof status - 1 - got)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    status[got] = '\0';
    for (const char* field : {"\nSigPnd:", "\nShdPnd:"}) {
        const char* found = std::strstr(status, field);
        if (found &&
            std::strtoull(found + std::strlen(field), nullptr, 16) & (1ULL << (SIGKILL - 1)))
            return holder() == pid;
    }
    return false;
}

// The descriptor of the lock file `marks`, -1 when there is none.
inline int markDescriptor(const Marks& marks)
{
    return marks.fd;
}

// How long the way to the lock file in the home is given (a home on a file system that may not
// answer), as long as any file system is given to answer.
inline constexpr int kHomeMarksDeadlineMs = 3000;

// The lock file in the folder `dir`, found or made: open, or -1 unless it is a plain file only
// the user `me` may use. Only system calls.
inline int lockFileIn(int dir, uid_t me)
{
    const int fd =
        ::openat(dir, "vexadisk-askers.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me &&
        (st.st_mode & 077) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Whether the mount `id` (the kernel's mount id, as statx gives it) is of a file system of this
// machine's own, not one answered from afar, by this process's mount table; false when it is
// not there.
inline bool localMount(uint64_t id)
{
    for (const mounts::Entry& entry : mounts::read())
        if (uint64_t(unsigned(entry.id)) == id)
            return !answeredFromAfar(entry.fsType);
    return false;
}

// A message of one byte with room for one descriptor beside it (SCM_RIGHTS). Nothing allocated.
struct DescriptorMessage {
    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    DescriptorMessage()
    {
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

// The lock file in the cache folder of the home `home` of the user `me` (made when missing),
// with its key (see Marks): found by a bounded child, as the way there may wait on any file
// system (a home on NFS, sshfs or autofs, or a link into one), which hands the file over. Used
// only when the file lies on a file system of this machine, by the mount the kernel found it on
// (a record lock there never waits on a server); none (`fd` -1) otherwise, or in time.
inline Marks homeMarks(const char* home, uid_t me)
{
    Marks made;
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0)
        return made;
    pair[0] = aboveStreams(pair[0]);
    pair[1] = aboveStreams(pair[1]);
    struct Found {
        uint64_t key[2] = {0, 0};
        uint64_t mount = 0;
    };
    Asking asking;
    asking.deadlineMs = kHomeMarksDeadlineMs;
    asking.keep = {pair[1]};
    const int handOver = pair[1];
    const std::vector<Told> told =
        pair[0] < 0 || pair[1] < 0
            ? std::vector<Told>(1)
            : askEachTold(asking, 1, [&](size_t, Reply& reply) {
                  const int folder = ::open(home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                  struct stat st {};
                  if (folder < 0 || ::fstat(folder, &st) != 0 || st.st_uid != me ||
                      (st.st_mode & 022) != 0)
                      return;
                  const int cache = ownFolderAt(folder, ".cache", true);
                  const int own = cache >= 0 ? ownFolderAt(cache, "vexadisk", true) : -1;
                  const int fd = own >= 0 ? lockFileIn(own, me) : -1;
                  Found found;
                  struct statx where {};
                  if (fd < 0 || !markKey(fd, found.key) ||
                      ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &where) !=
                          0 ||
                      !(where.stx_mask & STATX_MNT_ID))
                      return;
                  found.mount = where.stx_mnt_id;
                  DescriptorMessage message;
                  cmsghdr* rights = CMSG_FIRSTHDR(&message.header);
                  rights->cmsg_level = SOL_SOCKET;
                  rights->cmsg_type = SCM_RIGHTS;
                  rights->cmsg_len = CMSG_LEN(sizeof(int));
                  std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
                  if (::sendmsg(handOver, &message.header, MSG_NOSIGNAL) == 1)
                      reply.put(&found, sizeof found);
              });
    // The file handed over, if one came (also from a child that was not waited for after).
    int fd = -1;
    DescriptorMessage message;
    if (pair[0] >= 0 && ::recvmsg(pair[0], &message.header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) == 1)
        for (cmsghdr* c = CMSG_FIRSTHDR(&message.header); c; c = CMSG_NXTHDR(&message.header, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                c->cmsg_len == CMSG_LEN(sizeof(int)))
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    for (const int end : pair)
        if (end >= 0)
            ::close(end);
    Found found;
    if (fd >= 0 && told.front().kind == Told::Kind::answered &&
        told.front().answer.size() == sizeof found) {
        std::memcpy(&found, told.front().answer.data(), sizeof found);
        if (localMount(found.mount)) {
            made.fd = aboveStreams(fd);
            made.key[0] = found.key[0];
            made.key[1] = found.key[1];
            return made;
        }
    }
    if (fd >= 0)
        ::close(fd);
    return made;
}

// The lock file, found or made anew (see Marks).
inline Marks openMarks()
{
    const uid_t me = ::geteuid();
    Marks made;
    // The lock file in the folder at `path` (the user's own; made when `make`), with its key.
    const auto in = [&](std::string path, bool make) {
        if (made.fd >= 0)
            return;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const size_t slash = path.rfind('/');
        const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
        const int up = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (up < 0)
            return;
        const int dir = ownFolderAt(up, path.c_str() + slash + 1, make);
        ::close(up);
        const int fd = dir >= 0 ? lockFileIn(dir, me) : -1;
        if (dir >= 0)
            ::close(dir);
        if (fd >= 0 && markKey(fd, made.key))
            made.fd = aboveStreams(fd);
        else if (fd >= 0)
            ::close(fd);
    };
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        in(runtime, false);
    in("/run/user/" + std::to_string(me), false);
    if (me == 0) {
        in("/run/vexadisk", true);
    } else {
        // The home's cache, from the user database (not $HOME, which su leaves as another
        // user's): no other user can make a folder there first.
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (made.fd < 0 && ::getpwuid_r(me, &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found && found->pw_dir && found->pw_dir[0] == '/')
            made = homeMarks(found->pw_dir, me);
        in("/tmp/vexadisk-" + std::to_string(me), true);
    }
    if (made.fd < 0) {
        const int own = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (own >= 0 && markKey(own, made.key))
            made.fd = aboveStreams(own);
        else if (own >= 0)
            ::close(own);
    }
    return made;
}

inline const Marks& markFile()
{
    static const Marks marks = openMarks();
    return marks;
}

} // namespace vexa::bounded::detail
