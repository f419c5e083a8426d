#include "Platform/DiskSwayScratchpad.h"

#include "VexaTestSupport.h"

#include <gtest/gtest.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtConcurrent>

using namespace Qt::StringLiterals;

namespace {

// sway's tree as GET_TREE gives it, cut to what matters: the scratchpad's own output and
// workspace, and a workspace the user is on; `hidden` lies in the scratchpad, `shown` on the
// workspace (a scratchpad window the user has shown lies there too).
QByteArray swayTree(const QString& hidden, const QString& shown)
{
    return uR"({"type": "root", "name": "root", "nodes": [
  {"type": "output", "name": "__i3", "nodes": [
    {"type": "workspace", "name": "__i3_scratch", "nodes": [], "floating_nodes": [%1]}]},
  {"type": "output", "name": "HEADLESS-1", "nodes": [
    {"type": "workspace", "name": "1", "nodes": [
      {"type": "con", "name": null, "nodes": [%2]}], "floating_nodes": []}]}]})"_s
        .arg(hidden, shown)
        .toUtf8();
}

QString window(qint64 pid, const QString& title)
{
    return uR"({"type": "floating_con", "name": "%1", "pid": %2, "app_id": "com.corvanton.vexadisk",
              "nodes": [], "floating_nodes": []})"_s.arg(title)
        .arg(pid);
}

} // namespace

// Only the app's own window, by its process and title, hidden in the scratchpad counts: not one
// the user has shown from it (on a workspace), another program's, or another window of the app.
TEST(DiskSwayScratchpad, OnlyTheAppsWindowHiddenInTheScratchpadIsHidden)
{
    const QString studio = u"VexaDisk — by CorvantOn"_s;
    const struct {
        const char* what;
        QByteArray tree;
        bool hidden;
    } cases[] = {
        {"hidden", swayTree(window(42, studio), {}), true},
        {"shown from the scratchpad", swayTree({}, window(42, studio)), false},
        {"another program's", swayTree(window(43, studio), window(42, studio)), false},
        {"another window of the app", swayTree(window(42, u"Open"_s), {}), false},
        {"no tree", "sway: not a tree", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiskSwayScratchpad::holdsHidden(c.tree, 42, studio), c.hidden) << c.what;
}

// The tree is asked for as sway's IPC has it (the magic, the length and type, GET_TREE = 4) and
// taken from its answer; a socket that answers nothing, or something else, gives none in time.
TEST(DiskSwayScratchpad, TheTreeIsAskedForOverSwaysSocket)
{
    vexa::test::coreApplication();
    const QByteArray tree = swayTree(window(42, u"Studio"_s), {});
    const auto message = [](quint32 type, const QByteArray& payload) {
        QByteArray bytes("i3-ipc");
        const quint32 numbers[2] = {quint32(payload.size()), type};
        bytes.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
        return bytes + payload;
    };
    const struct {
        const char* what;
        std::optional<QByteArray> answer; // none: the server reads and says nothing
        bool taken;
    } cases[] = {
        {"sway's answer", message(4, tree), true},
        {"the answer to another question", message(1, tree), false},
        {"no answer", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QLocalServer server;
        ASSERT_TRUE(server.listen(dir.filePath(u"sway-ipc.sock"_s)));
        QByteArray asked;
        QObject::connect(&server, &QLocalServer::newConnection, [&] {
            QLocalSocket* client = server.nextPendingConnection();
            QObject::connect(client, &QLocalSocket::readyRead, [&, client] {
                asked += client->readAll();
                if (asked.size() >= 14 && c.answer)
                    client->write(*c.answer);
            });
        });
        QFuture<std::optional<QByteArray>> answer = QtConcurrent::run(
            [path = server.fullServerName()] { return DiskSwayScratchpad::tree(path, 1000); });
        ASSERT_TRUE(vexa::test::processEventsUntil([&] { return answer.isFinished(); }, 10000));
        EXPECT_EQ(asked, message(4, {}));
        EXPECT_EQ(answer.result().has_value(), c.taken);
        if (c.taken)
            EXPECT_EQ(*answer.result(), tree);
    }
}
