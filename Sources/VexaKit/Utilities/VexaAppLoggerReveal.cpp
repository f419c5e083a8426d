// Showing the log in the desktop's file manager lives in its own file, so programs that only
// write logs (the command-line tool) do not load the D-Bus libraries.
#include "VexaAppLogger.h"

#include "Utilities/VexaAppPaths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

void VexaAppLogger::revealInFinder() const
{
    VexaAppPaths::makePrivateDirectory(logDirectory_);
    const bool fileExists = QFileInfo::exists(currentLogFile_);
    const QString target = fileExists ? currentLogFile_ : logDirectory_;

    // The freedesktop file-manager interface selects a file in its folder; the call is sent
    // without waiting, so a slow file manager never blocks the caller.
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()) {
        const auto registered = bus.interface()->isServiceRegistered(service);
        const auto activatable = bus.interface()->activatableServiceNames();
        if ((registered.isValid() && registered.value()) ||
            (activatable.isValid() && activatable.value().contains(service))) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                service, QStringLiteral("/org/freedesktop/FileManager1"), service,
                fileExists ? QStringLiteral("ShowItems") : QStringLiteral("ShowFolders"));
            call << QStringList{QUrl::fromLocalFile(target).toString()} << QString();
            if (bus.send(call))
                return;
        }
    }
    // No file manager on the bus: let the desktop open the folder.
    const QString opener = QStringLiteral("/usr/bin/xdg-open");
    if (QFileInfo(opener).isExecutable())
        QProcess::startDetached(opener, {logDirectory_});
}
