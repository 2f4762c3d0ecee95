/*
 * Runs the parsing and host-building steps of an import on a background pool and returns tasks for
 * the results. Each function moves its arguments into the worker's closure and copies the saved
 * hosts, so the worker shares no Host object with the caller. Progress travels back through
 * relayTo, which wraps the caller's sink in a function that the worker calls and that posts to the
 * UI loop.
 */
#include "core/import/import_in_background.h"

#include <memory>

#include "core/async/background.h"
#include "core/import/import_servers.h"
#include "core/import/putty_reg.h"

namespace ostrel {

namespace {

// Turns the worker's progress calls into few posts to the UI thread: the first, one per
// whole percent and the last.
ImportProgress relayTo(ImportProgressSink sink) {
    // Stays empty, so that buildHosts can see there is nothing to call.
    if (!sink) return {};
    // Each post holds its own reference, so the sink lives until the last one has run, even when
    // the worker's closure is gone.
    auto shared = std::make_shared<ImportProgressSink>(std::move(sink));
    return [shared, posted = qsizetype(-1)](qsizetype done, qsizetype total) mutable {
        // An empty import counts as complete, which also avoids dividing by zero.
        const qsizetype percent = total > 0 ? done * 100 / total : 100;
        // With a total of 1000, done = 1 posts 0 percent, 2 to 9 are dropped and 10 posts again.
        // The final call passes even if its percentage was already posted.
        if (percent == posted && done != total) return;
        posted = percent;
        detail::postToUiLoop([shared, done, total] { (*shared)(done, total); });
    };
}

// Copies made on the calling thread: the worker never reads a host the UI may change.
std::vector<HostPtr> snapshot(const std::vector<HostPtr>& hosts) {
    std::vector<HostPtr> copies;
    copies.reserve(hosts.size());
    for (const HostPtr& host : hosts) copies.push_back(std::make_shared<Host>(*host));
    return copies;
}

}  // namespace

Task<ServerPreview> readSshConfigInBackground(QString text, QString home,
                                              std::vector<HostPtr> saved, QString localUser,
                                              ImportProgressSink progress,
                                              IncludeReader readInclude) {
    // Not a coroutine: the captures, snapshot included, are evaluated on the calling thread before
    // this returns.
    return runInBackground([text = std::move(text), home = std::move(home), saved = snapshot(saved),
                            localUser = std::move(localUser),
                            progress = relayTo(std::move(progress)),
                            readInclude = std::move(readInclude)] {
        ServerPreview preview;
        preview.servers = parseSshConfig(text, home, readInclude, progress);
        // Parallel to servers: saved[i] belongs to servers[i].
        preview.saved = duplicates(preview.servers, saved, localUser);
        return preview;
    });
}

Task<ServerPreview> readPuttyRegInBackground(QByteArray bytes, std::vector<HostPtr> saved,
                                             QString localUser, ImportProgressSink progress) {
    return runInBackground([bytes = std::move(bytes), saved = snapshot(saved),
                            localUser = std::move(localUser),
                            progress = relayTo(std::move(progress))] {
        ServerPreview preview;
        preview.servers = parsePuttyReg(decodeRegFile(bytes), progress);
        preview.saved = duplicates(preview.servers, saved, localUser);
        return preview;
    });
}

Task<std::vector<HostPtr>> buildHostsInBackground(std::vector<ImportedServer> parsed,
                                                  QString localUser, std::vector<HostPtr> saved,
                                                  std::map<QString, QString> keyIds,
                                                  std::vector<ImportedServer> selected,
                                                  ImportProgressSink progress) {
    return runInBackground([parsed = std::move(parsed), localUser = std::move(localUser),
                            saved = snapshot(saved), keyIds = std::move(keyIds),
                            selected = std::move(selected),
                            progress = relayTo(std::move(progress))] {
        // Returns only newly made hosts; a selected server that matches a saved host adds none.
        return buildHosts(parsed, localUser, saved, keyIds, selected, progress);
    });
}

}  // namespace ostrel
