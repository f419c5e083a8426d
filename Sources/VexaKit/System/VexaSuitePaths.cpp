/*
 * Builds the suite's telemetry folder path under the user's data location, or under ~/.local/share
 * when Qt names none.
 */
#include "System/VexaSuitePaths.h"

#include <QDir>
#include <QStandardPaths>

namespace detail {

QString suiteTelemetryDefaultBaseDirectory()
{
    QString support = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (support.isEmpty())
        support = QDir::homePath() + QStringLiteral("/.local/share");
    return support + QStringLiteral("/CorvantOn/SuiteTelemetry");
}

} // namespace detail
