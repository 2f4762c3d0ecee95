/*
 * Lets users of one machine reach each other through unix sockets in per-user folders under /tmp.
 * On the owner's side ShareDoors keeps one listening socket per guest, and sync brings the
 * sockets, the folder and its access list into line with the wanted guests. On the guest's side
 * shareFolders finds the folders of other users and knock connects to the door named for the
 * caller's own uid. Folder names only suggest an owner; the owner of the folder on disk and the
 * peer credentials of the socket decide.
 */
#include "agent/share_door.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "agent/agent_paths.h"
#include "agent/posix_acl.h"

namespace ostrel::agent {

namespace {

constexpr const char* kPrefix = "ostrel-ssh-share-";

std::string doorName(uid_t guest) {
    // Appended piece by piece: GCC 12 for ARM64 sees a false overlap in "u" + … + ".sock".
    std::string name = "u";
    name += std::to_string(guest);
    name += ".sock";
    return name;
}

bool fillAddress(sockaddr_un& address, const std::string& path) {
    address = {};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the copy below includes; a longer
    // one is refused, because a shortened path would name another file.
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A folder that `owner` made and that is no link to elsewhere.
bool isFolderOf(const std::string& path, uid_t owner) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a folder is not taken for one.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == owner;
}

// "<uid>-<16 hex digits>" after the prefix; the uid, or nullopt.
std::optional<uid_t> ownerInName(std::string_view name) {
    if (name.rfind(kPrefix, 0) != 0) return std::nullopt;
    name.remove_prefix(std::strlen(kPrefix));
    const auto dash = name.find('-');
    // For "1000-0123456789abcdef", 21 characters long, the dash is at 4 and 21 - 4 - 1 leaves the
    // 16 digits. Ten decimal digits are enough for a 32-bit uid and cannot overflow the 64-bit sum
    // below.
    if (dash == std::string_view::npos || dash == 0 || dash > 10 || name.size() - dash - 1 != 16)
        return std::nullopt;
    std::uint64_t uid = 0;
    for (const char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return std::nullopt;
        uid = uid * 10 + static_cast<std::uint64_t>(c - '0');
    }
    for (const char c : name.substr(dash + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    // 0xFFFFFFFF is (uid_t)-1, which system calls use for "no user", so the highest uid taken is
    // one less.
    if (uid > 0xFFFFFFFEu) return std::nullopt;
    return static_cast<uid_t>(uid);
}

}  // namespace

std::string shareFolder() {
    return "/tmp/" + std::string(kPrefix) + std::to_string(::geteuid()) + "-" + homeTag();
}

void clearShareFolder() {
    const std::string folder = shareFolder();
    // Nothing is deleted through a link or in a folder of another user.
    if (!isFolderOf(folder, ::geteuid())) return;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* item = ::readdir(dir))
            if (item->d_name[0] == 'u') ::unlink((folder + "/" + item->d_name).c_str());
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());
}

ShareDoors::~ShareDoors() {
    // With no guests, every door is closed and the folder removed. No folder is prepared on this
    // path and no access list set, the steps that throw.
    sync({});
}

std::string ShareDoors::prepareFolder() {
    const std::string folder = shareFolder();
    // A folder that already exists is fine as long as the check below finds it to be ours.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + folder);
    // Someone else may have made it first, to catch our door: then nothing is shared.
    if (!isFolderOf(folder, ::geteuid())) throw std::runtime_error(folder + " belongs to another user");
    return folder;
}

void ShareDoors::sync(const std::vector<uid_t>& guests) {
    std::vector<uid_t> gone;
    // The guests to drop are collected first, because close erases from doors_ and would
    // invalidate the iterator of this loop.
    for (const auto& [guest, fd] : doors_)
        if (std::find(guests.begin(), guests.end(), guest) == guests.end()) gone.push_back(guest);
    for (const uid_t guest : gone) close(guest);
    std::string folder;
    for (const uid_t guest : guests) {
        // A guest who already has a door keeps the same socket, and a guest listed twice gets one
        // door.
        if (doors_.count(guest)) continue;
        if (folder.empty()) folder = prepareFolder();
        open(folder, guest);
    }
    // Runs only when a door was opened or closed. After closing alone, `folder` is still empty and
    // is filled in only if the folder is still there and ours.
    if (!gone.empty() || !folder.empty()) {
        if (folder.empty() && isFolderOf(shareFolder(), ::geteuid())) folder = shareFolder();
        if (!folder.empty()) updateFolder(folder);
    }
}

void ShareDoors::open(const std::string& folder, uid_t guest) {
    const std::string path = folder + "/" + doorName(guest);
    sockaddr_un address;
    if (!fillAddress(address, path)) throw std::runtime_error("the path of the door is too long");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error("cannot open a socket");
    // The folder is ours alone: a file there is an old door of ours.
    ::unlink(path.c_str());
    // The socket file appears with bind, before its access list is set. The mask keeps it closed
    // to group and others in between; it applies to the whole process, so it is put back at once.
    const mode_t old = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::umask(old);
    // Read and write (which connecting needs) for the owner and the one guest.
    if (!bound || !grantUsers(path, kAclRead | kAclWrite, {{guest, kAclRead | kAclWrite}}) ||
        ::listen(fd, 16) != 0) {
        // Saved before close and unlink can change errno, so that the message names the real
        // cause.
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw std::runtime_error(std::string("cannot open the share: ") + std::strerror(error));
    }
    doors_[guest] = fd;
}

void ShareDoors::close(uid_t guest) {
    const auto it = doors_.find(guest);
    if (it == doors_.end()) return;
    ::close(it->second);
    ::unlink((shareFolder() + "/" + doorName(guest)).c_str());
    doors_.erase(it);
}

// The folder lets exactly the users with a door pass (not list it); empty, it goes.
void ShareDoors::updateFolder(const std::string& folder) {
    if (doors_.empty()) {
        ::rmdir(folder.c_str());
        return;
    }
    std::vector<std::pair<uid_t, unsigned>> users;
    // Execute on a folder allows reaching a file by its name, but not listing the names.
    for (const auto& [guest, fd] : doors_) users.emplace_back(guest, kAclExecute);
    if (!grantUsers(folder, kAclRead | kAclWrite | kAclExecute, users))
        throw std::runtime_error(std::string("cannot open the share: ") + std::strerror(errno));
}

std::optional<uid_t> peerUid(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
    return peer.uid;
}

// The order is that of readdir, so which folders are left out beyond `max` is not defined. This
// user's own folder is skipped and does not count.
std::vector<std::pair<uid_t, std::string>> shareFolders(std::size_t max) {
    std::vector<std::pair<uid_t, std::string>> found;
    DIR* dir = ::opendir("/tmp");
    if (!dir) return found;
    const uid_t self = ::geteuid();
    while (const dirent* item = ::readdir(dir)) {
        if (found.size() >= max) break;
        const auto owner = ownerInName(item->d_name);
        if (!owner || *owner == self) continue;
        const std::string path = std::string("/tmp/") + item->d_name;
        // A folder named for a user but made by another is someone's trap: passed over.
        if (isFolderOf(path, *owner)) found.emplace_back(*owner, path);
    }
    ::closedir(dir);
    return found;
}

std::vector<std::string> shareFoldersOf(uid_t owner) {
    std::vector<std::string> folders;
    for (auto& [uid, path] : shareFolders(256))
        if (uid == owner) folders.push_back(std::move(path));
    return folders;
}

int knock(const std::string& folder, uid_t owner) {
    sockaddr_un address;
    if (!fillAddress(address, folder + "/" + doorName(::geteuid()))) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // For the connecting side, the peer credentials are those of the process that called listen.
    // If they cannot be read, peerUid gives nullopt, which differs from every uid, so the
    // connection is refused.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || peerUid(fd) != owner) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<uid_t> uidOfUser(const std::string& name) {
    const passwd* entry = ::getpwnam(name.c_str());
    if (!entry) return std::nullopt;
    return entry->pw_uid;
}

std::optional<std::string> userName(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    // The entry lies in storage that a later lookup may overwrite, hence the copy returned below.
    if (!entry || !entry->pw_name) return std::nullopt;
    return std::string(entry->pw_name);
}

}  // namespace ostrel::agent
