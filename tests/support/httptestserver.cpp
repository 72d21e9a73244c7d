/*
 * A scripted HTTP server that runs on the Qt event loop. onNewConnection gives each accepted
 * socket a Connection buffer. onReadyRead collects bytes until parseRequest finds a complete head
 * and body, then logs the request and takes the path's next scripted reply. answerRange cuts that
 * reply down to a requested range, and a timer sends it after its delay. sendReply writes the
 * head, and sendBodyFrom writes the body in timed pieces and ends the connection as the reply's
 * cut asks. QPointer guards drop a pending step when the socket is deleted in the meantime.
 */
#include "support/httptestserver.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace vxtest {

namespace {

// Requests larger than this are a broken client, not something a test wants served.
const int kMaxRequestBytes = 1 << 20;

// Status codes not listed here get the generic phrase "Status"; the number sent is still the
// scripted one.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 416: return "Range Not Satisfiable";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Returns the first match, so a header that is present with an empty value looks the same as one
// that is absent.
QByteArray headerValue(const HttpHeaders &headers, const QByteArray &name)
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

// One range, "bytes=FIRST-" or "bytes=FIRST-LAST", of a scripted whole body.
HttpReply answerRange(const HttpRequest &request, const HttpReply &whole)
{
    const QByteArray range = request.header("Range");
    // Only a plain 200 is ever cut into a range. Error replies and replies that ignore ranges go
    // out unchanged.
    if (whole.status != 200 || whole.ignoresRanges || !range.startsWith("bytes="))
        return whole;
    const QByteArray ifRange = request.header("If-Range");
    // When If-Range names neither the reply's ETag nor its Last-Modified, the client's copy is
    // stale, so the whole body is sent.
    if (!ifRange.isEmpty() && ifRange != headerValue(whole.headers, "ETag")
        && ifRange != headerValue(whole.headers, "Last-Modified"))
        return whole;
    const QByteArray bounds = range.mid(6);
    const int dash = bounds.indexOf('-');
    bool firstOk = false;
    const qint64 first = bounds.left(dash).toLongLong(&firstOk);
    // A suffix range such as "bytes=-500" has an empty FIRST, which fails to parse, so the whole
    // body is returned.
    if (dash < 0 || !firstOk)
        return whole;
    const qint64 size = whole.body.size();
    HttpReply part = whole;
    if (first >= size) {
        part.status = 416;
        part.body.clear();
        part.cut = HttpReply::Cut::None;
        part.headers.append({"Content-Range", "bytes */" + QByteArray::number(size)});
        return part;
    }
    const QByteArray lastText = bounds.mid(dash + 1);
    // LAST is clamped to the body: with a 10-byte body, "bytes=4-99" gives last 9, a 6-byte part
    // and "Content-Range: bytes 4-9/10".
    const qint64 last = lastText.isEmpty() ? size - 1 : qMin(size - 1, lastText.toLongLong());
    part.status = 206;
    part.body = whole.body.mid(int(first), int(last - first + 1));
    part.headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-'
                                              + QByteArray::number(last) + '/'
                                              + QByteArray::number(size)});
    return part;
}

} // namespace

// Per-socket state. The buffer gathers bytes until one complete request is there, and answered
// makes any later bytes be discarded.
struct HttpTestServer::Connection {
    QByteArray buffer;
    bool answered = false;
};

HttpReply HttpReply::ok(const QByteArray &body)
{
    HttpReply r;
    r.body = body;
    return r;
}

HttpReply HttpReply::withStatus(int status, const QByteArray &body)
{
    HttpReply r;
    r.status = status;
    r.body = body;
    return r;
}

QByteArray HttpRequest::header(const QByteArray &name) const
{
    return headerValue(headers, name);
}

HttpTestServer::HttpTestServer(QObject *parent)
    : QObject(parent)
    , m_Server(new QTcpServer(this))
{
    connect(m_Server, &QTcpServer::newConnection, this, &HttpTestServer::onNewConnection);
    // Port 0 lets the system choose a free port; whether listening worked is reported by
    // isListening().
    m_Server->listen(QHostAddress::LocalHost, 0);
}

HttpTestServer::~HttpTestServer()
{
    // Only the Connection records are deleted here. The sockets are children of m_Server, which is
    // a child of this object.
    qDeleteAll(m_Connections);
}

bool HttpTestServer::isListening() const
{
    return m_Server->isListening();
}

quint16 HttpTestServer::port() const
{
    return m_Server->serverPort();
}

QUrl HttpTestServer::url(const QString &path) const
{
    // The path is appended as given, with no slash inserted between the port and the path.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void HttpTestServer::setReply(const QString &path, const HttpReply &reply)
{
    // A one-element list, which takeReply never removes, so this reply answers every later request
    // of the path.
    m_Replies[path] = {reply};
}

void HttpTestServer::addReply(const QString &path, const HttpReply &reply)
{
    m_Replies[path].append(reply);
}

QList<HttpRequest> HttpTestServer::requests() const
{
    return m_Requests;
}

int HttpTestServer::requestCount(const QString &path) const
{
    int n = 0;
    // Matches the decoded path, so requests that differ only in their query count together.
    for (const auto &r : m_Requests)
        n += r.path == path ? 1 : 0;
    return n;
}

void HttpTestServer::clearRequests()
{
    m_Requests.clear();
}

void HttpTestServer::close()
{
    m_Server->close();
}

void HttpTestServer::onNewConnection()
{
    // Drains every pending connection, since one signal can stand for several.
    while (QTcpSocket *socket = m_Server->nextPendingConnection()) {
        m_Connections.insert(socket, new Connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // deleteLater, not delete: this runs inside the socket's own disconnected signal.
            delete m_Connections.take(socket);
            socket->deleteLater();
        });
    }
}

