/*
 * Asks sway over its IPC socket for the tree of windows and tells whether a process's window with
 * a given title lies in the scratchpad. The path from socketPath() goes to tree(), which fetches
 * the raw JSON in one blocking exchange on a connection of its own; holdsHidden() then searches
 * that text without touching the socket. No state is kept between calls.
 */
#include "Platform/DiskSwayScratchpad.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QtEndian>

namespace DiskSwayScratchpad {

namespace {

// The i3 IPC protocol sway speaks: the magic, the payload's length and the message's type (both
// 32-bit, in the machine's byte order), then the payload.
const QByteArray magic = QByteArrayLiteral("i3-ipc");
constexpr quint32 getTree = 4;
constexpr qsizetype headerSize = 6 + 4 + 4;
// More than any tree of windows sway sends: an answer that claims more is none.
constexpr quint32 largestAnswer = 64 * 1024 * 1024;

const QString scratchWorkspace = QStringLiteral("__i3_scratch");

// Appends to `into` until it holds `size` bytes; a size of 0 succeeds at once. On failure `into`
// may hold part of the data.
bool readExactly(QLocalSocket& socket, QByteArray& into, qsizetype size,
                 const QDeadlineTimer& deadline)
{
    while (into.size() < size) {
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        if (deadline.hasExpired() && socket.bytesAvailable() == 0)
            return false;
        // Takes only what is missing, so that reading the header leaves payload bytes in the
        // socket for the next call.
        into += socket.read(size - into.size());
    }
    return true;
}

bool holds(const QJsonObject& node, qint64 pid, const QString& title, bool inScratch)
{
    // Passed down the recursion, so a window nested in containers below the scratch workspace
    // counts too.
    const bool scratch =
        inScratch || (node.value(QLatin1String("type")).toString() == QLatin1String("workspace") &&
                      node.value(QLatin1String("name")).toString() == scratchWorkspace);
    // A node without a pid reads as -1, which matches no real process.
    if (scratch && node.value(QLatin1String("pid")).toInteger(-1) == pid &&
        node.value(QLatin1String("name")).toString() == title)
        return true;
    for (const char* key : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(key)).toArray())
            if (holds(child.toObject(), pid, title, scratch))
                return true;
    return false;
}

} // namespace

QString socketPath()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return {};
    return qEnvironmentVariable("SWAYSOCK");
}

std::optional<QByteArray> tree(const QString& socket, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket ipc;
    ipc.connectToServer(socket);
    if (!ipc.waitForConnected(timeoutMs))
        return std::nullopt;
    QByteArray request = magic;
    quint32 numbers[2] = {0, getTree};
    request.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
    ipc.write(request);
    while (ipc.bytesToWrite() > 0)
        if (!ipc.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
            return std::nullopt;
    QByteArray header;
    if (!readExactly(ipc, header, headerSize, deadline) || !header.startsWith(magic))
        return std::nullopt;
    // The length lies at offset 6 and the type at offset 10, neither aligned for a 32-bit read.
    const quint32 length = qFromUnaligned<quint32>(header.constData() + magic.size());
    const quint32 type = qFromUnaligned<quint32>(header.constData() + magic.size() + 4);
    if (type != getTree || length > largestAnswer)
        return std::nullopt;
    QByteArray answer;
    if (!readExactly(ipc, answer, qsizetype(length), deadline))
        return std::nullopt;
    return answer;
}

bool holdsHidden(const QByteArray& tree, qint64 pid, const QString& title)
{
    // Text that does not parse gives an empty object, and so false.
    return holds(QJsonDocument::fromJson(tree).object(), pid, title, false);
}

} // namespace DiskSwayScratchpad
