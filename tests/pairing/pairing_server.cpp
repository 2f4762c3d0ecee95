/*
 * Runs a throwaway server for pairing tests and makes pairing links in one of two ways, chosen by
 * Sshd::realAgent(). start() brings up sshd and, for the real agent, links the keys file sshd
 * reads to the one the agent keeps. After that newCode() either builds the key, its
 * authorized_keys line and the link here, or starts an `ostrel-ssh pair` process and takes the
 * link from its output. Both ways set lastId_, by which lastRequest() and requestArrived() look
 * for traces of a pairing, so those two speak only for the latest code.
 */
#include "pairing/pairing_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUrl>

#include "ostrel_core/bytes.h"

namespace ostrel::test {

namespace {

// The URL alphabet without padding can stand in a query unescaped, as it has no "+", "/" or "=";
// 32 bytes become 43 characters.
QByteArray b64url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The code's "fp" for a fingerprint as ssh-keygen prints it ("SHA256:…").
QString fingerprintParam(const QString& fingerprint) {
    // mid(7) drops "SHA256:". The rest is decoded and encoded again, which swaps the alphabet:
    // "SHA256:ab+c/dE0" gives "ab-c_dE0".
    return QString::fromLatin1(b64url(QByteArray::fromBase64(fingerprint.mid(7).toLatin1())));
}

// The link with its query item `key` set to `value` (already encoded), or taken out.
QString withParam(const QString& link, const QString& key, const std::optional<QString>& value) {
    const qsizetype mark = link.indexOf(u'?');
    QStringList items = link.mid(mark + 1).split(u'&');
    // The "=" in the comparison keeps a key from matching a longer one that begins with it. The
    // new item goes to the end: setting n to y in "?v=1&n=x&p=22" gives "?v=1&p=22&n=y".
    items.removeIf([&](const QString& item) { return item.startsWith(key + u'='); });
    if (value) items << key + u'=' + *value;
    return link.left(mark + 1) + items.join(u'&');
}

// What the agent takes for --name: plain text of at most 64 characters (no controls, format
// characters, quotes or backslashes).
bool agentTakesName(const QString& name) {
    // size() counts UTF-16 units, so a character outside the basic plane counts as two. An empty
    // name is refused too, which makes agentCode() write it into the link itself.
    if (name.isEmpty() || name.size() > 64) return false;
    for (const QChar c : name) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph || c == u'"' ||
            c == u'\\')
            return false;
    }
    return true;
}

}  // namespace

PairingServer::PairingServer() = default;

