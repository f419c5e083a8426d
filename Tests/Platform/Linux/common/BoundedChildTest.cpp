// Questions asked by forked children that are waited for no longer than a deadline.
#include "BoundedChild.h"
#include "VexaTestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/resource.h>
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
// in the time all are given is told as not asked; with no descriptor left for a child's pipe,
// nothing is asked and that is said, not that nothing answers.
TEST(BoundedChild, EachFailureIsToldAsWhatItIs)
{
    using Kind = vexa::bounded::Told::Kind;
    struct Row {
        const char* what;
        size_t count;
        int totalMs;
        rlim_t descriptors; // 0: as they are
        std::function<void(size_t, vexa::bounded::Reply&)> question;
        std::function<void(const std::vector<vexa::bounded::Told>&)> check;
    };
    const auto pidAnswer = [](size_t i, vexa::bounded::Reply& reply) {
        if (i == 1)
            ::kill(::getpid(), SIGKILL); // as a crash ends it, without a core
        const pid_t pid = ::getpid();
        reply.put(&pid, sizeof pid);
    };
    const Row rows[] = {
        {"a child that crashes on its question", 4, 0, 0, pidAnswer,
         [](const std::vector<vexa::bounded::Told>& told) {
             EXPECT_EQ(told[0].kind, Kind::answered);
             EXPECT_EQ(told[1].kind, Kind::ended);
             for (size_t i : {2, 3})
                 ASSERT_EQ(told[i].kind, Kind::answered) << i;
             EXPECT_NE(told[2].answer, told[0].answer) << "asked again by a fresh child";
             EXPECT_EQ(told[3].answer, told[2].answer);
         }},
        {"more that never answer than children may ask at once", vexa::bounded::kMaxChildren + 40,
         600, 0,
         [](size_t i, vexa::bounded::Reply& reply) {
             if (i > 0)
                 waitForEver();
             reply.put("yes", 3);
         },
         [](const std::vector<vexa::bounded::Told>& told) {
             EXPECT_EQ(told[0].kind, Kind::answered);
             size_t notAsked = 0;
             for (size_t i = 1; i < told.size(); ++i) {
                 EXPECT_TRUE(told[i].kind == Kind::noAnswer || told[i].kind == Kind::notAsked) << i;
                 notAsked += told[i].kind == Kind::notAsked;
             }
             EXPECT_GT(notAsked, 0u);
         }},
        {"no descriptor left for a pipe", 3, 0, 1, pidAnswer,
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
        asking.deadlineMs = 300;
        asking.totalMs = row.totalMs;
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
        const std::vector<vexa::bounded::Told> told =
            vexa::bounded::askEachTold(asking, row.count, row.question);
        ::setrlimit(RLIMIT_NOFILE, &before);
        asked = true;
        watch.join();
        ASSERT_EQ(told.size(), row.count);
        row.check(told);
        EXPECT_LE(most.load(), int(vexa::bounded::kMaxChildren));
        EXPECT_TRUE(noChildLeft());
    }
}
