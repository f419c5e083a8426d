#include "System/VexaProcessRunner.h"
#include "System/VexaProcessChild.h"
#include "VexaTestEnv.h"
#include "VexaTestFuse.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

const QString shell = QStringLiteral("/bin/sh");

// A folder of shell scripts written by the test.
class Scripts {
public:
    Scripts() { EXPECT_TRUE(dir_.isValid()); }

    // Writes `body` as an executable /bin/sh script and returns its path.
    QString script(const QString& name, const QByteArray& body)
    {
        return vexa::test::writeScript(dir_.filePath(name), body);
    }
    QString file(const QString& name, const QByteArray& content)
    {
        vexa::test::writeFile(dir_.filePath(name), content);
        return dir_.filePath(name);
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString root() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// 100 000 bytes that are not a repeating pattern of any short period.
QByteArray sampleBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>('a' + (x >> 16) % 26);
    }
    return bytes;
}

// True when this process has no child left, reaped or not.
bool noChildrenLeft()
{
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Whether process `pid` has ended (gone, or a zombie no one reaped yet), waiting a generous while
// for it.
bool endsSoon(pid_t pid)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.readAll();
        if (text.mid(text.lastIndexOf(')') + 2, 1) == "Z")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(VexaProcessRunner, ReportsExitCodesWithoutThrowing)
{
    struct Case {
        const char* command;
        qint32 expected;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -9 $$", 9}, // ended by a signal: the signal number
    };
    for (const Case& c : cases) {
        const VexaProcessResult result =
            VexaProcessRunner::run(shell, {QStringLiteral("-c"), QString::fromLatin1(c.command)});
        EXPECT_EQ(result.exitCode, c.expected) << c.command;
    }
    EXPECT_TRUE(noChildrenLeft());
}

TEST(VexaProcessRunner, SeparatesStdoutAndStderrAndPassesArgumentsVerbatim)
{
    const QString tricky = QStringLiteral("a b; $(echo no) 'q' \"d\" ü");
    const VexaProcessResult result = VexaProcessRunner::run(
        shell, {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\"; printf 'oops' >&2"),
                QStringLiteral("sh"), tricky});
    EXPECT_EQ(result.stdoutString(), tricky);
    EXPECT_EQ(result.stderrString(), QStringLiteral("oops"));
}

TEST(VexaProcessRunner, KeepsTheNewestBytesWithinTheOutputLimits)
{
    Scripts scripts;
    const QByteArray data = sampleBytes(100000);
    const QString dataPath = scripts.file(QStringLiteral("data"), data);
    const QString toStdout = QStringLiteral("cat \"$1\"");
    const QString toStderr = QStringLiteral("cat \"$1\" >&2");

    const auto err = VexaProcessRunner::run(
        shell, {QStringLiteral("-c"), toStderr, QStringLiteral("sh"), dataPath});
    EXPECT_EQ(err.stderr.size(), 32768);
    EXPECT_EQ(err.stderr, data.right(32768));

    const auto tail = VexaProcessRunner::run(
        shell, {QStringLiteral("-c"), toStdout, QStringLiteral("sh"), dataPath}, {}, {}, false);
    EXPECT_EQ(tail.stdout, data.right(32768));

    const auto full = VexaProcessRunner::run(
        shell, {QStringLiteral("-c"), toStdout, QStringLiteral("sh"), dataPath}, {}, {}, true);
    EXPECT_EQ(full.stdout, data);
}

TEST(VexaProcessRunner, ReadsBothStreamsWhileTheChildRuns)
{
    // Far more than a pipe holds on each stream, standard error first: a runner that read the
    // streams one after the other would stall the child for ever.
    Scripts scripts;
    const QByteArray data = sampleBytes(4 * 1024 * 1024);
    const QString dataPath = scripts.file(QStringLiteral("data"), data);
    const auto result = VexaProcessRunner::run(
        shell, {QStringLiteral("-c"), QStringLiteral("cat \"$1\" >&2; cat \"$1\"; cat \"$1\" >&2"),
                QStringLiteral("sh"), dataPath});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout, data);
    EXPECT_EQ(result.stderr, data.right(32768));
}

