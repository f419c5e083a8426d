#include "Engine/EncryptedVaultEngine.h"
#include "Models/DiskOperationError.h"
#include "VexaTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using vexa::test::bundleHelper;
using vexa::test::readFile;
using vexa::test::run;

namespace {

QString hdiutil()
{
    return bundleHelper(u"hdiutil"_s);
}

// The test image: 1 MiB of zeros, the blocks a holder writes, 1 MiB of zeros, a block of data.
// Every byte is written, so the zeros take space that compacting can give back.
constexpr off_t kBlock = 4096;
constexpr off_t kHeldAt = 1 << 20;
constexpr int kHeldBlocks = 64;
constexpr off_t kDataAt = kHeldAt + kHeldBlocks * kBlock + (1 << 20);

QString makeImage(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(u"disk.img"_s);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(QByteArray(kDataAt, '\0'));
    f.write(QByteArray(kBlock, 'd'));
    if (!f.flush() || ::fsync(f.handle()) != 0)
        return {};
    return path;
}

// What a holder writes into its block `index`: the index, then 'w's.
QByteArray record(int index)
{
    QByteArray block(kBlock, 'w');
    std::memcpy(block.data(), &index, sizeof index);
    return block;
}

qint64 allocatedBytes(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

// Whether the image holds what it was made with, the holder's records in their blocks when
// `written` (zeros there otherwise); zeros read the same from a hole as from a block.
::testing::AssertionResult holdsItsData(const QString& path, bool written)
{
    const QByteArray bytes = readFile(path);
    if (bytes.size() != kDataAt + kBlock)
        return ::testing::AssertionFailure() << "size " << bytes.size();
    if (bytes.left(kHeldAt) != QByteArray(kHeldAt, '\0'))
        return ::testing::AssertionFailure() << "the leading zeros changed";
    for (int i = 0; i < kHeldBlocks; ++i)
        if (bytes.mid(kHeldAt + i * kBlock, kBlock) !=
            (written ? record(i) : QByteArray(kBlock, '\0')))
            return ::testing::AssertionFailure() << "block " << i << " of the holder's was lost";
    if (bytes.mid(kDataAt) != QByteArray(kBlock, 'd'))
        return ::testing::AssertionFailure() << "the data block changed";
    return ::testing::AssertionSuccess();
}

enum class Hold { writing, reading, mapping };

// A process of the test's own, named `name`, that holds the image until it is stopped: a
// writer writes its records over and over (the first round done before it counts as started),
// a reader keeps a read-only descriptor, a mapper keeps a shared mapping and closes its
// descriptor.
class ImageHolder {
public:
    ImageHolder(const QString& image, Hold how, const char* name)
    {
        const QByteArray path = QFile::encodeName(image);
        // Made before the fork: the child allocates nothing.
        std::vector<char> block(kBlock, 'w');
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::prctl(PR_SET_NAME, name);
            const int fd = ::open(path.constData(), how == Hold::reading ? O_RDONLY : O_RDWR);
            if (fd < 0)
                ::_exit(1);
            if (how == Hold::mapping) {
                if (::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) ==
                    MAP_FAILED)
                    ::_exit(1);
                ::close(fd);
            }
            for (bool first = true;; first = false) {
                for (int i = 0; how == Hold::writing && i < kHeldBlocks; ++i) {
                    std::memcpy(block.data(), &i, sizeof i);
                    if (::pwrite(fd, block.data(), kBlock, kHeldAt + i * kBlock) != kBlock)
                        ::_exit(1);
                }
                if (first && ::write(ready[1], "r", 1) != 1)
                    ::_exit(1);
                if (how != Hold::writing)
                    ::pause();
            }
        }
        ::close(ready[1]);
        char c = 0;
        started_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~ImageHolder() { stop(); }
    ImageHolder(const ImageHolder&) = delete;
    ImageHolder& operator=(const ImageHolder&) = delete;

    bool started() const { return started_; }
    pid_t pid() const { return pid_; }
    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

private:
    pid_t pid_ = 0;
    bool started_ = false;
};

} // namespace

// Digging holes frees blocks it has just read as zeros: a write another program makes in
// between is lost. An image that any other program has open, for writing, for reading or
// through a mapping, is refused, and the holders are named (at most five, the rest counted)
// with whatever their names hold shown harmlessly; the image stays as it was. Held by nobody,
// it is compacted.
TEST(HdiutilCompact, RefusesAnImageAnotherProgramHoldsAndNamesTheHolders)
{
    struct Case {
        const char* what;
        Hold how;
        int holders;
        const char* name;
        const char* shown;
    } cases[] = {
        {"a writer", Hold::writing, 1, "vm-disk-writer", "vm-disk-writer"},
        {"a reader whose name holds control characters", Hold::reading, 1,
         "bkp\x1b]0;x\x07\\\xc2\x9b", "bkp\\x1b]0;x\\x07\\\\x9b"},
        {"a reader whose name holds a line break, a right-to-left override and a byte that is "
         "no UTF-8",
         Hold::reading, 1, "ev\n\x1b[1m\xe2\x80\xaex\xffy", "ev\\x0a\\x1b[1m\\u202ex\\xffy"},
        {"a mapping without a descriptor", Hold::mapping, 1, "mapper", "mapper"},
        {"seven readers", Hold::reading, 7, "reader", "reader"},
        {"nobody", Hold::reading, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString image = makeImage(dir);
        ASSERT_FALSE(image.isEmpty());
        std::vector<std::unique_ptr<ImageHolder>> holders;
        for (int i = 0; i < c.holders; ++i) {
            holders.push_back(std::make_unique<ImageHolder>(image, c.how, c.name));
            ASSERT_TRUE(holders.back()->started());
        }
        const qint64 before = allocatedBytes(image);
        const auto r = run(hdiutil(), {u"compact"_s, image});
        if (c.holders == 0) {
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_TRUE(r.out.startsWith("Reclaimed ")) << r.out.toStdString();
            EXPECT_LE(allocatedBytes(image), before - 2 * (1 << 20));
            EXPECT_TRUE(holdsItsData(image, false));
            continue;
        }
        std::vector<pid_t> pids;
        for (const auto& holder : holders)
            pids.push_back(holder->pid());
        std::sort(pids.begin(), pids.end());
        QByteArray named;
        for (size_t i = 0; i < pids.size() && i < 5; ++i)
            named += (i ? ", " : "") + QByteArray(c.shown) + " (PID " +
                     QByteArray::number(pids[i]) + ")";
        if (pids.size() > 5)
            named += " and " + QByteArray::number(qsizetype(pids.size() - 5)) + " more";
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, QByteArray());
        EXPECT_EQ(r.err.toStdString(),
                  ("hdiutil: " + QFile::encodeName(image) + ": the image is open in " + named +
                   "; close it before compacting\n")
                      .toStdString());
        holders.clear();
        EXPECT_GE(allocatedBytes(image), before) << "no block was freed";
        EXPECT_TRUE(holdsItsData(image, c.how == Hold::writing));
    }
}

