#include "UDisksTestBed.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <iostream>
#include <sys/prctl.h>
#include <unistd.h>

namespace vexa::test {

namespace {

const QString kUserPrefix = QStringLiteral("vxtb");

QString script()
{
    return sourceDir() + QStringLiteral("/Tests/Support/udisks-testbed.sh");
}

// Users of beds whose test process died before it could remove them.
void removeAbandonedUsers()
{
    QFile passwd(QStringLiteral("/etc/passwd"));
    if (!passwd.open(QIODevice::ReadOnly))
        return;
    static const QRegularExpression name(QStringLiteral("^%1(\\d+):").arg(kUserPrefix));
    for (const QByteArray& line : passwd.readAll().split('\n')) {
        const auto match = name.match(QString::fromUtf8(line));
        if (!match.hasMatch())
            continue;
        const pid_t owner = match.captured(1).toInt();
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH)
            run(QStringLiteral("/usr/sbin/userdel"),
                {QStringLiteral("-r"), kUserPrefix + match.captured(1)});
    }
}

QString shellQuoted(const QString& word)
{
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

QString UDisksTestBed::missingFacility()
{
    const QString root = missingRootPrivilege();
    if (!root.isEmpty())
        return root;
    for (const char* path :
         {"/usr/libexec/udisks2/udisksd", "/usr/lib/polkit-1/polkitd", "/usr/bin/dbus-daemon",
          "/lib/systemd/systemd-udevd", "/usr/bin/unshare", "/usr/bin/nsenter", "/usr/sbin/runuser",
          "/usr/sbin/useradd", "/usr/bin/script"}) {
        if (!QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QStringLiteral("needs %1 (udisks2, polkitd, dbus, udev, util-linux, passwd)")
                .arg(QString::fromLatin1(path));
    }
    return {};
}

UDisksTestBed::UDisksTestBed()
    : dir_(QDir::tempPath() + QStringLiteral("/vexa-udisks-XXXXXX")),
      rootDir_(QDir::tempPath() + QStringLiteral("/vexa-udisks-root-XXXXXX"))
{
    if (const QString why = missingFacility(); !why.isEmpty()) {
        error_ = why;
        return;
    }
    if (!dir_.isValid() || !rootDir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    if (!installSystemHelpers()) {
        error_ = QStringLiteral("cannot install the system helpers in ") + rootDir_.path();
        return;
    }
    removeAbandonedUsers();
    const QString name = kUserPrefix + QString::number(::getpid());
    const CommandResult made =
        run(QStringLiteral("/usr/sbin/useradd"),
            {QStringLiteral("-m"), QStringLiteral("-s"), QStringLiteral("/bin/sh"), name});
    if (!made.ok()) {
        error_ = QStringLiteral("useradd: ") + QString::fromUtf8(made.err).trimmed();
        return;
    }
    user_ = name;
    // The user reads and writes the folder (images, vaults); the daemons' files in it are
    // root's.
    run(QStringLiteral("/bin/chown"), {user_, folder()});
    QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                        QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                        QFileDevice::ExeOther);
    QDir(folder()).mkpath(QStringLiteral("polkit-rules"));
    setAuthorized(true);

    namespace_ = std::make_unique<QProcess>();
    namespace_->setProcessChannelMode(QProcess::MergedChannels);
    namespace_->setStandardOutputFile(folder() + QStringLiteral("/testbed.log"));
    // The namespace dies with the test process, however that ends.
    namespace_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    namespace_->start(QStringLiteral("/usr/bin/unshare"),
                      {QStringLiteral("--mount"), QStringLiteral("--net"), QStringLiteral("--pid"),
                       QStringLiteral("--fork"), QStringLiteral("--kill-child"),
                       QStringLiteral("--mount-proc"), QStringLiteral("--propagation"),
                       QStringLiteral("private"), script(), folder(), rootDir_.path()});
    if (!namespace_->waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start unshare");
        return;
    }
    const QDeadlineTimer deadline(30000);
    while (!QFileInfo::exists(folder() + QStringLiteral("/ready"))) {
        if (QFileInfo::exists(folder() + QStringLiteral("/failed"))) {
            error_ = QString::fromUtf8(readFile(folder() + QStringLiteral("/failed"))).trimmed();
            return;
        }
        if (deadline.hasExpired() || namespace_->state() == QProcess::NotRunning) {
            error_ = QStringLiteral("the test bed did not start: ") +
                     QString::fromUtf8(readFile(folder() + QStringLiteral("/testbed.log")));
            return;
        }
        QThread::msleep(50);
    }
}

UDisksTestBed::~UDisksTestBed()
{
    // A failed test shows what the bed's daemons saw and said: the ends of their logs go into
    // the test's output (the folder itself goes with the bed).
    if (::testing::Test::HasFailure()) {
        QStringList names;
        for (const QString& loop : std::as_const(loops_))
            names << QRegularExpression::escape(QFileInfo(loop).fileName());
        const QRegularExpression ownDevices(
            names.isEmpty() ? QString()
                            : QStringLiteral("\\b(%1)(p[0-9]+)?\\b").arg(names.join(u'|')));
        const auto printLast = [](const QList<QByteArray>& lines, qsizetype count) {
            for (qsizetype i = std::max<qsizetype>(0, lines.size() - count); i < lines.size(); ++i)
                std::cout << lines[i].constData() << '\n';
        };
        for (const char* name : {"uevents.log", "udevd.log", "udisksd.log", "polkitd.log"}) {
            const QByteArray log = readFile(folder() + QLatin1Char('/') + QLatin1String(name));
            const QList<QByteArray> lines = log.split('\n');
            std::cout << "--- test bed " << name << " (last lines of " << lines.size();
            if (QLatin1String(name) == QLatin1String("uevents.log"))
                std::cout << "; " << log.count("\nKERNEL[") << " events from the kernel";
            std::cout << ")\n";
            printLast(lines, 120);
            // What it said of the bed's own devices, wherever that is in the log.
            if (!ownDevices.pattern().isEmpty()) {
                QList<QByteArray> own;
                for (const QByteArray& line : lines)
                    if (ownDevices.match(QString::fromUtf8(line)).hasMatch())
                        own << line;
                std::cout << "--- test bed " << name << ", of its own devices (last "
                          << std::min<qsizetype>(own.size(), 150) << " of " << own.size() << ")\n";
                printLast(own, 150);
            }
        }
        // Whether its daemons still run, and whether udevd still answers.
        if (namespace_ && namespace_->state() != QProcess::NotRunning) {
            const CommandResult ping =
                runAsRoot(QStringLiteral("/bin/udevadm"),
                          {QStringLiteral("control"), QStringLiteral("--ping"),
                           QStringLiteral("--timeout=5")});
            std::cout << "--- test bed udevd answers: " << (ping.ok() ? "yes" : "no") << '\n'
                      << ping.err.constData() << "--- test bed processes\n"
                      << runAsRoot(QStringLiteral("/bin/sh"),
                                   {QStringLiteral("-c"),
                                    QStringLiteral(
                                        "for p in /proc/[0-9]*; do printf '%s\\n' \"${p#/proc/} "
                                        "$(cut -d' ' -f3 $p/stat) $(cat $p/wchan) "
                                        "$(tr '\\0' ' ' <$p/cmdline)\"; done")})
                             .out.constData();
        }
        std::cout.flush();
    }
    if (namespace_ && namespace_->state() != QProcess::NotRunning) {
        // unshare ignores SIGTERM; its death takes the namespace's first process, and with it
        // every process and mount of the namespace.
        ::kill(pid_t(namespace_->processId()), SIGKILL);
        namespace_->waitForFinished(10000);
    }
    // Loop devices over the bed's images, whoever attached them, and only while they still
    // are: a device a tool under test detached may be another program's by now.
    const QDir block(QStringLiteral("/sys/block"));
    for (const QString& entry : block.entryList({QStringLiteral("loop*")}, QDir::Dirs))
        loops_.append(QStringLiteral("/dev/") + entry);
    loops_.removeDuplicates();
    for (const QString& loop : std::as_const(loops_)) {
        detachLoopIf(loop, [&](const QString& backing) {
            return backing.startsWith(folder() + QLatin1Char('/'));
        });
    }
    if (!user_.isEmpty())
        run(QStringLiteral("/usr/sbin/userdel"), {QStringLiteral("-r"), user_});
}

void UDisksTestBed::setAuthorized(bool authorized)
{
    // Named to run before the packaged 50-default.rules: polkit takes the first administrator
    // rule that answers, and that one names group sudo.
    const QString rules = folder() + QStringLiteral("/polkit-rules/40-vexa-test.rules");
    if (!authorized) {
        QFile::remove(rules);
    } else {
        // In place of an active desktop session: the user may do every UDisks2 action, and
        // counts as an administrator of its own (polkit asks for the user's own password).
        writeFile(rules, QStringLiteral("polkit.addRule(function(action, subject) {\n"
                                        "  if (action.id.indexOf(\"org.freedesktop.udisks2.\") == "
                                        "0 && subject.user == \"%1\")\n"
                                        "    return polkit.Result.YES;\n"
                                        "});\n"
                                        "polkit.addAdminRule(function(action, subject) {\n"
                                        "  return [\"unix-user:%1\"];\n"
                                        "});\n")
                             .arg(user_)
                             .toUtf8());
    }
    // polkitd rereads its rules when the folder changes; give it a moment.
    QThread::msleep(300);
}

QStringList UDisksTestBed::enter() const
{
    const QString pid = QString::number(namespace_ ? namespace_->processId() : 0);
    return {QStringLiteral("-t"),
            pid,
            QStringLiteral("-m"),
            QStringLiteral("-n"),
            QStringLiteral("--pid=/proc/%1/ns/pid_for_children").arg(pid),
            QStringLiteral("--")};
}

CommandResult UDisksTestBed::runAsUser(const QString& program, const QStringList& args,
                                       const QByteArray& input, int timeoutMs, bool terminal) const
{
    QStringList command = enter();
    command << QStringLiteral("/usr/sbin/runuser") << QStringLiteral("-u") << user_
            << QStringLiteral("--");
    if (terminal) {
        QStringList words{shellQuoted(program)};
        for (const QString& a : args)
            words << shellQuoted(a);
        command << QStringLiteral("/usr/bin/script") << QStringLiteral("-qec")
                << words.join(QLatin1Char(' ')) << QStringLiteral("/dev/null");
    } else {
        command << program << args;
    }
    return run(QStringLiteral("/usr/bin/nsenter"), command, input, timeoutMs);
}

CommandResult UDisksTestBed::runAsRoot(const QString& program, const QStringList& args,
                                       const QByteArray& input, int timeoutMs) const
{
    return run(QStringLiteral("/usr/bin/nsenter"), enter() << program << args, input, timeoutMs);
}

std::unique_ptr<QProcess> UDisksTestBed::startAsRoot(const QString& program,
                                                     const QStringList& args) const
{
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("/usr/bin/nsenter"), enter() << program << args);
    process->waitForStarted(10000);
    return process;
}

QString UDisksTestBed::attachLoop(const QString& imagePath, const QString& at)
{
    const QStringList where =
        at.isEmpty() ? QStringList{QStringLiteral("--find")} : QStringList{at};
    const CommandResult r = runAsRoot(
        QStringLiteral("/sbin/losetup"),
        where + QStringList{QStringLiteral("--show"), QStringLiteral("--partscan"), imagePath});
    const QString device = QString::fromUtf8(r.out).trimmed();
    if (!r.ok() || device.isEmpty())
        return {};
    loops_.append(device);
    settle(device);
    return device;
}

bool UDisksTestBed::holdsLoop(const QString& device) const
{
    const QString backing =
        QString::fromUtf8(readFile(QStringLiteral("/sys/block/%1/loop/backing_file")
                                       .arg(QFileInfo(device).fileName())))
            .trimmed();
    return !backing.isEmpty() && backing.startsWith(folder() + QLatin1Char('/'));
}

void UDisksTestBed::settle(const QString& device) const
{
    QStringList nodes{device};
    const QString name = QFileInfo(device).fileName();
    for (const QString& part : QDir(QStringLiteral("/sys/block/") + name)
                                   .entryList({name + QStringLiteral("p*")}, QDir::Dirs))
        nodes << QStringLiteral("/dev/") + part;
    const auto trigger = [this](const QStringList& which) {
        runAsRoot(QStringLiteral("/bin/udevadm"),
                  QStringList{QStringLiteral("trigger"), QStringLiteral("--action=add"),
                              QStringLiteral("--settle")}
                      << which);
    };
    // The bed's /dev is a layer over the machine's: a node the kernel made anew (a loop device's
    // partition gets another device number at each attach) can still show there with the number
    // it had before, and udev would then probe whatever that number is now. Such a node is made
    // again in the bed with the number the kernel gives.
    runAsRoot(QStringLiteral("/bin/sh"),
              QStringList{QStringLiteral("-c"),
                          QStringLiteral(
                              "for node; do name=${node##*/}; "
                              "want=$(cat /sys/class/block/$name/dev 2>/dev/null) || continue; "
                              "[ \"$(stat -c %Hr:%Lr \"$node\" 2>/dev/null)\" = \"$want\" ] && "
                              "continue; rm -f \"$node\"; "
                              "mknod -m 660 \"$node\" b ${want%:*} ${want#*:} && "
                              "chgrp disk \"$node\"; done"),
                          QStringLiteral("sh")}
                  << nodes);
    trigger(nodes);
    // UDisks2 takes the uevent a moment later, and later still on a loaded machine: wait until
    // it answers for every node (bounded), so a test never races the daemon's own discovery.
    // The bed's udevd shares the kernel's uevents with every other bed and can lose one when
    // many devices come and go at once: a node still unknown after a few seconds is announced
    // again. udisksd, too, takes every block device's uevents on the machine, and in a full test
    // run it has once left a node unknown for half a minute while udevd passed on each of eight
    // announcements of it: after three, the daemon is started afresh, and reads what udev knows
    // of every device (what it recorded of its own mounts and loops stays, under /run/udisks2).
    runAsRoot(QStringLiteral("/bin/udevadm"), {QStringLiteral("settle")});
    QDeadlineTimer deadline(45000);
    bool restarted = false;
    for (const QString& node : std::as_const(nodes)) {
        const QString object =
            QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + QFileInfo(node).fileName();
        QDeadlineTimer retrigger(4000);
        int announcements = 1;
        while (!runAsRoot(QStringLiteral("/usr/bin/dbus-send"),
                          {QStringLiteral("--system"), QStringLiteral("--print-reply"),
                           QStringLiteral("--dest=org.freedesktop.UDisks2"), object,
                           QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                           QStringLiteral("string:org.freedesktop.UDisks2.Block"),
                           QStringLiteral("string:Device")})
                    .ok() &&
               !deadline.hasExpired()) {
            if (retrigger.hasExpired()) {
                if (++announcements > 3 && !restarted) {
                    restartUDisks(node);
                    restarted = true;
                }
                trigger({node});
                retrigger.setRemainingTime(4000);
            }
            QThread::msleep(100);
        }
    }
    QThread::msleep(200);
}

void UDisksTestBed::restartUDisks(const QString& unknownNode) const
{
    // Only the bed's own daemon: the namespace has its own /proc.
    runAsRoot(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "pkill -x udisksd; for _ in $(seq 1 50); do pgrep -x udisksd >/dev/null || "
             "break; sleep 0.1; done; "
             "echo \"--- restarted by the test bed: $2 stayed unknown\" >>\"$1/udisksd.log\"; "
             "/usr/libexec/udisks2/udisksd >>\"$1/udisksd.log\" 2>&1 </dev/null & "
             "for _ in $(seq 1 100); do dbus-send --system --print-reply "
             "--dest=org.freedesktop.UDisks2 /org/freedesktop/UDisks2/Manager "
             "org.freedesktop.DBus.Properties.Get string:org.freedesktop.UDisks2.Manager "
             "string:Version >/dev/null 2>&1 && exit 0; sleep 0.1; done; exit 1"),
         QStringLiteral("sh"), folder(), unknownNode});
}

