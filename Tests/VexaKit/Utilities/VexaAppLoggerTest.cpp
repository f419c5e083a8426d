/*
 * Exercises a logger that redacts secrets from a message, writes it as one JSON line, mirrors it
 * to the system log and rotates its files by size. Apart from the shared loggers, a test gives a
 * logger its own temporary folder, logs through it, then checks the raw bytes on disk or the
 * entries read back. The environment, the log mask and the bus name reach beyond one logger, so
 * the tests that need them change them only for their own duration. Standard error is captured at
 * the descriptor for the tests that look at failure reports and mirrored lines.
 */
#include "Utilities/VexaAppLogger.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using vexa::test::readFile;
using vexa::test::writeFile;

VexaAppLogger::VersionProvider fixedVersion(const char* version = "2.1.0", const char* build = "57")
{
    // The lambda owns QString copies, so the provider stays valid however long a logger keeps it.
    return [v = QString::fromUtf8(version), b = QString::fromUtf8(build)] {
        return VexaAppVersion(v, b);
    };
}

// Captures what the process writes to standard error while it lives.
class StderrCapture {
public:
    // Redirects descriptor 2 itself, not the stdio stream, so output that bypasses stdio, such as
    // that of syslog, is caught too.
    StderrCapture()
    {
        // Anything still buffered belongs to the real standard error and must leave before the
        // switch.
        std::fflush(stderr);
        // This duplicate is the only way back to the original target once descriptor 2 is
        // replaced.
        saved_ = ::dup(2);
        const QByteArray path = QFile::encodeName(dir_.filePath(QStringLiteral("err")));
        // After dup2, descriptor 2 refers to the file by itself, so the extra descriptor can be
        // closed at once.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture before reading, so whatever is written afterwards goes to the real standard
    // error. A second call reads the same file again.
    QByteArray text()
    {
        restore();
        return readFile(dir_.filePath(QStringLiteral("err")));
    }

private:
    void restore()
    {
        // A negative value means already restored, which lets the destructor run harmlessly after
        // text().
        if (saved_ < 0)
            return;
        // Flushed while descriptor 2 still points at the file, or buffered text would land on the
        // real standard error and be absent from text().
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    // Members are destroyed after the destructor body, so standard error is back in place before
    // the folder is removed.
    QTemporaryDir dir_;
    int saved_ = -1;
};

} // namespace

TEST(VexaAppLogger, SharedLoggerPerExactNameUnderApplicationSupport)
{
    QTemporaryDir home;
    // Both variables are set before the first shared() call, so the paths and the files stay
    // inside the temporary home.
    const vexa::test::ScopedEnv homeVariable("HOME", home.path().toUtf8());
    const vexa::test::ScopedEnv dataVariable("XDG_DATA_HOME", (home.path() + "/data").toUtf8());

    VexaAppLogger& a = VexaAppLogger::shared(QStringLiteral("VexaDisk"));
    VexaAppLogger& again = VexaAppLogger::shared(QStringLiteral("VexaDisk"), fixedVersion());
    VexaAppLogger& lower = VexaAppLogger::shared(QStringLiteral("vexadisk"));
    EXPECT_EQ(&a, &again);
    // Names differing only in capitals are two loggers. The folder keeps the capitals and the file
    // name drops them, so the folder is what keeps their logs apart where file names are
    // case-sensitive.
    EXPECT_NE(&a, &lower);
    EXPECT_EQ(a.currentLogFilePath(), home.path() + "/data/CorvantOn/VexaDisk/logs/vexadisk.log");
    EXPECT_EQ(lower.currentLogFilePath(),
              home.path() + "/data/CorvantOn/vexadisk/logs/vexadisk.log");
    // 2097152 is 2 * 1024 * 1024, that is 2 MiB.
    EXPECT_EQ(a.maxFileBytes(), 2097152u);
    EXPECT_EQ(a.maxRotatedFiles(), 5);
    EXPECT_EQ(a.systemLogSubsystem(), QStringLiteral("com.corvanton.vexadisk"));
    EXPECT_FALSE(QFileInfo::exists(a.logDirectoryPath())); // nothing made before the first line

    // The provider given to the second call is ignored: the running program is not inside a
    // bundle, so the fallback version answers.
    a.info(QStringLiteral("launched"), QStringLiteral("lifecycle"));
    const auto entries = a.recentEntries(10, VexaLogLevel::debug);
    ASSERT_EQ(entries.size(), 1);
    // Had the second call's provider been taken, this would read 2.1.0 and build 57.
    EXPECT_EQ(entries[0].version, QStringLiteral("1.0.0"));
    EXPECT_EQ(entries[0].build, QStringLiteral("100"));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(a.logDirectoryPath()).constData(), &st), 0);
    // The mask drops the file-type bits of st_mode and leaves the permissions: full access for the
    // owner, none for others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(VexaAppLogger, NamesAndLimits)
{
    QTemporaryDir dir;
    const VexaAppLogger logger(QStringLiteral("My Tool App"), dir.path(), 100, 0);
    // Limits that are too small are raised, not rejected: 100 bytes becomes 4096 and 0 rotated
    // files becomes 1.
    EXPECT_EQ(logger.maxFileBytes(), 4096u);
    EXPECT_EQ(logger.maxRotatedFiles(), 1);
    // A folder passed in is used as it is; the application name only shapes the file name and the
    // subsystem.
    EXPECT_EQ(logger.logDirectoryPath(), dir.path());
    EXPECT_EQ(logger.currentLogFilePath(), dir.path() + "/my-tool-app.log");
    EXPECT_EQ(logger.systemLogSubsystem(), QStringLiteral("com.corvanton.my-tool-app"));
    // The slug lower-cases without the user's locale: no dotless i under Turkish.
    EXPECT_EQ(VexaAppLogger::slug(QStringLiteral("VEXA DISK")), QStringLiteral("vexa-disk"));
}

