/*
 * Builds the Debian package from the built bundle with the packaging script, then checks it
 * without installing it, checks that a mismatched Qt is refused, and takes it through install,
 * upgrade and purge. The install test goes through apt and dpkg inside a PrivateSystem, whose
 * long-lived child process keeps a mount namespace with overlays alive. Commands enter that
 * namespace by the child's process id, and the test itself looks at files there through /proc. Its
 * error() has to be checked before anything is run inside, because the constructor only records a
 * failure.
 */
#include "VexaTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

using vexa::test::run;

namespace {

// Absolute as installed, so it can be appended to an unpacked tree or to the private system's
// root, and compared with the paths written in the policy and desktop files.
const QString kApp = QStringLiteral("/usr/lib/vexadisk/VexaDisk.app");
const QString kPolicy = QStringLiteral("/usr/share/polkit-1/actions/com.corvanton.vexadisk.policy");

// Packages the built bundle as `version` into `dir`; returns the .deb's path (empty on failure).
QString package(const QString& dir, const QString& version)
{
    // The script's standard output is taken as the path of the .deb, with the line end trimmed
    // off. It gets five minutes.
    const auto r = run(vexa::test::sourceDir() + QStringLiteral("/scripts/package"),
                       {QStringLiteral("--bundle"), vexa::test::bundleDir(),
                        QStringLiteral("--version"), version, QStringLiteral("--output"), dir},
                       {}, 300000);
    // ASSERT_EQ cannot be used in a function that returns a value, so the failure is only recorded
    // here and callers stop on an empty path themselves.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromUtf8(r.out).trimmed();
}

// The machine's /usr, /etc and /var under overlays of the test's own, in a mount namespace of
// its own: what is installed, upgraded and purged there changes nothing outside it, and a copy
// of VexaDisk installed on this machine stays as it is. Everything goes with the object.
class PrivateSystem {
public:
    // Starts a shell in a new mount namespace, which lays the overlays, prints "ready" and turns
    // into a sleep. Returns once that word has come, the shell has ended or the time is up; in the
    // last two cases error() says so.
    PrivateSystem()
    {
        if (!dir_.isValid()) {
            error_ = QStringLiteral("no temporary folder");
            return;
        }
        // Runs in the child between fork and exec. The setting outlasts the execs from unshare to
        // sh to sleep, which all keep one process id, so a test that crashes without running the
        // destructor leaves no namespace behind.
        holder_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // Copies of other programs' loop and FUSE mounts go first: they would keep those
        // devices busy while the namespace lives.
        holder_.start(
            QStringLiteral("/usr/bin/unshare"),
            {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
             QStringLiteral("/bin/sh"), QStringLiteral("-c"),
             QStringLiteral("set -e\n/bin/sh \"$2\"\n"
                            "for d in usr etc var; do\n"
                            "  mkdir -p \"$1/$d/upper\" \"$1/$d/work\"\n"
                            "  mount -t overlay overlay -o "
                            "\"lowerdir=/$d,upperdir=$1/$d/upper,workdir=$1/$d/work\" "
                            "\"/$d\"\n"
                            "done\necho ready\nexec sleep infinity"),
             QStringLiteral("sh"), dir_.path(),
             vexa::test::sourceDir() + QStringLiteral("/Tests/Support/drop-foreign-mounts.sh")});
        // Under set -e a failed mount ends the shell, which ends the wait early; the minute is
        // only for a shell that hangs.
        const QDeadlineTimer deadline(60000);
        QByteArray said;
        while (!said.contains("ready\n") && holder_.state() != QProcess::NotRunning &&
               !deadline.hasExpired()) {
            // Waits in short steps so that the deadline and the process state are looked at again.
            // The output is gathered in `said` because "ready" may arrive in pieces.
            holder_.waitForReadyRead(200);
            said += holder_.readAllStandardOutput();
        }
        if (!said.contains("ready\n"))
            error_ = QStringLiteral("cannot overlay /usr, /etc and /var: ") +
                     QString::fromUtf8(holder_.readAllStandardError());
    }
    ~PrivateSystem()
    {
        // False when the constructor gave up before starting the process or when the shell has
        // ended by itself. There is then no process id to signal.
        if (holder_.state() != QProcess::NotRunning) {
            // Its only process: the namespace and its mounts end with it.
            ::kill(pid_t(holder_.processId()), SIGKILL);
            // Reaps the process before the members are destroyed, since the overlays keep their
            // upper and work folders in dir_, which is deleted next.
            holder_.waitForFinished(10000);
        }
    }
    PrivateSystem(const PrivateSystem&) = delete;
    PrivateSystem& operator=(const PrivateSystem&) = delete;

