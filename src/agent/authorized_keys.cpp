/*
 * Reads and edits the user's authorized_keys file, adding and removing only lines that carry one
 * of our markers. renderLine writes a DeviceEntry as such a line and parseOwnLine reads it back;
 * the two must agree on the fields and their order, because a line that does not parse counts as
 * the user's own and is kept untouched. A KeysFile takes a lock and loads the lines when built,
 * put, remove, removeAll and pruneExpired change them in memory, and nothing reaches the disk
 * until save. The lock is held until the object is destroyed, so reading, changing and saving
 * belong to one object.
 */
#include "agent/authorized_keys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "agent/agent_paths.h"
#include "agent/client_frames.h"
#include "agent/session_meta.h"
#include "ostrel_core/bytes.h"
#include "ostrel_core/utf8.h"

namespace ostrel::agent {

namespace {

// Stand at the start of a line's comment, straight before the id. Lines already written are found
// by these texts, so changing one turns the existing entries into foreign lines.
constexpr std::string_view kDeviceMarker = "ostrel-ssh-agent:";
constexpr std::string_view kPairingMarker = "ostrel-ssh-pairing:";

// parsePublicKey compares whole names, so a type that is not listed here is refused, certificates
// included.
constexpr std::string_view kKeyTypes[] = {
    "ssh-ed25519",
    "ssh-rsa",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
};

// Lower case only, as in the ids we write. Empty text passes, so the callers check the length
// themselves.
bool isHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Twelve digits at most, so the number always fits the 64-bit integer it is converted to.
bool isDecimal(std::string_view text) {
    return !text.empty() && text.size() <= 12 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the shape only: 2024-99-99 passes. The date is kept as text and not calculated with here.
bool isDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Takes `prefix` off the front of `text`.
bool take(std::string_view& text, std::string_view prefix) {
    // On a mismatch the text stays as it was, which lets parseOwnLine try an optional field and go
    // on to the next one.
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// Up to the next space (or the end).
std::string_view word(std::string_view& text) {
    // The space itself stays in the text: "ab cd" gives "ab" and leaves " cd". That is why the
    // prefixes passed to take after a word start with a space.
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view out = text.substr(0, end);
    text.remove_prefix(end);
    return out;
}

// The carriage return is included so that lines from a file with Windows line ends are still
// recognised.
std::string_view trimRight(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Throws instead of returning false like the function of the same name in attach.cpp; save catches
// this to remove its temporary file.
void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw KeysError("could not write " + std::string(std::strerror(errno)));
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Cases: "/x/.ssh/authorized_keys" gives "/x/.ssh", "/keys" gives "/", and a bare "keys" gives
// ".".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Accepts "type base64" with an optional comment, separated by single spaces; with two spaces the
// second word is empty and the key is refused. Options in front are refused too, because the first
// word must be a known type.
std::optional<PublicKey> parsePublicKey(std::string_view text) {
    std::string_view rest = text;
    const std::string_view type = word(rest);
    if (!take(rest, " ")) return std::nullopt;
    const std::string_view base64 = word(rest);
    // A comment is allowed (and dropped) but must stay on this line.
    if (!rest.empty() && (rest.front() != ' ' || rest.find_first_of("\r\n", 0) != std::string_view::npos ||
                          rest.find('\0') != std::string_view::npos))
        return std::nullopt;
    if (std::find(std::begin(kKeyTypes), std::end(kKeyTypes), type) == std::end(kKeyTypes)) return std::nullopt;
    if (base64.empty() || base64.size() > kMaxKeyBase64) return std::nullopt;
    const auto blob = base64Decode(base64);
    // Makes sure the four length bytes and the type name are there before they are read. For
    // ssh-ed25519, 11 characters long, that means at least 15 bytes.
    if (!blob || blob->size() < 4 + type.size()) return std::nullopt;
    // The blob names its own type first: an SSH string.
    const std::uint32_t length = (std::uint32_t{(*blob)[0]} << 24) | (std::uint32_t{(*blob)[1]} << 16) |
                                 (std::uint32_t{(*blob)[2]} << 8) | (*blob)[3];
    // The length is compared first, so the subspan after it stays inside the blob. A key whose
    // text and blob name different types is refused.
    if (length != type.size() || asString(ByteView(*blob).subspan(4, length)) != type) return std::nullopt;
    return PublicKey{std::string(type), std::string(base64)};
}

// The name is written between double quotes on one line, so control characters, quotes and
// backslashes would break the line or its parsing. Line separators and direction marks are refused
// as well, because they can make a name display as something else. The length limit counts code
// points, not bytes.
bool isDeviceName(std::string_view name) {
    if (name.empty() || !isValidUtf8(name)) return false;
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < name.size();) {
        const auto cp = nextCodePoint(name, pos);
        if (!cp || *cp < 0x20 || *cp == 0x7f || (*cp >= 0x80 && *cp < 0xa0) || *cp == '"' ||
            *cp == '\\' || *cp == 0x2028 || *cp == 0x2029 || *cp == 0x200e || *cp == 0x200f ||
            (*cp >= 0x202a && *cp <= 0x202e) || (*cp >= 0x2066 && *cp <= 0x2069))
            return false;
        if (++count > kMaxDeviceName) return false;
    }
    return true;
}

// Reduces the text to lower-case letters and digits: "Windows 11" becomes "windows11", and text
// with nothing left becomes "unknown". Control characters, quotes, backslashes and anything
// outside ASCII refuse it instead of being dropped. A cleaned value comes out unchanged when
// cleaned again, and parseOwnLine relies on that.
std::optional<std::string> cleanPlatform(std::string_view platform) {
    if (platform.size() > kMaxPlatform) return std::nullopt;
    std::string out;
    for (const char c : platform) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\'' || c == '\\') return std::nullopt;
        if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    }
    return out.empty() ? "unknown" : out;
}

// Six random bytes make 12 hex digits, the exact length parseOwnLine asks for.
std::string newDeviceId() {
    return hexEncode(randomBytes(6));
}

// Looser than a real id, which has 12 digits. It checks only the form; KeysFile::remove compares
// whole ids, so a shortened id matches nothing.
bool isDeviceIdArgument(std::string_view id) {
    return !id.empty() && id.size() <= 32 && isHex(id);
}

// The format must give at most 31 characters; the buffer has no room for more, and strftime's
// result is not checked.
std::string formatTime(std::int64_t seconds, const char* format, bool utc) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (utc)
        gmtime_r(&time, &parts);
    else
        localtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

// The form sshd reads in expiry-time; the final Z marks it as UTC. For example, 86400 gives
// 19700102000000Z.
std::string sshTime(std::int64_t seconds) { return formatTime(seconds, "%Y%m%d%H%M%SZ", true); }

std::string utcDate(std::int64_t seconds) { return formatTime(seconds, "%Y-%m-%d", true); }

std::string agentPath() {
    char self[4096];
    // The link's text comes without an ending zero byte, so the string below is built from the
    // returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) throw KeysError("cannot find the agent's own path");
    const std::string path(self, static_cast<std::size_t>(n));
    // The path goes between single quotes inside a double-quoted option.
    for (const char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\')
            throw KeysError("the agent's path cannot be used in authorized_keys: " + plainLabel(path, 200));
    if (path.empty() || path[0] != '/') throw KeysError("cannot find the agent's own path");
    return path;
}

std::string authorizedKeysFile() {
    return homeDir() + "/.ssh/authorized_keys";
}

// Escapes nothing, so the entry's fields must already have passed the checks above and the agent
// path must come from agentPath. A plain device without an expiry gets no options, and its line
// begins with the key type.
std::string renderLine(const DeviceEntry& entry, const std::string& agent) {
    const bool pairing = entry.kind == DeviceEntry::Kind::pairing;
    std::vector<std::string> options;
    // The expiry goes into the line up to three times, each for another reader: sshd refuses new
    // logins by expiry-time, runAttach ends open connections by --until, and parseOwnLine reads
    // expires= back.
    if (entry.expires > 0) options.push_back("expiry-time=\"" + sshTime(entry.expires) + "\"");
    if (pairing) {
        options.push_back("restrict");
        // The path is in single quotes for the shell that runs the command, inside the double
        // quotes of the option. A pairing key can do nothing but answer for its own id.
        options.push_back("command=\"'" + agent + "' pair --answer " + entry.id + "\"");
    } else if (entry.web || entry.view) {
        // A web or view key is tied to attach, whatever command the client asks for. With view set
        // and no expiry the command is '/usr/bin/ostrel-ssh' attach --view.
        std::string command = "'" + agent + "' attach";
        if (entry.expires > 0) command += " --until " + std::to_string(entry.expires);
        if (entry.view) command += " --view";
        options.push_back("restrict");
        options.push_back("command=\"" + command + "\"");
    }
    std::string line;
    for (const std::string& option : options) line += (line.empty() ? "" : ",") + option;
    if (!line.empty()) line += ' ';
    line += entry.key.type + " " + entry.key.base64 + " ";
    // From here on the order is fixed: id, name, platform, added, then expires, web and view when
    // set. parseOwnLine tries them in just this order.
    line += std::string(pairing ? kPairingMarker : kDeviceMarker) + entry.id;
    line += " name=\"" + entry.name + "\" platform=" + entry.platform + " added=" + entry.added;
    if (entry.expires > 0) line += " expires=" + std::to_string(entry.expires);
    if (entry.web) line += " web";
    if (entry.view) line += " view";
    return line;
}

// Strict on purpose: a missing, changed or extra field gives nullopt, and the line then counts as
// foreign. Callers can rewrite or delete a line that parses without losing anything the user added
// to it.
std::optional<DeviceEntry> parseOwnLine(std::string_view line) {
    DeviceEntry entry;
    // The marker that comes first in the line decides the kind. A marker that is absent gives
    // npos, the largest value, and loses the comparison; marker text inside a device name comes
    // after the real marker and does not count.
    std::size_t marker = line.find(std::string(" ") + std::string(kDeviceMarker));
    std::string_view markerText = kDeviceMarker;
    if (const std::size_t other = line.find(std::string(" ") + std::string(kPairingMarker));
        other < marker) {
        marker = other;
        markerText = kPairingMarker;
        entry.kind = DeviceEntry::Kind::pairing;
    }
    if (marker == std::string_view::npos) return std::nullopt;
    // The two words before the marker are the key.
    const std::string_view head = trimRight(line.substr(0, marker));
    const std::size_t blobStart = head.find_last_of(" \t");
    if (blobStart == std::string_view::npos) return std::nullopt;
    const std::string_view beforeBlob = trimRight(head.substr(0, blobStart));
    const std::size_t typeStart = beforeBlob.find_last_of(" \t");
    const std::string_view type = typeStart == std::string_view::npos ? beforeBlob : beforeBlob.substr(typeStart + 1);
    const auto key = parsePublicKey(std::string(type) + " " + std::string(head.substr(blobStart + 1)));
    if (!key) return std::nullopt;
    entry.key = *key;

    // The 1 is the space that was searched for together with the marker.
    std::string_view rest = line.substr(marker + 1 + markerText.size());
    entry.id = std::string(word(rest));
    if (entry.id.size() != 12 || !isHex(entry.id)) return std::nullopt;
    if (!take(rest, " name=\"")) return std::nullopt;
    // The next quote ends the name for certain, since isDeviceName allows none inside it.
    const std::size_t quote = rest.find('"');
    if (quote == std::string_view::npos || !isDeviceName(rest.substr(0, quote))) return std::nullopt;
    entry.name = std::string(rest.substr(0, quote));
    rest.remove_prefix(quote + 1);
    if (!take(rest, " platform=")) return std::nullopt;
    entry.platform = std::string(word(rest));
    // Accepts only what renderLine could have written: "Linux" would be cleaned to "linux", and an
    // empty value to "unknown", so both differ and are refused.
    if (cleanPlatform(entry.platform) != entry.platform) return std::nullopt;
    if (!take(rest, " added=")) return std::nullopt;
    entry.added = std::string(word(rest));
    if (!isDate(entry.added)) return std::nullopt;
    // The last three fields are optional but not interchangeable: " view web" leaves " web"
    // unread, and the check for leftovers then refuses the line.
    if (take(rest, " expires=")) {
        const std::string_view number = word(rest);
        if (!isDecimal(number)) return std::nullopt;
        entry.expires = std::atoll(std::string(number).c_str());
    }
    if (take(rest, " web")) entry.web = true;
    if (take(rest, " view")) entry.view = true;
    if (!trimRight(rest).empty()) return std::nullopt;
    return entry;
}

// Takes the lock first and reads afterwards, so the lines cannot be outdated by another writer
// that uses this class.
KeysFile::KeysFile(std::string path) : path_(std::move(path)) {
    // One writer at a time: the lock file lives beside the agent's state, never in ~/.ssh.
    if (!makeDirs(stateDir(), 0700)) throw KeysError("cannot create " + stateDir());
    const std::string lock = stateDir() + "/keys.lock";
    lockFd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Waits without a time limit while another process holds the lock.
    if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX) != 0) throw KeysError("cannot lock " + lock);

