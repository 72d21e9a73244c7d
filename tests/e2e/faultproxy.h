// A web server of the tests' own in front of nginx that breaks the requests it is told to
// break, in ways nginx cannot: error statuses, redirects, a body that stalls, drops, ends
// early or changes, a server without ranges. Everything else passes through unchanged,
// range requests included (Range and If-Range go to nginx, its Content-Range and
// validators come back). It runs on threads of the test program, so a test sets a fault and
// starts the updater against it in one place; bench/e2e runs it as a program of its own.
#pragma once

#include "nginxserver.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace e2etest {

enum class Fault {
    None,
    NotFound,      // 404
    Forbidden,     // 403, as a proxy that blocks a file answers
    ServerError,   // 500
    Redirect,      // 302 to the same file on nginx
    RedirectLoop,  // 302 to itself
    Stall,         // half the body, then nothing (the first request only: a retry gets it all)
    StallAlways,   // the same on every request
    Drop,          // half the body, then the connection closes
    DropOnce,      // the same, the first request only: the retry gets the rest
    Truncate,      // a well-formed reply that carries only half the body
    FlipByte,      // the middle byte of the body flipped
    SwapBody,      // the body of another file (`FaultRule::swapPath`)
};

struct FaultRule {
    Fault fault = Fault::None;
    QRegularExpression path;  // the request paths it applies to
    QString swapPath;         // for SwapBody
    bool ignoreRanges = false;  // these paths are served whole, whatever range is asked for
    // Runs once a broken reply has gone out, before its connection closes: what a test
    // changes here is there when the client tries again.
    std::function<void()> afterFault = {};
};

class FaultProxy
{
public:
    FaultProxy();
    ~FaultProxy();

    // Listens on a free loopback port and forwards to nginx on `upstreamPort`.
    bool start(int upstreamPort, QString &error);
    void stop();
    void setRule(const FaultRule &rule);

    int port() const;
    QString url(const QString &path) const;
    // How many requests the rule has broken so far.
    int faultsServed() const;
    // Every reply so far, with the body bytes that went out to the client, oldest first.
    QList<Transfer> transfers() const;
    // Appends each reply to `path` as nginx's access log does: path, status, body bytes.
    void logTo(const QString &path);

private:
    struct State;
    std::shared_ptr<State> m_State;
};

} // namespace e2etest
