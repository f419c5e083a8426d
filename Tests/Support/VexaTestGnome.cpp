/*
 * Starts a headless GNOME Shell on a private bus and drives it by sending JavaScript through
 * gdbus. The constructor does the setup in a fixed order: settings and helper extension on disk,
 * ownership, bus, shell, then three waits, and it returns early with the desktop unfinished when a
 * step fails. After that nearly every method builds a script, passes it to eval() and reads the
 * JSON value that comes back, so a refused call shows up as false, zero or an empty list. State
 * that must outlast one call, such as the virtual devices and the last click, lives in the shell's
 * globalThis.
 */
#include "VexaTestGnome.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <functional>
#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace vexa::test {

namespace {

const QString appIndicatorExtension = u"ubuntu-appindicators@ubuntu.com"_s;
// GNOME Shell finds an extension by its uuid, so this one string has to serve as the folder name,
// the uuid in metadata.json and the entry in enabled-extensions.
const QString accessExtension = u"vexa-test-access@vexadisk.test"_s;
// Given to the shell as its Wayland socket name and looked for under the run folder to tell that
// the socket is there.
const QString displayName = u"wayland-gnome"_s;

// The string in gdbus's answer "(true, '…')": GVariant's text form, quotes and escapes undone.
QString variantString(const QString& text)
{
    // GVariant prints a string in single quotes, or in double quotes when it holds a single quote,
    // so either may open it. In (true, "\"it's\"") the first quote is at index 7, the closing one
    // must be of the same kind, and the result is "it's" with its JSON quotes.
    const qsizetype open = text.indexOf(QRegularExpression(u"['\"]"_s));
    if (open < 0)
        return {};
    const QChar quote = text.at(open);
    QString out;
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == quote)
            return out;
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (c != u'\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const QChar e = text.at(++i);
        switch (e.unicode()) {
        case 'n':
            out += u'\n';
            break;
        case 't':
            out += u'\t';
            break;
        case 'r':
            out += u'\r';
            break;
        case 'a':
            out += u'\a';
            break;
        case 'b':
            out += u'\b';
            break;
        case 'f':
            out += u'\f';
            break;
        case 'v':
            out += u'\v';
            break;
        case 'u':
        case 'U': {
            const int digits = e == u'u' ? 4 : 8;
            const char32_t code = text.mid(i + 1, digits).toUInt(nullptr, 16);
            out += QString::fromUcs4(&code, 1);
            i += digits;
            break;
        }
        default:
            // Covers the escaped quotes and backslash, which stand for themselves.
            out += e;
            break;
        }
    }
    return out;
}

} // namespace

