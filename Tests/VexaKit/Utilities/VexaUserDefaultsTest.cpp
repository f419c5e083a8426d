/*
 * Runs the preferences store, which keeps one property list file per domain, inside a temporary
 * home folder. Instances of the same domain share that file and see each other's writes without
 * being reopened. A damaged file reads as empty, and the next write sets it aside with the suffix
 * ".corrupt" and starts afresh. The last tests let threads and then processes write at the same
 * time and count the surviving keys. TempHome has to come before the store, whose path lies below
 * it.
 */
#include "Utilities/VexaUserDefaults.h"

#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTimeZone>
#include <QtConcurrent>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

TEST(VexaUserDefaults, KeepsEveryTypeExactlyAcrossInstances)
{
    vexa::test::TempHome home;
    VexaUserDefaults defaults(QStringLiteral("com.corvanton.test"));
    EXPECT_EQ(defaults.filePath(),
              home.path() + QStringLiteral("/.config/CorvantOn/com.corvanton.test.plist"));

    // The 250 milliseconds check that fractions of a second survive the file.
    const QDateTime when(QDate(2024, 2, 29), QTime(13, 45, 7, 250), QTimeZone::utc());
    const QVariantMap nested{
        {QStringLiteral("flag"), false},
        {QStringLiteral("list"), QVariantList{qint64(1), QStringLiteral("iki")}}};
    // The values sit at the edges of their types: a negative count, an integer beyond 32 bits, and
    // bytes that start with a zero. Those bytes need an explicit length, as the text would
    // otherwise end at that first zero; the 10 covers nine written bytes and the closing zero of
    // the literal. The empty byte array must come back as an empty value, not as a missing one.
    const std::pair<QString, QVariant> values[] = {
        {QStringLiteral("text"), QStringLiteral("İstanbul ığüşöç")},
        {QStringLiteral("yes"), true},
        {QStringLiteral("no"), false},
        {QStringLiteral("count"), qint64(-42)},
        {QStringLiteral("big"), qint64(1) << 50},
        {QStringLiteral("ratio"), 0.125},
        {QStringLiteral("bytes"), QByteArray("\x00\x01{\"a\":1}", 10)},
        {QStringLiteral("empty"), QByteArray()},
        {QStringLiteral("when"), when},
        {QStringLiteral("nested"), nested},
    };
    for (const auto& [key, value] : values)
        ASSERT_TRUE(defaults.setValue(key, value)) << key.toStdString();

    VexaUserDefaults again(QStringLiteral("com.corvanton.test"));
    for (const auto& [key, value] : values) {
        const QVariant read = again.value(key);
        // QVariant compares numbers of different types by value, so a changed type would slip
        // through the comparison below without this check.
        EXPECT_EQ(read.metaType(), value.metaType()) << key.toStdString();
        EXPECT_EQ(read, value) << key.toStdString();
    }
    EXPECT_EQ(again.boolean(QStringLiteral("no")), false);
    // Text is not handed out as bytes, whereas the number below is converted to text.
    EXPECT_EQ(again.data(QStringLiteral("text")), std::nullopt);
    EXPECT_EQ(again.string(QStringLiteral("ratio")), QStringLiteral("0.125"));
    EXPECT_EQ(again.integer(QStringLiteral("count")), -42);
    EXPECT_FALSE(again.contains(QStringLiteral("missing")));

    ASSERT_TRUE(again.removeValue(QStringLiteral("yes")));
    // The older instance sees a removal made through the newer one, and the neighbouring key
    // stays.
    EXPECT_FALSE(defaults.contains(QStringLiteral("yes")));
    EXPECT_TRUE(defaults.contains(QStringLiteral("no")));
}

