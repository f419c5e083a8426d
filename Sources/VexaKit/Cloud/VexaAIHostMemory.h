#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// The physical memory of this machine, for the catalog's memory verdict
// (VexaAIModelSpec::ramFit): the settings screens pass physicalMemoryGB().
namespace VexaAIHostMemory {

// The installed memory in bytes: the system's page count times its page size, else MemTotal
// of /proc/meminfo; 0 when neither can be read. A value set with setOverride() wins.
quint64 physicalMemoryBytes();
// physicalMemoryBytes() in gigabytes of 2^30 bytes.
double physicalMemoryGB();

// Makes physicalMemoryBytes() answer `bytes` in this process (none: the system's value
// again), so that previews and tests show a machine of a known size.
void setOverride(std::optional<quint64> bytes);

// MemTotal of a /proc/meminfo text, in bytes; none when it has no readable line for it.
std::optional<quint64> parseMemTotal(const QByteArray& meminfo);

} // namespace VexaAIHostMemory
