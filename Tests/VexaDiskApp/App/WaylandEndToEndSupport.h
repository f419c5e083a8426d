#pragma once

// What the app's end-to-end tests on the Wayland desktops (sway, GNOME Shell) share.

#include "VexaTestSupport.h"

#include <QImage>
#include <QPoint>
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

// Takes screenshots into `path` (with `screenshot`) until the point `at` no longer has the colour
// `before` it had before the window was there: a compositor draws a window it has just mapped
// with a later frame (GNOME Shell at the end of its opening animation). Returns whether it did.
inline bool screenshotOnceShown(const std::function<bool(const QString&)>& screenshot,
                                const QString& path, QPoint at, QRgb before)
{
    return waitFor([&] { return screenshot(path) && QImage(path).pixel(at) != before; }, 15000);
}

// The colour at `at` of a screenshot taken now into `path` (0 where none could be taken).
inline QRgb colourNow(const std::function<bool(const QString&)>& screenshot, const QString& path,
                      QPoint at)
{
    return screenshot(path) ? QImage(path).pixel(at) : 0;
}

} // namespace vexa::test::wayland