    QString error() const { return error_; }

    // Runs a program inside.
    vexa::test::CommandResult run(const QString& program, const QStringList& args,
                                  int timeoutMs = 120000) const
    {
        // Only the mount namespace is entered: processes and network are still the machine's. The
        // "--" keeps nsenter from reading the program's options as its own. The helper's full name
        // is needed, as a plain run would find this method.
        return vexa::test::run(QStringLiteral("/usr/bin/nsenter"),
                               QStringList{QStringLiteral("-t"),
                                           QString::number(holder_.processId()),
                                           QStringLiteral("-m"), QStringLiteral("--"), program} +
                                   args,
                               {}, timeoutMs);
    }
    // A path as seen inside, for this process to look at.
    QString path(const QString& inside) const
    {
        // The kernel resolves /proc/<pid>/root with that process's mounts, so process 4321 and
        // "/usr/bin/vexadisk" give "/proc/4321/root/usr/bin/vexadisk". `inside` must begin with a
        // slash, and the path works only while the holder lives.
        return QStringLiteral("/proc/%1/root").arg(holder_.processId()) + inside;
    }

private:
    // Declared before holder_, so it is destroyed after it: the folder must outlive the process
    // whose overlays are built on it.
    QTemporaryDir dir_;
    QProcess holder_;
    QString error_;
};

// The package's state in dpkg's database of `system` (the machine's own when null): its
// "${Status} ${Version}", empty when dpkg knows nothing of it.
QString packageState(const PrivateSystem* system = nullptr)
{
    const QStringList args{QStringLiteral("-W"), QStringLiteral("-f=${Status} ${Version}"),
                           QStringLiteral("vexadisk")};
    const QString query = QStringLiteral("/usr/bin/dpkg-query");
    const auto r = system ? system->run(query, args) : run(query, args);
    // dpkg-query fails for a package it does not know, and any other failure to run it reads as
    // empty too.
    return r.ok() ? QString::fromUtf8(r.out).trimmed() : QString();
}

// All three status words have to match. A package removed but not purged reads "deinstall ok
// config-files" and does not count as installed.
bool installed(const PrivateSystem& system)
{
    return packageState(&system).startsWith(QStringLiteral("install ok installed "));
}

QString installedVersion(const PrivateSystem& system)
{
    return packageState(&system).section(QLatin1Char(' '), 3);
}

// Nothing may wait for a person: debconf asks no questions and -y agrees to the rest. The lock
// option waits for another package run to finish instead of failing at once. An argument with a
// slash, such as the path of a .deb, is taken by apt-get as a file and not as a package name.
vexa::test::CommandResult apt(const PrivateSystem& system, const QStringList& args)
{
    return system.run(QStringLiteral("/usr/bin/env"),
                      QStringList{QStringLiteral("DEBIAN_FRONTEND=noninteractive"),
                                  QStringLiteral("/usr/bin/apt-get"), QStringLiteral("-y"),
                                  QStringLiteral("-o"), QStringLiteral("DPkg::Lock::Timeout=600"),
                                  QStringLiteral("-qq")} +
                          args,
                      600000);
}

} // namespace

