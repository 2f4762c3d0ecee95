// ~/.ssh/config is read as it is, with its includes: any text must give servers, never a
// crash or a hang, and the hosts made of them must be sound.

#include <cstddef>
#include <cstdint>

#include "core/import/ssh_config.h"
#include "import_fuzz_support.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The first includes read the input again (the file system stays out of it), so that
    // includes nest, fan out and return to their enclosing block; later ones find nothing.
    // The limits themselves are left to the unit tests: reaching them here would make
    // every run slow.
    int reads = 0;
    IncludeReader reader = [&](const QString& path) {
        fuzz::check(++reads <= kMaxIncludedFiles);
        if (reads > 12 || path.endsWith(QStringLiteral("/none"))) return QStringList{};
        return path.endsWith(QStringLiteral("/two")) ? QStringList{text, text} : QStringList{text};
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
