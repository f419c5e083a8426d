/*
 * Speaks the kernel's FUSE protocol over /dev/fuse and serves a file system held in memory, whose
 * answers can be delayed or held back. TestFuse mounts it and then starts a Server with two
 * threads: the reader stamps requests with their arrival and asker and queues them, and the
 * answerer takes out whichever is due under the current mode and lets handle() work on the node
 * map. The queue, mode and nodes share one mutex, and one condition variable announces changes to
 * them. Unmounting goes in a fixed order: release what is held, unmount, wait for the reader to
 * see the connection end, join the threads, and close the descriptor last.
 */
#include "VexaTestFuse.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fuse.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vexa::test {

namespace {

using Clock = std::chrono::steady_clock;

// Large enough for the biggest write the kernel is allowed to send with its headers.
constexpr uint32_t maxWrite = 128 * 1024;
// 128 KiB of data plus 64 KiB of room for headers, 192 KiB in all. The kernel refuses a read whose
// buffer could not take the largest write it may send.
constexpr size_t readBufferSize = maxWrite + 64 * 1024;
constexpr uint32_t blockSize = 4096;
constexpr uint64_t capacityBlocks = 1ULL << 20; // 4 GiB worth, the figure statfs gives

// One file or folder. It stays in the map until both nlink and lookups are 0, so a file unlinked
// while still open keeps its content. For a folder nlink just tells linked from removed;
// attributes() works out the count that is reported.
struct Node {
    uint32_t mode = 0;
    uint32_t nlink = 1;   // 0 once unlinked; kept while the kernel still knows it
    uint64_t lookups = 0; // references the kernel holds (answered entries minus forgets)
    uint64_t parent = FUSE_ROOT_ID;
    uint32_t uid = 0;
    uint32_t gid = 0;
    timespec atime{};
    timespec mtime{};
    timespec ctime{};
    std::vector<char> data;                   // a file's content
    std::map<std::string, uint64_t> children; // a folder's entries
    bool isFolder() const { return S_ISDIR(mode); }
};

// Wall-clock time for the file stamps. Due times use the steady Clock instead, so setting the
// system clock does not shift a delay.
timespec now()
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

// The process `pid` (a thread id is fine) and those above it up to init, with the first one's
// name, as they stand now: "" and none when it is gone.
struct Asker {
    std::vector<pid_t> lineage;
    std::string name;
};

// Climbs from parent to parent through /proc. It ends at parent 0, after 64 steps, or at the first
// process that cannot be read, and keeps what it has gathered up to there.
Asker askerOf(pid_t pid)
{
    Asker asker;
    for (int depth = 0; pid > 0 && depth < 64; ++depth) {
        std::string stat;
        {
            const std::string path = "/proc/" + std::to_string(pid) + "/stat";
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            char chunk[512];
            // One short read is enough, since the fields needed stand at the start of the line.
            const ssize_t size = ::read(fd, chunk, sizeof chunk);
            ::close(fd);
            if (size <= 0)
                break;
            stat.assign(chunk, size_t(size));
        }
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const size_t open = stat.find('(');
        // Searching from the end keeps the name whole: "12 (a) b) S 1 ..." gives the name "a) b",
        // then state S and parent 1.
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            break;
        if (asker.lineage.empty())
            asker.name = stat.substr(open + 1, close - open - 1);
        asker.lineage.push_back(pid);
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2)
            break;
        pid = parent;
    }
    return asker;
}

// One message from the kernel as raw bytes. header(), in() and name() point into those bytes, so
// what they return lasts no longer than the request, and the T given to in() must be the struct
// that belongs to the opcode.
struct Request {
    Clock::time_point arrival;
    std::vector<char> bytes;
    Asker asker; // as it stood when the request came
    const fuse_in_header& header() const
    {
        return *reinterpret_cast<const fuse_in_header*>(bytes.data());
    }
    template <typename T> const T& in() const
    {
        return *reinterpret_cast<const T*>(bytes.data() + sizeof(fuse_in_header));
    }
    // The NUL-terminated name `skip` bytes after the request's own struct.
    const char* name(size_t skip = 0) const { return bytes.data() + sizeof(fuse_in_header) + skip; }
};

} // namespace

