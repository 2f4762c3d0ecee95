#pragma once

// A short health view of a server: host name, system, uptime, load, memory and the root
// file system. One command over an exec channel of its own; everything it prints is
// treated as hostile and bounded.

#include <QList>
#include <QString>
#include <memory>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/util/sh_quote.h"

namespace ostrel {

class SshClient;

struct ServerInfo {
    QString hostname;
    QString os;
    qint64 uptimeSeconds = 0;
    int cpus = 1;
    qint64 memTotal = 0;  // bytes
    qint64 memAvailable = 0;
    qint64 diskTotal = 0;
    qint64 diskUsed = 0;
    QList<double> load;

    bool operator==(const ServerInfo&) const = default;
};

// The sectioned script, POSIX sh.
QString serverInfoScript();
// The script wrapped as `sh -c '…'`, so that a login shell that is not POSIX (fish, csh)
// runs it the same way.
QString serverInfoCommand();

ServerInfo parseServerInfo(const QString& text);

// Output beyond this is read and dropped.
inline constexpr qsizetype kServerInfoMaxOutput = 64 * 1024;
inline constexpr Clock::Duration kServerInfoTimeLimit = std::chrono::seconds(15);

// Runs the command on `client` and parses what it printed; fails after 15 seconds.
Task<ServerInfo> fetchServerInfo(std::shared_ptr<SshClient> client, Clock& clock = Clock::system());

// Server text made fit to show: control characters and bidirectional formatting removed,
// at most `maxLength` characters.
QString displayableServerText(const QString& text, int maxLength = 200);

}  // namespace ostrel
