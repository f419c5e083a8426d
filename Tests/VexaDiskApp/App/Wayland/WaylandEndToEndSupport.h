#pragma once

// What the app's end-to-end tests on the Wayland desktops (sway, GNOME Shell) share.

#include "../AccessibleControls.h"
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
#include <optional>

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

// Whether the app named `appName` shows a control named `name`, as the accessibility bus tells.
inline bool shows(vexa::test::app::AccessibleControls& screen, const QString& appName,
                  const QString& name)
{
    for (const auto& control : screen.named(appName, name))
        if (control.showing)
            return true;
    return false;
}

// The tray popover as the accessibility bus tells it, read as a screen reader reads it: its frame
// (named as the app; the studio's is named by its title, and the studio's cards are frames too)
// and what is in it, in the order of the tree. A Wayland client is not told where its window
// is on the screen: the places are within the popover, the same in the window's coordinates as
// in the screen's (AT-SPI's), as for every window there.
class PopoverOnTheBus {
public:
    using Control = vexa::test::app::AccessibleControls::Control;

    PopoverOnTheBus(vexa::test::app::AccessibleControls& screen, const QString& appName)
    {
        bool inPopover = false;
        for (const Control& c : screen.find(appName, [](const QString&) { return true; })) {
            if (c.role == u"frame"_s && (c.name == appName || c.name == studioTitle))
                inPopover = c.name == appName;
            if (inPopover)
                controls_ << c;
        }
    }

    const QList<Control>& controls() const { return controls_; }
    std::optional<Control> shown(const QString& name) const
    {
        for (const Control& c : controls_)
            if (c.showing && c.name == name)
                return c;
        return std::nullopt;
    }
    QStringList buttons() const
    {
        return names([](const Control&) { return true; });
    }
    QStringList focusedButtons() const
    {
        return names([](const Control& c) { return c.focused; });
    }

    // What a screen reader would get wrong from it, shown with the size `size` and with the
    // buttons `expected`: empty when nothing.
    QString faults(const QSize& size, const QStringList& expected) const
    {
        QStringList faults;
        const QRect inside(QPoint(0, 0), size);
        if (controls_.isEmpty() || !controls_.first().showing ||
            controls_.first().windowExtents != inside)
            faults << u"no frame of the popover's size"_s;
        for (const QString& name : expected) {
            const std::optional<Control> c = shown(name);
            if (!c)
                faults << name + u" is not shown"_s;
            else if (c->role != u"push button"_s || !inside.contains(c->windowExtents) ||
                     c->extents != c->windowExtents || c->windowExtents.height() < 10 ||
                     c->windowExtents.height() > 60)
                faults << describe(*c);
        }
        if (!faults.isEmpty())
            faults << u"in a popover of %1×%2, where the bus tells: %3"_s.arg(size.width())
                          .arg(size.height())
                          .arg(told());
        return faults.join(u"; "_s);
    }

    static QString describe(const Control& c)
    {
        return u"%1 (%2) within %3,%4 %5×%6, on the screen %7,%8%9%10"_s.arg(c.name, c.role)
            .arg(c.windowExtents.x())
            .arg(c.windowExtents.y())
            .arg(c.windowExtents.width())
            .arg(c.windowExtents.height())
            .arg(c.extents.x())
            .arg(c.extents.y())
            .arg(c.showing ? u" shown"_s : QString(), c.focused ? u" focused"_s : QString());
    }
    QString told() const
    {
        QStringList all;
        for (const Control& c : controls_)
            all << describe(c);
        return all.join(u"; "_s);
    }

private:
    QStringList names(const std::function<bool(const Control&)>& passes) const
    {
        QStringList list;
        for (const Control& c : controls_)
            if (c.showing && c.role == u"push button"_s && passes(c))
                list << c.name;
        return list;
    }

    QList<Control> controls_;
};

using vexa::test::PopoverButton;
using vexa::test::studioButtons;

} // namespace vexa::test::wayland
