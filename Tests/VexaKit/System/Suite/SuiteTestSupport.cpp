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
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

TemporaryHome::TemporaryHome()
{
    const QList<QPair<QByteArray, QString>> vars = {
        {"HOME", dir_.path()},
        {"XDG_DATA_HOME", dir_.path() + QStringLiteral("/.local/share")},
        {"XDG_CONFIG_HOME", dir_.path() + QStringLiteral("/.config")},
        {"XDG_CACHE_HOME", dir_.path() + QStringLiteral("/.cache")},
    };
    for (const auto& [name, value] : vars) {
        saved_ << qMakePair(name, qgetenv(name.constData()));
        qputenv(name.constData(), value.toUtf8());
    }
}

TemporaryHome::~TemporaryHome()
{
    for (const auto& [name, value] : saved_) {
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

QString TemporaryHome::makeBundle(const QString& name) const
{
    const QString bundle =
        dir_.path() + QStringLiteral("/Applications/") + name + QStringLiteral(".app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    return bundle;
}

QString writeScript(const QString& path, const QByteArray& body)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace suitetest
