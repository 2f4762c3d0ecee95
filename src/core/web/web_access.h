#pragma once

// What this device does with the browsers it let in: the stored list, ending a grant (relay
// and keys), sweeping grants the relay forgot, and ending grants when their time is up.

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/model/host.h"
#include "core/secrets/secret_store.h"
#include "core/ssh/ssh_client.h"
#include "core/web/web_grant.h"

namespace ostrel {

// What the grant operations need of the app (AppState gives them; tests their own).
struct WebAccessContext {
    SecretStore* secrets = nullptr;
    QString relayUrl;
    // An authenticated connection to a saved host; the caller closes it.
    std::function<Task<std::shared_ptr<SshClient>>(HostPtr)> openClient;
    // The saved host with that id, or null.
    std::function<HostPtr(const QString&)> hostById;
    Clock* clock = &Clock::system();
};

// The stored grants that have not expired; when one was dropped the shorter list is saved.
Task<std::vector<WebGrant>> webGrants(WebAccessContext context);
Task<void> saveWebGrants(WebAccessContext context, std::vector<WebGrant> grants);

// Closes the grant at the relay, revokes its keys, forgets it. True when the relay was reached.
Task<bool> endGrant(WebAccessContext context, WebGrant grant);
// For each host id → device id: connect, revokeWebKey, close; every error is skipped.
Task<void> revokeGrantKeys(WebAccessContext context, std::map<QString, QString> servers);
// Asks the relay about every stored grant at once, then ends one after another those it no
// longer holds; an unknown answer ends nothing. Gives the list as it is afterwards.
Task<std::vector<WebGrant>> sweepWebGrants(WebAccessContext context);
// At start: stored grants whose time ran out have their keys revoked (the agent also expires
// them; this removes the lines) and are forgotten.
Task<void> revokeExpiredGrants(WebAccessContext context);

// Ends each stored grant when its `until` passes while the app runs (relay closed, keys
// revoked, forgotten), and tells the screens. `refresh()` after the list changed.
class WebGrantTimer : public QObject {
    Q_OBJECT

public:
    explicit WebGrantTimer(WebAccessContext context, QObject* parent = nullptr);
    ~WebGrantTimer() override;
    // Reads the stored list and arms one timer for the earliest `until`.
    void refresh();

Q_SIGNALS:
    // A grant was ended because its time ran out.
    void grantEnded(const QString& box);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ostrel
