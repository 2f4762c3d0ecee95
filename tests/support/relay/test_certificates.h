#pragma once

// A certificate authority and a server certificate for 127.0.0.1, made fresh for each test
// run, so that the relay stand-in speaks real TLS that only the test trusts.

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

namespace ostrel::test {

struct TestCertificates {
    QSslCertificate ca;
    QSslCertificate leaf;  // signed by `ca`; subject alternative names 127.0.0.1 and localhost
    QSslKey leafKey;
};

TestCertificates makeTestCertificates();

// What a test HTTPS server on loopback presents: the leaf and its key; clients are not asked
// for certificates.
QSslConfiguration serverConfiguration(const TestCertificates& certificates);

}  // namespace ostrel::test
