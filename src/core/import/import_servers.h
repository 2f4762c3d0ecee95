#pragma once

// From imported servers (OpenSSH config or PuTTY sessions) to new saved hosts: jump hosts
// linked, servers that are already saved recognised.

#include <QString>
#include <QStringList>
#include <map>
#include <vector>

#include "core/import/ssh_config.h"
#include "core/model/host.h"

namespace ostrel {

// The text without white space at either end, in the Unicode sense (no-break spaces, the
// byte order mark): what the importers take from files for names, addresses and users.
QString trimmedImportText(const QString& text);

// The name a server without a user logs in as: $USER, else $USERNAME, else "root".
QString importLocalUser();
// The home folder for "~": $HOME, else $USERPROFILE, else "".
QString importHomeFolder();

// True when a saved host is this server: the same port and user (the local user when the
// server names none) and one of its addresses equal to the server's, ignoring case.
bool isDuplicate(const ImportedServer& server, const std::vector<HostPtr>& existing,
                 const QString& localUser);
// isDuplicate of each server, with the saved hosts looked up instead of searched.
std::vector<bool> duplicates(const std::vector<ImportedServer>& servers,
                             const std::vector<HostPtr>& existing, const QString& localUser);

// The new hosts for the `selected` servers, with the jump hosts they need (made from
// `parsed` servers, saved hosts of that name, or jump texts). Saved and already made hosts
// that are the same server with the same key and jump state are reused, not made again.
// `keyIds` maps identity file paths to the ids of the keys imported from them. A jump that
// would close a cycle is left out; chains are followed four levels deep. Progress counts
// the selected servers done.
std::vector<HostPtr> buildHosts(const std::vector<ImportedServer>& parsed, const QString& localUser,
                                const std::vector<HostPtr>& existing,
                                const std::map<QString, QString>& keyIds,
                                const std::vector<ImportedServer>& selected,
                                const ImportProgress& progress = {});

// The identity files to import for the chosen servers: those of every parsed server whose
// alias is a chosen server or a part of a chosen server's jump text, each once, in order.
QStringList keyFilesToImport(const std::vector<ImportedServer>& parsed,
                             const std::vector<ImportedServer>& chosen);

}  // namespace ostrel