// Reads requests on one thread and answers them on another, each when the mode says; the file
// system itself is a map of nodes guarded by one mutex.
class TestFuse::Server {
public:
    // The root must be in the map before the threads start, because the first request can arrive
    // at once.
    explicit Server(int fd) : fd_(fd)
    {
        Node root;
        root.mode = S_IFDIR | 0755;
        root.lookups = 1; // the kernel holds the root for the mount's life
        root.atime = root.mtime = root.ctime = now();
        nodes_[FUSE_ROOT_ID] = root;
        reader_ = std::thread([this] { readRequests(); });
        answerer_ = std::thread([this] { answerRequests(); });
    }

    // Both threads must have ended (the connection is gone) before this.
    ~Server()
    {
        // stop() may have joined the threads already, hence the joinable() checks.
        if (reader_.joinable())
            reader_.join();
        if (answerer_.joinable())
            answerer_.join();
    }

    // A reader that ends early also ends the wait, so a lost connection is not waited out; the
    // result is still false unless the INIT exchange took place.
    bool waitForInit(int timeoutMs)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
            return initialized_ || readerDone_;
        }) && initialized_;
    }

    // Waking the answerer makes it work out due times again for requests already queued. One that
    // came 200 ms ago under a 500 ms delay is answered at once when the mode turns to prompt. A
    // negative delay counts as 0.
    void setMode(Mode mode, int delayMs)
    {
        std::lock_guard lock(mutex_);
        mode_ = mode;
        delay_ = std::chrono::milliseconds(std::max(0, delayMs));
        changed_.notify_all();
    }

    // A request leaves the queue and is answered under one hold of the lock, so 0 means that the
    // replies to all queued requests so far have been written.
    int pending() const
    {
        std::lock_guard lock(mutex_);
        return int(queue_.size());
    }

    // Counts a request when `pid` is the asker or stood above it when the request came, so a call
    // made by a child process counts for its parent as well.
    int pendingFrom(pid_t pid) const
    {
        std::lock_guard lock(mutex_);
        return int(std::count_if(queue_.begin(), queue_.end(), [pid](const Request& request) {
            const auto& lineage = request.asker.lineage;
            return std::find(lineage.begin(), lineage.end(), pid) != lineage.end();
        }));
    }

    // Gives text for a test's failure message, such as "request 17 on node 1 from 40 (df) < 12 <
    // 1": opcode, node, asker with its name, then the processes above it.
    std::string askers() const
    {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const Request& request : queue_) {
            text += text.empty() ? "" : "; ";
            text += "request " + std::to_string(request.header().opcode) + " on node " +
                    std::to_string(request.header().nodeid) + " from " +
                    std::to_string(request.header().pid) + " (" +
                    (request.asker.name.empty() ? "gone" : request.asker.name) + ")";
            // Starts at 1 because the first of the lineage is the asker, printed already.
            for (size_t up = 1; up < request.asker.lineage.size(); ++up)
                text += " < " + std::to_string(request.asker.lineage[up]);
        }
        return text;
    }

    // Waits up to `timeoutMs` until nothing is pending any more.
    bool waitUntilAnswered(int timeoutMs)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return queue_.empty() || readerDone_; });
    }

    // Waits up to `timeoutMs` for the reader to see the connection end, then stops the
    // answering thread. False when the reader is still stuck (the threads are left running).
    bool stop(int timeoutMs)
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return readerDone_; }))
            return false;
        stopping_ = true;
        changed_.notify_all();
        // The answerer needs the mutex to wake and see stopping_, so joining with it held would
        // never return.
        lock.unlock();
        reader_.join();
        answerer_.join();
        return true;
    }

