/*
 * Pairs a new device by way of a short-lived SSH key. start() makes the key, installs its public
 * half, prints the private seed inside a link and QR code, and then waits. A login with that key
 * runs answer() in another process, which swaps the pairing key for the device's own. The two
 * processes share only the keys file and a small JSON record in the state directory, whose "done"
 * flag ends the wait. On a signal or at expiry, start() takes the key and the record away itself.
 */
#include "agent/pairing.h"
#include "agent/public_address.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "agent/agent_paths.h"
#include "agent/authorized_keys.h"
#include "agent/qr_text.h"
#include "agent/session_meta.h"
#include "ostrel_core/bounded_json.h"
#include "ostrel_core/bytes.h"
#include "ostrel_core/link_crypto.h"

namespace ostrel::agent {

namespace {

// Set by the signal handler and read by the wait loop in start(); nothing resets it, so one
// process can wait for one pairing only.
std::atomic<bool> stopRequested{false};

// Only stores the flag, because locking and rewriting files is not allowed inside a signal
// handler. The loop in start() sees it at its next turn, about 200 ms later at most, and cleans up
// there.
void onSignal(int) {
    stopRequested = true;
}

// The id goes into the path as it is, so one that comes from outside must be checked first, as
// answer() does. A 12-character id gives a file name of 25 characters, the length
// forgetStalePairings() looks for.
std::string recordPath(const std::string& id) {
    return stateDir() + "/pairing-" + id + ".json";
}

// The public half of an Ed25519 seed as an SSH key blob.
Bytes ed25519Blob(const Bytes& seed) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    if (!key) throw KeysError("cannot make a pairing key");
    std::uint8_t raw[32];
    // Goes in as the room in raw and comes back as the bytes written, which must be exactly 32.
    std::size_t size = sizeof raw;
    const bool ok = EVP_PKEY_get_raw_public_key(key, raw, &size) == 1 && size == sizeof raw;
    EVP_PKEY_free(key);
    if (!ok) throw KeysError("cannot make a pairing key");
    Bytes blob;
    // An SSH key blob is two strings, each with a 4-byte length before it: 4 + 11 + 4 + 32 = 51
    // bytes.
    appendString(blob, asBytes("ssh-ed25519"));
    appendString(blob, ByteView(raw, sizeof raw));
    return blob;
}

// The SSH port from sshd_config ("Port"), 22 when it names none.
int configuredPort() {
    const auto text = readSmallFile("/etc/ssh/sshd_config", 1 << 20);
    if (!text) return 22;
    std::size_t at = 0;
    while (at < text->size()) {
        std::size_t end = text->find('\n', at);
        // A last line without a newline ends at the end of the text; at then moves past it and the
        // loop stops.
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(at, end - at);
        at = end + 1;
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        line = line.substr(start);
        // More than five characters means something follows the keyword and its separator. A
        // commented line starts with # and so does not match.
        if (line.size() > 5 && (line.compare(0, 5, "Port ") == 0 || line.compare(0, 5, "port ") == 0 ||
                                line.compare(0, 5, "Port\t") == 0)) {
            const int port = std::atoi(line.c_str() + 5);
            // The first port in range wins; a number outside 1 to 65535 is passed over and the
            // search goes on.
            if (port > 0 && port < 65536) return port;
        }
        if (line.compare(0, 5, "Match") == 0) break;  // later lines apply only to some
    }
    return 22;
}

// Only private addresses: the app can reach them only from inside this network.
void tellAboutNat(int port) {
    std::printf("\nThis server has only private addresses: it is behind NAT (a router at home or a cloud's\n"
                "private network). The app reaches these addresses only from inside the same network.\n");
    // The address is optional: without it the advice still names the port but cannot spell out a
    // --host command.
    if (const auto address = publicAddressFromRelay(loadConfig()))
        std::printf("Your public IP is %s. From outside, the router must forward port %d to this server,\n"
                    "then pair with: ostrel-ssh pair --host %s\n",
                    address->c_str(), port, address->c_str());
    else
        std::printf("From outside, the router must forward SSH port %d to this server.\n", port);
    std::printf("Or use a VPN such as Tailscale or WireGuard and pair with its address (--host).\n");
}

// This machine's addresses that others may reach: IPv4 first, then global IPv6.
std::vector<std::string> detectAddresses() {
    std::vector<std::string> v4, v6;
    ifaddrs* list = nullptr;
    // An empty list makes start() ask for --host, unless addresses were given there.
    if (::getifaddrs(&list) != 0) return {};
    for (const ifaddrs* item = list; item; item = item->ifa_next) {
        // An interface can be listed without an address, so the null test has to come before
        // sa_family is read.
        if (!item->ifa_addr || (item->ifa_flags & IFF_LOOPBACK) || !(item->ifa_flags & IFF_UP)) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (item->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
            ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
            v4.emplace_back(text);
        } else if (item->ifa_addr->sa_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(item->ifa_addr);
            const std::uint8_t first = address->sin6_addr.s6_addr[0];
            // The mask keeps the top three bits, which are 001 for 2000::/3. A first byte of 0x2a
            // gives 0x20 and stays; 0xfe (link-local) and 0xfd (unique local) give 0xe0 and are
            // skipped.
            if ((first & 0xe0) != 0x20) continue;  // global unicast only
            ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
            v6.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    // IPv4 goes in front, so the cut to six drops IPv6 first: four IPv4 and five IPv6 addresses
    // leave four and two.
    v4.insert(v4.end(), v6.begin(), v6.end());
    if (v4.size() > 6) v4.resize(6);
    return v4;
}

// Checks length and characters, not whether the name resolves. Colons and brackets let IPv6
// through; a comma is refused, since it separates addresses in --host and in the link.
bool isHostText(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    for (const char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == ':' || c == '_' || c == '[' || c == ']'))
            return false;
    return true;
}

// USER first (sshd, login and su set it): the self-contained agent's static C library would
// have to load the system's user database modules (LDAP, sssd) for getpwuid, which only works
// with the C library they were built for.
std::string userName() {
    // A variable that is unset, empty, longer than 64 characters or contains a slash, space or
    // newline is passed over for the next source.
    for (const char* variable : {"USER", "LOGNAME"})
        if (const char* user = std::getenv(variable); user && *user && std::string_view(user).size() <= 64 &&
                                                       std::string_view(user).find_first_of("/ \n") == std::string_view::npos)
            return user;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name) return entry->pw_name;
    throw KeysError("cannot tell this user's name");
}

// Passing one byte less than the buffer keeps the last zero, so even a truncated name is
// terminated. An empty result makes start() leave the name out of the link.
std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return {};
    return name;
}

