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

    // Starts the desktop and the app (`program`, else the built one) and waits for the studio
    // window; false with the reason in `error` when that fails.
    bool open(QString* error, const QString& program = {})
    {
        if (!session_.start(error))
            return false;
        if (!session_.startApp({}, program)) {
            *error = QStringLiteral("the app does not start");
            return false;
        }
        // A minute: a Debug build under the sanitizers, on a loaded machine, takes half of it.
        if (!waitFor([&] { return !(window_ = session_.studioWindow()).isEmpty(); }, 60000)) {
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
    // Whether a text field of the app (the studio's or one of its dialogs') holds `text`, once
    // one does.
    bool fieldHolds(const QString& text, int timeoutMs = 20000)
    {
        return waitFor(
            [&] { return screen_->fieldTexts(QStringLiteral("VexaDisk")).contains(text); },
            timeoutMs);
    }
    // Where on the screen the shown control named `name` is, once there is one; a null point
    // when none comes.
    QPoint place(const QString& name)
    {
        std::optional<AccessibleControls::Control> control;
        waitFor([&] {
            for (const AccessibleControls::Control& candidate :
                 screen_->named(QStringLiteral("VexaDisk"), name))
                if (candidate.showing) {
                    control = candidate;
                    return true;
                }
            return false;
        });
        if (!control)
            return {};
        return control->center();
    }
    // Clicks the shown control named `name`, once there is one; false when none comes.
    bool click(const QString& name)
    {
        const QPoint at = place(name);
        if (at.isNull())
            return false;
        session_.clickAt(at);
        return true;
    }
    std::string shownText() const { return shown_.join(QStringLiteral(" | ")).toStdString(); }
    QString window() const { return window_; }

private:
    DesktopSession& session_;
    QString window_;
    std::unique_ptr<AccessibleControls> screen_;
    QStringList shown_;
};

} // namespace vexa::test::app
