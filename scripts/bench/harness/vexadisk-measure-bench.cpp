// Runs the disk-core measuring engines outside the test suite, for the scripts in
// scripts/bench/ that compare them with standard tools.
//   vexadisk-measure-bench speed <folder> <sampleMiB> [<stat file>]
//                                                       one speed test, figures as JSON; with
//                                                       a block device's sysfs stat file also
//                                                       the device's counters over each phase
//   vexadisk-measure-bench offsets <file> <sampleMiB>   the random phases' offsets as fio
//                                                       iologs <file>.write and <file>.read
//   vexadisk-measure-bench locks <path> <runs>          median wall times of scanLocks and of a
//                                                       bare lsof run with the same arguments
//   vexadisk-measure-bench scan <path> <runs>           each lock scan of <path> (scanLocks,
//                                                       then targetFacts) as the app runs it: its
//                                                       wall time, the most children it had at
//                                                       once, those left a second after, and its
//                                                       records or the words of its failure
//   vexadisk-measure-bench together <folder> <calls>    <calls> threads at once, each listing
//                                                       <folder> and following its links as
//                                                       the file chooser does, then scanning
//                                                       it for locks: the wall time, the most
//                                                       children of its own at once, those
//                                                       left a second after, the processes of
//                                                       this program held in all (earlier runs'
//                                                       too), and what each call told
#include "Engine/DiskBenchmarkEngine.h"
#include "Engine/DiskFolderReader.h"
#include "Engine/VolumeLockResolver.h"
#include "System/VexaProcessError.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

double millisecondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// lsof with its output read to the end through a pipe, as any caller would.
std::size_t runBareLsof(const QStringList& arguments)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<QByteArray> storage;
    std::vector<char*> argv{const_cast<char*>(detail::kLsofPath)};
    for (const QString& a : arguments)
        storage.push_back(a.toLocal8Bit());
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ::posix_spawn(&pid, detail::kLsofPath, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::size_t total = 0;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        total += static_cast<std::size_t>(n);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return total;
}

// A block device's counters (sysfs "stat": read I/Os, merges, sectors, ticks, write I/Os, ...,
// flush I/Os as the 16th field on kernels that count them).
std::vector<qint64> deviceCounters(const QString& statFile)
{
    QFile file(statFile);
    std::vector<qint64> values;
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& field : file.readAll().simplified().split(' '))
        values.push_back(field.toLongLong());
    return values;
}

// What reached the device between two readings of its counters.
QJsonObject deviceDelta(const std::vector<qint64>& before, const std::vector<qint64>& after)
{
    auto delta = [&](std::size_t i) {
        return i < before.size() && i < after.size() ? after[i] - before[i] : 0;
    };
    return {{QStringLiteral("readRequests"), delta(0)},
            {QStringLiteral("readBytes"), delta(2) * 512},
            {QStringLiteral("writeRequests"), delta(4)},
            {QStringLiteral("writeBytes"), delta(6) * 512},
            {QStringLiteral("flushes"), delta(15)}};
}

// The processes of this program's own making that have not ended: its forks (the scan's askers,
// those held in the kernel included), found as processes running this very file.
int forksRunning()
{
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid == QString::number(::getpid()) ||
            QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) != self)
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        count += status.open(QIODevice::ReadOnly) && !status.readAll().contains("State:\tZ");
    }
    return count;
}

// This process's own forks that have not ended (its askers, those held in the kernel
// included; not the tools it runs, as lsof), by their parent and program.
int ownChildrenRunning()
{
    const QByteArray self = QByteArray::number(::getpid());
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) != program)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (comm) state ppid ...", the comm may hold blanks.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        count += fields.size() > 1 && fields[0] != "Z" && fields[1] == self;
    }
    return count;
}

