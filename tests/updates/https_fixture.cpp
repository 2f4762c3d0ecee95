/*
 * Makes a throwaway certificate authority and a leaf certificate with openssl and serves canned
 * answers over TLS with them. The certificates are made on the first use of shared() and then
 * serve each later fixture in the process. A request's path picks its answer from answers_ and
 * raises its count in hits_, both inside the Qt event loop, so a test has to keep that loop
 * running while it waits. The remaining code makes Ed25519 keys and signs manifests by running
 * external tools on files in the caller's folder.
 */
#include "updates/https_fixture.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QFile>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>

#include "ostrel_core/bytes.h"
#include "support/run_process.h"

namespace ostrel::test {

namespace {

// ASSERT_EQ leaves just this function, so makeCertificates runs on after a failed step and its
// later steps add failures of their own. The folder is used for the message alone.
void mustRun(const QStringList& arguments, const QString& in) {
    const ProcessResult result = runProcess(QStringLiteral("openssl"), arguments);
    ASSERT_EQ(result.exitCode, 0) << arguments.join(u' ').toStdString() << ": "
                                  << result.err.toStdString() << " in " << in.toStdString();
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

TestCertificates makeCertificates(const QString& dir) {
    const auto at = [&](const char* name) { return dir + u'/' + QString::fromLatin1(name); };
    // -nodes writes the private keys unencrypted, so neither openssl nor QSslKey needs a
    // passphrase for them.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    mustRun(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                QStringList{QStringLiteral("-keyout"), at("ca.key"), QStringLiteral("-out"), at("ca.crt"),
                            QStringLiteral("-subj"), QStringLiteral("/CN=Ostrel Test CA"),
                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-addext"),
                            QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                            QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
            dir);
    mustRun(QStringList{QStringLiteral("req")} + ec +
                QStringList{QStringLiteral("-keyout"), at("leaf.key"), QStringLiteral("-out"),
                            at("leaf.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
            dir);
    writeFile(at("leaf.ext"),
              "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
              "extendedKeyUsage=serverAuth\nkeyUsage=critical,digitalSignature\n");
    mustRun({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), at("leaf.csr"),
             QStringLiteral("-CA"), at("ca.crt"), QStringLiteral("-CAkey"), at("ca.key"),
             QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), at("leaf.crt"),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), at("leaf.ext")},
            dir);
    TestCertificates certificates;
    certificates.authority = QSslCertificate(readAll(at("ca.crt")));
    certificates.leaf = QSslCertificate(readAll(at("leaf.crt")));
    certificates.leafKey = QSslKey(readAll(at("leaf.key")), QSsl::Ec);
    return certificates;
}

}  // namespace

const TestCertificates& TestCertificates::shared() {
    // The folder must be declared before the certificates: statics start in this order, and making
    // the certificates needs its path.
    static TempDir dir;
    static const TestCertificates certificates = makeCertificates(dir.path());
    return certificates;
}

HttpsFixture::HttpsFixture() : server_(std::make_unique<QSslServer>()) {
    const TestCertificates& certificates = TestCertificates::shared();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificates.leaf);
    tls.setPrivateKey(certificates.leafKey);
    // This turns off asking the client for a certificate. It has no effect on how the client
    // checks the server's.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_->setSslConfiguration(tls);
    connect(server_.get(), &QSslServer::pendingConnectionAvailable, this, [this] {
        while (server_->hasPendingConnections())
            serve(static_cast<QSslSocket*>(server_->nextPendingConnection()));
    });
    // Port 0 lets the system choose a free port, which url() then reads back, so fixtures can run
    // side by side.
    EXPECT_TRUE(server_->listen(QHostAddress::LocalHost, 0));
}

// Defined here because deleting server_ needs the complete QSslServer type, which the header only
// forward-declares.
HttpsFixture::~HttpsFixture() = default;

QUrl HttpsFixture::url(const QString& path) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(server_->serverPort()).arg(path));
}

void HttpsFixture::answer(const QString& path, HttpAnswer answer) {
    answers_.insert(path, std::move(answer));
}

int HttpsFixture::totalHits() const {
    int total = 0;
    for (int count : hits_) total += count;
    return total;
}

void HttpsFixture::serve(QSslSocket* socket) {
    socket->setParent(this);
    // A request may arrive in several pieces. The buffer is shared with the handler, so it keeps
    // the bytes from one readyRead to the next.
    auto request = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
        request->append(socket->readAll());
        const qsizetype end = request->indexOf("\r\n\r\n");
        if (end < 0) return;
        // "GET /files/a HTTP/1.1" splits into three words and the second is the path, with any
        // query still on it. A line with fewer than two words is counted under an empty path.
        const QList<QByteArray> words = request->left(request->indexOf("\r\n")).split(' ');
        const QString path = words.size() >= 2 ? QString::fromLatin1(words[1]) : QString();
        request->clear();
        hits_[path] += 1;
        const HttpAnswer answer = answers_.value(path, HttpAnswer{404, "not here", -1});
        // Content-Length states the whole body even for a stalling answer. With 204800 bytes and
        // stallAfter 102400 the client gets half and goes on waiting for the rest.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n" +
                          "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n" +
                          "Content-Type: application/octet-stream\r\n";
        if (answer.stallAfter < 0) head += "Connection: close\r\n";
        head += "\r\n";
        socket->write(head);
        if (answer.stallAfter < 0) {
            socket->write(answer.body);
            // Qt closes the connection after the pending bytes are written, so the body is not cut
            // short.
            socket->disconnectFromHost();
        } else {
            socket->write(answer.body.left(answer.stallAfter));
        }
    });
}

ReleaseKey ReleaseKey::make(const TempDir& dir, const QString& name) {
    ReleaseKey key;
    key.pemPath = dir.file(name + QStringLiteral(".pem"));
    const ProcessResult made = runProcess(
        QStringLiteral("openssl"),
        {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
         QStringLiteral("-out"), key.pemPath});
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QByteArray pem = readAll(key.pemPath);
    // The BIO reads from pem's memory without copying it, so pem has to outlive the BIO.
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    Bytes raw(32);
    std::size_t length = raw.size();
    EXPECT_TRUE(pkey && EVP_PKEY_get_raw_public_key(pkey, raw.data(), &length) == 1);
    EVP_PKEY_free(pkey);
    key.publicBase64 = QString::fromStdString(base64Encode(raw));
    return key;
}

QByteArray signWithTool(const ReleaseKey& key, const QByteArray& manifest, const TempDir& dir) {
    // Counts over the whole process, so a second manifest signed in the same folder gets its own
    // file and .sig.
    static int serial = 0;
    const QString path = dir.file(QStringLiteral("manifest-%1.json").arg(++serial));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(manifest);
    // Closing flushes the bytes to disk before the tool opens the file.
    file.close();
    const ProcessResult signedIt =
        runProcess(QStringLiteral(OSTREL_TOOL), {QStringLiteral("sign-manifest"), key.pemPath, path});
    EXPECT_EQ(signedIt.exitCode, 0) << signedIt.err.toStdString();
    return readAll(path + QStringLiteral(".sig"));
}

}  // namespace ostrel::test
