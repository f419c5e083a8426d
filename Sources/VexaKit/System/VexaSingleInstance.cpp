/*
 * The first process to claim a bus name becomes the primary one and answers D-Bus calls on it, and
 * a receiver object turns these calls into signals of VexaSingleInstance. A later process finds
 * the name taken, sends its URLs and platform data to the holder and learns that it is secondary.
 * Without a usable bus a process runs standalone. The static helpers prepare what claim() needs:
 * the bus name, the URLs from the command line and the launch data with its activation token.
 */
#include "VexaSingleInstance.h"

#include "System/VexaActivationToken.h"
#include "Utilities/VexaAppLogger.h"
#include "Utilities/VexaPathBytes.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Answers later launches of the app, and the desktop, on the session bus.
class SingleInstanceReceiver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    // The owner is also the QObject parent, so the receiver cannot outlive the object owner_
    // points to.
    explicit SingleInstanceReceiver(VexaSingleInstance* owner) : QObject(owner), owner_(owner) {}

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData)
    {
        // The token goes out before the request in all three slots, so a directly connected
        // handler has it by the time it is asked to show a window.
        passToken(platformData);
        Q_EMIT owner_->reopenRequested();
    }
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData)
    {
        passToken(platformData);
        // An Open call without URIs counts as a plain activation.
        if (uris.isEmpty())
            Q_EMIT owner_->reopenRequested();
        else
            Q_EMIT owner_->openRequested(uris);
    }
    Q_SCRIPTABLE void ActivateAction(const QString& actionName, const QVariantList& parameter,
                                     const QVariantMap& platformData)
    {
        passToken(platformData);
        Q_EMIT owner_->actionRequested(actionName, parameter);
    }

private:
    void passToken(const QVariantMap& platformData)
    {
        const QString token = VexaSingleInstance::activationToken(platformData);
        if (!token.isEmpty())
            Q_EMIT owner_->activationTokenReceived(token);
    }

    VexaSingleInstance* owner_;
};

} // namespace

VexaSingleInstance::VexaSingleInstance(QObject* parent) : QObject(parent), bus_(QString()) {}

VexaSingleInstance::~VexaSingleInstance()
{
    release();
}

VexaSingleInstance::Role VexaSingleInstance::claim(const QString& name, const QStringList& urls,
                                                   const QDBusConnection& bus,
                                                   const QVariantMap& platformData)
{
    // A repeated claim first gives up the name and the receiver of the one before.
    release();
    if (!bus.isConnected() || !bus.interface())
        return Role::standalone;
    bus_ = bus;
    // The object answers before the name is ours, so a launch that sees the name finds it.
    receiver_ = new SingleInstanceReceiver(this);
    path_ = objectPath(name);
    const bool exported =
        bus_.registerObject(path_, receiver_, QDBusConnection::ExportScriptableSlots);
    // Without queueing, a name that is taken is refused at once, which is how a later launch is
    // recognized. Without replacement, the holder keeps the name until it gives it up or leaves
    // the bus.
    const auto reply =
        bus_.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        ownedName_ = name;
        if (!exported)
            qWarning("single instance: could not answer on %s", qPrintable(path_));
        return Role::primary;
    }
    // This process did not get the name, so its object is withdrawn before the receiver is
    // deleted. path_ stays set, as the call below addresses the holder's object by it.
    if (exported)
        bus_.unregisterObject(path_);
    delete receiver_;
    receiver_ = nullptr;
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceNotRegistered) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            name, path_, busInterface, urls.isEmpty() ? u"Activate"_s : u"Open"_s);
        if (!urls.isEmpty())
            call << urls;
        // Only a launch that asks to come forward speaks for the user's act of starting the app
        // without a launcher's token; one that hands things over may come from a script, while
        // the user types elsewhere.
        call << (urls.isEmpty() ? withActivationToken(platformData) : platformData);
        // If the holder quits just before the call, the bus must not launch the app anew to
        // deliver it.
        call.setAutoStartService(false);
        // Before the application object exists there is no event loop to run while waiting.
        bus_.call(call, QCoreApplication::instance() ? QDBus::BlockWithGui : QDBus::Block, 5000);
        return Role::secondary;
    }
    // The bus refused the name for another reason: run alone rather than not at all.
    return Role::standalone;
}

