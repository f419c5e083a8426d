#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>

// The settings sheet's own state: whether the app starts at login, read from the system when
// the sheet is made. Switching it registers or removes the login item and then reads the
// system's state again, so the toggle always ends where the system is (a refused change flips
// back without a message).
class DiskSettingsUIState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(
        bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)

public:
    // The login item: the kit's autostart entry unless a test hands in its own.
    struct LoginItem {
        std::function<bool()> isEnabled;
        std::function<bool(bool)> setEnabled;
    };

    explicit DiskSettingsUIState(QObject* parent = nullptr);
    DiskSettingsUIState(LoginItem loginItem, QObject* parent = nullptr);

    bool launchAtLogin() const { return launchAtLogin_; }
    void setLaunchAtLogin(bool enabled);

Q_SIGNALS:
    // Also when a refused change leaves the value as it was, so that a toggle that the user
    // flipped reads the system's state again.
    void launchAtLoginChanged();

private:
    LoginItem loginItem_;
    bool launchAtLogin_ = false;
};