private:
    // Each read yields one whole request. The loop runs until the connection ends, and readerDone_
    // then releases whoever waits in waitForInit(), waitUntilAnswered() or stop().
    void readRequests()
    {
        std::vector<char> buffer(readBufferSize);
        for (;;) {
            const ssize_t size = ::read(fd_, buffer.data(), buffer.size());
            if (size < 0) {
                // ENOENT: the request was taken back (its caller was interrupted) in between.
                if (errno == EINTR || errno == EAGAIN || errno == ENOENT)
                    continue;
                break; // ENODEV: unmounted or cut off
            }
            if (size_t(size) < sizeof(fuse_in_header))
                continue;
            Request request{
                Clock::now(), std::vector<char>(buffer.data(), buffer.data() + size), {}};
            const uint32_t opcode = request.header().opcode;
            // Nothing waits for these: they are never delayed (INIT comes before the test can
            // change the mode).
            if (opcode == FUSE_INIT || opcode == FUSE_FORGET || opcode == FUSE_BATCH_FORGET ||
                opcode == FUSE_INTERRUPT) {
                // The answerer uses the same nodes, so even requests that skip the queue are
                // handled under the lock.
                std::lock_guard lock(mutex_);
                handle(request);
                continue;
            }
            // Who asked, read as the request comes (the asker may be gone by the time a test
            // asks) and outside the lock.
            request.asker = askerOf(pid_t(request.header().pid));
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(request));
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        readerDone_ = true;
        changed_.notify_all();
    }

    // When the request is to be answered under the current mode; none while it is held.
    std::optional<Clock::time_point> due(const Request& request) const
    {
        const uint32_t opcode = request.header().opcode;
        // Worked out afresh on each pass of the answerer and never stored, so a change of mode
        // reaches requests already waiting. With a 300 ms delay, a request that arrived at 10.0 s
        // is due at 10.3 s.
        switch (mode_) {
        case Mode::prompt:
            return request.arrival;
        case Mode::late:
            return request.arrival + delay_;
        case Mode::statfsLate:
            return opcode == FUSE_STATFS ? request.arrival + delay_ : request.arrival;
        case Mode::writesLate:
            return opcode == FUSE_WRITE ? request.arrival + delay_ : request.arrival;
        case Mode::hang:
            return std::nullopt;
        case Mode::onlyStatfs:
            return opcode == FUSE_STATFS ? std::optional(request.arrival) : std::nullopt;
        // Looking up a name in the root carries the root's node id and is answered; asking for the
        // attributes of the file found there carries the file's id and is held.
        case Mode::onlyRoot:
            return opcode == FUSE_STATFS || request.header().nodeid == FUSE_ROOT_ID
                       ? std::optional(request.arrival)
                       : std::nullopt;
        }
        return request.arrival;
    }

    // Holds the lock except while waiting. Requests may be answered out of their order of arrival:
    // under statfsLate a later read overtakes an earlier statfs.
    void answerRequests()
    {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            // The earliest due request; the first come among equals.
            auto next = queue_.end();
            std::optional<Clock::time_point> nextDue;
            for (auto it = queue_.begin(); it != queue_.end(); ++it) {
                const auto when = due(*it);
                if (when && (!nextDue || *when < *nextDue)) {
                    next = it;
                    nextDue = when;
                }
            }
            if (next == queue_.end()) {
                // Either the queue is empty or everything in it is held, so only a notification
                // can change matters.
                changed_.wait(lock);
                continue;
            }
            if (*nextDue > Clock::now()) {
                // A new request or another mode can end this wait early. The choice is then made
                // again from the start, because `next` may no longer be a valid iterator or the
                // right request.
                changed_.wait_until(lock, *nextDue);
                continue;
            }
            // Moved out before the erase, which destroys the queue's own element.
            const Request request = std::move(*next);
            queue_.erase(next);
            handle(request);
            changed_.notify_all();
        }
    }

    // Sends one answer in a single write, as the protocol demands: the header, then up to two
    // bodies. An error goes out as the bare header, whatever body was given. A null body, which an
    // empty read or listing may hand in, also leaves the header alone, and the kernel takes that
    // as the end of the data.
    void reply(const fuse_in_header& header, int error, const void* body = nullptr, size_t size = 0,
               const void* more = nullptr, size_t moreSize = 0)
    {
        fuse_out_header out{};
        // The kernel finds the waiting call by this number, which is why answers may go out in any
        // order.
        out.unique = header.unique;
        // Callers pass a positive errno; the protocol wants it negated.
        out.error = -error;
        iovec parts[3] = {{&out, sizeof out},
                          {const_cast<void*>(body), size},
                          {const_cast<void*>(more), moreSize}};
        const int count = error != 0 ? 1 : more ? 3 : body ? 2 : 1;
        // Must equal the bytes written or the kernel rejects the answer. A created file gives 16
        // for the header, 128 for the entry and 16 for the open result, 160 in all.
        out.len = uint32_t(sizeof out + (count > 1 ? size : 0) + (count > 2 ? moreSize : 0));
        // A caller that went away meanwhile makes this fail with ENOENT; nothing to do then.
        (void)::writev(fd_, parts, count);
    }
    template <typename T> void reply(const fuse_in_header& header, const T& body)
    {
        reply(header, 0, &body, sizeof body);
    }

    // Null for an unknown id. The pointer stays good while other nodes come and go, since a
    // std::map does not move its elements, but not after this node is dropped.
    Node* node(uint64_t id)
    {
        const auto it = nodes_.find(id);
        return it == nodes_.end() ? nullptr : &it->second;
    }

    // `id` must be in the map, as at() throws otherwise.
    fuse_attr attributes(uint64_t id)
    {
        const Node& n = nodes_.at(id);
        fuse_attr attr{};
        attr.ino = id;
        attr.mode = n.mode;
        attr.nlink = n.nlink;
        if (n.isFolder() && n.nlink > 0) {
            // Its own "." and the name in its parent make 2, and each subfolder's ".." adds one: a
            // folder with three files and two subfolders reports 4.
            attr.nlink = 2;
            for (const auto& [name, child] : n.children)
                attr.nlink += nodes_.at(child).isFolder() ? 1 : 0;
        }
        attr.uid = n.uid;
        attr.gid = n.gid;
        attr.size = n.isFolder() ? blockSize : n.data.size();
        // Counted in 512-byte units, rounded up: 1000 bytes give 2, and a folder's fixed 4096 give
        // 8.
        attr.blocks = (attr.size + 511) / 512;
        attr.blksize = blockSize;
        attr.atime = uint64_t(n.atime.tv_sec);
        attr.atimensec = uint32_t(n.atime.tv_nsec);
        attr.mtime = uint64_t(n.mtime.tv_sec);
        attr.mtimensec = uint32_t(n.mtime.tv_nsec);
        attr.ctime = uint64_t(n.ctime.tv_sec);
        attr.ctimensec = uint32_t(n.ctime.tv_nsec);
        return attr;
    }

    // Answers with `id`'s entry; the kernel holds one more reference to it afterwards. Nothing
    // is cached: every call reaches this file system.
    void replyEntry(const fuse_in_header& header, uint64_t id)
    {
        fuse_entry_out entry{};
        entry.nodeid = id;
        entry.attr = attributes(id);
        nodes_.at(id).lookups++;
        reply(header, entry);
    }

    void replyAttributes(const fuse_in_header& header, uint64_t id)
    {
        fuse_attr_out out{};
        out.attr = attributes(id);
        reply(header, out);
    }

    // Drops `id` once it is neither linked nor known to the kernel.
    void dropIfUnused(uint64_t id)
    {
        const Node* n = node(id);
        if (n && n->nlink == 0 && n->lookups == 0 && id != FUSE_ROOT_ID)
            nodes_.erase(id);
    }

    void forget(uint64_t id, uint64_t count)
    {
        if (Node* n = node(id)) {
            // Never takes off more than is there: with 2 references and a count of 5 it ends at 0,
            // where a plain subtraction would wrap round to a huge number and keep the node for
            // good.
            n->lookups -= std::min(n->lookups, count);
            dropIfUnused(id);
        }
    }

    // The name must exist in `parent`. It may be the map's own key, as handle() passes it, so it
    // must not be read after the erase. A node has a single name here, since hard links are not
    // offered, and so its link count drops straight to 0.
    void unlink(Node& parent, const std::string& name)
    {
        const uint64_t id = parent.children.at(name);
        parent.children.erase(name);
        parent.mtime = parent.ctime = now();
        Node& n = nodes_.at(id);
        n.nlink = 0;
        n.ctime = now();
        dropIfUnused(id);
    }

    // A new node `name` in the request's folder, answered with its entry (and an open handle
    // when `open`).
    void make(const fuse_in_header& header, const char* name, uint32_t mode, bool open = false)
    {
        Node* parent = node(header.nodeid);
        if (!parent || !parent->isFolder())
            return reply(header, ENOTDIR);
        if (parent->children.count(name))
            return reply(header, EEXIST);
        Node n;
        n.mode = mode;
        n.parent = header.nodeid;
        n.uid = header.uid;
        n.gid = header.gid;
        n.atime = n.mtime = n.ctime = now();
        // Ids are not used twice, so an id the kernel still remembers cannot come to mean a newer
        // node.
        const uint64_t id = nextId_++;
        // `parent` still points to its node after this insertion, as map elements stay where they
        // are.
        nodes_[id] = std::move(n);
        parent->children[name] = id;
        parent->mtime = parent->ctime = now();
        if (!open)
            return replyEntry(header, id);
        // Creating a file also opens it, so entry and open result travel in one answer. The entry
        // counts as a kernel reference, just as in replyEntry().
        fuse_entry_out entry{};
        entry.nodeid = id;
        entry.attr = attributes(id);
        nodes_.at(id).lookups++;
        fuse_open_out opened{};
        reply(header, 0, &entry, sizeof entry, &opened, sizeof opened);
    }

    // Both folders may be the same one. All checks come before the first change, so a refused
    // rename leaves the tree as it was.
    void rename(const fuse_in_header& header, uint64_t newParentId, uint32_t flags,
                const char* oldName)
    {
        const std::string from = oldName;
        // The two names lie one after the other, each ended by a NUL: in "old\0new\0" the first
        // has 3 characters, so the second starts at 4.
        const std::string to = oldName + from.size() + 1;
        Node* parent = node(header.nodeid);
        Node* newParent = node(newParentId);
        if (flags & ~uint32_t(RENAME_NOREPLACE))
            return reply(header, EINVAL);
        if (!parent || !newParent || !parent->children.count(from))
            return reply(header, ENOENT);
        const uint64_t id = parent->children.at(from);
        const bool folder = nodes_.at(id).isFolder();
        if (const auto it = newParent->children.find(to); it != newParent->children.end()) {
            // Source and target are the same entry. Going on would unlink the very node that is to
            // be moved.
            if (it->second == id)
                return reply(header, 0);
            if (flags & RENAME_NOREPLACE)
                return reply(header, EEXIST);
            const Node& target = nodes_.at(it->second);
            if (folder && !target.isFolder())
                return reply(header, ENOTDIR);
            if (!folder && target.isFolder())
                return reply(header, EISDIR);
            if (target.isFolder() && !target.children.empty())
                return reply(header, ENOTEMPTY);
            // The replaced node may be freed here, so `target` and `it` must not be used from here
            // on. `parent` cannot be that node: it still holds `from`, and a folder with entries
            // was refused above.
            unlink(*newParent, to);
        }
        parent->children.erase(from);
        newParent->children[to] = id;
        Node& moved = nodes_.at(id);
        // Keeps the ".." entry of a moved folder right, as readFolder() takes it from here.
        moved.parent = newParentId;
        moved.ctime = parent->mtime = parent->ctime = newParent->mtime = newParent->ctime = now();
        reply(header, 0);
    }

    // Applies just the fields whose bits are set in `valid`, then answers with the resulting
    // attributes.
    void setAttributes(const Request& request)
    {
        const fuse_in_header& header = request.header();
        const auto& in = request.in<fuse_setattr_in>();
        Node* n = node(header.nodeid);
        if (!n)
            return reply(header, ENOENT);
        const timespec stamp = now();
        if (in.valid & FATTR_SIZE) {
            if (n->isFolder())
                return reply(header, EISDIR);
            // Growing fills the new part with zeros; shrinking cuts the tail off.
            n->data.resize(in.size);
            n->mtime = stamp;
        }
        // The type bits are kept and the permission bits replaced: mode 0700 on a folder of 040755
        // gives 040700.
        if (in.valid & FATTR_MODE)
            n->mode = (n->mode & S_IFMT) | (in.mode & 07777);
        if (in.valid & FATTR_UID)
            n->uid = in.uid;
        if (in.valid & FATTR_GID)
            n->gid = in.gid;
        if (in.valid & FATTR_ATIME)
            n->atime = {time_t(in.atime), long(in.atimensec)};
        if (in.valid & FATTR_ATIME_NOW)
            n->atime = stamp;
        // Comes after the size change, so a time that is given wins over the stamp set there. If
        // the NOW bit is set too, that one is tested last and wins.
        if (in.valid & FATTR_MTIME)
            n->mtime = {time_t(in.mtime), long(in.mtimensec)};
        if (in.valid & FATTR_MTIME_NOW)
            n->mtime = stamp;
        n->ctime = stamp;
        replyAttributes(header, header.nodeid);
    }

    // The offset is an index into the list ".", "..", then the children in name order. Each record
    // carries the index of the one after it, so the kernel's next call goes on from there; an
    // offset at the end gives an empty answer, which ends the listing.
    void readFolder(const Request& request)
    {
        const fuse_in_header& header = request.header();
        const auto& in = request.in<fuse_read_in>();
        const Node* n = node(header.nodeid);
        if (!n || !n->isFolder())
            return reply(header, ENOTDIR);
        std::vector<std::pair<std::string, uint64_t>> entries = {{".", header.nodeid},
                                                                 {"..", n->parent}};
        for (const auto& entry : n->children)
            entries.push_back(entry);
        std::vector<char> out;
        for (size_t i = in.offset; i < entries.size(); ++i) {
            const auto& [name, id] = entries[i];
            // Records are padded to 8 bytes: a one-letter name needs 24 + 1 = 25 and takes 32. One
            // that no longer fits is left for the next call.
            const size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
            if (out.size() + size > in.size)
                break;
            const size_t at = out.size();
            out.resize(at + size, 0);
            // Taken after the resize, which may move the buffer.
            auto* dirent = reinterpret_cast<fuse_dirent*>(out.data() + at);
            dirent->ino = id;
            dirent->off = i + 1;
            dirent->namelen = uint32_t(name.size());
            const Node* entryNode = node(id);
            // The file type sits above the low 12 bits of the mode, and shifted down it is the DT_
            // value: 040000 gives 4 (DT_DIR), 0100000 gives 8 (DT_REG).
            dirent->type = entryNode ? (entryNode->mode & S_IFMT) >> 12 : DT_DIR;
            std::memcpy(out.data() + at + FUSE_NAME_OFFSET, name.data(), name.size());
        }
        reply(header, 0, out.data(), out.size());
    }

    // Carries out one request on the node map; mutex_ must be held. `n` may be null in the first
    // switch, whose cases do not use it, but not in the second.
    void handle(const Request& request)
    {
        const fuse_in_header& header = request.header();
        Node* n = node(header.nodeid);
        switch (header.opcode) {
        case FUSE_INIT: {
            const auto& in = request.in<fuse_init_in>();
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = std::min<uint32_t>(in.minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_readahead = in.max_readahead;
            // Switches on a feature only if the kernel offered it and it is one of these three.
            out.flags = in.flags & (FUSE_ASYNC_READ | FUSE_BIG_WRITES | FUSE_MAX_PAGES);
            out.max_background = 16;
            out.congestion_threshold = 12;
            out.max_write = maxWrite;
            out.time_gran = 1;
            // 131072 / 4096 = 32 pages, in step with max_write.
            out.max_pages = maxWrite / 4096;
            reply(header, out);
            initialized_ = true;
            changed_.notify_all();
            return;
        }
        case FUSE_FORGET:
            return forget(header.nodeid, request.in<fuse_forget_in>().nlookup);
        case FUSE_BATCH_FORGET: {
            const auto& in = request.in<fuse_batch_forget_in>();
            // The items follow directly after the fixed struct. No forget gets an answer.
            const auto* each = reinterpret_cast<const fuse_forget_one*>(
                request.bytes.data() + sizeof(fuse_in_header) + sizeof in);
            for (uint32_t i = 0; i < in.count; ++i)
                forget(each[i].nodeid, each[i].nlookup);
            return;
        }
        case FUSE_INTERRUPT:
            return; // the request it names is answered in its turn all the same
        case FUSE_DESTROY:
            return reply(header, 0);
        }
        if (!n)
            return reply(header, ENOENT);
        switch (header.opcode) {
        case FUSE_LOOKUP: {
            if (!n->isFolder())
                return reply(header, ENOTDIR);
            const auto it = n->children.find(request.name());
            return it == n->children.end() ? reply(header, ENOENT) : replyEntry(header, it->second);
        }
        case FUSE_GETATTR:
            return replyAttributes(header, header.nodeid);
        case FUSE_SETATTR:
            return setAttributes(request);
        case FUSE_MKNOD: {
            const auto& in = request.in<fuse_mknod_in>();
            // The mode comes with its file type here, whereas the folder and create cases below
            // add theirs.
            return make(header, request.name(sizeof in), in.mode);
        }
        case FUSE_MKDIR: {
            const auto& in = request.in<fuse_mkdir_in>();
            return make(header, request.name(sizeof in), S_IFDIR | (in.mode & 07777));
        }
        case FUSE_CREATE: {
            const auto& in = request.in<fuse_create_in>();
            return make(header, request.name(sizeof in), S_IFREG | (in.mode & 07777), true);
        }
        case FUSE_UNLINK:
        case FUSE_RMDIR: {
            const auto it = n->children.find(request.name());
            if (it == n->children.end())
                return reply(header, ENOENT);
            const Node& target = nodes_.at(it->second);
            if (header.opcode == FUSE_UNLINK && target.isFolder())
                return reply(header, EISDIR);
            if (header.opcode == FUSE_RMDIR && !target.isFolder())
                return reply(header, ENOTDIR);
            if (!target.children.empty())
                return reply(header, ENOTEMPTY);
            unlink(*n, it->first);
            return reply(header, 0);
        }
        case FUSE_RENAME: {
            const auto& in = request.in<fuse_rename_in>();
            return rename(header, in.newdir, 0, request.name(sizeof in));
        }
        case FUSE_RENAME2: {
            const auto& in = request.in<fuse_rename2_in>();
            return rename(header, in.newdir, in.flags, request.name(sizeof in));
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
            // No state is kept per open: the handle stays 0, and reads and writes find the content
            // by node id.
            fuse_open_out out{};
            return reply(header, out);
        }
        case FUSE_READ: {
            const auto& in = request.in<fuse_read_in>();
            const uint64_t size = n->data.size();
            // Clamped first so that size - start cannot wrap. In a file of 100 bytes, 50 from
            // offset 80 give 20, and any from offset 200 give 0, the end of the file.
            const uint64_t start = std::min<uint64_t>(in.offset, size);
            const uint64_t count = std::min<uint64_t>(in.size, size - start);
            n->atime = now();
            return reply(header, 0, n->data.data() + start, count);
        }
        case FUSE_WRITE: {
            const auto& in = request.in<fuse_write_in>();
            const char* data = request.name(sizeof in);
            // The length the request claims must really be there, or the copy below would read
            // past its bytes.
            if (sizeof(fuse_in_header) + sizeof in + in.size > request.bytes.size())
                return reply(header, EINVAL);
            // A write beyond the end leaves zeros between: 10 bytes at offset 100 in a 20-byte
            // file make it 110 long, with 20 to 99 zero.
            if (in.offset + in.size > n->data.size())
                n->data.resize(in.offset + in.size);
            std::memcpy(n->data.data() + in.offset, data, in.size);
            n->mtime = n->ctime = now();
            fuse_write_out out{};
            out.size = in.size;
            return reply(header, out);
        }
        case FUSE_FALLOCATE: {
            // Enough for a loop device's discards and for reserving space.
            const auto& in = request.in<fuse_fallocate_in>();
            // Other flags are refused, and so is a hole without KEEP_SIZE, a pairing that
            // fallocate requires.
            const uint32_t known =
                FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE;
            if (n->isFolder() || (in.mode & ~known) ||
                ((in.mode & FALLOC_FL_PUNCH_HOLE) && !(in.mode & FALLOC_FL_KEEP_SIZE)))
                return reply(header, EOPNOTSUPP);
            const uint64_t end = in.offset + in.length;
            if (!(in.mode & FALLOC_FL_KEEP_SIZE) && end > n->data.size())
                n->data.resize(end);
            if (in.mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) {
                // Zeroing stops at the end of the file: in 8192 bytes, a hole at 4096 of length
                // 8192 clears 4096 to 8191, and one that starts past the end clears nothing. The
                // zeros still take up memory and still count as used in statfs.
                const uint64_t stop = std::min<uint64_t>(end, n->data.size());
                if (in.offset < stop)
                    std::fill(n->data.begin() + in.offset, n->data.begin() + stop, '\0');
            }
            n->mtime = n->ctime = now();
            return reply(header, 0);
        }
        case FUSE_STATFS: {
            uint64_t used = 0;
            // Rounded up per node: 1 byte uses one block, 4097 bytes use two, a folder none.
            // Unlinked files the kernel still knows count too.
            for (const auto& [id, each] : nodes_)
                used += (each.data.size() + blockSize - 1) / blockSize;
            fuse_statfs_out out{};
            out.st.bsize = out.st.frsize = blockSize;
            out.st.blocks = capacityBlocks;
            // The min() keeps the free count at 0 instead of wrapping when the content outgrows
            // the stated capacity.
            out.st.bfree = out.st.bavail = capacityBlocks - std::min(used, capacityBlocks);
            out.st.files = capacityBlocks;
            out.st.ffree = capacityBlocks - nodes_.size();
            out.st.namelen = 255;
            return reply(header, out);
        }
        case FUSE_READDIR:
            return readFolder(request);
        // Content lives in memory and opens have no state, so there is nothing to write out or let
        // go.
        case FUSE_ACCESS:
        case FUSE_FLUSH:
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
        case FUSE_FSYNC:
        case FUSE_FSYNCDIR:
            return reply(header, 0);
        // Tells the kernel that the operation is not offered, links among them.
        default:
            return reply(header, ENOSYS);
        }
    }

    // Borrowed: TestFuse opens and closes it, and must not close it while the threads run.
    const int fd_;
    mutable std::mutex mutex_;
    // Shared by waiters with different conditions, so it is signalled with notify_all(); waking a
    // single one could pick a thread that has nothing to do.
    std::condition_variable changed_;
    std::deque<Request> queue_;
    Mode mode_ = Mode::prompt;
    std::chrono::milliseconds delay_{0};
    bool initialized_ = false;
    bool readerDone_ = false;
    bool stopping_ = false;
    std::map<uint64_t, Node> nodes_;
    uint64_t nextId_ = FUSE_ROOT_ID + 1;
    std::thread reader_;
    std::thread answerer_;
};

