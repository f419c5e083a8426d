/*
 * Gives the suite tests a shared application object, an event-loop wait and app bundle folders
 * under a temporary home, mostly by forwarding to the common test support.
 */
#include "SuiteTestSupport.h"

#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace suitetest {

QCoreApplication& app()
{
    return vexa::test::coreApplication();
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    // Makes sure the application object exists before events are processed.
    app();
    return vexa::test::processEventsUntil(condition, timeoutMs);
}

QString TemporaryHome::makeBundle(const QString& name) const
{
    const QString bundle =
        path() + QStringLiteral("/Applications/") + name + QStringLiteral(".app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    return bundle;
}

} // namespace suitetest
