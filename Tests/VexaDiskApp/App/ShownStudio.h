#pragma once

// The built app's studio window in a desktop session, with what it shows read through the
// accessibility bus as a screen reader reads it: where the tests of files handed over by the
// desktop start.

#include "AccessibleControls.h"
#include "AppEndToEndSupport.h"

#include <memory>

namespace vexa::test::app {

class ShownStudio {
public:
    explicit ShownStudio(DesktopSession& session) : session_(session) {}

    // Starts the desktop and the app and waits for the studio window; false with the reason in
    // `error` when that fails.
    bool open(QString* error)
    {
        if (!session_.start(error))
            return false;
        if (!session_.startApp()) {
            *error = QStringLiteral("the app does not start");
            return false;
        }
        if (!waitFor([&] { return !(window_ = session_.studioWindow()).isEmpty(); })) {
            *error = QStringLiteral("no studio window; app said: ") + session_.appOutput();
            return false;
        }
        return true;
    }
    // Why the app's interface cannot be read here (no accessibility bus); empty when it can.
    QString unreadable()
    {
        screen_ = std::make_unique<AccessibleControls>(session_.busAddress());
        return screen_->error();
    }
    // Whether the names the app shows pass `condition`, once they do; shown() keeps the last
    // names read.
    bool shows(const std::function<bool(const QStringList&)>& condition, int timeoutMs = 20000)
    {
        return waitFor(
            [&] {
                shown_ = screen_->names(QStringLiteral("VexaDisk"));
                return condition(shown_);
            },
            timeoutMs);
    }
    const QStringList& shown() const { return shown_; }
    std::string shownText() const { return shown_.join(QStringLiteral(" | ")).toStdString(); }
    QString window() const { return window_; }

private:
    DesktopSession& session_;
    QString window_;
    std::unique_ptr<AccessibleControls> screen_;
    QStringList shown_;
};

} // namespace vexa::test::app
