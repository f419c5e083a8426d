#include "VexaHostileNames.h"
#include "VexaTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using vexa::test::bundleHelper;
using vexa::test::LoopDisk;
using vexa::test::readFile;
using vexa::test::run;
using vexa::test::writeFile;

namespace {

QString hdiutil()
{
    return bundleHelper(QStringLiteral("hdiutil"));
}

QStringList createArgs(const QString& fs, const QString& type, const QString& encryption,
                       const QString& path)
{
    return {QStringLiteral("create"),
            QStringLiteral("-size"),
            QStringLiteral("64m"),
            QStringLiteral("-fs"),
            fs,
            QStringLiteral("-volname"),
            QStringLiteral("Test Vault"),
            QStringLiteral("-type"),
            type,
            QStringLiteral("-encryption"),
            encryption,
            QStringLiteral("-stdinpass"),
            path};
}

bool passwordOpens(const QString& path, const QByteArray& password)
{
    return run(QStringLiteral("/usr/sbin/cryptsetup"),
               {QStringLiteral("open"), QStringLiteral("--test-passphrase"),
                QStringLiteral("--key-file"), QStringLiteral("-"), path},
               password)
        .ok();
}

// Every entry of a folder, hidden ones included.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// The command name and parent of a running process; empty for one that is gone or a zombie.
std::pair<QByteArray, qint64> processInfo(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return {};
    const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
    if (rest.size() < 2 || rest[0] == "Z")
        return {};
    return {stat.mid(open + 1, close - open - 1), rest[1].toLongLong()};
}

QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> children;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (number && processInfo(pid).second == parent)
            children.append(pid);
    }
    return children;
}

} // namespace

// One real vault per container kind: a LUKS2 file with the asked cipher strength that the
// password, and only the password, opens.
TEST(Hdiutil, CreatesLuksVaultsThatOnlyThePasswordOpens)
{
    VEXA_REQUIRE_ROOT();
    struct Case {
        const char* type;
        const char* encryption;
        const char* fs;
        const char* keyBits;
        bool allocated;
    } cases[] = {
        {"UDRW", "AES-256", "Case-sensitive APFS", "512 bits", true},
        {"SPARSEBUNDLE", "AES-128", "APFS", "256 bits", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("v.img"));
        const QByteArray password = "pass wörd ";
        const auto r = run(hdiutil(),
                           createArgs(QString::fromLatin1(c.fs), QString::fromLatin1(c.type),
                                      QString::fromLatin1(c.encryption), path),
                           password + '\0' + "trailing bytes after the NUL are ignored");
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, "created: " + path.toUtf8() + "\n");
        EXPECT_EQ(r.err, QByteArray()); // standard error is for errors only
        QFileInfo info(path);
        EXPECT_EQ(info.size(), 64LL * 1024 * 1024);
        EXPECT_EQ(int(info.permissions() & (QFile::ReadOther | QFile::ReadGroup)), 0);

        const auto dump =
            run(QStringLiteral("/usr/sbin/cryptsetup"), {QStringLiteral("luksDump"), path});
        ASSERT_TRUE(dump.ok());
        EXPECT_TRUE(dump.out.contains("Version:       \t2"));
        EXPECT_TRUE(dump.out.contains("cipher: aes-xts-plain64"));
        EXPECT_TRUE(dump.out.contains(QByteArray("Key:        ") + c.keyBits));
        EXPECT_TRUE(dump.out.contains("Label:         \tTest Vault"));

        EXPECT_TRUE(passwordOpens(path, password));
        EXPECT_FALSE(passwordOpens(path, "pass wörd")); // the trailing blank is part of it
        EXPECT_FALSE(passwordOpens(path, "wrong password"));

        const auto verify = run(hdiutil(), {QStringLiteral("verify"), path});
        EXPECT_EQ(verify.exitCode, 0) << verify.err.toStdString();
    }
}