// Callers get a usable desktop only when every step succeeds. The files must exist before the
// shell starts, because it reads its settings and extensions from them, and the bus must run first
// because the shell's environment and the waits use it.
GnomeDesktop::GnomeDesktop(QSize monitor)
{
    if (!require({u"gnome-shell"_s, u"setpriv"_s, u"dbus-daemon"_s, u"gdbus"_s}))
        return;
    // Checked up front, since otherwise the lack of a tray would only show after the shell had
    // started and the last wait had run out.
    if (!QFileInfo::exists(u"/usr/share/gnome-shell/extensions/"_s + appIndicatorExtension)) {
        error_ = u"GNOME Shell's AppIndicator extension (the tray) is not installed"_s;
        return;
    }
    QProcess versionQuery;
    versionQuery.start(u"gnome-shell"_s, {u"--version"_s});
    versionQuery.waitForFinished(10000);
    version_ = QString::fromUtf8(versionQuery.readAllStandardOutput()).trimmed();
    // Takes the digits before the first dot, so "GNOME Shell 43.9" gives "43", which goes into the
    // helper extension's shell-version list.
    const QString major = QRegularExpression(u"(\\d+)\\.\\d+"_s).match(version_).captured(1);

    makeFolders();
    const QString home = this->home();
    // The settings the shell reads (the keyfile backend: no dconf service): the tray and the
    // test's access, and no welcome tour.
    QDir().mkpath(home + u"/.config/glib-2.0/settings"_s);
    writeFile(home + u"/.config/glib-2.0/settings/keyfile"_s,
              "[org/gnome/shell]\n"
              "enabled-extensions=['" +
                  appIndicatorExtension.toUtf8() + "', '" + accessExtension.toUtf8() +
                  "']\n"
                  "disable-extension-version-validation=true\n"
                  "welcome-dialog-last-shown-version='999'\n");
    // The per-user extension folder below the desktop's own home, so nothing is installed on the
    // machine itself.
    const QString extension = home + u"/.local/share/gnome-shell/extensions/"_s + accessExtension;
    QDir().mkpath(extension);
    writeFile(extension + u"/metadata.json"_s,
              R"({"uuid": ")" + accessExtension.toUtf8() +
                  R"(", "name": "Test access", "description": "Opens the shell's script )"
                  R"(interface to the test that started it.", "shell-version": [")" +
                  major.toUtf8() + "\"]}\n");
    writeFile(extension + u"/extension.js"_s,
              "function init() {\n"
              "    return {\n"
              "        enable() { global.context.unsafe_mode = true; },\n"
              "        disable() { global.context.unsafe_mode = false; },\n"
              "    };\n"
              "}\n");
    // The files above were made by the test's user, while the shell runs as desktopUser. This has
    // to come after the last writeFile() and before the shell starts, or the shell could not write
    // in its home and run folder. The one name fills both owner and group.
    QProcess chown;
    chown.start(u"chown"_s, {u"-R"_s, u"%1:%1"_s.arg(desktopUser), home, dir_.path() + u"/run"_s});
    chown.waitForFinished(10000);

    if (!startSessionBus())
        return;

    QProcessEnvironment shellEnv;
    // A machine with systemd's folders makes the shell ask logind on the system bus: the
    // private bus answers instead, that no such service is there.
    shellEnv.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, busAddress_);
    shellEnv.insert(u"LIBGL_ALWAYS_SOFTWARE"_s, u"1"_s);
    QProcess& shell = start(u"gnome-shell"_s,
                            {u"--headless"_s, u"--wayland"_s, u"--no-x11"_s, u"--virtual-monitor"_s,
                             u"%1x%2"_s.arg(monitor.width()).arg(monitor.height()),
                             u"--wayland-display"_s, displayName},
                            shellEnv);
    // Kept for shellOutput(), which gives an empty array until this is set.
    shell_ = &shell;
    // A shell that has exited also ends the wait, so a crash is reported at once and not after 60
    // seconds; the check below then tells the two cases apart. Both the socket and the bus name
    // are needed: clients use the first, eval() the second.
    const bool up = waitUntil(
        [&] {
            return shell.state() == QProcess::NotRunning ||
                   (QFileInfo::exists(dir_.path() + u"/run/"_s + displayName) &&
                    busNameHasOwner(u"org.gnome.Shell"_s));
        },
        60000);
    if (!up || shell.state() == QProcess::NotRunning) {
        error_ =
            u"gnome-shell does not start: "_s + QString::fromLocal8Bit(output(shell).right(3000));
        return;
    }
    display_ = displayName;
    // Started: out of the overview it opens with, banners held back (the one that says the
    // test's extension put the shell in its unsafe mode would cover the top of the screen).
    const bool ready = waitUntil(
        [&] {
            return eval(u"(() => { const Main = imports.ui.main;"
                        u" if (Main.layoutManager._startingUp) return false;"
                        u" Main.messageTray.bannerBlocked = true; Main.overview.hide();"
                        u" return !Main.overview.visible && !Main.overview.animationInProgress;"
                        u" })()"_s)
                       .toBool(false) ||
                   shell.state() == QProcess::NotRunning;
        },
        60000);
    if (!ready || shell.state() == QProcess::NotRunning) {
        error_ = u"gnome-shell does not take the test's scripts: "_s +
                 QString::fromLocal8Bit(output(shell).right(3000));
        return;
    }
    // The tray extension claims this name some time after the shell itself is up; a program that
    // looks for a tray before then would find none.
    if (!waitUntil([&] { return busNameHasOwner(u"org.kde.StatusNotifierWatcher"_s); }, 20000)) {
        error_ = u"GNOME Shell's tray (the AppIndicator extension) does not start"_s;
        return;
    }
}

