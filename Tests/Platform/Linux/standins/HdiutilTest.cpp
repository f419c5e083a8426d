#include "VexaTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>

using vexa::test::bundleHelper;
using vexa::test::run;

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
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("device-mapper")) << r.err.toStdString();
}
