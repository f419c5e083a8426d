#include "Controllers/DiskStudioWindowDesktop.h"

#include <QGuiApplication>
#include <algorithm>
#include <cstring>
#include <wayland-client.h>

using namespace Qt::StringLiterals;

namespace DiskStudioWindowDesktop {

Decoration decoration(const Facts& facts)
{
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
    const QSize least = minimum.boundedTo(workArea.size());
    const QSize size =
        (saved ? saved->size() : wanted).boundedTo(workArea.size()).expandedTo(least);
    QRect frame(QPoint(), size);
    if (saved)
        frame.moveTopLeft(saved->topLeft());
    else
        frame.moveCenter(workArea.center());
    frame.moveLeft(std::clamp(frame.left(), workArea.left(), workArea.right() + 1 - size.width()));
    frame.moveTop(std::clamp(frame.top(), workArea.top(), workArea.bottom() + 1 - size.height()));
    return {frame, least};
}

QSize minimumRoom(const Facts& facts, QSize workArea)
{
    if (!facts.platform.startsWith(u"wayland"_s, Qt::CaseInsensitive) || facts.tiles)
        return workArea;
    return workArea * 0.85;
}

bool isTilingDesktop(const QProcessEnvironment& environment)
{
    for (const char* socket : {"SWAYSOCK", "I3SOCK", "HYPRLAND_INSTANCE_SIGNATURE"})
        if (!environment.value(QString::fromLatin1(socket)).isEmpty())
            return true;
    const QStringList desktops =
        environment.value(u"XDG_CURRENT_DESKTOP"_s).split(u':', Qt::SkipEmptyParts);
    for (const QString& desktop : desktops)
        for (const QString tiling : {u"sway"_s, u"i3"_s, u"Hyprland"_s})
            if (desktop.trimmed().compare(tiling, Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

namespace {

// Whether the compositor offers xdg-decoration, asked over a connection of our own (Qt's is not
// reachable through its public interface). A compositor handed over as an inherited socket
// (WAYLAND_SOCKET) is Qt's alone: nothing is asked, and it counts as drawing none.
bool waylandCompositorDecorates()
{
    if (qEnvironmentVariableIsSet("WAYLAND_SOCKET"))
        return false;
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return false;
    bool offered = false;
    static const wl_registry_listener listener = {
        [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
            if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
                *static_cast<bool*>(data) = true;
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &offered);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offered;
}

} // namespace

Facts current()
{
    Facts facts;
    facts.platform = QGuiApplication::platformName();
    facts.tiles = isTilingDesktop(QProcessEnvironment::systemEnvironment());
    if (facts.platform.startsWith(u"wayland"_s, Qt::CaseInsensitive)) {
        static const bool decorates = waylandCompositorDecorates();
        facts.compositorDecorates = decorates;
    }
    return facts;
}

} // namespace DiskStudioWindowDesktop
