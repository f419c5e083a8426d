/*
 * Runs a dbus-daemon child, takes the address it prints on standard output, and opens named
 * connections to it. A failed start leaves address_ empty and the reason in error_. On destruction
 * the named connections are dropped first, then the daemon is asked to end and killed if it has
 * not gone within 5 seconds.
 */
#include "VexaTestBus.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <csignal>
#include <sys/prctl.h>

namespace vexa::test {

PrivateBus::PrivateBus()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        error_ = QStringLiteral("dbus-daemon is not installed");
        return;
    }
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start dbus-daemon");
        return;
    }
    QByteArray out;
    const QDeadlineTimer deadline(20000);
    // The line may arrive in pieces, so output is gathered up to its newline; waiting 200 ms at a
    // time lets the loop notice the deadline or a daemon that has ended.
    while (!out.contains('\n') && !deadline.hasExpired() && process_.state() == QProcess::Running) {
        process_.waitForReadyRead(200);
        out += process_.readAllStandardOutput();
    }
    const QString address = QString::fromUtf8(out).trimmed();
    if (address.isEmpty()) {
        error_ = QStringLiteral("dbus-daemon did not report its address: ") +
                 QString::fromLocal8Bit(process_.readAllStandardError());
        return;
    }
    address_ = address;
}

PrivateBus::~PrivateBus()
{
    for (const QString& name : std::as_const(connectionNames_))
        QDBusConnection::disconnectFromBus(name);
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

QDBusConnection PrivateBus::connect(const QString& connectionName)
{
    // Remembered so that the destructor can disconnect it by name.
    connectionNames_.append(connectionName);
    return QDBusConnection::connectToBus(address_, connectionName);
}

} // namespace vexa::test
