#pragma once

// Checks shared by the import fuzz targets: what the importers make must be sound hosts.

#include <QHash>
#include <QSet>
#include <vector>

#include "core/import/import_servers.h"
#include "core/model/host.h"

namespace ostrel::fuzz {

inline void check(bool condition) {
    if (!condition) __builtin_trap();
}

// The hosts an import of these servers makes: each has a name, an address without blanks at
// its ends and a port; every jump names one of them and no chain comes back to where it
// started; each host survives its JSON form.
inline void checkBuiltHosts(const std::vector<ImportedServer>& servers) {
    const std::vector<HostPtr> hosts = buildHosts(servers, QStringLiteral("u"), {}, {}, servers);
    // By id, so that checking a large input stays linear like the import itself.
    QHash<QString, HostPtr> byId;
    for (const HostPtr& host : hosts) byId.insert(host->id, host);
    for (const HostPtr& start : hosts) {
        check(!trimmedImportText(start->name).isEmpty());
        check(start->addresses.size() == 1);
        check(!start->addresses[0].isEmpty());
        check(trimmedImportText(start->addresses[0]) == start->addresses[0]);
        check(start->port >= 1 && start->port <= 65535);
        check(Host::fromJson(start->toJson()) == *start);
        if (start->jumpHostId) check(byId.contains(*start->jumpHostId));
    }
    // No chain comes back to where it started: walk each chain once, marking hosts done.
    QSet<QString> done;
    for (const HostPtr& start : hosts) {
        QSet<QString> onWalk;
        for (HostPtr at = start; at && !done.contains(at->id);
             at = at->jumpHostId ? byId.value(*at->jumpHostId) : nullptr) {
            check(!onWalk.contains(at->id));
            onWalk.insert(at->id);
        }
        done.unite(onWalk);
    }
}

}  // namespace ostrel::fuzz
