/*
 * Decides where a client's session lives and returns an open connection to it. A session without a
 * slash goes to this user's own daemon; "owner/id" goes to that owner's door, and with "take" the
 * session is moved over into a new one of this user's own. Listing follows the same split:
 * allSessions joins the own daemon's list with what sharedWithMe collects from each owner. Answers
 * from owners come from other users' processes, so they are bounded in time and size and rebuilt
 * field by field before use.
 */
#include "agent/session_route.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "agent/agent_paths.h"
#include "agent/attach.h"
#include "agent/client_frames.h"
#include "agent/commands.h"
#include "agent/session_meta.h"
#include "agent/share_door.h"
#include "ostrel_core/bytes.h"

namespace ostrel::agent {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxOwners = 32;
constexpr std::size_t kMaxSharedPerOwner = 100;
constexpr auto kOwnerAnswer = std::chrono::seconds(2);
constexpr auto kHandoverLimit = std::chrono::seconds(30);
// 64 << 20 is 67,108,864 bytes of history at most.
constexpr std::uint64_t kMaxHandedHistory = 64ull << 20;

bool flag(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_boolean() && it->get<bool>();
}

std::string textOf(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One entry of an owner's answer as this user's list shows it; nullopt when malformed.
std::optional<OrderedJson> sharedEntry(const Json& item, const std::string& owner) {
    // The entry is built anew from checked values instead of being copied, so nothing else an
    // owner sends gets into the list. From owner "build", id "00ff00ff00" becomes
    // "build/00ff00ff00", the form that openSession splits again.
    if (!item.is_object()) return std::nullopt;
    const std::string id = textOf(item, "id");
    if (!isSessionId(id)) return std::nullopt;
    OrderedJson entry{{"id", owner + "/" + id}};
    const std::string name = textOf(item, "name");
    // A bad name does not cost the entry: it is shown without one.
    entry["name"] = isSessionName(name) ? name : "";
    entry["alive"] = true;
    entry["interrupted"] = false;
    const auto last = item.find("last_active");
    entry["last_active"] = last != item.end() && last->is_number_integer() ? last->get<std::int64_t>() : 0;
    if (const std::string fg = plainLabel(textOf(item, "fg"), 32); !fg.empty()) entry["fg"] = fg;
    entry["owner"] = owner;
    // An offer to hand over takes precedence, so an entry carries "handover" or the view mode but
    // not both.
    if (flag(item, "handover")) entry["handover"] = true;
    else if (textOf(item, "mode") == "view") entry["mode"] = "view";
    return entry;
}

// Frames from one connection, one at a time, within a deadline.
class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}

    // Gives nullopt alike for a passed deadline, a closed connection, a read error and malformed
    // data. One read can bring several frames, and the extra ones wait in ready_, so a connection
    // that is read further must keep the same reader. The descriptor stays the caller's to close.
    std::optional<Frame> next(Clock::time_point deadline) {
        char buffer[64 * 1024];
        while (ready_.empty()) {
            // The time left is worked out anew for every read, so a sender that trickles bytes
            // cannot stretch the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd poll{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&poll, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            try {
                for (Frame& frame : parser_.add(ByteView(reinterpret_cast<const std::uint8_t*>(buffer),
                                                         static_cast<std::size_t>(n))))
                    ready_.push_back(std::move(frame));
            } catch (const FrameFormatError&) {
                return std::nullopt;
            }
        }
        Frame frame = std::move(ready_.front());
        ready_.erase(ready_.begin());
        return frame;
    }

private:
    int fd_;
    FrameParser parser_;
    std::vector<Frame> ready_;
};

bool sendHello(int fd, const OrderedJson& hello) {
    const Bytes frame = encodeJson(FrameType::hello, hello);
    return writeAll(fd, reinterpret_cast<const char*>(frame.data()), frame.size());
}

