#pragma once

#include "Suite/VexaSuiteApp.h"
#include "Suite/VexaSuiteCommandEnvelope.h"
#include "Suite/VexaSuiteCommandKind.h"
#include "Suite/VexaSuiteCommandResult.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// Carries commands between suite apps without a server. A command is one JSON envelope in the
// target's one-slot file "<app>-cmd.json" in the shared commands folder, announced by the
// distributed notification "com.corvanton.suite.command.<app>". The folder is private to the
// user (0700, files 0600); a reader takes only a regular file of the user's own, of bounded size.
// Nothing here throws or logs: failures are false, none, or a result with an exit code.
class VexaSuiteCommandBus {
public:
    // Without a base folder: <Application Support>/CorvantOn/SuiteTelemetry/Commands; with one:
    // <base>/Commands. Nothing is created until the first enqueue.
    explicit VexaSuiteCommandBus(const std::optional<QString>& baseDirectory = std::nullopt);
    VexaSuiteCommandBus(const VexaSuiteCommandBus&) = delete;
    VexaSuiteCommandBus& operator=(const VexaSuiteCommandBus&) = delete;
    ~VexaSuiteCommandBus();

    static VexaSuiteCommandBus& shared();

    QString commandsDirectory() const;
    QString commandFilePath(VexaSuiteApp app) const;

    // Writes the envelope atomically to its target's slot, replacing an unread command.
    bool enqueue(const VexaSuiteCommandEnvelope& envelope) const;
    // Reads and deletes the app's command file; returns it only when it is addressed to the app
    // and its time stamp lies within maxAgeSeconds of now (either side).
    std::optional<VexaSuiteCommandEnvelope>
    consumePendingCommand(VexaSuiteApp app, const QDateTime& now, double maxAgeSeconds) const;
    // The same test without deleting anything.
    std::optional<VexaSuiteCommandEnvelope>
    peekPendingCommand(VexaSuiteApp app, const QDateTime& now, double maxAgeSeconds) const;

    static QString notificationName(VexaSuiteApp app);

    // Consumes the app's command (25 s freshness) each time its notification arrives, and once
    // 0.35 s after this call for a command left before listening. The handler runs on the
    // calling thread (call it on the GUI thread). Listening lasts as long as the returned object.
    std::unique_ptr<QObject>
    startListening(VexaSuiteApp app, std::function<void(const VexaSuiteCommandEnvelope&)> handler);
    // Runs the handler (on the calling thread) each time the app's data-changed notification
    // arrives, as long as the returned object lives.
    static std::unique_ptr<QObject> observeDataChanged(VexaSuiteApp app,
                                                       std::function<void()> handler);

    // Sends a command and reports the route taken (see the implementation for the table of
    // results). Headless kinds try the target's tool first, under a time limit of
    // max(timeoutSeconds, 1) seconds; other kinds go by file to the running target or launch it.
    QFuture<VexaSuiteCommandResult> execute(VexaSuiteCommandKind kind, VexaSuiteApp from,
                                            VexaSuiteApp to,
                                            std::optional<qint32> targetPID = std::nullopt,
                                            std::optional<QString> targetName = std::nullopt,
                                            std::optional<QString> payload = std::nullopt,
                                            bool launchIfNeeded = false, bool bringToFront = false,
                                            const QStringList& extraCLISearchDirectories = {},
                                            double timeoutSeconds = 45);
    // The same decision without waiting for a tool: true when the command was handed over.
    bool send(VexaSuiteCommandKind kind, VexaSuiteApp from, VexaSuiteApp to,
              std::optional<qint32> targetPID = std::nullopt,
              std::optional<QString> targetName = std::nullopt,
              std::optional<QString> payload = std::nullopt, bool launchIfNeeded = false,
              bool bringToFront = false);

    // The largest command file a reader accepts.
    static constexpr qint64 maxCommandFileBytes = 256 * 1024;

private:
    struct State;
    std::shared_ptr<State> state_;
};
