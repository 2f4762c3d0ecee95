#pragma once

// How users of one server reach each other's sessions without root. The daemon of a user who
// shares a session opens one "door" per user it shares with: a unix socket in a folder of
// its own under /tmp whose ACL lets exactly the users it names pass and connect, and nobody
// else. Both ends check the other with the socket's peer credentials: the owner's daemon
// serves a door only to the uid it was opened for, and a guest talks only to a door held by
// the uid that owns the folder. No name sent over a door is believed.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::agent {

// "/tmp/ostrel-ssh-share-<uid>-<home tag>" for this user and home.
std::string shareFolder();

// Removes what an earlier daemon of this home left in its share folder.
void clearShareFolder();

// The owner's side: the open doors of this daemon.
class ShareDoors {
public:
    ShareDoors() = default;
    ~ShareDoors();
    ShareDoors(const ShareDoors&) = delete;
    ShareDoors& operator=(const ShareDoors&) = delete;

    // Opens exactly the doors for `guests`, closing the others. Throws std::runtime_error
    // when a door cannot be opened (the folder is taken, or the file system has no ACLs).
    void sync(const std::vector<uid_t>& guests);
    // The listening sockets, by the uid each one is for.
    const std::map<uid_t, int>& doors() const { return doors_; }

private:
    std::string prepareFolder();
    void open(const std::string& folder, uid_t guest);
    void close(uid_t guest);
    void updateFolder(const std::string& folder);

    std::map<uid_t, int> doors_;
};

// The uid of the process at the other end of a unix socket; nullopt when unknown.
std::optional<uid_t> peerUid(int fd);

// The guest's side: the share folders of `owner` in /tmp (one per home of that user).
std::vector<std::string> shareFoldersOf(uid_t owner);
// Every other user that has a share folder, with the folder; at most `max`.
std::vector<std::pair<uid_t, std::string>> shareFolders(std::size_t max);
// A connection to this user's door in `folder`, checked to be served by `owner`; -1 when
// there is none (nothing shared with this user) or it is not `owner`'s.
int knock(const std::string& folder, uid_t owner);

// A user's name and uid from the system's user database.
std::optional<uid_t> uidOfUser(const std::string& name);
std::optional<std::string> userName(uid_t uid);

}  // namespace ostrel::agent