TEST(VexaProcessRunner, ChildSeesNullInputAndNoInheritedDescriptors)
{
    // A descriptor this process leaves open across exec must still not reach the child.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    const auto fds =
        VexaProcessRunner::run(QStringLiteral("/bin/ls"), {QStringLiteral("/proc/self/fd")});
    ::close(leaky);
    // ls itself holds one descriptor for the folder it lists.
    EXPECT_EQ(fds.stdoutString().split(u'\n', Qt::SkipEmptyParts),
              (QStringList{"0", "1", "2", "3"}));

    const auto input = VexaProcessRunner::run(
        shell, {QStringLiteral("-c"),
                QStringLiteral(
                    "readlink /proc/self/fd/0; if read line; then echo got; else echo eof; fi")});
    EXPECT_EQ(input.stdoutString(), QStringLiteral("/dev/null\neof\n"));
}

TEST(VexaProcessRunner, EnvironmentEntriesAddToTheCallersEnvironment)
{
    const vexa::test::ScopedEnv kept("VEXA_RUNNER_KEPT", QByteArray("kept"));
    const vexa::test::ScopedEnv replaced("VEXA_RUNNER_REPLACED", QByteArray("old"));
    const QString print = QStringLiteral(
        "printf '%s|%s|%s' \"$VEXA_RUNNER_KEPT\" \"$VEXA_RUNNER_REPLACED\" \"$VEXA_RUNNER_ADDED\"");

    const auto inherited = VexaProcessRunner::run(shell, {QStringLiteral("-c"), print});
    EXPECT_EQ(inherited.stdoutString(), QStringLiteral("kept|old|"));

    const auto merged =
        VexaProcessRunner::run(shell, {QStringLiteral("-c"), print}, {},
                               {{QStringLiteral("VEXA_RUNNER_REPLACED"), QStringLiteral("new")},
                                {QStringLiteral("VEXA_RUNNER_ADDED"), QStringLiteral("added")}});
    EXPECT_EQ(merged.stdoutString(), QStringLiteral("kept|new|added"));
}

TEST(VexaProcessRunner, RunsInTheGivenWorkingDirectory)
{
    Scripts scripts;
    const QString folder = QDir(scripts.root()).canonicalPath();
    const auto result =
        VexaProcessRunner::run(shell, {QStringLiteral("-c"), QStringLiteral("pwd -P")}, folder);
    EXPECT_EQ(result.stdoutString().trimmed(), folder);
}

TEST(VexaProcessRunner, LaunchFailuresCarryTheSystemError)
{
    Scripts scripts;
    const QString notExecutable = scripts.file(QStringLiteral("plain"), "#!/bin/sh\necho hi\n");
    struct Case {
        QString executable;
        QString workingDirectory;
        int expectedErrno;
    };
    const Case cases[] = {
        {scripts.path(QStringLiteral("missing")), {}, ENOENT},
        {notExecutable, {}, EACCES},
        {shell, scripts.path(QStringLiteral("no-such-folder")), ENOENT},
    };
    for (const Case& c : cases) {
        try {
            VexaProcessRunner::run(c.executable, {QStringLiteral("-c"), QStringLiteral("true")},
                                   c.workingDirectory);
            ADD_FAILURE() << "no error for " << c.executable.toStdString();
        } catch (const VexaProcessLaunchError& error) {
            EXPECT_EQ(error.errorCode(), c.expectedErrno) << c.executable.toStdString();
            EXPECT_EQ(error.executable(), c.executable);
            EXPECT_TRUE(error.localizedDescription().contains(c.executable));
        }
    }
    EXPECT_TRUE(noChildrenLeft());
}

