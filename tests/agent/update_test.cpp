// `ostrel-ssh update`: a copy of the agent built here, installed in a temporary folder, updates
// itself from a download site served over HTTPS on loopback (laid out as packaging/agent-site.sh
// lays it out) with a certificate authority only the test trusts. Whatever goes wrong on the
// way, the installed file stays byte for byte as it was. Below it, the HTTPS GET against a
// server that answers anything at all.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <thread>

#include "agent/agent_config.h"
#include "agent/auto_update.h"
#include "agent/agent_fixture.h"
#include "agent/https_client.h"
#include "agent/self_update.h"
#include "agent/sha256_sums.h"
#include "agent/update_signature.h"
#include "ostrel_core/agent_download.h"
#include "ostrel_core/bytes.h"
#include "support/relay/https_files.h"
#include "support/relay/test_certificates.h"

namespace ostrel::agent::test {
namespace {

namespace fs = std::filesystem;

std::string sumOf(const std::string& data) {
    return hexEncode(sha256(asBytes(data)));
}

// What the agent publishes its builds for this machine as; empty on other processors.
std::string thisArch() {
    utsname name{};
    ::uname(&name);
    const std::string machine = name.machine;
    if (machine == "x86_64") return "amd64";
    if (machine == "aarch64") return "arm64";
    return {};
}

// Runs `program args…` in `home` to its end while the event loop serves HTTPS: (exit status,
// standard output and error together).
std::pair<int, std::string> runServing(const AgentHome& home, const std::string& program,
                                       const std::vector<std::string>& args) {
    int pipeFds[2];
    // O_CLOEXEC closes the child's copies of both pipe ends at execv, while the descriptors made
    // by dup2 do not inherit the flag and stay open. The pipe therefore ends once the program, and
    // whatever else inherited its output, has closed it.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {-1, "pipe"};
    const auto environment = home.environment();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        for (const auto& [key, value] : environment) ::setenv(key.c_str(), value.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        // The strings belong to `program` and `args`, which stay alive in the child until execv
        // replaces it; the array itself must end with nullptr.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string output;
    std::atomic<bool> done = false;
    // The pipe is read on a thread of its own because the HTTPS server needs this thread's event
    // loop. A blocking read here would leave the program waiting for an answer while the test
    // waits for the program.
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<std::size_t>(n));
        // Set once read returns 0 or fails, which tells the loop below to stop serving. It is
        // atomic because two threads use it; `output` needs no lock, since it is read only after
        // the join.
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    reader.join();
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal has no exit status and gives -1, which no expected exit code
    // equals.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Files of `dir` whose names start with "." (left-over downloads).
std::vector<std::string> hiddenFiles(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().front() == '.') out.push_back(entry.path().string());
    return out;
}

// A release key made for the test: signs like the release manager's offline key.
class ReleaseKey {
public:
    ReleaseKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

