#pragma once

// The saved records: a server with its forwards and session templates, and snippets.
// Their JSON forms are part of our file formats and device-link payloads: key order,
// null against left out, and defaults matter to the byte.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "core/util/enum_names.h"
#include "core/util/json.h"

namespace ostrel {

// How the app logs in: this device's key, a saved password, or an imported key.
enum class AuthMethod { deviceKey, password, key };
// Terminal through the server agent, or a plain login shell.
enum class SessionMode { agent, plain };
// Local forward, remote forward, SOCKS5 forward.
enum class ForwardKind { local, remote, dynamic };

template <>
struct EnumNames<AuthMethod> {
    static constexpr std::array<std::string_view, 3> names{"deviceKey", "password", "key"};
};
template <>
struct EnumNames<SessionMode> {
    static constexpr std::array<std::string_view, 2> names{"agent", "plain"};
};
template <>
struct EnumNames<ForwardKind> {
    static constexpr std::array<std::string_view, 3> names{"local", "remote", "dynamic"};
};

struct PortForward {
    ForwardKind kind = ForwardKind::local;
    int l = 0;              // listening port: local for local and dynamic, on the server for remote
    QString h;              // target host (empty for dynamic)
    int r = 0;              // target port (0 for dynamic)
    bool all = false;       // listen on all interfaces instead of loopback
    bool autoStart = true;  // "auto": start when a terminal to the host connects
    // The answer to "listen on all interfaces?" for a forward that came without one (an
    // import): nothing until asked. Written only once set.
    std::optional<bool> allOk = std::nullopt;

    Json toJson() const;
    static PortForward fromJson(const ParsedJson& json);
    // In the style of the OpenSSH command line, e.g. "-L 127.0.0.1:8080:db:5432".
    QString toString() const;

    bool operator==(const PortForward&) const = default;
};

struct SessionTemplate {
    QString name;
    std::optional<QString> dir;  // working directory of the new session
    std::optional<QString> cmd;  // command started in it

    Json toJson() const;
    static SessionTemplate fromJson(const ParsedJson& json);

    bool operator==(const SessionTemplate&) const = default;
};

struct Snippet {
    QString name;
    QString command;

    Json toJson() const;
    static Snippet fromJson(const ParsedJson& json);

    bool operator==(const Snippet&) const = default;
};

struct Host {
    // A new host draws a new id unless one is given.
    Host(QStringList addresses, QString name, QString user, std::optional<QString> id = {});

    QString id;
    QString name;
    QStringList addresses;  // tried in order; the first is the preferred one
    int port = 22;
    QString user;
    AuthMethod auth = AuthMethod::deviceKey;
    SessionMode mode = SessionMode::plain;
    bool tmux = false;
    std::optional<QString> fingerprint;    // pinned host key, "SHA256:" + unpadded Base64
    std::optional<QString> lastSessionId;  // agent session reattached on the next open
    std::optional<QString> terminalTheme;  // absent: the global setting
    std::optional<QString> keyId;          // imported key used when auth is `key`
    std::optional<QString> jumpHostId;     // host through which this one is reached
    std::vector<PortForward> forwards;
    std::vector<SessionTemplate> templates;

    Json toJson() const;
    // Throws JsonFormatError for a missing required key, a wrong type or an unknown
    // auth or mode name.
    static Host fromJson(const ParsedJson& json);

    bool operator==(const Host&) const = default;
};

// Hosts are shared by reference between the state and the screens that show them.
using HostPtr = std::shared_ptr<Host>;

// "user@address", with ":port" when the port is not 22 (the first address is shown).
QString hostAddressLine(const Host& host);

}  // namespace ostrel
