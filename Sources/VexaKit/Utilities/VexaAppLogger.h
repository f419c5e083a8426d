#pragma once

#include "Utilities/VexaAppVersion.h"
#include "Utilities/VexaLogEntry.h"
#include "Utilities/VexaLogLevel.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <functional>
#include <optional>

// An app's runtime log: one JSON object per line in
//   <Application Support>/CorvantOn/<app name>/logs/<slug>.log
// (slug: the app name in lower case, blanks as "-"), rotated by size into <slug>.log.1 (newest)
// to <slug>.log.<maxRotatedFiles>, and mirrored to the system log (syslog). Secrets in a
// message (bearer tokens, API keys, key=value and key: "value" secrets) are redacted before the
// message goes anywhere. The log folder is private to the user (0700).
//
// Every call is safe from any thread; file work happens under the logger's lock, so lines never
// interleave. Writing never throws: a failed write is reported on standard error.
class VexaAppLogger {
public:
    // Asked for the version and build on every log call; must be callable from any thread.
    using VersionProvider = std::function<VexaAppVersion()>;

    static constexpr quint64 kDefaultMaxFileBytes = 2 * 1024 * 1024;
    static constexpr int kDefaultMaxRotatedFiles = 5;
    static constexpr quint64 kMinimumFileBytes = 4096;

    // The one logger of `appName` in this process (names compared exactly). The first call
    // creates it with the default folder and limits; a version provider given to a later call
    // is ignored. Without a provider the running program's bundle version answers (fallbacks
    // "1.0.0" and "100").
    static VexaAppLogger& shared(const QString& appName, VersionProvider versionProvider = {});

    // `directory`, when given, is the log folder itself. maxFileBytes below 4096 becomes 4096,
    // maxRotatedFiles below 1 becomes 1. Touches no file.
    explicit VexaAppLogger(const QString& appName,
                           const std::optional<QString>& directory = std::nullopt,
                           quint64 maxFileBytes = kDefaultMaxFileBytes,
                           int maxRotatedFiles = kDefaultMaxRotatedFiles,
                           VersionProvider versionProvider = {});
    VexaAppLogger(const VexaAppLogger&) = delete;
    VexaAppLogger& operator=(const VexaAppLogger&) = delete;

    void log(VexaLogLevel level, const QString& category, const QString& message);
    void debug(const QString& message, const QString& category);
    void info(const QString& message, const QString& category);
    void warn(const QString& message, const QString& category);
    void error(const QString& message, const QString& category);

    // Up to `limit` entries of the current file at or above `minimumLevel`, newest first. Lines
    // that are not log entries are skipped; rotated files are not read.
    QList<VexaLogEntry> recentEntries(int limit, VexaLogLevel minimumLevel) const;
    // The same entries oldest first, one line each:
    // "[<timestamp>] [<LEVEL>] [v<version>#<build>] [<category>] <message>".
    QString exportPlainText(int limit, VexaLogLevel minimumLevel) const;
    // Deletes the current file and every rotated file.
    void clear();
    // Shows the log file (or its folder) in the desktop's file manager.
    void revealInFinder() const;

    // Replaces secrets in `text` (see the class comment).
    static QString redactSecrets(const QString& text);

    QString appName() const { return appName_; }
    QString logDirectoryPath() const { return logDirectory_; }
    QString currentLogFilePath() const { return currentLogFile_; }
    quint64 maxFileBytes() const { return maxFileBytes_; }
    int maxRotatedFiles() const { return maxRotatedFiles_; }
    // "com.corvanton.<slug>": the tag of this logger's lines in the system log.
    QString systemLogSubsystem() const { return subsystem_; }

    // The default log folder for an app name: <Application Support>/CorvantOn/<name>/logs.
    static QString defaultLogDirectory(const QString& appName);
    // The app name in lower case with blanks as "-".
    static QString slug(const QString& appName);

private:
    QString rotatedFilePath(int number) const;
    void rotateIfNeeded();
    void mirrorToSystemLog(VexaLogLevel level, const QString& category,
                           const QString& message) const;

    QString appName_;
    QString logDirectory_;
    QString currentLogFile_;
    quint64 maxFileBytes_;
    int maxRotatedFiles_;
    QString subsystem_;
    VersionProvider versionProvider_;
    mutable QMutex lock_;
};
