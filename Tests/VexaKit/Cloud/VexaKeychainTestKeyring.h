#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace vexa::test {

// A private session bus with a real gnome-keyring daemon on it, its login keyring created and
// unlocked with a known password, its files in a temporary home. Nothing on the bus can be
// started on demand, so no password prompt can appear: a request that needs one is refused.
// Both processes stop in the destructor (and with the test process).
class PrivateKeyring {
public:
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    bool isValid() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    QString busAddress() const { return address_; }
    QByteArray password() const { return "keyring-test-password"; }
    // The environment of a client of this keyring (bus address, home folders).
    QProcessEnvironment environment() const { return env_; }
    // Points this process at the private bus; call before the first keyring call.
    void makeCurrent() const;

    // Locks the default collection (no prompt needed), and unlocks it again with the password.
    bool lockDefaultCollection();
    bool unlockDefaultCollection();
    // Removes the "default" alias: storing into the default collection then needs a new one,
    // which needs a prompt, so it is refused.
    bool removeDefaultAlias();

private:
    QTemporaryDir dir_;
    QProcess bus_;
    QProcess daemon_;
    QString address_;
    QString error_;
    QProcessEnvironment env_;
};

} // namespace vexa::test
