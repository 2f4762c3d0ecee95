#include "core/import/import_servers.h"

#include <QSet>
#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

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

// Addresses as QString::compare with Qt::CaseInsensitive sees them: each character folded
// on its own (simple case folding), so two addresses compare equal exactly when their
// folded forms are equal.
QString foldedAddress(const QString& address) {
    // Most addresses are ASCII, where folding is lowering.
    if (std::all_of(address.begin(), address.end(), [](QChar c) { return c.unicode() < 0x80; }))
        return address.toLower();
    QString folded;
    folded.reserve(address.size());
    for (const char32_t c : address.toUcs4()) {
        const char32_t f = QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(f)) {
            folded.append(QChar(QChar::highSurrogate(f)));
            folded.append(QChar(QChar::lowSurrogate(f)));
        } else {
            folded.append(QChar(static_cast<char16_t>(f)));
        }
    }
    return folded;
}

// What makes a host reusable for a server, but for the jump state: the same address
// (ignoring case), port, user and key, as one text.
QString reuseKey(const QString& address, int port, const QString& user,
                 const std::optional<QString>& keyId) {
    QString key = foldedAddress(address);
    key += u'\0' + QString::number(port) + u'\0' + user + u'\0';
    if (keyId) key += u'k' + *keyId;
    return key;
}

// Host numbers in increasing order.
void insertSorted(std::vector<int>& numbers, int number) {
    numbers.insert(std::lower_bound(numbers.begin(), numbers.end(), number), number);
}
void eraseSorted(std::vector<int>& numbers, int number) {
    auto it = std::lower_bound(numbers.begin(), numbers.end(), number);
    if (it != numbers.end() && *it == number) numbers.erase(it);
}

// The jump links as a forest that answers "does this chain pass that host" in logarithmic
// time while links are added and replaced (a link-cut tree: each preferred path is a splay
// tree keyed by depth). A chain of thousands of jumps, asked about at each step, stays
// cheap.
class JumpForest {
public:
    void addNode() { nodes_.push_back(Node{}); }

    // `child` has no jump host in the forest; `parent` is not in its tree.
    void link(int child, int parent) {
        access(child);
        node(child).parent = parent;
    }

    void cut(int child) {
        access(child);
        const int up = node(child).kids[0];
        if (up >= 0) {
            node(up).parent = -1;
            node(child).kids[0] = -1;
        }
    }

    // True when `ancestor` is `at` or lies on the way from `at` to its root.
    bool onChain(int ancestor, int at) {
        if (ancestor == at) return true;
        access(at);
        splay(ancestor);
        // `ancestor` is on the path exactly when it now heads the splay tree of `at`.
        int top = at;
        while (!isTop(top)) top = node(top).parent;
        const bool result = top == ancestor;
        splay(at);  // pays for the walk up
        return result;
    }

private:
    struct Node {
        int kids[2] = {-1, -1};  // shallower, deeper
        int parent = -1;         // splay parent, or the path's parent for a splay root
    };

    Node& node(int n) { return nodes_[static_cast<std::size_t>(n)]; }

    bool isTop(int n) {
        const int p = node(n).parent;
        return p < 0 || (node(p).kids[0] != n && node(p).kids[1] != n);
    }

    void rotate(int n) {
        const int p = node(n).parent;
        const int g = node(p).parent;
        const int side = node(p).kids[1] == n ? 1 : 0;
        const int moved = node(n).kids[side ^ 1];
        if (!isTop(p)) node(g).kids[node(g).kids[1] == p ? 1 : 0] = n;
        node(n).parent = g;
        node(n).kids[side ^ 1] = p;
        node(p).parent = n;
        node(p).kids[side] = moved;
        if (moved >= 0) node(moved).parent = p;
    }

    void splay(int n) {
        while (!isTop(n)) {
            const int p = node(n).parent;
            if (!isTop(p)) {
                const int g = node(p).parent;
                const bool zigZig = (node(g).kids[1] == p) == (node(p).kids[1] == n);
                rotate(zigZig ? p : n);
            }
            rotate(n);
        }
    }

    // Makes the path from the root to `n` one splay tree, with `n` at its top and deepest.
    void access(int n) {
        int below = -1;
        for (int at = n; at >= 0; at = node(at).parent) {
            splay(at);
            node(at).kids[1] = below;
            below = at;
        }
        splay(n);
    }

    std::vector<Node> nodes_;
};

// The saved and the new hosts with what the builder asks of them, looked up instead of
// searched: by id, by reuse key, and the jump chains as a forest whose roots are found in
// near-constant time.
class HostIndex {
public:
    void reserve(std::size_t hosts) {
        numberOf_.reserve(hosts);
        byId_.reserve(hosts);
        buckets_.reserve(hosts);
    }

