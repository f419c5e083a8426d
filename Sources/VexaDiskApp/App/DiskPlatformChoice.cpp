/*
 * Decides, before Qt opens a window, which platform plugins it should try, or says in one line why
 * none can work. The environment is first gathered into facts: the displays set, the plugins
 * installed and whether a display's socket accepts a connection. The choice is then made from
 * those facts alone, without touching the system. Applying it either sets QT_QPA_PLATFORM or
 * prints the problem to stderr. Where a setting or display can't be judged here, the answer leans
 * towards letting Qt try.
 */
#include "App/DiskPlatformChoice.h"

#include "Localization/VexaText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// Whether something accepts a connection on the local socket `path` (in the abstract namespace
// when `abstract`).
bool socketAnswers(const QByteArray& path, bool abstract)
{
    // Zeroed, which also supplies the leading zero byte that marks an abstract name when the path
    // is copied in at offset 1.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    // Leaves room for a terminating zero after the path. A longer path can't be addressed at all,
    // so it counts as no answer.
    if (path.isEmpty() || size_t(path.size()) + offset >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
    // In the abstract namespace every byte within the length is part of the name, so padding must
    // not be counted. For /tmp/.X11-unix/X0 (17 bytes) this is 2 + 1 + 17 = 20.
    const socklen_t length =
        socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // nothing to tell from here: Qt finds out
    // Connecting is the whole test: nothing is sent, and the socket is closed at once. A socket
    // file left behind by a dead server exists but refuses the connection, which a check for the
    // file would miss.
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return answers;
}

bool waylandAnswers(const QString& display)
{
    // An absolute display is the socket's own path. Any other is a name in the runtime folder:
    // wayland-0 with /run/user/1000 gives /run/user/1000/wayland-0.
    QString path = display;
    if (!path.startsWith(u'/')) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        path = runtime + u'/' + display;
    }
    return socketAnswers(QFile::encodeName(path), false);
}

bool x11Answers(const QString& display)
{
    // [host]:number[.screen]; a host other than "unix" is reached over the network.
    const qsizetype colon = display.lastIndexOf(u':');
    const QString host = colon < 0 ? QString() : display.left(colon);
    // Displays without a colon or on another host are not probed but reported as answering, which
    // leaves the verdict to Qt. The same goes for a number that doesn't parse.
    if (colon < 0 || (!host.isEmpty() && host != u"unix"_s))
        return true;
    bool isNumber = false;
    // The screen is dropped, as all screens of a server share one socket: ":1.0" gives 1, hence
    // /tmp/.X11-unix/X1.
    const int number = display.mid(colon + 1).section(u'.', 0, 0).toInt(&isNumber);
    if (!isNumber)
        return true;
    // X servers on Linux listen in the abstract namespace and on the file (one of them may be
    // out of reach in a sandbox).
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
    return socketAnswers(path, true) || socketAnswers(path, false);
}

// How a display can be used; `notAsked`: its platform is not among those to try.
enum class Reach { unset, usable, noPlugin, noAnswer, notAsked };

// The order of the tests picks the reason reported: a missing display hides a missing plugin, and
// a missing plugin hides a missing answer. So `answers` matters only when the other two hold, and
// the facts need no probe otherwise.
Reach reach(const QString& display, bool hasPlugin, bool answers)
{
    if (display.isEmpty())
        return Reach::unset;
    if (!hasPlugin)
        return Reach::noPlugin;
    return answers ? Reach::usable : Reach::noAnswer;
}

// The platforms QT_QPA_PLATFORM names ("wayland;xcb", "xcb:option"): Wayland's (any "wayland"
// plugin), X11's, and whether it names any other one (offscreen, eglfs, vnc…).
struct Named {
    bool wayland = false;
    bool x11 = false;
    bool other = false;
};