// What a vault holds behind its password, read with cryptsetup's own decryption: the volume
// key the password unlocks, the data area decrypted under a header of the test's making, then
// checked as a file system. Holds for the path without device-mapper as much as with it.
TEST(Hdiutil, VaultHoldsASoundFileSystemOfItsKindBehindThePassword)
{
    VEXA_REQUIRE_ROOT();
    const QString cryptsetup = QStringLiteral("/usr/sbin/cryptsetup");
    struct Case {
        const char* type;
        const char* encryption;
        const char* fs;
        const char* keyBits;
        bool caseFolding;
    } cases[] = {
        {"UDRW", "AES-256", "APFS", "512", true},
        {"SPARSEBUNDLE", "AES-128", "Case-sensitive APFS", "256", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("v.img"));
        const QByteArray password = "pass wörd";
        QStringList arguments = createArgs(QString::fromLatin1(c.fs), QString::fromLatin1(c.type),
                                           QString::fromLatin1(c.encryption), path);
        arguments.insert(arguments.size() - 1, QStringLiteral("-puppetstrings"));
        const auto r = run(hdiutil(), arguments, password + '\0');
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Each step named as it begins, before the result.
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        EXPECT_EQ(lines.last(), "created: " + path.toUtf8());
        EXPECT_TRUE(lines.contains("PHASE:filesystem")) << r.out.toStdString();
        EXPECT_TRUE(lines.contains("PHASE:key")) << r.out.toStdString();

        // One key slot: the password's, with cryptsetup's usual key derivation.
        const auto dump = run(cryptsetup, {QStringLiteral("luksDump"), path});
        ASSERT_TRUE(dump.ok());
        EXPECT_EQ(dump.out.count(": luks2\n"), 1) << dump.out.toStdString();
        EXPECT_TRUE(dump.out.contains("PBKDF:      argon2id")) << dump.out.toStdString();
        EXPECT_TRUE(dump.out.contains("offset: 16777216 [bytes]"));

        const QString key = dir.filePath(QStringLiteral("volume.key"));
        ASSERT_TRUE(run(cryptsetup,
                        {QStringLiteral("luksDump"), QStringLiteral("--dump-volume-key"),
                         QStringLiteral("--volume-key-file"), key, QStringLiteral("--batch-mode"),
                         QStringLiteral("--key-file"), QStringLiteral("-"), path},
                        password)
                        .ok());
        const QString data = dir.filePath(QStringLiteral("data"));
        ASSERT_TRUE(
            run(QStringLiteral("/usr/bin/dd"),
                {QStringLiteral("if=") + path, QStringLiteral("of=") + data,
                 QStringLiteral("bs=1M"), QStringLiteral("skip=16"), QStringLiteral("status=none")})
                .ok());
        const QString header = dir.filePath(QStringLiteral("header"));
        const QString testKey = dir.filePath(QStringLiteral("test.key"));
        {
            QFile f(testKey);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("test key of the test's own header");
        }
        const QStringList common = {
            QStringLiteral("--header"),     header,
            QStringLiteral("--batch-mode"), QStringLiteral("--disable-locks"),
            QStringLiteral("--key-file"),   testKey};
        auto format =
            run(cryptsetup,
                QStringList{QStringLiteral("luksFormat"), QStringLiteral("--type"),
                            QStringLiteral("luks2"), QStringLiteral("--offset"),
                            QStringLiteral("0"), QStringLiteral("--cipher"),
                            QStringLiteral("aes-xts-plain64"), QStringLiteral("--key-size"),
                            QString::fromLatin1(c.keyBits), QStringLiteral("--sector-size"),
                            QStringLiteral("512"), QStringLiteral("--volume-key-file"), key,
                            QStringLiteral("--pbkdf"), QStringLiteral("pbkdf2"),
                            QStringLiteral("--pbkdf-force-iterations"), QStringLiteral("1000")} +
                    common + QStringList{data});
        ASSERT_TRUE(format.ok()) << format.err.toStdString();
        auto decrypt =
            run(cryptsetup, QStringList{QStringLiteral("reencrypt"), QStringLiteral("--decrypt"),
                                        QStringLiteral("--force-offline-reencrypt"),
                                        QStringLiteral("--resilience"), QStringLiteral("none")} +
                                common + QStringList{data});
        ASSERT_TRUE(decrypt.ok()) << decrypt.err.toStdString();

        const auto fsck = run(QStringLiteral("/usr/sbin/e2fsck"), {QStringLiteral("-fn"), data});
        EXPECT_EQ(fsck.exitCode, 0) << fsck.out.toStdString() << fsck.err.toStdString();
        const auto super = run(QStringLiteral("/usr/sbin/dumpe2fs"), {QStringLiteral("-h"), data});
        EXPECT_TRUE(super.out.contains("Filesystem volume name:   Test Vault"));
        EXPECT_EQ(super.out.contains("casefold"), c.caseFolding);
        const auto root = run(QStringLiteral("/usr/sbin/debugfs"),
                              {QStringLiteral("-R"), QStringLiteral("stat /"), data});
        EXPECT_EQ(root.out.contains("Flags: 0x40080000"), c.caseFolding) << root.out.toStdString();
    }
}

TEST(Hdiutil, NeverOverwritesAndCleansUpAfterFailure)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("existing.dmg"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    auto r = run(
        hdiutil(),
        createArgs(QStringLiteral("APFS"), QStringLiteral("UDRW"), QStringLiteral("AES-256"), path),
        QByteArray("secret1\0", 8));
    EXPECT_NE(r.exitCode, 0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "precious");

    // No password: refused before any file is made.
    const QString fresh = dir.filePath(QStringLiteral("fresh.dmg"));
    r = run(hdiutil(),
            createArgs(QStringLiteral("APFS"), QStringLiteral("UDRW"), QStringLiteral("AES-256"),
                       fresh),
            QByteArray("\0", 1));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(fresh));

    // A symbolic link in place of the target is not followed.
    const QString link = dir.filePath(QStringLiteral("link.dmg"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), link));
    r = run(
        hdiutil(),
        createArgs(QStringLiteral("APFS"), QStringLiteral("UDRW"), QStringLiteral("AES-256"), link),
        QByteArray("secret1\0", 8));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("elsewhere"))));
    // Failed creates leave no scratch files behind.
    EXPECT_EQ(entries(dir.path()),
              QStringList({QStringLiteral("existing.dmg"), QStringLiteral("link.dmg")}));
}

