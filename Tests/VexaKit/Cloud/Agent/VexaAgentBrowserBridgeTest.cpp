#include "Cloud/VexaAgentBrowserBridge.h"

#include "Cloud/VexaNetworkError.h"
#include "VexaTestHttpServer.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vexa::test;

namespace {

const QByteArray goodToken = "0123456789abcdef"; // 16 characters

class AgentBrowserBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        coreApplication();
        ASSERT_TRUE(folder.isValid());
        writeToken(goodToken + "\n");
        bridge = std::make_unique<VexaAgentBrowserBridge>(server.port(), folder.path());
    }
    void writeToken(const QByteArray& token)
    {
        writeFile(QDir(folder.path()).filePath(QStringLiteral("token")), token);
    }
    template <typename T> static T await(QFuture<T> future) { return future.result(); }
    // The error a failed call reports.
    static std::pair<int, QString> failure(QFuture<QJsonObject> future)
    {
        try {
            future.result();
        } catch (const VexaAgentBrowserError& error) {
            return {error.code(), error.localizedDescription()};
        } catch (const VexaNetworkError& error) {
            return {-1, error.localizedDescription()};
        }
        return {0, QString()};
    }
    static QJsonObject body(const HttpRequestRecord& request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }
    QStringList paths() const
    {
        QStringList list;
        for (const auto& r : server.requests())
            list.append(QString::fromLatin1(r.method + ' ' + r.path));
        return list;
    }

    TestHttpServer server;
    QTemporaryDir folder;
    std::unique_ptr<VexaAgentBrowserBridge> bridge;
};

} // namespace

TEST_F(AgentBrowserBridgeTest, TokenIsReadForEveryCallAndMustBeLongerThan15)
{
    EXPECT_EQ(bridge->tokenFilePath(), QDir(folder.path()).filePath(QStringLiteral("token")));
    server.setReply("POST", "/api/x", HttpReply::json(200, R"({"n":1})"));

    writeToken("0123456789abcde\n"); // 15 characters
    EXPECT_FALSE(bridge->readToken().has_value());
    const auto missing =
        failure(bridge->call(QStringLiteral("/api/x"), QStringLiteral("POST"), {}, 5));
    EXPECT_EQ(missing.first, 401);
    EXPECT_EQ(missing.second,
              QStringLiteral("VexaAgentBrowser API token not found (~/.vexaagentbrowser/token)."));
    QFile::remove(bridge->tokenFilePath());
    EXPECT_EQ(failure(bridge->call(QStringLiteral("/api/x"), QStringLiteral("POST"), {}, 5)).first,
              401);
    EXPECT_EQ(server.requestCount(), 0);

    writeToken("  " + goodToken + "\n");
    EXPECT_EQ(await(bridge->call(QStringLiteral("/api/x"), QStringLiteral("POST"), {}, 5)),
              (QJsonObject{{"n", 1}}));
    writeToken("rotated-token-0123456789");
    await(bridge->call(QStringLiteral("/api/x"), QStringLiteral("POST"), {}, 5));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.request(0).header("Authorization"), "Bearer " + goodToken);
    EXPECT_EQ(server.request(1).header("Authorization"), "Bearer rotated-token-0123456789");
}

TEST_F(AgentBrowserBridgeTest, NothingFromTheTokenFileOrMethodBecomesAHeaderLine)
{
    server.setReply("*", "/api/x", HttpReply::json(200, R"({"n":1})"));
    // Tokens whose line break (or other control character) would end the Authorization header
    // and start headers of their own.
    for (const QByteArray token :
         {goodToken + "\r\nX-Injected: 1", goodToken + "\nX-Injected: 1", goodToken + "\rX: 1",
          goodToken + "\x7f" + goodToken, "a\tb" + goodToken}) {
        writeToken(token);
        EXPECT_FALSE(bridge->readToken().has_value()) << token.constData();
        EXPECT_EQ(
            failure(bridge->call(QStringLiteral("/api/x"), QStringLiteral("POST"), {}, 5)).first,
            401);
    }
    writeToken(goodToken);
    for (const QString& method :
         {QStringLiteral("GET\r\nX-Injected: 1"), QStringLiteral("PO ST"), QString()})
        EXPECT_EQ(failure(bridge->call(QStringLiteral("/api/x"), method, {}, 5)).first, 400)
            << method.toStdString();
    EXPECT_EQ(server.requestCount(), 0);
    await(bridge->call(QStringLiteral("/api/x"), QStringLiteral("PATCH"), {}, 5));
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_FALSE(server.request(0).hasHeader("X-Injected"));
    EXPECT_EQ(server.request(0).method, "PATCH");
}

