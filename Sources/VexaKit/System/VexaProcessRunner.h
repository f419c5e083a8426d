#pragma once

#include "VexaProcessCancellation.h"
#include "VexaProcessError.h"
#include "VexaProcessLaunchError.h"
#include "VexaProcessResult.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

// The one way to run an external tool: blocking, no shell, standard input from /dev/null,
// standard output and standard error read as they arrive. Each child starts a process group of
// its own: a cancel or a deadline ends the child and every process it started that is still in
// that group (a tool's own helpers), not the child alone.
namespace VexaProcessRunner {

// The most bytes kept of standard error, and of standard output when not all of it is kept.
inline constexpr qsizetype outputTailLimit = 32768;

// Starts `executable` (used as given: neither looked up on PATH nor checked beforehand) with
// `arguments` and blocks until it has ended and both its output streams are closed. The
// executable, the arguments and the working directory go as the bytes they stand for, also a
// byte of a path that is no UTF-8 (VexaPathBytes.h).
// - workingDirectory: the child's current directory; empty: the caller's.
// - environment: entries added to (or replacing those of) the caller's environment; empty:
//   the caller's environment unchanged.
// - captureFullStdout: false keeps only the last 32768 bytes of standard output.
// - cancellation: checked before the start and after the end; cancelling it while the child
//   runs sends the child's process group SIGTERM, and SIGKILL a while later to whatever of it
//   still runs. A cancelled run throws VexaProcessError::cancelled() and its output is dropped
//   (what the child wrote before it ended has reached the callbacks).
// - onOutput: receives each output chunk (either stream, in arrival order) that is valid UTF-8
//   by itself; called on the calling thread.
// - onErrorLine: receives each line of standard error as it is complete, without its line
//   break (the last one also without), as the bytes it is; called on the calling thread.
// A non-zero exit is not an error: the result carries the code. A child that cannot be started
// throws VexaProcessLaunchError.
VexaProcessResult run(const QString& executable, const QStringList& arguments = {},
                      const QString& workingDirectory = {},
                      const QMap<QString, QString>& environment = {}, bool captureFullStdout = true,
                      VexaProcessCancellation* cancellation = nullptr,
                      const std::function<void(const QString&)>& onOutput = {},
                      const std::function<void(const QByteArray&)>& onErrorLine = {});

// The same, with `input` on the child's standard input (then end of file) instead of /dev/null,
// and all of both outputs kept. Only for tools that must read a secret from standard input:
// the bytes never appear in an argument list or the environment. A child that quits without
// reading is no error here (its exit code tells); this process never gets SIGPIPE from it.
// `onOutput` as for run().
VexaProcessResult runWithStandardInput(const QString& executable, const QStringList& arguments,
                                       const QByteArray& input,
                                       const std::function<void(const QString&)>& onOutput = {});

} // namespace VexaProcessRunner
