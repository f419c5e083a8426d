/*
 * Exercises the vault engine end to end, mostly by standing a shell script in for the disk-image
 * tool and then checking what reached it and what came back. A RecordingTool writes that script
 * into a temporary folder, the engine is built on its path, and after a call the test reads the
 * recorded arguments, input and environment from the same folder. Failures arrive as exceptions,
 * which message() turns into plain text so that errors and successes compare alike. Wording
 * depends on the LANGUAGE environment variable, which is state of the whole process, so tests set
 * it just before the call whose text they compare. The tests that use the bundled tool need root,
 * and the one that opens a vault also needs device-mapper in the kernel.
 */
#include "Engine/EncryptedVaultEngine.h"
#include "Models/DiskOperationError.h"
#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// A disk-image tool that records its arguments (one per line), its standard input and its
// environment, then prints and exits as the test says.
class RecordingTool {
public:
    explicit RecordingTool(const QTemporaryDir& dir, const QString& body = QStringLiteral("exit 0"))
        : dir_(dir.path())
    {
        // Both values go through one arg() call, so a percent sequence inside the folder name or
        // the body is not taken for a placeholder. The records are written before the body runs,
        // so they exist even when the body exits with an error. The cat waits for end of input, so
        // the engine has to close the tool's standard input or the script never reaches its body.
        vexa::test::writeScript(
            path(), QStringLiteral("d='%1'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                                   "\"$d/argv\"\nenv > \"$d/env\"\ncat > \"$d/stdin\"\n%2")
                        .arg(dir_, body)
                        .toUtf8());
    }
    QString path() const { return dir_ + QStringLiteral("/hdiutil"); }
    QByteArray read(const char* name) const
    {
        QFile f(dir_ + QLatin1Char('/') + QLatin1String(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
    QStringList argv() const
    {
        // Skipping empty parts drops the piece after the last newline, but it would also drop an
        // empty argument, and an argument holding a newline would come back as two. Tests that
        // care about either must look at the raw record.
        return QString::fromUtf8(read("argv")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString dir_;
};

// Runs the call and gives back the error's text, or "<no error>" when it returns normally. Only
// DiskOperationError is caught; another exception type goes on to the test framework. The text is
// built inside the handler, so LANGUAGE must still hold the wanted value when the call fails.
QString message(const std::function<void()>& call)
{
    try {
        call();
    } catch (const DiskOperationError& e) {
        return e.localizedDescription();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST(DiskVaultSpec, ClampsSizeAndNamesTheFile)
{
    // Each row gives the raw name and size, then the file name and size the spec must end up with.
    // A blank name falls back to VexaVault, outer spaces go, and slash and colon turn into dashes,
    // so " a/b:c " becomes a-b-c.img. Sizes are held within 1 to 4096: 0 is raised to 1 and 10000
    // is cut to 4096. The extension is .img for both vault types.
    struct Case {
        const char* name;
        int size;
        DiskVaultType type;
        const char* file;
        int storedSize;
    } cases[] = {
        {"   ", 0, DiskVaultType::sparseBundle, "VexaVault.img", 1},
        {" a/b:c ", 10000, DiskVaultType::udifDMG, "a-b-c.img", 4096},
        {"Kasa Ş", 20, DiskVaultType::udifDMG, "Kasa Ş.img", 20},
    };
    for (const Case& c : cases) {
        const DiskVaultSpec spec(QString::fromUtf8(c.name), QStringLiteral("/vaults"), c.size,
                                 c.type, DiskVaultEncryption::aes256, false);
        EXPECT_EQ(spec.sizeGB, c.storedSize);
        EXPECT_EQ(spec.outputURL(), QStringLiteral("/vaults/") + QString::fromUtf8(c.file));
    }
    // Raw values are the spellings handed to the tool and match by exact case: "UDRW" is found,
    // while lower-case "aes-256" yields no value instead of a near match.
    EXPECT_EQ(fromRawValue<DiskVaultType>(u"UDRW"), DiskVaultType::udifDMG);
    EXPECT_EQ(fromRawValue<DiskVaultEncryption>(u"aes-256"), std::nullopt);
}

TEST(EncryptedVaultEngine, CompressedCopyIsAGzipFileBesideTheSource)
{
    // A known image extension is replaced and otherwise .img.gz is appended. In "/a/.hidden" the
    // leading dot starts the name, not an extension, so the whole name is kept; treating it as a
    // suffix would leave an empty base name.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/Vault.img", "/a/Vault.img.gz"},
        {"/a/backup.dmg", "/a/backup.img.gz"}, // older names still convert
        {"/a/Old.sparsebundle", "/a/Old.img.gz"},
        {"/a/plain", "/a/plain.img.gz"},
        {"/a/.hidden", "/a/.hidden.img.gz"},
    };
    for (const auto& [source, copy] : cases)
        EXPECT_EQ(EncryptedVaultEngine::compressedDestination(QString::fromUtf8(source)),
                  QString::fromUtf8(copy))
            << source;
}

TEST(EncryptedVaultEngine, PasswordTravelsOnlyOnStandardInput)
{
    QTemporaryDir dir;
    RecordingTool tool(dir);
    EncryptedVaultEngine engine(tool.path());
    // The name has a leading space, a slash and a colon, and the size is 0, so the sanitised file
    // name, the untouched volume name and the size limit all show in one command line.
    const DiskVaultSpec spec(QStringLiteral(" My/Vault:1"), dir.path(), 0, DiskVaultType::udifDMG,
                             DiskVaultEncryption::aes128, true);
    // The trailing space belongs to the password. Trimming it anywhere on the way would lock the
    // owner out with the password they typed, and the check of standard input below would catch
    // it.
    const QString password = QStringLiteral("şifre123 ");
    EXPECT_EQ(engine.createEncryptedVault(spec, password),
              dir.filePath(QStringLiteral("My-Vault-1.img")));
    // The whole list is compared, so order counts too, with the output path last. Size 0 arrives
    // as 1g, the volume name stays exactly as given, and only the file name is cleaned up.
    EXPECT_EQ(tool.argv(),
              (QStringList{QStringLiteral("create"), QStringLiteral("-size"), QStringLiteral("1g"),
                           QStringLiteral("-fs"), QStringLiteral("Case-sensitive APFS"),
                           QStringLiteral("-volname"), QStringLiteral(" My/Vault:1"),
                           QStringLiteral("-type"), QStringLiteral("UDRW"),
                           QStringLiteral("-encryption"), QStringLiteral("AES-128"),
                           QStringLiteral("-stdinpass"), QStringLiteral("-puppetstrings"),
                           dir.filePath(QStringLiteral("My-Vault-1.img"))}));
    // The input is the password's UTF-8 bytes and one NUL that marks its end, with no newline.
    EXPECT_EQ(tool.read("stdin"), password.toUtf8() + QByteArray(1, '\0'));
    EXPECT_FALSE(tool.read("env").contains(password.toUtf8()));
    // Looks for just the first letters, so a trimmed or cut password among the arguments would be
    // found as well.
    EXPECT_FALSE(tool.read("argv").contains("şifre"));

    // No password: plain attach, nothing fed.
    EXPECT_EQ(engine.attachImage(QStringLiteral("/x.dmg"), QString()), QString());
    EXPECT_EQ(tool.argv(), (QStringList{QStringLiteral("attach"), QStringLiteral("/x.dmg")}));
    EXPECT_EQ(tool.read("stdin"), QByteArray());
    engine.attachImage(QStringLiteral("/x.dmg"), QStringLiteral("secret"));
    EXPECT_EQ(tool.argv(), (QStringList{QStringLiteral("attach"), QStringLiteral("-stdinpass"),
                                        QStringLiteral("/x.dmg")}));
    // The explicit length of 7 counts the six letters and the NUL. Without it the byte array would
    // stop at the NUL and the terminator would go unchecked.
    EXPECT_EQ(tool.read("stdin"), QByteArray("secret\0", 7));
}

TEST(EncryptedVaultEngine, ShortPasswordsAndBadFormatsRunNothing)
{
    QTemporaryDir dir;
    RecordingTool tool(dir);
    EncryptedVaultEngine engine(tool.path());
    const DiskVaultSpec spec(QStringLiteral("v"), dir.path(), 1, DiskVaultType::sparseBundle,
                             DiskVaultEncryption::aes256, false);
    qputenv("LANGUAGE", "en");
    EXPECT_EQ(message([&] { engine.createEncryptedVault(spec, QStringLiteral("12345")); }),
              QStringLiteral("Vault password must be at least 6 characters."));
    // The same call is repeated after the switch, so the language has to be looked up each time; a
    // text cached from the first failure would still be English.
    qputenv("LANGUAGE", "tr");
    EXPECT_EQ(message([&] { engine.createEncryptedVault(spec, QStringLiteral("12345")); }),
              QStringLiteral("Kasa parolası en az 6 karakter olmalıdır."));
    // Five user-perceived characters, more code points: still too short.
    EXPECT_NE(message([&] {
                  // Each visible character is an e followed by a combining accent, so the string
                  // is ten code points but five characters. A check based on QString::size() would
                  // see 10 and accept it.
                  engine.createEncryptedVault(
                      spec, QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301"));
              }),
              QStringLiteral("<no error>"));
    // Format names are matched by case: lower-case "udzo" is refused here, while "UDZO" is
    // accepted in a later test. The message repeats the rejected spelling.
    EXPECT_EQ(message([&] {
                  engine.convertImage(QStringLiteral("/a"), QStringLiteral("/b"),
                                      QStringLiteral("udzo"));
              }),
              QString::fromUtf8("Desteklenmeyen kalıp biçimi: udzo"));
    qputenv("LANGUAGE", "en");
    EXPECT_EQ(message([&] {
                  engine.convertImage(QStringLiteral("/a"), QStringLiteral("/b"),
                                      QStringLiteral("udzo"));
              }),
              QStringLiteral("Unsupported image format: udzo"));
    qunsetenv("LANGUAGE");
    // One check covers all the refused calls above, so it has to come before the accepted password
    // below, which does run the tool and creates the record.
    EXPECT_EQ(tool.read("argv"), QByteArray("<none>"));
    // Six characters, some of two bytes: accepted.
    EXPECT_EQ(message([&] { engine.createEncryptedVault(spec, QStringLiteral("çşğüöı")); }),
              QStringLiteral("<no error>"));
}

// A fresh account has no documents folder yet: creating a vault there makes it first.
TEST(EncryptedVaultEngine, MakesAMissingDestinationFolder)
{
    QTemporaryDir dir;
    RecordingTool tool(dir);
    EncryptedVaultEngine engine(tool.path());
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString documents = home + QStringLiteral("/Documents");
    // Neither home nor Documents exists, so the engine has to create both levels, not just the
    // last one.
    ASSERT_FALSE(QFileInfo::exists(documents));
    const DiskVaultSpec spec(QStringLiteral("X"), documents, 1, DiskVaultType::sparseBundle,
                             DiskVaultEncryption::aes256, false);
    EXPECT_EQ(engine.createEncryptedVault(spec, QStringLiteral("secret1")),
              documents + QStringLiteral("/X.img"));
    EXPECT_TRUE(QFileInfo(documents).isDir());
    EXPECT_EQ(tool.argv().last(), documents + QStringLiteral("/X.img"));

    // A folder that cannot be made is said in words, and no tool runs.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QFile::remove(dir.filePath(QStringLiteral("argv")));
    // A path below a regular file cannot become a folder for any user, so this fails under root
    // too, where a folder closed by permission bits would not.
    const QString impossible = blocker.fileName() + QStringLiteral("/Vaults");
    qputenv("LANGUAGE", "en");
    EXPECT_EQ(message([&] {
                  engine.createEncryptedVault(DiskVaultSpec(QStringLiteral("X"), impossible, 1,
                                                            DiskVaultType::sparseBundle,
                                                            DiskVaultEncryption::aes256, false),
                                              QStringLiteral("secret1"));
              }),
              QStringLiteral("Cannot create the folder “") + impossible + QStringLiteral("”."));
    qunsetenv("LANGUAGE");
    EXPECT_EQ(tool.read("argv"), QByteArray("<none>"));
}

TEST(EncryptedVaultEngine, FailuresCarryTheToolsOwnWords)
{
    QTemporaryDir dir;
    {
        // Nothing is written to standard error here, so the message is taken from standard output.
        // The line break inside it stays and the one at the end is trimmed.
        RecordingTool tool(dir, QStringLiteral("printf 'line one\\nline two\\n'; exit 1"));
        EncryptedVaultEngine engine(tool.path());
        EXPECT_EQ(message([&] { engine.verifyImage(QStringLiteral("/v.dmg")); }),
                  QStringLiteral("line one\nline two"));
        EXPECT_EQ(message([&] {
                      engine.attachImage(QStringLiteral("/v.dmg"), QStringLiteral("secret"));
                  }),
                  QStringLiteral("line one\nline two"));
    }
    {
        // With text on both streams, standard error wins and "out" is left out of the message. The
        // spaces around "bad thing" are trimmed.
        RecordingTool tool(dir, QStringLiteral("echo out; echo '  bad thing  ' >&2; exit 2"));
        EncryptedVaultEngine engine(tool.path());
        EXPECT_EQ(message([&] { engine.compactSparseImage(QStringLiteral("/v")); }),
                  QStringLiteral("bad thing"));
        EXPECT_EQ(message([&] {
                      engine.createEncryptedVault(DiskVaultSpec(QStringLiteral("v"), dir.path(), 1,
                                                                DiskVaultType::sparseBundle,
                                                                DiskVaultEncryption::aes256, false),
                                                  QStringLiteral("secret1"));
                  }),
                  QStringLiteral("bad thing"));
    }
    {
        // Our image tool names itself before each line; a person reads the message without it.
        RecordingTool tool(dir, QStringLiteral("printf 'hdiutil: /v/X.img: No such file or "
                                               "directory\\nhdiutil: create failed\\n' >&2; "
                                               "exit 1"));
        EncryptedVaultEngine engine(tool.path());
        EXPECT_EQ(message([&] { engine.verifyImage(QStringLiteral("/v/X.img")); }),
                  QStringLiteral("/v/X.img: No such file or directory\ncreate failed"));
    }
    {
        // A successful run returns the tool's output with the outer white space removed, so "
        // done " and its newline come back as "done".
        RecordingTool tool(dir, QStringLiteral("printf '  done \\n'"));
        EncryptedVaultEngine engine(tool.path());
        EXPECT_EQ(engine.convertImage(QStringLiteral("/a.dmg"), QStringLiteral("/a.compressed.dmg"),
                                      QStringLiteral("UDZO")),
                  QStringLiteral("done"));
        EXPECT_EQ(tool.argv(),
                  (QStringList{QStringLiteral("convert"), QStringLiteral("/a.dmg"),
                               QStringLiteral("-format"), QStringLiteral("UDZO"),
                               QStringLiteral("-o"), QStringLiteral("/a.compressed.dmg")}));
    }
}

// A tool that quits without reading its input, or floods standard error before reading it,
// neither kills nor stalls the caller.
TEST(EncryptedVaultEngine, EarlyExitOrChattyToolsCannotHurtTheCaller)
{
    QTemporaryDir dir;
    // These scripts are written directly instead of through RecordingTool, whose cat would read
    // all of the input before the body and so remove the very situations under test.
    const QString quitter = dir.filePath(QStringLiteral("quitter"));
    const QString chatty = dir.filePath(QStringLiteral("chatty"));
    for (const auto& [path, body] :
         {std::pair{quitter, QStringLiteral("echo refused >&2; exit 4")},
          std::pair{chatty,
                    QStringLiteral(
                        "head -c 1048576 /dev/zero | tr '\\0' x >&2; cat >/dev/null; exit 5")}}) {
        vexa::test::writeScript(path, body.toUtf8());
    }
    // Two mebibytes are far more than a pipe holds, so the engine is still writing when the
    // quitter exits, and the write hits a closed pipe. Unhandled, that raises SIGPIPE and ends the
    // whole process. A short password would fit in the pipe and prove nothing.
    const QString bigPassword(2 * 1024 * 1024, QLatin1Char('p'));
    const DiskVaultSpec spec(QStringLiteral("v"), dir.path(), 1, DiskVaultType::sparseBundle,
                             DiskVaultEncryption::aes256, false);
    EXPECT_EQ(
        message([&] { EncryptedVaultEngine(quitter).createEncryptedVault(spec, bigPassword); }),
        QStringLiteral("refused"));
    // The script blocks on standard error until someone reads it, while the engine still has
    // password left to write. If the engine wrote everything before reading, each side would wait
    // for the other for ever, so it must serve both directions at once.
    const QString flood =
        message([&] { EncryptedVaultEngine(chatty).createEncryptedVault(spec, bigPassword); });
    // Only the first 20 characters are printed on failure, since the message can be about a
    // mebibyte long.
    EXPECT_TRUE(flood.startsWith(QStringLiteral("xxxx"))) << flood.left(20).toStdString();
}

TEST(EncryptedVaultEngine, CreatesARealVaultWithTheBundledTool)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    EncryptedVaultEngine engine(vexa::test::bundleHelper(QStringLiteral("hdiutil")));
    const DiskVaultSpec spec(QStringLiteral("Belgeler"), dir.path(), 1, DiskVaultType::sparseBundle,
                             DiskVaultEncryption::aes256, false);
    const QString path = engine.createEncryptedVault(spec, QStringLiteral("parola 123"));
    EXPECT_EQ(path, dir.filePath(QStringLiteral("Belgeler.img")));
    const auto dump =
        vexa::test::run(QStringLiteral("/usr/sbin/cryptsetup"), {QStringLiteral("luksDump"), path});
    // AES-256 in XTS mode takes two 256-bit keys, which is why the dump shows 512 bits and not
    // 256.
    EXPECT_TRUE(dump.out.contains("Key:        512 bits"));
    // Tries the passphrase without opening a mapping. The input here has no NUL at its end, so
    // this also shows that the terminator the engine sends did not become part of the stored
    // passphrase.
    EXPECT_TRUE(vexa::test::run(QStringLiteral("/usr/sbin/cryptsetup"),
                                {QStringLiteral("open"), QStringLiteral("--test-passphrase"),
                                 QStringLiteral("--key-file"), QStringLiteral("-"), path},
                                "parola 123")
                    .ok());
    EXPECT_TRUE(engine.verifyImage(path).contains(QStringLiteral("valid")));
    // The same name again: the tool refuses, the first vault stays.
    EXPECT_NE(message([&] { engine.createEncryptedVault(spec, QStringLiteral("other pass")); }),
              QStringLiteral("<no error>"));
    EXPECT_TRUE(QFileInfo::exists(path));
}

namespace {

const QString kCryptsetup = QStringLiteral("/usr/sbin/cryptsetup");

// A small LUKS2 container of our own, quick to unlock (a cheap key derivation).
bool makeContainer(const QString& path, const QByteArray& passphrase)
{
    vexa::test::writeFile(path, QByteArray());
    QFile file(path);
    if (!file.resize(20 * 1024 * 1024))
        return false;
    return vexa::test::run(kCryptsetup,
                           {QStringLiteral("luksFormat"), QStringLiteral("--type"),
                            QStringLiteral("luks2"), QStringLiteral("--pbkdf"),
                            QStringLiteral("pbkdf2"), QStringLiteral("--pbkdf-force-iterations"),
                            QStringLiteral("1000"), QStringLiteral("--batch-mode"),
                            QStringLiteral("--key-file"), QStringLiteral("-"), path},
                           passphrase)
        .ok();
}

// Looks for the driver's entry in the kernel's list of misc devices. A module that is not loaded
// is not listed, so it counts as absent, as does a list that cannot be read.
bool kernelHasDeviceMapper()
{
    QFile misc(QStringLiteral("/proc/misc"));
    return misc.open(QIODevice::ReadOnly) && misc.readAll().contains("device-mapper");
}

} // namespace

TEST(EncryptedVaultEngine, OpeningAVaultTriesThePassphraseBeforeAnythingIsAttached)
{
    VEXA_REQUIRE(QFileInfo(kCryptsetup).isExecutable(), "needs cryptsetup");
    QTemporaryDir dir;
    const QString vault = dir.filePath(QStringLiteral("Kasa.sparsebundle"));
    ASSERT_TRUE(makeContainer(vault, "doğru parola"));
    // The file is called .sparsebundle yet holds a LUKS container, and the .img below holds only
    // zeros, so the answer has to come from the content and not from the extension.
    EXPECT_TRUE(EncryptedVaultEngine::isEncryptedImage(vault));
    const QString plain = dir.filePath(QStringLiteral("plain.img"));
    vexa::test::writeFile(plain, QByteArray(1 << 20, '\0'));
    EXPECT_FALSE(EncryptedVaultEngine::isEncryptedImage(plain));

    QTemporaryDir toolDir;
    RecordingTool tool(toolDir, QStringLiteral("printf '/dev/loop7\\t\\t/media/Kasa\\n'"));
    const EncryptedVaultEngine engine(tool.path());

    // Wrong (also by case or one byte more): nothing, and the tool never ran.
    for (const QString wrong :
         {QStringLiteral("Doğru parola"), QStringLiteral("doğru parola "), QStringLiteral("x")}) {
        // A wrong passphrase gives an empty optional, not an exception, so a caller can simply ask
        // again; other failures throw, as the plain image below shows. The one-letter "x" gets the
        // same answer, so the six-character minimum for new vaults is not applied when opening
        // one.
        EXPECT_EQ(engine.attachEncryptedImage(vault, wrong), std::nullopt) << wrong.toStdString();
        EXPECT_EQ(tool.read("argv"), QByteArray("<none>"));
    }
    // Not a container at all: cryptsetup's own words, and still nothing attached.
    const QString refusal =
        message([&] { engine.attachEncryptedImage(plain, QStringLiteral("doğru parola")); });
    EXPECT_TRUE(refusal.contains(QStringLiteral("LUKS"))) << refusal.toStdString();
    EXPECT_EQ(tool.read("argv"), QByteArray("<none>"));

    // Right: the tool attaches with the passphrase on its standard input, ended by a NUL.
    EXPECT_EQ(engine.attachEncryptedImage(vault, QStringLiteral("doğru parola")),
              std::optional(QStringLiteral("/dev/loop7\t\t/media/Kasa\n")));
    EXPECT_EQ(tool.argv(),
              (QStringList{QStringLiteral("attach"), QStringLiteral("-stdinpass"), vault}));
    EXPECT_EQ(tool.read("stdin"), QByteArray("doğru parola") + '\0');
    EXPECT_FALSE(tool.read("env").contains("doğru parola"));
}

TEST(EncryptedVaultEngine, OpensARealVaultWithTheBundledTool)
{
    VEXA_REQUIRE_ROOT();
    if (!kernelHasDeviceMapper())
        GTEST_SKIP() << "this kernel has no device-mapper (dm-crypt): a vault cannot be opened "
                        "here, only made and checked";
    QTemporaryDir dir;
    const QString vault = dir.filePath(QStringLiteral("Acik.img"));
    ASSERT_TRUE(makeContainer(vault, "parola 123"));
    // A file system inside, made through a mapping of our own.
    const QString scratch = QStringLiteral("vexatest-%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(vexa::test::run(kCryptsetup,
                                {QStringLiteral("open"), QStringLiteral("--key-file"),
                                 QStringLiteral("-"), vault, scratch},
                                "parola 123")
                    .ok());
    // The result is kept and checked only after the mapping is closed. Asserting here would leave
    // the test early and leave the mapping open, still holding the vault file.
    const bool made =
        vexa::test::run(QStringLiteral("/usr/sbin/mkfs.ext4"),
                        {QStringLiteral("-q"), QStringLiteral("/dev/mapper/") + scratch})
            .ok();
    vexa::test::run(kCryptsetup, {QStringLiteral("close"), scratch});
    ASSERT_TRUE(made);

    const EncryptedVaultEngine engine(vexa::test::bundleHelper(QStringLiteral("hdiutil")));
    EXPECT_EQ(engine.attachEncryptedImage(vault, QStringLiteral("parola 12")), std::nullopt);
    const auto output = engine.attachEncryptedImage(vault, QStringLiteral("parola 123"));
    ASSERT_TRUE(output.has_value());
    // "<loop>\t" then "<mapping>\t\t<mount point>": undone in reverse, whatever the checks say.
    const QStringList lines = output->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << output->toStdString();
    // The first line ends in a tab, so it is trimmed to get the bare loop device. In the second
    // line the two tabs make an empty middle part, which is skipped, leaving the mapping at index
    // 0 and the mount point at index 1.
    const QString loop = lines[0].trimmed();
    const QStringList mounted = lines[1].split(QLatin1Char('\t'), Qt::SkipEmptyParts);
    ASSERT_EQ(mounted.size(), 2) << lines[1].toStdString();
    // Has to be read before the cleanup, which removes this folder.
    const bool isMountPoint = QFileInfo(mounted[1]).isDir();
    // The order matters: the mount holds the mapping and the mapping holds the loop device, so
    // closing a lower layer first would fail as busy. The folder can be removed only once nothing
    // is mounted on it.
    vexa::test::run(QStringLiteral("/usr/bin/umount"), {mounted[1]});
    QDir().rmdir(mounted[1]);
    vexa::test::run(kCryptsetup, {QStringLiteral("close"), mounted[0]});
    vexa::test::detachLoopBackedBy(loop, vault);
    EXPECT_TRUE(isMountPoint) << mounted[1].toStdString();
    EXPECT_TRUE(mounted[0].startsWith(QStringLiteral("/dev/mapper/")));
}

// The tool names each step on a line of its own, in pieces as it goes; the engine reports the
// steps it knows in order, and a failure's message carries none of those lines.
TEST(EncryptedVaultEngine, ReportsTheStepsTheToolNames)
{
    QTemporaryDir dir;
    const DiskVaultSpec spec(QStringLiteral("v"), dir.path(), 1, DiskVaultType::udifDMG,
                             DiskVaultEncryption::aes256, false);
    // The first phase name is cut in two, "PHASE:files" and then "ystem", with a pause so that the
    // pieces arrive in separate reads. The engine has to hold an unfinished line until its newline
    // comes. The unknown phase must be passed over without an error and without stopping those
    // that follow.
    const QString steps = QStringLiteral(
        "printf 'PHASE:files'; sleep 0.2; printf 'ystem\\nPHASE:unheard-of\\n'; sleep 0.2\n"
        "printf 'PHASE:encrypting\\n'; sleep 0.2; printf 'PHASE:key\\n'\n");
    {
        RecordingTool tool(dir, steps + QStringLiteral("printf 'created: x\\n'"));
        std::vector<VaultCreatePhase> seen;
        EncryptedVaultEngine(tool.path())
            .createEncryptedVault(spec, QStringLiteral("secret1"),
                                  [&](VaultCreatePhase phase) { seen.push_back(phase); });
        // Four phase lines are sent and three are reported, in the order they came; "unheard-of"
        // leaves no entry.
        EXPECT_EQ(seen, (std::vector<VaultCreatePhase>{VaultCreatePhase::fileSystem,
                                                       VaultCreatePhase::encrypting,
                                                       VaultCreatePhase::keyDerivation}));
    }
    // No callback is passed in this run, so the phase lines must be kept out of the message even
    // when nobody listens to them.
    RecordingTool failing(dir, steps + QStringLiteral("echo 'no room left'; exit 1"));
    qputenv("LANGUAGE", "en");
    EXPECT_EQ(message([&] {
                  EncryptedVaultEngine(failing.path())
                      .createEncryptedVault(spec, QStringLiteral("secret1"));
              }),
              QStringLiteral("no room left"));
}

// The tool's reasons a person reads in their own language, and a compaction that reclaimed
// nothing because the vault could not be opened, which is never reported as a success.
TEST(EncryptedVaultEngine, ToolReasonsAPersonReadsAreInTheirLanguage)
{
    QTemporaryDir dir;
    const QString vault = dir.filePath(QStringLiteral("S.dmg"));
    const DiskVaultSpec spec(QStringLiteral("S"), dir.path(), 1, DiskVaultType::udifDMG,
                             DiskVaultEncryption::aes256, false);
    const auto compact = [&](EncryptedVaultEngine& e) { return e.compactSparseImage(vault); };
    const auto create = [&](EncryptedVaultEngine& e) {
        return e.createEncryptedVault(spec, QStringLiteral("secret1"));
    };
    const auto attach = [&](EncryptedVaultEngine& e) { return e.attachImage(vault); };
    // Each row pairs a script with the call that runs it and the text expected in both languages.
    // Exit codes and known phrases select the wording, while names come from the caller's own
    // paths: a tool that speaks of /x still yields "S.img" and the test's folder. Details such as
    // /dev/loop7 are taken over from the tool's line. A row starting with "<returned> " expects
    // the call to succeed.
    struct Case {
        const char* tool; // the tool's script body
        std::function<QString(EncryptedVaultEngine&)> call;
        QString english;
        QString turkish;
    } cases[] = {
        {"exit 3",
         compact,
         u"Nothing was reclaimed from “S.dmg”: it is encrypted, and the space its files no longer "
         "use can only be found with its passphrase."_s,
         u"“S.dmg” içinde yer geri kazanılmadı: kalıp şifreli ve dosyalarının artık kullanmadığı "
         "alan yalnızca parolasıyla bulunabilir."_s},
        {"echo 'Nothing could be reclaimed from /x/S.dmg: it is encrypted, and this kernel has no "
         "device-mapper (dm-crypt) to open it and pass the space its file system freed through "
         "the encryption.'; exit 4",
         compact,
         u"Nothing was reclaimed from “S.dmg”: it is encrypted, and this system cannot open it to "
         "find the space its files no longer use (no device-mapper)."_s,
         u"“S.dmg” içinde yer geri kazanılmadı: kalıp şifreli ve bu sistem, dosyalarının artık "
         "kullanmadığı alanı bulmak için onu açamıyor (device-mapper yok)."_s},
        {"echo 'Reclaimed 0 bytes out of 4096 bytes.'", compact,
         u"<returned> Reclaimed 0 bytes out of 4096 bytes."_s,
         u"<returned> Reclaimed 0 bytes out of 4096 bytes."_s},
        {"echo 'hdiutil: The disk is full: there is not enough free space for the image in /x.' "
         ">&2; exit 1",
         create, u"The disk is full: there is not enough free space for “S.img” in “"_s + dir.path() + u"”."_s,
         u"Disk dolu: “"_s + dir.path() + u"” içinde “S.img” için yeterli boş alan yok."_s},
        {"echo 'hdiutil: /x/S.dmg: already attached as /dev/loop7 over a part of the file; detach "
         "it first' >&2; exit 1",
         attach,
         u"“S.dmg” is already attached as /dev/loop7 over a part of the file; detach it first."_s,
         u"“S.dmg” dosyanın bir bölümü üzerinden zaten /dev/loop7 olarak bağlı; önce ayırın."_s},
        {"echo 'hdiutil: cannot mount the image' >&2; exit 1", attach,
         u"cannot mount the image"_s, u"Kalıp bağlanamadı."_s},
        {"echo 'hdiutil: cannot attach an encrypted image: this kernel has no device-mapper "
         "(dm-crypt)' >&2; exit 4",
         attach,
         u"“S.dmg” cannot be opened: it is encrypted, and this system has no device-mapper "
         "(dm-crypt) to open it."_s,
         u"“S.dmg” açılamıyor: kalıp şifreli ve bu sistemde onu açacak device-mapper (dm-crypt) "
         "yok."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        RecordingTool tool(dir, QString::fromUtf8(c.tool));
        EncryptedVaultEngine engine(tool.path());
        for (const auto& [language, expected] :
             {std::pair{"en", c.english}, std::pair{"tr", c.turkish}}) {
            qputenv("LANGUAGE", language);
            EXPECT_EQ(message([&] {
                          // A call that returns has its result thrown as an error behind the
                          // "<returned> " mark, so successes and failures meet in one comparison.
                          // If a compaction that should fail came back normally, the mark would
                          // show it. When the call itself throws, this error is never built.
                          throw DiskOperationError::vaultOperationFailed(
                              u"<returned> "_s + c.call(engine).trimmed());
                      }).toStdString(),
                      expected.toStdString());
        }
    }
    qunsetenv("LANGUAGE");
}