// The flags of `pair`; throws KeysError.
struct PairOptions {
    // Empty means the addresses are detected.
    std::vector<std::string> hosts;
    // 0 means the port is taken from sshd_config.
    int port = 0;
    std::string name;
    // Only the public half is needed, for the fingerprint in the link.
    std::string hostKey = "/etc/ssh/ssh_host_ed25519_key.pub";
    std::int64_t seconds = kPairingSeconds;
    bool root = false;
};

PairOptions parseOptions(const std::vector<std::string>& args) {
    PairOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves i on to the flag's argument, so the outer loop continues after it. arg is a
        // reference to the flag itself and still names it in the error.
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw KeysError("flag needs an argument: " + arg);
            return args[++i];
        };
        if (arg == "--host") {
            const std::string list = value();
            std::size_t at = 0;
            // For "a,b" at goes 0, 2, 4 and stops past the length 3. Empty pieces are skipped, and
            // addresses beyond the eighth are checked but not kept; a repeated --host adds to the
            // list.
            while (at <= list.size()) {
                std::size_t comma = list.find(',', at);
                if (comma == std::string::npos) comma = list.size();
                const std::string host = list.substr(at, comma - at);
                if (!host.empty() && !isHostText(host)) throw KeysError("not a valid address: " + host);
                if (!host.empty() && options.hosts.size() < 8) options.hosts.push_back(host);
                at = comma + 1;
            }
        } else if (arg == "--port") {
            const std::string text = value();
            // Five digits at most keep atoi far from overflow. Text such as "22x" becomes 0, as
            // does an empty argument, and both fail the range check below, like 70000.
            const int port = text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos
                                 ? std::atoi(text.c_str()) : 0;
            if (port < 1 || port > 65535) throw KeysError("not a valid port: " + text);
            options.port = port;
        } else if (arg == "--name") {
            options.name = value();
            if (!isDeviceName(options.name)) throw KeysError("not a valid server name");
        } else if (arg == "--host-key") {
            options.hostKey = value();
        } else if (arg == "--timeout") {
            const std::string text = value();
            // Same scheme with four digits: "5m" becomes 0 and 301 is above kPairingSeconds, so
            // both are refused.
            const long long seconds = text.size() <= 4 && text.find_first_not_of("0123456789") == std::string::npos
                                          ? std::atoll(text.c_str()) : 0;
            if (seconds < 1 || seconds > kPairingSeconds) throw KeysError("not a valid --timeout");
            options.seconds = seconds;
        } else if (arg == "--root") {
            options.root = true;
        } else {
            throw KeysError("flag provided but not defined: " + arg);
        }
    }
    return options;
}