TEST(DebianPackage, ContentsOwnersModesAndMetadata)
{
    // Asked before the package is built, which can take minutes.
    VEXA_REQUIRE(QFileInfo::exists(QStringLiteral("/usr/bin/lintian")), "lintian is not installed");
    QTemporaryDir dir;
    const QString deb = package(dir.path(), QStringLiteral("1.0.0.1"));
    ASSERT_FALSE(deb.isEmpty());

    // Asked for a single field, dpkg-deb prints its bare value. A field that is absent comes back
    // empty and fails the comparisons below.
    const auto field = [&](const char* name) {
        return QString::fromUtf8(run(QStringLiteral("/usr/bin/dpkg-deb"),
                                     {QStringLiteral("-f"), deb, QString::fromUtf8(name)})
                                     .out)
            .trimmed();
    };
    EXPECT_EQ(field("Package"), QStringLiteral("vexadisk"));
    EXPECT_EQ(field("Version"), QStringLiteral("1.0.0.1"));
    // Names are looked for as substrings, so version constraints and suffixed names such as
    // libqt6core6t64 match as well.
    const QString depends = field("Depends");
    // From the binaries, and the tools the app runs.
    for (const char* needed : {"libqt6core6", "libqt6quick6", "libplist3", "libssl3", "pkexec",
                               "polkitd", "udisks2", "cryptsetup-bin", "lsof", "xz-utils", "zstd",
                               "bzip2", "qml6-module-qtquick-controls", "qt6-wayland"})
        EXPECT_TRUE(depends.contains(QString::fromUtf8(needed))) << needed;
    // The app works around inner workings of the Qt it was built against: the package holds
    // to the private ABI Debian's Qt provides for exactly that release.
    for (const char* abi : {"qt6-base-abi", "qt6-declarative-abi"})
        EXPECT_TRUE(
            depends.contains(QString::fromUtf8(abi) + QStringLiteral(" (= " QT_VERSION_STR ")")))
            << abi << ": " << depends.toStdString();

    // Every entry root-owned, nothing but links writable by group or others.
    const QString listing = QString::fromUtf8(
        run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("-c"), deb}).out);
    // Path to mode string, as the archive records them. The unpacked tree could not show the
    // owners, since files unpacked by an ordinary user belong to that user.
    QMap<QString, QString> modes;
    for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The columns are mode, owner/group, size, date, time and path; simplified() folds the
        // padding between them. A link adds an arrow and its target, hence at least six and not
        // exactly six.
        const QStringList cols = line.simplified().split(QLatin1Char(' '));
        ASSERT_GE(cols.size(), 6) << line.toStdString();
        EXPECT_EQ(cols[1], QStringLiteral("root/root")) << line.toStdString();
        // In "-rwxr-xr-x" position 0 is the type, 5 the group's write bit and 8 that of others.
        // Links are let through because Linux shows them as lrwxrwxrwx whatever they lead to.
        EXPECT_TRUE(cols[0][0] == QLatin1Char('l') ||
                    (cols[0][5] != QLatin1Char('w') && cols[0][8] != QLatin1Char('w')))
            << line.toStdString();
        modes.insert(cols[5], cols[0]);
    }
    const struct {
        QString path;
        const char* mode;
    } entries[] = {
        {QStringLiteral("./usr/lib/vexadisk/VexaDisk.app/Contents/MacOS/VexaDisk"), "-rwxr-xr-x"},
        {QStringLiteral("./usr/lib/vexadisk/VexaDisk.app/Contents/MacOS/vexadisk-cli"),
         "-rwxr-xr-x"},
        {QStringLiteral("./usr/lib/vexadisk/VexaDisk.app/Contents/Helpers/vexadisk-flash"),
         "-rwxr-xr-x"},
        {QStringLiteral("./usr/lib/vexadisk/VexaDisk.app/Contents/Helpers/vexadisk-nvme-health"),
         "-rwxr-xr-x"},
        {QStringLiteral("./usr/lib/vexadisk/VexaDisk.app/Contents/Helpers/diskutil"), "-rwxr-xr-x"},
        {QStringLiteral("./usr/lib/vexadisk/VexaDisk.app/Contents/Info.plist"), "-rw-r--r--"},
        {QStringLiteral("./usr/bin/vexadisk"), "lrwxrwxrwx"},
        {QStringLiteral(".") + kPolicy, "-rw-r--r--"},
        {QStringLiteral("./usr/share/applications/com.corvanton.vexadisk.desktop"), "-rw-r--r--"},
        {QStringLiteral("./usr/share/mime/packages/com.corvanton.vexadisk.xml"), "-rw-r--r--"},
        {QStringLiteral("./usr/share/icons/hicolor/256x256/apps/com.corvanton.vexadisk.png"),
         "-rw-r--r--"},
        {QStringLiteral("./usr/share/doc/vexadisk/copyright"), "-rw-r--r--"},
    };
    // A path missing from the package yields an empty mode and fails here too, so this also checks
    // that the files are there.
    for (const auto& e : entries)
        EXPECT_EQ(modes.value(e.path), QString::fromUtf8(e.mode)) << e.path.toStdString();

    // The programs are stripped; the policy names our helpers where the package puts them.
    const QString unpacked = dir.filePath(QStringLiteral("root"));
    ASSERT_TRUE(
        run(QStringLiteral("/usr/bin/dpkg-deb"), {QStringLiteral("-x"), deb, unpacked}).ok());
    for (const char* program : {"MacOS/VexaDisk", "MacOS/vexadisk-cli", "Helpers/vexadisk-flash"}) {
        const auto sections =
            run(QStringLiteral("/usr/bin/readelf"),
                {QStringLiteral("-S"),
                 unpacked + kApp + QStringLiteral("/Contents/") + QString::fromUtf8(program)});
        // The next check looks for names that must be absent, and would pass on the empty output
        // of a readelf that failed.
        ASSERT_TRUE(sections.ok()) << program;
        EXPECT_FALSE(sections.out.contains(".symtab") || sections.out.contains(".debug_"))
            << program;
    }
    // pkexec picks the action whose exec.path equals the program it is given; with another path it
    // would fall back to its general action and lose these rules.
    const QByteArray policy = vexa::test::readFile(unpacked + kPolicy);
    EXPECT_TRUE(policy.contains("<annotate key=\"org.freedesktop.policykit.exec.path\">" +
                                kApp.toUtf8() + "/Contents/Helpers/vexadisk-flash</annotate>"));
    // An administrator's password is asked for and then remembered for a short while.
    EXPECT_TRUE(policy.contains("<allow_active>auth_admin_keep</allow_active>"));
    EXPECT_TRUE(policy.contains("<allow_active>yes</allow_active>")); // health, no password
    const QByteArray desktop = vexa::test::readFile(
        unpacked + QStringLiteral("/usr/share/applications/com.corvanton.vexadisk.desktop"));
    EXPECT_TRUE(desktop.contains("Exec=" + kApp.toUtf8() + "/Contents/MacOS/VexaDisk %U"));
    // The closing semicolon makes sure the whole entry is matched and not just the beginning of a
    // longer one.
    EXPECT_TRUE(desktop.contains("x-scheme-handler/vexadisk;"));
    EXPECT_TRUE(desktop.contains("application/x-raw-disk-image-gzip-compressed;"));
    EXPECT_TRUE(
        run(QStringLiteral("/usr/bin/desktop-file-validate"),
            {unpacked + QStringLiteral("/usr/share/applications/com.corvanton.vexadisk.desktop")})
            .ok());

    // Only lines of severity E fail the test. Warnings pass, and the exit status is not looked at.
    const auto lintian = run(QStringLiteral("/usr/bin/lintian"), {deb}, {}, 300000);
    for (const QByteArray& line : (lintian.out + lintian.err).split('\n'))
        EXPECT_FALSE(line.startsWith("E: ")) << line.toStdString();
}

