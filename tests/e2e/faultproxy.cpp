/*
 * Runs a loopback HTTP server whose acceptor thread gives each connection its own thread. That
 * thread reads the request head, fetches the same path from the upstream port over a fresh
 * HTTP/1.0 connection, and then relays that reply or breaks it as the current rule says. The rule,
 * the transfer list and the log path sit in one State behind a mutex. serve copies the rule under
 * that lock, so setRule can change it mid-test, and served counts broken replies atomically. port
 * and url only hold a real port after start, and stop ends the acceptor before joining the
 * connection threads.
 */
#include "faultproxy.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace e2etest {

namespace {

// A parsed upstream reply. The 502 default stands whenever nginx cannot be reached or its reply
// has no complete head, so the client then gets a 502 with an empty body.
struct Reply {
    int status = 502;
    QByteArray headers;  // the ones passed back, as header lines
    QByteArray body;
};

// What a client must see of nginx's answer to continue a download.
const QByteArray kRelayedHeaders[] = {"content-range", "etag", "last-modified", "accept-ranges"};
// What nginx must see of the client's request to answer a range.
const QByteArray kForwardedHeaders[] = {"range", "if-range"};

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a write to a closed
// client into an error instead of SIGPIPE, and any error or zero-byte send returns false.
bool sendAll(int fd, const QByteArray &bytes)
{
    qint64 sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// The request head up to its blank line; the updater sends no bodies.
QByteArray readHead(int fd)
{
    QByteArray head;
    char c;
    // Reads one byte at a time so nothing past the blank line is consumed. It stops at 64 KiB, on
    // close or on error, so a broken head comes back incomplete.
    while (!head.endsWith("\r\n\r\n") && head.size() < 65536 && ::recv(fd, &c, 1, 0) == 1)
        head += c;
    return head;
}

// The header lines of `head` (a request or a reply) whose names are in `names`.
template <size_t N>
QByteArray headerLines(const QByteArray &head, const QByteArray (&names)[N])
{
    QByteArray kept;
    for (const QByteArray &line : head.split('\n')) {
        // Names are compared trimmed and in lower case, so 'Range :' matches 'range'. A line
        // without a colon takes its whole text as the name and so never matches.
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        if (std::find(std::begin(names), std::end(names), name) != std::end(names))
            kept += line.trimmed() + "\r\n";
    }
    return kept;
}

Reply fetch(int upstreamPort, const QByteArray &path, const QByteArray &requestHeaders)
{
    Reply reply;
    const int fd = connectTo(upstreamPort);
    if (fd < 0)
        return reply;
    // HTTP/1.0 makes nginx close after its reply, so reading to end of stream below collects
    // exactly one response.
    sendAll(fd, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + requestHeaders + "\r\n");
    QByteArray all;
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        all.append(buffer, int(n));
    ::close(fd);
    const int end = all.indexOf("\r\n\r\n");
    // The second word of the status line is the code: 'HTTP/1.1 206 Partial Content' gives 206.
    const QList<QByteArray> status = all.left(all.indexOf("\r\n")).split(' ');
    if (end < 0 || status.size() < 2)
        return reply;
    reply.status = status[1].toInt();
    // Only the relayed headers survive. Content-Length and Connection are written anew by head for
    // whatever body actually goes out.
    reply.headers = headerLines(all.left(end), kRelayedHeaders);
    reply.body = all.mid(end + 4);
    return reply;
}

QByteArray head(int status, qint64 length, const QByteArray &extra = QByteArray())
{
    // Every reply, passed through or broken, uses the reason phrase 'Fault' and Connection: close,
    // since each connection carries one request.
    return "HTTP/1.1 " + QByteArray::number(status) + " Fault\r\nContent-Length: "
        + QByteArray::number(length) + "\r\nConnection: close\r\n" + extra + "\r\n";
}

} // namespace

struct FaultProxy::State {
    std::mutex mutex;
    FaultRule rule;
    std::atomic<bool> stopping{false};
    // Counts broken replies since the last setRule. The once faults read it so that only the first
    // matching request is broken.
    std::atomic<int> served{0};
    int listenFd = -1;
    int port = 0;
    int upstream = 0;
    std::thread acceptor;
    std::vector<std::thread> connections;
    QList<Transfer> transfers;
    QString logPath;

