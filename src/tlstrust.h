// Which certificates the updater trusts over https, and what it says when it refuses one.
//
// Qt's TLS backend on Debian reads the system's CA folders only and ignores the variables
// OpenSSL's own tools honour (SSL_CERT_FILE, SSL_CERT_DIR), so an administrator's CA, or a
// test's, could not be added without building it into the program. The updater reads them
// itself, once, before its first request. A refused certificate ends a download with Qt's
// bare "SSL handshake failed"; the reasons go to the run log, where support looks.
#pragma once

class QNetworkAccessManager;

class TlsTrust
{
public:
    // Adds the certificates of the PEM file SSL_CERT_FILE and of the folders in SSL_CERT_DIR
    // (separated by ":") to the system's for every later request. Call before any request.
    static void addCertificatesFromEnvironment();

    // Logs each reason a server's certificate is refused on `manager`'s requests.
    static void logRefusals(QNetworkAccessManager *manager);
};
