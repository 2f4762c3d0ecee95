/*
 * Serves one folder over TLS, one request to a connection. The constructor listens on a free port;
 * accept() then watches each socket until the whole request head is there, notes the path of a
 * GET, and sends the file or an error before closing.
 */
#include "support/relay/https_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslServer>
#include <QSslSocket>
#include <QUrl>
#include <stdexcept>

#include "support/relay/test_certificates.h"

namespace ostrel::test {

namespace {

void reply(QSslSocket* socket, const QByteArray& status, const QByteArray& body) {
    socket->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

}  // namespace

// canonicalPath() is empty for a folder that does not exist, and the constructor then throws.
HttpsFiles::HttpsFiles(QString root, QObject* parent)
    : QObject(parent), root_(QDir(root).canonicalPath()) {
    const TestCertificates certs = makeTestCertificates();
    ca_ = certs.ca;
    server_ = std::make_unique<QSslServer>();
    server_->setSslConfiguration(serverConfiguration(certs));
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpsFiles::accept);
    if (root_.isEmpty() || !server_->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("https files: cannot serve");
}

HttpsFiles::~HttpsFiles() = default;

QString HttpsFiles::baseUrl() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(server_->serverPort());
}

void HttpsFiles::accept() {
    while (QTcpSocket* tcp = server_->nextPendingConnection()) {
        auto* socket = static_cast<QSslSocket*>(tcp);
        socket->setParent(this);
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] {
            // Peeked, so a head that comes in pieces stays buffered and is seen whole on a later
            // readyRead.
            const QByteArray head = socket->peek(socket->bytesAvailable());
            if (!head.contains("\r\n\r\n")) return;
            // One answer to a connection: later bytes no longer reach this handler.
            disconnect(socket, &QSslSocket::readyRead, this, nullptr);
            const QList<QByteArray> first = head.left(head.indexOf("\r\n")).split(' ');
            if (first.value(0) != "GET") return reply(socket, "405 Method Not Allowed", {});
            const QString path = QUrl::fromPercentEncoding(first.value(1));
            requested_ << path;
            const QString file = QFileInfo(root_ + path).canonicalFilePath();
            QFile data(file);
            // The canonical path has `..` and links resolved, and the added slash keeps a sibling
            // such as /srv/files2 from passing for root /srv/files.
            if (file.isEmpty() || !file.startsWith(root_ + QLatin1Char('/')) || !QFileInfo(file).isFile() ||
                !data.open(QIODevice::ReadOnly))
                return reply(socket, "404 Not Found", "not found\n");
            reply(socket, "200 OK", data.readAll());
        });
    }
}

}  // namespace ostrel::test
