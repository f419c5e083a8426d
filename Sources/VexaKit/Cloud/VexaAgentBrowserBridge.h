#pragma once

#include "Utilities/VexaError.h"

#include <QFuture>
#include <QJsonObject>
#include <QString>
#include <QThread>
#include <memory>
#include <optional>

namespace detail {
class VexaAgentBrowserWorker;
}

// A failure the agent browser reported, or a request that could not be made: the domain is
// "VexaAgentBrowserBridge", the code 401 (no token), 400 (bad address), 502 (no HTTP response)
// or the reply's HTTP status. Texts are English only.
class VexaAgentBrowserError : public VexaError {
public:
    VexaAgentBrowserError(int code, const QString& description)
        : code_(code), description_(description)
    {
    }
    static QString domain() { return QStringLiteral("VexaAgentBrowserBridge"); }
    int code() const { return code_; }
    QString localizedDescription() const override { return description_; }

private:
    int code_;
    QString description_;
};

// The kit's client of the suite's agent browser (VexaAgentBrowser), which opens web pages for
// AI agents and serves a JSON API on 127.0.0.1, guarded by a bearer token in a file of its
// folder.
//
// All network work of one bridge runs on its own thread, one request after another between
// waits (calls may overlap while they wait for the network). Requests go only to 127.0.0.1 on
// the bridge's port, through no proxy and following no redirect; the token is read from its
// file afresh for every call and sent nowhere else. Lookups and links take only http and https
// addresses. What the agent browser answers is what the page says: untrusted text for a model.
//
// Results are futures; a failed call's future rethrows its error (VexaAgentBrowserError,
// VexaNetworkError) from result().
class VexaAgentBrowserBridge {
public:
    struct Health {
        bool running = false;
        std::optional<QString> version;
    };

    // baseDirectory: the agent browser's folder; none: ~/.vexaagentbrowser.
    VexaAgentBrowserBridge(int port, const std::optional<QString>& baseDirectory);
    ~VexaAgentBrowserBridge();
    VexaAgentBrowserBridge(const VexaAgentBrowserBridge&) = delete;
    VexaAgentBrowserBridge& operator=(const VexaAgentBrowserBridge&) = delete;

    // Port 47891 and the default folder; lives as long as the process.
    static VexaAgentBrowserBridge& shared();

    int port() const { return port_; }
    QString baseDirectory() const { return baseDirectory_; }
    QString tokenFilePath() const;

    // The trimmed content of the token file when it is longer than 15 characters and fit for a
    // header (no control characters); none when the file is no regular file (a link, a FIFO,
    // a device) or larger than a record.
    std::optional<QString> readToken() const;

    // Running when GET /api/health answers 200 with a JSON object whose "ok" is true. Never fails.
    QFuture<Health> checkHealth();
    // One authorised request; the reply's JSON object (empty when the body is no JSON object).
    QFuture<QJsonObject> call(const QString& path, const QString& method,
                              const std::optional<QJsonObject>& body, double timeoutSeconds);
    // Opens the page in a throw-away profile and answers its compact text; the agent is
    // released afterwards without waiting for it.
    QFuture<QString> ephemeralWebLookup(const QString& url, const QString& agentId);
    // Opens the link in the agent browser for the user; true when it did. Never fails.
    QFuture<bool> openExternalLink(const QString& url, const QString& agentId, bool bringToFront);

private:
    int port_;
    QString baseDirectory_;
    QThread thread_;
    detail::VexaAgentBrowserWorker* worker_ = nullptr; // lives on thread_
};