    // Saved hosts first, in order, then each new host as it is made: a host's number is its
    // place in that order, and the first host wins where the old linear searches took the
    // first one found.
    int add(const HostPtr& host, bool created) {
        const int number = static_cast<int>(hosts_.size());
        hosts_.push_back(host);
        created_.push_back(created);
        numberOf_.emplace(host.get(), number);
        byId_.try_emplace(host->id, number);
        forest_.addNode();
        linked_.push_back(false);
        std::vector<Bucket*> buckets;
        for (const QString& address : host->addresses) {
            Bucket& bucket = buckets_[reuseKey(address, host->port, host->user, host->keyId)];
            // Two addresses that differ only in case are one bucket.
            if (std::find(buckets.begin(), buckets.end(), &bucket) != buckets.end()) continue;
            insertSorted(host->jumpHostId ? bucket.withJump : bucket.withoutJump, number);
            buckets.push_back(&bucket);
        }
        bucketsOf_.push_back(std::move(buckets));
        // A new host is made either without a jump host or going through one that is
        // already known.
        if (created && host->jumpHostId) linkTo(number, byId(*host->jumpHostId));
        return number;
    }

    // Once the saved hosts are in: their jump links. A loop among them (a damaged list)
    // is left open at the link that would close it; no new host can be on such a loop,
    // so what the builder asks is answered the same.
    void linkSavedHosts() {
        for (std::size_t n = 0; n < hosts_.size(); ++n) {
            if (!hosts_[n]->jumpHostId) continue;
            const int parent = byId(*hosts_[n]->jumpHostId);
            if (parent >= 0 && !forest_.onChain(static_cast<int>(n), parent))
                linkTo(static_cast<int>(n), parent);
        }
    }

    int numberOf(const HostPtr& host) const { return numberOf_.at(host.get()); }
    bool isCreated(const HostPtr& host) const {
        return created_[static_cast<std::size_t>(numberOf(host))];
    }

    // The first host that is this server with this key and this jump state.
    HostPtr reusable(const QString& address, int port, const QString& user,
                     const std::optional<QString>& keyId, bool withJump) const {
        auto it = buckets_.find(reuseKey(address, port, user, keyId));
        if (it == buckets_.end()) return nullptr;
        const std::vector<int>& numbers = withJump ? it->second.withJump : it->second.withoutJump;
        return numbers.empty() ? nullptr : hosts_[static_cast<std::size_t>(numbers.front())];
    }

    void setJump(const HostPtr& host, const HostPtr& jump) {
        const int number = numberOf(host);
        const bool hadJump = host->jumpHostId.has_value();
        host->jumpHostId = jump->id;
        const int parent = byId(jump->id);
        if (!hadJump) {
            for (Bucket* bucket : bucketsOf_[static_cast<std::size_t>(number)]) {
                eraseSorted(bucket->withoutJump, number);
                insertSorted(bucket->withJump, number);
            }
        }
        if (linked_[static_cast<std::size_t>(number)]) {
            forest_.cut(number);
            linked_[static_cast<std::size_t>(number)] = false;
        }
        if (parent >= 0) linkTo(number, parent);
    }

    // True when `from` is `host` or reaches it through its jump hosts.
    bool reaches(const HostPtr& from, const HostPtr& host) {
        return forest_.onChain(numberOf(host), numberOf(from));
    }

private:
    struct Bucket {
        std::vector<int> withJump;  // host numbers, in order
        std::vector<int> withoutJump;
    };

    int byId(const QString& id) const {
        auto it = byId_.find(id);
        return it == byId_.end() ? -1 : it->second;
    }

    void linkTo(int child, int parent) {
        forest_.link(child, parent);
        linked_[static_cast<std::size_t>(child)] = true;
    }

    std::vector<HostPtr> hosts_;
    std::vector<bool> created_;
    std::unordered_map<const Host*, int> numberOf_;
    std::unordered_map<QString, int> byId_;
    JumpForest forest_;
    std::vector<bool> linked_;                     // has a link to its jump host in the forest
    std::unordered_map<QString, Bucket> buckets_;  // nodes stay put: hosts point at theirs
    std::vector<std::vector<Bucket*>> bucketsOf_;
};

// The name of a copy of `hop` that goes through `previous`: "hop (previous)". Copies
// through copies nest their names; past kMaxCopyNameLength characters the previous name is
// cut (a list of thousands of jumps would otherwise give names of megabytes each).
QString copyName(const Host& hop, const Host& previous) {
    constexpr qsizetype kMaxCopyNameLength = 200;
    QString through = previous.name;
    if (hop.name.size() + through.size() + 3 > kMaxCopyNameLength)
        through = through.left(std::max<qsizetype>(kMaxCopyNameLength - hop.name.size() - 4, 0)) +
                  QChar(0x2026);
    return hop.name + QStringLiteral(" (") + through + u')';
}

