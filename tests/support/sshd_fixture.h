#pragma once

// Throwaway OpenSSH servers on 127.0.0.1 for tests: own host key, free port, temporary
// HOME, stopped by pid when the object goes (and killed with the test process if it dies).

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace ostrel::test {

struct SshdOptions {
    QStringList authorizedKeys;            // lines of authorized_keys (for every user)
    bool passwordLogin = false;            // PasswordAuthentication yes
    bool keyboardInteractiveOnly = false;  // passwords only through PAM keyboard-interactive
    QString listenAddress = QStringLiteral("127.0.0.1");
    int port = 0;  // 0: a free port
    QString extraConfig;
};

class Sshd {
public:
    explicit Sshd(SshdOptions options = {});
    ~Sshd();
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    // Starts the server and waits until it accepts connections.
    bool start();
    void stop();
    bool isRunning() const;

    int port() const { return port_; }
    QString hostFingerprint() const { return fingerprint_; }
    QString dir() const { return dir_.path(); }
    QString home() const { return dir_.filePath(QStringLiteral("home")); }
    QString log() const;

    // The per-connection server processes, and a way to cut every connection while the
    // server goes on listening.
    QList<int> connectionPids() const;
    int killConnections();
    // Sends `signal` to every process of every connection (SIGSTOP freezes a server after
    // login while the listener goes on taking new connections); gives how many got it.
    int signalConnections(int signal);

    // The agent stand-in as the server user's ~/.local/bin/ostrel-ssh, its test knobs
    // (~/.ostrel-standin/knobs), and the log its applog writes.
    void installAgent();
    // OSTREL_TEST_AGENT names another agent binary (the real agent) to install instead.
    static QString otherAgent();
    static bool realAgent() { return !otherAgent().isEmpty(); }
    void removeAgent();
    void setAgentKnob(const QString& key, const QString& value);
    void clearAgentKnobs();
    QString agentLog() const;
    // The tmux server of the server user (its socket lives in our folder).
    QString tmuxSocket() const;

    // A local user with a password, for password logins (made once; needs root).
    static bool ensurePasswordUser();
    static QString passwordUser() { return QStringLiteral("ostrel-test"); }
    static QString password() { return QStringLiteral("Test-Passw0rd-ostrel"); }
    // The user the tests log in as with keys.
    static QString keyUser();
    static bool canRun();  // sshd is there and we are root

private:
    SshdOptions options_;
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    QString fingerprint_;
};

// A free TCP port on 127.0.0.1 (nothing listens on it right after).
int freePort();

}  // namespace ostrel::test