TEST(VexaAppLogger, WritesOneSortedJsonLinePerEntry)
{
    QTemporaryDir dir;
    // None of these nested folders exists yet; the first write has to create the whole chain.
    const QString logs = dir.filePath(QStringLiteral("a/b/logs"));
    VexaAppLogger logger(QStringLiteral("VexaDisk"), logs, VexaAppLogger::kDefaultMaxFileBytes, 5,
                         fixedVersion());
    // The line break inside the message must be escaped in the JSON, otherwise one entry would
    // spread over two lines and neither could be parsed.
    logger.warn(QStringLiteral("eject failed\nsecond line \"quoted\""), QStringLiteral("eject"));
    logger.info(QStringLiteral("ok"), QStringLiteral("eject"));

    const QByteArray content = readFile(logger.currentLogFilePath());
    ASSERT_TRUE(content.endsWith('\n'));
    // Trimming removes the final newline, which would otherwise add an empty last element to the
    // split.
    const QList<QByteArray> lines = content.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    // QJsonObject returns its keys sorted whatever the order in the text, so this proves only
    // which keys exist. The raw prefix compared next shows the order as written.
    EXPECT_EQ(first.keys(),
              (QStringList{"build", "category", "id", "level", "message", "timestamp", "version"}));
    EXPECT_TRUE(lines[0].startsWith("{\"build\":\"57\",\"category\":\"eject\",\"id\":\""))
        << lines[0].constData();
    EXPECT_EQ(first["level"].toString(), QStringLiteral("warn"));
    EXPECT_EQ(first["message"].toString(), QStringLiteral("eject failed\nsecond line \"quoted\""));
    EXPECT_EQ(first["version"].toString(), QStringLiteral("2.1.0"));
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
            .match(first["id"].toString())
            .hasMatch())
        << first["id"].toString().toStdString();
    // UTC with exactly three digits of milliseconds, closed by Z.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                    .match(first["timestamp"].toString())
                    .hasMatch())
        << first["timestamp"].toString().toStdString();
    EXPECT_NE(first["id"], QJsonDocument::fromJson(lines[1]).object()["id"]);
}