class HostBuilder {
public:
    HostBuilder(const std::vector<ImportedServer>& parsed, const QString& localUser,
                const std::vector<HostPtr>& existing, const std::map<QString, QString>& keyIds)
        : parsed_(parsed), localUser_(localUser), keyIds_(keyIds) {
        parsedByAlias_.reserve(parsed.size());
        made_.reserve(parsed.size());
        index_.reserve(existing.size() + parsed.size());
        for (std::size_t i = 0; i < parsed.size(); ++i)
            parsedByAlias_.try_emplace(parsed[i].alias, i);
        for (const HostPtr& host : existing) {
            savedByName_.try_emplace(host->name, host);
            index_.add(host, false);
        }
        index_.linkSavedHosts();
    }

    HostPtr make(const ImportedServer& server, int depth = 0, bool fromJumpText = false) {
        if (auto it = made_.find(server.alias); it != made_.end()) return it->second;

        const QString user = server.user.value_or(localUser_);
        std::optional<QString> keyId;
        if (server.identityFile)
            if (auto it = keyIds_.find(*server.identityFile); it != keyIds_.end())
                keyId = it->second;

        // A saved or new host that is this server, with the same key and a jump host
        // exactly when the server has a jump.
        if (HostPtr found = index_.reusable(server.hostName, server.port, user, keyId,
                                            server.jump.has_value())) {
            if (!fromJumpText && jumpTextHosts_.erase(found.get()) > 0) found->name = server.alias;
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
        index_.add(host, true);
        if (fromJumpText) jumpTextHosts_.insert(host.get());

        if (!server.jump || depth > 3) return host;

        HostPtr previous;
        for (const QString& part : jumpParts(*server.jump)) {
            HostPtr hop = resolveJump(part, depth);
            if (!hop) continue;
            if (!previous) {
                previous = hop;
            } else if (hop->jumpHostId == previous->id) {
                previous = hop;
            } else if (!hop->jumpHostId && index_.isCreated(hop) &&
                       !parsedByAlias_.contains(part) && !index_.reaches(previous, hop)) {
                index_.setJump(hop, previous);
                previous = hop;
            } else {
                auto copy =
                    std::make_shared<Host>(hop->addresses, copyName(*hop, *previous), hop->user);
                copy->port = hop->port;
                copy->auth = hop->auth;
                copy->keyId = hop->keyId;
                copy->jumpHostId = previous->id;
                created_.push_back(copy);
                index_.add(copy, true);
                previous = copy;
            }
        }
        // A jump back into a chain that already goes through this host would close a
        // cycle: the host is saved without it.
        if (previous && previous != host && !index_.reaches(previous, host))
            index_.setJump(host, previous);
        return host;
    }

    const std::vector<HostPtr>& created() const { return created_; }

private:
    HostPtr resolveJump(const QString& part, int depth) {
        if (auto it = parsedByAlias_.find(part); it != parsedByAlias_.end())
            return make(parsed_[it->second], depth + 1);
        if (auto it = savedByName_.find(part); it != savedByName_.end()) return it->second;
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

    const std::vector<ImportedServer>& parsed_;
    const QString& localUser_;
    const std::map<QString, QString>& keyIds_;
    std::unordered_map<QString, std::size_t> parsedByAlias_;  // the first server of each alias
    std::unordered_map<QString, HostPtr> savedByName_;        // the first saved host of each name
    HostIndex index_;
    std::unordered_map<QString, HostPtr> made_;
    std::vector<HostPtr> created_;
    std::unordered_set<const Host*> jumpTextHosts_;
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

std::vector<bool> duplicates(const std::vector<ImportedServer>& servers,
                             const std::vector<HostPtr>& existing, const QString& localUser) {
    std::set<std::tuple<QString, int, QString>> saved;
    for (const HostPtr& host : existing)
        for (const QString& address : host->addresses)
            saved.emplace(foldedAddress(address), host->port, host->user);
    std::vector<bool> result;
    result.reserve(servers.size());
    for (const ImportedServer& server : servers)
        result.push_back(saved.count({foldedAddress(server.hostName), server.port,
                                      server.user.value_or(localUser)}) > 0);
    return result;
}

std::vector<HostPtr> buildHosts(const std::vector<ImportedServer>& parsed, const QString& localUser,
                                const std::vector<HostPtr>& existing,
                                const std::map<QString, QString>& keyIds,
                                const std::vector<ImportedServer>& selected,
                                const ImportProgress& progress) {
    HostBuilder builder(parsed, localUser, existing, keyIds);
    const auto total = static_cast<qsizetype>(selected.size());
    qsizetype done = 0;
    for (const ImportedServer& server : selected) {
        builder.make(server);
        if (progress) progress(++done, total);
    }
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
    QSet<QString> listed;
    for (const ImportedServer& server : parsed)
        if (server.identityFile && names.contains(server.alias) &&
            !listed.contains(*server.identityFile)) {
            listed.insert(*server.identityFile);
            paths.append(*server.identityFile);
        }
    return paths;
}

}  // namespace ostrel
