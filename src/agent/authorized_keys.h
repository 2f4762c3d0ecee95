#pragma once

// The agent's own lines in ~/.ssh/authorized_keys: the keys of paired devices, browser keys
// with an expiry, and one-time pairing keys. Every other line of the file belongs to the
// user and is kept byte for byte and in its place. Arguments that end up in a line are
// checked here first, so that nothing a caller passes can add options or another line.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::agent {

// A refused change; the message is shown to the user (and sent to the app as "error").
class KeysError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMaxKeyBase64 = 16 * 1024;
inline constexpr std::size_t kMaxDeviceName = 64;      // code points
inline constexpr std::size_t kMaxPlatform = 32;        // bytes
inline constexpr std::size_t kMaxKeysFile = 4 << 20;   // a bigger file is not rewritten

struct PublicKey {
    std::string type;    // "ssh-ed25519", …
    std::string base64;  // the key blob, standard Base64
    bool operator==(const PublicKey&) const = default;
};

// "type base64" with an optional comment (dropped): a known key type whose Base64 decodes
// to a blob of that type. nullopt for anything else.
std::optional<PublicKey> parsePublicKey(std::string_view text);
// 1 to kMaxDeviceName code points of valid UTF-8 without control characters, double quotes,
// backslashes, line separators or bidirectional formatting.
bool isDeviceName(std::string_view name);
// The platform as stored: lower-case letters and digits only, "unknown" when none are
// left. nullopt when the text holds control characters, quotes, backslashes or non-ASCII
// bytes, or is longer than kMaxPlatform.
std::optional<std::string> cleanPlatform(std::string_view platform);
// Device ids: 12 lower-case hexadecimal digits; the app may name 1 to 32.
std::string newDeviceId();
bool isDeviceIdArgument(std::string_view id);

struct DeviceEntry {
    enum class Kind { device, pairing };
    Kind kind = Kind::device;
    std::string id;
    PublicKey key;
    std::string name;
    std::string platform = "unknown";
    std::string added;         // YYYY-MM-DD (UTC)
    std::int64_t expires = 0;  // seconds since the epoch; 0: never
    bool view = false;         // watch-only: forced read-only attach
    bool web = false;          // forced attach (a browser gets sessions, not a shell)
};

// The line for `entry`. Limits are enforced by sshd itself: "expiry-time" for an expiry,
// "restrict" and a forced command of `agentPath` for browser, watch-only and pairing keys.
std::string renderLine(const DeviceEntry& entry, const std::string& agentPath);
// The entry of a line this agent wrote; nullopt for every other line.
std::optional<DeviceEntry> parseOwnLine(std::string_view line);

// `seconds` since the epoch through strftime's `format`, in UTC or local time.
std::string formatTime(std::int64_t seconds, const char* format, bool utc);
// UTC "YYYYMMDDHHMMSSZ", as sshd reads expiry-time.
std::string sshTime(std::int64_t seconds);
std::string utcDate(std::int64_t seconds);  // "YYYY-MM-DD"

// This program's own absolute path, as forced commands name it. Throws KeysError when the
// path could not be put into a key line safely.
std::string agentPath();

// ~/.ssh/authorized_keys.
std::string authorizedKeysFile();

// The file, read under an exclusive lock (held until the object goes), changed in memory
// and written back atomically: a temporary file in the same folder, fsync, rename.
class KeysFile {
public:
    explicit KeysFile(std::string path = authorizedKeysFile());
    ~KeysFile();
    KeysFile(const KeysFile&) = delete;
    KeysFile& operator=(const KeysFile&) = delete;

    std::vector<DeviceEntry> entries() const;
    std::optional<DeviceEntry> findKey(const PublicKey& key) const;
    // A line of the user's own (not ours) with this key.
    bool hasForeignKey(const PublicKey& key) const;
    // Replaces our line with the same id in place, or appends the entry.
    void put(const DeviceEntry& entry, const std::string& agentPath);
    // Takes out our line with this id; false when there is none.
    bool remove(std::string_view id);
    std::size_t removeAll(DeviceEntry::Kind kind);
    // Drops our lines whose expiry has passed by `now`.
    void pruneExpired(std::int64_t now);
    void save();

private:
    std::string path_;
    int lockFd_ = -1;
    std::vector<std::string> lines_;
    bool changed_ = false;
    std::optional<std::string> openLastLine_;  // the file's last line, when it had no line end
};

}  // namespace ostrel::agent
