#pragma once

#include <QString>
#include <memory>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/diag/diag.h"

namespace ostrel {

class SshClient;

// The command line the agent appends its standard input to ~/.local/state/ostrel-ssh/app.log
// with. The PATH prefix finds an agent installed in ~/.local/bin, as for every other agent
// command.
QString applogCommand();

// Ships the log lines not shipped yet to `host` over `client` to the agent on that server, if
// shipping is on and no shipment is running: the lines about that host and the lines about
// no host (see Diag). Lines that fail to go out go with the next shipment. Never fails.
Task<void> shipDiagnostics(std::shared_ptr<SshClient> client, Clock& clock, QString host = {},
                           Diag& diag = Diag::instance());

}  // namespace ostrel
