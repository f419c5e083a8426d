#pragma once

#include <QProcess>
#include <QString>
#include <functional>

namespace vexa::test {

// A private X server (Xvfb) on a free display number, for tests that need a real display (key
// grabs, windows). It is stopped in the destructor, and also when the test process dies.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool isValid() const { return !display_.isEmpty(); }
    QString error() const { return error_; }
    QString display() const { return display_; } // ":N"
    // Sets DISPLAY of this process to this server (children inherit it).
    void makeCurrent() const;

private:
    QProcess process_;
    QString display_;
    QString error_;
};

// Runs the event loop of this thread until `condition` holds or `timeoutMs` passes; returns
// whether it holds. Needs a QCoreApplication (or a subclass) to exist.
bool processEventsUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

} // namespace vexa::test