    void acceptLoop();
    void serve(int fd);
    void answer(int fd, const FaultRule &rule, bool hit, const QByteArray &path, Reply reply);
    void record(const QByteArray &path, int status, qint64 bytes);
    void waitForStop(int fd);
};

void FaultProxy::State::acceptLoop()
{
    while (!stopping) {
        pollfd p{listenFd, POLLIN, 0};
        // The 100 ms poll keeps accept from blocking, so the stopping flag is seen within a tenth
        // of a second and stop can join this thread.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex);
        // The socket is closed only after serve returns, which is after afterFault has run.
        connections.emplace_back(std::thread([this, fd] { serve(fd); ::close(fd); }));
    }
}

// A stalled reply holds its connection until the client gives up or the test ends.
void FaultProxy::State::waitForStop(int fd)
{
    char c;
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        // Returns only when the client closes in order (recv gives 0). Data from the client, or
        // silence, keeps the loop going until stop.
        if (::poll(&p, 1, 100) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) == 0)
            return;
    }
}

void FaultProxy::State::serve(int fd)
{
    const QByteArray requestHead = readHead(fd);
    const QList<QByteArray> request = requestHead.left(requestHead.indexOf("\r\n")).split(' ');
    if (request.size() < 2)
        return;
    const QByteArray path = request[1];
    FaultRule rule;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Copied under the lock so a setRule from the test thread cannot change the rule halfway
        // through this request.
        rule = this->rule;
    }
    const bool matches = rule.fault != Fault::None && rule.path.match(QString::fromUtf8(path)).hasMatch();
    const bool once = rule.fault == Fault::Stall || rule.fault == Fault::DropOnce;
    // With Stall or DropOnce, a match after the first broken reply passes through. served counts
    // from setRule, so setting the rule again rearms it.
    const bool hit = matches && !(once && served > 0);
    // ignoreRanges drops Range and If-Range for every matching path, even one that passes through,
    // so nginx answers with the whole body.
    const QByteArray forwarded = matches && rule.ignoreRanges ? QByteArray() : headerLines(requestHead, kForwardedHeaders);
    answer(fd, rule, hit, path, fetch(upstream, path, forwarded));
    if (hit && rule.afterFault)
        rule.afterFault();
}

void FaultProxy::State::answer(int fd, const FaultRule &rule, bool hit, const QByteArray &path, Reply reply)
{
    if (!hit) {
        sendAll(fd, head(reply.status, reply.body.size(), reply.headers) + reply.body);
        record(path, reply.status, reply.body.size());
        return;
    }
    ++served;
    // Half rounds down: a 10-byte body sends 5 bytes, a 7-byte one 3.
    const QByteArray half = reply.body.left(reply.body.size() / 2);
    const QByteArray self = "http://127.0.0.1:" + QByteArray::number(port) + path;
    const QByteArray nginx = "http://127.0.0.1:" + QByteArray::number(upstream) + path;
    QByteArray sent;
    int status = reply.status;
    switch (rule.fault) {
    case Fault::NotFound:
        status = 404;
        sendAll(fd, head(status, 9) + (sent = "not found"));
        break;
    case Fault::Forbidden:
        status = 403;
        sendAll(fd, head(status, 9) + (sent = "forbidden"));
        break;
    case Fault::ServerError:
        status = 500;
        sendAll(fd, head(status, 5) + (sent = "error"));
        break;
    case Fault::Redirect:
        status = 302;
        sendAll(fd, head(status, 0, "Location: " + nginx + "\r\n"));
        break;
    case Fault::RedirectLoop:
        status = 302;
        sendAll(fd, head(status, 0, "Location: " + self + "\r\n"));
        break;
    case Fault::Stall:
    case Fault::StallAlways:
        sendAll(fd, head(status, reply.body.size(), reply.headers) + (sent = half));
        waitForStop(fd);
        break;
    case Fault::Drop:
    case Fault::DropOnce:
        // Claims the full Content-Length but sends half, and the connection closes when serve
        // returns. The client then sees a short read, for example 5 of 10 bytes.
        sendAll(fd, head(status, reply.body.size(), reply.headers) + (sent = half));
        break;
    case Fault::Truncate:
        // Unlike Drop, Content-Length matches the half, so the reply is complete at the HTTP level
        // and only the content is short.
        sendAll(fd, head(status, half.size(), reply.headers) + (sent = half));
        break;
    case Fault::FlipByte:
        if (!reply.body.isEmpty())
            reply.body[reply.body.size() / 2] = char(reply.body[reply.body.size() / 2] ^ 0x01);
        sendAll(fd, head(status, reply.body.size(), reply.headers) + (sent = reply.body));
        break;
    case Fault::SwapBody: {
        // The other file is fetched whole, without the client's range headers. Its status and
        // length replace the original's, and no validators are relayed.
        const Reply other = fetch(upstream, rule.swapPath.toUtf8(), QByteArray());
        status = other.status;
        sendAll(fd, head(status, other.body.size()) + (sent = other.body));
        break;
    }
    case Fault::None:
        break;
    }
    // Logs the body bytes actually written, which is zero for redirects.
    record(path, status, sent.size());
}

