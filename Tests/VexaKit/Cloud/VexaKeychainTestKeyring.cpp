/*
 * Starts a D-Bus session bus and a gnome-keyring daemon in a temporary folder and steers the
 * daemon over D-Bus. The constructor depends on its order: folders, bus, environment, daemon, then
 * two polls, for the service name and for the default collection. A failure on the way leaves a
 * text in error_ and returns early, so the other methods are meant for an object whose isValid()
 * is true. Locking, unlocking and alias removal share one named connection to the private bus.
 */
#include "VexaKeychainTestKeyring.h"

#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>

using namespace Qt::StringLiterals;

namespace vexa::test {

namespace {

const QString kSecrets = u"org.freedesktop.secrets"_s;
const QString kServicePath = u"/org/freedesktop/secrets"_s;
const QString kServiceInterface = u"org.freedesktop.Secret.Service"_s;

// Asks with SIGTERM first and falls back to SIGKILL after 5 s. A process that was not started
// counts as NotRunning, so this also works after the constructor returned early.
void stop(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

} // namespace

PrivateKeyring::PrivateKeyring()
{
    coreApplication(); // QtDBus needs an application object
    const QString busDaemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
    const QString keyring = QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s);
    if (busDaemon.isEmpty() || keyring.isEmpty() || !dir_.isValid()) {
        error_ = u"dbus-daemon or gnome-keyring-daemon is not installed"_s;
        return;
    }
    const QString root = dir_.path();
    for (const char* sub : {"home", "runtime", "data", "config", "bus"})
        QDir().mkpath(root + u'/' + QLatin1String(sub));
    QFile::setPermissions(root + u"/runtime"_s,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The configuration names no service directory, which is why the bus can start nothing on
    // demand. With unix:dir= the bus picks the socket name itself, so the address has to be read
    // from its output.
    QFile config(root + u"/bus.conf"_s);
    config.open(QIODevice::WriteOnly);
    config.write(
        uR"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)"_s.arg(root + u"/bus"_s)
            .toUtf8());
    config.close();

    // Runs in the child before exec: the kernel sends it SIGTERM when the thread that started it
    // ends, so an aborted test run does not leave the daemons behind.
    auto dieWithParent = [] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); };
    bus_.setChildProcessModifier(dieWithParent);
    bus_.start(busDaemon, {u"--config-file="_s + config.fileName(), u"--nofork"_s, u"--nopidfile"_s,
                           u"--print-address=1"_s});
    QDeadlineTimer deadline(20000);
    QByteArray out;
    // The address may arrive in pieces, so the newline marks its end; an exited bus or 20 s also
    // end the wait.
    while (!out.contains('\n') && !deadline.hasExpired() && bus_.state() != QProcess::NotRunning) {
        bus_.waitForReadyRead(200);
        out += bus_.readAllStandardOutput();
    }
    address_ = QString::fromUtf8(out).trimmed();
    if (address_.isEmpty()) {
        error_ = u"the private session bus did not start: "_s +
                 QString::fromLocal8Bit(bus_.readAllStandardError());
        return;
    }

    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address_);
    env_.insert(u"HOME"_s, root + u"/home"_s);
    env_.insert(u"XDG_DATA_HOME"_s, root + u"/data"_s);
    env_.insert(u"XDG_CONFIG_HOME"_s, root + u"/config"_s);
    env_.insert(u"XDG_RUNTIME_DIR"_s, root + u"/runtime"_s);
    env_.remove(u"DISPLAY"_s);
    env_.remove(u"GNOME_KEYRING_CONTROL"_s);

    daemon_.setProcessEnvironment(env_);
    daemon_.setChildProcessModifier(dieWithParent);
    // With --unlock the daemon reads the login password from its standard input until that input
    // ends, hence the closeWriteChannel() below. --foreground keeps it a direct child, so state()
    // and stop() act on the right process.
    daemon_.start(keyring, {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
    if (!daemon_.waitForStarted(10000)) {
        error_ = u"gnome-keyring-daemon did not start"_s;
        return;
    }
    daemon_.write(password());
    daemon_.waitForBytesWritten(5000);
    daemon_.closeWriteChannel();

    // A named connection to an explicit address leaves Qt's shared session connection unopened, so
    // makeCurrent() can still decide where that one goes.
    QDBusConnection bus = QDBusConnection::connectToBus(address_, u"vexa-keyring-test"_s);
    deadline.setRemainingTime(20000);
    while (!bus.interface()->isServiceRegistered(kSecrets)) {
        if (deadline.hasExpired() || daemon_.state() == QProcess::NotRunning) {
            error_ = u"the keyring daemon did not come up: "_s +
                     QString::fromLocal8Bit(daemon_.readAllStandardError());
            return;
        }
        QThread::msleep(50);
    }
    // The login keyring (created by --unlock) must be the default collection.
    deadline.setRemainingTime(20000);
    // A registered name does not yet mean a default collection. ReadAlias answers "/" for an unset
    // alias; that and an error reply both lead to another try.
    for (;;) {
        QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, kServicePath,
                                                           kServiceInterface, u"ReadAlias"_s);
        call << u"default"_s;
        const QDBusMessage reply = bus.call(call);
        if (reply.type() == QDBusMessage::ReplyMessage &&
            qdbus_cast<QDBusObjectPath>(reply.arguments().value(0)).path() != u"/"_s)
            break;
        if (deadline.hasExpired()) {
            error_ = u"the keyring has no default collection"_s;
            return;
        }
        QThread::msleep(50);
    }
}

