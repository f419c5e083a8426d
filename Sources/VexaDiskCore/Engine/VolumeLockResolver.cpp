#include "Engine/VolumeLockResolver.h"

#include "BoundedChild.h"
#include "FileSystemAnswers.h"
#include "LoopDevices.h"
#include "MountInUse.h"
#include "MountInfo.h"
#include "ProcessHolders.h"
#include "ProcessVisibility.h"

#include "Localization/VexaText.h"
#include "System/VexaPidfd.h"
#include "System/VexaProcessRunner.h"

#include "Utilities/VexaCollator.h"
#include "Utilities/VexaPathBytes.h"
#include "Utilities/VexaPropertyList.h"
#include "Utilities/VexaShownText.h"
#include "Utilities/VexaUniqueFd.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QVarLengthArray>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <unordered_set>

namespace {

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

// A path the kernel gave as bytes, every byte kept (VexaPathBytes.h).
QString pathOf(const std::string& bytes)
{
    return detail::decodeUtf8Losslessly(bytes.data(), qsizetype(bytes.size()));
}

// What the kernel says of the file at `path`, read by its own bytes; nothing when there is none.
std::optional<struct stat> statOf(const QString& path)
{
    struct stat st {};
    if (::stat(detail::encodeUtf8Losslessly(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

// The target of the link `link` as bytes; empty when it cannot be read.
QByteArray linkTarget(const QByteArray& link)
{
    char buffer[4096];
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

// The link in /proc that names the file lsof lists for `pid` as `descriptor` (a number, the
// working directory, the root directory or the program); empty for anything else.
QByteArray procLinkOf(qint32 pid, const QString& descriptor)
{
    const QByteArray base = "/proc/" + QByteArray::number(pid) + '/';
    bool number = false;
    descriptor.toUInt(&number);
    if (number)
        return base + "fd/" + descriptor.toLatin1();
    if (descriptor == QLatin1String("cwd"))
        return base + "cwd";
    if (descriptor == QLatin1String("rtd"))
        return base + "root";
    if (descriptor == QLatin1String("txt"))
        return base + "exe";
    return {};
}

} // namespace

QByteArray detail::lsofTextBytes(const QByteArray& text, bool caretForms)
{
    const auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        const char next = i + 1 < text.size() ? text.at(i + 1) : '\0';
        if (c == '\\' && next == 'x' && i + 3 < text.size() && hex(text.at(i + 2)) >= 0 &&
            hex(text.at(i + 3)) >= 0) {
            bytes += char(hex(text.at(i + 2)) * 16 + hex(text.at(i + 3)));
            i += 3;
        } else if (c == '\\' && next && QByteArrayView("\\bfnrt").contains(next)) {
            bytes += "\\\b\f\n\r\t"[QByteArrayView("\\bfnrt").indexOf(next)];
            ++i;
        } else if (caretForms && c == '^' && ((next >= '@' && next <= '_') || next == '?')) {
            bytes += char(next ^ 0x40);
            ++i;
        } else {
            bytes += c;
        }
    }
    return bytes;
}

QString detail::standardizedLockPath(const QString& path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

QList<detail::MountEntry> detail::mountEntries()
{
    QList<MountEntry> entries;
    for (const vexa::mounts::Entry& entry : vexa::mounts::read())
        entries.append({pathOf(entry.mountPoint), pathOf(entry.source), entry.device});
    return entries;
}

QStringList detail::mountPoints()
{
    QStringList points;
    for (const MountEntry& entry : mountEntries())
        points.append(entry.point);
    return points;
}

QString detail::fileSystemMountPoint(const QString& realPath, const QStringList& points)
{
    std::vector<vexa::mounts::Entry> table(size_t(points.size()));
    for (qsizetype i = 0; i < points.size(); ++i)
        table[size_t(i)].mountPoint = encodeUtf8Losslessly(points.at(i)).toStdString();
    const vexa::mounts::Entry* found =
        vexa::mounts::fileSystemAt(table, encodeUtf8Losslessly(realPath).toStdString());
    return found ? points.at(found - table.data()) : QStringLiteral("/");
}

std::optional<detail::LockScanPlan> detail::lockScanPlan(const QString& standardizedPath)
{
    const std::optional<struct stat> info = statOf(standardizedPath);
    if (!info)
        return std::nullopt;
    const QString fields = QLatin1String(kLsofFields);
    const QStringList points = mountPoints();
    if (points.contains(standardizedPath))
        return LockScanPlan{{QStringLiteral("-nP"), fields, QStringLiteral("+f"),
                             QStringLiteral("--"), standardizedPath},
                            {}};
    if (S_ISDIR(info->st_mode)) {
        // lsof names files by their real path: the tree is the folder's, links resolved.
        const QString canonical = vexaCanonicalPath(standardizedPath);
        const QString real = canonical.isEmpty() ? standardizedPath : canonical;
        const QString fileSystem = fileSystemMountPoint(real, points);
        QStringList arguments{QStringLiteral("-nP"), fields, QStringLiteral("+f"),
                              QStringLiteral("--"), fileSystem};
        // File systems mounted inside the folder belong to its tree as well.
        for (const QString& point : points)
            if (point.startsWith(real + QLatin1Char('/')) && !arguments.contains(point))
                arguments.append(point);
        return LockScanPlan{arguments, real};
    }
    return LockScanPlan{{QStringLiteral("-nP"), fields, QStringLiteral("--"), standardizedPath},
                        {}};
}

std::optional<QString> detail::processExecutablePath(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QByteArray target = linkTarget("/proc/" + QByteArray::number(pid) + "/exe");
    if (target.isEmpty())
        return std::nullopt;
    return decodeUtf8Losslessly(target.constData(), target.size());
}

namespace {

// The records of one lsof run: what the kernel says of each pid read once, duplicates dropped,
// then sorted: unprotected first, then by name (case-insensitive, locale-aware), stable
// otherwise.
class RecordCollector {
public:
    // `wholeName`: the name is read from /proc (lsof's command text only when /proc has gone).
    void add(qint32 pid, const QString& lsofCommand, const QString& fileDescriptor,
             const QString& name, const QString& user, bool wholeName)
    {
        const PidFacts& known = factsOf(pid, lsofCommand, wholeName);
        VolumeLockProcess record(pid, known.name, known.executablePath, fileDescriptor, name, user,
                                 known.stat ? known.stat->startTime : 0);
        if (!seen.insert(Key{pid, record.fileDescriptor, record.lockedPath}).second)
            return;
        protectedRecord.push_back(detail::isProtectedSystemProcess(
            pid, record.processName, known.stat && known.stat->isKernelThread()));
        records.push_back(std::move(record));
    }

    std::vector<VolumeLockProcess> sorted()
    {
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
        std::vector<VolumeLockProcess> out;
        out.reserve(records.size());
        for (std::size_t i : order)
            out.push_back(std::move(records[i]));
        return out;
    }

private:
    struct PidFacts {
        QString name;
        QString executablePath;
        std::optional<detail::ProcessStat> stat;
    };
    const PidFacts& factsOf(qint32 pid, const QString& lsofCommand, bool wholeName)
    {
        auto found = facts.find(pid);
        if (found == facts.end()) {
            PidFacts f{lsofCommand, detail::processExecutablePath(pid).value_or(QString()),
                       detail::readProcessStat(pid)};
            if (wholeName)
                f.name = detail::processCommandName(pid, f.executablePath).value_or(lsofCommand);
            found = facts.insert(pid, std::move(f));
        }
        return *found;
    }

    QHash<qint32, PidFacts> facts;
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
};

} // namespace

std::optional<QString> detail::processCommandName(qint32 pid, const QString& executablePath)
{
    if (pid <= 0)
        return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray comm = file.read(64);
    if (comm.endsWith('\n'))
        comm.chop(1);
    if (comm.isEmpty())
        return std::nullopt;
    // The kernel keeps 15 bytes of the name; the executable's file name is the whole of it.
    constexpr qsizetype kKernelNameBytes = 15;
    if (comm.size() == kKernelNameBytes && !executablePath.isEmpty()) {
        QString file = executablePath.section(QLatin1Char('/'), -1);
        if (file.endsWith(QLatin1String(" (deleted)")))
            file.chop(10);
        if (encodeUtf8Losslessly(file).startsWith(comm))
            return file;
    }
    return decodeUtf8Losslessly(comm.constData(), comm.size());
}

std::vector<VolumeLockProcess> VolumeLockResolver::parseLsofOutput(const QString& output,
                                                                   const QString& defaultPath)
{
    RecordCollector collector;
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
        collector.add(pid, columns.at(0).toString(), columns.at(3).toString(), name,
                      columns.at(2).toString(), false);
    }
    return collector.sorted();
}

std::vector<VolumeLockProcess> VolumeLockResolver::parseLsofFields(const QByteArray& output,
                                                                   const QString& defaultPath,
                                                                   const QString& under)
{
    RecordCollector collector;
    qint32 pid = -1;
    QString command, user;
    struct File {
        bool open = false;
        QString descriptor, access;
        QByteArray name;
    } file;
    const QByteArray underBytes = detail::encodeUtf8Losslessly(under);
    const auto keep = [&](const QByteArray& name) {
        if (under.isEmpty())
            return true;
        if (underBytes == "/")
            return name.startsWith('/');
        return name == underBytes ||
               (name.startsWith(underBytes) && name.at(underBytes.size()) == '/');
    };
    const auto finishFile = [&] {
        QByteArray bytes = detail::lsofTextBytes(file.name);
        // A caret of the name's own reads the same as one that starts lsof's form of a control
        // character: the kernel's link to the file tells which it is while the file is held.
        if (file.name.contains('^') && pid > 0) {
            const QByteArray withCarets = detail::lsofTextBytes(file.name, false);
            if (withCarets != bytes && linkTarget(procLinkOf(pid, file.descriptor)) == withCarets)
                bytes = withCarets;
        }
        if (file.open && pid > 0 && keep(bytes)) {
            const QString name =
                bytes.isEmpty() ? defaultPath
                                : detail::decodeUtf8Losslessly(bytes.constData(), bytes.size());
            const QString descriptor =
                file.descriptor + (file.access.trimmed().isEmpty() ? QString() : file.access);
            collector.add(pid, command, descriptor, name, user, true);
        }
        file = {};
    };
    qsizetype at = 0;
    while (at < output.size()) {
        // Sets end with a line break before the next field.
        while (at < output.size() && output.at(at) == '\n')
            ++at;
        if (at >= output.size())
            break;
        qsizetype end = output.indexOf('\0', at);
        if (end < 0)
            end = output.size();
        const char id = output.at(at);
        const QByteArray value = output.mid(at + 1, end - at - 1);
        at = end + 1;
        switch (id) {
        case 'p': {
            finishFile();
            bool ok = false;
            pid = value.toInt(&ok);
            if (!ok)
                pid = -1;
            command.clear();
            user.clear();
            break;
        }
        case 'c': {
            const QByteArray bytes = detail::lsofTextBytes(value);
            command = detail::decodeUtf8Losslessly(bytes.constData(), bytes.size());
            break;
        }
        case 'L':
            user = QString::fromUtf8(value);
            break;
        case 'f':
            finishFile();
            file.open = true;
            file.descriptor = QString::fromUtf8(value);
            break;
        case 'a':
            file.access = QString::fromUtf8(value);
            break;
        case 'n':
            file.name = value;
            break;
        default:
            break;
        }
    }
    finishFile();
    return collector.sorted();
}

namespace {

// Whether `path` lies inside the folder `folder`, not the folder itself.
bool liesBelow(const QString& path, const QString& folder)
{
    if (folder == QLatin1String("/"))
        return path.size() > 1 && path.startsWith(QLatin1Char('/'));
    return path.startsWith(folder + QLatin1Char('/'));
}

// How long the file systems of a lock scan are given in all: asked a few at a time, any number
// of them that do not answer leave the scan's tools their time within the app's limit.
constexpr int kMountViewTotalMs = 2 * vexa::bounded::kFileSystemAnswerMs;

// The file systems could not be asked at all: no child could be started (out of descriptors or
// processes). Never told as a file system that does not answer.
VexaProcessError cannotAskError(int error)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    return VexaProcessError::nonZeroExit(
        0, vexaText(QStringLiteral("Cannot ask whether the file systems answer: %1.").arg(reason),
                    QStringLiteral("Dosya sistemlerinin yanıt verip vermediği sorulamıyor: %1.")
                        .arg(reason)));
}

// What `question` gives; a question that could not be asked at all (no child could be started
// to ask it) throws cannotAskError.
template <class Question> auto askedOrCannotAsk(Question&& question)
{
    try {
        return question();
    } catch (const vexa::bounded::CannotAsk& failure) {
        throw cannotAskError(failure.error);
    }
}

// The file system at `point` was not reached in the time the scan gives its file systems (too
// many others do not answer): nothing is known of it, which is not "does not answer".
VexaProcessError notAskedError(const QString& point)
{
    return VexaProcessError::nonZeroExit(
        0, vexaText(QStringLiteral("The file system at %1 was not asked whether it answers: too "
                                   "many others do not answer.")
                        .arg(point),
                    QStringLiteral("%1 konumundaki dosya sistemine yanıt verip vermediği "
                                   "sorulmadı: yanıt vermeyen başka çok sayıda dosya sistemi var.")
                        .arg(point)));
}

// The mount table as a lock scan of `target` sees it: every mount point, and those whose file
// systems do not answer now. Asked are the file systems answered from afar and every one
// mounted below such a one (the way there passes through it); each is judged by its own
// answer, a few side by side, within kMountViewTotalMs whatever their number. The target's own
// file system and those on its way are asked first, so that however many others do not
// answer, its own is asked. One still held on a question from an earlier scan is not asked
// again.
struct MountView {
    QList<detail::MountEntry> entries;
    QStringList points;
    QStringList silent;
    // Not reached in time: their files are not looked at either, and a target there is not
    // scanned.
    QStringList notAsked;
    // Those answered from afar and those mounted below them: the ones asked.
    QStringList afar;

    // The mount point of the file system `path` lies on, by its path (links are not followed:
    // that would ask the file systems on the way).
    QString fileSystemOf(const QString& path) const
    {
        return detail::fileSystemMountPoint(path, points);
    }
    // The silent file system `path` lies on itself; empty when its own answers.
    QString silentHolderOf(const QString& path) const
    {
        const QString point = fileSystemOf(path);
        return silent.contains(point) ? point : QString();
    }
    // The file system `path` lies on when it was not asked; empty when it was.
    QString unaskedHolderOf(const QString& path) const
    {
        const QString point = fileSystemOf(path);
        return notAsked.contains(point) ? point : QString();
    }
    // What lsof leaves unasked (-e).
    QStringList exempt() const { return silent + notAsked; }
};

// Whether the file systems mounted at `asked` answer, each asked once, marked and bounded, the
// target's way first: its own file system and those mounted on its path (those the bound keeps
// room for). `asked` is put in that order; what each told, in the same order.
std::vector<vexa::bounded::Told> askTargetsWayFirst(QStringList& asked, const QString& target)
{
    const auto onTheWay = [&](const QString& point) {
        return point == target || point == QLatin1String("/") || liesBelow(target, point);
    };
    std::stable_partition(asked.begin(), asked.end(), onTheWay);
    std::vector<std::string> askedBytes;
    std::size_t leading = 0;
    for (const QString& point : asked) {
        askedBytes.push_back(detail::encodeUtf8Losslessly(point).toStdString());
        leading += onTheWay(point) ? 1 : 0;
    }
    return vexa::bounded::fileSystemsTold(askedBytes, vexa::bounded::kFileSystemAnswerMs,
                                          kMountViewTotalMs, leading);
}

MountView mountView(const QString& target)
{
    MountView view;
    QStringList afar;
    for (const vexa::mounts::Entry& entry : vexa::mounts::read()) {
        const QString point = pathOf(entry.mountPoint);
        view.entries.append({point, pathOf(entry.source), entry.device});
        if (!view.points.contains(point))
            view.points.append(point);
        if (vexa::bounded::answeredFromAfar(entry.fsType) && !afar.contains(point))
            afar.append(point);
    }
    QStringList asked;
    for (const QString& point : view.points)
        if (afar.contains(point) || std::any_of(afar.cbegin(), afar.cend(), [&](const QString& a) {
                return liesBelow(point, a);
            }))
            asked.append(point);
    const std::vector<vexa::bounded::Told> told = askTargetsWayFirst(asked, target);
    view.afar = asked;
    for (qsizetype i = 0; i < asked.size(); ++i) {
        switch (told[std::size_t(i)].kind) {
        case vexa::bounded::Told::Kind::answered:
            break;
        case vexa::bounded::Told::Kind::cannotAsk:
            throw cannotAskError(told[std::size_t(i)].error);
        case vexa::bounded::Told::Kind::notAsked:
            view.notAsked.append(asked.at(i));
            break;
        default:
            view.silent.append(asked.at(i));
            break;
        }
    }
    return view;
}

// The file system that kept lsof waiting past its time, when the scan's `view` was taken
// before: one that fell silent since, or one the view did not ask (it asks only those answered
// from afar and those mounted below them). Those the view found silent were exempted from
// lsof's look and are not asked again; the others are asked as the view's were (marked,
// bounded), the target's way first. The first that does not answer, in that order; when every
// one answers, the first the view found silent; empty when there is none.
QString silentSince(const MountView& view, const QString& target)
{
    QStringList asked;
    for (const QString& point : view.points)
        if (!view.exempt().contains(point))
            asked.append(point);
    const std::vector<vexa::bounded::Told> told = askTargetsWayFirst(asked, target);
    for (qsizetype i = 0; i < asked.size(); ++i)
        if (told[std::size_t(i)].kind == vexa::bounded::Told::Kind::noAnswer ||
            told[std::size_t(i)].kind == vexa::bounded::Told::Kind::ended)
            return asked.at(i);
    // Every other one answers: lsof was held by one already known to be silent, which its
    // exemption (by the path's text) does not keep it from reaching every way (a mount below
    // it, a process's file named otherwise).
    return view.silent.isEmpty() ? QString() : view.silent.first();
}

// The places where the target may be held, as lsof names them: the target itself, the file
// system it lies on, a file system mounted in its tree, or another mount of its file system (by
// its device, whichever node or name it was mounted through), here or in another mount namespace
// (the names lsof reads of a process there are that namespace's paths).
QStringList targetPlaces(const MountView& view, const QString& target, const QString& real)
{
    const QString own = view.fileSystemOf(real);
    std::optional<dev_t> ownDevice; // of the mount on top at that point
    for (const detail::MountEntry& entry : view.entries)
        if (entry.point == own)
            ownDevice = entry.device;
    QStringList places{target, real, own};
    for (const detail::MountEntry& entry : view.entries)
        if (liesBelow(entry.point, real) || (ownDevice && entry.device == *ownDevice))
            places.append(entry.point);
    if (ownDevice)
        for (const vexa::mounts::Namespace& ns : vexa::mounts::otherNamespaces())
            for (const vexa::mounts::Entry& entry : vexa::mounts::read(std::to_string(ns.pid)))
                if (entry.device == *ownDevice)
                    places.append(pathOf(entry.mountPoint));
    return places;
}

// The silent file system whose exemption from lsof's look (-e, which lsof applies to every
// path that begins with its text) would also reach one of the target's `places` (targetPlaces)
// on a file system that answers. "/media/L" also covers "/media/L 1" and "/media/Lbackup".
// Empty when every exemption stays inside its own file system for this target.
QString exemptionReachingTarget(const MountView& view, const QStringList& places)
{
    for (const QString& exempt : view.exempt())
        for (const QString& place : places)
            if (place.startsWith(exempt) && view.silentHolderOf(place).isEmpty() &&
                view.unaskedHolderOf(place).isEmpty())
                return exempt;
    return {};
}

// The processes lsof is kept from looking at (-p ^pid) so that it asks nothing of a file system
// that is not the target's and may not answer: each with a file (a descriptor, a mapping, its
// working folder, root or program) on one of `beside` (mounted here, left unasked), or on a file
// system that no mount table here shows and that does not answer now (one unmounted lazily while
// its daemon hangs: lsof would stat its files, and no exemption by a path's text reaches them),
// and none on `targetSide()`, the file systems where the target may be held (worked out only
// when some process may be left out). Told by what the kernel knows of each file without asking
// its file system; one that no table shows is asked as the view's are (marked by its device,
// bounded, through a link in /proc to a file of it), sockets, pipes and the kernel's nameless
// files aside.
template <class TargetSide>
std::vector<long> processesOnlyBeside(const MountView& view, std::set<dev_t> beside,
                                      TargetSide&& targetSide)
{
    std::set<dev_t> mounted;
    for (const detail::MountEntry& entry : view.entries)
        mounted.insert(entry.device);
    // The devices each process has a file on, and a link that reaches a file of each file
    // system no table shows.
    std::map<long, std::vector<dev_t>> held;
    std::map<dev_t, std::string> unshown;
    vexa::holders::processesThat([&](const std::string& pid) {
        std::vector<dev_t>& devices = held[std::stol(pid)];
        const auto note = [&](const struct stat& st, const std::string& link) {
            devices.push_back(st.st_dev);
            const mode_t type = st.st_mode & S_IFMT;
            if (type != 0 && type != S_IFSOCK && type != S_IFIFO && mounted.count(st.st_dev) == 0)
                unshown.emplace(st.st_dev, link);
        };
        const std::string base = "/proc/" + pid + '/';
        for (const char* link : {"cwd", "root", "exe"}) {
            struct stat st {};
            if (vexa::holders::statKnown(AT_FDCWD, (base + link).c_str(), &st))
                note(st, base + link);
        }
        vexa::holders::anyOpen(pid, [&](const struct stat& st, const char* descriptor) {
            note(st, base + "fd/" + descriptor);
            return false;
        });
        vexa::holders::anyMapped(pid, [&](dev_t device, ino_t) {
            devices.push_back(device);
            return false;
        });
        return false;
    });
    if (!unshown.empty()) {
        std::vector<std::pair<std::string, dev_t>> files;
        for (const auto& [device, link] : unshown)
            files.emplace_back(link, device);
        const std::vector<vexa::bounded::Told> told = vexa::bounded::heldFileSystemsTold(
            files, vexa::bounded::kFileSystemAnswerMs, kMountViewTotalMs);
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (told[i].kind == vexa::bounded::Told::Kind::cannotAsk)
                throw cannotAskError(told[i].error);
            if (told[i].kind != vexa::bounded::Told::Kind::answered)
                beside.insert(files[i].second);
        }
    }
    std::vector<long> pids;
    if (beside.empty())
        return pids;
    const std::set<dev_t> target = targetSide();
    for (const auto& [pid, devices] : held) {
        const auto in = [&](const std::set<dev_t>& set) {
            return std::any_of(devices.begin(), devices.end(),
                               [&](dev_t device) { return set.count(device) != 0; });
        };
        if (in(beside) && !in(target))
            pids.push_back(pid);
    }
    return pids;
}

// What the kernel says of the file at `path`, asked by a bounded child (VexaPathBytes.h bytes):
// nothing when nothing is there; nullopt when a file system on the way does not answer. Found
// step by step, each step marked by the file system it waits on (the way may pass through links
// to any file system): one looked at again while an earlier look is still held there is told
// at once, with no second child held beside it.
std::optional<std::optional<struct stat>> boundedStatOf(const QString& path)
{
    const vexa::bounded::StatTold told =
        vexa::bounded::statStepByStep(detail::encodeUtf8Losslessly(path).toStdString());
    if (told.kind == vexa::bounded::Told::Kind::cannotAsk)
        throw cannotAskError(told.error);
    if (told.kind != vexa::bounded::Told::Kind::answered)
        return std::nullopt;
    return told.st;
}

} // namespace

std::vector<VolumeLockProcess> VolumeLockResolver::scanLocks(const QString& path) const
{
    const QString lsof = QString::fromLatin1(detail::kLsofPath);
    // A scan that cannot run has seen nothing: never an empty list, which reads as free.
    if (!QFileInfo(lsof).isExecutable())
        throw VexaProcessError::binaryNotFound(QStringLiteral("lsof"));
    const QString standardized = detail::standardizedLockPath(path);
    // A target on a file system that does not answer cannot be looked at.
    const MountView view = mountView(standardized);
    if (const QString point = view.silentHolderOf(standardized); !point.isEmpty())
        throw VexaProcessError::timedOut(QStringLiteral("lsof"), point);
    if (const QString point = view.unaskedHolderOf(standardized); !point.isEmpty())
        throw notAskedError(point);
    const std::optional<detail::LockScanPlan> plan = detail::lockScanPlan(standardized);
    if (!plan)
        return {};
    // lsof asks every file system a process has a file on (a stat of each descriptor's link),
    // and stats every mount point; one whose daemon or server does not answer would keep it
    // waiting for ever. Those found silent are left unasked (-e: their files are named, not
    // looked at; none of them is the target's); one that falls silent meanwhile is what the
    // deadline is for. lsof exempts by the path's text, so an exemption that would also reach
    // where the target may be held leaves the target unseen: said so, never an empty list. Its
    // words of such a file system are of no use here (-w).
    const QString real = plan->under.isEmpty() ? standardized : plan->under;
    const QStringList places =
        view.afar.isEmpty() ? QStringList() : targetPlaces(view, standardized, real);
    if (const QString reaching = exemptionReachingTarget(view, places); !reaching.isEmpty()) {
        if (view.notAsked.contains(reaching))
            throw notAskedError(reaching);
        throw VexaProcessError::timedOut(QStringLiteral("lsof"), reaching);
    }
    QStringList exempt = view.exempt();
    // The other file systems answered from afar are left unasked as well, unless the target may
    // be held there (a place of it lies in one): none holds a file of the target's, and one that
    // answers at its root may hold every question about what lies deeper (a FUSE daemon half
    // hung), where lsof would stat a process's working folder or open file without bound and
    // stay stuck in the kernel. One whose path's text begins a place's without holding it
    // ("/media/L" beside "/media/L 1") is not exempted, as that would reach the target too:
    // lsof is kept off the processes that have files there and none where the target may be.
    std::set<dev_t> beside;
    for (const QString& point : view.afar) {
        if (exempt.contains(point))
            continue;
        const auto holds = [&](const QString& place) {
            return place == point || liesBelow(place, point);
        };
        const auto reaches = [&](const QString& place) { return place.startsWith(point); };
        if (std::any_of(places.cbegin(), places.cend(), holds))
            continue;
        if (std::none_of(places.cbegin(), places.cend(), reaches)) {
            exempt.append(point);
            continue;
        }
        for (const detail::MountEntry& entry : view.entries)
            if (entry.point == point)
                beside.insert(entry.device);
    }
    const auto targetSide = [&] {
        const QStringList all =
            view.afar.isEmpty() ? targetPlaces(view, standardized, real) : places;
        std::set<dev_t> devices;
        for (const detail::MountEntry& entry : view.entries)
            if (all.contains(entry.point))
                devices.insert(entry.device);
        return devices;
    };
    QStringList unlooked;
    for (long pid : processesOnlyBeside(view, beside, targetSide))
        unlooked.append(QLatin1Char('^') + QString::number(pid));
    VexaProcessCancellation timeLimit;
    timeLimit.setDeadline(detail::kLockScanDeadlineMs);
    VexaProcessResult result;
    QByteArray complaint;
    for (;;) {
        QStringList arguments{QStringLiteral("-w")};
        for (const QString& point : exempt)
            arguments << QStringLiteral("-e") << point;
        if (!unlooked.isEmpty())
            arguments << QStringLiteral("-p") << unlooked.join(QLatin1Char(','));
        arguments += plan->arguments;
        try {
            result = VexaProcessRunner::run(lsof, arguments, {}, {}, true, &timeLimit);
        } catch (const VexaProcessError&) {
            if (timeLimit.hasTimedOut())
                throw VexaProcessError::timedOut(QStringLiteral("lsof"),
                                                 silentSince(view, standardized));
            // Stopped, or out of time, by whoever asked for the scan: no list, not an empty one.
            throw;
        }
        complaint = result.stderr.trimmed();
        // lsof refuses to run at all when a file system it was told to leave unasked is no
        // longer mounted (unmounted since the look): it is left out, and lsof runs again.
        if (result.exitCode == 0 || result.signal != 0 || exempt.isEmpty() ||
            !complaint.contains("is not a mounted file system"))
            break;
        const std::vector<vexa::mounts::Entry> table = vexa::mounts::read();
        const qsizetype before = exempt.size();
        exempt.removeIf([&](const QString& point) {
            return std::none_of(table.begin(), table.end(), [&](const vexa::mounts::Entry& e) {
                return pathOf(e.mountPoint) == point;
            });
        });
        if (exempt.size() == before)
            break;
    }
    // lsof ends with 0 when it found open files and with 1, saying nothing, when it found none;
    // anything else (its own error, a crash, a signal) leaves the target unseen.
    if (result.signal != 0)
        throw VexaProcessError::nonZeroExit(result.exitCode,
                                            result.endedBySignal(QStringLiteral("lsof")));
    if (result.exitCode != 0 && (result.exitCode != 1 || !complaint.isEmpty()))
        throw VexaProcessError::nonZeroExit(
            result.exitCode, complaint.isEmpty()
                                 ? QStringLiteral("lsof ended with status %1").arg(result.exitCode)
                                 : QStringLiteral("lsof: ") + QString::fromUtf8(complaint));
    return parseLsofFields(result.stdout, standardized, plan->under);
}

namespace {

// The swap areas in use (/proc/swaps): the path the kernel names, " (deleted)" taken off, and
// whether it was.
struct SwapArea {
    QString path;
    bool deleted = false;
};
QList<SwapArea> swapAreas()
{
    QList<SwapArea> areas;
    QFile file(QStringLiteral("/proc/swaps"));
    if (!file.open(QIODevice::ReadOnly))
        return areas;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // after the header
        // "path type size used priority"; blanks in the path are written as \040.
        const QByteArray field = lines.at(i).left(lines.at(i).indexOf(' '));
        if (field.isEmpty())
            continue;
        std::string path = vexa::mounts::unescape(field.toStdString());
        const std::string deletedMark = " (deleted)";
        const bool deleted =
            path.size() > deletedMark.size() &&
            path.compare(path.size() - deletedMark.size(), deletedMark.size(), deletedMark) == 0;
        if (deleted)
            path.erase(path.size() - deletedMark.size());
        areas.append({pathOf(path), deleted});
    }
    return areas;
}

} // namespace

LockTargetFacts VolumeLockResolver::targetFacts(const QString& path)
{
    LockTargetFacts facts;
    if (path.trimmed().isEmpty())
        return facts;
    const QString standardized = detail::standardizedLockPath(path);
    // Nothing on a file system that does not answer is looked at: a target there is told by
    // where it lies (its scan says the file system does not answer), and a loop device's or
    // swap area's file there is taken by the path the kernel gives.
    const MountView view = mountView(standardized);
    const auto onSilent = [&](const QString& path) {
        return !view.silentHolderOf(path).isEmpty() || !view.unaskedHolderOf(path).isEmpty();
    };
    if (onSilent(standardized)) {
        facts.fileSystemMountPoint = view.fileSystemOf(standardized);
        facts.isMountPoint = standardized == facts.fileSystemMountPoint;
        return facts;
    }
    // One that falls silent now, or is reached through a link, is told by where the path lies.
    const std::optional<std::optional<struct stat>> asked = boundedStatOf(standardized);
    if (!asked) {
        facts.fileSystemMountPoint = view.fileSystemOf(standardized);
        facts.isMountPoint = standardized == facts.fileSystemMountPoint;
        return facts;
    }
    const std::optional<struct stat> info = *asked;
    if (!info)
        return facts;
    const QString canonical = vexaCanonicalPath(standardized);
    const QString real = canonical.isEmpty() ? standardized : canonical;
    const QList<detail::MountEntry>& mounts = view.entries;
    const QStringList& points = view.points;
    facts.isMountPoint = points.contains(standardized) || points.contains(real);
    facts.fileSystemMountPoint = detail::fileSystemMountPoint(real, points);
    const bool isFolder = S_ISDIR(info->st_mode);

    struct stat target {};
    const std::optional<struct stat> realInfo = statOf(real);
    const bool targetKnown = realInfo.has_value();
    if (realInfo)
        target = *realInfo;
    // Whether a file (its path and, when known, its device and inode) holds the target: one in
    // the folder's tree, or that very file; for a mount point also any file on its file system,
    // by whatever path it was reached and also once deleted.
    const auto holdsTarget = [&](const QString& path, std::optional<std::pair<dev_t, ino_t>> id) {
        bool held = false;
        if (isFolder) {
            const QString canonical = !onSilent(path) ? vexaCanonicalPath(path) : QString();
            held = liesBelow(canonical.isEmpty() ? path : canonical, real);
        } else {
            held = targetKnown && id && id->first == target.st_dev && id->second == target.st_ino;
        }
        return held || (facts.isMountPoint && targetKnown && id && id->first == target.st_dev);
    };
    for (const vexa::loops::LoopDevice& loop :
         askedOrCannotAsk([] { return vexa::loops::attached(); })) {
        const QString image = pathOf(loop.backingFile);
        if (holdsTarget(image, loop.identityKnown
                                   ? std::optional(std::pair(loop.backingDevice, loop.backingInode))
                                   : std::nullopt))
            facts.holders.push_back({LockTargetHolder::Kind::attachedImage, image,
                                     QString::fromStdString(loop.node())});
    }
    std::vector<LockTargetHolder> swaps;
    for (const SwapArea& swap : swapAreas()) {
        struct stat st {};
        const bool known = !swap.deleted && !onSilent(swap.path) &&
                           ::stat(detail::encodeUtf8Losslessly(swap.path).constData(), &st) == 0;
        if (known && S_ISBLK(st.st_mode))
            continue; // a swap partition is a disk's, not a file on this file system
        if (holdsTarget(swap.path,
                        known ? std::optional(std::pair(st.st_dev, st.st_ino)) : std::nullopt))
            swaps.push_back({LockTargetHolder::Kind::swapFile, swap.path, {}});
    }
    if (isFolder) {
        // A point mounted over twice is named once, with what is mounted on top.
        QStringList inner;
        QHash<QString, QString> sourceOf;
        for (const detail::MountEntry& entry : mounts) {
            if (!liesBelow(entry.point, real))
                continue;
            if (!sourceOf.contains(entry.point))
                inner.append(entry.point);
            sourceOf.insert(entry.point, entry.source);
        }
        for (const QString& point : inner)
            facts.holders.push_back(
                {LockTargetHolder::Kind::innerMount, point, sourceOf.value(point)});
        // An overlay of this namespace that stacks a folder of the tree (the kernel names its
        // folders resolved).
        if (!facts.isMountPoint)
            for (const vexa::mounts::Entry& entry : vexa::mounts::read())
                if (entry.fsType == "overlay")
                    for (const std::string& layer : vexa::mounts::overlayLayers(entry.superOptions))
                        if (const QString folder = pathOf(layer);
                            folder == real || liesBelow(folder, real)) {
                            facts.holders.push_back({LockTargetHolder::Kind::overlayLayer,
                                                     pathOf(entry.mountPoint), folder});
                            break;
                        }
    }
    facts.holders.insert(facts.holders.end(), swaps.begin(), swaps.end());
    if (facts.isMountPoint && targetKnown) {
        const vexa::mounts::ElsewhereReport elsewhere = askedOrCannotAsk(
            [&] { return vexa::mounts::keptElsewhereAfterGrace({target.st_dev}); });
        for (const vexa::mounts::KeptElsewhere& kept : elsewhere.kept)
            facts.holders.push_back({LockTargetHolder::Kind::otherNamespaceMount,
                                     pathOf(kept.entry.mountPoint), pathOf(kept.entry.source),
                                     kept.pid, pathOf(kept.keeper)});
        for (const vexa::mounts::LayerHolder& layer : elsewhere.layers)
            facts.holders.push_back({layer.placed ? LockTargetHolder::Kind::overlayLayer
                                                  : LockTargetHolder::Kind::unplacedOverlayLayer,
                                     pathOf(layer.overlay.mountPoint), pathOf(layer.layer),
                                     layer.pid, pathOf(layer.keeper)});
        // A namespace whose table could not be read may have the file system mounted: the
        // target is not called free of it.
        for (const vexa::mounts::UncheckedKeeper& unchecked : elsewhere.unchecked) {
            const QString keeper = pathOf(unchecked.keeper);
            facts.holders.push_back({LockTargetHolder::Kind::uncheckedNamespace,
                                     keeper,
                                     {},
                                     0,
                                     keeper,
                                     unchecked.noAnswer});
        }
    }
    // Nothing named holds a mount point: the kernel is asked, as an eject's unmount is answered,
    // whether it would let the file system's mounts here go (a file in flight in a socket,
    // registered with io_uring, is seen by no scan). Its answer, not the scan's, says it is free.
    if (facts.isMountPoint && targetKnown && facts.holders.empty()) {
        std::optional<dev_t> device; // of the mount on top at the target's file system's point
        for (const detail::MountEntry& entry : mounts)
            if (entry.point == facts.fileSystemMountPoint)
                device = entry.device;
        std::vector<std::string> points;
        for (const detail::MountEntry& entry : mounts) {
            const std::string point = detail::encodeUtf8Losslessly(entry.point).toStdString();
            if (device && entry.device == *device &&
                std::find(points.begin(), points.end(), point) == points.end())
                points.push_back(point);
        }
        const std::vector<vexa::mounts::MountUse> uses =
            askedOrCannotAsk([&] { return vexa::mounts::mountsInUse(points); });
        // Not answered: the way to the mount waits on a file system (one above it, reached
        // through a folder whose daemon stopped answering), which is the one named.
        for (std::size_t i = 0; i < points.size(); ++i)
            if (uses[i] == vexa::mounts::MountUse::noAnswer) {
                const vexa::bounded::StatTold told = vexa::bounded::statStepByStep(points[i]);
                std::optional<std::string> waiting;
                if (told.where)
                    waiting = vexa::bounded::mountPointOf(*told.where, vexa::mounts::read());
                throw VexaProcessError::timedOut(QStringLiteral("umount"),
                                                 pathOf(waiting.value_or(points[i])));
            }
        // A mount whose use could not be told soundly, or that the question found taken away
        // by another program's expire, is not called free.
        for (std::size_t i = 0; i < points.size(); ++i)
            if (uses[i] == vexa::mounts::MountUse::inUse ||
                uses[i] == vexa::mounts::MountUse::unknown ||
                uses[i] == vexa::mounts::MountUse::unmounted) {
                facts.holders.push_back({LockTargetHolder::Kind::unnamedUse, pathOf(points[i])});
                break;
            }
    }
    return facts;
}

bool VolumeLockResolver::targetExists(const QString& path)
{
    if (path.trimmed().isEmpty())
        return false;
    return statOf(detail::standardizedLockPath(path)).has_value();
}

std::optional<struct stat> VolumeLockResolver::statOf(const QString& path)
{
    // Asked by a child that is not waited for beyond the deadline: a stat on a file system that
    // does not answer never returns, and the thread asking would be lost for good.
    const std::optional<std::optional<struct stat>> info = boundedStatOf(path);
    if (!info)
        throw VexaProcessError::timedOut(QStringLiteral("stat"),
                                         detail::fileSystemMountPoint(path, detail::mountPoints()));
    return *info;
}

bool VolumeLockResolver::isRunning(const VolumeLockProcess& process)
{
    const auto stat = detail::readProcessStat(process.pid);
    if (!stat || stat->state == 'Z' || stat->state == 'X')
        return false;
    return process.processStartTime == 0 || stat->startTime == process.processStartTime;
}

bool VolumeLockResolver::seesEveryProcess()
{
    return vexa::processes::seesEveryProcess();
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
