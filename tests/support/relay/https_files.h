#pragma once

// A folder served read-only over HTTPS on 127.0.0.1, with a certificate authority made at
// start that only the test trusts: downloads as a real web server gives them (GET only,
// nothing outside the folder).

#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <memory>

class QSslServer;

namespace ostrel::test {

class HttpsFiles : public QObject {
    Q_OBJECT

public:
    explicit HttpsFiles(QString root, QObject* parent = nullptr);
    ~HttpsFiles() override;

    // "https://127.0.0.1:<port>"
    QString baseUrl() const;
    const QSslCertificate& caCertificate() const { return ca_; }
    // Paths asked for, in order.
    const QStringList& requested() const { return requested_; }

private:
    void accept();

    QString root_;
    QSslCertificate ca_;
    std::unique_ptr<QSslServer> server_;
    QStringList requested_;
};

}  // namespace ostrel::test