int usage()
{
    std::fprintf(stderr, "usage: vexadisk-measure-bench speed <folder> <sampleMiB> [<stat file>]\n"
                         "       vexadisk-measure-bench offsets <file> <sampleMiB>\n"
                         "       vexadisk-measure-bench locks <path> <runs>\n"
                         "       vexadisk-measure-bench scan <path> <runs>\n"
                         "       vexadisk-measure-bench together <folder> <calls>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const bool speed = argc >= 4 && std::strcmp(argv[1], "speed") == 0;
    if (argc != 4 && !(speed && argc == 5))
        return usage();
    if (speed) {
        // With a stat file, the device's counters at each phase's start and at the end: the
        // phases start their clocks right after announcing themselves and stop them before the
        // next one is announced.
        const QString statFile = argc == 5 ? QString::fromLocal8Bit(argv[4]) : QString();
        std::vector<std::vector<qint64>> readings;
        QString phase;
        const auto onProgress = [&](const DiskBenchmarkProgress& progress) {
            if (statFile.isEmpty() || progress.phaseEN == phase)
                return;
            phase = progress.phaseEN;
            readings.push_back(deviceCounters(statFile));
        };
        try {
            const DiskBenchmarkResult result = DiskBenchmarkEngine().runBenchmark(
                QString::fromLocal8Bit(argv[2]), QStringLiteral("bench"),
                QString::fromLocal8Bit(argv[3]).toInt(), nullptr, onProgress);
            QJsonObject json = result.toJson();
            if (!statFile.isEmpty()) {
                QJsonArray phases;
                for (std::size_t i = 1; i < readings.size(); ++i)
                    phases.append(deviceDelta(readings[i - 1], readings[i]));
                json.insert(QStringLiteral("devicePhases"), phases);
            }
            std::printf("%s\n", QJsonDocument(json).toJson(QJsonDocument::Compact).constData());
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "speed test failed: %s\n", e.what());
            return 1;
        }
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    const int number = QString::fromLocal8Bit(argv[3]).toInt();

    if (mode == QLatin1String("offsets")) {
        const int sample = detail::clampedBenchmarkSampleSize(number);
        std::vector<quint8> block(1 << 20);
        std::vector<qint64> offsets;
        detail::fillBenchmarkData(block.data(), block.size(), sample, offsets);
        const QByteArray file = path.toLocal8Bit();
        for (const char* kind : {"write", "read"}) {
            FILE* log = std::fopen((file + '.' + kind).constData(), "w");
            if (!log)
                return 1;
            std::fprintf(log, "fio version 2 iolog\n%s add\n%s open\n", file.constData(),
                         file.constData());
            for (qint64 offset : offsets)
                std::fprintf(log, "%s %s %lld 4096\n", file.constData(), kind,
                             static_cast<long long>(offset));
            if (std::strcmp(kind, "write") == 0)
                std::fprintf(log, "%s sync 0 0\n", file.constData());
            std::fprintf(log, "%s close\n", file.constData());
            std::fclose(log);
        }
        return 0;
    }
    if (mode == QLatin1String("locks") && number > 0) {
        // The two runs alternate, so that both meet the same machine load.
        const VolumeLockResolver resolver;
        const auto plan = detail::lockScanPlan(detail::standardizedLockPath(path));
        if (!plan)
            return usage();
        const QStringList* arguments = &plan->arguments;
        std::vector<double> scanTimes;
        std::vector<double> lsofTimes;
        std::size_t records = 0;
        std::size_t bytes = 0;
        for (int i = 0; i < number; ++i) {
            scanTimes.push_back(millisecondsOf([&] { records = resolver.scanLocks(path).size(); }));
            lsofTimes.push_back(millisecondsOf([&] { bytes = runBareLsof(*arguments); }));
        }
        std::printf("{\"scanMedianMs\":%.2f,\"lsofMedianMs\":%.2f,\"runs\":%d,\"records\":%zu,"
                    "\"lsofBytes\":%zu}\n",
                    median(scanTimes), median(lsofTimes), number, records, bytes);
        return 0;
    }
    if (mode == QLatin1String("together") && number > 0) {
        std::atomic<bool> done = false;
        std::atomic<int> most = 0;
        std::thread watch([&] {
            while (!done) {
                most = std::max(most.load(), ownChildrenRunning());
                ::usleep(5000);
            }
        });
        std::vector<QString> told(static_cast<std::size_t>(number));
        const double ms = millisecondsOf([&] {
            std::vector<std::thread> calls;
            for (int call = 0; call < number; ++call)
                calls.emplace_back([&, call] {
                    QString& said = told[std::size_t(call)];
                    try {
                        const DiskFolderReader::Listing listing = DiskFolderReader::read(path);
                        QList<QString> names;
                        for (const DiskFolderReader::Entry& entry : listing.entries)
                            if (entry.unresolved)
                                names.append(entry.name);
                        int silent = 0;
                        for (const DiskFolderReader::Resolved& entry :
                             DiskFolderReader::resolve(path, names))
                            silent += entry.silentFileSystem.has_value();
                        said = QStringLiteral("%1 of %2 links silent; ").arg(silent).arg(names.size());
                    } catch (const VexaProcessError& error) {
                        said = error.errorDescription() + QStringLiteral("; ");
                    }
                    try {
                        said += QStringLiteral("%1 records")
                                    .arg(VolumeLockResolver().scanLocks(path).size());
                    } catch (const VexaProcessError& error) {
                        said += error.errorDescription();
                    }
                });
            for (std::thread& call : calls)
                call.join();
        });
        done = true;
        watch.join();
        ::sleep(1);
        QJsonArray each;
        for (const QString& said : told)
            each.append(said);
        std::printf("%s\n", QJsonDocument(QJsonObject{{QStringLiteral("ms"), qRound(ms)},
                                                      {QStringLiteral("mostChildren"), most.load()},
                                                      {QStringLiteral("childrenLeft"),
                                                       ownChildrenRunning()},
                                                      {QStringLiteral("heldInAll"),
                                                       forksRunning()},
                                                      {QStringLiteral("told"), each}})
                                .toJson(QJsonDocument::Compact)
                                .constData());
        return 0;
    }
    if (mode == QLatin1String("scan") && number > 0) {
        for (int i = 0; i < number; ++i) {
            std::atomic<bool> done = false;
            std::atomic<int> most = 0;
            std::thread watch([&] {
                while (!done) {
                    most = std::max(most.load(), forksRunning());
                    ::usleep(5000);
                }
            });
            QString told;
            const double ms = millisecondsOf([&] {
                try {
                    const std::size_t records = VolumeLockResolver().scanLocks(path).size();
                    VolumeLockResolver::targetFacts(path);
                    told = QStringLiteral("%1 records").arg(records);
                } catch (const VexaProcessError& error) {
                    told = error.errorDescription();
                }
            });
            done = true;
            watch.join();
            ::sleep(1);
            std::printf("%s\n",
                        QJsonDocument(QJsonObject{{QStringLiteral("ms"), qRound(ms)},
                                                  {QStringLiteral("mostChildren"), most.load()},
                                                  {QStringLiteral("childrenLeft"), forksRunning()},
                                                  {QStringLiteral("told"), told}})
                            .toJson(QJsonDocument::Compact)
                            .constData());
            std::fflush(stdout);
        }
        return 0;
    }
    return usage();
}