void VexaSingleInstance::release()
{
    // ownedName_ is set only after a successful claim, so calling this twice, or after a failed
    // claim, leaves the bus alone.
    if (!ownedName_.isEmpty()) {
        bus_.unregisterObject(path_);
        if (bus_.isConnected() && bus_.interface())
            bus_.interface()->unregisterService(ownedName_);
        ownedName_.clear();
    }
    delete receiver_;
    receiver_ = nullptr;
}

// Variables that are unset or empty get no entry.
QVariantMap VexaSingleInstance::launchPlatformData()
{
    QVariantMap data;
    const QString activation = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (!activation.isEmpty())
        data.insert(u"activation-token"_s, activation);
    const QString startup = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    if (!startup.isEmpty())
        data.insert(u"desktop-startup-id"_s, startup);
    return data;
}

// A token already in the data wins and no new one is requested. If the request yields none, the
// data goes back unchanged.
QVariantMap VexaSingleInstance::withActivationToken(const QVariantMap& platformData,
                                                    const QString& waylandDisplay)
{
    if (!activationToken(platformData).isEmpty())
        return platformData;
    const QString token = VexaActivationToken::request(waylandDisplay);
    if (token.isEmpty())
        return platformData;
    QVariantMap data = platformData;
    data.insert(u"activation-token"_s, token);
    return data;
}

// The activation token is preferred to the startup id. Another process can send any type here, so
// a value that is not a string is passed over: {"activation-token": 7, "desktop-startup-id":
// "abc"} gives "abc".
QString VexaSingleInstance::activationToken(const QVariantMap& platformData)
{
    for (const QString& key : {u"activation-token"_s, u"desktop-startup-id"_s}) {
        const QVariant value = platformData.value(key);
        if (value.metaType() == QMetaType::fromType<QString>() && !value.toString().isEmpty())
            return value.toString();
    }
    return {};
}

// Object paths allow no hyphen, so "org.example.my-app" becomes "/org/example/my_app". Both sides
// of claim() derive the path this way and therefore meet at the same object.
QString VexaSingleInstance::objectPath(const QString& busName)
{
    QString path = u'/' + busName;
    path.replace(u'.', u'/').replace(u'-', u'_');
    return path;
}

// Example: "org.example.2048!" becomes "org.example._2048_".
QString VexaSingleInstance::busName(const QString& bundleIdentifier, const QString& appName)
{
    const QString source = !bundleIdentifier.isEmpty()
                               ? bundleIdentifier
                               : u"com.corvanton."_s + VexaAppLogger::slug(appName);
    QStringList elements;
    for (const QString& element : source.split(u'.', Qt::SkipEmptyParts)) {
        QString clean;
        for (QChar c : element) {
            const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                                 (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
            clean += allowed ? c : u'_';
        }
        // An element of a bus name must not begin with a digit. front() is valid because empty
        // elements were skipped and each character yields one.
        if (clean.front().isDigit())
            clean.prepend(u'_');
        elements.append(clean);
    }
    // A bus name has at least two elements.
    if (elements.size() < 2)
        elements.prepend(u"com_corvanton"_s);
    return elements.join(u'.');
}

QStringList VexaSingleInstance::urlsFromArguments(const QStringList& arguments,
                                                  const QString& workingDirectory)
{
    static const QRegularExpression scheme(u"^[A-Za-z][A-Za-z0-9+.-]*:"_s);
    const QDir base(workingDirectory);
    QStringList urls;
    for (const QString& argument : arguments) {
        if (argument.isEmpty())
            continue;
        // Relative arguments are made absolute here, because the process that receives them may
        // have another current directory.
        const QString path = QDir::cleanPath(base.absoluteFilePath(argument));
        // The path is tried first, so an existing file called "foo:bar" is opened as a file. The
        // argument is taken as a URL only if no such path is found.
        if (vexaCanonicalPath(path).isEmpty() && scheme.match(argument).hasMatch()) {
            const QUrl url(argument, QUrl::TolerantMode);
            if (url.isValid()) {
                urls.append(url.toString(QUrl::FullyEncoded));
                continue;
            }
        }
        // Also reached by a name that does not exist and has no scheme: "notes.txt" in "/home/u"
        // becomes the file URL of "/home/u/notes.txt".
        urls.append(vexaFileUrl(path).toString(QUrl::FullyEncoded));
    }
    return urls;
}

#include "VexaSingleInstance.moc"
