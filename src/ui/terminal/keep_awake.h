#pragma once

// Keeps the screen awake while at least one terminal that wants it is open: one count per
// screen, and an inhibition of the desktop's screen saver while the count is above zero.

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

// How an inhibition reaches the desktop: org.freedesktop.ScreenSaver on the session bus,
// unless a test puts its own in.
class ScreenSaverLink {
public:
    virtual ~ScreenSaverLink() = default;
    // Asks for an inhibition; `answer` gets the cookie, or nothing when it was refused.
    virtual void inhibit(std::function<void(std::optional<unsigned>)> answer) = 0;
    virtual void uninhibit(unsigned cookie) = 0;
};

class KeepAwake {
public:
    static void acquire();
    static void release();
    static int count();

    // For tests: another link, with the count and the inhibition state reset.
    static void setLinkForTesting(std::unique_ptr<ScreenSaverLink> link);
};

}  // namespace ostrel
