#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// Debian's chromium, headless, driven over its DevTools pipe (file descriptors 3 and 4): one
// page, scripts evaluated in an isolated world of the page (as a host evaluates the page agent's
// scripts) or in the page's own world (to look at what the page saw).
class HeadlessChromium {
public:
    ~HeadlessChromium();
    // The browser's path, or empty when it is not installed.
    static QString executable();
    // Starts the browser and attaches to its page; an error text on failure.
    QString start();
    // Loads the page and waits for its load event; makes a new isolated world for it.
    bool open(const QString& url);
    // The string that the expression evaluates to, in the isolated world.
    QString evaluateIsolated(const QString& expression);
    // The value of the expression in the page's own world (returned by value).
    QJsonValue evaluateInPage(const QString& expression);

private:
    QJsonObject command(const QString& method, const QJsonObject& params, bool onPage = true);
    bool readMessage(QJsonObject& message, int timeoutMs);
    bool waitForEvent(const QString& method, int timeoutMs);
    QJsonValue evaluate(const QString& expression, int contextId);

    int pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    QByteArray buffer_;
    QList<QJsonObject> events_;
    int nextId_ = 1;
    QString sessionId_;
    int isolatedContext_ = 0;
    std::unique_ptr<QTemporaryDir> profile_;
};
