#pragma once

// The tunnels sheet of a terminal screen: the forwards of its server with their live
// states, a switch each to start and stop them, and "Add tunnel".

#include <QPointer>
#include <memory>

#include "core/async/task.h"
#include "core/model/host.h"
#include "core/tunnels/tunnel_status.h"

class QWidget;

namespace ostrel {

class AppLocalizations;
class AppState;
class TunnelRunner;

QString tunnelStateText(const AppLocalizations& l10n, const TunnelStatus& status);

// Shows the sheet over `context`'s window; finishes when it is closed.
Task<void> showTunnels(QPointer<QWidget> context, AppState& state, HostPtr host,
                       std::shared_ptr<TunnelRunner> runner);

// The question asked before a forward first listens on all interfaces (the same as the
// tunnel dialog's), and keeping the answer on the host's forward.
Task<bool> askAllInterfaces(QPointer<QWidget> context);
void rememberAllInterfaces(AppState& state, HostPtr host, const PortForward& forward, bool allowed);

}  // namespace ostrel
