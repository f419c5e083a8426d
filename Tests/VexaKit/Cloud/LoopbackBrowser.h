#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// Plays the browser against the loopback sign-in listener with a plain socket.
namespace loopback_test {

// A connection to 127.0.0.1:port; -1 when it cannot be made.
inline int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

inline void sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

// Everything the other side writes until it closes (or 20 s pass).
inline QByteArray readToEnd(int fd)
{
    QByteArray all;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return all;
        all.append(buffer, n);
    }
}

// Sends a GET of `target` and returns the open connection.
inline int request(quint16 port, const QByteArray& target)
{
    const int fd = connectTo(port);
    if (fd >= 0)
        sendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n");
    return fd;
}

// GET of `target`, then the whole answer.
inline QByteArray visit(quint16 port, const QByteArray& target)
{
    const int fd = request(port, target);
    if (fd < 0)
        return "no connection";
    const QByteArray answer = readToEnd(fd);
    ::close(fd);
    return answer;
}

// The port of a connect address's redirect_uri, and its state.
inline quint16 redirectPort(const QUrl& connect)
{
    return quint16(
        QUrl(QUrlQuery(connect).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded))
            .port());
}

inline QByteArray stateOf(const QUrl& connect)
{
    return QUrlQuery(connect).queryItemValue(QStringLiteral("state"), QUrl::FullyEncoded).toUtf8();
}

} // namespace loopback_test
