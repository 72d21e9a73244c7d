// The fault proxy as a program, for measurements outside the test programs (bench/e2e):
// it forwards to nginx on a loopback port and breaks off the first reply to a path it is
// given at half, as a flaky line would, logging what each client got as nginx logs it.
#include "faultproxy.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

using namespace e2etest;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Forwards to nginx on 127.0.0.1:UPSTREAM and drops the first reply to a path\n"
        "matching DROP at half its body. Prints the port it listens on, then serves until\n"
        "it is terminated. Exit codes: 0 terminated, 1 cannot listen, 2 usage error.");
    parser.addHelpOption();
    const QCommandLineOption upstream("upstream", "nginx's port.", "UPSTREAM");
    const QCommandLineOption drop("drop-once", "Paths to break off once (a regular expression).", "DROP");
    const QCommandLineOption log("log", "Appends every reply to FILE: path, status, body bytes sent.", "FILE");
    parser.addOptions({upstream, drop, log});
    parser.process(app);
    bool portOk = false;
    const int port = parser.value(upstream).toInt(&portOk);
    if (!portOk || !parser.isSet(drop) || !parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 2;
    }

    // Blocked before the proxy's threads start, so that they inherit it and the signal
    // waits for sigwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    FaultProxy proxy;
    QString error;
    if (!proxy.start(port, error)) {
        std::fprintf(stderr, "vx_faultproxy: %s\n", qPrintable(error));
        return 1;
    }
    if (parser.isSet(log))
        proxy.logTo(parser.value(log));
    proxy.setRule({Fault::DropOnce, QRegularExpression(parser.value(drop)), QString()});
    std::printf("%d\n", proxy.port());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    proxy.stop();
    return 0;
}
