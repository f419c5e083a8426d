// Whether file systems answer, beside ones that do not: run alone, as a stalled volume is seen
// by every other test that looks at the machine's mounts.
#include "FileSystemAnswers.h"
#include "VexaStalledFuse.h"
#include "VexaTestFuse.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

// What is still being asked is marked in the user's runtime folder: this program's own.
const QTemporaryDir kRuntime;
[[maybe_unused]] const bool kRuntimeSet = qputenv("XDG_RUNTIME_DIR", kRuntime.path().toUtf8());

// This process's children, ended or not.
std::vector<pid_t> children()
{
    std::vector<pid_t> found;
    for (const auto& [pid, state] : vexa::test::childProcesses())
        found.push_back(pid);
    std::sort(found.begin(), found.end());
    return found;
}

// Whether process `pid` has the file `path` open.
bool holds(pid_t pid, const QString& path)
{
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(folder).entryList(QDir::Files | QDir::System))
        if (QFile::symLinkTarget(folder + QLatin1Char('/') + fd) == path)
            return true;
    return false;
}

} // namespace

// Each mount point is judged on its own: the stalled volume is told as not answering, the
// others (asked before and after it) as answering, and no child is left behind.
TEST(FileSystemAnswers, TellsTheSilentOneAmongOthers)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::StalledFuseVolume volume;
    ASSERT_TRUE(volume.isValid()) << volume.error().toStdString();
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    volume.stall();
    const std::vector<std::string> points = {"/", volume.mountPoint().toStdString(), "/proc",
                                             other.path().toStdString(), "/no/such/folder"};
    EXPECT_EQ(vexa::bounded::fileSystemsAnswer(points),
              std::vector<bool>({true, false, true, true, true}));
    // The killed child is reaped as it ends (a loaded machine may take it a moment).
    EXPECT_TRUE(vexa::test::waitUntil([] { return children().empty(); }, 10000));
    volume.resume();
    EXPECT_EQ(vexa::bounded::fileSystemsAnswer(points),
              std::vector<bool>({true, true, true, true, true}));
}

// A file system that answers late but within the threshold (a loaded daemon) answers. One
// whose daemon took the question and never answers keeps its child in the kernel: that child
// holds no file of this process, and once the daemon answers it is reaped by the next question
// (no zombie, nothing left).
TEST(FileSystemAnswers, ASlowOneAnswersAndAHungOneLeavesNothingBehind)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::TestFuse fuse;
    ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
    const std::string point = fuse.mountPoint().toStdString();

    fuse.setMode(vexa::test::TestFuse::Mode::statfsLate, 700);
    EXPECT_EQ(vexa::bounded::fileSystemsAnswer({point, "/"}), std::vector<bool>({true, true}));

    QTemporaryFile open; // a file of this process, open while it asks (not close-on-exec)
    ASSERT_TRUE(open.open());
    const int held = ::open(QFile::encodeName(open.fileName()).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    fuse.setMode(vexa::test::TestFuse::Mode::hang);
    EXPECT_EQ(vexa::bounded::fileSystemsAnswer({point, "/"}), std::vector<bool>({false, true}));
    ASSERT_GE(fuse.pendingRequests(), 1);
    const std::vector<pid_t> stuck = children();
    EXPECT_EQ(stuck.size(), 1u);
    for (pid_t child : stuck)
        EXPECT_FALSE(holds(child, open.fileName())) << child;
    ::close(held);

    // Asked again and again while that child is held there: told at once from its mark, and
    // no second child is left in the kernel beside it.
    for (int again = 0; again < 4; ++again)
        EXPECT_EQ(vexa::bounded::fileSystemsAnswer({point, "/"}), std::vector<bool>({false, true}));
    // (The children that asked "/" may take a moment to be reaped.)
    EXPECT_TRUE(vexa::test::waitUntil([&] { return children() == stuck; }, 10000));

    fuse.setMode(vexa::test::TestFuse::Mode::prompt);
    // The stuck child ends once answered and is reaped soon, with no later question.
    EXPECT_TRUE(vexa::test::waitUntil([] { return children().empty(); }, 10000))
        << "a child is left";
    for (pid_t child : stuck)
        EXPECT_NE(::kill(child, 0), 0) << "not reaped: " << child;
    // Its mark went with it: the file system is asked again, and answers.
    EXPECT_EQ(vexa::bounded::fileSystemsAnswer({point}), std::vector<bool>({true}));
}
