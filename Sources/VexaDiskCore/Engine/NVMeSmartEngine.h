#pragma once

#include "Localization/VexaLanguage.h"
#include "Models/NVMeSmartReport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

// Reads the SMART / Health Information log page of every NVMe controller in the machine.
// As root through the NVMe admin interface directly; as a normal user through the package's
// root-owned health reader (vexadisk-nvme-health) and pkexec. A controller that cannot be read
// is left out, and lastGap() tells why.
class NVMeSmartEngine final {
public:
    NVMeSmartEngine() = default;

    // The reports of every controller that could be read, in controller order. Never throws.
    std::vector<NVMeSmartReport> readAllNVMeReports() const;
    // Why the last readAllNVMeReports() left a controller out (the first reason met).
    NVMeHealthGap lastGap() const;
    // What the health card says for a gap, in `language` (empty for none).
    static QString gapText(NVMeHealthGap gap, VexaLanguage language);

    // No report below 176 bytes (the first byte after the media-errors counter); bytes beyond
    // that are ignored.
    static std::optional<NVMeSmartReport>
    parseNVMeSmartLog(const QByteArray& bytes, const QString& id, const QString& modelName);

private:
    mutable std::atomic<NVMeHealthGap> lastGap_ = NVMeHealthGap::none;
};

namespace detail {

// The 512-byte log page of one controller (its device node, e.g. /dev/nvme0), or nothing when
// the node cannot be opened or the command fails.
using NVMeLogPageReader = std::function<std::optional<QByteArray>(const QString& deviceNode)>;

// Issues Get Log Page (log 02h, all namespaces) through the NVMe admin ioctl.
std::optional<QByteArray> readNVMeSmartLogPage(const QString& deviceNode);

// Runs `command` (program first, the device node last), which prints the page as 1024 hex
// digits, as the health reader does; `gap` tells why there is no page: pkexec's 126 and 127
// (refused, or no agent to ask) are notAuthorized, anything else readFailed.
std::optional<QByteArray> readNVMeSmartLogPageWith(const QStringList& command, NVMeHealthGap& gap);

// The walk behind readAllNVMeReports(): the controllers named nvmeN under
// <sysfsRoot>/class/nvme in numeric order, the model from each one's "model" file, the page
// from <devRoot>/nvmeN through `reader`. The index in the ids counts every controller walked,
// read or not.
std::vector<NVMeSmartReport> readNVMeReports(const QString& sysfsRoot, const QString& devRoot,
                                             const NVMeLogPageReader& reader);

} // namespace detail
