// A web server that answers each request with the bytes given for its Range header, sent in
// one write from a thread of its own, and then closes the connection in order. It shows what
// the scripted server on the test's own thread cannot: a client that finds a reply's head,
// part of its body and the end of the connection together, as from a server elsewhere that
// gives up on a reply. Replies go by the request, not by their order, because the network
// library sends a request again by itself when a connection closes before it read the reply.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QUrl>

#include <thread>

namespace dltest {

class RawReplyServer
{
public:
    // `replies` by the requests' Range values ("" for none); other requests are closed
    // unanswered.
    explicit RawReplyServer(const QMap<QByteArray, QByteArray> &replies);
    ~RawReplyServer();
    RawReplyServer(const RawReplyServer &) = delete;
    RawReplyServer &operator=(const RawReplyServer &) = delete;

    bool isListening() const { return m_ListenFd >= 0; }
    QUrl url(const QString &path) const;
    // The Range of every request so far ("" for none), in order.
    QList<QByteArray> ranges() const;

    // A reply head with `headers` (one "Name: value" each) and Connection: close.
    static QByteArray head(int status, const QList<QByteArray> &headers);

private:
    void serve();

    const QMap<QByteArray, QByteArray> m_Replies;
    int m_ListenFd = -1;
    quint16 m_Port = 0;
    mutable QMutex m_Mutex;
    QList<QByteArray> m_Ranges;
    std::thread m_Thread;
};

} // namespace dltest
