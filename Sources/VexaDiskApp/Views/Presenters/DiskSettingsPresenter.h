#pragma once

#include "Localization/VexaLanguage.h"

#include <QVariantMap>

// The settings sheet's texts.
namespace DiskSettingsPresenter {

// Every text of the sheet in `language`: title, done, autoEject, warnNTFS, startInTray,
// hideTaskbarIcon, launchAtLogin, language, and languagePackNote (empty unless `language`
// needs a language pack that is not installed).
QVariantMap texts(VexaLanguage language);

// The note beside "Hide Taskbar Icon" on the Qt platform `platformName`: a native Wayland
// session has no way for an app to leave its window out of the taskbar, so there the setting
// says so; empty elsewhere (X11, XWayland), where it works.
QString hideTaskbarIconNote(const QString& platformName, VexaLanguage language);

} // namespace DiskSettingsPresenter
