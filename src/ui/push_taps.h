#pragma once

// Clicks on notifications: the server a click names is shown in its terminal tab, opened
// when no tab shows it yet, and the window comes to the front.

#include "core/notify/desktop_notify.h"

namespace ostrel {

class AppState;
class OstrelApp;

// Shows the server (and agent session) `data` names; nothing when no saved server matches.
void openFromPush(OstrelApp& window, AppState& state, const PushData& data);

// Handles every tap of `push` with openFromPush for as long as `window` lives, then starts
// listening for clicks.
void listenForPushTaps(OstrelApp& window, AppState& state, PushService& push = PushService::instance());

}  // namespace ostrel