void GnomeDesktop::addEnvironment(QProcessEnvironment& env) const
{
    env.insert(u"XDG_CURRENT_DESKTOP"_s, u"GNOME"_s);
    // The settings written by the constructor are in the keyfile backend's format and place, so a
    // process without this variable would not read them.
    env.insert(u"GSETTINGS_BACKEND"_s, u"keyfile"_s);
}

// Asks gdbus for one Eval call and unpacks the answer in two layers: variantString() undoes the
// GVariant quoting, then the JSON is parsed. An answer of (true, '42') becomes 42, is wrapped as
// [42] and comes out as the number. An empty string makes [], which gives an undefined value just
// as a failed call does.
QJsonValue GnomeDesktop::eval(const QString& script)
{
    const CommandResult result =
        run(u"gdbus"_s,
            {u"call"_s, u"--session"_s, u"--dest"_s, u"org.gnome.Shell"_s, u"--object-path"_s,
             u"/org/gnome/Shell"_s, u"--method"_s, u"org.gnome.Shell.Eval"_s, script});
    const QString answer = QString::fromUtf8(result.out).trimmed();
    if (!result.ok() || !answer.startsWith(u"(true,"_s))
        return QJsonValue(QJsonValue::Undefined);
    const QByteArray json = variantString(answer).toUtf8();
    // The value is JSON of any kind: wrapped, to read a bare number or string too.
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]");
    return document.isArray() && !document.array().isEmpty() ? document.array().first()
                                                             : QJsonValue(QJsonValue::Undefined);
}

// The script flattens each window to plain fields because only JSON can cross the bus, and it
// replaces a missing class or title with an empty string. A failed call gives an empty list, the
// same as a desktop without windows.
QList<GnomeDesktop::Window> GnomeDesktop::windows()
{
    const QJsonArray list =
        eval(u"global.get_window_actors().map(a => a.meta_window).map(w => {"
             u" const r = w.get_frame_rect();"
             u" return { appId: w.get_wm_class() || '', title: w.get_title() || '',"
             u" x: r.x, y: r.y, width: r.width, height: r.height, focused: w.has_focus(),"
             u" attention: w.urgent || w.demands_attention,"
             u" wayland: w.get_client_type() === imports.gi.Meta.WindowClientType.WAYLAND,"
             u" above: w.is_above() }; })"_s)
            .toArray();
    QList<Window> out;
    for (const QJsonValue value : list) {
        const QJsonObject o = value.toObject();
        Window window;
        window.appId = o.value(u"appId"_s).toString();
        window.title = o.value(u"title"_s).toString();
        window.frame = QRect(o.value(u"x"_s).toInt(), o.value(u"y"_s).toInt(),
                             o.value(u"width"_s).toInt(), o.value(u"height"_s).toInt());
        window.focused = o.value(u"focused"_s).toBool();
        window.demandsAttention = o.value(u"attention"_s).toBool();
        window.wayland = o.value(u"wayland"_s).toBool();
        window.aboveOthers = o.value(u"above"_s).toBool();
        out << window;
    }
    return out;
}

// Gives an empty rectangle at 0,0 when the call fails, since each missing field reads as 0.
QRect GnomeDesktop::workArea()
{
    const QJsonObject area =
        eval(u"(() => { const r = imports.ui.main.layoutManager.getWorkAreaForMonitor("
             u"imports.ui.main.layoutManager.primaryIndex);"
             u" return { x: r.x, y: r.y, width: r.width, height: r.height }; })()"_s)
            .toObject();
    return QRect(area.value(u"x"_s).toInt(), area.value(u"y"_s).toInt(),
                 area.value(u"width"_s).toInt(), area.value(u"height"_s).toInt());
}

