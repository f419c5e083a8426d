#pragma once

#include "Suite/VexaSuiteApp.h"
#include "Suite/VexaSuiteCommandEnvelope.h"
#include "Suite/VexaSuiteCommandResult.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <optional>

class QThreadPool;

namespace detail {
// Tool runs block a thread each; they get a pool of their own so they never starve the
// application's shared pool.
QThreadPool& suiteToolPool();
} // namespace detail

// One run of a suite app's command-line tool: whose tool, and its arguments (without the
// program name).
struct VexaSuiteCLIInvocation {
    VexaSuiteApp targetApp;
    QStringList arguments;

    friend bool operator==(const VexaSuiteCLIInvocation&, const VexaSuiteCLIInvocation&) = default;
};

// Carries headless commands through the target app's command-line tool: the table that turns an
// envelope into a tool run, the run under a time limit, and the one-line summary of what the tool
// printed. Also the data-changed notification of an app.
namespace VexaSuiteCLIBridge {

// The tool run for an envelope, or none when its kind has no tool row or a required input is
// missing. Payload and target name are trimmed (blank counts as absent); a target PID counts
// only above 1. A payload or name that starts with "-" never becomes an argument: such an
// envelope has no invocation.
std::optional<VexaSuiteCLIInvocation> invocation(const VexaSuiteCommandEnvelope& envelope);

// Runs the envelope's tool; none when there is no invocation or the tool is not found.
QFuture<std::optional<VexaSuiteCommandResult>> runCLI(const VexaSuiteCommandEnvelope& envelope,
                                                      const QStringList& extraSearchDirectories,
                                                      double timeoutSeconds);
// Runs any arguments with an app's tool; a missing tool gives exit code 127.
QFuture<VexaSuiteCommandResult> runRawCLI(VexaSuiteApp app, const QStringList& arguments,
                                          const QStringList& extraSearchDirectories,
                                          double timeoutSeconds);

// Runs a tool on the calling thread under the time limit: max(timeoutSeconds, 1) seconds (a value
// that is not a number counts as 1), then SIGTERM, then SIGKILL to the tool and everything it
// started when it has not ended after a short grace. Never throws.
VexaSuiteCommandResult runExecutable(const QString& executable, const QStringList& arguments,
                                     double timeoutSeconds);

// The summary line of a run: the tool's JSON "summary", "message" or "error", a count for a JSON
// array, else the first non-blank line of its output (stderr first when it failed).
QString extractSummary(const QString& stdout, const QString& stderr, const QString& binaryName,
                       qint32 exitCode);

QString dataChangedNotificationName(VexaSuiteApp app);
void postDataChanged(VexaSuiteApp app);

} // namespace VexaSuiteCLIBridge