void HttpTestServer::onReadyRead(QTcpSocket *socket)
{
    Connection *connection = m_Connections.value(socket);
    if (!connection || connection->answered) {
        socket->readAll();
        return;
    }
    connection->buffer += socket->readAll();
    // The connection is aborted without a reply once the buffer passes the 1 MiB limit.
    if (connection->buffer.size() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    if (!parseRequest(*connection))
        return;
    connection->answered = true;
    // parseRequest has just appended this request, so it is the last one in the log.
    const HttpRequest &request = m_Requests.last();
    // The signal is emitted before the reply is taken, so a slot connected on this thread can
    // still change the reply for this very request.
    emit requestReceived(request);
    const HttpReply reply = answerRange(request, takeReply(request.path));
    QPointer<QTcpSocket> guard(socket);
    // Even a delay of 0 sends the reply through the event loop. The guard skips sending if the
    // socket was deleted during the wait.
    QTimer::singleShot(reply.delayMs, this, [this, guard, reply] {
        if (guard)
            sendReply(guard, reply);
    });
}

// Appends the request to the log once it is complete; false while more bytes are needed.
bool HttpTestServer::parseRequest(Connection &connection)
{
    const int headEnd = connection.buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    // Lines are split on '\n' and trimmed, which removes the '\r' of each CRLF.
    const QList<QByteArray> lines = connection.buffer.left(headEnd).split('\n');
    HttpRequest request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    // The query is dropped here, so replies are looked up by the decoded path alone.
    request.path = QUrl::fromEncoded(request.target).path();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Lines without a colon, or with nothing before it, are skipped.
        if (colon > 0)
            request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    // A missing or non-numeric Content-Length gives 0, so no body is expected.
    const int bodyLength = request.header("Content-Length").toInt();
    // For example, a head ending at index 100 with a Content-Length of 5 needs 109 bytes: the
    // head, 4 for the blank line and 5 of body.
    if (connection.buffer.size() < headEnd + 4 + bodyLength)
        return false;
    request.body = connection.buffer.mid(headEnd + 4, bodyLength);
    m_Requests.append(request);
    return true;
}

HttpReply HttpTestServer::takeReply(const QString &path)
{
    auto it = m_Replies.find(path);
    // An unscripted path, or one whose list is empty, gets 404 with the body "not found\n".
    if (it == m_Replies.end() || it->isEmpty())
        return HttpReply::withStatus(404, "not found\n");
    // Queued replies are used in order and the last is kept: adding A then B answers A, B, B, B
    // and so on.
    return it->size() > 1 ? it->takeFirst() : it->first();
}

void HttpTestServer::sendReply(QTcpSocket *socket, const HttpReply &reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    // Content-Length is computed only when the script does not give one. It counts the whole body,
    // so a cut reply announces more bytes than it delivers.
    if (headerValue(reply.headers, "Content-Length").isEmpty())
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    // One reply per connection, which makes each logged request a separate connection.
    head += "Connection: close\r\n";
    for (const auto &h : reply.headers)
        head += h.first + ": " + h.second + "\r\n";
    head += "\r\n";
    socket->write(head);
    sendBodyFrom(socket, reply, 0);
}

// Sends the body from `offset` on, a piece at a time when the reply trickles, and ends the
// transfer the way the reply asks: closed when complete, silent or dropped at the cut.
void HttpTestServer::sendBodyFrom(QTcpSocket *socket, const HttpReply &reply, int offset)
{
    // For example, a 10-byte body cut after 6 sends only 6 bytes; a cutAfter beyond the body is
    // clamped to the body size.
    const int end = reply.cut == HttpReply::Cut::None ? reply.body.size()
                                                      : qMin(reply.cutAfter, reply.body.size());
    // With chunkSize 0 everything left goes in one write. With chunkSize 4, a 10-byte body goes as
    // 4, 4 and 2 bytes, with chunkDelayMs between the pieces.
    const int piece = reply.chunkSize > 0 ? reply.chunkSize : end - offset;
    const int n = qMin(piece, end - offset);
    // Nothing is written for an empty body or a cut at 0, but the transfer still ends according to
    // the cut below.
    if (n > 0)
        socket->write(reply.body.constData() + offset, n);
    offset += n;
    if (offset < end) {
        QPointer<QTcpSocket> guard(socket);
        // Each step captures the reply and the next offset by value, so later changes to the
        // script do not affect a transfer in progress.
        QTimer::singleShot(reply.chunkDelayMs, this, [this, guard, reply, offset] {
            if (guard)
                sendBodyFrom(guard, reply, offset);
        });
        return;
    }
    switch (reply.cut) {
    case HttpReply::Cut::Stall:
        // The connection stays open and silent until the client gives up.
        socket->flush();
        break;
    case HttpReply::Cut::Drop:
        socket->flush();
        // An abort resets the connection instead of closing it in an orderly way.
        socket->abort();
        break;
    case HttpReply::Cut::None:
        // Closes gracefully once the written bytes have been sent.
        socket->disconnectFromHost();
        break;
    }
}

} // namespace vxtest
