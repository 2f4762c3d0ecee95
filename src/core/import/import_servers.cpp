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

// The saved and the new hosts with what the builder asks of them, looked up instead of
// searched: by id, by reuse key, and the jump chains as a forest whose roots are found in
// near-constant time.
class HostIndex {
public:
    // Saved hosts first, in order, then each new host as it is made: a host's number is its
    // place in that order, and the first host wins where the old linear searches took the
    // first one found.
    int add(const HostPtr& host, bool created) {
        const int number = static_cast<int>(hosts_.size());
        hosts_.push_back(host);
        created_.push_back(created);
        numberOf_.emplace(host.get(), number);
        byId_.try_emplace(host->id, number);
        parent_.push_back(-1);
        forest_.push_back(number);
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
        if (created && host->jumpHostId) {
            parent_[number] = byId(*host->jumpHostId);
            forest_[number] = parent_[number];
        }
        return number;
    }

    // Once the saved hosts are in: their jump links, with any loop among them cut where
    // the search from its first host comes back (the old search stopped there too).
    void linkSavedHosts() {
        for (std::size_t n = 0; n < hosts_.size(); ++n)
            if (hosts_[n]->jumpHostId) parent_[n] = byId(*hosts_[n]->jumpHostId);
        rebuildForest();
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
        const bool wasRoot = parent_[static_cast<std::size_t>(number)] < 0;
        parent_[static_cast<std::size_t>(number)] = parent;
        if (wasRoot && parent >= 0) {
            forest_[static_cast<std::size_t>(number)] = parent;
        } else {
            // A jump host replaced: rare (only where a chain came back to the host being
            // made), so the forest is simply built again.
            rebuildForest();
        }
    }

    // True when `from` is `host` or reaches it through its jump hosts.
    bool reaches(const HostPtr& from, const HostPtr& host) {
        const int target = numberOf(host);
        if (!host->jumpHostId) {
            // A host without a jump host is the root of its tree: reached exactly from
            // the hosts of that tree.
            return root(numberOf(from)) == target;
        }
        QSet<int> seen;
        for (int at = numberOf(from); at >= 0 && !seen.contains(at);
             at = parent_[static_cast<std::size_t>(at)]) {
            if (at == target) return true;
            seen.insert(at);
        }
        return false;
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

    int root(int number) {
        int top = number;
        while (forest_[static_cast<std::size_t>(top)] != top)
            top = forest_[static_cast<std::size_t>(top)];
        while (forest_[static_cast<std::size_t>(number)] != top)
            number = std::exchange(forest_[static_cast<std::size_t>(number)], top);
        return top;
    }

    // The forest from the jump links: each host points at its jump host; a loop is cut
    // where a walk first comes back to a host it passed, and that host stands as a root
    // that no host without a jump host can be.
    void rebuildForest() {
        const std::size_t count = hosts_.size();
        forest_.assign(count, 0);
        std::vector<char> state(count, 0);  // 0 not seen, 1 on the current walk, 2 done
        std::vector<int> walk;
        for (std::size_t start = 0; start < count; ++start) {
            walk.clear();
            int at = static_cast<int>(start);
            while (at >= 0 && state[static_cast<std::size_t>(at)] == 0) {
                state[static_cast<std::size_t>(at)] = 1;
                walk.push_back(at);
                at = parent_[static_cast<std::size_t>(at)];
            }
            for (const int n : walk) {
                const int parent = parent_[static_cast<std::size_t>(n)];
                const bool cut = parent >= 0 && state[static_cast<std::size_t>(parent)] == 1 &&
                                 parent == at && n == walk.back();
                forest_[static_cast<std::size_t>(n)] = parent < 0 || cut ? n : parent;
            }
            for (const int n : walk) state[static_cast<std::size_t>(n)] = 2;
        }
    }

    std::vector<HostPtr> hosts_;
    std::vector<bool> created_;
    std::unordered_map<const Host*, int> numberOf_;
    std::unordered_map<QString, int> byId_;
    std::vector<int> parent_;  // the jump host's number, or -1
    std::vector<int> forest_;  // union-find over the jump links, for finding roots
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
        for (std::size_t i = 0; i < parsed.size(); ++i) parsedByAlias_.try_emplace(parsed[i].alias, i);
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
                auto copy = std::make_shared<Host>(hop->addresses, copyName(*hop, *previous),
                                                   hop->user);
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
    std::unordered_map<QString, HostPtr> savedByName_;       // the first saved host of each name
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
