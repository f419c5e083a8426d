#include "Engine/VolumeLockResolver.h"

#include "System/VexaPidfd.h"
#include "System/VexaProcessRunner.h"

#include "Utilities/VexaCollator.h"
#include "Utilities/VexaUniqueFd.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QVarLengthArray>
#include <algorithm>
#include <csignal>
#include <unistd.h>
#include <unordered_set>

namespace {

// Undoes the octal escapes (\040 and the like) of /proc/self/mountinfo.
QString unescapeMountField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return QFile::decodeName(out);
}

bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029' ||
           c == u'\v' || c == u'\f';
}

QStringView trimHorizontal(QStringView line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && (line.at(begin) == u' ' || line.at(begin) == u'\t'))
        ++begin;
    while (end > begin && (line.at(end - 1) == u' ' || line.at(end - 1) == u'\t'))
        --end;
    return line.mid(begin, end - begin);
}

// Columns separated by runs of white space; no empty columns.
using Columns = QVarLengthArray<QStringView, 16>;
Columns splitColumns(QStringView line)
{
    Columns columns;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && line.at(i).isSpace())
            ++i;
        const qsizetype start = i;
        while (i < line.size() && !line.at(i).isSpace())
            ++i;
        if (i > start)
            columns.append(line.mid(start, i - start));
    }
    return columns;
}

} // namespace

QString detail::standardizedLockPath(const QString& path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

QStringList detail::mountPoints()
{
    QStringList points;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return points;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4)
            points.append(unescapeMountField(fields.at(4)));
    }
    return points;
}

std::optional<QStringList> detail::lockScanArguments(const QString& standardizedPath)
{
    const QFileInfo info(standardizedPath);
    if (!info.exists())
        return std::nullopt;
    if (mountPoints().contains(standardizedPath))
        return QStringList{QStringLiteral("-nP"), QStringLiteral("+f"), QStringLiteral("--"),
                           standardizedPath};
    if (info.isDir())
        return QStringList{QStringLiteral("-nP"), QStringLiteral("+d"), standardizedPath};
    return QStringList{QStringLiteral("-nP"), QStringLiteral("--"), standardizedPath};
}

std::optional<QString> detail::processExecutablePath(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QByteArray link = QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(pid));
    char buffer[4096];
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
    if (n <= 0)
        return std::nullopt;
    return QString::fromUtf8(buffer, n);
}

