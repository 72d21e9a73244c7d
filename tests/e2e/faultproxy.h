// A web server of the tests' own in front of nginx that breaks the requests it is told to
// break, in ways nginx cannot: error statuses, redirects, a body that stalls, drops, ends
// early or changes. Everything else passes through unchanged. It runs on threads of the
// test program, so a test sets a fault and starts the updater against it in one place.
#pragma once

#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <memory>

namespace e2etest {

enum class Fault {
    None,
    NotFound,      // 404
    ServerError,   // 500
    Redirect,      // 302 to the same file on nginx
    RedirectLoop,  // 302 to itself
    Stall,         // half the body, then nothing (the first request only: a retry gets it all)
    Drop,          // half the body, then the connection closes
    Truncate,      // a well-formed reply that carries only half the body
    FlipByte,      // the middle byte of the body flipped
    SwapBody,      // the body of another file (`FaultRule::swapPath`)
};

struct FaultRule {
    Fault fault = Fault::None;
    QRegularExpression path;  // the request paths it applies to
    QString swapPath;         // for SwapBody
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

private:
    struct State;
    std::shared_ptr<State> m_State;
};

} // namespace e2etest
