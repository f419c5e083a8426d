// Lives in its own file, so programs that never show files (the command-line tool) do not load
// the D-Bus libraries.
#include "Utilities/VexaFileReveal.h"

#include "Localization/VexaText.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

bool VexaFileReveal::desktopHasHandler(const QString& mimeType)
{
    const QString query = QStringLiteral("/usr/bin/xdg-mime");
    if (!QFileInfo(query).isExecutable())
        return false;
    QProcess process;
    process.start(query, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitCode() == 0 && !process.readAllStandardOutput().trimmed().isEmpty();
}

QString VexaFileReveal::failureText(const QString& path, std::optional<VexaLanguage> language)
{
    return vexaText(QStringLiteral("No file manager could be opened. The location is: ") + path,
                    QStringLiteral("Dosya yöneticisi açılamadı. Konum: ") + path, {}, language);
}

bool VexaFileReveal::reveal(const QString& path)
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
                return true;
        }
    }
    // No file manager on the bus: let the desktop open the folder, when it names a program
    // for folders (xdg-open would only complain on standard error otherwise).
    const QString opener = QStringLiteral("/usr/bin/xdg-open");
    if (!QFileInfo(opener).isExecutable() || !desktopHasHandler(QStringLiteral("inode/directory")))
        return false;
    return QProcess::startDetached(opener, {isFile ? info.absolutePath() : path});
}
