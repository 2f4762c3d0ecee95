// ~/.ssh/config is read as it is, with its includes: any text must give servers, never a
// crash or a hang, and the hosts made of them must be sound.

#include <cstddef>
#include <cstdint>

#include "core/import/ssh_config.h"
#include "import_fuzz_support.h"

using namespace ostrel;

namespace {

// What includes find (the file system stays out of it): a small text whose first lines
// belong to the block around the Include, with Host blocks of its own and one more Include,
// so that includes nest, fan out ("two") and return to their enclosing block. Small and
// fixed, so that each input is parsed once and the included lines cost next to nothing; the
// include limits themselves are left to the unit tests.
const QString kIncluded = QStringLiteral(
    "User included\n"
    "Host inc-a inc-b\n"
    "  Port 2200\n"
    "  Include leaf\n"
    "  ProxyJump inc-b\n"
    "Host *\n"
    "  IdentityFile ~/.ssh/included\n");
const QString kLeaf = QStringLiteral("Host leaf inc-a\n  HostName 127.0.0.1\n  ProxyJump inc-b\n");

QStringList readInclude(const QString& path) {
    if (path.endsWith(QStringLiteral("/none"))) return {};
    if (path.endsWith(QStringLiteral("/leaf"))) return {kLeaf};
    if (path.endsWith(QStringLiteral("/two"))) return {kIncluded, kIncluded};
    return {kIncluded};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    int reads = 0;
    const IncludeReader reader = [&](const QString& path) {
        fuzz::check(++reads <= kMaxIncludedFiles);
        return readInclude(path);
    };
    const auto servers = parseSshConfig(text, QStringLiteral("/home/f"), reader);
    for (const ImportedServer& server : servers) {
        fuzz::check(!server.alias.isEmpty());
        fuzz::check(server.port >= 1 && server.port <= 65535);
        parseJumpTarget(server.jump.value_or(QString()));
    }
    fuzz::checkBuiltHosts(servers);
    return 0;
}
