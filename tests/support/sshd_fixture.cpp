/*
 * Runs a real sshd for tests, with its key, configuration and log in a directory of its own.
 * start() writes the files, launches sshd in the foreground as a child process and returns once
 * the port accepts connections. That process id is then the root from which connections are found
 * through /proc, to be counted or signalled. stop() takes down connections, daemons and tmux
 * before the listener, and the agent methods manage files under home() that sessions see as their
 * HOME.
 */
#include "sshd_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pwd.h>
#include <QDir>
#include <QFile>
#include <QThread>

#include "run_process.h"

namespace ostrel::test {

namespace {

// `address` must be a dotted IPv4 address, since inet_addr resolves no names. A successful probe
// is closed at once, but sshd still counts it as a connection.
bool canConnect(const QString& address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = inet_addr(address.toLatin1().constData());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// Scans /proc for direct children. A process that ends between the listing and the open is
// skipped.
QList<int> childrenOf(int parent) {
    QList<int> result;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromLatin1(stat.readAll());
        // "pid (comm) state ppid …": comm may hold spaces, so look after the last ')'.
        const QStringList fields = text.mid(text.lastIndexOf(u')') + 2).split(u' ');
        // For "42 (a b) S 7 ..." the text after the last ')' splits into "S", "7", so index 1 is
        // the parent.
        if (fields.size() > 1 && fields[1].toInt() == parent) result << pid;
    }
    return result;
}

}  // namespace

// Binding with port 0 lets the kernel choose a port, which getsockname then reads back. The socket
// is closed before returning, so the port is not reserved for the caller.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t length = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    const int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

QString Sshd::keyUser() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

bool Sshd::canRun() {
    return ::geteuid() == 0 && QFile::exists(QStringLiteral("/usr/sbin/sshd"));
}

// Can be repeated: the user is created only when `id` does not find it, while the password is set
// anew each time. chpasswd reads "name:password" from standard input.
bool Sshd::ensurePasswordUser() {
    if (::geteuid() != 0) return false;
    if (runProcess(QStringLiteral("id"), {passwordUser()}).exitCode != 0) {
        if (runProcess(QStringLiteral("useradd"),
                       {"--no-create-home", "--shell", "/bin/sh", passwordUser()})
                .exitCode != 0)
            return false;
    }
    return runProcess(QStringLiteral("chpasswd"), {}, (passwordUser() + u':' + password()).toUtf8())
               .exitCode == 0;
}

Sshd::Sshd(SshdOptions options) : options_(std::move(options)) {}

Sshd::~Sshd() {
    stop();
}

// Can be called again after stop(): the host key file and port_ are kept, so the server returns
// with the same fingerprint and port.
bool Sshd::start() {
    if (!dir_.isValid()) return false;
    QDir().mkpath(QStringLiteral("/run/sshd"));  // sshd's privilege-separation folder
    QDir().mkpath(home());
    const QString hostKey = dir_.filePath(QStringLiteral("host_ed25519"));
    if (!QFile::exists(hostKey)) {
        if (runProcess(QStringLiteral("ssh-keygen"),
                       {"-q", "-t", "ed25519", "-N", "", "-f", hostKey})
                .exitCode != 0)
            return false;
    }
    // ssh-keygen prints "256 SHA256:abc comment (ED25519)"; section 1 is the "SHA256:abc" part.
    fingerprint_ =
        runProcess(QStringLiteral("ssh-keygen"), {"-l", "-E", "sha256", "-f", hostKey + ".pub"})
            .out.section(u' ', 1, 1);

    QFile keys(dir_.filePath(QStringLiteral("authorized_keys")));
    keys.open(QIODevice::WriteOnly | QIODevice::Truncate);
    keys.write((options_.authorizedKeys.join(u'\n') + u'\n').toUtf8());
    keys.close();

    if (port_ == 0) port_ = options_.port ? options_.port : freePort();
    // Keyboard-interactive login goes through PAM, and this mode also turns plain password login
    // off. Public keys stay accepted either way.
    const bool pam = options_.keyboardInteractiveOnly;
    // sshd keeps the first value it reads for a keyword, so extraConfig, coming last, can add
    // settings but not override those above it. SetEnv has to agree with home() and tmuxSocket(),
    // where this class later looks for what sessions left.
    QStringList config = {
        QStringLiteral("ListenAddress %1:%2").arg(options_.listenAddress).arg(port_),
        QStringLiteral("HostKey ") + hostKey,
        QStringLiteral("PidFile ") + dir_.filePath(QStringLiteral("sshd.pid")),
        QStringLiteral("AuthorizedKeysFile ") + keys.fileName(),
        QStringLiteral("StrictModes no"),
        QStringLiteral("UsePAM ") + (pam ? "yes" : "no"),
        QStringLiteral("SetEnv HOME=%1 TMUX_TMPDIR=%2").arg(home(), dir_.path()),
        QStringLiteral("PermitRootLogin yes"),
        QStringLiteral("PubkeyAuthentication yes"),
        QStringLiteral("PasswordAuthentication ") + (options_.passwordLogin && !pam ? "yes" : "no"),
        QStringLiteral("KbdInteractiveAuthentication ") + (pam ? "yes" : "no"),
        QStringLiteral("Subsystem sftp /usr/lib/openssh/sftp-server"),
        QStringLiteral("MaxStartups 200"),
        QStringLiteral("MaxSessions 200"),
        QStringLiteral("LogLevel VERBOSE"),
        QStringLiteral("PrintMotd no"),
        QStringLiteral("AllowTcpForwarding yes"),
        QStringLiteral("GatewayPorts no"),
        options_.extraConfig,
    };
    const QString configPath = dir_.filePath(QStringLiteral("sshd_config"));
    QFile file(configPath);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write((config.join(u'\n') + u'\n').toUtf8());
    file.close();

    process_ = std::make_unique<QProcess>();
    process_->setStandardOutputFile(dir_.filePath(QStringLiteral("sshd.log")));
    // Standard output truncates the log at each start; appending here keeps the second stream from
    // wiping the first.
    process_->setStandardErrorFile(dir_.filePath(QStringLiteral("sshd.log")), QIODevice::Append);
    // Dies with the test process, whatever way that ends.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // -D keeps sshd from detaching, so process_ is the listener itself and the parent of its
    // connections. -e sends its messages to standard error, and so into sshd.log.
    process_->start(QStringLiteral("/usr/sbin/sshd"),
                    {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), configPath});
    if (!process_->waitForStarted(5000)) return false;
    // Tries for about 4 seconds (200 times 20 ms), but gives up at once if sshd has exited, as it
    // does on a bad configuration.
    for (int i = 0; i < 200; ++i) {
        if (process_->state() != QProcess::Running) return false;
        if (canConnect(options_.listenAddress, port_)) {
            // The probe gets a server process of its own that goes away at once; let it come
            // and go, so that tests counting connections start from zero.
            for (int j = 0; j < 50 && connectionPids().isEmpty(); ++j) QThread::msleep(10);
            // The waits last at most 0.5 s (50 times 10 ms) for the probe's process to appear and
            // 5 s (250 times 20 ms) for it to go. Running out of either does not fail the start.
            for (int j = 0; j < 250 && !connectionPids().isEmpty(); ++j) QThread::msleep(20);
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

bool Sshd::isRunning() const {
    return process_ && process_->state() == QProcess::Running;
}

void Sshd::stop() {
    if (!process_) return;
    // Must come while the listener lives: connectionPids() is empty once it has stopped, and
    // orphaned children would have another parent.
    killConnections();
    // What sessions left running on "the server": the agent's daemon and tmux.
    // (The real agent's daemon is asked to stop: it takes its socket with it.)
    const std::pair<const char*, int> daemons[] = {{"/.ostrel-standin/daemon.pid", SIGKILL},
                                                   {"/.local/state/ostrel-ssh/daemon.pid", SIGTERM}};
    for (const auto& [daemon, signal] : daemons) {
        QFile pidFile(home() + QLatin1String(daemon));
        if (pidFile.open(QIODevice::ReadOnly)) {
            const int pid = QString::fromLatin1(pidFile.readAll()).trimmed().toInt();
            // A file without a number gives 0, and kill with pid 0 would signal the test's own
            // process group.
            if (pid > 0) ::kill(pid, signal);
        }
    }
    if (QFile::exists(tmuxSocket()))
        runProcess(QStringLiteral("tmux"), {"-S", tmuxSocket(), "kill-server"});
    if (process_->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(process_->processId()), SIGKILL);
        process_->waitForFinished(5000);
    }
    process_.reset();
}

void Sshd::installAgent() {
    QDir().mkpath(home() + QStringLiteral("/.local/bin"));
    QFile::remove(home() + QStringLiteral("/.local/bin/ostrel-ssh"));
    const QString other = otherAgent();
    QFile::link(other.isEmpty() ? QStringLiteral(OSTREL_AGENT_STANDIN) : other,
                home() + QStringLiteral("/.local/bin/ostrel-ssh"));
}

QString Sshd::otherAgent() {
    return qEnvironmentVariable("OSTREL_TEST_AGENT");
}

void Sshd::removeAgent() {
    QFile::remove(home() + QStringLiteral("/.local/bin/ostrel-ssh"));
}

// Rewrites the knobs file, one key=value per line, keeping the other keys; an empty value removes
// the key. With "a=1" and "b=2" in the file, setting a to 3 leaves "b=2", "a=3".
void Sshd::setAgentKnob(const QString& key, const QString& value) {
    const QString dir = home() + QStringLiteral("/.ostrel-standin");
    QDir().mkpath(dir);
    QFile file(dir + QStringLiteral("/knobs"));
    QStringList lines;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QString& line :
             QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
            if (!line.startsWith(key + u'=')) lines << line;
        file.close();
    }
    if (!value.isEmpty()) lines << key + u'=' + value;
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write((lines.join(u'\n') + u'\n').toUtf8());
}

void Sshd::clearAgentKnobs() {
    QFile::remove(home() + QStringLiteral("/.ostrel-standin/knobs"));
}

QString Sshd::agentLog() const {
    QFile file(home() + QStringLiteral("/.local/state/ostrel-ssh/app.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// tmux puts its socket in a folder named after the user id under TMUX_TMPDIR, so this path holds
// for sessions of root, id 0.
QString Sshd::tmuxSocket() const {
    return dir_.filePath(QStringLiteral("tmux-0/default"));
}

QString Sshd::log() const {
    QFile file(dir_.filePath(QStringLiteral("sshd.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Direct children of the listener only; processes further down are found by signalConnections().
QList<int> Sshd::connectionPids() const {
    if (!isRunning()) return {};
    return childrenOf(static_cast<int>(process_->processId()));
}

int Sshd::killConnections() {
    return signalConnections(SIGKILL);
}

// Returns the number of processes signalled, not of connections: a connection process 10 with one
// child 11 counts as 2.
int Sshd::signalConnections(int signal) {
    // Each connection is a child of the listener with children of its own: take them all.
    int reached = 0;
    QList<int> pending = connectionPids();
    while (!pending.isEmpty()) {
        const int pid = pending.takeFirst();
        // Children are listed before their parent is signalled; once it dies they get a new parent
        // and could not be found from here.
        pending << childrenOf(pid);
        if (::kill(pid, signal) == 0) ++reached;
    }
    return reached;
}

}  // namespace ostrel::test