// An image and a copy of it under each hostile name: made under the name as given, byte for
// byte, and named in what the tool writes as names are shown to people, on one line: in its
// result lines, in what compacting a vault without its password says, and in its refusals to
// make a file a second time and to compact an image that another program has open.
TEST(Hdiutil, ShowsAHostileNameByTheOneRule)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.img"));
    writeFile(plain, QByteArray(65536, 'p'));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("vaults")) &&
                QDir(dir.path()).mkdir(QStringLiteral("copies")));
    const QByteArray vaults = QFile::encodeName(dir.filePath(QStringLiteral("vaults"))) + '/';
    const QByteArray copies = QFile::encodeName(dir.filePath(QStringLiteral("copies"))) + '/';
    const QStringList create = {
        QStringLiteral("create"),      QStringLiteral("-size"),   QStringLiteral("64m"),
        QStringLiteral("-fs"),         QStringLiteral("APFS"),    QStringLiteral("-volname"),
        QStringLiteral("Vault"),       QStringLiteral("-type"),   QStringLiteral("SPARSEBUNDLE"),
        QStringLiteral("-encryption"), QStringLiteral("AES-128"), QStringLiteral("-stdinpass")};
    const QStringList convert = {QStringLiteral("convert"), plain, QStringLiteral("-format"),
                                 QStringLiteral("UDRW"), QStringLiteral("-o")};
    const QByteArray exists = QByteArray(": ") + std::strerror(EEXIST) + "\n";
    // In order, for each name: the tool runs with `args` and then the file `folder` + the name,
    // and writes one line on standard output (`onOutput`) or standard error that begins with
    // `before`, the file as shown and `after`.
    const struct Step {
        const char* what;
        QStringList args;
        QByteArray folder;
        bool succeeds;
        bool onOutput;
        QByteArray before;
        QByteArray after;
        bool heldOpen = false;
    } steps[] = {
        {"create", create, vaults, true, true, "created: ", "\n"},
        {"create it again", create, vaults, false, false, "hdiutil: ", exists},
        {"compact the vault without its password",
         {QStringLiteral("compact")},
         vaults,
         false,
         true,
         "Nothing could be reclaimed from ",
         ": it is encrypted"},
        {"convert", convert, copies, true, true, "created: ", "\n"},
        {"convert it again", convert, copies, false, false, "hdiutil: ", exists},
        {"compact the copy while it is open",
         {QStringLiteral("compact")},
         copies,
         false,
         false,
         "hdiutil: ",
         ": the image is open in ",
         true},
    };
    for (const vexa::test::HostileName& n : vexa::test::hostileNames()) {
        // Removed by their bytes: QTemporaryDir cannot remove a name that is no UTF-8.
        const auto remove = qScopeGuard([&] {
            ::unlink((vaults + n.bytes).constData());
            ::unlink((copies + n.bytes).constData());
        });
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(n.what) + ": " + step.what);
            const QByteArray file = step.folder + n.bytes;
            const int held = step.heldOpen ? ::open(file.constData(), O_RDONLY | O_CLOEXEC) : -1;
            const auto close = qScopeGuard([held] {
                if (held >= 0)
                    ::close(held);
            });
            ASSERT_EQ(held >= 0, step.heldOpen);
            // The file goes to the tool as its bytes: through the shell, written in octal.
            QString octal;
            for (const char byte : file)
                octal += QStringLiteral("\\0%1").arg(uchar(byte), 3, 8, QLatin1Char('0'));
            const auto r = run(QStringLiteral("/bin/sh"),
                               QStringList{QStringLiteral("-c"),
                                           QStringLiteral("p=$(printf '%b' \"$1\"); shift; "
                                                          "exec \"$0\" \"$@\" \"$p\""),
                                           hdiutil(), octal} +
                                   step.args,
                               QByteArray("pass word", 10));
            EXPECT_EQ(r.exitCode == 0, step.succeeds) << r.err.toStdString();
            const QByteArray written = step.onOutput ? r.out : r.err;
            EXPECT_TRUE(
                written.startsWith(step.before + step.folder + n.shown.toUtf8() + step.after))
                << written.toStdString();
            EXPECT_EQ(written.count('\n'), 1) << written.toStdString();
            EXPECT_TRUE(written.endsWith('\n')) << written.toStdString();
        }
        struct stat st {};
        EXPECT_EQ(::stat((vaults + n.bytes).constData(), &st), 0) << n.what;
        EXPECT_EQ(::stat((copies + n.bytes).constData(), &st), 0) << n.what;
    }
}