TEST(VexaUserDefaults, RefusesValuesAPropertyListCannotHold)
{
    vexa::test::TempHome home;
    VexaUserDefaults defaults(QStringLiteral("refuse"));
    ASSERT_TRUE(defaults.setValue(QStringLiteral("kept"), QStringLiteral("x")));
    QString error;
    // Neither a NaN nor a QSize can be stored. The error argument is optional, as the second call
    // shows.
    EXPECT_FALSE(defaults.setValue(QStringLiteral("nan"), qQNaN(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(defaults.setValue(QStringLiteral("obj"), QVariant::fromValue(QSize(1, 2))));
    // A refused value leaves what was stored before untouched.
    EXPECT_EQ(defaults.dictionaryRepresentation().keys(), QStringList{QStringLiteral("kept")});
}

TEST(VexaUserDefaults, CorruptFileReadsEmptyAndIsKeptAside)
{
    vexa::test::TempHome home;
    VexaUserDefaults defaults(QStringLiteral("broken"));
    ASSERT_TRUE(defaults.setValue(QStringLiteral("a"), 1));
    {
        // The inner scope closes the file, so the truncated XML is on disk before the next read.
        QFile file(defaults.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<?xml version=\"1.0\"?><plist><dict><key>a</key><integ");
    }
    EXPECT_FALSE(defaults.value(QStringLiteral("a")).isValid());
    // This write starts from an empty dictionary, so "b" ends up alone and the old "a" is not
    // carried over.
    ASSERT_TRUE(defaults.setValue(QStringLiteral("b"), true));
    EXPECT_EQ(defaults.dictionaryRepresentation(), (QVariantMap{{QStringLiteral("b"), true}}));
    EXPECT_TRUE(QFile::exists(defaults.filePath() + QStringLiteral(".corrupt")));
}

namespace {

// A binary property list of `levels` arrays, each holding the next.
QByteArray nestedBinaryPlist(int levels)
{
    // Appends the number with its highest byte first, the byte order of binary property lists.
    const auto be32 = [](QByteArray& out, quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((v >> shift) & 0xFF));
    };
    QByteArray out("bplist00");
    QList<quint32> offsets;
    // Each level is an array with one element: a marker byte and a 4-byte reference to object i +
    // 1. With 2 levels the objects start at bytes 8, 13 and 18, right after the 8-byte header.
    for (int i = 0; i < levels; ++i) {
        offsets.append(quint32(out.size()));
        out.append(char(0xA1));
        be32(out, quint32(i + 1));
    }
    // The innermost array is empty and is what the last reference points to, so there are levels +
    // 1 objects.
    offsets.append(quint32(out.size()));
    out.append(char(0xA0));
    // The offset table follows the objects; with 2 levels it starts at byte 19 and takes 3 × 4
    // bytes.
    const quint32 table = quint32(out.size());
    for (quint32 offset : offsets)
        be32(out, offset);
    // The file ends in a trailer of 32 bytes: six zeros, the two sizes, then three 64-bit numbers,
    // namely the object count, the index of the top object (0) and the position of the offset
    // table.
    out.append(QByteArray(6, '\0'));
    out.append(char(4)); // offset size
    out.append(char(4)); // reference size
    const auto be64 = [&](quint64 v) {
        be32(out, quint32(v >> 32));
        be32(out, quint32(v));
    };
    be64(quint64(offsets.size()));
    be64(0);
    be64(table);
    return out;
}

} // namespace

// What may stand where the preferences file belongs: each reads as empty at once (no crash, no
// hang, no memory filled) and is moved aside by the next write, as a damaged file is.
TEST(VexaUserDefaults, HostileFilesReadAsDamaged)
{
    // A parser that calls itself for each level would run out of stack at this depth.
    const QByteArray deepXml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>" +
                               QByteArray("<array>").repeated(200000) +
                               QByteArray("</array>").repeated(200000) + "</dict></plist>";
    // Apart from its 9 MiB of blanks this is a valid list with a = 1, so only the size limit can
    // make it read as empty.
    const QByteArray oversize = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" +
                                QByteArray(9 * 1024 * 1024, ' ') +
                                "<key>a</key><integer>1</integer></dict></plist>";
    const struct {
        const char* name;
        // Puts the hostile entry at the given path. An ASSERT inside leaves only the lambda, so
        // the loop body goes on after a failure. Opening a FIFO for reading normally blocks until
        // a writer comes, and /dev/zero never reaches an end.
        std::function<void(const QString&)> make;
    } cases[] = {
        {"nested 200000 deep (XML)",
         [&](const QString& path) { vexa::test::writeFile(path, deepXml); }},
        {"nested 200000 deep (binary)",
         [](const QString& path) { vexa::test::writeFile(path, nestedBinaryPlist(200000)); }},
        {"larger than 8 MiB", [&](const QString& path) { vexa::test::writeFile(path, oversize); }},
        {"a FIFO",
         [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path), 0600), 0); }},
        {"a link to /dev/zero",
         [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vexa::test::TempHome home;
        VexaUserDefaults defaults(QStringLiteral("hostile"));
        ASSERT_TRUE(defaults.setValue(QStringLiteral("a"), 1));
        // The path has to be free, as mkfifo and link both fail on an existing entry.
        ASSERT_TRUE(QFile::remove(defaults.filePath()));
        c.make(defaults.filePath());
        EXPECT_FALSE(defaults.value(QStringLiteral("a")).isValid());
        ASSERT_TRUE(defaults.setValue(QStringLiteral("b"), true));
        EXPECT_EQ(defaults.dictionaryRepresentation(), (QVariantMap{{QStringLiteral("b"), true}}));
        // lstat looks at the entry that was moved aside itself: it neither follows the link nor
        // opens the FIFO.
        struct stat kept {};
        EXPECT_EQ(::lstat(QFile::encodeName(defaults.filePath() + QStringLiteral(".corrupt")),
                          &kept),
                  0);
    }
}

TEST(VexaUserDefaults, ReadsAFileKeptBehindALink)
{
    vexa::test::TempHome home;
    VexaUserDefaults defaults(QStringLiteral("linked"));
    ASSERT_TRUE(defaults.setValue(QStringLiteral("a"), 7));
    const QString real = home.path() + QStringLiteral("/dotfiles.plist");
    // The real file moves elsewhere in the home folder and a link takes its place; a link alone
    // does not count as damage.
    ASSERT_TRUE(QFile::rename(defaults.filePath(), real));
    ASSERT_TRUE(QFile::link(real, defaults.filePath()));
    EXPECT_EQ(defaults.value(QStringLiteral("a")), QVariant(qint64(7)));
}

TEST(VexaUserDefaults, ConcurrentWritersLoseNothing)
{
    vexa::test::TempHome home;
    VexaUserDefaults defaults(QStringLiteral("threads"));
    QList<int> keys;
    for (int i = 0; i < 40; ++i)
        keys.append(i);
    // Returns once all 40 calls are done. Each call has its own instance, so the writers share
    // nothing but the file: one that saved a stale copy would drop another's key and leave fewer
    // than 40.
    QtConcurrent::blockingMap(keys, [](int i) {
        VexaUserDefaults own(QStringLiteral("threads"));
        own.setValue(QStringLiteral("k%1").arg(i), qint64(i));
    });
    const QVariantMap all = defaults.dictionaryRepresentation();
    EXPECT_EQ(all.size(), 40);
    EXPECT_EQ(all.value(QStringLiteral("k39")), QVariant(qint64(39)));
}

TEST(VexaUserDefaults, DomainCannotLeaveTheFolder)
{
    vexa::test::TempHome home;
    VexaUserDefaults defaults(QStringLiteral("../../evil"));
    // The path must lie in the defaults folder, and what follows the folder and its slash must
    // hold no further slash, so the domain "../../evil" ends up as a single file name.
    EXPECT_TRUE(
        defaults.filePath().startsWith(VexaUserDefaults::defaultsDirectory() + QLatin1Char('/')));
    EXPECT_FALSE(defaults.filePath()
                     .mid(VexaUserDefaults::defaultsDirectory().size() + 1)
                     .contains(QLatin1Char('/')));
}

// Started by WritersInSeveralProcessesLoseNothing as a separate process; does nothing when run
// on its own.
TEST(VexaUserDefaults, ChildProcessWriter)
{
    // The parent sets this variable. No TempHome is made here, because the child has to write to
    // the parent's home folder.
    const QString prefix = qEnvironmentVariable("VEXA_DEFAULTS_CHILD_PREFIX");
    if (prefix.isEmpty())
        return;
    VexaUserDefaults defaults(QStringLiteral("processes"));
    // A failed write makes the child exit with a code other than 0, which the parent checks.
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(defaults.setValue(prefix + QString::number(i), qint64(i)));
}

TEST(VexaUserDefaults, WritersInSeveralProcessesLoseNothing)
{
    vexa::test::TempHome home; // inherited by the children
    // The path of the running test program, so that each child is the same program limited to one
    // test.
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    QList<QProcess*> children;
    for (int p = 0; p < 4; ++p) {
        auto* child = new QProcess;
        // Starts from a copy of the current environment, so the temporary home is passed on. The
        // prefixes "p0." to "p3." keep the children's keys apart.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VEXA_DEFAULTS_CHILD_PREFIX"), QStringLiteral("p%1.").arg(p));
        child->setProcessEnvironment(env);
        child->start(self, {QStringLiteral("--gtest_filter=VexaUserDefaults.ChildProcessWriter")});
        children.append(child);
    }
    // Waiting begins only after all four have been started, so that their writes can overlap.
    for (QProcess* child : children) {
        EXPECT_TRUE(child->waitForFinished(60000));
        EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardOutput().toStdString();
        delete child;
    }
    const QVariantMap all =
        VexaUserDefaults(QStringLiteral("processes")).dictionaryRepresentation();
    // Four children with 25 keys each; the last key of the last child is "p3.24".
    EXPECT_EQ(all.size(), 100);
    EXPECT_EQ(all.value(QStringLiteral("p3.24")), QVariant(qint64(24)));
}
