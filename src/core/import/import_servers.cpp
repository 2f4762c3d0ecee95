#include "core/import/import_servers.h"

#include <QSet>
#include <algorithm>

#include "ostrel_core/utf8.h"

namespace ostrel {

namespace {

QString environment(const char* name) {
    return qEnvironmentVariable(name);
}

bool same(const Host& host, const QString& address, int port, const QString& user) {
    if (host.port != port || host.user != user) return false;
    return std::any_of(host.addresses.begin(), host.addresses.end(), [&](const QString& a) {
        return a.compare(address, Qt::CaseInsensitive) == 0;
    });
}

QStringList jumpParts(const QString& jump) {
    QStringList parts;
    for (const QString& part : jump.split(u',')) {
        const QString trimmed = trimmedImportText(part);
        if (!trimmed.isEmpty()) parts.append(trimmed);
    }
    return parts;
}

class HostBuilder {
public:
    HostBuilder(const std::vector<ImportedServer>& parsed, const QString& localUser,
                const std::vector<HostPtr>& existing, const std::map<QString, QString>& keyIds)
        : parsed_(parsed), localUser_(localUser), existing_(existing), keyIds_(keyIds) {}

    HostPtr make(const ImportedServer& server, int depth = 0, bool fromJumpText = false) {
        if (auto it = made_.find(server.alias); it != made_.end()) return it->second;

        const QString user = server.user.value_or(localUser_);
        std::optional<QString> keyId;
        if (server.identityFile)
            if (auto it = keyIds_.find(*server.identityFile); it != keyIds_.end())
                keyId = it->second;

        if (HostPtr found = reusable(server, user, keyId)) {
            if (!fromJumpText) {
                if (auto it = std::find(jumpTextHosts_.begin(), jumpTextHosts_.end(), found);
                    it != jumpTextHosts_.end()) {
                    jumpTextHosts_.erase(it);
                    found->name = server.alias;
                }
            }
            made_[server.alias] = found;
            return found;
        }

        QString name = trimmedImportText(server.alias);
        if (name.isEmpty()) name = server.hostName;
        auto host = std::make_shared<Host>(QStringList{server.hostName}, name, user);
        host->port = server.port;
        host->auth = keyId ? AuthMethod::key : AuthMethod::password;
        host->keyId = keyId;
        host->forwards = server.forwards;
        made_[server.alias] = host;
        created_.push_back(host);
        if (fromJumpText) jumpTextHosts_.push_back(host);

        if (!server.jump || depth > 3) return host;

        HostPtr previous;
        for (const QString& part : jumpParts(*server.jump)) {
            HostPtr hop = resolveJump(part, depth);
            if (!hop) continue;
            if (!previous) {
                previous = hop;
            } else if (hop->jumpHostId == previous->id) {
                previous = hop;
            } else if (!hop->jumpHostId && isCreated(hop) && !isParsedAlias(part) &&
                       !reaches(previous, hop->id)) {
                hop->jumpHostId = previous->id;
                previous = hop;
            } else {
                auto copy = std::make_shared<Host>(
                    hop->addresses, hop->name + QStringLiteral(" (") + previous->name + u')',
                    hop->user);
                copy->port = hop->port;
                copy->auth = hop->auth;
                copy->keyId = hop->keyId;
                copy->jumpHostId = previous->id;
                created_.push_back(copy);
                previous = copy;
            }
        }
        // A jump back into a chain that already goes through this host would close a
        // cycle: the host is saved without it.
        if (previous && previous != host && !reaches(previous, host->id))
            host->jumpHostId = previous->id;
        return host;
    }