// The door of `owner` (a user name) for this user; -1 when nothing is shared with us.
int knockOn(const std::string& owner) {
    const auto uid = uidOfUser(owner);
    if (!uid) return -1;
    // A user may have several share folders; the first one whose door opens is used.
    for (const std::string& folder : shareFoldersOf(*uid))
        if (const int fd = knock(folder, *uid); fd >= 0) return fd;
    return -1;
}

// Takes the offered session over: its name, folder and history come through `door`, and a
// session of this user's own starts with them. The hello is the client's.
Route takeOver(int door, OrderedJson hello) {
    Route route;
    FrameReader reader(door);
    const auto deadline = Clock::now() + kHandoverLimit;
    std::string name, cwd;
    // The random token names the history file here and goes to the own daemon as "seed" further
    // down, so the two sides agree on the file without sending its path.
    const std::string token = hexEncode(randomBytes(16));
    const std::string file = handoverFile(token);
    if (!makeDirs(stateDir(), 0700)) return {-1, "cannot create " + stateDir()};
    // O_EXCL insists on a new file, so history is not added to something already there.
    const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return {-1, "cannot keep the history"};
    std::uint64_t next = 0, kept = 0;
    bool welcomed = false, done = false;
    while (!done) {
        // The 30 seconds cover the whole transfer, not each frame. Running out midway counts as a
        // failure, and the part already received is thrown away.
        auto frame = reader.next(deadline);
        if (!frame) {
            route.error = "the session's owner did not hand it over";
            break;
        }
        try {
            switch (frame->type()) {
                case FrameType::welcome: {
                    const Json json = frame->json();
                    name = textOf(json, "name");
                    cwd = textOf(json, "cwd");
                    welcomed = true;
                    break;
                }
                case FrameType::history: {
                    const FrameData data = frame->data();
                    // Only the stream in order, and no more than any history keeps.
                    if (!welcomed || (kept > 0 && data.offset != next) || kept + data.bytes.size() > kMaxHandedHistory)
                        break;
                    if (!writeAll(out, reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size())) {
                        route.error = "cannot keep the history";
                        done = true;
                        break;
                    }
                    next = data.offset + data.bytes.size();
                    kept += data.bytes.size();
                    break;
                }
                case FrameType::error: route.error = textOf(frame->json(), "message"); done = true; break;
                // The owner's exit frame marks the end of the handover; without a welcome before
                // it, the check after the loop still makes it a failure.
                case FrameType::exit: done = true; break;
                default: break;
            }
        } catch (const FrameFormatError&) {
            route.error = "the session's owner sent something unreadable";
            done = true;
        }
    }
    ::close(out);
    ::close(door);
    if (!welcomed && route.error.empty()) route.error = "the session's owner did not hand it over";
    if (!route.error.empty()) {
        ::unlink(file.c_str());
        // The message may be the owner's own words, so it is made a plain label of limited length
        // before it is shown.
        route.error = plainLabel(route.error, 200);
        return route;
    }
    // From here the client's hello is turned into one for a new own session. Offset 0 asks for the
    // history from its beginning, and fields that belonged to the request for the owner's session
    // are dropped; the others stay as the client sent them.
    hello["session"] = "new";
    hello.erase("take");
    hello["offset"] = 0;
    if (isSessionName(name)) hello["name"] = name;
    else hello.erase("name");
    // The folder only when this user may enter it; else the new shell starts at home.
    hello.erase("cwd");
    // The new session takes its folder from the handover alone, so the client's wishes for a
    // folder or a command do not apply.
    hello.erase("mkdir");
    hello.erase("cmd");
    if (struct stat info {}; !cwd.empty() && cwd.size() <= kMaxPath && cwd[0] == '/' &&
                             ::stat(cwd.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
                             ::access(cwd.c_str(), X_OK) == 0)
        hello["cwd"] = cwd;
    hello["seed"] = token;
    int fd = -1;
    try {
        // connectDaemon can throw as well as return a negative descriptor; the text of the
        // exception is kept because it says more than the general message below.
        fd = connectDaemon(true);
    } catch (const std::exception& e) {
        route.error = e.what();
    }
    if (fd < 0 || !sendHello(fd, hello)) {
        // The daemon did not get the request, so the history file would be left behind unless it
        // is removed here. On success it stays in place for the daemon.
        if (fd >= 0) ::close(fd);
        ::unlink(file.c_str());
        if (route.error.empty()) route.error = "the session daemon does not answer";
        return route;
    }
    route.fd = fd;
    return route;
}

}  // namespace

