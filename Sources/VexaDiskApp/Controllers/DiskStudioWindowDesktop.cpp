/*
 * Decides from the platform, tiling and decoration facts who draws the title bar and how small the
 * window may get, and fits a frame into a work area. The functions keep no state: current()
 * gathers the facts, and the others work from their arguments alone.
 */
#include "Controllers/DiskStudioWindowDesktop.h"

#include "Platform/DiskWaylandCompositor.h"

#include <QGuiApplication>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace DiskStudioWindowDesktop {

Decoration decoration(const Facts& facts)
{
    // The prefix also matches variants such as "wayland-egl".
    const bool wayland = facts.platform.startsWith(u"wayland"_s, Qt::CaseInsensitive);
    return wayland && !facts.compositorDecorates ? Decoration::ownChrome
                                                 : Decoration::windowManager;
}

QSize minimumContentSize(const Facts& facts)
{
    return facts.tiles ? compactMinimumContentSize : floatingMinimumContentSize;
}

Placement placement(const QRect& workArea, const std::optional<QRect>& saved, QSize wanted,
                    QSize minimum)
{
    if (workArea.isEmpty())
        return {saved ? *saved : QRect(QPoint(), wanted), minimum};
    // Bounding the minimum first keeps the final size within the area, so the clamps below never
    // get a lower bound above the upper one, which std::clamp forbids.
    const QSize least = minimum.boundedTo(workArea.size());
    const QSize size =
        (saved ? saved->size() : wanted).boundedTo(workArea.size()).expandedTo(least);
    QRect frame(QPoint(), size);
    if (saved)
        frame.moveTopLeft(saved->topLeft());
    else
        frame.moveCenter(workArea.center());
    // QRect::right() is left + width - 1, hence the + 1. In a 1920 wide area at 0, a 1280 wide
    // frame saved at 1500 moves to 640.
    frame.moveLeft(std::clamp(frame.left(), workArea.left(), workArea.right() + 1 - size.width()));
    frame.moveTop(std::clamp(frame.top(), workArea.top(), workArea.bottom() + 1 - size.height()));
    return {frame, least};
}

QSize minimumRoom(const Facts& facts, QSize workArea)
{
    if (!facts.platform.startsWith(u"wayland"_s, Qt::CaseInsensitive) || facts.tiles)
        return workArea;
    // A 1000 by 700 area gives 850 by 595.
    return workArea * 0.85;
}

bool isTilingDesktop(const QProcessEnvironment& environment)
{
    for (const char* socket : {"SWAYSOCK", "I3SOCK", "HYPRLAND_INSTANCE_SIGNATURE"})
        if (!environment.value(QString::fromLatin1(socket)).isEmpty())
            return true;
    const QStringList desktops =
        environment.value(u"XDG_CURRENT_DESKTOP"_s).split(u':', Qt::SkipEmptyParts);
    // Whole entries are compared: "sway:wlroots" matches, "i3-gnome" does not.
    for (const QString& desktop : desktops)
        for (const QString tiling : {u"sway"_s, u"i3"_s, u"Hyprland"_s})
            if (desktop.trimmed().compare(tiling, Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

Facts current()
{
    Facts facts;
    facts.platform = QGuiApplication::platformName();
    facts.tiles = isTilingDesktop(QProcessEnvironment::systemEnvironment());
    // Asked only on Wayland, since decoration() ignores the answer elsewhere.
    if (facts.platform.startsWith(u"wayland"_s, Qt::CaseInsensitive))
        facts.compositorDecorates = DiskWaylandCompositor::drawsDecorations();
    return facts;
}

} // namespace DiskStudioWindowDesktop
