#pragma once

#include "Utilities/VexaError.h"

#include <QString>

// The errors of running a tool, worded in the current interface language when read.
// The runner itself throws only `cancelled()`; long loops that watch a cancellation token
// throw it too. The other two cases are there for callers that report a missing tool or a
// failed run in these words.
class VexaProcessError : public VexaError {
public:
    enum class Kind { binaryNotFound, nonZeroExit, cancelled, timedOut };

    static VexaProcessError binaryNotFound(const QString& name);
    static VexaProcessError nonZeroExit(qint32 code, const QString& message);
    static VexaProcessError cancelled();
    // A tool stopped by its time limit before it could tell anything (`name`: the tool's): it
    // waited on a file system that does not answer (`fileSystem`: where it is mounted, when that
    // is known).
    static VexaProcessError timedOut(const QString& name, const QString& fileSystem = {});

    Kind kind() const { return kind_; }
    // binaryNotFound, timedOut: the executable's name.
    QString name() const { return name_; }
    // nonZeroExit: the exit code and the tool's message; timedOut: the file system (message).
    qint32 code() const { return code_; }
    QString message() const { return message_; }

    QString errorDescription() const;
    QString localizedDescription() const override { return errorDescription(); }

    bool operator==(const VexaProcessError& other) const;

private:
    explicit VexaProcessError(Kind kind) : kind_(kind) {}

    Kind kind_;
    QString name_;
    qint32 code_ = 0;
    QString message_;
};
