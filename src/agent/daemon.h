#pragma once

// The per-user session daemon: owns the sessions and serves the frame protocol to attach
// processes over a unix socket in the user's private runtime folder. Only processes of the
// same user are served (checked with the socket's peer credentials), except on the doors of
// sessions shared with other users (share_door.h), where each door serves the one user it
// was opened for, and only what is shared with that user. It is started on
// demand by `ostrel-ssh attach` and leaves when no session runs and no client is connected.

namespace ostrel::agent {

// Runs the daemon until it has nothing left to do; the exit status of `ostrel-ssh daemon`.
int runDaemon();

}  // namespace ostrel::agent
