/*
 * Turns start-at-login on and off through a desktop entry in the autostart folder, and reads that
 * entry back to tell the state. Nothing is cached: each query or change works out the main program
 * and the entry path again, so the file on disk is the only record. Writing quotes and escapes the
 * program path, reading undoes both, and the result must equal the current program path; the two
 * sides therefore have to change together.
 */
#include "VexaLaunchAtLogin.h"

#include "Utilities/VexaBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

struct MainApp {
    QString identifier;
    QString name;
    QString executable;
};

// The program to start at login: the main program of the running bundle, else the running
// program itself.
MainApp mainApp()
{
    const VexaBundle& bundle = VexaBundle::main();
    // Follows the /proc link to the real path. The result is empty when that file no longer
    // exists, for example after the program was replaced on disk while running.
    const QString self = QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
    MainApp app;
    if (bundle.isBundle()) {
        QString exe = bundle.infoString(u"CFBundleExecutable"_s).value_or(QString());
        if (exe.isEmpty())
            exe = bundle.name();
        app.executable = exe.isEmpty() ? self : bundle.executablePath(exe);
        app.identifier = bundle.bundleIdentifier();
        app.name = bundle.displayName();
    } else {
        app.executable = self;
    }
    // Fallback for both names: /opt/demo/tool gives "tool", so the entry becomes tool.desktop.
    const QString fileName = QFileInfo(app.executable).fileName();
    if (app.identifier.isEmpty())
        app.identifier = fileName;
    if (app.name.isEmpty())
        app.name = fileName;
    return app;
}

QString configHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (xdg.startsWith(u'/')) // relative values are invalid and ignored
        return xdg;
    return QDir::homePath() + "/.config"_L1;
}

// One argument of an Exec line, quoted as the desktop-entry rules ask, then escaped as a string
// value of the entry.
QString quotedExecArgument(const QString& argument)
{
    QString quoted = u"\""_s;
    for (QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        // A single "%" starts a field code in an Exec line, so a literal one is doubled.
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    // Must run last, so that it also doubles the backslashes added by the quoting: a$b becomes
    // "a\$b" and then "a\\$b" in the file, and one backslash in the path ends up as four.
    return quoted.replace(u'\\', "\\\\"_L1);
}

// Takes escapes in pairs from left to right, so four backslashes give two. An unknown escape
// yields its second character, and a lone backslash at the end is kept.
QString unescapeValue(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'\\' && i + 1 < value.size()) {
            const QChar n = value.at(++i);
            out += n == u's' ? u' ' : n == u'n' ? u'\n' : n == u't' ? u'\t' : n == u'r' ? u'\r' : n;
        } else {
            out += c;
        }
    }
    return out;
}

// The program of an Exec line (its first argument, quotes and escapes undone).
QString execProgram(const QString& exec)
{
    // The layers come off in the reverse order of writing: value escapes first, then the quotes,
    // then "%%".
    const QString line = unescapeValue(exec).trimmed();
    QString program;
    if (line.startsWith(u'"')) {
        for (qsizetype i = 1; i < line.size(); ++i) {
            const QChar c = line.at(i);
            if (c == u'\\' && i + 1 < line.size())
                program += line.at(++i);
            else if (c == u'"')
                break;
            else
                program += c;
        }
    } else {
        program = line.section(u' ', 0, 0);
    }
    return program.replace("%%"_L1, "%"_L1);
}

} // namespace

namespace VexaLaunchAtLogin {

QString entryPath()
{
    return configHome() + "/autostart/"_L1 + mainApp().identifier + ".desktop"_L1;
}

bool isEnabled()
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inEntry = false;
    QString type, exec, hidden, autostartEnabled;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Other groups may carry keys of the same name, so only lines of the main group count.
            inEntry = line == "[Desktop Entry]"_L1;
            continue;
        }
        if (!inEntry || line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == "Type"_L1)
            type = value;
        else if (key == "Exec"_L1)
            exec = value;
        else if (key == "Hidden"_L1)
            hidden = value;
        else if (key == "X-GNOME-Autostart-enabled"_L1)
            autostartEnabled = value;
    }
    // An absent Hidden or autostart key stays empty and does not disable the entry; an absent Type
    // does.
    if (type != "Application"_L1 || hidden == "true"_L1 || autostartEnabled == "false"_L1)
        return false;
    return execProgram(exec) == mainApp().executable;
}

bool setEnabled(bool enabled)
{
    const QString path = entryPath();
    // Turning off an entry that does not exist counts as success.
    if (!enabled)
        return !QFileInfo::exists(path) || QFile::remove(path);

    const MainApp app = mainApp();
    // A line break in either value would end its line early and let the rest be read as another
    // key.
    if (app.executable.isEmpty() || app.executable.contains(u'\n') || app.name.contains(u'\n'))
        return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QString entry;
    entry += "[Desktop Entry]\n"_L1;
    entry += "Type=Application\n"_L1;
    entry += "Name="_L1 + app.name + u'\n';
    entry += "Exec="_L1 + quotedExecArgument(app.executable) + u'\n';
    entry += "Terminal=false\n"_L1;
    entry += "X-GNOME-Autostart-enabled=true\n"_L1;
    // The text goes to a temporary file that replaces the entry only on commit, so a failed write
    // leaves the earlier entry intact. commit() also reports write errors, which is why write() is
    // not checked itself.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(entry.toUtf8());
    return file.commit();
}

} // namespace VexaLaunchAtLogin
