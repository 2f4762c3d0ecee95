#pragma once

// An application state for tests, in a temporary folder.

#include <memory>

#include "app/app_state.h"
#include "support/test_support.h"

namespace ostrel::test {

// Options for a state in `dir`, with the secrets in a file there (created empty unless a
// run before left one).
AppStateOptions stateOptions(const TempDir& dir);

// The state loaded, in English, light, and with the diagnostics question already answered
// (it is tested on its own).
std::unique_ptr<AppState> loadState(AppStateOptions options);
std::unique_ptr<AppState> loadState(const TempDir& dir);

}  // namespace ostrel::test
