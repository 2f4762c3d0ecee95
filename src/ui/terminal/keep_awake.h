#pragma once

// Keeps the screen awake while at least one terminal that wants it is open: one count per
// screen, and an inhibition of the desktop's screen saver while the count is above zero.

namespace ostrel {

class KeepAwake {
public:
    static void acquire();
    static void release();
    static int count();
};

}  // namespace ostrel
