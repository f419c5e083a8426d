#pragma once

#include "Localization/VexaLanguage.h"
#include "Suite/VexaSuiteApp.h"
#include "Suite/VexaSuiteCommandBus.h"
#include "Suite/VexaSuiteCommandKind.h"
#include "Suite/VexaSuiteCommandResult.h"

#include <QString>
#include <functional>
#include <optional>

// What the suite widgets ask of the machine: which sibling apps are reachable, how to start or
// activate one, and the command bus they send through. The defaults are the real ones; a test
// or an embedding host may swap any of them.
struct VexaSuiteWidgetServices {
    std::function<bool(VexaSuiteApp)> isCLIAvailable;
    std::function<bool(VexaSuiteApp)> isInstalled;
    std::function<bool(VexaSuiteApp)> isRunning;
    std::function<std::optional<QString>(VexaSuiteApp)> installedURL;
    // Brings a running app to the front, else starts its installed bundle.
    std::function<bool(VexaSuiteApp)> launch;
    // Starts the bundle at the given path; false when it could not be started. A desktop
    // session decides itself whether a newly started window takes the focus, so the request to
    // activate is a wish, not a promise.
    std::function<bool(VexaSuiteApp, const QString& bundlePath, bool activates)> openBundle;
    // The bus commands go through; none means VexaSuiteCommandBus::shared().
    VexaSuiteCommandBus* bus = nullptr;
    // The time limit of a sibling's command-line tool.
    double commandTimeoutSeconds = 45;

    // The real machine.
    static VexaSuiteWidgetServices system();
    VexaSuiteCommandBus& commandBus() const;
    // A sibling is reachable when its command-line tool is found or, failing that, it is
    // installed.
    bool isAvailable(VexaSuiteApp app) const;
};

namespace detail {

// Runs a headless command through the bus's execute (off the GUI thread, under the services'
// time limit, never launching the target) and hands the line that `lineFor` makes of the result
// to `feedback` on the GUI thread. The work is not tied to any widget: it ends and reports even
// when the widget that started it is gone. Without `feedback` the command still runs.
void runSuiteCommandInBackground(const VexaSuiteWidgetServices& services, VexaSuiteCommandKind kind,
                                 VexaSuiteApp from, VexaSuiteApp to,
                                 std::function<void(const QString&)> feedback,
                                 std::function<QString(const VexaSuiteCommandResult&)> lineFor);

// An English/Turkish pair in a widget's own language.
QString widgetText(const QString& en, const QString& tr, VexaLanguage language);

// A percentage within 0...100 as a whole number: rounded to the nearest integer, halves away from
// zero; a figure outside the range counts as its nearer end, one that is not a number as 0.
qint64 wholePercent(double percent);

} // namespace detail
