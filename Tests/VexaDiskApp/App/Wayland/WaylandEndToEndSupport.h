#pragma once

// What the app's end-to-end tests on the Wayland desktops (sway, GNOME Shell) share.

#include "../PopoverButtons.h"
#include "VexaTestHeadlessDesktop.h"
#include "VexaTestSupport.h"

#include <QImage>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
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

// Where a window that should cover `area` does not show: those of the corners (3 px in) and the
// centre of `area` that have the same colour in the screenshot `with` as in `without`.
inline QString notCoveredIn(const QImage& without, const QImage& with, const QRect& area)
{
    const QRect inner = area.adjusted(3, 3, -3, -3);
    QStringList points;
    for (const QPoint& inside : {inner.topLeft(), inner.topRight(), inner.bottomLeft(),
                                 inner.bottomRight(), inner.center()})
        if (with.pixel(inside) == without.pixel(inside))
            points << u"%1,%2"_s.arg(inside.x()).arg(inside.y());
    return points.join(u' ');
}

// The later launches of the app that bring no token a compositor honours: one from a terminal or
// a key binding, one through a URL of the app's scheme, and one with a token the compositor no
// longer knows (it forgets a launcher's after some seconds; a terminal's environment may keep a
// spent one).
struct LaterLaunch {
    const char* what;
    QStringList arguments;
    QString token; // XDG_ACTIVATION_TOKEN, as a launcher would hand it on

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env;
        if (!token.isEmpty())
            env.insert(u"XDG_ACTIVATION_TOKEN"_s, token);
        return env;
    }
};
inline const LaterLaunch laterLaunchesWithoutAToken[] = {
    {"started again", {}, {}},
    {"a URL of the app's scheme", {u"vexadisk://vaults"_s}, {}},
    {"a token the compositor has forgotten", {}, u"8e3f0c1e-forgotten_TIME1"_s},
};

// The address of the accessibility bus of `desktop`, as its session bus's org.a11y.Bus tells
// the desktop's user (the session bus lets no one else in); empty when there is none.
inline QString accessibilityBusOf(vexa::test::HeadlessDesktop& desktop)
{
    const vexa::test::CommandResult address = desktop.run(
        u"gdbus"_s, {u"call"_s, u"--session"_s, u"--dest"_s, u"org.a11y.Bus"_s,
                     u"--object-path"_s, u"/org/a11y/bus"_s, u"--method"_s,
                     u"org.a11y.Bus.GetAddress"_s});
    return QRegularExpression(u"'([^']+)'"_s).match(QString::fromUtf8(address.out)).captured(1);
}

using vexa::test::PopoverButton;
using vexa::test::studioButtons;

} // namespace vexa::test::wayland
