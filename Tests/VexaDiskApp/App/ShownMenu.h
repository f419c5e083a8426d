#pragma once

// Finding a menu's items on the screen as a hand does, where nothing but the picture tells where
// they are (a menu the tray host draws, or a pop-up the accessibility bus does not list): the
// pointer goes onto the menu and the item under it lights up.

#include "VexaTestSupport.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <functional>

namespace vexa::test {

// The box of the pixels within `area` in which two screenshots differ (empty if none).
inline QRect changedPixels(const QImage& before, const QImage& after, const QRect& area)
{
    QRect box;
    const QRect inside = area & before.rect() & after.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The menu item at `at`, as it lights up: `moveTo` moves the pointer there, `screenshot` takes
// the screen; `unlit` is the screen with the menu open and no item lit, `menu` where the menu
// is. Empty when nothing within the menu lights up there in `timeoutMs`. Only the part of the
// menu left of the pointer is looked at: a compositor that draws the pointer into the picture
// draws it to the right of and below that point.
inline QRect litItemAt(const QPoint& at, const QRect& menu, const QImage& unlit,
                       const std::function<bool(const QPoint&)>& moveTo,
                       const std::function<QImage()>& screenshot, int timeoutMs = 1000)
{
    if (!moveTo(at))
        return {};
    const QRect leftOfThePointer(menu.topLeft(), QPoint(at.x() - 3, menu.bottom()));
    // Once two screenshots in a row agree: the item the pointer left may still be lit in the
    // first.
    const auto atThePointer = [&](const QRect& lit) {
        return lit.top() <= at.y() && at.y() <= lit.bottom();
    };
    QRect lit;
    QRect before;
    waitUntil(
        [&] {
            before = lit;
            lit = changedPixels(unlit, screenshot(), leftOfThePointer);
            return atThePointer(lit) && lit == before;
        },
        timeoutMs, 100);
    return atThePointer(lit) ? lit : QRect();
}

// The item right above a menu's last one (the last is found from the menu's bottom edge up,
// past its frame), as litItemAt() finds it, with the pointer three quarters across the menu;
// empty when there is none.
inline QRect itemAboveTheLast(const QRect& menu, const QImage& unlit,
                              const std::function<bool(const QPoint&)>& moveTo,
                              const std::function<QImage()>& screenshot)
{
    const int x = menu.left() + menu.width() * 3 / 4;
    QRect last;
    for (int y = menu.bottom() - 4; y > menu.center().y() && last.isEmpty(); y -= 4)
        last = litItemAt(QPoint(x, y), menu, unlit, moveTo, screenshot);
    if (last.isEmpty())
        return {};
    const QRect above =
        litItemAt(QPoint(x, last.top() - 1 - last.height() / 2), menu, unlit, moveTo, screenshot);
    return !above.isEmpty() && above.bottom() < last.top() ? above : QRect();
}

} // namespace vexa::test