PrivateKeyring::~PrivateKeyring()
{
    // Reverse order of the start: the connection, the keyring, then the bus that both use.
    QDBusConnection::disconnectFromBus(u"vexa-keyring-test"_s);
    stop(daemon_);
    stop(bus_);
}

void PrivateKeyring::makeCurrent() const
{
    for (const QString& key : {u"DBUS_SESSION_BUS_ADDRESS"_s, u"XDG_RUNTIME_DIR"_s})
        qputenv(key.toLocal8Bit().constData(), env_.value(key).toLocal8Bit());
}

namespace {

QString defaultCollection(QDBusConnection& bus)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceInterface, u"ReadAlias"_s);
    call << u"default"_s;
    return qdbus_cast<QDBusObjectPath>(bus.call(call).arguments().value(0)).path();
}

} // namespace

// connectToBus() returns the existing connection when the name is already in use. Lock takes a
// list of paths, hence the list of one. True means the daemon replied without an error; the
// reply's content is not examined.
bool PrivateKeyring::lockDefaultCollection()
{
    QDBusConnection bus = QDBusConnection::connectToBus(address_, u"vexa-keyring-test"_s);
    QDBusMessage call =
        QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceInterface, u"Lock"_s);
    call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(defaultCollection(bus))});
    return bus.call(call).type() == QDBusMessage::ReplyMessage;
}

// Setting an alias to "/" removes it, while the collection and its items stay. The alias is read
// back, so true means that it is gone.
bool PrivateKeyring::removeDefaultAlias()
{
    QDBusConnection bus = QDBusConnection::connectToBus(address_, u"vexa-keyring-test"_s);
    QDBusMessage call =
        QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceInterface, u"SetAlias"_s);
    call << u"default"_s << QVariant::fromValue(QDBusObjectPath(u"/"_s));
    return bus.call(call).type() == QDBusMessage::ReplyMessage && defaultCollection(bus) == u"/"_s;
}

// The password must travel inside a session. The "plain" algorithm needs no input, so an empty
// string is sent; the reply holds the algorithm's output first and the session path second, hence
// value(1).
bool PrivateKeyring::unlockDefaultCollection()
{
    QDBusConnection bus = QDBusConnection::connectToBus(address_, u"vexa-keyring-test"_s);
    QDBusMessage open =
        QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceInterface, u"OpenSession"_s);
    open << u"plain"_s << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = bus.call(open);
    if (opened.type() != QDBusMessage::ReplyMessage)
        return false;
    const QDBusObjectPath session = qdbus_cast<QDBusObjectPath>(opened.arguments().value(1));

    // gnome-keyring's own call for unlocking without a prompt.
    QDBusMessage unlock = QDBusMessage::createMethodCall(
        kSecrets, kServicePath, u"org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"_s,
        u"UnlockWithMasterPassword"_s);
    // The Secret Service structure, in fixed order: session, parameters (empty for "plain"),
    // value, content type.
    QDBusArgument secret;
    secret.beginStructure();
    secret << session << QByteArray() << password() << u"text/plain"_s;
    secret.endStructure();
    unlock << QVariant::fromValue(QDBusObjectPath(defaultCollection(bus)))
           << QVariant::fromValue(secret);
    return bus.call(unlock).type() == QDBusMessage::ReplyMessage;
}

} // namespace vexa::test