Named namedPlatforms(const QString& setting)
{
    Named named;
    for (const QString& entry : setting.split(u';', Qt::SkipEmptyParts)) {
        // Options after the colon are cut off before comparing, so "xcb:option" counts as xcb.
        // Blank entries name nothing.
        const QString name = entry.section(u':', 0, 0).trimmed();
        if (name.startsWith(u"wayland"_s))
            named.wayland = true;
        else if (name == u"xcb"_s)
            named.x11 = true;
        else if (!name.isEmpty())
            named.other = true;
    }
    return named;
}

// One line for displays that cannot be used: what keeps each of them from it.
QString unanswered(const Facts& facts, Reach wayland, Reach x11)
{
    // Both lists grow in step, one phrase per display in each language. A display that is usable
    // or not asked about adds none, so callers pass at least one that has a reason to give.
    QStringList english;
    QStringList turkish;
    if (wayland == Reach::unset) {
        english << u"no Wayland display is set"_s;
        turkish << u"bir Wayland ekranı tanımlı değil"_s;
    } else if (wayland == Reach::noPlugin) {
        english << u"this Wayland session needs Qt's Wayland platform plugin (package "
                   u"qt6-wayland)"_s;
        turkish << u"bu Wayland oturumu Qt'nin Wayland platform eklentisini (qt6-wayland "
                   u"paketi) gerektiriyor"_s;
    } else if (wayland == Reach::noAnswer) {
        english << u"the Wayland display \"%1\" does not answer"_s.arg(facts.waylandDisplay);
        turkish << u"\"%1\" Wayland ekranı yanıt vermiyor"_s.arg(facts.waylandDisplay);
    }
    if (x11 == Reach::unset) {
        english << u"no X display is set"_s;
        turkish << u"bir X ekranı tanımlı değil"_s;
    } else if (x11 == Reach::noPlugin) {
        english << u"Qt's X11 platform plugin (package qt6-qpa-plugins) is missing"_s;
        turkish << u"Qt'nin X11 platform eklentisi (qt6-qpa-plugins paketi) eksik"_s;
    } else if (x11 == Reach::noAnswer) {
        english << u"the X display \"%1\" does not answer"_s.arg(facts.x11Display);
        turkish << u"\"%1\" X ekranı yanıt vermiyor"_s.arg(facts.x11Display);
    }
    return vexaText(u"VexaDisk cannot open a window: "_s + english.join(u", and "_s) + u'.',
                    u"VexaDisk pencere açamıyor: "_s + turkish.join(u" ve "_s) + u'.');
}

} // namespace

