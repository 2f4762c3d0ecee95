// PuTTY registry exports come from other machines: any bytes must give servers or a
// PuttyValueError, never a crash, and the hosts made of them must be sound.

#include <cstddef>
#include <cstdint>

#include "core/import/putty_reg.h"
#include "import_fuzz_support.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = decodeRegFile(bytes);
    for (bool acceptAll : {false, true})
        for (const PortForward& forward : parsePuttyForwards(text, acceptAll))
            fuzz::check(forward.l >= 1 && forward.l <= 65535);
    std::vector<ImportedServer> servers;
    try {
        servers = parsePuttyReg(text);
    } catch (const PuttyValueError&) {
        return 0;
    }
    for (const ImportedServer& server : servers) {
        fuzz::check(!server.hostName.isEmpty());
        fuzz::check(server.port >= 1 && server.port <= 65535);
    }
    fuzz::checkBuiltHosts(servers);
    return 0;
}
