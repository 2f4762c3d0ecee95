#pragma once

// Checks shared by the import fuzz targets: what the importers make must be sound hosts.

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
    for (const HostPtr& start : hosts) {
        check(!trimmedImportText(start->name).isEmpty());
        check(start->addresses.size() == 1);
        check(!start->addresses[0].isEmpty());
        check(trimmedImportText(start->addresses[0]) == start->addresses[0]);
        check(start->port >= 1 && start->port <= 65535);
        check(Host::fromJson(start->toJson()) == *start);
        QSet<QString> seen;
        HostPtr at = start;
        while (at && at->jumpHostId) {
            check(!seen.contains(at->id));
            seen.insert(at->id);
            HostPtr next;
            for (const HostPtr& host : hosts)
                if (host->id == *at->jumpHostId) next = host;
            check(next != nullptr);
            at = next;
        }
    }
}

}  // namespace ostrel::fuzz
