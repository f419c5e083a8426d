/*
 * Gives tests a private Wayland session whose programs run under an unprivileged account while the
 * test itself stays root. Access and folders come first: require() checks for root, which
 * makeFolders() and setpriv depend on, and start() needs the home as working directory.
 * startSessionBus() then stores the bus address, and environment() passes it to whatever is
 * launched later, so the bus has to be up before programs that use it. Long-running programs go
 * through start() and write to log files, while run() waits for one command and returns its
 * output. Setup failures are left in error_.
 */
#include "VexaTestHeadlessDesktop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace vexa::test {

HeadlessDesktop::~HeadlessDesktop()
{
    // What tests started goes first, the desktop last.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        if (it->state() == QProcess::NotRunning)
            continue;
        it->terminate();
        // SIGTERM gets five seconds and SIGKILL follows, so one hanging program cannot block the
        // teardown for more than about ten seconds.
        if (!it->waitForFinished(5000)) {
            it->kill();
            it->waitForFinished(5000);
        }
    }
}

bool HeadlessDesktop::require(const QStringList& programs)
{
    for (const QString& program : programs) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            error_ = program + QStringLiteral(" is not installed");
            return false;
        }
    }
    // Both chown() to another user and the uid change done by setpriv need root.
    if (::geteuid() != 0) {
        error_ = QStringLiteral("starting the desktop as another user needs root");
        return false;
    }
    return true;
}

void HeadlessDesktop::makeFolders()
{
    // QTemporaryDir creates its folder for the owner alone. Mode 0755 lets the desktop's user pass
    // through it to the home and runtime folders.
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                           QFileDevice::ExeGroup);
    for (const QString& folder : {runtimeFolder(), home()}) {
        QDir().mkpath(folder);
        [[maybe_unused]] const int ignored =
            ::chown(QFile::encodeName(folder).constData(), desktopUser, desktopUser);
    }
    // The XDG base directory rules want the runtime folder accessible to its user only, hence
    // 0700.
    QFile::setPermissions(runtimeFolder(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool HeadlessDesktop::startSessionBus()
{
    // With --nofork the daemon stays the direct child, so its state can be watched and the
    // destructor can stop it. The address goes to standard output, which start() sends to the log
    // that output() reads.
    QProcess& bus = start(QStringLiteral("dbus-daemon"),
                          {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    QByteArray address;
    waitUntil(
        [&] {
            // Without the newline the address could be half written. A daemon that has exited ends
            // the wait early.
            address = output(bus);
            return address.contains('\n') || bus.state() == QProcess::NotRunning;
        },
        10000);
    busAddress_ = QString::fromUtf8(address.trimmed());
    if (busAddress_.isEmpty())
        error_ = QStringLiteral("the session bus does not start");
    return !busAddress_.isEmpty();
}

bool HeadlessDesktop::busNameHasOwner(const QString& name)
{
    // gdbus prints the reply as a tuple, "(true,)" or "(false,)", so a search for "true" is
    // enough. A call that prints no reply counts as no owner.
    return run(QStringLiteral("gdbus"),
               {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                QStringLiteral("org.freedesktop.DBus.NameHasOwner"), name})
        .out.contains("true");
}

QString HeadlessDesktop::home() const
{
    return dir_.path() + QStringLiteral("/home");
}

QString HeadlessDesktop::runtimeFolder() const
{
    return dir_.path() + QStringLiteral("/run");
}

QStringList HeadlessDesktop::userPrefix() const
{
    // Clearing the groups drops the supplementary groups of root, which a change of uid and gid
    // alone would keep.
    return {QStringLiteral("--reuid=%1").arg(desktopUser),
            QStringLiteral("--regid=%1").arg(desktopUser), QStringLiteral("--clear-groups")};
}

void HeadlessDesktop::addEnvironment(QProcessEnvironment&) const {}

QProcessEnvironment HeadlessDesktop::environment(const QProcessEnvironment& extra) const
{
    // Starts empty, so nothing from the tester's own session, such as its display or bus, leaks
    // in. Later inserts win: the desktop's additions replace these defaults, and `extra` replaces
    // both.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    if (!busAddress_.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    if (!display_.isEmpty())
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), display_);
    addEnvironment(env);
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    return env;
}

QProcess& HeadlessDesktop::start(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& extra)
{
    // A std::list never moves its elements, so the returned reference stays valid while more
    // programs are started.
    QProcess& process = processes_.emplace_back();
    // Into a file: a program that writes much (a compositor, WAYLAND_DEBUG) must never wait on
    // a pipe.
    const QString log = dir_.path() + QStringLiteral("/process-%1.log").arg(processes_.size());
    process.setProperty("log", log);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(log);
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process.setProcessEnvironment(environment(extra));
    process.setWorkingDirectory(home());
    // setpriv replaces itself with the program, so this QProcess then stands for the program
    // itself. A successful start only proves that setpriv came up; a program it cannot execute
    // shows as an early exit.
    process.start(QStringLiteral("setpriv"), userPrefix() + QStringList{program} + arguments);
    process.waitForStarted(10000);
    return process;
}

CommandResult HeadlessDesktop::run(const QString& program, const QStringList& arguments,
                                  const QProcessEnvironment& extra, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment(extra));
    process.setWorkingDirectory(home());
    process.start(QStringLiteral("setpriv"), userPrefix() + QStringList{program} + arguments);
    CommandResult result;
    // Also false when setpriv could not be started. In both cases the caller gets a default result
    // without the output collected so far.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // The exit code means nothing after a crash, so a program ended by a signal reports -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QByteArray HeadlessDesktop::output(const QProcess& process) const
{
    // Works only for processes from start(), which stores the log's path in this property.
    return readFile(process.property("log").toString());
}

bool HeadlessDesktop::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    // Qualified because the member of the same name hides the free function.
    return vexa::test::waitUntil(condition, timeoutMs, 25);
}

} // namespace vexa::test
