#pragma once

#include "Utilities/VexaBundle.h"
#include "Utilities/VexaReleaseLogRecord.h"

#include <QList>
#include <QString>
#include <optional>

// Reads release histories: JSON Lines, oldest first in the file. Reading never fails: a
// missing or unreadable file gives no records, a line of the wrong shape is skipped.
namespace VexaReleaseLogReader {

// The records of the file at `path`, newest (last line) first; with an app name only those
// whose "app" matches it ignoring case.
QList<VexaReleaseLogRecord> load(const QString& path,
                                 const std::optional<QString>& forApp = std::nullopt);
// The same for the resource "release-log.jsonl" of a bundle; none when it has no such resource.
QList<VexaReleaseLogRecord> loadBundled(const std::optional<QString>& forApp,
                                        const VexaBundle& bundle);

} // namespace VexaReleaseLogReader
