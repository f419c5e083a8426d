/*
 * Places the suite's shared telemetry folder below the maker's support path.
 */
#include "Suite/VexaSuitePaths.h"

#include "Utilities/VexaAppPaths.h"

namespace detail {

QString suiteTelemetryDefaultBaseDirectory()
{
    return VexaAppPaths::makerSupportPath(QStringLiteral("SuiteTelemetry"));
}

} // namespace detail
