#pragma once

// Where a client's request goes. This user's sessions are served by this user's daemon;
// sessions that other users share with this user are named "<owner>/<id>" and reached
// through the owner's door for this user (share_door.h). Taking over a session that another
// user hands over starts a session of this user's own with that session's history.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ostrel_core/frames.h"

namespace ostrel::agent {

// The sessions other users share with or offer to this user, as list entries with "id"
// "<owner>/<id>" and "owner". The owner's name comes from the door's uid, never from the
// owner's answer, whose other values are checked and made plain.
nlohmann::json sharedWithMe();
// The entries of one owner's answer (a sessions frame's payload) that this user's list takes.
// Throws FrameFormatError when the payload is no JSON array.
nlohmann::json sharedEntries(const Frame& answer, const std::string& owner);
// This user's sessions followed by sharedWithMe(); nullopt when this user's daemon cannot be
// reached (it is started when `start`) and nothing is shared with this user.
std::optional<nlohmann::json> allSessions(bool start);

struct Route {
    int fd = -1;        // the daemon's connection, the hello sent; -1 on failure
    std::string error;  // why not
};

// Connects to the daemon that serves `hello`'s session and sends the hello.
Route openSession(nlohmann::ordered_json hello);

}  // namespace ostrel::agent
