/*
 * Works out where the agent keeps its config, state and socket. homeDir is the base: XDG variables
 * can move the config and state folders away from it, and its hash names the socket. Most
 * functions only build strings; makeDirs and runtimeDir also create folders.
 */
#include "agent/agent_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "ostrel_core/bytes.h"

namespace ostrel::agent {

namespace {

std::string xdgDir(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // A relative or empty value counts as unset.
    if (value && value[0] == '/') return value;
    return homeDir() + "/" + fallback;
}

}  // namespace

std::string homeDir() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

std::string configFile() {
    return xdgDir("XDG_CONFIG_HOME", ".config") + "/ostrel-ssh/config";
}

std::string stateDir() {
    return xdgDir("XDG_STATE_HOME", ".local/state") + "/ostrel-ssh";
}

std::string sessionsDir() {
    return stateDir() + "/sessions";
}

std::string appLogFile() {
    return stateDir() + "/app.log";
}

std::string handoverFile(const std::string& token) {
    return stateDir() + "/handover-" + token;
}

bool makeDirs(const std::string& path, unsigned mode) {
    // For "/a/b" this makes "/a" at 2 and "/a/b" at 4; starting at 1 skips the root slash.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also what a plain file gives, so the finished path must prove to be a folder.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string runtimeDir() {
    const uid_t uid = ::geteuid();
    const std::string dir = "/tmp/ostrel-ssh-" + std::to_string(uid);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + dir);
    struct stat info {};
    // /tmp is shared, so the name may already be taken: lstat refuses a symlink, and mode 0750
    // fails because 0750 & 077 is 050.
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
        (info.st_mode & 077) != 0)
        throw std::runtime_error(dir + " is not a private folder of this user");
    return dir;
}

std::string homeTag() {
    const Bytes digest = sha256(asBytes(homeDir()));
    // Eight bytes give 16 hex digits, a fixed length however long the home path is, as Unix socket
    // paths are tightly limited.
    return hexEncode(ByteView(digest).first(8));
}

// Creates the runtime folder as a side effect and throws when runtimeDir does.
std::string socketPath() {
    // The home folder picks the daemon: two homes of one user (as in tests) never meet.
    return runtimeDir() + "/d-" + homeTag() + ".sock";
}

}  // namespace ostrel::agent