// A program that opens the image while its zeros are being dug, just before a block it read as
// zeros is freed, waits until compacting has stopped: the block it then writes stays.
TEST(HdiutilCompact, AProgramThatOpensTheImageMidwayKeepsItsWrites)
{
    VEXA_REQUIRE_TEST_HOOKS();
    QTemporaryDir dir;
    const QString image = makeImage(dir);
    ASSERT_FALSE(image.isEmpty());
    QProcess compact;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"VEXA_TEST_HDIUTIL_HOLD_BEFORE_PUNCH"_s, u"1"_s);
    compact.setProcessEnvironment(env);
    compact.start(hdiutil(), {u"compact"_s, image});
    ASSERT_TRUE(compact.waitForStarted());
    QByteArray said;
    while (!said.contains("holding before the first hole\n") &&
           compact.state() == QProcess::Running) {
        compact.waitForReadyRead(1000);
        said += compact.readAllStandardError();
    }
    ASSERT_TRUE(said.contains("holding before the first hole\n")) << said.toStdString();

    // Block 0 is the first that compacting read as zeros and was about to free.
    const int fd = ::open(QFile::encodeName(image).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const QByteArray written = record(0);
    EXPECT_EQ(::pwrite(fd, written.constData(), kBlock, 0), kBlock);
    EXPECT_EQ(::fsync(fd), 0);
    ASSERT_TRUE(compact.waitForFinished(120000));
    ::close(fd);
    said += compact.readAllStandardError();
    EXPECT_EQ(compact.exitCode(), 1);
    EXPECT_TRUE(said.contains(": compacting stopped: ")) << said.toStdString();
    EXPECT_TRUE(said.contains(" opened the image\n")) << said.toStdString();
    EXPECT_EQ(compact.readAllStandardOutput(), QByteArray());
    EXPECT_EQ(readFile(image).left(kBlock), written);
}

namespace {

bool kernelHasDeviceMapper()
{
    return readFile(u"/proc/misc"_s).contains("device-mapper");
}

// The engine's words for a compaction that could not look into a vault, or its own error.
QString engineAnswer(const QString& vault)
{
    try {
        return EncryptedVaultEngine(hdiutil()).compactSparseImage(vault);
    } catch (const DiskOperationError& e) {
        return e.localizedDescription();
    }
}

} // namespace

// An encrypted vault can only be compacted through its opened container, which needs its
// password and device-mapper. Without them the tool does nothing and says why in its exit
// status (3: the password is needed, 4: no device-mapper) besides a sentence for people; the
// engine reads the status and never reports a success.
TEST(HdiutilCompact, AVaultItCannotLookIntoReclaimsNothingAndSaysWhyInItsStatus)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    const QString vault = dir.filePath(u"v.dmg"_s);
    const auto made =
        run(hdiutil(),
            {u"create"_s, u"-size"_s, u"64m"_s, u"-fs"_s, u"APFS"_s, u"-volname"_s, u"V"_s,
             u"-type"_s, u"UDRW"_s, u"-encryption"_s, u"AES-128"_s, u"-stdinpass"_s, vault},
            QByteArray("secret1\0", 8));
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const qint64 before = allocatedBytes(vault);
    const bool deviceMapper = kernelHasDeviceMapper();
    const QByteArray nothing = "Nothing could be reclaimed from " + QFile::encodeName(vault);
    const auto r = run(hdiutil(), {u"compact"_s, vault});
    EXPECT_EQ(r.exitCode, deviceMapper ? 3 : 4) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(nothing + ": it is encrypted")) << r.out.toStdString();
    EXPECT_EQ(allocatedBytes(vault), before);

    qputenv("LANGUAGE", "en");
    EXPECT_EQ(engineAnswer(vault),
              deviceMapper
                  ? u"Nothing was reclaimed from “v.dmg”: it is encrypted, and the space its files "
                    "no longer use can only be found with its passphrase."_s
                  : u"Nothing was reclaimed from “v.dmg”: it is encrypted, and this system "
                    "cannot open it to find the space its files no longer use (no "
                    "device-mapper)."_s);
    qunsetenv("LANGUAGE");
}