// The tool may be started from any folder, one it cannot write to included, and writes
// nothing there: scratch files of the tools it runs stay next to the target.
TEST(Hdiutil, CreatesFromAnyWorkingFolderAndWritesNothingThere)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir writable;
    for (const QString& folder : {QStringLiteral("/proc"), writable.path()}) {
        SCOPED_TRACE(folder.toStdString());
        QTemporaryDir targets;
        const QString path = targets.filePath(QStringLiteral("v.img"));
        QProcess p;
        p.setWorkingDirectory(folder);
        p.start(hdiutil(), createArgs(QStringLiteral("APFS"), QStringLiteral("UDRW"),
                                      QStringLiteral("AES-128"), path));
        ASSERT_TRUE(p.waitForStarted());
        p.write(QByteArray("secret1\0", 8));
        ASSERT_TRUE(p.waitForFinished(300000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_TRUE(passwordOpens(path, "secret1"));
        EXPECT_EQ(entries(targets.path()), QStringList(QFileInfo(path).fileName()));
    }
    EXPECT_EQ(entries(writable.path()), QStringList());
}

// FAT-like file systems have neither unnamed files nor hard links (and through FUSE no move
// that refuses to replace): the image is still made there, and still never replaces a file.
TEST(Hdiutil, CreatesOnAFileSystemWithoutHardLinks)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir fuseMount; // outlives the disk, which unmounts whatever is mounted from it
    LoopDisk disk(160);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), QStringLiteral("exfat")))
        << disk.error().toStdString();
    QString folder = disk.mount(disk.device());
    if (folder.isEmpty() && QFileInfo::exists(QStringLiteral("/sbin/mount.exfat-fuse")) &&
        run(QStringLiteral("/sbin/mount.exfat-fuse"), {disk.device(), fuseMount.path()}).ok())
        folder = fuseMount.path();
    VEXA_REQUIRE(!folder.isEmpty(), "no exFAT driver (kernel or FUSE)");
    const QString path = folder + QStringLiteral("/v.img");
    const QStringList args =
        createArgs(QStringLiteral("APFS"), QStringLiteral("UDRW"), QStringLiteral("AES-128"), path);
    auto r = run(hdiutil(), args, QByteArray("secret1\0", 8));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(passwordOpens(path, "secret1"));
    EXPECT_EQ(entries(folder), QStringList(QStringLiteral("v.img")));

    r = run(hdiutil(), args, QByteArray("other12\0", 8));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("File exists")) << r.err.toStdString();
    EXPECT_TRUE(passwordOpens(path, "secret1"));
    EXPECT_EQ(entries(folder), QStringList(QStringLiteral("v.img")));
}

// A create that fails partway (here: the target's file system fills up) reports the failure
// and leaves nothing at the target or beside it.
TEST(Hdiutil, CreateThatFailsPartwayLeavesNothing)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(48);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), QStringLiteral("ext4")))
        << disk.error().toStdString();
    const QString folder = disk.mount(disk.device());
    ASSERT_FALSE(folder.isEmpty());
    const QStringList before = entries(folder);
    const QString path = folder + QStringLiteral("/v.img");
    const auto r = run(
        hdiutil(),
        createArgs(QStringLiteral("APFS"), QStringLiteral("UDRW"), QStringLiteral("AES-256"), path),
        QByteArray("secret1\0", 8));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("hdiutil: ")) << r.err.toStdString();
    EXPECT_EQ(entries(folder), before);
}

// Stopping a create, politely or not, while cryptsetup works for it: cryptsetup ends with the
// tool and no image stands at the target. After SIGINT or SIGTERM nothing at all is left.
TEST(Hdiutil, InterruptedCreateEndsItsToolsAndLeavesNoImage)
{
    VEXA_REQUIRE_ROOT();
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("v.img"));
        QProcess p;
        p.start(hdiutil(), createArgs(QStringLiteral("APFS"), QStringLiteral("UDRW"),
                                      QStringLiteral("AES-256"), path));
        ASSERT_TRUE(p.waitForStarted());
        p.write(QByteArray("secret1\0", 8));
        ASSERT_TRUE(p.waitForBytesWritten());
        QList<qint64> tools;
        const QDeadlineTimer patience(120000);
        while (!patience.hasExpired() && p.state() == QProcess::Running) {
            tools = childrenOf(p.processId());
            if (!tools.isEmpty() && processInfo(tools.first()).first == "cryptsetup")
                break;
            tools.clear();
            QThread::msleep(10);
        }
        ASSERT_FALSE(tools.isEmpty()) << "cryptsetup never ran";
        ASSERT_EQ(::kill(pid_t(p.processId()), signal), 0);
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
        const QDeadlineTimer grace(30000);
        while (!grace.hasExpired() && !processInfo(tools.first()).first.isEmpty())
            QThread::msleep(10);
        EXPECT_TRUE(processInfo(tools.first()).first.isEmpty()) << "cryptsetup outlived the tool";
        EXPECT_FALSE(QFileInfo::exists(path));
        if (signal != SIGKILL)
            EXPECT_EQ(entries(dir.path()), QStringList());
    }
}

