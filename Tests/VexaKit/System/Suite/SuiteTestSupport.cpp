/*
 * Helpers for tests that need a Qt event loop or an imitation app bundle; waiting creates the
 * application object on first use and then handles events until a condition holds or time runs
 * out.
 */
#include "SuiteTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace suitetest {

QCoreApplication& app()
{
    if (auto* existing = QCoreApplication::instance())
        return *existing;
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "suite-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    app();
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Without this call no queued signal would arrive and the condition could not change.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

QString TemporaryHome::makeBundle(const QString& name) const
{
    const QString bundle =
        path() + QStringLiteral("/Applications/") + name + QStringLiteral(".app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    return bundle;
}

} // namespace suitetest