bool GnomeDesktop::focusWindow(const QString& title)
{
    QString quoted = title;
    // Backslashes go first: the other way round, the backslash put before a quote would itself be
    // doubled, and the quote would end the script's string early. The title it's becomes it\'s.
    quoted.replace(u'\\', u"\\\\"_s).replace(u'\'', u"\\'"_s);
    // The title must match exactly. With several windows of the same title, the first in the
    // shell's list is taken.
    return eval(u"(() => { const w = global.get_window_actors().map(a => a.meta_window)"
                u".find(w => w.get_title() === '%1'); if (!w) return false;"
                u" w.activate(global.get_current_time()); return true; })()"_s.arg(quoted))
        .toBool(false);
}

bool GnomeDesktop::screenshot(const QString& path)
{
    // The shell runs as another user, so it writes inside its own home, and the test process then
    // copies the picture to where the caller wants it.
    const QString inHome = home() + u"/screen.png"_s;
    // The shell turns a screenshot down while it is still taking one (or busy drawing on a
    // loaded machine): asked again a moment later.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0)
            QThread::msleep(500);
        // Clears the picture of an earlier call or attempt, so that what is copied comes from this
        // one.
        QFile::remove(inHome);
        const CommandResult result =
            run(u"gdbus"_s,
                {u"call"_s, u"--session"_s, u"--dest"_s, u"org.gnome.Shell"_s, u"--object-path"_s,
                 u"/org/gnome/Shell/Screenshot"_s, u"--method"_s,
                 u"org.gnome.Shell.Screenshot.Screenshot"_s, u"false"_s, u"false"_s, inHome});
        if (result.ok() && result.out.startsWith("(true,")) {
            // QFile::copy() does not overwrite, so an older file at the target has to go first. A
            // failed copy ends the call with false and is not tried again.
            QFile::remove(path);
            return QFile::copy(inHome, path);
        }
    }
    return false;
}

bool GnomeDesktop::pressKey(int key)
{
    return pressKeys({key});
}

bool GnomeDesktop::pressKeys(const QList<int>& chord)
{
    return typeKeys({chord});
}

// Turns the lists into JavaScript arrays: {{42, 37}, {30}} becomes [42,37],[30]. Each event is
// stamped 1000 microseconds after the one before, so the first chord's two presses and two
// releases fall at 1, 2, 3 and 4 ms and keep their order. reverse() changes the array in place,
// which does no harm as each chord is visited once. The virtual keyboard is made on first use and
// kept in the shell.
bool GnomeDesktop::typeKeys(const QList<QList<int>>& keys)
{
    QStringList chords;
    for (const QList<int>& chord : keys) {
        QStringList codes;
        for (const int key : chord)
            codes << QString::number(key);
        chords << u'[' + codes.join(u',') + u']';
    }
    return eval(u"(() => { const Clutter = imports.gi.Clutter;"
                u" if (!globalThis.vexaTestKeyboard)"
                u" globalThis.vexaTestKeyboard = Clutter.get_default_backend().get_default_seat()"
                u".create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);"
                u" let t = imports.gi.GLib.get_monotonic_time();"
                u" for (const keys of [%1]) {"
                u" for (const k of keys) vexaTestKeyboard.notify_key(t += 1000, k,"
                u" Clutter.KeyState.PRESSED);"
                u" for (const k of keys.reverse()) vexaTestKeyboard.notify_key(t += 1000, k,"
                u" Clutter.KeyState.RELEASED);"
                u" }"
                u" return true; })()"_s.arg(chords.join(u',')))
        .toBool(false);
}

// All events are sent in one script with stamps 1 ms apart, so the shell's own load does not
// stretch the gap between clicks: with a count of 2 the last release is stamped 4 ms after the
// motion. The virtual pointer is shared with press(), moveTo() and release().
bool GnomeDesktop::click(const QPoint& point, int count)
{
    // The shell keeps where and when (its own clock) the last click ended, for clickAfresh().
    return eval(u"(() => { const Clutter = imports.gi.Clutter;"
                u" if (!globalThis.vexaTestPointer)"
                u" globalThis.vexaTestPointer = Clutter.get_default_backend().get_default_seat()"
                u".create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);"
                u" let t = imports.gi.GLib.get_monotonic_time();"
                u" vexaTestPointer.notify_absolute_motion(t, %1, %2);"
                u" for (let i = 0; i < %3; ++i) {"
                u" vexaTestPointer.notify_button(t += 1000, Clutter.BUTTON_PRIMARY,"
                u" Clutter.ButtonState.PRESSED);"
                u" vexaTestPointer.notify_button(t += 1000, Clutter.BUTTON_PRIMARY,"
                u" Clutter.ButtonState.RELEASED);"
                u" }"
                u" globalThis.vexaTestLastClick = { x: %1, y: %2, t };"
                u" return true; })()"_s.arg(point.x())
                    .arg(point.y())
                    .arg(count))
        .toBool(false);
}

