#pragma once

// What the browser-access operations need of the app, taken from the app's state.

#include "core/web/web_access.h"

namespace ostrel {

class AppState;

// The state's secret store, relay URL, connections and saved hosts. The state must outlive
// every operation given the context (it lives as long as the app).
WebAccessContext webContext(AppState& state);

}  // namespace ostrel
