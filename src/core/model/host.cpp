/*
 * Converts hosts, with their forwards and session templates, and snippets between objects and
 * JSON, and builds two short display texts. Each toJson has a fromJson that reads the same keys,
 * so the two must change together. Host hands its nested lists to the element types, and a format
 * error in one element ends the reading of the whole host. Several values are left out when they
 * equal their default, which the reader then puts back.
 */
#include "core/model/host.h"

#include "core/errors/errors.h"
#include "core/util/ids.h"

namespace ostrel {

namespace {

Json nullable(const std::optional<QString>& value) {
    return value ? Json(toStd(*value)) : Json(nullptr);
}

// Strict on purpose of the type: an unknown name throws, whereas the kind of a forward falls back
// to local.
template <class E>
E readEnum(const ParsedJson& object, const char* key) {
    const QString name = readString(object, key);
    if (auto value = enumFromName<E>(name)) return *value;
    throw JsonFormatError(
        QStringLiteral("\"%1\" holds an unknown name").arg(QString::fromUtf8(key)));
}

// A missing or null list reads as empty, while another type is left to requireArray. T needs a
// static fromJson; if it throws for one item, no partial list is returned.
template <class T>
std::vector<T> readList(const ParsedJson& object, const char* key) {
    std::vector<T> result;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return result;
    requireArray(*it, key);
    for (const ParsedJson& item : *it) result.push_back(T::fromJson(item));
    return result;
}

}  // namespace

Json PortForward::toJson() const {
    Json json = Json::object();
    json["l"] = l;
    json["h"] = toStd(h);
    json["r"] = r;
    // From here on only values that differ from the default are written: a local forward from 8080
    // to port 80 on "web" is just {"l":8080,"h":"web","r":80}. The defaults must match those in
    // fromJson.
    if (kind != ForwardKind::local) json["k"] = toStd(enumName(kind));
    if (all) json["all"] = true;
    if (!autoStart) json["auto"] = false;
    // Has three states, unset, false and true, so the test is for presence and a stored false is
    // still written.
    if (allOk) json["allOk"] = *allOk;
    return json;
}

PortForward PortForward::fromJson(const ParsedJson& json) {
    requireObject(json, "a forward");
    PortForward forward;
    forward.l = readInt(json, "l");
    forward.h = readOptionalString(json, "h").value_or(QString());
    forward.r = readOptionalInt(json, "r").value_or(0);
    // A missing or unknown kind reads as a local forward.
    auto kind = json.find("k");
    if (kind != json.end() && kind->is_string())
        forward.kind = enumFromName<ForwardKind>(kind->get_ref<const std::string&>())
                           .value_or(ForwardKind::local);
    forward.all = readOptionalBool(json, "all").value_or(false);
    forward.autoStart = readOptionalBool(json, "auto").value_or(true);
    forward.allOk = readOptionalBool(json, "allOk");
    return forward;
}

QString PortForward::toString() const {
    const QString port = QString::number(l);
    const QString target = h + u':' + QString::number(r);
    switch (kind) {
        case ForwardKind::local:
            return QStringLiteral("-L ") +
                   (all ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1")) + u':' + port +
                   u':' + target;
        case ForwardKind::remote:
            return QStringLiteral("-R ") +
                   (all ? QStringLiteral("0.0.0.0") : QStringLiteral("localhost")) + u':' + port +
                   u':' + target;
        case ForwardKind::dynamic:
            return QStringLiteral("-D ") +
                   (all ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1")) + u':' + port;
    }
    return {};
}

Json SessionTemplate::toJson() const {
    Json json = Json::object();
    json["name"] = toStd(name);
    if (dir) json["dir"] = toStd(*dir);
    // An empty cmd is dropped like an unset one, whereas an empty dir is still written.
    if (cmd && !cmd->isEmpty()) json["cmd"] = toStd(*cmd);
    return json;
}

SessionTemplate SessionTemplate::fromJson(const ParsedJson& json) {
    requireObject(json, "a session template");
    return {readString(json, "name"), readOptionalString(json, "dir"),
            readOptionalString(json, "cmd")};
}

Json Snippet::toJson() const {
    Json json = Json::object();
    json["name"] = toStd(name);
    json["command"] = toStd(command);
    return json;
}

Snippet Snippet::fromJson(const ParsedJson& json) {
    requireObject(json, "a snippet");
    return {readString(json, "name"), readString(json, "command")};
}

// Inside the initialisers the names mean the parameters, not the members they hide. Without an id
// a new one is made; fromJson passes the stored id, so a host keeps its identity, and with it the
// jump references of other hosts, across a save and load.
Host::Host(QStringList addresses, QString name, QString user, std::optional<QString> id)
    : id(id ? std::move(*id) : newId()),
      name(std::move(name)),
      addresses(std::move(addresses)),
      user(std::move(user)) {}

Json Host::toJson() const {
    Json json = Json::object();
    json["id"] = toStd(id);
    json["name"] = toStd(name);
    Json list = Json::array();
    for (const QString& address : addresses) list.push_back(toStd(address));
    json["addresses"] = std::move(list);
    json["port"] = port;
    json["user"] = toStd(user);
    json["auth"] = toStd(enumName(auth));
    json["mode"] = toStd(enumName(mode));
    json["tmux"] = tmux;
    // These two keys are written even when unset, as null, unlike the optional keys below, which
    // are left out.
    json["fingerprint"] = nullable(fingerprint);
    json["lastSessionId"] = nullable(lastSessionId);
    if (keyId) json["keyId"] = toStd(*keyId);
    if (jumpHostId) json["jump"] = toStd(*jumpHostId);
    Json forwardList = Json::array();
    for (const PortForward& forward : forwards) forwardList.push_back(forward.toJson());
    json["forwards"] = std::move(forwardList);
    if (terminalTheme) json["terminalTheme"] = toStd(*terminalTheme);
    if (!templates.empty()) {
        Json templateList = Json::array();
        for (const SessionTemplate& t : templates) templateList.push_back(t.toJson());
        json["templates"] = std::move(templateList);
    }
    return json;
}

Host Host::fromJson(const ParsedJson& json) {
    requireObject(json, "a host");
    // The id is read as a required string, so a record without one is not quietly given a new
    // identity.
    Host host(readStringList(json, "addresses"), readString(json, "name"), readString(json, "user"),
              readString(json, "id"));
    host.port = readInt(json, "port");
    host.auth = readEnum<AuthMethod>(json, "auth");
    host.mode = readEnum<SessionMode>(json, "mode");
    host.tmux = readOptionalBool(json, "tmux").value_or(false);
    host.fingerprint = readOptionalString(json, "fingerprint");
    host.lastSessionId = readOptionalString(json, "lastSessionId");
    host.keyId = readOptionalString(json, "keyId");
    host.jumpHostId = readOptionalString(json, "jump");
    host.forwards = readList<PortForward>(json, "forwards");
    host.terminalTheme = readOptionalString(json, "terminalTheme");
    host.templates = readList<SessionTemplate>(json, "templates");
    return host;
}

QString hostAddressLine(const Host& host) {
    QString line =
        host.user + u'@' + (host.addresses.isEmpty() ? QString() : host.addresses.first());
    if (host.port != 22) line += u':' + QString::number(host.port);
    return line;
}

}  // namespace ostrel
