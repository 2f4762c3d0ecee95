/*
 * Finds out whether the published build differs from the running executable and, if asked, swaps
 * it in. runUpdate drives it all: it fetches the sums and their signature, picks this processor's
 * entry, compares it with the installed file's sum and downloads into a TempFile beside the
 * executable. The order matters: signature before parsing, sum before the file is made executable,
 * a trial run in versionOf before the rename. A failure before the rename leaves the old program
 * in place, and TempFile's destructor removes the download. The UpdateCheck record is written on
 * the way for later runs.
 */
#include "agent/self_update.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "agent/agent_config.h"
#include "agent/auto_update.h"
#include "agent/client_frames.h"
#include "agent/commands.h"
#include "agent/https_client.h"
#include "agent/sha256_sums.h"
#include "agent/update_signature.h"
#include "agent/update_state.h"
#include "ostrel_core/agent_download.h"

namespace ostrel::agent {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxSums = 64 * 1024;
constexpr std::size_t kMaxSignature = 1024;
// 64 << 20 is 67,108,864 bytes, the most that httpsGet is told to accept for a build.
constexpr std::size_t kMaxBinary = std::size_t{64} << 20;
constexpr auto kSumsLimit = std::chrono::seconds(30);
constexpr auto kBinaryLimit = std::chrono::minutes(10);
constexpr auto kVersionLimit = std::chrono::seconds(10);
constexpr std::size_t kMaxVersionOutput = 4096;

int fail(const std::string& text) {
    std::fprintf(stderr, "ostrel-ssh update: %s\n", text.c_str());
    return 1;
}

void say(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// The name the builds for this processor are published under.
std::optional<std::string> machineArch(std::string& machine) {
    // `machine` is filled in even when no build matches, because runUpdate names it in its error;
    // it is left as it was only when uname fails.
    utsname name{};
    if (::uname(&name) != 0) return std::nullopt;
    machine = plainLabel(name.machine, 32);
    if (machine == "x86_64" || machine == "amd64") return "amd64";
    if (machine == "aarch64" || machine == "arm64") return "arm64";
    return std::nullopt;
}

bool validVersion(std::string_view version) {
    // The text comes from a program that was just downloaded and ends up on the terminal and in
    // the stored check, so its length and characters are restricted.
    if (version.empty() || version.size() > 32) return false;
    for (const char c : version)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+' && c != '~')
            return false;
    return true;
}

// Runs `binary --version` for at most kVersionLimit; the version it names when it exits with
// 0 and prints "ostrel-ssh <version>".
std::optional<std::string> versionOf(const std::string& binary) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        // One descriptor serves as both stdin and stderr. The copies made by dup2 do not inherit
        // O_CLOEXEC, so they survive the exec while the pipe's own ends close. If the exec fails,
        // exit code 127 makes the parent reject the build.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(null, 2);
        ::execl(binary.c_str(), "ostrel-ssh", "--version", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // One deadline covers both reading the output and waiting for the exit: a build that prints
    // for 7 seconds has 3 left in which to end.
    const auto deadline = Clock::now() + kVersionLimit;
    const auto left = [&] {
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    std::string output;
    char buffer[1024];
    for (;;) {
        pollfd ready{out[0], POLLIN, 0};
        const int n = ::poll(&ready, 1, left());
        if (n < 0 && errno == EINTR) continue;
        // Zero means the deadline passed; the loop below then finds no time left and the child is
        // killed.
        if (n <= 0) break;
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Cuts the last piece so that output stops at exactly 4096 bytes: with 4000 held, a read
        // of 1024 adds only 96.
        output.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(got, kMaxVersionOutput - output.size())));
        if (output.size() >= kMaxVersionOutput) break;
    }
    ::close(out[0]);
    int status = 0;
    bool ended = false;
    // End of output is not the end of the process, so the exit is polled every 10 ms instead of
    // blocking in a waitpid that might outlast the deadline.
    while (!ended && left() > 0) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) ended = true;
        else if (done < 0 && errno != EINTR) return std::nullopt;
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // SIGKILL cannot be ignored, so the blocking waitpid after it reaps the child and leaves no
    // zombie.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    // Only the first line counts: "ostrel-ssh 1.4.0\nmore" gives "1.4.0".
    const std::string line = output.substr(0, output.find('\n'));
    constexpr std::string_view prefix = "ostrel-ssh ";
    if (line.rfind(prefix, 0) != 0 || !validVersion(std::string_view(line).substr(prefix.size()))) return std::nullopt;
    return line.substr(prefix.size());
}