// A bundle built against a Qt release other than the one this machine's Qt provides the ABI of
// would depend on a package nobody provides: it is not packaged.
TEST(DebianPackage, ABundleBuiltAgainstAnotherQtIsNotPackaged)
{
    QTemporaryDir dir;
    const QString bundle = dir.filePath(QStringLiteral("VexaDisk.app"));
    // Linked, not copied: only the Info.plist is written anew.
    ASSERT_TRUE(
        run(QStringLiteral("/bin/cp"), {QStringLiteral("-al"), vexa::test::bundleDir(), bundle})
            .ok());
    const QString plist = bundle + QStringLiteral("/Contents/Info.plist");
    QByteArray info = vexa::test::readFile(plist);
    const QByteArray built = "<string>" QT_VERSION_STR "</string>";
    // Without this check a plist that words the version differently would leave the replacement
    // without effect, and the script would be given an unchanged bundle.
    ASSERT_TRUE(info.contains(built)) << info.toStdString();
    info.replace(built, "<string>6.4.99</string>");
    // The file is a hard link to the built bundle's own plist. Writing into it would change that
    // bundle for every later test, so the name is removed first and a new file made.
    ASSERT_TRUE(QFile::remove(plist));
    vexa::test::writeFile(plist, info);
    // Run directly and not through package(), which would record the expected failure as one of
    // the test's.
    const auto r = run(vexa::test::sourceDir() + QStringLiteral("/scripts/package"),
                       {QStringLiteral("--bundle"), bundle, QStringLiteral("--version"),
                        QStringLiteral("1.0.0.1"), QStringLiteral("--output"), dir.path()},
                       {}, 300000);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("Qt 6.4.99")) << r.err.toStdString();
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.deb")}).isEmpty());
}

