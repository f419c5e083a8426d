#pragma once

#include "Models/NVMeSmartReport.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// Reads the SMART / Health Information log page of every NVMe controller in the machine.
// Stateless; reading usually needs root, and a controller that cannot be read is left out.
class NVMeSmartEngine final {
public:
    NVMeSmartEngine() = default;

    // The reports of every controller that could be read, in controller order. Never throws.
    std::vector<NVMeSmartReport> readAllNVMeReports() const;

    // No report below 176 bytes (the first byte after the media-errors counter); bytes beyond
    // that are ignored.
    static std::optional<NVMeSmartReport>
    parseNVMeSmartLog(const QByteArray& bytes, const QString& id, const QString& modelName);
};

namespace detail {

// The 512-byte log page of one controller (its device node, e.g. /dev/nvme0), or nothing when
// the node cannot be opened or the command fails.
using NVMeLogPageReader = std::function<std::optional<QByteArray>(const QString& deviceNode)>;

// Issues Get Log Page (log 02h, all namespaces) through the NVMe admin ioctl.
std::optional<QByteArray> readNVMeSmartLogPage(const QString& deviceNode);

// The walk behind readAllNVMeReports(): the controllers named nvmeN under
// <sysfsRoot>/class/nvme in numeric order, the model from each one's "model" file, the page
// from <devRoot>/nvmeN through `reader`. The index in the ids counts every controller walked,
// read or not.
std::vector<NVMeSmartReport> readNVMeReports(const QString& sysfsRoot, const QString& devRoot,
                                             const NVMeLogPageReader& reader);

} // namespace detail