TEST(Hdiutil, RefusesBadArgumentLists)
{
    const QList<QStringList> lines = {
        {},
        {QStringLiteral("burn"), QStringLiteral("/tmp/x")},
        {QStringLiteral("create"), QStringLiteral("-size"), QStringLiteral("1g")},
        {QStringLiteral("attach")},
        {QStringLiteral("verify"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("convert"), QStringLiteral("a"), QStringLiteral("-format"),
         QStringLiteral("UDZO")},
    };
    for (const QStringList& args : lines)
        EXPECT_EQ(run(hdiutil(), args).exitCode, 2) << args.join(' ').toStdString();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("v.dmg"));
    struct Bad {
        const char* fs;
        const char* type;
        const char* encryption;
        const char* size;
    } bad[] = {{"HFS+", "UDRW", "AES-256", "1g"}, {"APFS", "UDZO", "AES-256", "1g"},
               {"APFS", "UDRW", "AES-512", "1g"}, {"APFS", "UDRW", "AES-256", "0g"},
               {"APFS", "UDRW", "AES-256", "1t"}, {"APFS", "UDRW", "AES-256", "-5g"}};
    for (const Bad& b : bad) {
        QStringList args = createArgs(QString::fromLatin1(b.fs), QString::fromLatin1(b.type),
                                      QString::fromLatin1(b.encryption), path);
        args[2] = QString::fromLatin1(b.size);
        const auto r = run(hdiutil(), args, QByteArray("secret1\0", 8));
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("hdiutil: ")) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

TEST(Hdiutil, ConvertsAndCompactsPlainImages)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("plain.img"));
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1 << 20, '\0'));
        f.write(QByteArray(4096, 'x'));
        f.write(QByteArray(1 << 20, '\0'));
    }
    const QString sparse = dir.filePath(QStringLiteral("copy.img"));
    auto r = run(hdiutil(), {QStringLiteral("convert"), source, QStringLiteral("-format"),
                             QStringLiteral("UDSP"), QStringLiteral("-o"), sparse});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile a(source), b(sparse);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
    a.close(); // compacting refuses an image that another program has open
    b.close();

    const QString compressed = dir.filePath(QStringLiteral("plain.compressed.dmg"));
    r = run(hdiutil(), {QStringLiteral("convert"), source, QStringLiteral("-format"),
                        QStringLiteral("UDZO"), QStringLiteral("-o"), compressed});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile gz(compressed);
    ASSERT_TRUE(gz.open(QIODevice::ReadOnly));
    EXPECT_TRUE(gz.read(2) == QByteArray("\x1f\x8b"));

    // The destination exists now: never overwritten.
    r = run(hdiutil(), {QStringLiteral("convert"), source, QStringLiteral("-format"),
                        QStringLiteral("UDRW"), QStringLiteral("-o"), compressed});
    EXPECT_EQ(r.exitCode, 1);
    r = run(hdiutil(),
            {QStringLiteral("convert"), source, QStringLiteral("-format"), QStringLiteral("udzo"),
             QStringLiteral("-o"), dir.filePath(QStringLiteral("other"))});
    EXPECT_EQ(r.exitCode, 1);

    r = run(hdiutil(), {QStringLiteral("compact"), source});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("Reclaimed "));
    r = run(hdiutil(), {QStringLiteral("verify"), source});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("not supported"));
}

// A converted copy is exactly as private as its source, whatever the caller's umask.
TEST(Hdiutil, ConvertedCopyKeepsTheSourcesMode)
{
    QTemporaryDir dir;
    const mode_t previous = umask(022);
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0644)}) {
        const QString source = dir.filePath(QStringLiteral("v%1.img").arg(mode, 0, 8));
        {
            QFile f(source);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(8192, 'v'));
        }
        ASSERT_EQ(chmod(QFile::encodeName(source).constData(), mode), 0);
        for (const char* format : {"UDZO", "UDRW"}) {
            const QString copy = source + QLatin1Char('.') + QLatin1String(format);
            const auto r =
                run(hdiutil(), {QStringLiteral("convert"), source, QStringLiteral("-format"),
                                QLatin1String(format), QStringLiteral("-o"), copy});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            struct stat info {};
            ASSERT_EQ(stat(QFile::encodeName(copy).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, mode) << format << " from " << std::oct << mode;
        }
    }
    umask(previous);
}

TEST(Hdiutil, AttachWithoutDeviceMapperSaysSo)
{
    VEXA_REQUIRE_ROOT();
    QFile misc(QStringLiteral("/proc/misc"));
    ASSERT_TRUE(misc.open(QIODevice::ReadOnly));
    if (misc.readAll().contains("device-mapper"))
        GTEST_SKIP() << "this kernel has device-mapper";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("v.dmg"));
    ASSERT_EQ(run(hdiutil(),
                  createArgs(QStringLiteral("Case-sensitive APFS"), QStringLiteral("SPARSEBUNDLE"),
                             QStringLiteral("AES-128"), path),
                  QByteArray("secret1\0", 8))
                  .exitCode,
              0);
    const auto r = run(hdiutil(), {QStringLiteral("attach"), QStringLiteral("-stdinpass"), path},
                       QByteArray("secret1\0", 8));
    EXPECT_EQ(r.exitCode, 4); // the status of its own for what this kernel cannot open
    EXPECT_TRUE(r.err.contains("device-mapper")) << r.err.toStdString();
}

namespace {

bool kernelHasDeviceMapper()
{
    QFile misc(QStringLiteral("/proc/misc"));
    return misc.open(QIODevice::ReadOnly) && misc.readAll().contains("device-mapper");
}

qint64 allocatedBytes(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_blocks) * 512;
}

} // namespace

