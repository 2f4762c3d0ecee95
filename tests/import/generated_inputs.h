#pragma once

// Generated import inputs: large realistic files for timing, and small random ones whose
// import results are compared with recorded results (so that a faster importer is shown to
// give exactly what the straightforward one gave).

#include <QCryptographicHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <vector>

#include "core/import/import_servers.h"
#include "core/import/ssh_config.h"
#include "core/model/host.h"

namespace ostrel::test {

// A small deterministic generator (the same numbers on every machine and compiler).
class Rng {
public:
    explicit Rng(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
    int below(int n) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<int>(state_ % static_cast<std::uint32_t>(n));
    }
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
    }

private:
    std::uint32_t state_;
};

// About `bytes` of an ordinary large ~/.ssh/config: tens of thousands of short Host blocks,
// some with jump lists (aliases, bastions and bare addresses) and forwards, a few wildcard
// sections before and after, and one long jump list.
inline QString largeSshConfig(qsizetype bytes) {
    Rng rng(7);
    QString text = QStringLiteral(
        "ServerAliveInterval 30\n"
        "Host *.corp !legacy.corp\n  User corp\n"
        "Host bastion-*\n  Port 2222\n  User ops\n");
    for (int b = 0; b < 40; ++b)
        text += QStringLiteral("Host bastion-%1\n  HostName 10.255.0.%1\n").arg(b);
    // One host behind a long chain of bare addresses.
    QStringList chain;
    for (int i = 0; i < 2000; ++i)
        chain << QStringLiteral("10.254.%1.%2").arg(i / 250).arg(i % 250);
    text += QStringLiteral("Host long-chain\n  ProxyJump ") + chain.join(u',') + u'\n';
    for (int i = 0; text.size() < bytes - 200; ++i) {
        text += QStringLiteral("Host h%1\n").arg(i);
        switch (i % 6) {
            case 0:
                text += QStringLiteral("  HostName 10.%1.%2.%3\n")
                            .arg(i / 65536 % 256)
                            .arg(i / 256 % 256)
                            .arg(i % 256);
                break;
            case 1:
                text +=
                    QStringLiteral("  ProxyJump bastion-%1,h%2\n").arg(i % 40).arg(rng.below(i));
                break;
            case 2:
                text += QStringLiteral("  LocalForward %1 localhost:80\n").arg(8000 + i % 1000);
                break;
            case 3:
                text += QStringLiteral("  ProxyJump ops@jump%1:2200,h%2\n")
                            .arg(i % 97)
                            .arg(rng.below(i));
                break;
            case 4: text += QStringLiteral("  User u%1\n").arg(i % 50); break;
            default: break;
        }
    }
    text += QStringLiteral("Host *\n  IdentityFile ~/.ssh/id_ed25519\n  DynamicForward 1080\n");
    return text;
}

