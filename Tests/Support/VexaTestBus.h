#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace vexa::test {

// A private D-Bus message bus (its own dbus-daemon) for one test: names claimed on it (a fake
// system service, an app's single-instance name) meet no other test's. The daemon is stopped in
// the destructor, and also when the test process dies.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isValid() const { return !address_.isEmpty(); }
    QString error() const { return error_; }
    // The address to hand to child processes (DBUS_SESSION_BUS_ADDRESS).
    QString address() const { return address_; }
    // A new connection of this process to the bus, under a name of its own (one name, one
    // connection); it is closed when the bus is stopped.
    QDBusConnection connect(const QString& connectionName);

private:
    QProcess process_;
    QString address_;
    QString error_;
    QStringList connectionNames_;
};

} // namespace vexa::test
