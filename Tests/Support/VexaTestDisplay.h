#pragma once

#include "VexaTestSupport.h"

#include <QProcess>
#include <QSize>
#include <QString>
#include <functional>

namespace vexa::test {

// A private X server (Xvfb) on a free display number, for tests that need a real display (key
// grabs, windows). It is stopped in the destructor, and also when the test process dies.
class XvfbDisplay {
public:
    // A screen of `screenSize` pixels (24-bit colour).
    explicit XvfbDisplay(QSize screenSize = QSize(800, 600));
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

} // namespace vexa::test