    // Base64 of the 32-byte public key, as update_key takes it.
    std::string publicKey() const {
        // An Ed25519 public key is 32 bytes, which base64 turns into 44 characters: eleven groups
        // of four, the last one padded. The same length is checked for the built-in keys below.
        Bytes raw(32);
        std::size_t length = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);
        return base64Encode(raw);
    }
    // Base64 of the signature over `document`, as SHA256SUMS.sig holds it.
    std::string sign(const std::string& document) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        Bytes signature(64);
        std::size_t length = signature.size();
        // The digest argument stays null because Ed25519 does its own hashing. For the same reason
        // the whole document goes to one EVP_DigestSign call instead of being fed in pieces.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(document.data()),
                       document.size());
        // The signature is 64 bytes, so 88 base64 characters, and the line break makes it a
        // one-line text file. The verifier has to accept that trailing break.
        return base64Encode(signature) + "\n";
    }
    // Writes the private key without a passphrase, so that the layout script can sign with it
    // unattended. It returns void because ASSERT_NE needs a void function to return from.
    void writePem(const std::string& path) const {
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        PEM_write_PrivateKey(file, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(file);
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

TEST(AgentUpdate, TrustsOnlySumsSignedByAReleaseKey) {
    const ReleaseKey release, other;
    // The sum is 64 letters made up for the test. Only the signature over these exact bytes
    // matters here, not whether any build has that sum.
    const std::string sums = std::string(64, 'a') + "  ostrel-ssh-linux-amd64\n";
    const std::string signature = release.sign(sums);
    EXPECT_TRUE(signedByTrustedKey(sums, signature, {release.publicKey()}));
    // White space around the signature is ignored, and neither a malformed key nor a key that does
    // not fit keeps a later one in the list from being tried.
    EXPECT_TRUE(signedByTrustedKey(sums, "  " + signature + "\n", {"not a key", other.publicKey(), release.publicKey()}));
    EXPECT_FALSE(signedByTrustedKey(sums, signature, {other.publicKey()}));
    EXPECT_FALSE(signedByTrustedKey(sums, signature, {}));
    // One more line break is enough to void the signature: it covers the document byte for byte,
    // with no trimming as for the signature text.
    EXPECT_FALSE(signedByTrustedKey(sums + "\n", signature, {release.publicKey()}));
    EXPECT_FALSE(signedByTrustedKey(sums, other.sign(sums), {release.publicKey()}));
    // Forty characters decode as valid base64 to 30 bytes, so this case tests the length of the
    // signature and not its encoding.
    EXPECT_FALSE(signedByTrustedKey(sums, signature.substr(0, 40), {release.publicKey()}));
    EXPECT_FALSE(signedByTrustedKey(sums, "", {release.publicKey()}));
    EXPECT_FALSE(signedByTrustedKey(sums, "<html>", {release.publicKey()}));
    // A key given with its signature's bytes (64, not 32) is no key.
    EXPECT_FALSE(signedByTrustedKey(sums, signature, {signature}));
    // The built-in list is the one the desktop app's updates are signed for.
    EXPECT_FALSE(builtInUpdateKeys().empty());
    for (const std::string& key : builtInUpdateKeys()) EXPECT_EQ(key.size(), 44u) << key;
}

TEST(AgentUpdate, ReadsOnlyStrictSumFiles) {
    // `a` and `b` are two sums of the right length that differ, which lets the cases tell a
    // harmless repeat from a contradiction.
    const std::string a(64, 'a'), b(64, 'b');
    struct Case {
        std::string text;
        bool ok;
    };
    // The accepted forms are a sum, then two spaces or a space and a star, then a plain file name;
    // the final line break may be missing. A name listed twice passes if both sums agree and voids
    // the whole file if they differ. The case with a.substr(1) has 63 digits and three spaces, so
    // the name starts in its usual column and only the digit count is wrong. One bad line, even an
    // empty one, makes the parser return nothing.
    const Case cases[] = {
        {a + "  ostrel-ssh-linux-amd64\n" + b + "  ostrel-ssh-linux-arm64\n", true},
        {a + " *ostrel-ssh-linux-amd64", true},
        {std::string(64, 'A') + "  ostrel-ssh-linux-amd64\n", true},
        {a + "  ostrel-ssh-linux-amd64\n" + a + "  ostrel-ssh-linux-amd64\n", true},
        {"", false},
        {"\n", false},
        {a + "  ostrel-ssh-linux-amd64\n\n", false},
        {a + " ostrel-ssh-linux-amd64\n", false},
        {a.substr(1) + "   ostrel-ssh-linux-amd64\n", false},
        {std::string(63, 'a') + "g  ostrel-ssh-linux-amd64\n", false},
        {a + "  ostrel-ssh-linux-amd64\r\n", false},
        {a + "  ../ostrel-ssh-linux-amd64\n", false},
        {a + "  ostrel ssh\n", false},
        {a + "  ostrel-ssh-linux-amd64\n" + b + "  ostrel-ssh-linux-amd64\n", false},
        {"<html>not found</html>\n", false},
    };
    for (const Case& c : cases) {
        const auto sums = parseSha256Sums(c.text);
        EXPECT_EQ(sums.has_value(), c.ok) << c.text;
        if (sums && sums->count("ostrel-ssh-linux-amd64")) {
            // The case with capital letters also has to give `a`, so the parser turns sums into
            // lower case. Without that, a comparison with a computed lower-case sum would fail.
            EXPECT_EQ(sums->at("ostrel-ssh-linux-amd64"), a);
        }
    }
}

TEST(AgentUpdate, SettingsNameTheDownloadServer) {
    EXPECT_EQ(parseConfig("").downloadBase, agentsite::downloadBase());
    EXPECT_TRUE(parseConfig("").downloadCaFile.empty());
    EXPECT_TRUE(parseConfig("").updateKeys.empty());
    EXPECT_TRUE(parseConfig("").autoUpdate);
    // Keys are read without regard to case, while values keep theirs, as paths and addresses need.
    // Each `update_key` line adds to the list in order, and the empty one adds nothing, which
    // leaves AAAA and BBBB.
    const AgentConfig config = parseConfig(
        "Download = https://Get.Example.org/Agent\ndownload_ca = /Certs/CA.pem\nauto_update = off\n"
        "update_key = AAAA\nupdate_key =\nupdate_key = BBBB\n");
    EXPECT_EQ(config.downloadBase, "https://Get.Example.org/Agent");
    EXPECT_EQ(config.downloadCaFile, "/Certs/CA.pem");
    EXPECT_FALSE(config.autoUpdate);
    EXPECT_EQ(config.updateKeys, (std::vector<std::string>{"AAAA", "BBBB"}));
    // A value that is neither on nor off leaves the default, which is on.
    EXPECT_TRUE(parseConfig("auto_update = maybe\n").autoUpdate);
    std::string many;
    // A hundred keys are offered and the list stops at kMaxUpdateKeys, so a long config cannot
    // make it grow without end.
    for (int i = 0; i < 100; ++i) many += "update_key = K" + std::to_string(i) + "\n";
    EXPECT_EQ(parseConfig(many).updateKeys.size(), kMaxUpdateKeys);
}

// The daemon's timer and the day between checks, with the clock given.
TEST(AgentUpdate, ChecksByItselfOnceADayAndNotInShortDaemons) {
    using Clock = AutoUpdateTimer::Clock;
    // The clock's zero point serves as the start. Every call is handed its time, so the test
    // covers more than a day without waiting.
    const Clock::time_point start{};
    AutoUpdateTimer timer(start);
    EXPECT_FALSE(timer.due(start));
    EXPECT_FALSE(timer.due(start + AutoUpdateTimer::kFirstAfter - std::chrono::seconds(1)));
    EXPECT_TRUE(timer.due(start + AutoUpdateTimer::kFirstAfter));
    // The order of these calls matters, because due() changes the timer: having said yes once, it
    // says no until kEvery has passed since then. A minute later is too early, and a full kEvery
    // later is due again.
    EXPECT_FALSE(timer.due(start + AutoUpdateTimer::kFirstAfter + std::chrono::minutes(1)));
    EXPECT_TRUE(timer.due(start + AutoUpdateTimer::kFirstAfter + AutoUpdateTimer::kEvery));

    const std::int64_t now = 1'800'000'000;
    // Builds a record of a past check in which only the time is filled in, since that is what
    // decides whether another one is due.
    const auto checkedAt = [](std::int64_t when) { return std::optional<UpdateCheck>(UpdateCheck{when, {}, {}, {}, {}}); };
    EXPECT_TRUE(autoUpdateDue(std::nullopt, now));
    EXPECT_FALSE(autoUpdateDue(checkedAt(now), now));
    // One second short of the interval is not due and the exact interval is, so the comparison
    // includes the limit.
    EXPECT_FALSE(autoUpdateDue(checkedAt(now - kAutoUpdateEverySeconds + 1), now));
    EXPECT_TRUE(autoUpdateDue(checkedAt(now - kAutoUpdateEverySeconds), now));
    EXPECT_TRUE(autoUpdateDue(checkedAt(now + 3600), now)) << "a clock set back does not stop updates";
}

TEST(AgentUpdate, LeavesPackagedAndForeignExecutablesAlone) {
    const auto packaged = whyNotReplaceable("/usr/bin/ostrel-ssh");
    ASSERT_TRUE(packaged.has_value());
    EXPECT_NE(packaged->find("package manager"), std::string::npos) << *packaged;
    AgentHome home;
    writeFile(home.path() + "/bin/ostrel-ssh", "x", fs::perms(0755));
    EXPECT_FALSE(whyNotReplaceable(home.path() + "/bin/ostrel-ssh").has_value());
    // Root may write to a folder whatever its mode says, so this half only means something for
    // other users. The file's own mode stays as it was: replacing a file by rename takes write
    // permission on the folder.
    if (::geteuid() != 0) {
        fs::permissions(home.path() + "/bin", fs::perms(0555));
        EXPECT_TRUE(whyNotReplaceable(home.path() + "/bin/ostrel-ssh").has_value());
        // The write permission is given back because nothing in the folder could be deleted
        // without it.
        fs::permissions(home.path() + "/bin", fs::perms(0755));
    }
}

// Gives each test a download site served over HTTPS, a home with an installed agent and a release
// key of its own. A test fills the site with layOutSite() or publishSums(), puts an agent in place
// with install(), writes a config that ends in `trusted`, and only then calls run(). What the
// agent remembers of its checks is read back through state().
class AgentUpdateFlow : public ::testing::Test {
protected:
    void SetUp() override {
        arch = thisArch();
        // The skip comes before the server is made, so on other processors `files` stays null and
        // the test body does not run.
        if (arch.empty()) GTEST_SKIP() << "the agent publishes builds for x86_64 and ARM64 only";
        files = std::make_unique<ostrel::test::HttpsFiles>(site.path());
        base = files->baseUrl().toStdString();
        caFile = home.path() + "/ca.pem";
        writeFile(caFile, files->caCertificate().toPem().toStdString());
        // The folder matches the address path `/ostrel-ssh/latest/` that the agent asks for, so
        // files written here are what it downloads.
        latest = site.path().toStdString() + "/ostrel-ssh/latest";
        installed = home.path() + "/.local/bin/ostrel-ssh";
        binaryName = "ostrel-ssh-linux-" + arch;
        signingKey = home.path() + "/release.pem";
        release.writePem(signingKey);
        // Config lines that make the agent accept this site: the test's certificate authority for
        // the connection and the test's release key for the sums. Tests put the download address
        // in front of them.
        trusted = "download_ca = " + caFile + "\nupdate_key = " + release.publicKey() + "\n";
    }

    // SHA256SUMS as the release publishes it, signed with the release key.
    void publishSums(const std::string& sums) {
        // Sums and signature are written together from the same text. Changing one without the
        // other would make the agent refuse the update.
        writeFile(latest + "/SHA256SUMS", sums);
        writeFile(latest + "/SHA256SUMS.sig", release.sign(sums));
    }

    // The site as the release is laid out, this build for both processors.
    void layOutSite() {
        const QString script = QStringLiteral(OSTREL_SOURCE_DIR "/packaging/agent-site.sh");
        QProcess layout;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("AGENT_SIGNING_KEY"), QString::fromStdString(signingKey));
        layout.setProcessEnvironment(environment);
        // The script takes the address, the target folder and two builds. The same binary stands
        // in for both processors, so whichever this machine has, the published build is the one
        // under test.
        layout.start(QStringLiteral("bash"), {script, QString::fromStdString(base), site.path(),
                                              QStringLiteral(OSTREL_AGENT_BINARY), QStringLiteral(OSTREL_AGENT_BINARY)});
        ASSERT_TRUE(layout.waitForFinished(30000));
        ASSERT_EQ(layout.exitCode(), 0) << layout.readAllStandardError().toStdString();
    }

    void install(const std::string& content) { writeFile(installed, content, fs::perms(0755)); }

    // Runs the installed copy and not the one in the build folder, since an update replaces the
    // executable it is started from. The event loop is served meanwhile, so the agent can reach
    // the site.
    std::pair<int, std::string> run(const std::vector<std::string>& args) {
        return runServing(home, installed, args);
    }

    nlohmann::json state() const {
        // With exceptions turned off, missing or broken text gives a discarded value instead of a
        // throw from the parser.
        return nlohmann::json::parse(readFile(home.stateDir() + "/update.json"), nullptr, false);
    }

    AgentHome home;
    QTemporaryDir site;
    // Declared after `site`, so it is destroyed first: the server is gone before the temporary
    // folder it serves is removed.
    std::unique_ptr<ostrel::test::HttpsFiles> files;
    ReleaseKey release;
    std::string arch, base, caFile, latest, installed, binaryName, signingKey, trusted;
};

TEST_F(AgentUpdateFlow, UpToDateChangesNothingAndStatusTellsIt) {
    layOutSite();
    const std::string published = readFile(latest + "/" + binaryName);
    // The installed bytes are the published ones, so the two sums agree and the update has nothing
    // to do.
    install(published);
    home.writeConfig("download = " + base + "\n" + trusted);

    auto [status, out] = run({"status"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("update: not checked yet — ostrel-ssh update --check\n"), std::string::npos) << out;
    EXPECT_TRUE(files->requested().isEmpty()) << "status never goes to the network";

    std::tie(status, out) = run({"update"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("is up to date"), std::string::npos) << out;
    EXPECT_EQ(sumOf(readFile(installed)), sumOf(published));
    // The exact list shows that the build itself is not fetched when its sum already matches the
    // installed file. Only the sums and their signature are needed to find that out.
    EXPECT_EQ(files->requested(), (QStringList{QStringLiteral("/ostrel-ssh/latest/SHA256SUMS"),
                                               QStringLiteral("/ostrel-ssh/latest/SHA256SUMS.sig")}));
    EXPECT_EQ(state()["up_to_date"], true);
    EXPECT_EQ(state()["latest"], sumOf(published));

    std::tie(status, out) = run({"status"});
    EXPECT_NE(out.find("update: up to date (checked "), std::string::npos) << out;
}

TEST_F(AgentUpdateFlow, InstallsANewerBuildInPlace) {
    // A shell script is enough for a new build, because the agent tries a download by running it
    // and reads the name and version it prints. This one gives the same answer whatever its
    // arguments.
    const std::string newBuild = "#!/bin/sh\necho 'ostrel-ssh 9.9.9'\n";
    writeFile(latest + "/" + binaryName, newBuild);
    publishSums(sumOf(newBuild) + "  " + binaryName + "\n");
    install(readFile(OSTREL_AGENT_BINARY));
    std::string version = home.run({"--version"}).second;  // "ostrel-ssh 0.1.27\n"
    // Cuts the number out of the line: `ostrel-ssh ` is 11 characters long, and the line break is
    // one more. For the 18 characters of `ostrel-ssh 0.1.27` with its break, 18 - 12 leaves the 6
    // of `0.1.27`.
    version = version.substr(11, version.size() - 12);
    // The address ends in a slash here, unlike in the other tests, and has to lead to the same
    // files.
    home.writeConfig("download = " + base + "/\n" + trusted);
    struct stat before {};
    ASSERT_EQ(::stat(installed.c_str(), &before), 0);
    // A session keeps the daemon (started by this build) running through the update.
    Attach attach(home);
    attach.hello(nlohmann::ordered_json::object());
    ASSERT_TRUE(hasType(attach.readUntil([](const auto& f) { return hasType(f, FrameType::welcome); }),
                        FrameType::welcome));
    // Noted before the update, so that the same pid afterwards shows the daemon was not restarted.
    const pid_t daemon = home.daemonPid();

    const auto [status, out] = run({"update"});
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Checked the release signature."), std::string::npos) << out;
    EXPECT_NE(out.find("Downloading " + binaryName), std::string::npos) << out;
    EXPECT_NE(out.find("Checked its SHA-256 sum."), std::string::npos) << out;
    EXPECT_NE(out.find("Installed ostrel-ssh " + version + " → 9.9.9."), std::string::npos) << out;
    // Renamed over the old file: a new file, executable, and nothing left beside it.
    EXPECT_EQ(readFile(installed), newBuild);
    struct stat after {};
    ASSERT_EQ(::stat(installed.c_str(), &after), 0);
    // Both files exist at the moment of a rename, so their inode numbers must differ. Equal
    // numbers would mean the old file had been written over in place.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0755u);
    EXPECT_TRUE(hiddenFiles(home.path() + "/.local/bin").empty());
    // The daemon goes on with its own image until its sessions have ended.
    EXPECT_NE(out.find("The running session daemon stays at " + version + " until its last session has ended"),
              std::string::npos)
        << out;
    EXPECT_EQ(home.daemonPid(), daemon);
    EXPECT_EQ(state()["version"], "9.9.9");
    // The sum is that of the new file, so the record and the executable on disk agree after the
    // update.
    EXPECT_EQ(state()["installed"], sumOf(newBuild));
    EXPECT_EQ(state()["up_to_date"], true);
}

// What the session daemon runs now and then: quiet and offline until a day has passed since
// the last check, never when turned off, and then the same checked update as by hand.
TEST_F(AgentUpdateFlow, UpdatesByItselfOnlyWhenADayHasPassed) {
    const std::string newBuild = "#!/bin/sh\necho 'ostrel-ssh 9.9.9'\n";
    writeFile(latest + "/" + binaryName, newBuild);
    publishSums(sumOf(newBuild) + "  " + binaryName + "\n");
    const std::string original = readFile(OSTREL_AGENT_BINARY);
    install(original);
    // Replaces the record of the last check with one that holds nothing but a time, the given
    // number of seconds ago.
    const auto lastCheckedAgo = [this](std::int64_t seconds) {
        writeFile(home.stateDir() + "/update.json",
                  "{\"checked\":" + std::to_string(std::time(nullptr) - seconds) + "}\n");
    };
    struct Case {
        const char* name;
        std::int64_t lastCheckAgo;
        std::string settings;
        std::string status;
    };
    // Each case has one reason to stay quiet. The second one's last check is two intervals old, so
    // an update would be due and only the setting holds it back.
    const Case quiet[] = {
        {"checked an hour ago", 3600, "", "auto-update: on (daily, while sessions run)"},
        {"turned off", 2 * kAutoUpdateEverySeconds, "auto_update = off\n",
         "auto-update: off (auto_update = off in the config)"},
    };
    for (const Case& c : quiet) {
        SCOPED_TRACE(c.name);
        home.writeConfig("download = " + base + "\n" + trusted + c.settings);
        lastCheckedAgo(c.lastCheckAgo);
        auto [status, out] = run({"update", "--auto"});
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, "");
        // The list of requests covers the server's whole life, so it must still be empty after
        // both cases. This is why the quiet cases run before the update that does use the network.
        EXPECT_TRUE(files->requested().isEmpty()) << files->requested().join(u' ').toStdString();
        EXPECT_EQ(sumOf(readFile(installed)), sumOf(original));
        std::tie(status, out) = run({"status"});
        EXPECT_NE(out.find(c.status), std::string::npos) << out;
    }

    home.writeConfig("download = " + base + "\n" + trusted);
    // A minute past the interval, so that the check is clearly due when the agent reads its own
    // clock.
    lastCheckedAgo(kAutoUpdateEverySeconds + 60);
    const auto [status, out] = run({"update", "--auto"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(readFile(installed), newBuild);
    EXPECT_TRUE(files->requested().contains(QStringLiteral("/ostrel-ssh/latest/SHA256SUMS.sig")));
    // Read from the file and not through `status`: the installed program is now the script, which
    // would only print its version.
    EXPECT_EQ(state()["version"], "9.9.9");
}

// Every way the site can fail: the check, or the download after it, is refused with a clear
// error and the installed agent is the same file as before.
TEST_F(AgentUpdateFlow, RefusesWhatItCannotTrustAndChangesNothing) {
    const std::string newBuild = "#!/bin/sh\necho 'ostrel-ssh 9.9.9'\n";
    // Two builds that match their published sum and still must not be installed. `fails` exits
    // with an error, while `talks` ends well but prints something other than the agent's name and
    // version.
    const std::string fails = "#!/bin/sh\nexit 1\n";
    const std::string talks = "#!/bin/sh\necho hello\n";
    const auto sumsFor = [this](const std::string& build) { return sumOf(build) + "  " + binaryName + "\n"; };
    // Says what SHA256SUMS.sig holds in a case: a proper signature, one by a stranger's key, one
    // by the right key over different text, no file at all, or text that is not base64.
    enum class Signed { byRelease, byAnotherKey, forOtherSums, notAtAll, garbled };
    struct Case {
        const char* name;
        std::string binary;  // served as this machine's build ("" for none)
        std::string sums;    // served as SHA256SUMS ("" for none)
        std::string config;  // besides the download address
        std::vector<std::string> args;
        int exit;
        std::string says;
        std::string status;  // what `status` then says of the update
        Signed signature = Signed::byRelease;
    };
    const std::string unsigned_ = "download_ca = " + caFile + "\n";
    // The last text of each case shows how far the agent came. Once the sums are accepted, a
    // failing download still leaves `a newer build is available`. A failure before that is
    // recorded as a failed check. A bad address or argument stops it before any check, so `not
    // checked yet` remains. In the http case, substr(5) takes `https` off the base and `http` is
    // put in front; that second `download` line overrides the first. The oversized sums are 65 KiB
    // against a limit of 64.
    const std::vector<Case> cases{
        {"only checking", newBuild, sumsFor(newBuild), trusted, {"update", "--check"}, 0,
         "A newer build is available: run ostrel-ssh update",
         "update: a newer build is available (checked "},
        {"tampered build", newBuild + "rm -rf ~\n", sumsFor(newBuild), trusted, {"update"}, 1,
         "checksum mismatch for " + binaryName + ": nothing was changed", "update: a newer build is available"},
        {"build that fails", fails, sumsFor(fails), trusted, {"update"}, 1,
         "does not run on this server", "update: a newer build is available"},
        {"build that is not the agent", talks, sumsFor(talks), trusted, {"update"}, 1,
         "does not run on this server", "update: a newer build is available"},
        {"untrusted certificate", newBuild, sumsFor(newBuild), "", {"update"}, 1, "is not trusted",
         "update: the last check failed"},
        {"nothing published", "", "", trusted, {"update"}, 1, "SHA256SUMS answered with status 404",
         "update: the last check failed"},
        {"build missing", "", sumsFor(newBuild), trusted, {"update"}, 1,
         binaryName + " answered with status 404", "update: a newer build is available"},
        {"oversized sums", newBuild, std::string(65 * 1024, 'a'), trusted, {"update"}, 1,
         "the answer is larger than 64 KiB", "update: the last check failed"},
        {"malformed sums", newBuild, "<html>" + sumsFor(newBuild), trusted, {"update"}, 1, "SHA256SUMS is malformed",
         "update: the last check failed"},
        {"other processors only", newBuild, sumOf(newBuild) + "  ostrel-ssh-linux-riscv64\n", trusted, {"update"}, 1,
         "no sum is published for " + binaryName, "update: the last check failed"},
        {"http", newBuild, sumsFor(newBuild), trusted + "download = http" + base.substr(5) + "\n", {"update"}, 1,
         "the download address must be an https:// address", "update: not checked yet"},
        {"unknown argument", newBuild, sumsFor(newBuild), trusted, {"update", "--force"}, 2,
         "usage: ostrel-ssh update [--check | --auto]", "update: not checked yet"},
        {"two modes", newBuild, sumsFor(newBuild), trusted, {"update", "--check", "--auto"}, 2,
         "usage: ostrel-ssh update [--check | --auto]", "update: not checked yet"},
        {"signed by another key", newBuild, sumsFor(newBuild), trusted, {"update"}, 1,
         "SHA256SUMS is not signed by a trusted release key", "update: the last check failed", Signed::byAnotherKey},
        {"signature of other sums", newBuild, sumsFor(newBuild), trusted, {"update"}, 1,
         "SHA256SUMS is not signed by a trusted release key", "update: the last check failed", Signed::forOtherSums},
        {"garbled signature", newBuild, sumsFor(newBuild), trusted, {"update"}, 1,
         "SHA256SUMS is not signed by a trusted release key", "update: the last check failed", Signed::garbled},
        {"no signature", newBuild, sumsFor(newBuild), trusted, {"update"}, 1,
         "SHA256SUMS.sig answered with status 404", "update: the last check failed", Signed::notAtAll},
        // Without update_key only the built-in release keys count, and the test's is not one.
        {"only the built-in keys", newBuild, sumsFor(newBuild), unsigned_, {"update", "--check"}, 1,
         "SHA256SUMS is not signed by a trusted release key", "update: the last check failed"},
    };
    const ReleaseKey another;
    const std::string original = readFile(OSTREL_AGENT_BINARY);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The site and the agent's own record are both wiped, so no case sees files or a check
        // result left by the one before. Without the second, `not checked yet` could not appear
        // after the first case.
        fs::remove_all(latest);
        fs::remove_all(home.stateDir());
        fs::create_directories(latest);
        if (!c.binary.empty()) writeFile(latest + "/" + binaryName, c.binary);
        if (!c.sums.empty()) writeFile(latest + "/SHA256SUMS", c.sums);
        // The signature is written even when no sums are, so the case with nothing published fails
        // on SHA256SUMS itself. For forOtherSums the right key signs the same text plus one line
        // break.
        switch (c.signature) {
            case Signed::byRelease: writeFile(latest + "/SHA256SUMS.sig", release.sign(c.sums)); break;
            case Signed::byAnotherKey: writeFile(latest + "/SHA256SUMS.sig", another.sign(c.sums)); break;
            case Signed::forOtherSums: writeFile(latest + "/SHA256SUMS.sig", release.sign(c.sums + "\n")); break;
            case Signed::garbled: writeFile(latest + "/SHA256SUMS.sig", "not base64 at all\n"); break;
            case Signed::notAtAll: break;
        }
        install(original);
        // The case's lines come after the download address, which lets a case replace the address
        // with its own.
        home.writeConfig("download = " + base + "\n" + c.config);

        auto [status, out] = run(c.args);
        EXPECT_EQ(status, c.exit) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        // Compared as sums, so a failure prints two short lines instead of two whole executables.
        EXPECT_EQ(sumOf(readFile(installed)), sumOf(original));
        EXPECT_TRUE(hiddenFiles(home.path() + "/.local/bin").empty());
        // A second run of the same installed agent, which shows both that it still works and what
        // the first run left in its record.
        std::tie(status, out) = run({"status"});
        EXPECT_NE(out.find(c.status), std::string::npos) << out;
    }
}

// A server that answers every request with the same bytes, then closes the connection
// properly (TLS close) or cuts it.
class CannedHttps : public QObject {
public:
    CannedHttps() {
        const auto certificates = ostrel::test::makeTestCertificates();
        ca = certificates.ca;
        server.setSslConfiguration(ostrel::test::serverConfiguration(certificates));
        connect(&server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* tcp = server.nextPendingConnection()) {
                // QSslServer hands out its connections as QTcpSocket pointers, but the objects are
                // QSslSockets, which makes the cast valid.
                auto* socket = static_cast<QSslSocket*>(tcp);
                socket->setParent(this);
                connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
                    // peek leaves the bytes where they are, so a request that arrives in parts is
                    // looked at again from its start each time. The answer goes out only once the
                    // blank line that ends the head has come.
                    if (!socket->peek(socket->bytesAvailable()).contains("\r\n\r\n")) return;
                    request = socket->readAll();
                    socket->write(answer);
                    // abort drops the connection without the TLS closing message, and the flush
                    // before it gives the answer a chance to leave. disconnectFromHost sends what
                    // is pending and then closes properly, which lets the client tell a complete
                    // answer from a cut one.
                    if (cut) {
                        socket->flush();
                        socket->abort();
                    } else {
                        socket->disconnectFromHost();
                    }
                });
            }
        });
        // Port 0 lets the system choose a free port, which the test reads back with serverPort().
        server.listen(QHostAddress::LocalHost, 0);
    }

    QSslServer server;
    QSslCertificate ca;
    QByteArray answer;
    QByteArray request;
    bool cut = false;
};

