/*
 * Mirrors the system's login item in a cached flag.
 */
#include "Views/ScreenModels/DiskSettingsUIState.h"

#include "System/VexaLaunchAtLogin.h"

DiskSettingsUIState::DiskSettingsUIState(QObject* parent)
    : DiskSettingsUIState(LoginItem{&VexaLaunchAtLogin::isEnabled, &VexaLaunchAtLogin::setEnabled},
                          parent)
{
}

// loginItem_ is declared before launchAtLogin_ and so is filled first; the read has to go through
// the member, since the parameter has been moved from.
DiskSettingsUIState::DiskSettingsUIState(LoginItem loginItem, QObject* parent)
    : QObject(parent), loginItem_(std::move(loginItem)), launchAtLogin_(loginItem_.isEnabled())
{
}

void DiskSettingsUIState::setLaunchAtLogin(bool enabled)
{
    loginItem_.setEnabled(enabled); // the outcome is read back below
    launchAtLogin_ = loginItem_.isEnabled();
    Q_EMIT launchAtLoginChanged();
}