std::vector<VolumeLockProcess> VolumeLockResolver::parseLsofOutput(const QString& output,
                                                                   const QString& defaultPath)
{
    // What the kernel says of each pid, read once per pid of this output.
    struct PidFacts {
        QString executablePath;
        std::optional<detail::ProcessStat> stat;
    };
    QHash<qint32, PidFacts> facts;
    const auto factsOf = [&](qint32 pid) -> const PidFacts& {
        auto found = facts.find(pid);
        if (found == facts.end())
            found = facts.insert(pid, {detail::processExecutablePath(pid).value_or(QString()),
                                       detail::readProcessStat(pid)});
        return *found;
    };

    std::vector<VolumeLockProcess> records;
    std::vector<bool> protectedRecord;
    // The records' identity (pid, descriptor, name) without building the id text.
    struct Key {
        qint32 pid;
        QString fileDescriptor;
        QString lockedPath;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept
        {
            return qHashMulti(0, k.pid, k.fileDescriptor, k.lockedPath);
        }
    };
    std::unordered_set<Key, KeyHash> seen;
    const QStringView text(output);
    qsizetype lineStart = 0;
    while (lineStart <= text.size()) {
        // Any line terminator ends a line; CR LF counts as one.
        qsizetype lineEnd = lineStart;
        while (lineEnd < text.size() && !isLineBreak(text.at(lineEnd)))
            ++lineEnd;
        const QStringView rawLine = text.mid(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (lineEnd < text.size() && text.at(lineEnd) == u'\r' && lineStart < text.size() &&
            text.at(lineStart) == u'\n')
            ++lineStart;

        const QStringView line = trimHorizontal(rawLine);
        if (line.isEmpty() || line.startsWith(QLatin1String("COMMAND")))
            continue;
        const Columns columns = splitColumns(line);
        if (columns.size() < 9)
            continue;
        bool ok = false;
        const qint32 pid = columns.at(1).toInt(&ok, 10);
        if (!ok)
            continue;
        QString name;
        for (qsizetype i = 8; i < columns.size(); ++i) {
            if (i > 8)
                name += QLatin1Char(' ');
            name += columns.at(i);
        }
        if (name.isEmpty())
            name = defaultPath;
        const PidFacts& known = factsOf(pid);
        VolumeLockProcess record(pid, columns.at(0).toString(), known.executablePath,
                                 columns.at(3).toString(), name, columns.at(2).toString(),
                                 known.stat ? known.stat->startTime : 0);
        if (!seen.insert(Key{pid, record.fileDescriptor, record.lockedPath}).second)
            continue;
        protectedRecord.push_back(detail::isProtectedSystemProcess(
            pid, record.processName, known.stat && known.stat->isKernelThread()));
        records.push_back(std::move(record));
    }

    // Unprotected first, then by name (case-insensitive, locale-aware); stable otherwise.
    const QCollator collator = vexaUserCollator(Qt::CaseInsensitive);
    std::vector<QCollatorSortKey> sortKeys;
    QHash<QString, std::size_t> keyOfName;
    std::vector<std::size_t> keyOfRecord(records.size());
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        order[i] = i;
        auto found = keyOfName.constFind(records[i].processName);
        if (found == keyOfName.constEnd()) {
            found = keyOfName.insert(records[i].processName, sortKeys.size());
            sortKeys.push_back(collator.sortKey(records[i].processName));
        }
        keyOfRecord[i] = *found;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (protectedRecord[a] != protectedRecord[b])
            return !protectedRecord[a];
        if (keyOfRecord[a] == keyOfRecord[b])
            return false;
        return sortKeys[keyOfRecord[a]].compare(sortKeys[keyOfRecord[b]]) < 0;
    });
    std::vector<VolumeLockProcess> sorted;
    sorted.reserve(records.size());
    for (std::size_t i : order)
        sorted.push_back(std::move(records[i]));
    return sorted;
}

std::vector<VolumeLockProcess> VolumeLockResolver::scanLocks(const QString& path) const
{
    const QString lsof = QString::fromLatin1(detail::kLsofPath);
    if (!QFileInfo(lsof).isExecutable())
        return {};
    const QString standardized = detail::standardizedLockPath(path);
    const std::optional<QStringList> arguments = detail::lockScanArguments(standardized);
    if (!arguments)
        return {};
    try {
        const VexaProcessResult result = VexaProcessRunner::run(lsof, *arguments);
        return parseLsofOutput(result.stdoutString(), standardized);
    } catch (...) {
        return {};
    }
}

bool VolumeLockResolver::seesEveryProcess()
{
    return geteuid() == 0;
}

bool VolumeLockResolver::releaseProcess(const VolumeLockProcess& process, bool force) const
{
    const qint32 pid = process.pid;
    if (pid < 2 || pid == static_cast<qint32>(::getpid()))
        return false;

    // Hold the process by a descriptor first: a pid reused after this point no longer
    // matches it, so the check below and the signal concern the same process.
    const detail::VexaUniqueFd pidfd(detail::pidfdOpen(pid));
    if (!pidfd.isOpen() && errno != ENOSYS)
        return false;

    const QString executable = detail::processExecutablePath(pid).value_or(QString());
    const auto stat = detail::readProcessStat(pid);
    const std::optional<quint64> started =
        stat ? std::optional<quint64>(stat->startTime) : std::nullopt;
    if (process.executablePath.isEmpty() && process.processStartTime == 0)
        return false; // nothing to tell the scanned process from another one
    if (!process.executablePath.isEmpty() && executable != process.executablePath)
        return false;
    if (process.processStartTime != 0 && started != process.processStartTime)
        return false;

    const int signal = force ? SIGKILL : SIGTERM;
    if (pidfd.isOpen())
        return detail::pidfdSendSignal(pidfd.get(), signal);
    return ::kill(pid, signal) == 0;
}