// About `bytes` of a PuTTY registry export (UTF-8) with many sessions: most plain, some
// through an SSH proxy, some with forwards, a few of other protocols and a few repeated.
inline QString largePuttyReg(qsizetype bytes) {
    QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n");
    const QString prefix =
        QStringLiteral("[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\");
    for (int i = 0; text.size() < bytes - 200; ++i) {
        // Every 50th header repeats an earlier session, which starts it over.
        const int id = i % 50 == 49 ? i / 2 : i;
        text += prefix + QStringLiteral("s%1]\r\n").arg(id);
        text += QStringLiteral("\"HostName\"=\"10.%1.%2.%3\"\r\n")
                    .arg(id / 65536 % 256)
                    .arg(id / 256 % 256)
                    .arg(id % 256);
        if (i % 5 == 1)
            text += QStringLiteral("\"ProxyMethod\"=dword:00000006\r\n\"ProxyHost\"=\"gw%1\"\r\n")
                        .arg(i % 30);
        if (i % 7 == 2)
            text +=
                QStringLiteral("\"PortForwardings\"=\"L%1=localhost:80\"\r\n").arg(8000 + i % 900);
        if (i % 101 == 3) text += QStringLiteral("\"Protocol\"=\"telnet\"\r\n");
    }
    return text;
}

// A small random configuration that goes through the corners of the format: wildcards and
// negations, names in several sections, first-value-wins across sections, Match sections,
// includes, the ProxyJump/ProxyCommand slot, repeated forwards, and jump lists that name
// aliases, addresses and cycles.
inline QString randomSshConfig(Rng& rng, QStringList& includes) {
    const std::vector<QString> names = {"a",  "b",        "c",  "db",     "web",   "web1",
                                        "gw", "10.0.0.1", "Gw", "x.corp", "y.corp"};
    const std::vector<QString> patterns = {"*",  "web*", "!web1",   "?b", "*.corp",
                                           "!a", "g?",   "!*.corp", "x*", "*1"};
    const std::vector<QString> jumps = {
        "gw", "a",  "b,c", "10.0.0.1", "ops@10.0.0.1:2200", "db,gw,a", "none", "web,10.0.0.2,gw",
        "Gw", "c,c"};
    auto line = [&]() -> QString {
        switch (rng.below(12)) {
            case 0:
                return QStringLiteral("HostName ") +
                       rng.pick(std::vector<QString>{"%h.lan", "10.0.0.1", "10.0.0.2", "GW"});
            case 1: return QStringLiteral("Port %1").arg(rng.pick(std::vector<int>{22, 2200, 0}));
            case 2:
                return QStringLiteral("User ") +
                       rng.pick(std::vector<QString>{"ops", "%u", "root", "me"});
            case 3: return QStringLiteral("ProxyJump ") + rng.pick(jumps);
            case 4:
                return QStringLiteral("ProxyCommand ") +
                       rng.pick(std::vector<QString>{"ssh -W %h:%p gw", "nc %h %p", "none"});
            case 5:
            case 6:
                return QStringLiteral("LocalForward %1 h%2:80")
                    .arg(8000 + rng.below(3))
                    .arg(rng.below(2));
            case 7:
                return QStringLiteral("DynamicForward ") +
                       rng.pick(std::vector<QString>{"1080", "*:1080", "0"});
            case 8:
                return QStringLiteral("IdentityFile ") +
                       rng.pick(std::vector<QString>{"~/.ssh/k1", "~/.ssh/k2", "none"});
            case 9: return QStringLiteral("RemoteForward 9000 localhost:%1").arg(22 + rng.below(2));
            case 10: return QStringLiteral("Include inc%1").arg(rng.below(3));
            default: return QStringLiteral("ServerAliveInterval 5");
        }
    };
    auto section = [&]() {
        QString text;
        const int kind = rng.below(10);
        if (kind == 0) {
            text += QStringLiteral("Match host a\n");
        } else {
            QStringList words;
            for (int n = 1 + rng.below(3); n > 0; --n)
                words << (rng.chance(60) ? rng.pick(names) : rng.pick(patterns));
            text += QStringLiteral("Host ") + words.join(u' ') + u'\n';
        }
        for (int n = rng.below(4); n > 0; --n) text += QStringLiteral("  ") + line() + u'\n';
        return text;
    };
    includes.clear();
    for (int i = 0; i < 3; ++i) {
        QString inc;
        for (int n = rng.below(3); n > 0; --n) inc += section();
        includes << inc;
    }
    QString text;
    for (int n = rng.below(2); n > 0; --n) text += line() + u'\n';
    for (int n = 2 + rng.below(8); n > 0; --n) text += section();
    // Now and then a chain that comes back to the host being made, whose jump host is then
    // replaced.
    if (rng.chance(20))
        text += QStringLiteral(
            "Host r\n  HostName 10.9.9.9\n  ProxyJump d\nHost d\n  ProxyJump e,10.9.9.9\n"
            "Host e\n  ProxyJump d\n");
    return text;
}

// The include stand-in for randomSshConfig: "inc0".."inc2" give the generated texts.
inline IncludeReader generatedIncludes(const QStringList& includes) {
    return [includes](const QString& path) -> QStringList {
        for (int i = 0; i < includes.size(); ++i)
            if (path.endsWith(QStringLiteral("/inc%1").arg(i))) return {includes[i]};
        return {};
    };
}

// A small random PuTTY export: repeated sessions, proxies, forwards, other protocols.
inline QString randomPuttyReg(Rng& rng) {
    QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n");
    const std::vector<QString> names = {"a", "b", "My%20Server", "gw", "Default%20Settings", "c"};
    for (int n = 1 + rng.below(8); n > 0; --n) {
        text += QStringLiteral("[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\") +
                rng.pick(names) + QStringLiteral("]\r\n");
        if (rng.chance(90))
            text += QStringLiteral("\"HostName\"=\"") +
                    rng.pick(std::vector<QString>{"10.0.0.1", "ops@gw", "GW", "web.lan"}) +
                    QStringLiteral("\"\r\n");
        if (rng.chance(30)) text += QStringLiteral("\"UserName\"=\"me\"\r\n");
        if (rng.chance(30)) text += QStringLiteral("\"PortNumber\"=dword:00000898\r\n");
        if (rng.chance(40))
            text += QStringLiteral("\"ProxyMethod\"=dword:00000006\r\n\"ProxyHost\"=\"") +
                    rng.pick(std::vector<QString>{"gw", "10.0.0.1", "web.lan"}) +
                    QStringLiteral("\"\r\n");
        if (rng.chance(40))
            text += QStringLiteral("\"PortForwardings\"=\"L8080=localhost:80,D1080\"\r\n");
        if (rng.chance(10)) text += QStringLiteral("\"Protocol\"=\"telnet\"\r\n");
        if (rng.chance(20)) text += QStringLiteral("\"PublicKeyFile\"=\"C:\\\\k1.ppk\"\r\n");
    }
    return text;
}

// Saved hosts that some generated servers are (addresses in another case, other users).
inline std::vector<HostPtr> randomSavedHosts(Rng& rng) {
    std::vector<HostPtr> saved;
    const std::vector<QString> addresses = {"10.0.0.1", "GW", "web.lan", "A.lan", "10.0.0.2"};
    for (int n = rng.below(4); n > 0; --n) {
        auto host = std::make_shared<Host>(
            QStringList{rng.pick(addresses)}, rng.pick(std::vector<QString>{"gw", "saved", "a"}),
            rng.pick(std::vector<QString>{"me", "ops"}), QStringLiteral("saved%1").arg(n));
        host->port = rng.chance(70) ? 22 : 2200;
        if (rng.chance(30)) host->keyId = QStringLiteral("key1");
        saved.push_back(host);
    }
    // Saved jump links, loops and links to nothing included (a damaged list).
    for (const HostPtr& host : saved)
        if (rng.chance(40))
            host->jumpHostId =
                QStringLiteral("saved%1").arg(1 + rng.below(static_cast<int>(saved.size()) + 1));
    return saved;
}

inline QString describe(const ImportedServer& s) {
    QStringList forwards;
    for (const PortForward& f : s.forwards) forwards << f.toString();
    return QStringList{s.alias,
                       s.hostName,
                       QString::number(s.port),
                       s.user.value_or("-"),
                       s.identityFile.value_or("-"),
                       s.jump.value_or("-"),
                       forwards.join(u';')}
        .join(u'|');
}

// The made hosts with jump hosts named by position ("n3" new, "s1" saved) instead of ids.
inline QString describe(const std::vector<HostPtr>& made, const std::vector<HostPtr>& saved) {
    std::map<QString, QString> positions;
    for (std::size_t i = 0; i < saved.size(); ++i)
        positions[saved[i]->id] = QStringLiteral("s%1").arg(i);
    for (std::size_t i = 0; i < made.size(); ++i)
        positions[made[i]->id] = QStringLiteral("n%1").arg(i);
    QStringList lines;
    for (const HostPtr& h : made) {
        QString jump = QStringLiteral("-");
        if (h->jumpHostId) {
            auto it = positions.find(*h->jumpHostId);
            jump = it == positions.end() ? QStringLiteral("?") : it->second;
        }
        QStringList forwards;
        for (const PortForward& f : h->forwards) forwards << f.toString();
        lines << QStringList{h->name,
                             h->addresses.join(u','),
                             h->user,
                             QString::number(h->port),
                             QString::number(static_cast<int>(h->auth)),
                             h->keyId.value_or("-"),
                             jump,
                             forwards.join(u';')}
                     .join(u'|');
    }
    return lines.join(u'\n');
}

inline QString digest(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

}  // namespace ostrel::test
