/*
 * Carries out the commands that print the version, help, sessions and status or append to the app
 * log, returning 0 on success. Sessions come from the daemon as a JSON list whose entries are read
 * through flag and field, so a missing or mistyped member shows as false or blank instead of
 * failing. Status combines that list with the config, the key file and the update state, and still
 * reports when the daemon does not answer.
 */
#include "agent/commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "agent/agent_config.h"
#include "agent/agent_paths.h"
#include "agent/attach.h"
#include "agent/authorized_keys.h"
#include "agent/client_frames.h"
#include "agent/self_update.h"
#include "agent/session_meta.h"
#include "agent/session_route.h"
#include "agent/sha256_sums.h"
#include "agent/update_state.h"

namespace ostrel::agent {

namespace {

std::string localTime(std::int64_t seconds) {
    if (seconds <= 0) return "-";
    return formatTime(seconds, "%Y-%m-%d %H:%M", false);
}

// plainLabel strips control characters, so a session name cannot send escape sequences to the
// terminal, and cuts the value to 40 code points.
std::string field(const nlohmann::json& entry, const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? plainLabel(it->get<std::string>(), 40) : "";
}

bool flag(const nlohmann::json& entry, const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_boolean() && it->get<bool>();
}

std::size_t storedSessions() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir(sessionsDir().c_str())) {
        while (const dirent* item = ::readdir(dir)) count += isSessionId(item->d_name) ? 1 : 0;
        ::closedir(dir);
    }
    return count;
}

}  // namespace

// nullopt stands for a failed connection, no answer, another frame type or a payload that is no
// valid list. Only a thrown connection error is printed here; the caller words the rest.
std::optional<nlohmann::json> sessionList(bool start) {
    int fd = -1;
    try {
        fd = connectDaemon(start);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostrel-ssh: %s\n", e.what());
        return std::nullopt;
    }
    if (fd < 0) return std::nullopt;
    auto frame = askDaemon(fd, nlohmann::ordered_json{{"v", 1}, {"session", "list"}});
    ::close(fd);
    if (!frame || frame->type() != FrameType::sessions) return std::nullopt;
    try {
        return frame->jsonList();
    } catch (const FrameFormatError&) {
        return std::nullopt;
    }
}

// Pairing keys are left out of the count. The KeysFile holds its lock until the return; a
// KeysError gives 0, so status can still print its other lines.
std::size_t pairedDevices() {
    try {
        const KeysFile file;
        const auto entries = file.entries();
        return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const DeviceEntry& entry) {
            return entry.kind == DeviceEntry::Kind::device;
        }));
    } catch (const KeysError&) {
        return 0;
    }
}


int runVersion() {
    std::printf("ostrel-ssh %s\n", OSTREL_AGENT_VERSION);
    return 0;
}

int runUsage(bool error) {
    // The two %s are filled in order: the log file in the applog line, then the config file in the
    // last line. Reordering the text means reordering the arguments.
    std::fprintf(error ? stderr : stdout,
                 "usage: ostrel-ssh [<command>]  (no command: the session menu, or pairing at first)\n"
                 "  pair        show a QR code to pair the app with this server (5 minutes)\n"
                 "              [--host a,b] [--port N] [--name NAME] [--host-key FILE]\n"
                 "  devices     devices with access (--json); devices add --key K --name N --platform P\n"
                 "  revoke <id> remove a device's key (--all: every device's)\n"
                 "  ls          running and interrupted sessions\n"
                 "  connect <name>  join a session from this terminal (Ctrl+\\ leaves it running)\n"
                 "  share <name> <user> [--view]  let another user of this server join (or watch)\n"
                 "  unshare [<name> [<user>]]      stop sharing\n"
                 "  handover <name> <user>         offer a session to another user (10 minutes)\n"
                 "  take <user>/<name>             take over a session offered to you\n"
                 "  status      version, update state, settings and sessions\n"
                 "  update      install the newest signed build (--check: only look; also done daily on its own)\n"
                 "  hooks       notifications from AI tools: their hooks' state; hooks install | uninstall\n"
                 "  notify [--tool T] [--event finished|permission] [TEXT]  a notification from a session\n"
                 "  attach      the session protocol spoken by the app (standard input/output)\n"
                 "  applog      append the app's diagnostic lines to %s\n"
                 "  --version   the agent's version\n"
                 "Settings: %s (history = off keeps no session output on disk)\n",
                 appLogFile().c_str(), configFile().c_str());
    return error ? 2 : 0;
}

