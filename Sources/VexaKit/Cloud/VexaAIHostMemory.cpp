/*
 * Works out how much physical memory the machine has by trying a process-wide override, then
 * sysconf, then /proc/meminfo. The override is the only shared state and sits behind one mutex, so
 * one thread can set it while another asks. System values are looked up anew on each call and
 * nothing is remembered.
 */
#include "Cloud/VexaAIHostMemory.h"

#include <QFile>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <limits>

#include <unistd.h>

namespace VexaAIHostMemory {

namespace {

QMutex overrideLock;
std::optional<quint64> overrideBytes;

} // namespace

void setOverride(std::optional<quint64> bytes)
{
    QMutexLocker locker(&overrideLock);
    overrideBytes = bytes;
}

std::optional<quint64> parseMemTotal(const QByteArray& meminfo)
{
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith("MemTotal:"))
            continue;
        // "MemTotal:       16318588 kB"
        const QList<QByteArray> fields = line.mid(9).simplified().split(' ');
        if (fields.size() != 2 || fields.at(1) != "kB")
            return std::nullopt;
        bool ok = false;
        const quint64 kib = fields.at(0).toULongLong(&ok);
        // Checked before multiplying, because an unsigned product past 2^64 would wrap silently to
        // a small size. For the sample line, 16318588 passes and gives 16710234112 bytes.
        if (!ok || kib > std::numeric_limits<quint64>::max() / 1024)
            return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

quint64 physicalMemoryBytes()
{
    {
        QMutexLocker locker(&overrideLock);
        if (overrideBytes)
            return *overrideBytes;
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 for a value it cannot tell, so both must be positive before the unsigned
    // conversion.
    if (pages > 0 && pageSize > 0)
        return quint64(pages) * quint64(pageSize);
    QFile file(QStringLiteral("/proc/meminfo"));
    if (file.open(QIODevice::ReadOnly))
        if (const std::optional<quint64> total = parseMemTotal(file.readAll()))
            return *total;
    return 0;
}

double physicalMemoryGB()
{
    return double(physicalMemoryBytes()) / double(1ULL << 30);
}

} // namespace VexaAIHostMemory
