#pragma once

#include "Localization/VexaLanguage.h"
#include "Utilities/VexaAppVersion.h"

#include <QString>

// The texts of an app's version badge: the small capsule in a header that shows the version
// and, clicked, opens the version-and-logs sheet.
namespace VexaVersionBadge {

// "v1.4.0", or with the build "v1.4.0 (112)".
QString text(const VexaAppVersion& version, bool showBuild);
// "Version v1.4.0 (112) — Click to view Release History & Logs" in `language`; always with the
// build.
QString tooltip(const VexaAppVersion& version, VexaLanguage language);

} // namespace VexaVersionBadge