TEST_F(AgentBrowserBridgeTest, CallPathsBodiesAndReplies)
{
    server.setReply("*", "/api/echo", HttpReply::json(200, R"({"ok":true})"));
    await(
        bridge->call(QStringLiteral("api/echo"), QStringLiteral("POST"), QJsonObject{{"a", 1}}, 5));
    await(
        bridge->call(QStringLiteral("/api/echo"), QStringLiteral("GET"), QJsonObject{{"a", 1}}, 5));
    await(bridge->call(QStringLiteral("/api/echo"), QStringLiteral("POST"), std::nullopt, 5));
    ASSERT_EQ(server.requestCount(), 3);
    EXPECT_EQ(server.request(0).target, "/api/echo");
    EXPECT_EQ(body(server.request(0)), (QJsonObject{{"a", 1}}));
    EXPECT_EQ(server.request(0).header("Content-Type"), "application/json");
    EXPECT_EQ(server.request(1).target, "/api/echo");
    EXPECT_EQ(server.request(1).method, "GET");
    EXPECT_TRUE(server.request(1).body.isEmpty());
    EXPECT_TRUE(server.request(2).body.isEmpty());
    EXPECT_EQ(server.request(2).header("Content-Type"), "application/json");

    const struct {
        HttpReply reply;
        int code; // 0: success
        QString description;
        QJsonObject result;
    } cases[] = {
        {HttpReply::json(404, R"({"error":"No such agent"})"),
         404,
         QStringLiteral("No such agent"),
         {}},
        {HttpReply::json(404, R"({"error":7})"), 404, QStringLiteral("HTTP 404"), {}},
        {HttpReply::text(404, ""), 404, QStringLiteral("HTTP 404"), {}},
        {HttpReply::text(503, "<html>down</html>"), 503, QStringLiteral("HTTP 503"), {}},
        {HttpReply::text(200, "not json"), 0, QString(), {}},
        {HttpReply::json(201, "[1,2]"), 0, QString(), {}},
        {HttpReply::json(200, R"({"a":"b"})"), 0, QString(), QJsonObject{{"a", "b"}}},
    };
    for (const auto& c : cases) {
        server.enqueue("POST", "/api/case", c.reply);
        auto future = bridge->call(QStringLiteral("/api/case"), QStringLiteral("POST"), {}, 5);
        if (c.code == 0) {
            EXPECT_EQ(await(future), c.result) << c.reply.body.constData();
        } else {
            const auto error = failure(future);
            EXPECT_EQ(error.first, c.code) << c.reply.body.constData();
            EXPECT_EQ(error.second, c.description) << c.reply.body.constData();
        }
    }

    // A bad path never leaves the machine; a connection closed without a reply is a network
    // error; a redirect is not followed.
    EXPECT_EQ(
        failure(bridge->call(QStringLiteral("/api/a b"), QStringLiteral("POST"), {}, 5)).first,
        400);
    HttpReply closed;
    closed.closeWithoutReply = true;
    server.setReply("POST", "/api/closed", closed); // Qt tries a closed connection twice
    EXPECT_EQ(
        failure(bridge->call(QStringLiteral("/api/closed"), QStringLiteral("POST"), {}, 5)).first,
        -1);
    server.enqueue(
        "POST", "/api/moved",
        HttpReply::text(302, "").withHeader("Location", server.baseUrl().toUtf8() + "/api/echo"));
    EXPECT_EQ(
        failure(bridge->call(QStringLiteral("/api/moved"), QStringLiteral("POST"), {}, 5)).first,
        302);
    EXPECT_EQ(server.requests().last().path, "/api/moved");
}