TEST(VexaAppLogger, RedactsSecretsInMessagesNeverInCategories)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Each pair is an input and its exact output, so the text around a secret is checked as well.
    // "Bearer abcdefg" has seven token characters, one too few, and stays. In
    // "access_token=abc&x=1" the ampersand does not end the value, so everything after the equals
    // sign goes. In "tokens: 5" the key is a longer word than token, so nothing is replaced. An
    // empty quoted value still receives the marker.
    const Case cases[] = {
        // Bearer tokens: the word and its blanks stay; 8 or more token characters go.
        {"Authorization: Bearer abc.DEF_123-xyz", "Authorization: Bearer [REDACTED]"},
        {"bEaReR   abcdefgh rest", "bEaReR   [REDACTED] rest"},
        {"Bearer abcdefg", "Bearer abcdefg"},
        {"Bearer abc+def/ghi==", "Bearer [REDACTED]"},
        // Vendor keys.
        {"key sk-abcdefghij12 used", "key [REDACTED_KEY] used"},
        {"key sk-short", "key sk-short"},
        {"AIzaSyA1234567890abcdefXYZ", "[REDACTED_KEY]"},
        // key=value forms: the value up to a blank, comma, semicolon or quote.
        {"password  =  hunter2, user=bob", "password  =  [REDACTED], user=bob"},
        {"API_KEY:abc;next", "API_KEY:[REDACTED];next"},
        {"api-key=1 apikey=2 token=3 secret=4", "api-key=[REDACTED] apikey=[REDACTED] "
                                                "token=[REDACTED] secret=[REDACTED]"},
        {"access_token=abc&x=1", "access_token=[REDACTED]"},
        // Quoted values are redacted too, inside the quotes.
        {"password: \"two words\" done", "password: \"[REDACTED]\" done"},
        {"{\"token\":\"abc\",\"user\":\"bob\"}", "{\"token\":\"[REDACTED]\",\"user\":\"bob\"}"},
        {"{\"apiKey\" : \"a\\\"b\"}", "{\"apiKey\" : \"[REDACTED]\"}"},
        {"{'secret': 'x y'}", "{'secret': '[REDACTED]'}"},
        {"body={\\\"password\\\":\\\"pw\\\"}", "body={\\\"password\\\":\\\"[REDACTED]\\\"}"},
        {"{\"token\": 12345, \"n\": 1}", "{\"token\": [REDACTED], \"n\": 1}"},
        {"password=\"never closed\nnext line", "password=\"[REDACTED]\nnext line"},
        {"token: \"\"", "token: \"[REDACTED]\""},
        // Ordinary text stays.
        {"tokens: 5, passwords rotated", "tokens: 5, passwords rotated"},
        {"Ejected disk4 (USB)", "Ejected disk4 (USB)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VexaAppLogger::redactSecrets(QString::fromUtf8(c.in)).toStdString(),
                  std::string(c.out))
            << c.in;

    // The table calls redactSecrets directly; this part shows that a real log call applies it
    // before anything reaches the disk.
    QTemporaryDir dir;
    VexaAppLogger logger(QStringLiteral("App"), dir.path(), 4096, 1, fixedVersion());
    logger.error(QStringLiteral("login password: \"s3cret\" Bearer abcdefghijk"),
                 QStringLiteral("token=keep"));
    const QByteArray file = readFile(logger.currentLogFilePath());
    EXPECT_FALSE(file.contains("s3cret"));
    EXPECT_FALSE(file.contains("abcdefghijk"));
    const auto entries = logger.recentEntries(1, VexaLogLevel::debug);
    ASSERT_EQ(entries.size(), 1);
    // The category is stored as given, so callers must keep secrets out of it.
    EXPECT_EQ(entries[0].category, QStringLiteral("token=keep"));
    EXPECT_EQ(entries[0].message,
              QStringLiteral("login password: \"[REDACTED]\" Bearer [REDACTED]"));
}

TEST(VexaAppLogger, RotatesAtTheLimitAndKeepsTheConfiguredNumberOfFiles)
{
    QTemporaryDir dir;
    VexaAppLogger logger(QStringLiteral("VexaDisk"), dir.path(), 4096, 5, fixedVersion());
    // With the JSON around it a line takes about 470 bytes, so nine lines (about 4230 bytes) reach
    // the 4096 limit. The 200 lines fill far more than the six files that may exist, which forces
    // the oldest ones to be dropped.
    const QString filler(300, QLatin1Char('x'));
    for (int i = 0; i < 200; ++i)
        logger.info(QStringLiteral("line %1 ").arg(i) + filler, QStringLiteral("fill"));

    QStringList names = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    // The configured 5 counts rotated files only; the current file comes on top, which makes six.
    EXPECT_EQ(names, (QStringList{"vexadisk.log", "vexadisk.log.1", "vexadisk.log.2",
                                  "vexadisk.log.3", "vexadisk.log.4", "vexadisk.log.5"}));
    for (int i = 1; i <= 5; ++i) {
        const qint64 size =
            QFileInfo(logger.currentLogFilePath() + "." + QString::number(i)).size();
        // A file is rotated only once it has reached the limit, so a rotated one is never smaller
        // than that.
        EXPECT_GE(size, 4096) << i;
        EXPECT_LT(size, 4096 + 1024) << i; // at most one line beyond the limit
    }
    // The newest line is in the current file; ".1" holds the lines just before it.
    const auto newest = logger.recentEntries(1, VexaLogLevel::debug);
    ASSERT_EQ(newest.size(), 1);
    EXPECT_TRUE(newest[0].message.startsWith(QStringLiteral("line 199 ")));
    const QList<QByteArray> rotated =
        readFile(logger.currentLogFilePath() + ".1").trimmed().split('\n');
    const auto lastRotated =
        VexaLogEntry::fromJson(QJsonDocument::fromJson(rotated.last()).object());
    ASSERT_TRUE(lastRotated.has_value());
    EXPECT_LT(lastRotated->message.mid(5, 3).toInt(), 199);

    // Clearing removes the rotated files along with the current one, and the same logger must be
    // able to start a new file afterwards.
    logger.clear();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(logger.recentEntries(5, VexaLogLevel::debug).isEmpty());
    logger.info(QStringLiteral("after clear"), QStringLiteral("x"));
    EXPECT_EQ(logger.recentEntries(5, VexaLogLevel::debug).size(), 1);
}

