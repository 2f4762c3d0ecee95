// Every fuzz target over every file of its corpus (seeds, large inputs and the inputs that
// crashed earlier fuzz runs), in the normal build: a fault a fuzz run once found stays found
// without clang. Each input runs in a child process, so that a target that traps, aborts or
// throws is reported with the file's name and the other files still run.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The fuzz sources, each compiled with its entry point renamed to ostrelFuzz_NAME.
extern "C" {
#define OSTREL_FUZZ_TARGET(name) int ostrelFuzz_##name(const std::uint8_t* data, std::size_t size);
#include "fuzz_targets.inc"
#undef OSTREL_FUZZ_TARGET
}

namespace {

namespace fs = std::filesystem;

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

struct FuzzTarget {
    const char* name;  // also the name of its corpus folder
    Entry entry;
};

void PrintTo(const FuzzTarget& target, std::ostream* out) { *out << target.name; }

const FuzzTarget kTargets[] = {
#define OSTREL_FUZZ_TARGET(name) {#name, ostrelFuzz_##name},
#include "fuzz_targets.inc"
#undef OSTREL_FUZZ_TARGET
};

// Runs `entry` on `input` in a child process: what went wrong, or nothing.
std::optional<std::string> replay(Entry entry, const std::string& input) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe: " + std::string(std::strerror(errno));
    const pid_t child = fork();
    if (child < 0) {
        const std::string fault = "no fork: " + std::string(std::strerror(errno));
        close(fds[0]);
        close(fds[1]);
        return fault;
    }
    if (child == 0) {
        close(fds[0]);
        std::string fault;
        try {
            const int result =
                entry(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
            if (result == 0) _exit(0);
            fault = "returned " + std::to_string(result);
        } catch (const std::exception& e) {
            fault = std::string("threw: ") + e.what();
        } catch (...) {
            fault = "threw something that is no std::exception";
        }
        fault.resize(std::min<std::size_t>(fault.size(), 2048));
        if (write(fds[1], fault.data(), fault.size()) < 0) _exit(2);
        _exit(1);
    }
    close(fds[1]);
    std::string fault;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        fault.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        // The targets' checks trap (SIGILL).
        return "died of signal " + std::to_string(signal) + " (" + strsignal(signal) +
               (signal == SIGILL ? ": a check of the target failed)" : ")");
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    return fault.empty() ? "exited with " + std::to_string(WEXITSTATUS(status)) : fault;
}

std::string readInput(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CorpusReplay : public testing::TestWithParam<FuzzTarget> {};

TEST_P(CorpusReplay, ReadsEveryInputWithoutFault) {
    const FuzzTarget& target = GetParam();
    const fs::path folder = fs::path(OSTREL_FUZZ_CORPUS) / target.name;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << folder << " holds no inputs";

    // libFuzzer always starts with the empty input.
    if (const auto fault = replay(target.entry, {}))
        ADD_FAILURE() << target.name << " on the empty input: " << *fault;
    for (const fs::path& file : files) {
        if (const auto fault = replay(target.entry, readInput(file)))
            ADD_FAILURE() << target.name << " on " << file.string() << ": " << *fault;
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<FuzzTarget>& info) {
                             return std::string(info.param.name);
                         });

// A corpus folder without a target of the same name would never be replayed.
TEST(CorpusReplay, EveryCorpusHasItsTarget) {
    for (const fs::directory_entry& entry : fs::directory_iterator(OSTREL_FUZZ_CORPUS)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(std::any_of(std::begin(kTargets), std::end(kTargets),
                                [&](const FuzzTarget& target) { return name == target.name; }))
            << "no fuzz target for the corpus " << name;
    }
}

// The replay itself: each way a target can fail is reported, and a clean run is not.
int clean(const std::uint8_t*, std::size_t) { return 0; }
int traps(const std::uint8_t*, std::size_t size) {
    if (size > 0) __builtin_trap();
    return 0;
}
int aborts(const std::uint8_t*, std::size_t) { std::abort(); }
int throws(const std::uint8_t*, std::size_t) { throw std::runtime_error("unexpected input"); }
int throwsOther(const std::uint8_t*, std::size_t) { throw 7; }
int returnsOther(const std::uint8_t*, std::size_t) { return 3; }

TEST(CorpusReplay, ReportsEveryKindOfFault) {
    EXPECT_EQ(replay(clean, "abc"), std::nullopt);
    EXPECT_EQ(replay(traps, ""), std::nullopt);
    const struct {
        Entry entry;
        const char* expected;
    } cases[] = {
        {traps, "died of signal 4"},
        {aborts, "died of signal 6"},
        {throws, "threw: unexpected input"},
        {throwsOther, "threw something that is no std::exception"},
        {returnsOther, "returned 3"},
    };
    for (const auto& c : cases) {
        const auto fault = replay(c.entry, "abc");
        ASSERT_TRUE(fault.has_value()) << c.expected;
        EXPECT_NE(fault->find(c.expected), std::string::npos) << *fault;
    }
}

}  // namespace