int runList() {
    const auto list = allSessions(true);
    if (!list) {
        std::fprintf(stderr, "ostrel-ssh: the session daemon does not answer\n");
        return 1;
    }
    if (list->empty()) {
        std::printf("No sessions.\n");
        return 0;
    }
    std::printf("%-12s %-20s %-12s %-16s %s\n", "ID", "NAME", "STATE", "PROGRAM", "LAST ACTIVE");
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        // alive wins when both flags are set, and neither means ended. The result is shown only
        // for entries that are neither offered nor view only, as those labels take its place.
        const std::string state = flag(entry, "alive") ? "running"
                                  : flag(entry, "interrupted") ? "interrupted" : "ended";
        std::int64_t last = 0;
        if (const auto it = entry.find("last_active"); it != entry.end() && it->is_number_integer())
            last = it->get<std::int64_t>();
        // Another user's session: "<owner>/<id>", and who may do what.
        const std::string shown = flag(entry, "handover") ? "offered to you" : field(entry, "mode") == "view" ? "view only" : state;
        std::printf("%-12s %-20s %-12s %-16s %s\n", field(entry, "id").c_str(),
                    field(entry, "name").c_str(), shown.c_str(), field(entry, "fg").c_str(),
                    localTime(last).c_str());
    }
    return 0;
}

int runStatus() {
    runVersion();
    const AgentConfig config = loadConfig();
    if (config.history)
        std::printf("history: on, %llu KiB per session, in %s\n",
                    static_cast<unsigned long long>(config.historySize >> 10), sessionsDir().c_str());
    else
        std::printf("history: off (sessions end when the daemon stops)\n");
    std::printf("config: %s\n", configFile().c_str());
    std::printf("devices: %zu (ostrel-ssh devices)\n", pairedDevices());
    const auto self = ownExecutable();
    const auto installed = self ? sha256OfFile(*self) : std::nullopt;
    std::printf("%s\n", updateStatusLine(readUpdateCheck(), installed.value_or("")).c_str());
    if (!config.autoUpdate)
        std::printf("auto-update: off (auto_update = off in the config)\n");
    else if (const auto why = self ? whyNotReplaceable(*self) : std::nullopt)
        std::printf("auto-update: off — %s\n", why->c_str());
    else
        std::printf("auto-update: on (daily, while sessions run)\n");
    // false, because asking for the status should not start a daemon.
    const auto list = sessionList(false);
    if (!list) {
        // With no daemon to run them, the sessions found on disk count as interrupted; with
        // history off, 0 is printed without looking in the folder.
        std::printf("daemon: not running\nsessions: %zu interrupted\n", config.history ? storedSessions() : 0);
        return 0;
    }
    std::size_t running = 0, interrupted = 0;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        running += flag(entry, "alive") ? 1 : 0;
        interrupted += flag(entry, "interrupted") ? 1 : 0;
    }
    const auto pid = readSmallFile(stateDir() + "/daemon.pid", 32);
    // atol keeps only the leading number, so "1234" with a line end prints as 1234 and no other
    // text from the file reaches the terminal.
    std::printf("daemon: running (pid %s)\n", pid ? std::to_string(std::atol(pid->c_str())).c_str() : "?");
    std::printf("sessions: %zu running, %zu interrupted\n", running, interrupted);
    return 0;
}

int runAppLog() {
    if (!makeDirs(stateDir(), 0700)) return 1;
    const std::string path = appLogFile();
    // Rotated before it grows past the limit: one older file is kept.
    if (struct stat info {}; ::stat(path.c_str(), &info) == 0 && info.st_size >= kAppLogLimit)
        ::rename(path.c_str(), (path + ".1").c_str());
    // The size is checked only before the upload, so a log just under the limit can grow to almost
    // twice that. O_APPEND puts each write at the current end, even with two uploads at once;
    // O_NOFOLLOW refuses a symbolic link in the log's place.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return 1;
    // One upload adds at most the limit; the rest of the input is read and dropped.
    long kept = 0;
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // With 10 bytes of room and 100 read, take is 10 and room is 0 from then on. Reading goes
        // on so that the sender can finish instead of hitting a closed pipe.
        const long room = kAppLogLimit - kept;
        const auto take = static_cast<std::size_t>(std::min<long>(room, n));
        // write may accept only part of a block, so the loop goes on from done. After a failure
        // nothing more is written, but the input is still drained.
        for (std::size_t done = 0; done < take && ok;) {
            const ssize_t w = ::write(fd, buffer + done, take - done);
            if (w <= 0) ok = false;
            else done += static_cast<std::size_t>(w);
        }
        kept += static_cast<long>(take);
    }
    // close comes first so that it runs even after a failed write, and its own result counts
    // because some file systems report a write error only then.
    return ::close(fd) == 0 && ok ? 0 : 1;
}

}  // namespace ostrel::agent
