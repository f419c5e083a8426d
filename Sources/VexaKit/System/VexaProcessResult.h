#pragma once

#include <QByteArray>
#include <QString>

// What one run of an external tool left behind. A non-zero exit code is not an error: callers
// read the code and the texts themselves.
struct VexaProcessResult {
    // The exit status for a normal exit; the signal number when the child was ended by a signal.
    qint32 exitCode = 0;
    // The signal that ended the child, or 0 when it exited by itself: an exit status and a
    // signal of the same number are told apart here.
    qint32 signal = 0;
    // All of standard output, or only its last 32768 bytes when the run did not keep it all.
    QByteArray stdout;
    // The last 32768 bytes (at most) of standard error.
    QByteArray stderr;

    // The bytes as UTF-8; a byte that is no UTF-8 (of a path the tool names) is kept as its lone
    // surrogate (VexaPathBytes.h), so there is always a text and people are shown the byte.
    QString stdoutString() const;
    QString stderrString() const;
    // "<name> was ended by signal N", for a run a signal ended (`name`: the tool's).
    QString endedBySignal(const QString& name) const;
};
