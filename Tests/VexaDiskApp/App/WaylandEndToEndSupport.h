#pragma once

// What the app's end-to-end tests on the Wayland desktops (sway, GNOME Shell) share.

#include "VexaTestSupport.h"

#include <QString>
#include <functional>

namespace vexa::test::wayland {

using namespace Qt::StringLiterals;

inline const QString appId = u"com.corvanton.vexadisk"_s;
inline const QString studioTitle = u"VexaDisk — by CorvantOn"_s;
inline const QString popoverTitle = u"VexaDisk"_s;

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    return vexa::test::waitUntil(condition, timeoutMs);
}

} // namespace vexa::test::wayland