TEST(VexaAppLogger, RecentEntriesFilterByLevelNewestFirstAndExportOldestFirst)
{
    QTemporaryDir dir;
    // A limit of 1 MiB keeps these few lines from causing a rotation.
    VexaAppLogger logger(QStringLiteral("VexaDisk"), dir.path(), 1 << 20, 5, fixedVersion());
    EXPECT_TRUE(logger.recentEntries(10, VexaLogLevel::debug).isEmpty()); // no file yet
    // QString compares null and empty as equal, so this checks for no text, not for a null string.
    EXPECT_EQ(logger.exportPlainText(10, VexaLogLevel::debug), QString());
    logger.debug(QStringLiteral("d"), QStringLiteral("c"));
    logger.info(QStringLiteral("i1"), QStringLiteral("c"));
    logger.warn(QStringLiteral("w"), QStringLiteral("disk"));
    logger.error(QStringLiteral("e"), QStringLiteral("disk"));
    logger.info(QStringLiteral("i2"), QStringLiteral("c"));

    // The level filter applies before the count. The newest line, i2, is only info and takes no
    // place; counting first would pick i2 and e, and leave e alone in the result.
    const auto entries = logger.recentEntries(2, VexaLogLevel::warn);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].message, QStringLiteral("e"));
    EXPECT_EQ(entries[1].message, QStringLiteral("w"));
    EXPECT_EQ(logger.recentEntries(100, VexaLogLevel::debug).size(), 5);
    EXPECT_TRUE(logger.recentEntries(0, VexaLogLevel::debug).isEmpty());

    // The same two entries are chosen as above, then put oldest first. The split gives exactly two
    // parts, so no newline follows the last line.
    const QString text = logger.exportPlainText(2, VexaLogLevel::warn);
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    // The orders are opposite, so the first exported line carries the timestamp of entries[1].
    EXPECT_EQ(lines[0],
              QStringLiteral("[%1] [WARN] [v2.1.0#57] [disk] w").arg(entries[1].timestamp));
    EXPECT_EQ(lines[1],
              QStringLiteral("[%1] [ERROR] [v2.1.0#57] [disk] e").arg(entries[0].timestamp));
}