// Each step that fails sets error_ and returns, and the destructor undoes just what was reached.
TestFuse::TestFuse(const QString& name, const QString& folder)
    : name_(name),
      dir_((folder.isEmpty() ? QDir::tempPath() : folder) + QStringLiteral("/fuse-XXXXXX"))
{
    if (::geteuid() != 0) {
        error_ = QStringLiteral("mounting a FUSE file system needs root");
        return;
    }
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    // Only the empty mount folder is removed at the end, never what lies below it.
    dir_.setAutoRemove(false);
    mountPoint_ = dir_.filePath(QStringLiteral("fuse"));
    if (!QDir().mkdir(mountPoint_)) {
        error_ = QStringLiteral("cannot make ") + mountPoint_;
        return;
    }
    // Close-on-exec: a program the test starts must not keep the connection alive.
    fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = QStringLiteral("/dev/fuse: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // The root mode is written in octal, as 40755. allow_other lets processes of other users in,
    // and default_permissions has the kernel check owner and mode, which handle() does not do.
    const QByteArray options =
        QStringLiteral("fd=%1,rootmode=%2,user_id=%3,group_id=%4,allow_other,default_permissions")
            .arg(fd_)
            .arg(S_IFDIR | 0755, 0, 8)
            .arg(::getuid())
            .arg(::getgid())
            .toLatin1();
    if (::mount(name_.toUtf8().constData(), QFile::encodeName(mountPoint_).constData(),
                fileSystemType().toUtf8().constData(), MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        error_ = QStringLiteral("mount: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // Set before the session is awaited, so that a mount whose session never starts is still
    // undone.
    mounted_ = true;
    // Started after the mount, as a read on a descriptor not yet tied to one fails and would end
    // the reader.
    server_ = std::make_unique<Server>(fd_);
    if (!server_->waitForInit(10000))
        error_ = QStringLiteral("the kernel did not start the FUSE session");
}

TestFuse::~TestFuse()
{
    // Must come first: it ends the threads that read the descriptor closed next. rmdir() removes
    // nothing but empty folders, so a mount still in place loses no content.
    unmount();
    if (fd_ >= 0)
        ::close(fd_);
    if (!mountPoint_.isEmpty())
        ::rmdir(QFile::encodeName(mountPoint_).constData());
    ::rmdir(QFile::encodeName(dir_.path()).constData());
}

bool TestFuse::isValid() const
{
    return mounted_ && server_ && error_.isEmpty();
}

void TestFuse::setMode(Mode mode, int delayMs)
{
    if (server_)
        server_->setMode(mode, delayMs);
}

int TestFuse::pendingRequests() const
{
    // Also 0 when the mount failed and there is no server.
    return server_ ? server_->pending() : 0;
}

int TestFuse::pendingRequestsFrom(qint64 pid) const
{
    return server_ ? server_->pendingFrom(pid_t(pid)) : 0;
}

QString TestFuse::pendingAskers() const
{
    return server_ ? QString::fromStdString(server_->askers()) : QString();
}

void TestFuse::unmount()
{
    if (!mounted_)
        return;
    // Cleared at once, so a second call, such as the destructor's after a test's own, does
    // nothing.
    mounted_ = false;
    const QByteArray point = QFile::encodeName(mountPoint_);
    if (server_) {
        // What is held is answered first, so that its callers go on normally.
        server_->setMode(Mode::prompt, 0);
        server_->waitUntilAnswered(10000);
    }
    if (::umount2(point.constData(), 0) != 0) {
        // Still in use: a forced unmount cuts the connection off (whoever waits on it gets an
        // error), and a lazy one lets the folder go while something still holds it.
        ::umount2(point.constData(), MNT_FORCE);
        ::umount2(point.constData(), MNT_DETACH);
    }
    if (server_ && !server_->stop(10000)) {
        // Its threads still use it and the descriptor: both are left to the process's end.
        (void)server_.release();
        // Makes the destructor skip the close; otherwise the number could be given to another file
        // while the reader still uses it.
        fd_ = -1;
    }
}

} // namespace vexa::test