// The new build while it is downloaded and checked: removed unless it was put in place.
class TempFile {
public:
    // The file is made in the target's own folder so that the later rename stays within one file
    // system, where it is atomic. mkostemp replaces the X's in path_ itself, and an empty path_
    // tells the destructor that there is nothing to remove.
    explicit TempFile(const std::string& folder) : path_(folder + "/.ostrel-ssh-update.XXXXXX") {
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) path_.clear();
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    bool write(std::string_view data) {
        while (!data.empty()) {
            // write may take only part of the data, so the view is advanced by what was accepted
            // until it is empty.
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Written to disk, executable, and no longer open (a file open for writing cannot run).
    bool finish() {
        const bool done = ::fsync(fd_) == 0 && ::fchmod(fd_, 0755) == 0;
        // Closes even when the sync or chmod failed. fd_ becomes -1 so that the destructor does
        // not close the number a second time; no write may follow.
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return done && closed;
    }
    // Renames it over `target`; then it is no longer ours to remove.
    bool replace(const std::string& target) {
        // A program running from the old file is not disturbed: it keeps its inode, and only the
        // name moves to the new one.
        if (::rename(path_.c_str(), target.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
};

std::string folderOf(const std::string& path) {
    // Expects an absolute path: "/opt/bin/ostrel-ssh" gives "/opt/bin", and "/ostrel-ssh" gives
    // "/" where the plain cut would give an empty string.
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

void syncFolder(const std::string& folder) {
    // Syncing the folder makes the rename itself last through a crash. It is best effort, since
    // the new build is already in place by then.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::optional<std::string> ownExecutable() {
    char self[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::nullopt;
    const std::string path(self, static_cast<std::size_t>(n));
    // Replaced or removed since it started: the path no longer names this program.
    if (path.front() != '/' || path.ends_with(" (deleted)")) return std::nullopt;
    return path;
}

std::optional<std::string> whyNotReplaceable(const std::string& path) {
    // "/usr/local/" also begins with "/usr/" but is meant for software installed by hand, so it is
    // exempt from the list below.
    const bool local = path.rfind("/usr/local/", 0) == 0;
    for (const char* system : {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib64/", "/nix/", "/snap/", "/gnu/"}) {
        if (!local && path.rfind(system, 0) == 0)
            return path + " belongs to the system's packages: update it with your package manager "
                          "(sudo apt upgrade, sudo dnf upgrade or sudo zypper update)";
    }
    const std::string folder = folderOf(path);
    // The rename needs write and search permission on the folder, not on the file; the file is
    // tested as well, so a read-only executable is left alone.
    if (::access(folder.c_str(), W_OK | X_OK) != 0 || ::access(path.c_str(), W_OK) != 0)
        return "you cannot replace " + path + " (no write permission to " + folder +
               "): update it as the user who installed it, or install your own copy with the installer";
    return std::nullopt;
}

int runUpdate(const std::vector<std::string>& args) {
    bool checkOnly = false, automatic = false;
    for (const std::string& arg : args) {
        // --check and --auto exclude each other in either order, while repeating one of them is
        // harmless.
        if (arg == "--check" && !automatic) checkOnly = true;
        else if (arg == "--auto" && !checkOnly) automatic = true;
        else {
            std::fprintf(stderr, "usage: ostrel-ssh update [--check | --auto]\n");
            return 2;
        }
    }
    const AgentConfig config = loadConfig();
    const auto self = ownExecutable();
    // The session daemon's daily run: quiet unless it is due and the agent is ours to replace
    // (a package manager or another user updates theirs).
    if (automatic) {
        // Each reason to stay idle returns 0 without a word, so the daily run reports no error for
        // an agent it may not touch. A run without --auto gets past this point and hears the
        // reason later.
        if (!config.autoUpdate || !self || whyNotReplaceable(*self) ||
            !autoUpdateDue(readUpdateCheck(), std::time(nullptr)))
            return 0;
    }
    std::string shownBase = plainLabel(config.downloadBase, 200);
    while (shownBase.ends_with('/')) shownBase.pop_back();
    // Requests use the parsed address; shownBase serves only the messages, with trailing slashes
    // removed so that the joined address reads cleanly.
    const auto url = parseHttpsUrl(config.downloadBase);
    if (!url) return fail("the download address must be an https:// address (download = " + shownBase + ")");
    std::string machine;
    const auto arch = machineArch(machine);
    if (!arch) return fail("no build of the agent is published for this processor (" + machine + ")");
    if (!self) return fail("the running ostrel-ssh was replaced or removed meanwhile: run ostrel-ssh update again");
    const auto installedSum = sha256OfFile(*self);
    if (!installedSum) return fail("cannot read " + *self);

    // Starts with no latest sum and no error; whatever ends the check from here on fills in one of
    // the two before it is stored.
    UpdateCheck check{std::time(nullptr), OSTREL_AGENT_VERSION, *installedSum, {}, {}};
    // For failures of the check itself, which are stored with its time. Failures of the later
    // download use plain fail, so the record keeps the sum that was found.
    const auto checkFailed = [&check](const std::string& error) {
        check.error = error;
        writeUpdateCheck(check);
        return fail(error);
    };
    const std::string folder = url->path + std::string(agentsite::kLatestFolder);
    const std::string sumsUrl = shownBase + std::string(agentsite::kLatestFolder) + "/" +
                                std::string(agentsite::kSumsFile);
    say("Checking " + sumsUrl + " …");
    const HttpsAnswer sums =
        httpsGet(*url, folder + "/" + std::string(agentsite::kSumsFile), config.downloadCaFile, kSumsLimit, kMaxSums);
    // Status 0 means that no HTTP answer came, and the reason is in `error`; any other status came
    // from the server.
    if (sums.status == 0) return checkFailed(sumsUrl + ": " + sums.error);
    if (sums.status != 200) return checkFailed(sumsUrl + " answered with status " + std::to_string(sums.status));
    const std::string signatureUrl = sumsUrl + std::string(agentsite::kSignatureSuffix);
    const HttpsAnswer signature =
        httpsGet(*url, folder + "/" + std::string(agentsite::kSumsFile) + std::string(agentsite::kSignatureSuffix),
                 config.downloadCaFile, kSumsLimit, kMaxSignature);
    if (signature.status == 0) return checkFailed(signatureUrl + ": " + signature.error);
    if (signature.status != 200)
        return checkFailed(signatureUrl + " answered with status " + std::to_string(signature.status));
    // Configured keys replace the built-in ones rather than adding to them.
    const auto& keys = config.updateKeys.empty() ? builtInUpdateKeys() : config.updateKeys;
    // The signature covers the body exactly as received, so it is checked before anything in the
    // list is parsed or believed.
    if (!signedByTrustedKey(sums.body, signature.body, keys))
        return checkFailed(sumsUrl + " is not signed by a trusted release key");
    say("Checked the release signature.");
    const auto published = parseSha256Sums(sums.body);
    if (!published) return checkFailed(sumsUrl + " is malformed");
    const std::string name = std::string(agentsite::kBinaryPrefix) + *arch;
    const auto latest = published->find(name);
    if (latest == published->end()) return checkFailed("no sum is published for " + name);
    check.latest = latest->second;
    // Stored before the download, so the newer build is on record even with --check or when
    // installing it fails.
    writeUpdateCheck(check);

    // Sums are compared, not version numbers: a published build that differs in a single byte
    // counts as newer.
    if (check.latest == check.installed) {
        say("ostrel-ssh " OSTREL_AGENT_VERSION " is up to date.");
        return 0;
    }
    if (checkOnly) {
        say("A newer build is available: run ostrel-ssh update");
        return 0;
    }
    if (const auto why = whyNotReplaceable(*self)) return fail(*why);

    TempFile temp(folderOf(*self));
    if (!temp.ok()) return fail("cannot write to " + folderOf(*self));
    say("Downloading " + name + " …");
    Sha256Stream hash;
    bool written = true;
    // Each piece is hashed and written as it arrives, so the build is not held in memory.
    // Returning false on a failed write tells httpsGet to stop.
    const HttpsAnswer download = httpsGet(*url, folder + "/" + name, config.downloadCaFile, kBinaryLimit, kMaxBinary,
                                          [&](std::string_view piece) {
                                              hash.add(piece);
                                              written = temp.write(piece);
                                              return written;
                                          });
    // Tested before the status, because a write failure ends the transfer and would otherwise be
    // reported as a download error.
    if (!written) return fail("cannot write to " + folderOf(*self) + ": nothing was changed");
    if (download.status == 0) return fail(name + ": " + download.error + ": nothing was changed");
    if (download.status != 200)
        return fail(name + " answered with status " + std::to_string(download.status) + ": nothing was changed");
    // The expected sum comes from the signed list, so a match ties these bytes to the release key.
    // Until then the file is neither made executable nor run.
    if (hash.hex() != check.latest) return fail("checksum mismatch for " + name + ": nothing was changed");
    say("Checked its SHA-256 sum.");
    if (!temp.finish()) return fail("cannot write to " + folderOf(*self) + ": nothing was changed");
    // The trial run catches a build that matches its sum but cannot start here, while the old one
    // is still in place.
    const auto version = versionOf(temp.path());
    if (!version) return fail("the downloaded build does not run on this server: nothing was changed");
    if (!temp.replace(*self)) return fail("cannot replace " + *self + ": nothing was changed");
    syncFolder(folderOf(*self));
    // Stored again now that the new build is installed, so that the record's installed sum equals
    // its latest.
    check.installed = check.latest;
    check.version = *version;
    writeUpdateCheck(check);
    say("Installed ostrel-ssh " OSTREL_AGENT_VERSION " → " + *version + ".");
    // A running daemon keeps its image, and so every session in it (new ones too) runs the
    // old code until it has stopped.
    if (sessionList(false))
        say("The running session daemon stays at " OSTREL_AGENT_VERSION
            " until its last session has ended; it then stops by itself, and sessions started after that "
            "run " + *version + " (ostrel-ssh status shows whether the daemon still runs).");
    return 0;
}

}  // namespace ostrel::agent