// A byte that is no UTF-8 (of a path) goes to the child and comes back as itself: in the
// arguments as the lone surrogate that stands for it, in the output texts as that surrogate.
TEST(VexaProcessRunner, BytesThatAreNoUtf8GoAndComeBackAsThemselves)
{
    const auto result = VexaProcessRunner::run(
        shell, {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$0\"; printf '\\303' >&2"),
                QStringLiteral("a") + QChar(char16_t(0xDCFF)) + QStringLiteral("b")});
    EXPECT_EQ(result.stdout, QByteArray("a\xff"
                                        "b"));
    EXPECT_EQ(result.stdoutString(),
              QStringLiteral("a") + QChar(char16_t(0xDCFF)) + QStringLiteral("b"));
    EXPECT_EQ(result.stderrString(), QString(QChar(char16_t(0xDCC3))));
}

// Standard error comes line by line as each line is whole, whatever pieces it is written in;
// the last line also without its line break. Standard output is no part of it.
TEST(VexaProcessRunner, OnErrorLineReceivesEachWholeLineOfStandardError)
{
    QList<QByteArray> lines;
    const auto result = VexaProcessRunner::run(
        shell,
        {QStringLiteral("-c"),
         QStringLiteral("printf 'ei' >&2; sleep 0.2; printf 'ns\nzwei\n\nout\n' >&2; "
                        "echo stdout; sleep 0.2; printf '\\377 drei' >&2")},
        {}, {}, true, nullptr, {}, [&](const QByteArray& line) { lines << line; });
    EXPECT_EQ(lines, (QList<QByteArray>{"eins", "zwei", "", "out", "\xff drei"}));
    EXPECT_EQ(result.stdout, QByteArray("stdout\n"));
    EXPECT_EQ(result.stderr, QByteArray("eins\nzwei\n\nout\n\xff drei"));
}