QString UDisksTestBed::bundleForUser()
{
    const QString cli = bundleProgram(QStringLiteral("vexadisk-cli"));
    if (runAsUser(QStringLiteral("/usr/bin/test"), {QStringLiteral("-x"), cli}).ok() &&
        runAsUser(QStringLiteral("/usr/bin/test"),
                  {QStringLiteral("-r"), bundleDir() + QStringLiteral("/Contents/Info.plist")})
            .ok())
        return bundleDir();
    const QString app = folder() + QStringLiteral("/VexaDisk.app");
    const QString contents = app + QStringLiteral("/Contents");
    QDir().mkpath(contents + QStringLiteral("/MacOS"));
    QDir().mkpath(contents + QStringLiteral("/Helpers"));
    QFile::copy(bundleDir() + QStringLiteral("/Contents/Info.plist"),
                contents + QStringLiteral("/Info.plist"));
    QFile::copy(cli, contents + QStringLiteral("/MacOS/vexadisk-cli"));
    const QDir helpers(bundleDir() + QStringLiteral("/Contents/Helpers"));
    for (const QString& helper : helpers.entryList(QDir::Files))
        QFile::copy(helpers.filePath(helper), contents + QStringLiteral("/Helpers/") + helper);
    run(QStringLiteral("/bin/chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), app});
    return app;
}

bool UDisksTestBed::installSystemHelpers()
{
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                          QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const auto runnable =
        readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    const QString actions = rootDir_.path() + QStringLiteral("/polkit-actions");
    if (!QFile::setPermissions(rootDir_.path(), runnable) || !QDir().mkpath(systemHelpers()) ||
        !QFile::setPermissions(systemHelpers(), runnable) || !QDir().mkpath(actions) ||
        !QFile::setPermissions(actions, runnable))
        return false;
    const QString writer = systemHelpers() + QStringLiteral("/vexadisk-flash");
    if (!QFile::copy(bundleHelper(QStringLiteral("vexadisk-flash")), writer) ||
        !QFile::setPermissions(writer, runnable))
        return false;
    // The package's policy with the helpers where this bed has them; the script adds the
    // machine's own actions (UDisks2's among them) beside it.
    const QByteArray policy =
        readFile(sourceDir() +
                 QStringLiteral("/scripts/package.d/com.corvanton.vexadisk.policy.in"))
            .replace("@HELPERS@", systemHelpers().toUtf8());
    const QString policyPath = actions + QStringLiteral("/com.corvanton.vexadisk.policy");
    writeFile(policyPath, policy);
    return !policy.isEmpty() && QFile::setPermissions(policyPath, readable);
}

bool UDisksTestBed::setPassword(const QByteArray& password) const
{
    return run(QStringLiteral("/usr/sbin/chpasswd"), {}, user_.toUtf8() + ':' + password + '\n')
        .ok();
}

bool UDisksTestBed::giveToUser(const QString& path) const
{
    return run(QStringLiteral("/bin/chown"), {user_ + QLatin1Char(':') + user_, path}).ok();
}

} // namespace vexa::test