std::string trimRightNewline(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Flushes because stdout is usually a pipe here and would otherwise hold the line back until exit.
void printReply(const nlohmann::ordered_json& reply) {
    std::printf("%s\n", reply.dump().c_str());
    std::fflush(stdout);
}

// The forced command of a pairing key: reads the app's request, installs its device key,
// retires the pairing key and answers with one JSON line.
int answer(const std::string& id) {
    std::string request;
    char buffer[4096];
    // Reads until the app closes its end. The loop may run past the limit by part of one buffer,
    // which is how an oversized request is recognised and refused below.
    for (ssize_t n; request.size() <= kMaxPairingRequest && (n = ::read(0, buffer, sizeof buffer)) > 0;)
        request.append(buffer, static_cast<std::size_t>(n));
    // Refusals return 0 as well: the app learns the outcome from the JSON line, not from the exit
    // status.
    const auto refuse = [](const char* error) {
        printReply({{"ok", false}, {"error", error}});
        return 0;
    };
    // Must come before recordPath(), which puts the id in a file name.
    if (id.size() != 12 || !isDeviceIdArgument(id)) return refuse("unknown or finished pairing");
    try {
        KeysFile file;  // holds the lock: one answer per pairing
        const auto recordText = readSmallFile(recordPath(id), 4096);
        const auto record = recordText ? tryParseBoundedJson(*recordText) : std::nullopt;
        if (!record || !record->is_object()) return refuse("unknown or finished pairing");
        if (record->value("done", false)) return refuse("pairing already used");
        const std::int64_t now = std::time(nullptr);
        // A record without "expires" counts as 0 and is therefore expired.
        if (record->value("expires", std::int64_t{0}) <= now) return refuse("pairing expired");

        const auto parsed = request.size() <= kMaxPairingRequest ? tryParseBoundedJson(request) : std::nullopt;
        if (!parsed || !parsed->is_object() || parsed->value("v", 0) != 1) return refuse("bad request");
        const auto pubkey = parsed->find("pubkey");
        const auto key = pubkey != parsed->end() && pubkey->is_string()
                             ? parsePublicKey(pubkey->get<std::string>()) : std::nullopt;
        if (!key) return refuse("bad request");
        // A missing or non-string field becomes empty text, so the name and platform fall back to
        // defaults instead of failing the pairing.
        const auto text = [&](const char* name) {
            const auto it = parsed->find(name);
            return it != parsed->end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        DeviceEntry entry;
        entry.key = *key;
        entry.name = cleanDeviceName(text("device"));
        if (!isDeviceName(entry.name)) entry.name = "device";
        entry.platform = cleanPlatform(text("platform").substr(0, kMaxPlatform)).value_or("unknown");
        entry.added = utcDate(now);
        // A key that is already installed keeps its id when the device pairs again.
        const auto existing = file.findKey(entry.key);
        entry.id = existing ? existing->id : newDeviceId();
        try {
            // The pairing key goes and the device's key comes in one save. If that fails with a
            // KeysError, "done" is not written and the record stays open until it expires.
            file.remove(id);
            file.pruneExpired(now);
            if (!file.hasForeignKey(entry.key)) file.put(entry, {});
            file.save();
        } catch (const KeysError& e) {
            std::fprintf(stderr, "ostrel-ssh: %s\n", e.what());
            return refuse("could not install key");
        }
        // Written only after the save, so the waiting start() does not report success before the
        // key is in place. The expiry is kept because forgetStalePairings() treats a record
        // without it as stale.
        writeFileAtomic(recordPath(id),
                        nlohmann::ordered_json{{"expires", record->value("expires", std::int64_t{0})},
                                               {"done", true}, {"device", entry.name}}.dump());
        std::printf("ostrel-ssh: paired %s\n", entry.name.c_str());
        printReply({{"ok", true}});
        return 0;
    } catch (const KeysError& e) {
        std::fprintf(stderr, "ostrel-ssh: %s\n", e.what());
        return refuse("could not install key");
    }
}

// Records of pairings whose waiting `pair` was killed: their keys have expired (and are
// pruned from authorized_keys with the next change), their records go here.
void forgetStalePairings(std::int64_t now) {
    DIR* dir = ::opendir(stateDir().c_str());
    if (!dir) return;
    // Names are collected first and unlinked after closedir, so the directory does not change
    // while it is being read.
    std::vector<std::string> stale;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        // "pairing-" is 8 characters, the id 12 and ".json" 5, so the suffix starts at 20 and the
        // total is 25.
        if (name.size() != 25 || name.rfind("pairing-", 0) != 0 || name.substr(20) != ".json") continue;
        const auto text = readSmallFile(stateDir() + "/" + name, 4096);
        const auto record = text ? tryParseBoundedJson(*text) : std::nullopt;
        // Leaves a further kPairingSeconds after expiry: a record that expires at 1000 goes once
        // now is above 1300. Unreadable records go at once.
        if (!record || !record->is_object() || record->value("expires", std::int64_t{0}) < now - kPairingSeconds)
            stale.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : stale) ::unlink((stateDir() + "/" + name).c_str());
}

// Takes the pairing key out again (when the app never came) and forgets the pairing.
void retire(const std::string& id) {
    // The record is unlinked even when the keys file cannot be changed; without it answer()
    // refuses the id.
    try {
        KeysFile file;
        if (file.remove(id)) file.save();
    } catch (const KeysError& e) {
        std::fprintf(stderr, "ostrel-ssh: %s\n", e.what());
    }
    ::unlink(recordPath(id).c_str());
}

int start(const PairOptions& options) {
    if (::geteuid() == 0 && !options.root) {
        std::fprintf(stderr, "ostrel-ssh: don't pair as root: run it as the user the device is to log in as"
                             " (or pass --root)\n");
        return 1;
    }
    const auto hostKeyText = readSmallFile(options.hostKey, 64 * 1024);
    const auto hostKey = hostKeyText ? parsePublicKey(trimRightNewline(*hostKeyText)) : std::nullopt;
    if (!hostKey || hostKey->type != "ssh-ed25519")
        throw KeysError("cannot read the server's Ed25519 host key " + options.hostKey);
    const Bytes hostBlob = *base64Decode(hostKey->base64);

    const std::vector<std::string> hosts = options.hosts.empty() ? detectAddresses() : options.hosts;
    if (hosts.empty()) throw KeysError("no address found: give one with --host");
    std::string addressList;
    for (const std::string& host : hosts) addressList += (addressList.empty() ? "" : ",") + host;
    // A port given with --port wins over the one in sshd_config.
    const int port = options.port ? options.port : configuredPort();
    const std::string user = userName();
    const std::string name = options.name.empty() ? hostName() : options.name;

    // This is the private half: it leaves only in the link and its QR code, while the keys file
    // gets the public key.
    Bytes seed = randomBytes(32);
    DeviceEntry entry;
    entry.kind = DeviceEntry::Kind::pairing;
    entry.id = newDeviceId();
    entry.key = PublicKey{"ssh-ed25519", base64Encode(ed25519Blob(seed))};
    entry.name = "pairing";
    entry.platform = "unknown";
    const std::int64_t now = std::time(nullptr);
    entry.added = utcDate(now);
    // The same moment goes into the key entry and the record, and it also ends the wait below.
    entry.expires = now + options.seconds;

    if (!makeDirs(stateDir(), 0700)) throw KeysError("cannot create " + stateDir());
    forgetStalePairings(now);
    // The record must exist before the key is installed, because answer() refuses a login whose
    // record it cannot find.
    if (!writeFileAtomic(recordPath(entry.id), nlohmann::ordered_json{{"expires", entry.expires}}.dump()))
        throw KeysError("cannot write in " + stateDir());
    {
        // The block ends the lock before the wait begins; answer() needs it in its own process.
        KeysFile file;
        file.pruneExpired(now);
        file.put(entry, agentPath());
        file.save();
    }
    std::string link = "ostrel://pair?v=1&k=" + b64url(seed) + "&fp=" + b64url(sha256(hostBlob)) +
                       "&p=" + std::to_string(port) + "&id=" + entry.id + "&u=" + percentEncode(user) +
                       "&a=" + percentEncode(addressList);
    if (!name.empty()) link += "&n=" + percentEncode(name);
    secureWipe(seed);

    std::printf("Scan this code in the Ostrel SSH app (Add server → Scan QR code):\n\n%s\n",
                qrText(link).c_str());
    std::printf("No camera? Copy this link and use Paste pairing code:\n%s\n\n", link.c_str());
    // Rounds up to whole minutes: 90 seconds gives 149 / 60 = 2, and 300 gives 359 / 60 = 5.
    std::printf("Addresses: %s, port %d, user %s. Valid for %lld minutes; Ctrl+C cancels.\n",
                addressList.c_str(), port, user.c_str(), static_cast<long long>((options.seconds + 59) / 60));
    if (options.hosts.empty() && behindNat(hosts)) tellAboutNat(port);
    std::fflush(stdout);
    secureWipe(link);

    // From here on a signal ends the loop instead of the process, so retire() gets to run.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    while (!stopRequested && std::time(nullptr) < entry.expires) {
        const auto recordText = readSmallFile(recordPath(entry.id), 4096);
        const auto record = recordText ? tryParseBoundedJson(*recordText) : std::nullopt;
        // No retire() on this path: answer() has already removed the pairing key, and only the
        // record is left to delete.
        if (record && record->is_object() && record->value("done", false)) {
            const auto device = record->find("device");
            std::printf("Paired with %s.\n",
                        device != record->end() && device->is_string() ? device->get<std::string>().c_str() : "a device");
            ::unlink(recordPath(entry.id).c_str());
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    retire(entry.id);
    std::printf(stopRequested ? "Pairing cancelled.\n" : "The pairing code expired: run ostrel-ssh pair again.\n");
    return 1;
}

}  // namespace

std::string percentEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Unsigned, so a byte above 127 shifts to an index from 0 to 15: 0xC3 gives 12 and 3,
        // written %C3.
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

int runPair(const std::vector<std::string>& args) {
    // Needs exactly the flag and an id; with any other count --answer reaches parseOptions() and
    // is refused as an unknown flag.
    if (args.size() == 2 && args[0] == "--answer") return answer(args[1]);
    try {
        return start(parseOptions(args));
    } catch (const KeysError& e) {
        std::fprintf(stderr, "ostrel-ssh: %s\n", e.what());
        return 1;
    }
}

}  // namespace ostrel::agent
