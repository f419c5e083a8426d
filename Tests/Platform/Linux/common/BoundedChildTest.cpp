// Questions asked by forked children that are waited for no longer than a deadline.
#include "BoundedChild.h"
#include "LoopDevices.h"
#include "VexaTestFuse.h"
#include "VexaTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Whether this process has any child left, ended or not.
bool hasChildren()
{
    return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

// Whether every child is gone within a while: a killed child may still be on its way out (a
// loaded machine, a sanitizer's exit), and is then reaped a moment later.
bool noChildLeft()
{
    return vexa::test::waitUntil([] { return !hasChildren(); }, 10000);
}

// This process's children that have not ended.
int runningChildren()
{
    int count = 0;
    for (const auto& [pid, state] : vexa::test::childProcesses())
        count += state != 'Z';
    return count;
}

[[noreturn]] void waitForEver()
{
    for (;;)
        ::pause();
}

// The world of a user of the test's own without a runtime folder, under the test's folder
// `base`: a passwd file naming `home` as the user's, and a /tmp of its own (base/tmp).
void makeUserWorld(const std::string& base, uid_t user, const std::string& home)
{
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((base + "/tmp").c_str(), 01777), 0);
    ASSERT_EQ(::chmod((base + "/tmp").c_str(), 01777), 0);
    const std::string passwd = "root:x:0:0:root:/root:/bin/sh\nasker:x:" + std::to_string(user) +
                               ":" + std::to_string(user) + "::" + home + ":/bin/sh\n";
    FILE* file = std::fopen((base + "/passwd").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(passwd.c_str(), file);
    std::fclose(file);
}

// A child that enters that world (a mount namespace of its own where base/tmp is /tmp and the
// passwd file is the machine's, without XDG_RUNTIME_DIR) as `user`, and ends with the status
// `check` returns (0: all well; 10 and 11: the world could not be entered). Its pid.
pid_t forkAsUser(const std::string& base, uid_t user, const std::function<int()>& check)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((base + "/tmp").c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount((base + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
        ::_exit(10);
    ::unsetenv("XDG_RUNTIME_DIR");
    if (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
        ::_exit(11);
    ::_exit(check());
}

// Where the descriptor `fd` of this process leads.
std::string pathOf(int fd)
{
    char where[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return ::readlink(link.c_str(), where, sizeof where - 1) > 0 ? std::string(where)
                                                                 : std::string();
}

} // namespace

// One that never answers (it waits for ever, as one stuck on a file system that does not answer
// would) holds up none of the others, and is told as no answer rather than as an empty one; an
// answer may be empty or hold any byte. Nothing is left behind: every child is reaped.
TEST(BoundedChild, AQuestionThatIsNeverAnsweredHoldsUpNoOther)
{
    const std::string answers[] = {std::string("first"), std::string(), std::string("a\0b.", 4)};
    const auto told = vexa::bounded::askEach(2000, 4, [&](size_t i) {
        if (i == 1)
            waitForEver();
        return answers[i == 0 ? 0 : i - 1];
    });
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told[0], std::optional<std::string>(answers[0]));
    EXPECT_EQ(told[1], std::nullopt);
    EXPECT_EQ(told[2], std::optional<std::string>(answers[1]));
    EXPECT_EQ(told[3], std::optional<std::string>(answers[2]));
    // One question alone, as most callers ask.
    EXPECT_EQ(vexa::bounded::ask(2000, [] { return std::string("only"); }),
              std::optional<std::string>("only"));
    EXPECT_EQ(vexa::bounded::ask(200, []() -> std::string { waitForEver(); }), std::nullopt);
    EXPECT_TRUE(noChildLeft());
}

// Questions that answer at once are all asked by one child; many that never answer are waited
// for side by side, about one deadline in all (one after another, 60 would take a minute), and
// the ones between them are answered.
TEST(BoundedChild, AsksWithOneChildAndWaitsSideBySide)
{
    const auto pids = vexa::bounded::askEachInto(5000, 30, [](size_t, vexa::bounded::Reply& reply) {
        const pid_t pid = ::getpid();
        reply.put(&pid, sizeof pid);
    });
    std::set<std::string> children;
    for (const std::optional<std::string>& pid : pids) {
        ASSERT_TRUE(pid.has_value());
        children.insert(*pid);
    }
    EXPECT_EQ(children.size(), 1u);

    QElapsedTimer took;
    took.start();
    const auto told =
        vexa::bounded::askEachInto(1000, 120, [](size_t i, vexa::bounded::Reply& reply) {
            if (i % 2 == 0)
                waitForEver();
            reply.put("yes", 3);
        });
    EXPECT_LT(took.elapsed(), 20000); // a guard against one deadline after another
    for (size_t i = 0; i < told.size(); ++i)
        EXPECT_EQ(told[i], i % 2 ? std::optional<std::string>("yes") : std::nullopt) << i;
    EXPECT_TRUE(noChildLeft());
}

// A child holds nothing of its parent open but what it answers on: a file the program has open
// (without close-on-exec) is closed in every child, the first and those asking side by side,
// while a descriptor named to be kept stays open.
TEST(BoundedChild, AChildHoldsNoDescriptorOfItsParent)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const int held = ::open(file.fileName().toUtf8().constData(), O_RDWR);
    const int kept = ::open("/", O_PATH | O_DIRECTORY);
    ASSERT_GE(held, 3);
    ASSERT_GE(kept, 3);
    const auto told = vexa::bounded::askEachInto(
        2000, 6,
        [&](size_t i, vexa::bounded::Reply& reply) {
            if (i == 1)
                waitForEver(); // the ones after it are asked by new children
            const char open[2] = {char(::fcntl(held, F_GETFD) >= 0 ? '1' : '0'),
                                  char(::fcntl(kept, F_GETFD) >= 0 ? '1' : '0')};
            reply.put(open, 2);
        },
        {kept});
    ::close(held);
    ::close(kept);
    for (size_t i = 0; i < told.size(); ++i)
        EXPECT_EQ(told[i], i == 1 ? std::nullopt : std::optional<std::string>("01")) << i;
}

// Each way a question can fail to be answered is told as what it is, and costs no other
// question its answer: a child that crashes takes only its question with it (the ones after it
// are asked by a fresh child); one that is never answered is told as such; with more of those
// than children may ask at once, never more children run than that, and what was not reached
// in the time all are given is told as not asked; the bound is the program's, not a call's:
// two calls on threads of their own share it, and the later one's leading question is still
// asked; with no descriptor left for a child's pipe, nothing is asked and that is said, not that
// nothing answers.
TEST(BoundedChild, EachFailureIsToldAsWhatItIs)
{
    using Kind = vexa::bounded::Told::Kind;
    struct Row {
        const char* what;
        size_t count;
        int totalMs;
        rlim_t descriptors; // 0: as they are
        int calls;          // side by side, each on a thread of its own, a moment apart
        std::function<void(size_t, vexa::bounded::Reply&)> question;
        std::function<void(const std::vector<vexa::bounded::Told>&)> check;
    };
    const auto pidAnswer = [](size_t i, vexa::bounded::Reply& reply) {
        if (i == 1)
            ::kill(::getpid(), SIGKILL); // as a crash ends it, without a core
        const pid_t pid = ::getpid();
        reply.put(&pid, sizeof pid);
    };
    const auto neverButFirst = [](size_t i, vexa::bounded::Reply& reply) {
        if (i > 0)
            waitForEver();
        reply.put("yes", 3);
    };
    // `leastNotAsked`: how many questions of one call the program's places leave unreached for
    // certain. A place is given back only when its child is ended, one deadline after it was
    // asked at the earliest: in a call's time of n deadlines each place serves n of its children
    // at most, one after the other, however fast or slow the machine starts them and whatever
    // another call takes meanwhile. That calls side by side share one bound is told by the most
    // children alive at once.
    const auto firstAnswersRestNot = [](size_t leastNotAsked) {
        return [leastNotAsked](const std::vector<vexa::bounded::Told>& told) {
            EXPECT_EQ(told[0].kind, Kind::answered);
            size_t notAsked = 0;
            for (size_t i = 1; i < told.size(); ++i) {
                EXPECT_TRUE(told[i].kind == Kind::noAnswer || told[i].kind == Kind::notAsked) << i;
                notAsked += told[i].kind == Kind::notAsked;
            }
            EXPECT_GE(notAsked, leastNotAsked);
        };
    };
    constexpr int kDeadlineMs = 300;
    // Each of the program's places twice (three times), and the first child's answered question.
    constexpr size_t kAskableInTwoDeadlines = 2 * vexa::bounded::kMaxChildren + 1;
    constexpr size_t kAskableInThreeDeadlines = 3 * vexa::bounded::kMaxChildren + 1;
    const Row rows[] = {
        {"a child that crashes on its question", 4, 0, 0, 1, pidAnswer,
         [](const std::vector<vexa::bounded::Told>& told) {
             EXPECT_EQ(told[0].kind, Kind::answered);
             EXPECT_EQ(told[1].kind, Kind::ended);
             for (size_t i : {2, 3})
                 ASSERT_EQ(told[i].kind, Kind::answered) << i;
             EXPECT_NE(told[2].answer, told[0].answer) << "asked again by a fresh child";
             EXPECT_EQ(told[3].answer, told[2].answer);
         }},
        {"more that never answer than children may ask in the time given",
         kAskableInTwoDeadlines + 40, 2 * kDeadlineMs, 0, 1, neverButFirst,
         firstAnswersRestNot(40)},
        {"two calls side by side, each with more that never answer than the program may ask",
         kAskableInThreeDeadlines + 40, 3 * kDeadlineMs, 0, 2, neverButFirst,
         firstAnswersRestNot(40)},
        {"no descriptor left for a pipe", 3, 0, 1, 1, pidAnswer,
         [](const std::vector<vexa::bounded::Told>& told) {
             for (const vexa::bounded::Told& one : told) {
                 EXPECT_EQ(one.kind, Kind::cannotAsk);
                 EXPECT_EQ(one.error, EMFILE);
             }
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vexa::bounded::Asking asking;
        asking.deadlineMs = kDeadlineMs;
        asking.totalMs = row.totalMs;
        asking.leading = 1;
        // Watched from another thread: the children running at once.
        std::atomic<bool> asked = false;
        std::atomic<int> most = 0;
        std::thread watch([&] {
            while (!asked) {
                most = std::max(most.load(), runningChildren());
                ::usleep(2000);
            }
        });
        rlimit before{};
        ::getrlimit(RLIMIT_NOFILE, &before);
        if (row.descriptors) {
            // Room for /dev/null but not for a pipe beside it.
            const int free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::close(free);
            rlimit lowered = before;
            lowered.rlim_cur = rlim_t(free) + row.descriptors;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        }
        std::vector<std::vector<vexa::bounded::Told>> told(size_t(row.calls));
        std::vector<std::thread> calls;
        for (size_t call = 1; call < told.size(); ++call)
            calls.emplace_back([&, call] {
                ::usleep(useconds_t(call) * 250000); // the first call's children fill the places
                told[call] = vexa::bounded::askEachTold(asking, row.count, row.question);
            });
        told[0] = vexa::bounded::askEachTold(asking, row.count, row.question);
        for (std::thread& call : calls)
            call.join();
        ::setrlimit(RLIMIT_NOFILE, &before);
        asked = true;
        watch.join();
        for (const std::vector<vexa::bounded::Told>& one : told) {
            ASSERT_EQ(one.size(), row.count);
            row.check(one);
        }
        EXPECT_LE(most.load(), int(vexa::bounded::kMaxChildren));
        EXPECT_TRUE(noChildLeft());
    }
}

// Runs `call` with room for `descriptors` more descriptors than this process has open now
// (room for nothing, or for /dev/null but not for a pipe beside it), the limit put back after.
template <class Call> void withDescriptorsToSpare(rlim_t descriptors, Call&& call)
{
    const int free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(free);
    rlimit before{};
    ::getrlimit(RLIMIT_NOFILE, &before);
    rlimit lowered = before;
    lowered.rlim_cur = rlim_t(free) + descriptors;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &before); });
    call();
}

// The calls that tell only an answer or none, and the loop devices, say that they could not ask
// at all (no descriptor left): never a question that was not answered in time, a file system
// that does not answer, or no loop device attached.
TEST(BoundedChild, ACallThatCannotAskAtAllSaysSo)
{
    const struct {
        const char* what;
        rlim_t descriptors;
        bool loopAttached; // asked with a loop device of the test's own attached
        std::function<void()> call;
    } rows[] = {
        {"askEachInto", 1, false,
         [] {
             vexa::bounded::askEachInto(
                 1000, 2, [](size_t, vexa::bounded::Reply& reply) { reply.put("a", 1); });
         }},
        {"ask", 1, false, [] { vexa::bounded::ask(1000, [] { return std::string("a"); }); }},
        {"whether a file system answers", 1, false, [] { vexa::bounded::fileSystemAnswers("/"); }},
        {"the loop devices, no descriptor at all", 0, false, [] { vexa::loops::attached(); }},
        {"the loop devices, none for a pipe", 1, true, [] { vexa::loops::attached(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<vexa::test::LoopDisk> disk;
        if (row.loopAttached) {
            VEXA_REQUIRE_ROOT();
            disk = std::make_unique<vexa::test::LoopDisk>(8);
            ASSERT_TRUE(disk->isValid()) << disk->error().toStdString();
        }
        int error = 0;
        withDescriptorsToSpare(row.descriptors, [&] {
            try {
                row.call();
            } catch (const vexa::bounded::CannotAsk& failure) {
                error = failure.error;
            }
        });
        EXPECT_EQ(error, EMFILE);
        EXPECT_TRUE(noChildLeft());
    }
}

// A question that keeps its child waiting past the stall has the questions after it handed to
// other children: the child sees that its stretch now ends there and asks none of them itself,
// so each question is asked once, by one child, and answered. Each question writes down its
// index as it is asked.
TEST(BoundedChild, AQuestionHandedOnIsAskedByOneChildOnly)
{
    QTemporaryFile asked;
    ASSERT_TRUE(asked.open());
    const int log =
        ::open(QFile::encodeName(asked.fileName()).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(log, 3);
    constexpr size_t kCount = 24;
    vexa::bounded::Asking asking;
    asking.deadlineMs = 60000; // none of them is late
    asking.keep = {log};
    const std::vector<vexa::bounded::Told> told =
        vexa::bounded::askEachTold(asking, kCount, [&](size_t i, vexa::bounded::Reply& reply) {
            const unsigned char index = static_cast<unsigned char>(i);
            if (::write(log, &index, 1) != 1)
                return;
            ::usleep(useconds_t(vexa::bounded::kStallMs) * 1500);
            reply.put("yes", 3);
        });
    ::close(log);
    for (size_t i = 0; i < kCount; ++i)
        EXPECT_EQ(told[i].kind, vexa::bounded::Told::Kind::answered) << i;
    const QByteArray indexes = asked.readAll();
    std::vector<int> times(kCount);
    for (const char index : indexes)
        ++times.at(size_t(static_cast<unsigned char>(index)));
    EXPECT_EQ(times, std::vector<int>(kCount, 1)) << "how often each question was asked";
    EXPECT_TRUE(noChildLeft());
}

// Where a user without a runtime folder (ssh, cron, su) keeps the marks of what is being asked:
// not the folder under /tmp another user made first, but one of the home's own, which nobody
// else can make; the bytes are chosen by a random key kept in that file, the same for every
// program of the user. Seen by a user of the test's own (in a passwd file of its own, with /tmp
// of its own, in a mount namespace of its own), in a child.
TEST(BoundedChild, TheMarksOfAUserWithoutARuntimeFolderAreTheirOwn)
{
    VEXA_REQUIRE_ROOT();
    const QTemporaryDir dir(QStringLiteral("/var/tmp/vexadisk-marks-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    constexpr uid_t kUser = 4242;
    constexpr uid_t kOther = 4343;
    ASSERT_NO_FATAL_FAILURE(makeUserWorld(base, kUser, base + "/home"));
    // Made first by another user.
    ASSERT_EQ(::mkdir((base + "/tmp/vexadisk-" + std::to_string(kUser)).c_str(), 0700), 0);
    ASSERT_EQ(::chown((base + "/tmp/vexadisk-" + std::to_string(kUser)).c_str(), kOther, kOther),
              0);
    ASSERT_EQ(::mkdir((base + "/home").c_str(), 0755), 0);
    ASSERT_EQ(::chown((base + "/home").c_str(), kUser, kUser), 0);
    const std::string lockFile = base + "/home/.cache/vexadisk/vexadisk-askers.lock";

    // The child says by its status what went wrong (0: nothing).
    const pid_t child = forkAsUser(base, kUser, [&] {
        const vexa::bounded::detail::Marks first = vexa::bounded::detail::openMarks();
        if (first.fd < 0)
            return 12;
        if (pathOf(first.fd) != lockFile)
            return 13;
        const vexa::bounded::detail::Marks again = vexa::bounded::detail::openMarks();
        if (again.key[0] != first.key[0] || again.key[1] != first.key[1] ||
            (first.key[0] == 0 && first.key[1] == 0))
            return 14;
        // Another key puts the same text on another byte.
        vexa::bounded::detail::Marks other = first;
        other.key[0] ^= 1;
        if (vexa::bounded::detail::markOf(first, "file system\n/media/x") ==
            vexa::bounded::detail::markOf(other, "file system\n/media/x"))
            return 15;
        return 0;
    });
    ASSERT_GE(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: namespace, 11: user, 12: no file, 13: elsewhere, "
                                         "14: key not kept, 15: key not used";
    struct stat st {};
    ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_GE(st.st_size, 16);
}

// Programs asking one thing at once, again and again: each waits for the other's child and is
// answered. A child that has answered is ended at once: one seen holding the mark a moment
// before must not then be taken for one held in the kernel on a question never answered.
TEST(BoundedChild, OneThingAskedByManyAtOnceIsAnsweredToEach)
{
    using Kind = vexa::bounded::Told::Kind;
    vexa::bounded::Asking asking;
    asking.deadlineMs = 5000;
    asking.waitsOn = {"test\none thing of " + std::to_string(::getpid())};
    constexpr int kCallers = 4, kRounds = 200;
    std::atomic<int> unanswered = 0;
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                const std::vector<vexa::bounded::Told> told = vexa::bounded::askEachTold(
                    asking, 1, [](size_t, vexa::bounded::Reply& reply) { reply.put("yes", 3); });
                unanswered +=
                    told.size() != 1 || told[0].kind != Kind::answered || told[0].answer != "yes";
            }
        });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(unanswered.load(), 0) << "of " << kCallers * kRounds;
    EXPECT_TRUE(noChildLeft());
}

// A user without a runtime folder whose home leads into a file system that does not answer (a
// link into a hung FUSE, as a home on a network file system whose server went): the lock file is
// looked for there by a bounded child, so the program is not held, and its marks go to the
// user's folder under /tmp instead. Seen by a user of the test's own (in a passwd file of its
// own, with /tmp of its own, in a mount namespace of its own), in a child the test waits for no
// longer than the file system is kept hung.
TEST(BoundedChildBesideAHungFileSystem, AHomeThatDoesNotAnswerHoldsNoProgramForItsMarks)
{
    VEXA_REQUIRE_ROOT();
    const QTemporaryDir dir(QStringLiteral("/var/tmp/vexadisk-marks-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    vexa::test::TestFuse fuse(QStringLiteral("testfs"), dir.path());
    ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
    // The user may go as far as the file system's own folder.
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(fuse.mountPoint()).path()).constData(), 0755), 0);
    constexpr uid_t kUser = 4244;
    ASSERT_NO_FATAL_FAILURE(makeUserWorld(base, kUser, base + "/home"));
    ASSERT_EQ(::symlink(fuse.mountPoint().toStdString().c_str(), (base + "/home").c_str()), 0);
    const std::string lockFile = "/tmp/vexadisk-" + std::to_string(kUser) + "/vexadisk-askers.lock";
    fuse.setMode(vexa::test::TestFuse::Mode::hang);

    // The child says by its status what went wrong (0: nothing).
    const pid_t child = forkAsUser(base, kUser, [&] {
        const vexa::bounded::detail::Marks marks = vexa::bounded::detail::openMarks();
        return marks.fd < 0 ? 12 : pathOf(marks.fd) != lockFile ? 13 : 0;
    });
    ASSERT_GE(child, 0);
    int status = 0;
    const bool ended =
        vexa::test::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60000);
    EXPECT_GE(fuse.pendingRequests(), 1) << "the home was not looked into";
    fuse.setMode(vexa::test::TestFuse::Mode::prompt);
    if (!ended)
        ::waitpid(child, &status, 0);
    EXPECT_TRUE(ended) << "held by the home's file system";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: namespace, 11: user, 12: no file, 13: elsewhere";
}