void FaultProxy::State::record(const QByteArray &path, int status, qint64 bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The list grows for the life of the proxy. The log file is reopened in append mode for each
    // reply, and a failed open skips only the file line.
    transfers << Transfer{QString::fromUtf8(path), status, bytes};
    if (logPath.isEmpty())
        return;
    QFile log(logPath);
    if (log.open(QIODevice::Append))
        log.write(path + ' ' + QByteArray::number(status) + ' ' + QByteArray::number(bytes) + '\n');
}

FaultProxy::FaultProxy() : m_State(std::make_shared<State>()) {}

FaultProxy::~FaultProxy()
{
    stop();
}

bool FaultProxy::start(int upstreamPort, QString &error)
{
    State &s = *m_State;
    s.upstream = upstreamPort;
    s.listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The zeroed address leaves port 0, so bind picks a free port and getsockname reads it back.
    if (s.listenFd < 0 || ::bind(s.listenFd, reinterpret_cast<sockaddr *>(&address), size) != 0
        || ::listen(s.listenFd, 64) != 0
        || ::getsockname(s.listenFd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        error = QStringLiteral("the fault proxy cannot listen");
        return false;
    }
    s.port = ntohs(address.sin_port);
    // Captures the State by reference. It stays valid because m_State owns it, and stop joins this
    // thread before the proxy is destroyed.
    s.acceptor = std::thread([&s] { s.acceptLoop(); });
    return true;
}

void FaultProxy::stop()
{
    State &s = *m_State;
    // A proxy that was never started, or is already stopped, has no socket, so stop and the
    // destructor's later call do nothing.
    if (s.listenFd < 0)
        return;
    s.stopping = true;
    // The acceptor is joined before the threads are taken, so no new connection thread can be
    // added after the swap.
    s.acceptor.join();
    ::close(s.listenFd);
    s.listenFd = -1;
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Joining happens outside the lock, because connection threads take the same mutex in
        // serve and record and would otherwise deadlock.
        connections.swap(s.connections);
    }
    for (std::thread &t : connections)
        t.join();
}

void FaultProxy::setRule(const FaultRule &rule)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->rule = rule;
    // Resetting served rearms the once faults and restarts faultsServed for the new rule.
    m_State->served = 0;
}

int FaultProxy::port() const
{
    return m_State->port;
}

QString FaultProxy::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_State->port).arg(path);
}

int FaultProxy::faultsServed() const
{
    return m_State->served;
}

QList<Transfer> FaultProxy::transfers() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->transfers;
}

void FaultProxy::logTo(const QString &path)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->logPath = path;
}

} // namespace e2etest
