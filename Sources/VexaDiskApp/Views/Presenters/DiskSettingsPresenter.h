#pragma once

#include "Localization/VexaLanguage.h"

#include <QVariantMap>

// The settings sheet's texts.
namespace DiskSettingsPresenter {

// Every text of the sheet in `language`: title, done, autoEject, warnNTFS, startInTray,
// hideTaskbarIcon, launchAtLogin, language, and languagePackNote (empty unless `language`
// needs a language pack that is not installed).
QVariantMap texts(VexaLanguage language);

} // namespace DiskSettingsPresenter