// An image's runs of zeros come back as holes, but never while the image is attached: its blocks
// could change under the digging.
TEST(Hdiutil, CompactsAPlainImageOnlyWhileDetached)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(8);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    const QString image = disk.imagePath();
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write(QByteArray(4 << 20, '\0'));
        f.write(QByteArray(4096, 'x'));
        ASSERT_TRUE(f.flush());
        ASSERT_EQ(::fsync(f.handle()), 0);
    }
    const qint64 before = allocatedBytes(image);
    ASSERT_GE(before, (4 << 20) + 4096);

    auto r = run(hdiutil(), {QStringLiteral("compact"), image});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("attached")) << r.err.toStdString();
    EXPECT_EQ(allocatedBytes(image), before) << "an attached image is left alone";

    disk.detach();
    // Another process still holding the loop device open (a probe) delays the detach.
    for (int i = 0; i < 100 && !run(QStringLiteral("/usr/sbin/losetup"),
                                    {QStringLiteral("--associated"), image})
                                    .out.trimmed()
                                    .isEmpty();
         ++i)
        QThread::msleep(50);
    r = run(hdiutil(), {QStringLiteral("compact"), image});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const qint64 after = allocatedBytes(image);
    EXPECT_LE(after, before - (4 << 20));
    EXPECT_EQ(r.out, "Reclaimed " + QByteArray::number(before - after) + " bytes out of " +
                         QByteArray::number(before) + " bytes.\n");
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().mid(4 << 20, 4096), QByteArray(4096, 'x')) << "the data stays";
}

// A vault's ciphertext has no zeros to dig. Without device-mapper to open it and trim its file
// system, compaction says plainly that nothing could be reclaimed and leaves the file as it was.
TEST(Hdiutil, CompactingAVaultWithoutDeviceMapperReclaimsNothingAndSaysSo)
{
    VEXA_REQUIRE_ROOT();
    if (kernelHasDeviceMapper())
        GTEST_SKIP() << "this kernel has device-mapper";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("v.dmg"));
    const QByteArray password("secret1\0", 8);
    ASSERT_EQ(run(hdiutil(),
                  createArgs(QStringLiteral("Case-sensitive APFS"), QStringLiteral("UDRW"),
                             QStringLiteral("AES-256"), path),
                  password)
                  .exitCode,
              0);
    const qint64 before = allocatedBytes(path);
    const QByteArray said = "Nothing could be reclaimed from " + path.toUtf8() +
                            ": it is encrypted, and this kernel has no device-mapper (dm-crypt) "
                            "to open it and pass the space its file system freed through the "
                            "encryption.\n";
    for (const QStringList& args :
         {QStringList{QStringLiteral("compact"), path},
          QStringList{QStringLiteral("compact"), QStringLiteral("-stdinpass"), path}}) {
        const auto r = run(hdiutil(), args, password);
        EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
        EXPECT_EQ(r.out, said);
        EXPECT_EQ(allocatedBytes(path), before);
    }
    EXPECT_TRUE(passwordOpens(path, "secret1"));
}

namespace {

// The loop devices over a file, as losetup names them (/dev/loopN).
QStringList loopsOver(const QString& file)
{
    QStringList loops;
    const auto r = run(QStringLiteral("/usr/sbin/losetup"), {QStringLiteral("--associated"), file});
    for (const QByteArray& line : r.out.split('\n'))
        if (const qsizetype colon = line.indexOf(':'); colon > 0)
            loops << QString::fromUtf8(line.left(colon));
    return loops;
}

// Undoes whatever attaching `image` made, by the image's name alone: the file systems mounted
// from its loop devices (and from containers opened on them) and their folders, the containers,
// the loop devices.
struct AttachedImageCleanup {
    QString image;
    ~AttachedImageCleanup() { now(); }
    void now() const
    {
        for (const QString& loop : loopsOver(image)) {
            const QString name = QFileInfo(loop).fileName();
            QStringList nodes;
            for (const QString& holder :
                 QDir(QStringLiteral("/sys/block/%1/holders").arg(name)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                nodes << QStringLiteral("/dev/") + holder;
            nodes << loop;
            for (const QString& node : nodes) {
                const auto points = run(QStringLiteral("/bin/findmnt"),
                                        {QStringLiteral("-nro"), QStringLiteral("TARGET"), node});
                for (const QByteArray& point : points.out.split('\n')) {
                    if (point.isEmpty())
                        continue;
                    run(QStringLiteral("/usr/bin/umount"), {QString::fromUtf8(point)});
                    QDir().rmdir(QString::fromUtf8(point));
                }
                if (node != loop)
                    run(QStringLiteral("/usr/sbin/cryptsetup"),
                        {QStringLiteral("close"),
                         QString::fromUtf8(readFile(QStringLiteral("/sys/block/%1/dm/name")
                                                        .arg(QFileInfo(node).fileName()))
                                               .trimmed())});
            }
            vexa::test::detachLoopBackedBy(loop, image);
        }
    }
};

// A plain ext4 image file of the test's own, named so its mount folder is the test's alone.
QString makeExt4Image(const QTemporaryDir& dir, const QString& name)
{
    const QString image = dir.filePath(name);
    QFile f(image);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(32 << 20))
        return {};
    f.close();
    if (!run(QStringLiteral("/usr/sbin/mkfs.ext4"), {QStringLiteral("-q"), image}).ok())
        return {};
    return image;
}

} // namespace

// An image attached a second time (by its path, by another name of the same file, or after
// someone else put a loop device over it) is not attached again: a second loop device would
// let two ext4 drivers write the same file unaware of each other. The attachment there is used
// and reported; a loop device over only a part of the file is refused.
TEST(Hdiutil, AttachingAnAttachedImageUsesItsAttachment)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    const QString name = QStringLiteral("vexa-double-%1.img").arg(::getpid());
    const QString image = makeExt4Image(dir, name);
    ASSERT_FALSE(image.isEmpty());
    AttachedImageCleanup cleanup{image};
    const QString link = dir.filePath(QStringLiteral("same-file.img"));
    ASSERT_EQ(::link(QFile::encodeName(image).constData(), QFile::encodeName(link).constData()), 0);

