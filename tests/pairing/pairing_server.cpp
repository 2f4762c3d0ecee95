#include "pairing/pairing_server.h"

#include <QByteArray>
#include <QFile>
#include <QUrl>

#include "core/keys/ed25519_key.h"
#include "ostrel_core/bytes.h"

namespace ostrel::test {

namespace {

QByteArray b64url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

}  // namespace

PairingServer::PairingServer() = default;

bool PairingServer::start() {
    if (!sshd_.start()) return false;
    sshd_.installAgent();
    return true;
}

QString PairingServer::keysFile() const {
    return sshd_.dir() + QStringLiteral("/authorized_keys");
}

QString PairingServer::authorizedKeys() const {
    QFile file(keysFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString PairingServer::newCode(std::optional<QString> name, const QString& addresses,
                               std::optional<QString> fingerprintGiven) {
    const Bytes random = randomBytes(32);
    Ed25519Key::Seed seed{};
    std::copy_n(random.begin(), seed.size(), seed.begin());
    const Ed25519Key key = Ed25519Key::fromSeed(seed);
    lastId_ = QStringLiteral("%1").arg(0xa1b2c3d4e500LL + ++count_, 12, 16, QLatin1Char('0'));

    const QString command = QStringLiteral("%1/.local/bin/ostrel-ssh pair %2 %3")
                                .arg(sshd_.home(), lastId_, keysFile());
    QFile keys(keysFile());
    keys.open(QIODevice::Append);
    keys.write(QStringLiteral("command=\"%1\",restrict %2\n")
                   .arg(command, key.authorizedKey(QStringLiteral("ostrel-ssh-pairing")))
                   .toUtf8());
    keys.close();

    const QString fingerprint = fingerprintGiven.value_or(sshd_.hostFingerprint());
    const QByteArray digest = QByteArray::fromBase64(fingerprint.mid(7).toLatin1());
    QString code = QStringLiteral("ostrel://pair?v=1&k=%1&fp=%2&p=%3&id=%4&u=%5&a=%6")
                       .arg(QString::fromLatin1(b64url(QByteArray(reinterpret_cast<const char*>(seed.data()), 32))),
                            QString::fromLatin1(b64url(digest)), QString::number(sshd_.port()),
                            lastId_, Sshd::keyUser(), addresses);
    if (name) code += QStringLiteral("&n=") + QString::fromLatin1(QUrl::toPercentEncoding(*name));
    return code;
}

QString PairingServer::lastRequest() const {
    QFile file(sshd_.home() + QStringLiteral("/.ostrel-standin/pair-request-") + lastId_ +
               QStringLiteral(".json"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace ostrel::test
