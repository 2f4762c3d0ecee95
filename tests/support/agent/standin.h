#pragma once

// A stand-in for the server agent `ostrel-ssh`, for tests: it speaks the real frame
// protocol on `attach`, keeps sessions (real shells on pseudo-terminals) in a small
// per-user daemon so that they outlive SSH connections, and appends `applog` input to the
// log file the real agent uses. It also answers the session requests: the list, ending a
// session, and sharing or handing one over to another user of the machine (the daemon
// tells users apart by the peer credentials of their connection, or by the "user" knob).
// Test knobs in ~/.ostrel-standin/knobs (key=value lines)
// make it misbehave on purpose.

#include <map>
#include <string>

namespace standin {

std::string home();
std::string stateDir();    // ~/.ostrel-standin
std::string socketPath();  // the daemon's listening socket
std::string pidPath();     // the daemon's pid

// The knobs as they are in the file right now.
std::map<std::string, std::string> readKnobs();
std::string knob(const std::map<std::string, std::string>& knobs, const std::string& key,
                 const std::string& fallback = {});

int runAttach();
int runApplog();
int runDaemon();
// The forced command of a one-time pairing key.
int runPair(const std::string& id, const std::string& keysFile);
// `devices add`: records a device's key.
int runDevices(int argc, char** argv);
// `revoke ID`: takes a browser key off.
int runRevoke(int argc, char** argv);

}  // namespace standin
