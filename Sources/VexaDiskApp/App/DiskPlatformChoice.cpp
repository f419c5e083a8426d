#include "App/DiskPlatformChoice.h"

#include "Localization/VexaText.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace DiskPlatformChoice {

namespace {

// Whether one of `files` is in a "platforms" folder of Qt's plugin folders (QT_PLUGIN_PATH's
// first, as Qt looks there too).
bool pluginInstalled(const QStringList& files)
{
    QStringList roots = qEnvironmentVariable("QT_PLUGIN_PATH").split(u':', Qt::SkipEmptyParts);
    roots.append(QLibraryInfo::path(QLibraryInfo::PluginsPath));
    for (const QString& root : roots) {
        for (const QString& file : files) {
            if (QFileInfo::exists(root + u"/platforms/"_s + file))
                return true;
        }
    }
    return false;
}

} // namespace

Choice choose(const Facts& facts)
{
    if (!facts.platformSetting.trimmed().isEmpty())
        return {};
    const bool wayland = !facts.waylandDisplay.isEmpty() && facts.hasWaylandPlugin;
    const bool x11 = !facts.x11Display.isEmpty() && facts.hasXcbPlugin;
    if (wayland && x11)
        return {u"wayland;xcb"_s, {}};
    if (wayland)
        return {u"wayland"_s, {}};
    if (x11)
        return {u"xcb"_s, {}};
    if (!facts.waylandDisplay.isEmpty() && !facts.hasWaylandPlugin) {
        if (facts.x11Display.isEmpty())
            return {{},
                    vexaText(u"VexaDisk cannot open a window: this Wayland session needs Qt's "
                             u"Wayland platform plugin (package qt6-wayland), and no X display is "
                             u"set."_s,
                             u"VexaDisk pencere açamıyor: bu Wayland oturumu Qt'nin Wayland "
                             u"platform eklentisini (qt6-wayland paketi) gerektiriyor ve bir X "
                             u"ekranı tanımlı değil."_s)};
        return {{},
                vexaText(u"VexaDisk cannot open a window: Qt's Wayland platform plugin "
                         u"(package qt6-wayland) and its X11 platform plugin (package "
                         u"qt6-qpa-plugins) are both missing."_s,
                         u"VexaDisk pencere açamıyor: Qt'nin Wayland platform eklentisi "
                         u"(qt6-wayland paketi) de X11 platform eklentisi (qt6-qpa-plugins "
                         u"paketi) de eksik."_s)};
    }
    if (!facts.x11Display.isEmpty())
        return {{},
                vexaText(u"VexaDisk cannot open a window: Qt's X11 platform plugin (package "
                         u"qt6-qpa-plugins) is missing."_s,
                         u"VexaDisk pencere açamıyor: Qt'nin X11 platform eklentisi "
                         u"(qt6-qpa-plugins paketi) eksik."_s)};
    return {{},
            vexaText(u"VexaDisk cannot open a window: no display is set (neither WAYLAND_DISPLAY "
                     u"nor DISPLAY)."_s,
                     u"VexaDisk pencere açamıyor: bir ekran tanımlı değil (ne WAYLAND_DISPLAY ne "
                     u"DISPLAY)."_s)};
}

Facts environmentFacts()
{
    Facts facts{qEnvironmentVariable("QT_QPA_PLATFORM"), qEnvironmentVariable("WAYLAND_DISPLAY"),
                qEnvironmentVariable("DISPLAY")};
    if (!facts.platformSetting.trimmed().isEmpty())
        return facts;
    facts.hasWaylandPlugin =
        pluginInstalled({u"libqwayland-generic.so"_s, u"libqwayland-egl.so"_s});
    facts.hasXcbPlugin = pluginInstalled({u"libqxcb.so"_s});
    return facts;
}

bool apply()
{
    const Choice choice = choose(environmentFacts());
    if (!choice.problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", choice.problem.toLocal8Bit().constData());
        return false;
    }
    if (!choice.platforms.isEmpty())
        qputenv("QT_QPA_PLATFORM", choice.platforms.toUtf8());
    return true;
}

} // namespace DiskPlatformChoice