Choice choose(const Facts& facts)
{
    if (!facts.platformSetting.trimmed().isEmpty()) {
        // The user's platforms, tried by Qt in their order. Where none of them can reach its
        // display, Qt would abort: one line says why instead. Other platforms are Qt's to judge.
        const Named named = namedPlatforms(facts.platformSetting);
        // A setting with no name in it, such as ";", is left to Qt as well. One foreign platform
        // is enough to withhold judgement, since Qt may succeed with it even if both displays
        // fail.
        if (named.other || (!named.wayland && !named.x11))
            return {};
        const Reach wayland = named.wayland ? reach(facts.waylandDisplay, facts.hasWaylandPlugin,
                                                    facts.waylandAnswers)
                                            : Reach::notAsked;
        const Reach x11 = named.x11 ? reach(facts.x11Display, facts.hasXcbPlugin, facts.x11Answers)
                                    : Reach::notAsked;
        // One usable display among those named is enough, and the empty choice keeps the user's
        // setting and its order.
        if (wayland == Reach::usable || x11 == Reach::usable)
            return {};
        return {{}, unanswered(facts, wayland, x11)};
    }
    const Reach wayland = reach(facts.waylandDisplay, facts.hasWaylandPlugin, facts.waylandAnswers);
    const Reach x11 = reach(facts.x11Display, facts.hasXcbPlugin, facts.x11Answers);
    // With both usable, Qt tries Wayland first and can still fall back to X11.
    if (wayland == Reach::usable && x11 == Reach::usable)
        return {u"wayland;xcb"_s, {}};
    if (wayland == Reach::usable)
        return {u"wayland"_s, {}};
    if (x11 == Reach::usable)
        return {u"xcb"_s, {}};
    // An unset Wayland display is not mentioned beside a dead X server: with only DISPLAY=":1"
    // set, the message speaks of ":1" alone. An unset X display is still mentioned beside a dead
    // Wayland one.
    if (wayland == Reach::noAnswer || x11 == Reach::noAnswer)
        return {{}, unanswered(facts, wayland == Reach::unset ? Reach::notAsked : wayland, x11)};
    // From here on each display is either unset or lacks its plugin, as the usable and unanswering
    // cases have returned.
    if (!facts.waylandDisplay.isEmpty() && !facts.hasWaylandPlugin) {
        if (facts.x11Display.isEmpty())
            return {{},
                    vexaText(u"VexaDisk cannot open a window: this Wayland session needs Qt's "
                             u"Wayland platform plugin (package qt6-wayland), and no X display is "
                             u"set."_s,
                             u"VexaDisk pencere açamıyor: bu Wayland oturumu Qt'nin Wayland "
                             u"platform eklentisini (qt6-wayland paketi) gerektiriyor ve bir X "
                             u"ekranı tanımlı değil."_s)};
        // The X display is set too, and since it was neither usable nor silent, its plugin must be
        // missing as well.
        return {{},
                vexaText(u"VexaDisk cannot open a window: Qt's Wayland platform plugin "
                         u"(package qt6-wayland) and its X11 platform plugin (package "
                         u"qt6-qpa-plugins) are both missing."_s,
                         u"VexaDisk pencere açamıyor: Qt'nin Wayland platform eklentisi "
                         u"(qt6-wayland paketi) de X11 platform eklentisi (qt6-qpa-plugins "
                         u"paketi) de eksik."_s)};
    }
    // Wayland is unset at this point, so only the X11 plugin is to blame.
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
    if (!facts.platformSetting.trimmed().isEmpty()) {
        const Named named = namedPlatforms(facts.platformSetting);
        // The same test as in choose(), which returns on it before reading the plugin and answer
        // fields. Change the two together, or choose() would judge by facts that were never
        // gathered.
        if (named.other || (!named.wayland && !named.x11))
            return facts;
        // Named, Qt's Wayland plugin connects to libwayland's default display when none is set.
        if (named.wayland && facts.waylandDisplay.isEmpty())
            facts.waylandDisplay = u"wayland-0"_s;
    }
    // Either file will do, as each is a Wayland platform plugin of its own.
    facts.hasWaylandPlugin =
        pluginInstalled({u"libqwayland-generic.so"_s, u"libqwayland-egl.so"_s});
    facts.hasXcbPlugin = pluginInstalled({u"libqxcb.so"_s});
    // Connects only where the result can count: with no plugin or no display, reach() settles the
    // matter without it.
    if (facts.hasWaylandPlugin && !facts.waylandDisplay.isEmpty())
        facts.waylandAnswers = waylandAnswers(facts.waylandDisplay);
    if (facts.hasXcbPlugin && !facts.x11Display.isEmpty())
        facts.x11Answers = x11Answers(facts.x11Display);
    return facts;
}

// Must run before the QGuiApplication is constructed, since Qt reads QT_QPA_PLATFORM then. On
// false the reason has already been printed.
bool apply()
{
    const Choice choice = choose(environmentFacts());
    if (!choice.problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", choice.problem.toLocal8Bit().constData());
        return false;
    }
    // An empty choice without a problem leaves the variable as it was, so a platform set by the
    // user is not overwritten.
    if (!choice.platforms.isEmpty())
        qputenv("QT_QPA_PLATFORM", choice.platforms.toUtf8());
    return true;
}

} // namespace DiskPlatformChoice
