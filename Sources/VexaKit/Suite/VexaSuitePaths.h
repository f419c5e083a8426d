#pragma once

#include <QString>

namespace detail {

// The suite's shared board: Application Support/CorvantOn/SuiteTelemetry. The command bus keeps
// its command files in the "Commands" folder inside it; the telemetry bus writes its records
// there.
QString suiteTelemetryDefaultBaseDirectory();

} // namespace detail