    struct stat info {};
    // lstat looks at the path itself, so a link is noticed: the rename in save would replace the
    // link and leave its target as it was. A file that does not exist is an empty list, while any
    // other error stops here, because saving would then wipe out keys that could not be read.
    if (::lstat(path_.c_str(), &info) != 0) {
        if (errno != ENOENT) throw KeysError("cannot read " + path_);
        return;  // no file yet
    }
    if (S_ISLNK(info.st_mode))
        throw KeysError(path_ + " is a symbolic link; not changed");
    if (!S_ISREG(info.st_mode)) throw KeysError(path_ + " is not a regular file");
    if (info.st_size > static_cast<off_t>(kMaxKeysFile)) throw KeysError(path_ + " is too large");
    const auto text = readSmallFile(path_, kMaxKeysFile);
    if (!text) throw KeysError("cannot read " + path_);
    // Lines kept as they are, without their line ends; the last one may have had none.
    std::string_view rest = *text;
    // A line end at the very end adds no empty line, so "a\nb\n" and "a\nb" both give two lines.
    // Only the second sets openLastLine_, to "b". Blank lines and carriage returns are kept.
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines_.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (!text->empty() && text->back() != '\n') openLastLine_ = lines_.back();
}

// Closing the descriptor releases the lock. Changes that were not saved are dropped.
KeysFile::~KeysFile() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::vector<DeviceEntry> KeysFile::entries() const {
    std::vector<DeviceEntry> out;
    for (const std::string& line : lines_)
        if (auto entry = parseOwnLine(line)) out.push_back(std::move(*entry));
    return out;
}

// Looks at devices only, so a key that is merely waiting in a pairing line is not found. An
// expired device is still returned if it was not pruned.
std::optional<DeviceEntry> KeysFile::findKey(const PublicKey& key) const {
    for (const std::string& line : lines_)
        if (auto entry = parseOwnLine(line); entry && entry->kind == DeviceEntry::Kind::device && entry->key == key)
            return entry;
    return std::nullopt;
}

// Tells whether the user has put this key in the file outside our own entries, with or without
// options in front.
bool KeysFile::hasForeignKey(const PublicKey& key) const {
    const std::string needle = key.type + " " + key.base64;
    for (const std::string& line : lines_) {
        // A commented-out key lets nobody in.
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#' || parseOwnLine(line)) continue;
        const std::size_t at = line.find(needle);
        if (at == std::string::npos) continue;
        const std::size_t after = at + needle.size();
        // The match must be bounded by blanks or the ends of the line; otherwise a key would also
        // match a longer one that starts with the same characters.
        if ((at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') &&
            (after == line.size() || line[after] == ' ' || line[after] == '\t' || line[after] == '\r'))
            return true;
    }
    return false;
}

// An entry with the same id and kind is replaced in its place, so the order of the file is kept; a
// new one goes to the end. Id and kind must both match, so a device does not overwrite a pairing
// line with the same id.
void KeysFile::put(const DeviceEntry& entry, const std::string& agent) {
    std::string line = renderLine(entry, agent);
    changed_ = true;
    for (std::string& existing : lines_) {
        if (const auto own = parseOwnLine(existing); own && own->id == entry.id && own->kind == entry.kind) {
            existing = std::move(line);
            return;
        }
    }
    lines_.push_back(std::move(line));
}

// Matches a device or a pairing line alike and takes out the first one with this id. False means
// that nothing was changed.
bool KeysFile::remove(std::string_view id) {
    const auto it = std::find_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
        const auto own = parseOwnLine(line);
        return own && own->id == id;
    });
    if (it == lines_.end()) return false;
    lines_.erase(it);
    changed_ = true;
    return true;
}

