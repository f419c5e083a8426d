// The question whether the kernel would let a mount go, asked without unmounting anything, of
// mounts the test makes itself (tmpfs under folders of its own; root only).
#include "MountInUse.h"
#include "VexaTestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using vexa::mounts::MountReach;
using vexa::mounts::MountUse;

namespace {

// The id of the mount whose root `path` is; 0 when it is none's.
uint64_t mountRootAt(const std::string& path)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) != 0 ||
        !(sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return 0;
    return sx.stx_mnt_id;
}

// Whether the mount `id` is in this namespace's mount table.
bool listed(uint64_t id)
{
    for (const vexa::mounts::Entry& entry : vexa::mounts::read())
        if (uint64_t(entry.id) == id)
            return true;
    return false;
}

} // namespace

// Each row mounts a tmpfs of its own at <folder>/m, makes the state the row is about, and asks
// `askers` programs at once, `rounds` questions each, of that mount as the eject reaches it (the
// folder above held, its id known): every answer is the row's, and the mount is still there after
// every question. Many askers at once about an idle mount: the expiry mark one sets is never met
// by another's expire, which would unmount it.
TEST(MountInUse, EachAnswerIsTheKernelsAndNoQuestionUnmounts)
{
    VEXA_REQUIRE_ROOT();
    struct Made {
        std::vector<std::function<void()>> undo;
        std::string point;
    };
    const struct {
        const char* what;
        // Makes the row's state once the tmpfs is mounted at `made.point`.
        std::function<void(Made& made)> make;
        int askers;
        int rounds;
        MountUse expected;
    } cases[] = {
        {"an idle mount, 16 askers at once", [](Made&) {}, 16, 60, MountUse::free},
        {"a file open on it",
         [](Made& made) {
             const int fd =
                 ::open((made.point + "/held").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
             ASSERT_GE(fd, 0);
             made.undo.push_back([fd] { ::close(fd); });
         },
         2, 20, MountUse::inUse},
        // The mount asked about is below: the one on top is not it, and is not asked instead.
        {"another file system mounted over it",
         [](Made& made) {
             ASSERT_EQ(::mount("vexa-over", made.point.c_str(), "tmpfs", 0, "size=1m"), 0);
             made.undo.push_back([point = made.point] { ::umount2(point.c_str(), MNT_DETACH); });
         },
         2, 20, MountUse::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const std::string above = QFile::encodeName(folder.path()).toStdString();
        Made made;
        made.point = above + "/m";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(made.point)));
        ASSERT_EQ(::mount("vexa-asked", made.point.c_str(), "tmpfs", 0, "size=1m"), 0);
        const auto unmount = qScopeGuard([&] {
            while (!made.undo.empty()) {
                made.undo.back()();
                made.undo.pop_back();
            }
            ::umount2(made.point.c_str(), MNT_DETACH);
        });
        const uint64_t id = mountRootAt(made.point);
        ASSERT_NE(id, 0u);
        c.make(made);
        const int held = ::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        const auto close = qScopeGuard([&] { ::close(held); });
        const std::vector<MountReach> reach{{held, "m", id}};
        // A program per asker; each ends 0 when every answer was the row's and the mount was
        // there after each question, else 2 (the mount gone) or 10 and the answer given.
        std::vector<pid_t> askers;
        for (int a = 0; a < c.askers; ++a) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                int status = 0;
                for (int round = 0; round < c.rounds && status == 0; ++round) {
                    if (const MountUse use = vexa::mounts::mountsInUse(reach).front();
                        use != c.expected)
                        status = 10 + int(use);
                    // Read from the mount table: a look at the mount itself would be a use.
                    if (!listed(id))
                        status = 2;
                }
                ::_exit(status);
            }
            askers.push_back(pid);
        }
        for (const pid_t pid : askers) {
            int status = -1;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << (WIFEXITED(status) && WEXITSTATUS(status) == 2
                        ? std::string("the mount went")
                        : "another answer: " + std::to_string(WEXITSTATUS(status) - 10));
        }
        // Still there, below whatever the row put over it.
        EXPECT_TRUE(listed(id)) << "the questions unmounted it";
    }
}
