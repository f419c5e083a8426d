#pragma once

#include "Localization/VexaLanguage.h"
#include "Utilities/VexaError.h"

#include <QString>
#include <optional>

// The errors of running a tool, worded in the current interface language when read.
// The runner itself throws only `cancelled()`; long loops that watch a cancellation token
// throw it too. The other two cases are there for callers that report a missing tool or a
// failed run in these words.
class VexaProcessError : public VexaError {
public:
    enum class Kind { binaryNotFound, nonZeroExit, cancelled, timedOut, helperNotFound };

    static VexaProcessError binaryNotFound(const QString& name);
    // A helper of the running program's bundle, `name`, that is not at `path` (its place in
    // Contents/Helpers): binaryNotFound(path). With no path, the bundle itself is not known, and
    // the error says why (helperNotFound): the running program's file cannot be read (/proc is
    // not mounted), or it does not lie in a bundle.
    static VexaProcessError missingHelper(const QString& name, const QString& path);
    static VexaProcessError nonZeroExit(qint32 code, const QString& message);
    static VexaProcessError cancelled();
    // A tool stopped by its time limit before it could tell anything (`name`: the tool's): it
    // waited on a file system that does not answer (`fileSystem`: where it is mounted, when that
    // is known).
    static VexaProcessError timedOut(const QString& name, const QString& fileSystem = {});

    Kind kind() const { return kind_; }
    // binaryNotFound, timedOut, helperNotFound: the executable's name.
    QString name() const { return name_; }
    // nonZeroExit: the exit code and the tool's message; timedOut: the file system (message);
    // helperNotFound: the running program's file (message), empty when it could not be read.
    qint32 code() const { return code_; }
    QString message() const { return message_; }

    QString errorDescription() const;
    QString localizedDescription() const override { return errorDescription(); }

    // "the file system at <point> does not answer" in `language` (the interface language when
    // none); with no point, "the file system there does not answer". The one wording of a file
    // system that gives no answer: a tool's time limit, the disk tool's reasons and every screen
    // that says so use it.
    static QString fileSystemNoAnswer(const QString& point = {},
                                      std::optional<VexaLanguage> language = std::nullopt);

    bool operator==(const VexaProcessError& other) const;

private:
    explicit VexaProcessError(Kind kind) : kind_(kind) {}

    Kind kind_;
    QString name_;
    qint32 code_ = 0;
    QString message_;
};
