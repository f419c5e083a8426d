#include "Controllers/DiskStudioWindowDesktop.h"

#include "App/DiskWaylandCompositor.h"

#include <QGuiApplication>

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

Facts current()
{
    Facts facts;
    facts.platform = QGuiApplication::platformName();
    facts.tiles = isTilingDesktop(QProcessEnvironment::systemEnvironment());
    if (facts.platform.startsWith(u"wayland"_s, Qt::CaseInsensitive))
        facts.compositorDecorates = DiskWaylandCompositor::drawsDecorations();
    return facts;
}

} // namespace DiskStudioWindowDesktop