    const auto first = run(hdiutil(), {QStringLiteral("attach"), image});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const QList<QByteArray> fields = first.out.trimmed().split('\t');
    ASSERT_EQ(fields.size(), 3) << first.out.toStdString();
    ASSERT_EQ(loopsOver(image).size(), 1);
    for (const QString& path : {image, link}) {
        SCOPED_TRACE(path.toStdString());
        const auto again = run(hdiutil(), {QStringLiteral("attach"), path});
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_EQ(again.out, first.out);
        EXPECT_EQ(loopsOver(image).size(), 1);
    }

    // Attached but not mounted (a loop device someone else made): that loop device is mounted.
    cleanup.now();
    const auto made = run(QStringLiteral("/usr/sbin/losetup"),
                          {QStringLiteral("--find"), QStringLiteral("--show"), image});
    ASSERT_TRUE(made.ok()) << made.err.toStdString();
    const auto mounted = run(hdiutil(), {QStringLiteral("attach"), image});
    EXPECT_EQ(mounted.exitCode, 0) << mounted.err.toStdString();
    EXPECT_TRUE(mounted.out.startsWith(made.out.trimmed() + "\t\t")) << mounted.out.toStdString();
    EXPECT_EQ(loopsOver(image).size(), 1);

    // A loop device over a part of the file only: another view of it, refused.
    cleanup.now();
    ASSERT_TRUE(run(QStringLiteral("/usr/sbin/losetup"),
                    {QStringLiteral("--find"), QStringLiteral("--offset"), QStringLiteral("1048576"),
                     image})
                    .ok());
    const auto refused = run(hdiutil(), {QStringLiteral("attach"), image});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(": already attached as /dev/loop")) << refused.err.toStdString();
    EXPECT_EQ(loopsOver(image).size(), 1);
}

// A vault that is attached and open is reported where it is mounted, with or without the
// password given again; no second loop device, no second container.
TEST(Hdiutil, AttachingAnOpenVaultAgainReportsWhereItIsMounted)
{
    VEXA_REQUIRE_ROOT();
    if (!kernelHasDeviceMapper())
        GTEST_SKIP() << "this kernel has no device-mapper (dm-crypt): an encrypted vault cannot "
                        "be opened here";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vexa-open-%1.dmg").arg(::getpid()));
    ASSERT_EQ(run(hdiutil(),
                  createArgs(QStringLiteral("Case-sensitive APFS"), QStringLiteral("UDRW"),
                             QStringLiteral("AES-128"), path),
                  QByteArray("secret1\0", 8))
                  .exitCode,
              0);
    AttachedImageCleanup cleanup{path};
    const auto first = run(hdiutil(), {QStringLiteral("attach"), QStringLiteral("-stdinpass"), path},
                           QByteArray("secret1\0", 8));
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    for (const QStringList& args :
         {QStringList{QStringLiteral("attach"), QStringLiteral("-stdinpass"), path},
          QStringList{QStringLiteral("attach"), path}}) {
        const auto again = run(hdiutil(), args, QByteArray("secret1\0", 8));
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_EQ(again.out, first.out);
        EXPECT_EQ(loopsOver(path).size(), 1);
    }
}

namespace {

// Starts a create and kills it outright once cryptsetup works for it, and waits until every
// process of that create is gone (a child it was forking at that moment holds the create's
// files until it dies too); returns the pid of that cryptsetup (0 when it never ran).
qint64 createKilledWhileCryptsetupRuns(const QString& path)
{
    QProcess p;
    p.start(hdiutil(), createArgs(QStringLiteral("APFS"), QStringLiteral("UDRW"),
                                  QStringLiteral("AES-256"), path));
    if (!p.waitForStarted())
        return 0;
    p.write(QByteArray("secret1\0", 8));
    p.waitForBytesWritten();
    qint64 tool = 0;
    const QDeadlineTimer patience(120000);
    while (!tool && !patience.hasExpired() && p.state() == QProcess::Running) {
        for (const qint64 child : childrenOf(p.processId()))
            if (processInfo(child).first == "cryptsetup")
                tool = child;
        if (!tool)
            QThread::msleep(10);
    }
    // Stopped first, the create forks nothing more: its children are all known when it dies.
    ::kill(pid_t(p.processId()), SIGSTOP);
    const QList<qint64> children = childrenOf(p.processId());
    ::kill(pid_t(p.processId()), SIGKILL);
    p.waitForFinished(120000);
    const QDeadlineTimer grace(30000);
    for (const qint64 child : children)
        while (!grace.hasExpired() && !processInfo(child).first.isEmpty())
            QThread::msleep(10);
    return tool;
}

} // namespace

