/*
 * Fills a context whose secrets pointer and two callbacks reach back into the given AppState,
 * which they point to but do not own.
 */
#include "ui/web/web_context.h"

#include "app/app_state.h"

namespace ostrel {

WebAccessContext webContext(AppState& state) {
    AppState* owner = &state;
    WebAccessContext context;
    context.secrets = &state.secrets();
    context.relayUrl = state.settings().values().relayUrl;
    context.openClient = [owner](HostPtr host) { return owner->openClient(std::move(host)); };
    context.hostById = [owner](const QString& id) { return owner->hostById(id); };
    return context;
}

}  // namespace ostrel
