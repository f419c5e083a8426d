// What a question that waits on a file system is marked by: the file system itself. Beside a
// file system of the test's own that takes requests and never answers: run alone.
#include "FileSystemAnswers.h"
#include "VexaTestFuse.h"
#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <sys/mount.h>

namespace {

// What is still being asked is marked in the user's runtime folder: this program's own.
const QTemporaryDir kRuntime;
[[maybe_unused]] const bool kRuntimeSet = qputenv("XDG_RUNTIME_DIR", kRuntime.path().toUtf8());

} // namespace

// A file system that does not answer keeps a child held on it, and its mark. Let go of lazily
// (as a user does with a stick that hangs), with another mounted at the same folder since (a
// new stick of the same label): the new one is asked as any other and answers, whatever the
// old one's held child marks; the old one, still reached through a bind of it, is still told
// as not answering at once.
TEST(FileSystemMarks, AnotherFileSystemAtTheSameFolderIsAskedAfresh)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::TestFuse fuse;
    ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
    const std::string point = fuse.mountPoint().toStdString();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const std::string bound = elsewhere.path().toStdString();
    ASSERT_EQ(::mount(point.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0);
    const std::shared_ptr<void> unbind(nullptr,
                                       [&](void*) { ::umount2(bound.c_str(), MNT_DETACH); });

    fuse.setMode(vexa::test::TestFuse::Mode::hang);
    EXPECT_EQ(vexa::bounded::fileSystemsAnswer({point}), std::vector<bool>({false}));
    ASSERT_GE(fuse.pendingRequests(), 1);

    ASSERT_EQ(::umount2(point.c_str(), MNT_DETACH), 0);
    ASSERT_EQ(::mount("vexa-same-folder", point.c_str(), "tmpfs", 0, "size=1m"), 0);
    const std::shared_ptr<void> unmount(nullptr, [&](void*) { ::umount2(point.c_str(), 0); });
    EXPECT_EQ(vexa::bounded::fileSystemsAnswer({point}), std::vector<bool>({true}))
        << "the new file system was told by the old one's mark";
    // Only this process's own requests count: another program may look into the silent one too.
    const qint64 self = QCoreApplication::applicationPid();
    const int requests = fuse.pendingRequestsFrom(self);
    EXPECT_EQ(vexa::bounded::fileSystemsAnswer({bound}), std::vector<bool>({false}));
    EXPECT_EQ(fuse.pendingRequestsFrom(self), requests)
        << "the silent one was asked again: " << fuse.pendingAskers().toStdString();
    fuse.setMode(vexa::test::TestFuse::Mode::prompt);
}