// A stop, by hand or by the deadline, ends what the child started in its process group too, also
// a child and a helper that ignore the terminate request; what the child wrote before it ended
// reaches the line callback.
TEST(VexaProcessRunner, AStopEndsTheChildsWholeProcessGroup)
{
    Scripts scripts;
    const QString pidFile = scripts.path(QStringLiteral("helper.pid"));
    const struct {
        const char* what;
        const char* command;
        bool byDeadline;
    } cases[] = {
        {"a helper that sleeps, stopped by hand",
         "sleep 300 & echo $! > \"$1\"; echo started >&2; wait", false},
        {"a helper that ignores the request, stopped by the deadline",
         "trap '' TERM; sleep 300 & echo $! > \"$1\"; echo started >&2; wait", true},
        {"a child that says its last word when asked to stop",
         "trap 'echo said its last >&2; exit 1' TERM; sleep 300 & echo $! > \"$1\"; "
         "echo started >&2; wait",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(pidFile);
        VexaProcessCancellation token;
        if (c.byDeadline)
            token.setDeadline(500);
        QList<QByteArray> lines;
        std::thread canceller;
        try {
            VexaProcessRunner::run(
                shell,
                {QStringLiteral("-c"), QString::fromUtf8(c.command), QStringLiteral("sh"), pidFile},
                {}, {}, true, &token, {}, [&](const QByteArray& line) {
                    lines << line;
                    if (line == "started" && !c.byDeadline)
                        canceller = std::thread([&] { token.cancel(); });
                });
            ADD_FAILURE() << "not stopped";
        } catch (const VexaProcessError& error) {
            EXPECT_EQ(error.kind(), VexaProcessError::Kind::cancelled);
        }
        if (canceller.joinable())
            canceller.join();
        EXPECT_TRUE(noChildrenLeft());
        QFile file(pidFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const pid_t helper = file.readAll().trimmed().toInt();
        ASSERT_GT(helper, 0);
        const bool ended = endsSoon(helper);
        if (!ended)
            ::kill(helper, SIGKILL);
        EXPECT_TRUE(ended) << "the helper outlived the stop";
        EXPECT_TRUE(lines.contains("started"));
        if (QByteArray(c.command).contains("last"))
            EXPECT_TRUE(lines.contains("said its last")) << lines.join('|').toStdString();
    }
}

TEST(VexaProcessRunner, OnOutputReceivesValidChunksOfBothStreams)
{
    // Each write waits for the previous one to be read, so the chunks arrive one by one.
    QStringList chunks;
    const auto result = VexaProcessRunner::run(
        shell,
        {QStringLiteral("-c"),
         QStringLiteral("printf 'eins\\n'; sleep 0.2; printf 'zwei\\n' >&2; sleep 0.2; "
                        "printf '\\377\\n'; sleep 0.2; printf 'drei\\n'")},
        {}, {}, true, nullptr, [&](const QString& chunk) { chunks << chunk; });
    EXPECT_EQ(chunks, (QStringList{"eins\n", "zwei\n", "drei\n"}));
    // The invalid chunk is still part of the output.
    EXPECT_EQ(result.stdout, QByteArray("eins\n\xff\ndrei\n"));
}

TEST(VexaProcessRunner, ErrorFromOnOutputLeavesNoChildBehind)
{
    EXPECT_THROW(VexaProcessRunner::run(
                     shell, {QStringLiteral("-c"), QStringLiteral("echo first; exec sleep 300")},
                     {}, {}, true, nullptr,
                     [](const QString&) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_TRUE(noChildrenLeft());
}

TEST(VexaProcessRunner, TokenCancelledBeforehandStartsNothing)
{
    Scripts scripts;
    const QString marker = scripts.path(QStringLiteral("ran"));
    VexaProcessCancellation token;
    token.cancel();
    token.cancel(); // harmless
    EXPECT_TRUE(token.isCancelled());
    try {
        VexaProcessRunner::run(
            shell,
            {QStringLiteral("-c"), QStringLiteral("touch \"$1\""), QStringLiteral("sh"), marker},
            {}, {}, true, &token);
        ADD_FAILURE() << "not cancelled";
    } catch (const VexaProcessError& error) {
        EXPECT_EQ(error.kind(), VexaProcessError::Kind::cancelled);
    }
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(VexaProcessRunner, CancelFromAnotherThreadEndsTheRun)
{
    // The first case is the child itself sleeping; in the second the shell waits on a sleep it
    // started, which keeps the output pipes open after the shell has been terminated.
    Scripts scripts;
    const QString pidFile = scripts.path(QStringLiteral("sleeper.pid"));
    const QString commands[] = {
        QStringLiteral("echo started; exec sleep 300"),
        QStringLiteral("sleep 300 & echo $! > \"$1\"; echo started; wait"),
    };
    for (const QString& command : commands) {
        VexaProcessCancellation token;
        std::promise<void> started;
        std::atomic<bool> signalled = false;
        std::thread canceller;
        const auto begin = std::chrono::steady_clock::now();
        try {
            VexaProcessRunner::run(shell,
                                   {QStringLiteral("-c"), command, QStringLiteral("sh"), pidFile},
                                   {}, {}, true, &token, [&](const QString&) {
                                       if (!signalled.exchange(true))
                                           canceller = std::thread([&] { token.cancel(); });
                                   });
            ADD_FAILURE() << "not cancelled: " << command.toStdString();
        } catch (const VexaProcessError& error) {
            EXPECT_EQ(error.kind(), VexaProcessError::Kind::cancelled);
        }
        if (canceller.joinable())
            canceller.join();
        // Far below the sleep: the run did not wait for it.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(120))
            << command.toStdString();
        EXPECT_TRUE(noChildrenLeft());
    }
    QFile file(pidFile);
    if (file.open(QIODevice::ReadOnly)) {
        const pid_t sleeper = file.readAll().trimmed().toInt();
        if (sleeper > 0)
            ::kill(sleeper, SIGKILL);
    }
}

TEST(VexaProcessRunner, TokenAttachedAfterCancelTerminatesTheChildAtOnce)
{
    // A cancel that lands between the runner's start check and the launch: the token already
    // says cancelled when the fresh child is attached.
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("300"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    auto child = std::make_shared<detail::VexaProcessChild>(pid);

    VexaProcessCancellation token;
    token.cancel();
    token.attach(child);

    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    child->markEnded();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(VexaProcessRunner, CancelAfterTheRunDoesNothing)
{
    VexaProcessCancellation token;
    const auto result = VexaProcessRunner::run(
        shell, {QStringLiteral("-c"), QStringLiteral("echo done")}, {}, {}, true, &token);
    EXPECT_EQ(result.stdoutString(), QStringLiteral("done\n"));
    token.cancel(); // the child is gone: nothing to signal
    EXPECT_TRUE(token.isCancelled());
    EXPECT_THROW(VexaProcessRunner::run(shell, {QStringLiteral("-c"), QStringLiteral("true")}, {},
                                        {}, true, &token),
                 VexaProcessError);
}

TEST(VexaProcessRunner, RunsFromSeveralThreadsAtOnce)
{
    constexpr int threads = 8;
    std::vector<std::future<QString>> results;
    for (int i = 0; i < threads; ++i) {
        results.push_back(std::async(std::launch::async, [i] {
            return VexaProcessRunner::run(
                       shell, {QStringLiteral("-c"), QStringLiteral("sleep 0.1; echo %1").arg(i)})
                .stdoutString();
        }));
    }
    for (int i = 0; i < threads; ++i)
        EXPECT_EQ(results[i].get(), QStringLiteral("%1\n").arg(i));
    EXPECT_TRUE(noChildrenLeft());
}

TEST(VexaProcessRunner, ATokensDeadlineEndsTheRunWhateverTheChildDoes)
{
    // A child that sleeps ends on the terminate request; one that ignores it is killed.
    const QString commands[] = {
        QStringLiteral("exec sleep 300"),
        QStringLiteral("trap '' TERM; exec sleep 300"),
    };
    for (const QString& command : commands) {
        SCOPED_TRACE(command.toStdString());
        VexaProcessCancellation token;
        token.setDeadline(200);
        EXPECT_FALSE(token.isCancelled());
        try {
            VexaProcessRunner::run(shell, {QStringLiteral("-c"), command}, {}, {}, true, &token);
            ADD_FAILURE() << "not stopped by the deadline";
        } catch (const VexaProcessError& error) {
            EXPECT_EQ(error.kind(), VexaProcessError::Kind::cancelled);
        }
        EXPECT_TRUE(token.isCancelled());
        EXPECT_TRUE(token.hasTimedOut());
        EXPECT_TRUE(noChildrenLeft());
    }
    // Cancelled by hand, a token has not timed out.
    VexaProcessCancellation token;
    token.setDeadline(60000);
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_FALSE(token.hasTimedOut());
}

// The thread's token ends a run whether the call passes no token or one of its own (a tool's
// own time limit), and only runs on that thread and inside its scope.
TEST(VexaProcessRunner, TheThreadsTokenEndsRunsBesideTheirOwnToken)
{
    for (const bool ownToken : {false, true}) {
        SCOPED_TRACE(ownToken ? "with its own token" : "without a token");
        VexaProcessCancellation outer;
        VexaProcessCancellation own;
        own.setDeadline(600000);
        {
            const VexaProcessCancellationScope scope(&outer);
            EXPECT_EQ(VexaProcessCancellationScope::current(), &outer);
            std::thread stopper([&outer] {
                EXPECT_EQ(VexaProcessCancellationScope::current(), nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                outer.cancel();
            });
            try {
                VexaProcessRunner::run(shell,
                                       {QStringLiteral("-c"), QStringLiteral("exec sleep 300")}, {},
                                       {}, true, ownToken ? &own : nullptr);
                ADD_FAILURE() << "not stopped by the thread's token";
            } catch (const VexaProcessError& error) {
                EXPECT_EQ(error.kind(), VexaProcessError::Kind::cancelled);
            }
            stopper.join();
            EXPECT_FALSE(own.isCancelled()) << "the call's own token is left as it was";
        }
        EXPECT_EQ(VexaProcessCancellationScope::current(), nullptr);
        // Outside the scope the cancelled token stops nothing.
        EXPECT_EQ(
            VexaProcessRunner::run(shell, {QStringLiteral("-c"), QStringLiteral("echo ok")}).stdout,
            QByteArray("ok\n"));
        EXPECT_TRUE(noChildrenLeft());
    }
}

// A token a signal handler cancels (the command-line tool's Ctrl-C where no thread can be had to
// take its signals) ends the run as cancel() does: the child is asked to end, the run throws
// `cancelled`, and the token has not timed out.
TEST(VexaProcessRunner, ATokenCancelledFromASignalHandlerEndsTheRun)
{
    static std::atomic<VexaProcessCancellation*> handled{nullptr};
    VexaProcessCancellation token;
    handled = &token;
    struct sigaction handler {
    }, before{};
    handler.sa_handler = [](int) {
        if (VexaProcessCancellation* t = handled.load())
            t->cancelFromSignalHandler();
    };
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &before), 0);
    std::thread signaller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(::getpid(), SIGUSR1);
    });
    try {
        VexaProcessRunner::run(shell, {QStringLiteral("-c"), QStringLiteral("exec sleep 300")}, {},
                               {}, true, &token);
        ADD_FAILURE() << "not stopped by the signal";
    } catch (const VexaProcessError& error) {
        EXPECT_EQ(error.kind(), VexaProcessError::Kind::cancelled);
    }
    signaller.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    handled = nullptr;
    EXPECT_TRUE(token.isCancelled());
    EXPECT_FALSE(token.hasTimedOut());
    EXPECT_TRUE(noChildrenLeft());
}

// A child held in the kernel (on a file system that took its request and never answers) is
// given up on a while after a cancel. With no thread to be had to wait for it (a user with no
// process to spare), the run still ends: the child is not waited for, but left to be reaped once
// it ends. Run by a process of the test's own under such a user, which says by its status how its
// run ended; the test waits for it no longer than the file system is kept hung.
TEST(VexaProcessRunnerBesideAHungFileSystem, AStuckChildIsNotWaitedForWithNoThreadToBeHad)
{
    VEXA_REQUIRE_ROOT();
    // Where a user of no rights of its own reaches the file system.
    QTemporaryDir folder(QStringLiteral("/var/tmp/vexa-runner-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    vexa::test::TestFuse fuse(QStringLiteral("testfs"), folder.path());
    ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(fuse.mountPoint()).path()).constData(), 0755), 0);
    fuse.setMode(vexa::test::TestFuse::Mode::hang);
    const QString held = fuse.mountPoint() + QStringLiteral("/held");

    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
        // A user of no other process: this one, and room for one more (the tool), no thread.
        constexpr uid_t kUser = 4747;
        if (::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0)
            ::_exit(10);
        const rlimit two = {2, 2};
        if (::setrlimit(RLIMIT_NPROC, &two) != 0)
            ::_exit(11);
        VexaProcessCancellation token;
        token.setDeadline(100);
        try {
            VexaProcessRunner::run(QStringLiteral("/usr/bin/stat"), {held}, {}, {}, true, &token);
            ::_exit(12);
        } catch (const VexaProcessError& error) {
            ::_exit(error.kind() == VexaProcessError::Kind::cancelled ? 0 : 13);
        } catch (...) {
            ::_exit(14);
        }
    }
    int status = 0;
    const bool ended =
        vexa::test::waitUntil([&] { return ::waitpid(runner, &status, WNOHANG) == runner; }, 60000);
    EXPECT_GE(fuse.pendingRequests(), 1) << "the tool was not held by the file system";
    fuse.setMode(vexa::test::TestFuse::Mode::prompt);
    if (!ended)
        ::waitpid(runner, &status, 0);
    EXPECT_TRUE(ended) << "the run waited for its stuck child";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10, 11: the user; 12: not stopped; 13, 14: another "
                                         "error";
}
