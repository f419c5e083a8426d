/*
 * Connects the suite widgets to the real sibling apps and the command bus, and holds the helpers
 * their models share. A model asks the function slots whether a sibling is reachable, then sends
 * its command through commandBus(). Background commands return at once, and their result comes
 * back later as one line of text.
 */
#include "Design/SuiteWidgets/VexaSuiteWidgetServices.h"

#include "Localization/VexaText.h"

#include <QCoreApplication>
#include <QFuture>
#include <algorithm>
#include <cmath>

VexaSuiteWidgetServices VexaSuiteWidgetServices::system()
{
    VexaSuiteWidgetServices services;
    services.isCLIAvailable = &VexaSuiteApps::isCLIAvailable;
    services.isInstalled = &VexaSuiteApps::isInstalled;
    services.isRunning = &VexaSuiteApps::isRunning;
    services.installedURL = [](VexaSuiteApp app) { return VexaSuiteApps::installedURL(app); };
    services.launch = &VexaSuiteApps::launch;
    // The wish to activate is dropped here, since openBundle() is given only the app and the path.
    services.openBundle = [](VexaSuiteApp app, const QString& bundlePath, bool) {
        return VexaSuiteApps::openBundle(app, bundlePath);
    };
    return services;
}

VexaSuiteCommandBus& VexaSuiteWidgetServices::commandBus() const
{
    return bus ? *bus : VexaSuiteCommandBus::shared();
}

bool VexaSuiteWidgetServices::isAvailable(VexaSuiteApp app) const
{
    // Both slots must be set, because calling an empty std::function throws.
    return isCLIAvailable(app) || isInstalled(app);
}

namespace detail {

void runSuiteCommandInBackground(const VexaSuiteWidgetServices& services, VexaSuiteCommandKind kind,
                                 VexaSuiteApp from, VexaSuiteApp to,
                                 std::function<void(const QString&)> feedback,
                                 std::function<QString(const VexaSuiteCommandResult&)> lineFor)
{
    QFuture<VexaSuiteCommandResult> future =
        services.commandBus().execute(kind, from, to, std::nullopt, std::nullopt, std::nullopt,
                                      false, false, {}, services.commandTimeoutSeconds);
    // The application object outlives every widget, so the report is made even after the
    // widget that sent the command has gone.
    future.then(QCoreApplication::instance(),
                [feedback = std::move(feedback),
                 lineFor = std::move(lineFor)](const VexaSuiteCommandResult& result) {
                    // Runs in the application object's thread. It owns both callbacks and keeps no
                    // reference to the services, which may be gone by now.
                    if (feedback)
                        feedback(lineFor(result));
                });
}

QString widgetText(const QString& en, const QString& tr, VexaLanguage language)
{
    return vexaText(en, tr, QString(), language);
}

qint64 wholePercent(double percent)
{
    // NaN has to be caught before llround, whose result for it is unspecified. 99.5 gives 100, and
    // 130 is clamped to 100.
    return std::isfinite(percent) ? std::llround(std::clamp(percent, 0.0, 100.0)) : 0;
}

} // namespace detail
