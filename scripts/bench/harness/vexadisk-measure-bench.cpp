// Runs the disk-core measuring engines outside the test suite, for the scripts in
// scripts/bench/ that compare them with standard tools.
//   vexadisk-measure-bench speed <folder> <sampleMiB>   one speed test, figures as JSON
//   vexadisk-measure-bench offsets <file> <sampleMiB>   the random phases' offsets as fio
//                                                       iologs <file>.write and <file>.read
//   vexadisk-measure-bench locks <path> <runs>          median wall times of scanLocks and of a
//                                                       bare lsof run with the same arguments
#include "Engine/DiskBenchmarkEngine.h"
#include "Engine/VolumeLockResolver.h"

#include <QJsonDocument>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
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

int usage()
{
    std::fprintf(stderr, "usage: vexadisk-measure-bench speed <folder> <sampleMiB>\n"
                         "       vexadisk-measure-bench offsets <file> <sampleMiB>\n"
                         "       vexadisk-measure-bench locks <path> <runs>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return usage();
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    const int number = QString::fromLocal8Bit(argv[3]).toInt();

    if (mode == QLatin1String("speed")) {
        try {
            const DiskBenchmarkResult result =
                DiskBenchmarkEngine().runBenchmark(path, QStringLiteral("bench"), number);
            std::printf("%s\n",
                        QJsonDocument(result.toJson()).toJson(QJsonDocument::Compact).constData());
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "speed test failed: %s\n", e.what());
            return 1;
        }
    }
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
        const auto arguments = detail::lockScanArguments(detail::standardizedLockPath(path));
        if (!arguments)
            return usage();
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
    return usage();
}