// Only click() records the last click, so a press() and release() pair is not waited for.
bool GnomeDesktop::clickAfresh(const QPoint& point, int count)
{
    // How long (ms) until the shell's double-click time, and a margin, has passed since the
    // last click near `point`, on the shell's clock: the times of its events are taken when
    // the shell runs the script, which a busy shell does late. Near: the shell's double-click
    // distance is a few pixels; a generous square here costs only a wait.
    const QString wait =
        u"(() => { const l = globalThis.vexaTestLastClick;"
        u" if (!l || Math.abs(l.x - %1) > 16 || Math.abs(l.y - %2) > 16) return 0;"
        u" const ms = imports.gi.Clutter.Settings.get_default().double_click_time + 100;"
        u" return Math.max(0, Math.ceil((l.t + ms * 1000"
        u" - imports.gi.GLib.get_monotonic_time()) / 1000)); })()"_s.arg(point.x())
            .arg(point.y());
    // Asks again after each sleep, as the time left is measured by the shell's clock. With a
    // double-click time of 400 ms and a last click 150 ms ago, the first answer is 400 + 100 - 150
    // = 350. A failed call reads as 0 and goes straight on to the click.
    for (int left = eval(wait).toInt(0); left > 0; left = eval(wait).toInt(0))
        QThread::msleep(static_cast<unsigned long>(left));
    return click(point, count);
}

namespace {

// The script prefix that makes (once) and names the shell's virtual pointer.
const QString virtualPointer =
    u"const Clutter = imports.gi.Clutter;"
    u" if (!globalThis.vexaTestPointer)"
    u" globalThis.vexaTestPointer = Clutter.get_default_backend().get_default_seat()"
    u".create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);"
    u" const t = imports.gi.GLib.get_monotonic_time();"_s;

} // namespace

// The button event is stamped 1 ms after the motion, so the press lands at the new place. The
// prefix goes in as %1 before the coordinates are filled in, so it must not hold place markers of
// its own.
bool GnomeDesktop::press(const QPoint& point)
{
    return eval(u"(() => { %1 vexaTestPointer.notify_absolute_motion(t, %2, %3);"
                u" vexaTestPointer.notify_button(t + 1000, Clutter.BUTTON_PRIMARY,"
                u" Clutter.ButtonState.PRESSED); return true; })()"_s.arg(virtualPointer)
                    .arg(point.x())
                    .arg(point.y()))
        .toBool(false);
}

// Sends motion alone, so a button held by press() stays held and the move continues the drag.
bool GnomeDesktop::moveTo(const QPoint& point)
{
    return eval(u"(() => { %1 vexaTestPointer.notify_absolute_motion(t, %2, %3);"
                u" return true; })()"_s.arg(virtualPointer)
                    .arg(point.x())
                    .arg(point.y()))
        .toBool(false);
}

// Carries no position: the button is released wherever the last motion left the pointer.
bool GnomeDesktop::release()
{
    return eval(u"(() => { %1 vexaTestPointer.notify_button(t, Clutter.BUTTON_PRIMARY,"
                u" Clutter.ButtonState.RELEASED); return true; })()"_s.arg(virtualPointer))
        .toBool(false);
}

// Where the display object has no get_grab_op function the answer is false, as it is when the call
// fails, so false alone does not prove that no grab is going on.
bool GnomeDesktop::isGrabbing()
{
    return eval(u"(() => { const d = global.display;"
                u" return typeof d.get_grab_op === 'function'"
                u" && d.get_grab_op() !== imports.gi.Meta.GrabOp.NONE; })()"_s)
        .toBool(false);
}

} // namespace vexa::test