TEST(AgentHttpsGet, TakesOnlyAnswersThatCannotBeReadTwoWays) {
    CannedHttps server;
    AgentHome home;
    const std::string caFile = home.path() + "/ca.pem";
    writeFile(caFile, server.ca.toPem().toStdString());
    HttpsUrl url{"127.0.0.1", std::to_string(server.server.serverPort()), ""};

    // Most cases start from this status line and add their headers. Those that end with the
    // connection use HTTP/1.0, without a length or chunks.
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    struct Case {
        const char* name;
        std::string answer;
        bool cut;
        int status;
        std::string body;
        std::string error;
    };
    // The body limit for all cases is 16 bytes. In the good chunked answer `hello` and ` world`
    // make 11, and the chunk extension `;x=y` and the trailer `X-T` are dropped. Two chunks of 9
    // make 18 and are refused, though each alone would fit. A length of exactly 16 passes and 17
    // is refused from the header alone. Where the headers allow two readings, as with two lengths
    // or a length beside chunks, the whole answer is refused.
    const std::vector<Case> cases{
        {"content length", ok + "Content-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello", false, 200, "hello", ""},
        {"chunked", ok + "Transfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n world\r\n0\r\nX-T: 1\r\n\r\n", false,
         200, "hello world", ""},
        {"to the end", "HTTP/1.0 200 OK\r\n\r\nhello", false, 200, "hello", ""},
        {"at the limit", ok + "Content-Length: 16\r\n\r\n" + std::string(16, 'x'), false, 200, std::string(16, 'x'), ""},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno\n", false, 404, "", ""},
        {"to a cut end", "HTTP/1.0 200 OK\r\n\r\nhello", true, 0, "", "cut off"},
        {"shorter than said", ok + "Content-Length: 10\r\n\r\nhello", false, 0, "", "cut off"},
        {"said to be too large", ok + "Content-Length: 17\r\n\r\n", false, 0, "", "larger than 16 bytes"},
        {"too large to the end", "HTTP/1.0 200 OK\r\n\r\n" + std::string(17, 'x'), false, 0, "", "larger than 16 bytes"},
        {"chunks too large", ok + "Transfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n9\r\n123456789\r\n0\r\n\r\n",
         false, 0, "", "larger than 16 bytes"},
        {"huge chunk", ok + "Transfer-Encoding: chunked\r\n\r\nffffffffffffff\r\n", false, 0, "", "larger than"},
        {"chunk size no number", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", false, 0, "",
         "malformed"},
        {"chunk without its end", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", false, 0, "",
         "malformed"},
        {"chunked and a length", ok + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         false, 0, "", "malformed"},
        {"two lengths", ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", false, 0, "", "malformed"},
        {"negative length", ok + "Content-Length: -1\r\n\r\nhello", false, 0, "", "malformed"},
        {"compressed", ok + "Content-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello", false, 0, "", "encoding"},
        {"other transfer encoding", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false, 0,
         "", "encoding"},
        {"folded header", ok + "Content-Length: 5\r\n x\r\n\r\nhello", false, 0, "", "malformed"},
        {"not http", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, 0, "", "malformed"},
        {"interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nhello", false, 0, "", "malformed"},
        {"endless head", ok + std::string(20 * 1024, 'x'), false, 0, "", "malformed"},
        {"no answer", "", false, 0, "", "malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer = QByteArray::fromStdString(c.answer);
        server.cut = c.cut;
        HttpsAnswer answer;
        std::atomic<bool> done = false;
        // httpsGet blocks until it has an answer, and the server answers from this thread's event
        // loop, so the client needs a thread of its own. `answer` is read only after the join.
        std::thread client([&] {
            answer = httpsGet(url, "/ostrel-ssh/latest/SHA256SUMS", caFile, std::chrono::seconds(20), 16);
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        client.join();
        EXPECT_EQ(answer.status, c.status) << answer.error;
        // For a 404 the body stays empty although the server sent one, and a refused answer does
        // not hand over the part already read.
        EXPECT_EQ(answer.body, c.body);
        EXPECT_NE(answer.error.find(c.error), std::string::npos) << answer.error;
        // Needed beside the search above, because searching for an empty text always succeeds.
        // This line is what catches an unexpected error in a case that should pass.
        EXPECT_EQ(c.error.empty(), answer.error.empty()) << answer.error;
    }
    // `request` still holds what the last case sent; each case asks for the same path, so one look
    // is enough.
    EXPECT_TRUE(server.request.startsWith("GET /ostrel-ssh/latest/SHA256SUMS HTTP/1.1\r\nHost: 127.0.0.1:"))
        << server.request.toStdString();
    // The client does not offer to take compressed answers, in keeping with the compressed case
    // above, which it refuses.
    EXPECT_FALSE(server.request.toLower().contains("accept-encoding"));

    // The same server without its root: no answer is read at all.
    HttpsAnswer untrusted;
    std::atomic<bool> done = false;
    std::thread client([&] {
        untrusted = httpsGet(url, "/", "", std::chrono::seconds(20), 16);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    client.join();
    // A status of 0 stands for no usable answer, as in the refused cases above, so the reason is
    // found in the error text alone.
    EXPECT_EQ(untrusted.status, 0);
    EXPECT_NE(untrusted.error.find("is not trusted"), std::string::npos) << untrusted.error;
}

}  // namespace
}  // namespace ostrel::agent::test
