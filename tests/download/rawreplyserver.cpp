/*
 * A loopback HTTP server, on a port the system picks, that answers each connection from a fixed
 * map keyed by the request's Range value. The constructor binds and listens, then starts a thread
 * running serve(). That thread accepts one connection at a time, reads its head, records the Range
 * under the mutex, sends the mapped bytes if there are any and closes the connection. The
 * destructor shuts the listening socket so that accept() fails, then joins the thread; ranges()
 * may be called from the test's thread meanwhile.
 */
#include "rawreplyserver.h"

#include <QMutexLocker>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dltest {

namespace {

// Reads up to the end of the request head; the requests of a download carry no body.
QByteArray readHead(int fd)
{
    QByteArray head;
    char buffer[4096];
    // Stops once the blank line ending the head has arrived, or on end of stream or a read error,
    // and returns whatever came in.
    while (!head.contains("\r\n\r\n")) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        head.append(buffer, int(n));
    }
    return head;
}

QByteArray rangeOf(const QByteArray &head)
{
    // Matching with the preceding CRLF skips the request line and is case-sensitive: "GET /
    // HTTP/1.1\r\nRange: bytes=5-\r\n\r\n" gives "bytes=5-". Without the field the result is
    // empty, which finds the "" reply.
    const QByteArray field = "\r\nRange: ";
    const int at = head.indexOf(field);
    if (at < 0)
        return QByteArray();
    const int start = at + field.size();
    return head.mid(start, head.indexOf("\r\n", start) - start);
}

void sendAll(int fd, const QByteArray &bytes)
{
    for (qint64 sent = 0; sent < bytes.size();) {
        // MSG_NOSIGNAL keeps a client that closed early from raising SIGPIPE in the test process;
        // a short send resumes where it stopped, and an error drops the rest.
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

} // namespace

RawReplyServer::RawReplyServer(const QMap<QByteArray, QByteArray> &replies)
    : m_Replies(replies)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port lets the kernel choose one, which getsockname reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        // On any failure m_ListenFd stays -1, no thread starts, and the destructor does nothing.
        if (fd >= 0)
            ::close(fd);
        return;
    }
    m_ListenFd = fd;
    m_Port = ntohs(address.sin_port);
    m_Thread = std::thread([this] { serve(); });
}

RawReplyServer::~RawReplyServer()
{
    if (m_ListenFd < 0)
        return;
    // Wakes the accept() the thread waits in.
    ::shutdown(m_ListenFd, SHUT_RDWR);
    // The socket is closed only after the join, so serve() never calls accept on a closed
    // descriptor.
    m_Thread.join();
    ::close(m_ListenFd);
}

QUrl RawReplyServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_Port).arg(path));
}

QList<QByteArray> RawReplyServer::ranges() const
{
    QMutexLocker lock(&m_Mutex);
    return m_Ranges;
}

QByteArray RawReplyServer::head(int status, const QList<QByteArray> &headers)
{
    // Any status other than 206 gets the phrase "OK".
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + (status == 206 ? " Partial Content" : " OK") + "\r\n";
    for (const QByteArray &header : headers)
        text += header + "\r\n";
    return text + "Connection: close\r\n\r\n";
}

void RawReplyServer::serve()
{
    for (;;) {
        int fd;
        do {
            // Retries after EINTR; any other failure, such as the one shutdown causes, ends the
            // thread.
            fd = ::accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return;
        const QByteArray range = rangeOf(readHead(fd));
        {
            QMutexLocker lock(&m_Mutex);
            m_Ranges << range;
        }
        // A Range with no mapped reply gets its connection closed unanswered.
        if (m_Replies.contains(range))
            sendAll(fd, m_Replies.value(range));
        ::close(fd);
    }
}

} // namespace dltest
