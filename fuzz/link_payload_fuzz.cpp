// The servers inside an opened link payload come from another device through the relay: any
// JSON must give hosts that can be saved and sent on again, or the link's own error, never a
// crash, a host without an address, or a jump link outside the payload.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors/errors.h"
#include "core/link/host_link.h"
#include "core/relay/link_window.h"
#include "ostrel_core/bounded_json.h"

using namespace ostrel;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = tryParseBoundedJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!json) return 0;
    ReceivedLink link;
    try {
        link = LinkWindow::parsePayload(*json);
    } catch (const DeviceLinkError&) {
        return 0;
    } catch (const JsonFormatError&) {
        return 0;
    }
    check(link.hosts.size() <= LinkWindow::kMaxServers);
    for (const HostPtr& host : link.hosts) {
        check(host && !host->addresses.isEmpty() && host->port >= 1 && host->port <= 65535);
        if (host->jumpHostId) {
            check(*host->jumpHostId != host->id);
            bool inLink = false;
            for (const HostPtr& other : link.hosts) inLink = inLink || other->id == *host->jumpHostId;
            check(inLink);
        }
        // What was read can be sent on to a further device and reads back the same.
        const Host again = hostFromLink(ParsedJson::parse(hostToLink(*host).dump()));
        check(again.name == host->name && again.addresses == host->addresses && again.port == host->port &&
              again.user == host->user && again.fingerprint == host->fingerprint);
    }
    return 0;
}