TEST(DebianPackage, InstallsUpgradesAndPurgesCleanly)
{
    // Making a mount namespace, mounting overlays and running apt all need root.
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    const QString first = package(dir.path(), QStringLiteral("1.0.0.1"));
    const QString second = package(dir.path(), QStringLiteral("1.0.0.2"));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    // A copy someone installed on this machine is theirs: the test works on a system of its
    // own, and the machine's package is the same afterwards, whatever happened.
    const QString machineBefore = packageState();
    // Its destructor compares even when an ASSERT leaves the test early. Being declared before
    // `system`, it runs after the private system has ended.
    struct MachineUnchanged {
        QString before;
        ~MachineUnchanged() { EXPECT_EQ(packageState(), before) << "the machine's package"; }
    } unchanged{machineBefore};
    PrivateSystem system;
    ASSERT_TRUE(system.error().isEmpty()) << system.error().toStdString();
    // The overlays show the machine's own files underneath, so a copy installed there is seen
    // inside as well and would turn the first install into an upgrade or downgrade.
    if (installed(system)) {
        const auto r = apt(system, {QStringLiteral("purge"), QStringLiteral("vexadisk")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    auto r = apt(system, {QStringLiteral("install"), first});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(installedVersion(system), QStringLiteral("1.0.0.1"));
    // Goes through the link in /usr/bin, so the link, the bundle behind it and the libraries apt
    // brought in all have to work together.
    const auto list = system.run(QStringLiteral("/usr/bin/vexadisk"), {QStringLiteral("list")});
    EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
    EXPECT_FALSE(list.out.isEmpty());

    // The same call as before, but with a higher version in place of the installed one, which dpkg
    // treats as an upgrade.
    r = apt(system, {QStringLiteral("install"), second});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(installedVersion(system), QStringLiteral("1.0.0.2"));
    // Installed root-owned and root-controlled: the flash writer and the policy.
    for (const QString& path :
         {kApp + QStringLiteral("/Contents/Helpers/vexadisk-flash"), kPolicy}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(system.path(path)).constData(), &st), 0)
            << path.toStdString();
        EXPECT_EQ(st.st_uid, 0u) << path.toStdString();
        // Octal 022 is the write bits of group and others: 0755 gives 0, while 0775 would give
        // 020. Whoever can write to the helper or the policy decides what runs with root's rights.
        EXPECT_EQ(st.st_mode & 022, 0u) << path.toStdString();
    }
    EXPECT_EQ(system.run(QStringLiteral("/usr/bin/vexadisk"), {QStringLiteral("list")}).exitCode,
              0);

    // Purge and not remove, so that configuration files and dpkg's record of the package go as
    // well.
    r = apt(system, {QStringLiteral("purge"), QStringLiteral("vexadisk")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(installed(system));
    // Folders are listed too: dpkg removes one only when it is empty, so a file left behind by the
    // upgrade or by running the program would show here.
    for (const QString& path :
         {QStringLiteral("/usr/lib/vexadisk"), QStringLiteral("/usr/bin/vexadisk"), kPolicy,
          QStringLiteral("/usr/share/applications/com.corvanton.vexadisk.desktop"),
          QStringLiteral("/usr/share/icons/hicolor/256x256/apps/com.corvanton.vexadisk.png"),
          QStringLiteral("/usr/share/doc/vexadisk")}) {
        const QFileInfo inside(system.path(path));
        // exists() follows links and is false for one whose target is gone, so a leftover link in
        // /usr/bin is caught only by the second question.
        EXPECT_FALSE(inside.exists() || inside.isSymLink()) << path.toStdString();
    }
}
