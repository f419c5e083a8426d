// Lives in its own file, so programs that never show files (the command-line tool) do not load
// the D-Bus libraries.
#include "Utilities/VexaFileReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

void VexaFileReveal::reveal(const QString& path)
{
    const QFileInfo info(path);
    const bool isFile = info.exists() && !info.isDir();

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
                isFile ? QStringLiteral("ShowItems") : QStringLiteral("ShowFolders"));
            call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
            if (bus.send(call))
                return;
        }
    }
    // No file manager on the bus: let the desktop open the folder.
    const QString opener = QStringLiteral("/usr/bin/xdg-open");
    if (QFileInfo(opener).isExecutable())
        QProcess::startDetached(opener, {isFile ? info.absolutePath() : path});
}