// A create killed outright leaves its hidden scratch folder; the next create in that folder
// removes it. Only folders of its own naming that no running create holds locked go: a live
// create's folder, a look-alike name and a link named like one stay (the link is not followed).
TEST(Hdiutil, NextCreateRemovesTheScratchFolderAKilledCreateLeft)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    ASSERT_NE(createKilledWhileCryptsetupRuns(dir.filePath(QStringLiteral("killed.img"))),
              0)
        << "cryptsetup never ran";
    const QStringList left = entries(dir.path());
    ASSERT_EQ(left.size(), 1) << left.join(' ').toStdString();
    ASSERT_TRUE(left.first().startsWith(QStringLiteral(".hdiutil-")));

    const QString live = dir.filePath(QStringLiteral(".hdiutil-Live01"));
    ASSERT_TRUE(QDir().mkdir(live));
    writeFile(live + QStringLiteral("/image"), "in use");
    const int liveLock = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(liveLock, 0);
    ASSERT_EQ(::flock(liveLock, LOCK_EX), 0);
    ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral(".hdiutil-mine"))));
    QTemporaryDir elsewhere;
    writeFile(elsewhere.filePath(QStringLiteral("precious")), "keep");
    ASSERT_TRUE(QFile::link(elsewhere.path(), dir.filePath(QStringLiteral(".hdiutil-Link01"))));

    const QString path = dir.filePath(QStringLiteral("v.img"));
    const auto r = run(hdiutil(),
                       createArgs(QStringLiteral("APFS"), QStringLiteral("UDRW"),
                                  QStringLiteral("AES-128"), path),
                       QByteArray("secret1\0", 8));
    ::close(liveLock);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(passwordOpens(path, "secret1"));
    EXPECT_EQ(entries(dir.path()),
              QStringList({QStringLiteral(".hdiutil-Link01"), QStringLiteral(".hdiutil-Live01"),
                           QStringLiteral(".hdiutil-mine"), QStringLiteral("v.img")}))
        << "the killed create's folder holds: "
        << run(QStringLiteral("/bin/ls"), {QStringLiteral("-la"), dir.filePath(left.first())})
               .out.toStdString()
        << "processes in it: "
        << run(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"), QStringLiteral("ls -l /proc/[0-9]*/cwd /proc/[0-9]*/fd/* "
                                                     "2>/dev/null | grep -F -- \"$1\""),
                QStringLiteral("sh"), left.first()})
               .out.toStdString();
    EXPECT_EQ(readFile(live + QStringLiteral("/image")), "in use");
    EXPECT_EQ(readFile(elsewhere.filePath(QStringLiteral("precious"))), "keep");
}

namespace {

// Takes every block left on the file system of `folder` (root's reserve too).
bool fillUp(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    off_t size = 0;
    for (const off_t step : {off_t(1) << 20, off_t(4096)})
        while (::fallocate(fd, 0, size, step) == 0)
            size += step;
    ::close(fd);
    return size > 0;
}

} // namespace

// A create that runs out of space says the disk is full, whether that shows before it starts
// (a fixed image, or a sparse one made offline, takes its whole size) or only partway, when
// something else takes the space meanwhile. Nothing is left behind.
TEST(Hdiutil, CreateOnAFullDiskSaysTheDiskIsFull)
{
    VEXA_REQUIRE_ROOT();
    // As root with device-mapper a sparse vault is made through the opened container and stays
    // sparse: it does not need its whole size.
    const bool sparseTakesItsSize = !kernelHasDeviceMapper();
    struct Case {
        const char* type;
        int diskMiB;
        bool fillPartway;
    } cases[] = {{"UDRW", 48, false}, {"SPARSEBUNDLE", 48, false}, {"SPARSEBUNDLE", 160, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.fillPartway ? " filled partway" : ""));
        if (QLatin1String(c.type) == QLatin1String("SPARSEBUNDLE") && !sparseTakesItsSize)
            continue;
        LoopDisk disk(c.diskMiB);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.device(), QStringLiteral("ext4")))
            << disk.error().toStdString();
        const QString folder = disk.mount(disk.device());
        ASSERT_FALSE(folder.isEmpty());
        const QString path = folder + QStringLiteral("/v.img");
        QStringList args = createArgs(QStringLiteral("APFS"), QString::fromLatin1(c.type),
                                      QStringLiteral("AES-256"), path);
        args.insert(args.size() - 1, QStringLiteral("-puppetstrings"));
        QProcess p;
        p.start(hdiutil(), args);
        ASSERT_TRUE(p.waitForStarted());
        p.write(QByteArray("secret1\0", 8));
        if (c.fillPartway) {
            while (!p.canReadLine() && p.state() == QProcess::Running)
                p.waitForReadyRead(1000);
            ASSERT_EQ(p.readLine(), "PHASE:filesystem\n");
            ASSERT_TRUE(fillUp(folder));
        }
        ASSERT_TRUE(p.waitForFinished(300000));
        EXPECT_EQ(p.exitCode(), 1);
        const QByteArray err = p.readAllStandardError();
        EXPECT_TRUE(err.endsWith("hdiutil: The disk is full: there is not enough free space for "
                                 "the image in " +
                                 folder.toUtf8() + ".\n"))
            << err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
        QStringList after = entries(folder);
        after.removeAll(QStringLiteral("filler"));
        after.removeAll(QStringLiteral("lost+found"));
        EXPECT_EQ(after, QStringList());
    }
}
