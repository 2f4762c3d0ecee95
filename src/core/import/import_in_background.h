#pragma once

// The slow steps of a server import (reading a large configuration or registry export,
// making the hosts) on the I/O pool, so that the UI stays responsive, with progress
// delivered on the UI thread.

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "core/async/task.h"
#include "core/import/ssh_config.h"
#include "core/model/host.h"

namespace ostrel {

// Called on the UI thread with `done` of `total` items: often enough for a progress bar
// (about every hundredth of the work) and once at the end, always before the task
// finishes. Whoever passes it keeps what it uses alive until then (or checks a QPointer).
using ImportProgressSink = std::function<void(qsizetype done, qsizetype total)>;

// The servers found in a file and, for each, whether it is already saved (isDuplicate).
struct ServerPreview {
    std::vector<ImportedServer> servers;
    std::vector<bool> saved;
};

// parseSshConfig of `text` (includes are read on the pool too; a stand-in reader may be
// given), with each server checked against the saved hosts.
Task<ServerPreview> readSshConfigInBackground(QString text, QString home,
                                              std::vector<HostPtr> saved, QString localUser,
                                              ImportProgressSink progress,
                                              IncludeReader readInclude = {});

// decodeRegFile and parsePuttyReg of the file's bytes; fails with PuttyValueError.
Task<ServerPreview> readPuttyRegInBackground(QByteArray bytes, std::vector<HostPtr> saved,
                                             QString localUser, ImportProgressSink progress);

// buildHosts on the pool. The saved hosts are copied before the work starts, so the UI may
// go on changing its own; the new hosts refer to saved ones by id only.
Task<std::vector<HostPtr>> buildHostsInBackground(std::vector<ImportedServer> parsed,
                                                  QString localUser, std::vector<HostPtr> saved,
                                                  std::map<QString, QString> keyIds,
                                                  std::vector<ImportedServer> selected,
                                                  ImportProgressSink progress);

}  // namespace ostrel
