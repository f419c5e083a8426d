#pragma once

#include <QString>
#include <QtGlobal>

// The route a suite command took.
struct VexaSuiteCommandTransport {
    enum class Kind : quint8 {
        cli,                 // ran as the target's command-line tool (binaryName says which)
        liveDaemonSilentIPC, // command file plus notification to the running target
        guiLaunch,           // command file written and the installed target started
        unavailable,         // no route was taken
    };
    Kind kind = Kind::unavailable;
    QString binaryName; // only for cli

    static VexaSuiteCommandTransport cli(const QString& binaryName)
    {
        return {Kind::cli, binaryName};
    }
    static VexaSuiteCommandTransport liveDaemonSilentIPC()
    {
        return {Kind::liveDaemonSilentIPC, {}};
    }
    static VexaSuiteCommandTransport guiLaunch() { return {Kind::guiLaunch, {}}; }
    static VexaSuiteCommandTransport unavailable() { return {Kind::unavailable, {}}; }

    friend bool operator==(const VexaSuiteCommandTransport&,
                           const VexaSuiteCommandTransport&) = default;
};

// The outcome of a sent command. Exit codes the bus sets itself: 0 delivered by file or launch,
// 1 not delivered, 2 invalid target process ID, 127 no tool and no running target, -1 the tool
// could not run or was stopped by its time limit; any other code is the tool's own.
struct VexaSuiteCommandResult {
    bool succeeded = false;
    qint32 exitCode = 0;
    QString stdout; // the tool's standard output, trimmed
    QString stderr; // the tool's standard error, trimmed, or the bus's diagnostic
    VexaSuiteCommandTransport transport;
    QString summary; // one line for the user

    friend bool operator==(const VexaSuiteCommandResult&, const VexaSuiteCommandResult&) = default;
};