TEST_F(AgentBrowserBridgeTest, Health)
{
    const struct {
        HttpReply reply;
        bool running;
        std::optional<QString> version;
    } cases[] = {
        {HttpReply::json(200, R"({"ok":true,"version":"2.1.0"})"), true, QStringLiteral("2.1.0")},
        {HttpReply::json(200, R"({"ok":true,"version":3})"), true, std::nullopt},
        {HttpReply::json(200, R"({"ok":"true"})"), false, std::nullopt},
        {HttpReply::json(200, R"({"ok":false,"version":"1"})"), false, std::nullopt},
        {HttpReply::json(201, R"({"ok":true})"), false, std::nullopt},
        {HttpReply::text(200, "ok"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        server.enqueue("GET", "/api/health", c.reply);
        const auto health = await(bridge->checkHealth());
        EXPECT_EQ(health.running, c.running) << c.reply.body.constData();
        EXPECT_EQ(health.version, c.version) << c.reply.body.constData();
    }
    EXPECT_FALSE(server.request(0).hasHeader("Authorization"));

    // Nothing listening.
    QTcpServer unused;
    ASSERT_TRUE(unused.listen(QHostAddress::LocalHost));
    const quint16 closedPort = unused.serverPort();
    unused.close();
    VexaAgentBrowserBridge nobody(closedPort, folder.path());
    EXPECT_FALSE(await(nobody.checkHealth()).running);
}

TEST_F(AgentBrowserBridgeTest, LookupReturnsTheSnapshotAndReleasesTheAgent)
{
    const QString url = QStringLiteral("https://example.org/a");
    server.setReply("POST", "/api/agent/release", HttpReply::json(200, "{}"));

    // The open reply holds the compact text: no snapshot call.
    server.enqueue("POST", "/api/agent/open",
                   HttpReply::json(200, R"({"snapshot":{"compactText":"PAGE: A"}})"));
    EXPECT_EQ(await(bridge->ephemeralWebLookup(url, QStringLiteral("agent-1"))),
              QStringLiteral("PAGE: A"));
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(paths(), (QStringList{"POST /api/agent/open", "POST /api/agent/release"}));
    EXPECT_EQ(body(server.request(0)), (QJsonObject{{"agentId", "agent-1"},
                                                    {"url", url},
                                                    {"ephemeral", true},
                                                    {"snapshot", true},
                                                    {"tokenMode", "max"},
                                                    {"focus", false},
                                                    {"aiClient", "vexaomni"}}));
    EXPECT_EQ(body(server.request(1)),
              (QJsonObject{{"agentId", "agent-1"}, {"deleteProfile", true}}));

    const struct {
        QByteArray snapshot;
        QString result;
    } cases[] = {
        {R"({"compactText":"","text":"Plain text"})", QStringLiteral("Plain text")},
        {R"({"compactText":"Compact","text":"Plain"})", QStringLiteral("Compact")},
        {R"({})", QStringLiteral("Loaded https://example.org/a via VexaAgentBrowser.")},
    };
    for (const auto& c : cases) {
        const int before = server.requestCount();
        server.enqueue("POST", "/api/agent/open",
                       HttpReply::json(200, R"({"snapshot":{"compactText":""}})"));
        server.enqueue("POST", "/api/agent/snapshot", HttpReply::json(200, c.snapshot));
        EXPECT_EQ(await(bridge->ephemeralWebLookup(url, QStringLiteral("agent-2"))), c.result);
        ASSERT_TRUE(server.waitForRequests(before + 3));
        EXPECT_EQ(paths().mid(before),
                  (QStringList{"POST /api/agent/open", "POST /api/agent/snapshot",
                               "POST /api/agent/release"}));
        EXPECT_EQ(body(server.request(before + 1)),
                  (QJsonObject{{"agentId", "agent-2"}, {"format", "compact"}}));
    }

    // A failed snapshot is reported, and the agent is still released.
    int before = server.requestCount();
    server.enqueue("POST", "/api/agent/open", HttpReply::json(200, "{}"));
    server.enqueue("POST", "/api/agent/snapshot",
                   HttpReply::json(500, R"({"error":"Renderer crashed"})"));
    try {
        await(bridge->ephemeralWebLookup(url, QStringLiteral("agent-3")));
        ADD_FAILURE() << "the lookup succeeded";
    } catch (const VexaAgentBrowserError& error) {
        EXPECT_EQ(error.code(), 500);
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Renderer crashed"));
    }
    ASSERT_TRUE(server.waitForRequests(before + 3));
    EXPECT_EQ(paths().last(), QStringLiteral("POST /api/agent/release"));

    // A failed open sends no release (a later request on the same thread comes next).
    before = server.requestCount();
    server.enqueue("POST", "/api/agent/open", HttpReply::json(409, R"({"error":"Busy"})"));
    EXPECT_THROW(await(bridge->ephemeralWebLookup(url, QStringLiteral("agent-4"))),
                 VexaAgentBrowserError);
    server.enqueue("GET", "/api/health", HttpReply::json(200, R"({"ok":true})"));
    await(bridge->checkHealth());
    EXPECT_EQ(paths().mid(before), (QStringList{"POST /api/agent/open", "GET /api/health"}));

    // Only web addresses are looked up.
    before = server.requestCount();
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "not a url", "https://"}) {
        try {
            await(bridge->ephemeralWebLookup(QString::fromLatin1(bad), QStringLiteral("agent-5")));
            ADD_FAILURE() << bad << " was looked up";
        } catch (const VexaAgentBrowserError& error) {
            EXPECT_EQ(error.code(), 400) << bad;
        }
    }
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(AgentBrowserBridgeTest, OpenExternalLink)
{
    const QString url = QStringLiteral("http://example.org/b");

    // Not running: nothing but the health check.
    server.enqueue("GET", "/api/health", HttpReply::json(503, "{}"));
    EXPECT_FALSE(await(bridge->openExternalLink(url, QStringLiteral("agent"), true)));
    EXPECT_EQ(paths(), QStringList{"GET /api/health"});

    // Opened; a failing release does not change the answer.
    server.setReply("GET", "/api/health", HttpReply::json(200, R"({"ok":true})"));
    server.enqueue("POST", "/api/agent/open", HttpReply::json(200, "{}"));
    server.enqueue("POST", "/api/agent/release", HttpReply::json(500, "{}"));
    EXPECT_TRUE(await(bridge->openExternalLink(url, QStringLiteral("agent"), true)));
    EXPECT_EQ(paths().mid(1),
              (QStringList{"GET /api/health", "POST /api/agent/open", "POST /api/agent/release"}));
    EXPECT_EQ(body(server.request(2)),
              (QJsonObject{
                  {"agentId", "agent"}, {"url", url}, {"focus", true}, {"aiClient", "vexaomni"}}));
    EXPECT_EQ(body(server.request(3)), (QJsonObject{{"agentId", "agent"}}));

    // A failed open, a missing token and a non-web address all answer false.
    server.enqueue("POST", "/api/agent/open", HttpReply::json(500, "{}"));
    EXPECT_FALSE(await(bridge->openExternalLink(url, QStringLiteral("agent"), false)));
    writeToken("short");
    EXPECT_FALSE(await(bridge->openExternalLink(url, QStringLiteral("agent"), false)));
    writeToken(goodToken);
    const int before = server.requestCount();
    EXPECT_FALSE(await(bridge->openExternalLink(QStringLiteral("ftp://example.org/x"),
                                                QStringLiteral("agent"), false)));
    EXPECT_EQ(server.requestCount(), before);
}