    const std::vector<HostPtr>& created() const { return created_; }

private:
    HostPtr resolveJump(const QString& part, int depth) {
        for (const ImportedServer& server : parsed_)
            if (server.alias == part) return make(server, depth + 1);
        for (const HostPtr& host : existing_)
            if (host->name == part) return host;
        const JumpTarget target = parseJumpTarget(part);
        // "user@" or "host:0" names no server to go through: that hop is left out.
        if (target.host.isEmpty() || target.port < 1 || target.port > 65535) return nullptr;
        ImportedServer server;
        server.alias = part;
        server.hostName = target.host;
        server.port = target.port;
        server.user = target.user;
        return make(server, depth + 1, true);
    }

    // A saved or new host that is this server, with the same key and a jump host exactly
    // when the server has a jump.
    HostPtr reusable(const ImportedServer& server, const QString& user,
                     const std::optional<QString>& keyId) const {
        for (const auto* list : {&existing_, &created_})
            for (const HostPtr& host : *list)
                if (same(*host, server.hostName, server.port, user) && host->keyId == keyId &&
                    host->jumpHostId.has_value() == server.jump.has_value())
                    return host;
        return nullptr;
    }

    bool isCreated(const HostPtr& host) const {
        return std::find(created_.begin(), created_.end(), host) != created_.end();
    }

    bool isParsedAlias(const QString& alias) const {
        return std::any_of(parsed_.begin(), parsed_.end(),
                           [&](const ImportedServer& s) { return s.alias == alias; });
    }

    HostPtr byId(const QString& id) const {
        for (const auto* list : {&existing_, &created_})
            for (const HostPtr& host : *list)
                if (host->id == id) return host;
        return nullptr;
    }

    // True when `from` is `id` or reaches it through its jump hosts.
    bool reaches(HostPtr from, const QString& id) const {
        QSet<QString> seen;
        while (from && !seen.contains(from->id)) {
            if (from->id == id) return true;
            seen.insert(from->id);
            from = from->jumpHostId ? byId(*from->jumpHostId) : nullptr;
        }
        return false;
    }

    const std::vector<ImportedServer>& parsed_;
    const QString& localUser_;
    const std::vector<HostPtr>& existing_;
    const std::map<QString, QString>& keyIds_;
    std::map<QString, HostPtr> made_;
    std::vector<HostPtr> created_;
    std::vector<HostPtr> jumpTextHosts_;
};

}  // namespace

QString trimmedImportText(const QString& text) {
    return QString::fromStdString(trimWhitespace(text.toStdString()));
}

QString importLocalUser() {
    for (const char* name : {"USER", "USERNAME"})
        if (QString value = environment(name); !value.isEmpty()) return value;
    return QStringLiteral("root");
}

QString importHomeFolder() {
    for (const char* name : {"HOME", "USERPROFILE"})
        if (QString value = environment(name); !value.isEmpty()) return value;
    return {};
}

bool isDuplicate(const ImportedServer& server, const std::vector<HostPtr>& existing,
                 const QString& localUser) {
    const QString user = server.user.value_or(localUser);
    return std::any_of(existing.begin(), existing.end(), [&](const HostPtr& host) {
        return same(*host, server.hostName, server.port, user);
    });
}

std::vector<HostPtr> buildHosts(const std::vector<ImportedServer>& parsed, const QString& localUser,
                                const std::vector<HostPtr>& existing,
                                const std::map<QString, QString>& keyIds,
                                const std::vector<ImportedServer>& selected) {
    HostBuilder builder(parsed, localUser, existing, keyIds);
    for (const ImportedServer& server : selected) builder.make(server);
    return builder.created();
}

QStringList keyFilesToImport(const std::vector<ImportedServer>& parsed,
                             const std::vector<ImportedServer>& chosen) {
    QSet<QString> names;
    for (const ImportedServer& server : chosen) {
        names.insert(server.alias);
        if (server.jump)
            for (const QString& part : jumpParts(*server.jump)) names.insert(part);
    }
    QStringList paths;
    for (const ImportedServer& server : parsed)
        if (server.identityFile && names.contains(server.alias) &&
            !paths.contains(*server.identityFile))
            paths.append(*server.identityFile);
    return paths;
}

}  // namespace ostrel
