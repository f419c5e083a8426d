#include "HeadlessChromium.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int replyTimeoutMs = 30000;

} // namespace

HeadlessChromium::~HeadlessChromium()
{
    if (pid_ > 0) {
        if (toBrowser_ >= 0) {
            const QByteArray close =
                R"({"id":999999,"method":"Browser.close"})" + QByteArray(1, '\0');
            (void)::write(toBrowser_, close.constData(), size_t(close.size()));
        }
        bool exited = false;
        for (int i = 0; i < 100 && !exited; ++i) {
            exited = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!exited)
                ::usleep(50000);
        }
        if (!exited) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (toBrowser_ >= 0)
        ::close(toBrowser_);
    if (fromBrowser_ >= 0)
        ::close(fromBrowser_);
}

QString HeadlessChromium::executable()
{
    for (const char* path : {"/usr/bin/chromium", "/usr/lib/chromium/chromium"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    return {};
}

QString HeadlessChromium::start()
{
    const QString program = executable();
    if (program.isEmpty())
        return QStringLiteral("chromium is not installed");
    profile_ = std::make_unique<QTemporaryDir>();
    int in[2];  // browser reads commands from fd 3
    int out[2]; // browser writes replies to fd 4
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return QStringLiteral("pipe failed");

    QList<QByteArray> args{program.toLocal8Bit(),
                           "--headless",
                           "--no-sandbox",
                           "--disable-gpu",
                           "--disable-dev-shm-usage",
                           "--no-first-run",
                           "--no-default-browser-check",
                           "--disable-extensions",
                           "--disable-background-networking",
                           "--disable-sync",
                           "--password-store=basic",
                           "--use-mock-keychain",
                           "--allow-file-access-from-files",
                           "--window-size=1024,768",
                           "--remote-debugging-pipe",
                           "--user-data-dir=" + profile_->path().toLocal8Bit(),
                           "about:blank"};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        return QStringLiteral("fork failed");
    if (pid == 0) {
        ::dup2(in[0], 3);
        ::dup2(out[1], 4);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    pid_ = pid;
    ::close(in[0]);
    ::close(out[1]);
    toBrowser_ = in[1];
    fromBrowser_ = out[0];

    const QJsonObject targets = command(QStringLiteral("Target.getTargets"), {}, false);
    QString targetId;
    for (const auto& info : targets.value(u"targetInfos").toArray())
        if (info.toObject().value(u"type").toString() == u"page")
            targetId = info.toObject().value(u"targetId").toString();
    if (targetId.isEmpty())
        return QStringLiteral("chromium did not answer over its DevTools pipe");
    const QJsonObject attached =
        command(QStringLiteral("Target.attachToTarget"),
                {{QStringLiteral("targetId"), targetId}, {QStringLiteral("flatten"), true}}, false);
    sessionId_ = attached.value(u"sessionId").toString();
    if (sessionId_.isEmpty())
        return QStringLiteral("could not attach to the page");
    command(QStringLiteral("Page.enable"), {});
    return {};
}

bool HeadlessChromium::open(const QString& url)
{
    events_.clear();
    command(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}});
    if (!waitForEvent(QStringLiteral("Page.loadEventFired"), replyTimeoutMs))
        return false;
    const QJsonObject tree = command(QStringLiteral("Page.getFrameTree"), {});
    const QString frameId =
        tree.value(u"frameTree").toObject().value(u"frame").toObject().value(u"id").toString();
    const QJsonObject world =
        command(QStringLiteral("Page.createIsolatedWorld"),
                {{QStringLiteral("frameId"), frameId},
                 {QStringLiteral("worldName"), QStringLiteral("vexa-page-agent")}});
    isolatedContext_ = world.value(u"executionContextId").toInt();
    return isolatedContext_ != 0;
}

QString HeadlessChromium::evaluateIsolated(const QString& expression)
{
    return evaluate(expression, isolatedContext_).toString();
}

QJsonValue HeadlessChromium::evaluateInPage(const QString& expression)
{
    return evaluate(expression, 0);
}

QJsonValue HeadlessChromium::evaluate(const QString& expression, int contextId)
{
    QJsonObject params{{QStringLiteral("expression"), expression},
                       {QStringLiteral("returnByValue"), true}};
    if (contextId != 0)
        params.insert(QStringLiteral("contextId"), contextId);
    const QJsonObject reply = command(QStringLiteral("Runtime.evaluate"), params);
    if (reply.contains(u"exceptionDetails"))
        return QJsonValue(
            QStringLiteral("EXCEPTION: ") +
            QString::fromUtf8(QJsonDocument(reply.value(u"exceptionDetails").toObject())
                                  .toJson(QJsonDocument::Compact)));
    return reply.value(u"result").toObject().value(u"value");
}

QJsonObject HeadlessChromium::command(const QString& method, const QJsonObject& params, bool onPage)
{
    const int id = nextId_++;
    QJsonObject message{{QStringLiteral("id"), id},
                        {QStringLiteral("method"), method},
                        {QStringLiteral("params"), params}};
    if (onPage)
        message.insert(QStringLiteral("sessionId"), sessionId_);
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    bytes.append('\0');
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(toBrowser_, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        written += n;
    }
    QJsonObject reply;
    while (readMessage(reply, replyTimeoutMs)) {
        if (reply.value(u"id").toInt() == id)
            return reply.value(u"result").toObject();
        if (reply.contains(u"method"))
            events_.append(reply);
    }
    return {};
}

bool HeadlessChromium::waitForEvent(const QString& method, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        for (qsizetype i = 0; i < events_.size(); ++i) {
            if (events_.at(i).value(u"method").toString() == method) {
                events_.remove(0, i + 1);
                return true;
            }
        }
        QJsonObject message;
        if (!readMessage(message, int(deadline.remainingTime())))
            return false;
        if (message.contains(u"method"))
            events_.append(message);
    }
}

bool HeadlessChromium::readMessage(QJsonObject& message, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const qsizetype end = buffer_.indexOf('\0');
        if (end >= 0) {
            message = QJsonDocument::fromJson(buffer_.left(end)).object();
            buffer_.remove(0, end + 1);
            return true;
        }
        pollfd fd{fromBrowser_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::read(fromBrowser_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer_.append(chunk, n);
    }
}