TEST(VexaAppLogger, GarbageLinesAreSkippedAndWritingGoesOn)
{
    QTemporaryDir dir;
    VexaAppLogger logger(QStringLiteral("VexaDisk"), dir.path(), 1 << 20, 5, fixedVersion());
    const VexaLogEntry good(QStringLiteral("A"), QStringLiteral("2025-01-31T09:15:02.123Z"),
                            VexaLogLevel::info, QStringLiteral("c"), QStringLiteral("good"),
                            QStringLiteral("1"), QStringLiteral("2"));
    // Each of the next three objects differs from the good entry in one respect, so a skipped line
    // can be put down to that single change.
    QJsonObject badLevel = good.toJson();
    badLevel["level"] = QStringLiteral("Warn"); // levels match exactly
    QJsonObject missingKey = good.toJson();
    missingKey.remove(QStringLiteral("build"));
    QJsonObject wrongType = good.toJson();
    wrongType["version"] = 3;
    const QByteArray goodLine = QJsonDocument(good.toJson()).toJson(QJsonDocument::Compact);
    // An array, not a pointer, so that sizeof sees the whole literal. A length taken up to the
    // first NUL would be 0; subtracting 1 leaves out only the terminator.
    static constexpr char binaryLine[] = "\x00\xff\xfe binary\n"; // starts with a NUL byte
    // The second good line ends in \r\n and must still be read. The last piece is half an entry
    // with no newline, as an interrupted write would leave it.
    QByteArray content = goodLine + "\n" + "not json at all\n" + "\n\n" + "[1,2,3]\n" +
                         QByteArray(binaryLine, sizeof binaryLine - 1) +
                         QJsonDocument(badLevel).toJson(QJsonDocument::Compact) + "\n" +
                         QJsonDocument(missingKey).toJson(QJsonDocument::Compact) + "\n" +
                         QJsonDocument(wrongType).toJson(QJsonDocument::Compact) + "\r\n" +
                         goodLine + "\r\n" + goodLine.left(goodLine.size() / 2); // cut short
    writeFile(logger.currentLogFilePath(), content);

    const auto entries = logger.recentEntries(10, VexaLogLevel::debug);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0], good);
    EXPECT_EQ(entries[1], good);

    // A line written after the cut-short one starts on a line of its own.
    logger.warn(QStringLiteral("after garbage"), QStringLiteral("c"));
    logger.warn(QStringLiteral("and again"), QStringLiteral("c"));
    // Reading from warn up hides the two good info entries. If the first new line had been glued
    // to the half entry, it could not be parsed and only one would come back.
    const auto after = logger.recentEntries(10, VexaLogLevel::warn);
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].message, QStringLiteral("and again"));
    EXPECT_EQ(after[1].message, QStringLiteral("after garbage"));
}

TEST(VexaAppLogger, FailedWriteGoesToStandardErrorAndLaterWritesWork)
{
    QTemporaryDir dir;
    const QString blocked = dir.filePath(QStringLiteral("logs"));
    // A plain file at this path makes it impossible to create the log folder, so the write must
    // fail.
    writeFile(blocked, "a file where the folder should be");
    VexaAppLogger logger(QStringLiteral("VexaDisk"), blocked, 4096, 1, fixedVersion());
    QByteArray err;
    {
        StderrCapture capture;
        logger.error(QStringLiteral("lost"), QStringLiteral("c"));
        // Read inside the block, because the captured file goes away with the capture object.
        err = capture.text();
    }
    EXPECT_TRUE(err.startsWith("[VexaAppLogger:VexaDisk] write failed: ")) << err.constData();
    EXPECT_TRUE(err.endsWith('\n'));
    // The lost entry is not held back for a later write: after the path is free again, only "kept"
    // appears.
    EXPECT_TRUE(logger.recentEntries(5, VexaLogLevel::debug).isEmpty());

    QFile::remove(blocked);
    // The same logger object is used again, so an earlier failure must not switch it off for good.
    logger.error(QStringLiteral("kept"), QStringLiteral("c"));
    const auto entries = logger.recentEntries(5, VexaLogLevel::debug);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].message, QStringLiteral("kept"));
}

TEST(VexaAppLogger, MirrorsRedactedLinesToTheSystemLog)
{
    // LOG_PERROR copies what goes to syslog onto standard error, where the test can see it.
    ::openlog("vexa-logger-test", LOG_PERROR, LOG_USER);
    // setlogmask returns the previous mask, kept here because the mask holds for the whole process
    // and has to be put back for other tests.
    const int oldMask = ::setlogmask(LOG_UPTO(LOG_INFO)); // debug is not enabled
    QTemporaryDir dir;
    VexaAppLogger logger(QStringLiteral("Vexa Disk"), dir.path(), 4096, 1, fixedVersion());
    QByteArray err;
    {
        StderrCapture capture;
        logger.warn(QStringLiteral("token=abc123 failed"), QStringLiteral("eject"));
        logger.debug(QStringLiteral("not mirrored"), QStringLiteral("eject"));
        err = capture.text();
    }
    ::setlogmask(oldMask);
    ::closelog();
    // The mirrored line has the form subsystem, colon, category in brackets, message. Redaction
    // must therefore happen before the mirroring, not only before the file write.
    EXPECT_TRUE(err.contains("com.corvanton.vexa-disk: [eject] token=[REDACTED] failed"))
        << err.constData();
    EXPECT_FALSE(err.contains("abc123"));
    EXPECT_FALSE(err.contains("not mirrored"));
    // The file has both lines: every level is written.
    EXPECT_EQ(logger.recentEntries(10, VexaLogLevel::debug).size(), 2);
}