std::size_t KeysFile::removeAll(DeviceEntry::Kind kind) {
    const std::size_t before = lines_.size();
    std::erase_if(lines_, [&](const std::string& line) {
        const auto own = parseOwnLine(line);
        return own && own->kind == kind;
    });
    // Combined with the old value, so that a call which removes nothing does not forget an earlier
    // change that still has to be saved.
    changed_ = changed_ || lines_.size() != before;
    return before - lines_.size();
}

// An entry ends at its exact second, as in runAttach: with expires 100 it is kept at 99 and
// removed at 100. Those with 0 have no expiry and stay.
void KeysFile::pruneExpired(std::int64_t now) {
    const std::size_t before = lines_.size();
    std::erase_if(lines_, [&](const std::string& line) {
        const auto own = parseOwnLine(line);
        return own && own->expires > 0 && own->expires <= now;
    });
    changed_ = changed_ || lines_.size() != before;
}

// Writes a new file beside the old one and renames it into place, so sshd sees either the old keys
// or the new ones and never half a file. Without changes the file is not touched at all.
void KeysFile::save() {
    if (!changed_) return;
    const std::string folder = folderOf(path_);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (!makeDirs(folder, 0700)) throw KeysError("cannot create " + folder);
    } else if (!S_ISDIR(info.st_mode)) {
        throw KeysError(folder + " is not a folder");
    }
    // Suppose the file was "a" without a line end. After b is added it becomes "a\nb\n", since a
    // is no longer last; if only other lines were removed and a is still last, it ends without one
    // again.
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    // A last line of the user's without a line end stays so while it is still last.
    if (openLastLine_ && !lines_.empty() && lines_.back() == *openLastLine_) text.pop_back();

    // The temporary file has to be in the same folder, because rename is atomic only within one
    // file system.
    std::string temp = folder + "/.authorized_keys.ostrel-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw KeysError("cannot write in " + folder);
    try {
        if (::fchmod(fd, 0600) != 0) throw KeysError("cannot set the mode of " + temp);
        writeAll(fd, text);
        // The contents must be on disk before the rename; after a crash the name could otherwise
        // lead to an empty file and lock the user out.
        if (::fsync(fd) != 0) throw KeysError("cannot write " + temp);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        // The error goes on to the caller once the temporary file is gone; the real file has not
        // been touched at this point.
        throw;
    }
    // close can still report a failed write. In that case the rename is skipped and the old file
    // stays in use.
    if (::close(fd) != 0 || ::rename(temp.c_str(), path_.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw KeysError("cannot replace " + path_);
    }
    // Syncing the folder makes the rename itself last through a crash. The new file is already in
    // place, so a failure here is not reported.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    changed_ = false;
}

}  // namespace ostrel::agent