Json sharedWithMe() {
    Json list = Json::array();
    // Owners are asked one after another. One that is unknown, closed, silent or unreadable is
    // passed over, so it costs its own entries and not the whole list.
    for (const auto& [uid, folder] : shareFolders(kMaxOwners)) {
        const auto owner = userName(uid);
        if (!owner) continue;
        const int fd = knock(folder, uid);
        if (fd < 0) continue;
        const Bytes frame = encodeJson(FrameType::hello, OrderedJson{{"v", 1}, {"session", "list"}});
        std::optional<Frame> answer;
        if (writeAll(fd, reinterpret_cast<const char*>(frame.data()), frame.size()))
            answer = FrameReader(fd).next(Clock::now() + kOwnerAnswer);
        ::close(fd);
        if (!answer || answer->type() != FrameType::sessions) continue;
        try {
            for (Json& entry : sharedEntries(*answer, *owner)) list.push_back(std::move(entry));
        } catch (const FrameFormatError&) {
        }
    }
    return list;
}

Json sharedEntries(const Frame& answer, const std::string& owner) {
    Json taken = Json::array();
    for (const Json& item : answer.jsonList()) {
        // Only accepted entries count towards the 100, so malformed ones do not use up places.
        if (taken.size() >= kMaxSharedPerOwner) break;
        // Going through text turns the ordered JSON into the plain type used by the list.
        if (auto entry = sharedEntry(item, owner)) taken.push_back(Json::parse(entry->dump()));
    }
    return taken;
}

std::optional<Json> allSessions(bool start) {
    auto own = sessionList(start);
    Json shared = sharedWithMe();
    // A user whose home cannot hold a daemon's files may still join what others share.
    if (!own && shared.empty()) return std::nullopt;
    if (!own) own = Json::array();
    // Own sessions stay in front, so a display that cuts the list short drops shared ones first.
    for (Json& entry : shared) own->push_back(std::move(entry));
    return own;
}

Route openSession(OrderedJson hello) {
    const auto session = hello.find("session");
    // A missing or non-text "session" becomes an empty id, which has no slash and so goes to the
    // own daemon, just like "new".
    const std::string id = session != hello.end() && session->is_string() ? session->get<std::string>() : "";
    const auto slash = id.find('/');
    if (slash == std::string::npos) {
        int fd = -1;
        try {
            fd = connectDaemon(true);
        } catch (const std::exception& e) {
            return {-1, e.what()};
        }
        if (fd < 0) return {-1, "the session daemon does not answer"};
        if (!sendHello(fd, hello)) {
            ::close(fd);
            return {-1, "the session daemon does not answer"};
        }
        return {fd, {}};
    }
    const std::string owner = id.substr(0, slash);
    const std::string ownId = id.substr(slash + 1);
    // Only an id may follow the slash: "build/00ff00ff00" goes on, while "build/work" is refused
    // before anybody's door is tried.
    if (!isSessionId(ownId)) return {-1, "no such session"};
    const int door = knockOn(owner);
    if (door < 0) return {-1, "the session is not shared with you"};
    // The owner prefix serves only to find the door; the owner's side is asked for the bare id.
    hello["session"] = ownId;
    if (!sendHello(door, hello)) {
        ::close(door);
        return {-1, "the session's owner does not answer"};
    }
    const auto take = hello.find("take");
    // Only a JSON true asks for the takeover, which then reads the owner's frames itself.
    // Otherwise the door is returned unread, and the caller receives the answer from its first
    // frame.
    if (take != hello.end() && take->is_boolean() && take->get<bool>()) return takeOver(door, hello);
    return {door, {}};
}

}  // namespace ostrel::agent