// QProcess kills a running child outright when destroyed, so each `pair` first gets SIGTERM and up
// to 5 s to clean up. This happens in the destructor body, while sshd_ and the home directory
// still exist.
PairingServer::~PairingServer() {
    // A `pair` asked to stop takes its one-time key out again.
    for (const auto& process : pairing_) {
        if (process->state() == QProcess::NotRunning) continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

bool PairingServer::start() {
    if (!sshd_.start()) return false;
    sshd_.installAgent();
    if (Sshd::realAgent()) {
        // sshd reads the file the agent keeps.
        QDir().mkpath(sshd_.home() + QStringLiteral("/.ssh"));
        // QFile::link() fails when the name is taken, so a file already there goes first. The
        // agent's file need not exist yet, as a symbolic link is resolved only when it is opened.
        QFile::remove(sshd_.dir() + QStringLiteral("/authorized_keys"));
        if (!QFile::link(keysFile(), sshd_.dir() + QStringLiteral("/authorized_keys"))) return false;
    }
    return true;
}

QString PairingServer::keysFile() const {
    if (Sshd::realAgent()) return sshd_.home() + QStringLiteral("/.ssh/authorized_keys");
    return sshd_.dir() + QStringLiteral("/authorized_keys");
}

QString PairingServer::authorizedKeys() const {
    QFile file(keysFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Moves lastId_ on to the new pairing. The result is empty when the real agent prints no link, and
// lastId_ then stays at the code before.
QString PairingServer::newCode(std::optional<QString> name, const QString& addresses,
                               std::optional<QString> fingerprint) {
    if (Sshd::realAgent()) return agentCode(name, addresses, fingerprint);
    return standInCode(name, addresses, fingerprint);
}

QString PairingServer::standInCode(const std::optional<QString>& name, const QString& addresses,
                                   const std::optional<QString>& fingerprintGiven) {
    const Bytes random = randomBytes(32);
    Ed25519Key::Seed seed{};
    // The link carries this seed, from which the whole key pair can be derived again, so whoever
    // holds the link can log in with the one-time key.
    std::copy_n(random.begin(), seed.size(), seed.begin());
    const Ed25519Key key = Ed25519Key::fromSeed(seed);
    // Twelve hex digits that count up from a fixed base: the first code gets a1b2c3d4e501, the
    // second a1b2c3d4e502.
    lastId_ = QStringLiteral("%1").arg(0xa1b2c3d4e500LL + ++count_, 12, 16, QLatin1Char('0'));

    // As a forced command this runs whatever the client asks for, and `restrict` turns off
    // forwarding and terminals. The id and the keys file are arguments, so the command knows which
    // pairing it serves.
    const QString command = QStringLiteral("%1/.local/bin/ostrel-ssh pair %2 %3")
                                .arg(sshd_.home(), lastId_, keysFile());
    QFile keys(keysFile());
    // Appending keeps the lines of earlier codes and of devices already paired.
    keys.open(QIODevice::Append);
    keys.write(QStringLiteral("command=\"%1\",restrict %2\n")
                   .arg(command, key.authorizedKey(QStringLiteral("ostrel-ssh-pairing")))
                   .toUtf8());
    // Closing flushes the line, so sshd finds the key by the time the caller has the link.
    keys.close();

    // A given fingerprint changes only the link; the server keeps its own host key, so the two can
    // be made to disagree.
    const QString fingerprint = fingerprintGiven.value_or(sshd_.hostFingerprint());
    QString code = QStringLiteral("ostrel://pair?v=1&k=%1&fp=%2&p=%3&id=%4&u=%5&a=%6")
                       .arg(QString::fromLatin1(b64url(QByteArray(reinterpret_cast<const char*>(seed.data()), 32))),
                            fingerprintParam(fingerprint), QString::number(sshd_.port()),
                            lastId_, Sshd::keyUser(), addresses);
    // The name is added after arg() has run, so a "%20" in it is not taken for a place marker.
    if (name) code += QStringLiteral("&n=") + QString::fromLatin1(QUrl::toPercentEncoding(*name));
    return code;
}

// `ostrel-ssh pair` run by the server user in the server's home, as a user would; it waits
// for the app and is stopped when this object goes.
QString PairingServer::agentCode(const std::optional<QString>& name, const QString& addresses,
                                 const std::optional<QString>& fingerprint) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), sshd_.home());
    env.insert(QStringLiteral("USER"), Sshd::keyUser());
    env.insert(QStringLiteral("LOGNAME"), Sshd::keyUser());
    // Inherited XDG paths would lead to directories of the user who runs the tests, in spite of
    // the new HOME.
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        env.remove(QString::fromLatin1(variable));
    process->setProcessEnvironment(env);
    // Runs in the child before exec: the kernel sends SIGTERM once the thread that started it
    // ends, so a test run that crashes before the destructor leaves no waiting `pair`.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    const bool agentNames = name && agentTakesName(*name);
    QStringList args = {QStringLiteral("pair"), QStringLiteral("--root"), QStringLiteral("--host"), addresses,
                        QStringLiteral("--port"), QString::number(sshd_.port()), QStringLiteral("--host-key"),
                        sshd_.dir() + QStringLiteral("/host_ed25519.pub")};
    if (agentNames) args << QStringLiteral("--name") << *name;
    process->start(Sshd::otherAgent(), args);

    // The link comes with the QR code, before `pair` starts waiting.
    QString printed;
    QRegularExpressionMatch link;
    const QRegularExpression linkForm(QStringLiteral("ostrel://pair\\?\\S+"));
    const QDeadlineTimer deadline(10000);
    while (!link.hasMatch() && !deadline.hasExpired()) {
        // The state is taken before the output is read, so a process that prints and exits at once
        // still has its last output matched before the loop ends.
        const bool running = process->state() != QProcess::NotRunning;
        if (running) process->waitForReadyRead(100);
        printed += QString::fromUtf8(process->readAllStandardOutput());
        link = linkForm.match(printed);
        if (!running) break;
    }
    if (!link.hasMatch()) {
        // This marks the test as failed but lets it go on, so the caller gets an empty code. The
        // local process object ends its child on return.
        ADD_FAILURE() << "ostrel-ssh pair printed no link: " << printed.toStdString()
                      << QString::fromUtf8(process->readAllStandardError()).toStdString();
        return {};
    }
    // The process has to outlive this call, since it is what waits for the app to use the code.
    pairing_.push_back(std::move(process));

    QString code = link.captured();
    // The "[?&]" ties the match to the start of a query item, so a longer key ending in "id" is
    // not taken.
    lastId_ = QRegularExpression(QStringLiteral("[?&]id=([0-9a-f]+)")).match(code).captured(1);
    // Names the agent would not print, and another server's fingerprint, as anyone may put
    // them into a link.
    if (!agentNames)
        code = withParam(code, QStringLiteral("n"),
                         name ? std::optional(QString::fromLatin1(QUrl::toPercentEncoding(*name)))
                              : std::nullopt);
    if (fingerprint) code = withParam(code, QStringLiteral("fp"), fingerprintParam(*fingerprint));
    return code;
}

QString PairingServer::lastRequest() const {
    QFile file(sshd_.home() + QStringLiteral("/.ostrel-standin/pair-request-") + lastId_ +
               QStringLiteral(".json"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool PairingServer::requestArrived() const {
    // The tag is looked up together with the id, so one-time keys of other codes still in the file
    // do not count.
    if (Sshd::realAgent())
        return !authorizedKeys().contains(QStringLiteral("ostrel-ssh-pairing:") + lastId_);
    return !lastRequest().isEmpty();
}

bool PairingServer::holdsAgentDeviceLine(const Ed25519Key& key, const QString& device) const {
    // section() keeps the key type and the key body and drops the comment. Both the key and the
    // device name are escaped, as Base64 may hold "+", and the multiline option lets ^ and $ match
    // at each line of the file.
    const QRegularExpression line(
        QStringLiteral("^") + QRegularExpression::escape(key.authorizedKey().section(u' ', 0, 1)) +
            QStringLiteral(" ostrel-ssh-agent:[0-9a-f]{12} name=\"") + QRegularExpression::escape(device) +
            QStringLiteral("\" platform=linux added=\\d{4}-\\d{2}-\\d{2}$"),
        QRegularExpression::MultilineOption);
    return line.match(authorizedKeys()).hasMatch();
}

}  // namespace ostrel::test
