// Questions asked by forked children that are waited for no longer than a deadline.
#include "BoundedChild.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether this process has any child left, ended or not.
bool hasChildren()
{
    return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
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
    EXPECT_FALSE(hasChildren());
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
    EXPECT_FALSE(hasChildren());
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
