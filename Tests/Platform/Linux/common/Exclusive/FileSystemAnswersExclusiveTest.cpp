// Whether file systems answer, beside one whose daemon is stopped: run alone, as a stalled
// volume is seen by every other test that looks at the machine's mounts.
#include "FileSystemAnswers.h"
#include "VexaStalledFuse.h"
#include "VexaTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/wait.h>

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
    EXPECT_TRUE(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
    volume.resume();
    EXPECT_EQ(vexa::bounded::fileSystemsAnswer(points),
              std::vector<bool>({true, true, true, true, true}));
}
