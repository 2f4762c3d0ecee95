#pragma once

// A small HTTPS server on loopback for the updater's tests: a CA and a leaf certificate for
// 127.0.0.1 made at test time with openssl, and fixed answers per path. An answer can stop
// sending part-way and hold the connection open, as a stalled server does.

#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>
#include <memory>

#include "support/test_support.h"

class QSslServer;
class QSslSocket;

namespace ostrel::test {

struct TestCertificates {
    QSslCertificate authority;
    QSslCertificate leaf;
    QSslKey leafKey;
    // Made once per test binary, in a folder that lives as long as the process.
    static const TestCertificates& shared();
};

struct HttpAnswer {
    int status = 200;
    QByteArray body;
    // Bytes of the body to send before going silent (with the connection held open); -1
    // sends it all.
    qint64 stallAfter = -1;
};

class HttpsFixture : public QObject {
    Q_OBJECT

public:
    HttpsFixture();
    ~HttpsFixture() override;

    QUrl url(const QString& path) const;
    void answer(const QString& path, HttpAnswer answer);
    // Forgets every answer: all paths are 404 again.
    void clear() { answers_.clear(); }
    // Requests seen for `path` so far.
    int hits(const QString& path) const { return hits_.value(path); }
    int totalHits() const;

private:
    void serve(QSslSocket* socket);

    std::unique_ptr<QSslServer> server_;
    QMap<QString, HttpAnswer> answers_;
    QMap<QString, int> hits_;
};

// An Ed25519 key pair made with openssl: the PEM file ostrel-tool signs with and the public
// key as the app's trusted key list holds it.
struct ReleaseKey {
    QString pemPath;
    QString publicBase64;
    static ReleaseKey make(const TempDir& dir, const QString& name);
};

// `manifest` signed with ostrel-tool sign-manifest: the text of the .sig file it writes.
QByteArray signWithTool(const ReleaseKey& key, const QByteArray& manifest, const TempDir& dir);

}  // namespace ostrel::test
