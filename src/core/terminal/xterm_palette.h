#pragma once

// The standard xterm colours 16–255: a 6×6×6 cube and a 24-step grey ramp.

#include "core/terminal/terminal_themes.h"

namespace ostrel {

// ARGB of xterm colour `index` (16–255).
constexpr Argb xtermColor(int index) {
    if (index >= 232) {
        const Argb level = 8 + 10 * static_cast<Argb>(index - 232);
        return 0xFF000000u | level << 16 | level << 8 | level;
    }
    constexpr Argb kLevels[6] = {0, 95, 135, 175, 215, 255};
    const int cube = index - 16;
    return 0xFF000000u | kLevels[cube / 36] << 16 | kLevels[cube / 6 % 6] << 8 | kLevels[cube % 6];
}

}  // namespace ostrel