TEST(VexaAppLogger, LinesFromManyThreadsNeverInterleave)
{
    QTemporaryDir dir;
    // 64 MiB rules out rotation: 8 * 150 = 1200 lines of roughly 400 bytes make about half a
    // megabyte, so all of them should be in the current file.
    VexaAppLogger logger(QStringLiteral("VexaDisk"), dir.path(), 64 * 1024 * 1024, 1,
                         fixedVersion());
    constexpr int kThreads = 8;
    constexpr int kLines = 150;
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop variable changes while the threads
    // run. The logger is shared by reference, which is the point of the test.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kLines; ++i)
                logger.info(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) +
                                QString(200, QLatin1Char('y')),
                            QStringLiteral("load"));
        });
    // All threads must finish before the file is read and before the logger they refer to is
    // destroyed.
    for (auto& thread : threads)
        thread.join();
    const QList<QByteArray> lines = readFile(logger.currentLogFilePath()).trimmed().split('\n');
    EXPECT_EQ(lines.size(), kThreads * kLines);
    // Torn lines would fail to parse and lower this count. Asking for 10 more than expected lets
    // surplus entries show up too.
    EXPECT_EQ(logger.recentEntries(kThreads * kLines + 10, VexaLogLevel::debug).size(),
              kThreads * kLines);
}

namespace {

// A stand-in for the desktop's file manager on the test's session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Holds the name of the last call received; an empty string means that none has arrived, which
    // the waiting loop in the test relies on.
    QString method;
    QStringList uris;
public Q_SLOTS:
    // Slot name and parameter types form the D-Bus signature, so they must stay as the interface
    // defines them. Q_SCRIPTABLE is needed because the object is registered with scriptable slots
    // only.
    Q_SCRIPTABLE void ShowItems(const QStringList& items, const QString&)
    {
        method = QStringLiteral("ShowItems");
        uris = items;
    }
    Q_SCRIPTABLE void ShowFolders(const QStringList& items, const QString&)
    {
        method = QStringLiteral("ShowFolders");
        uris = items;
    }
};

} // namespace

TEST(VexaAppLogger, RevealAsksTheFileManagerForTheFileOrTheFolder)
{
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // variables are declared before it and outlast it.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    VEXA_REQUIRE(QDBusConnection::sessionBus().isConnected(), "needs a session bus");
    // The fake service gets a named connection of its own, separate from the default session bus
    // connection.
    QDBusConnection serviceBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-fm"));
    FakeFileManager fake;
    // The object is registered before the name is claimed, so a caller that finds the service also
    // finds something to answer it.
    ASSERT_TRUE(serviceBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake,
                                          QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.FileManager1")))
        << "another file manager owns the name on this bus";

    // Incoming calls reach the fake only while events are processed, so this pumps the loop for up
    // to 500 rounds. The 2 ms sleep avoids a busy loop and alone adds up to about one second. On a
    // timeout it simply returns, and the expectations that follow report the absent call.
    const auto waitForCall = [&] {
        for (int i = 0; i < 500 && fake.method.isEmpty(); ++i) {
            app.processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
    };
    QTemporaryDir dir;
    VexaAppLogger logger(QStringLiteral("VexaDisk"), dir.filePath(QStringLiteral("logs")), 4096, 1,
                         fixedVersion());
    logger.revealInFinder(); // no file yet: the folder, which it creates
    waitForCall();
    EXPECT_EQ(fake.method, QStringLiteral("ShowFolders"));
    EXPECT_EQ(fake.uris, QStringList{QUrl::fromLocalFile(logger.logDirectoryPath()).toString()});
    EXPECT_TRUE(QFileInfo(logger.logDirectoryPath()).isDir());

    // Without this the wait would return at once on the name left from the first call.
    fake.method.clear();
    // Writing a line creates the log file, so the next request can point at the file and not just
    // at its folder.
    logger.info(QStringLiteral("x"), QStringLiteral("c"));
    logger.revealInFinder();
    waitForCall();
    EXPECT_EQ(fake.method, QStringLiteral("ShowItems"));
    EXPECT_EQ(fake.uris, QStringList{QUrl::fromLocalFile(logger.currentLogFilePath()).toString()});
    // Gives the name back and drops the connection, so that later code in this process does not
    // meet the fake service.
    serviceBus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-fm"));
}

#include "VexaAppLoggerTest.moc"
