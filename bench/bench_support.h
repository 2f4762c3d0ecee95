#pragma once

// Shared bits of the benchmark programs.

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace ostrel::bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

inline double elapsedMs(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The headline: "name: ours=… peer=… ratio=…" (ratio = ours / peer).
inline void headline(const char* name, double ours, double peer, const char* unit) {
    std::printf("%s: ours=%.1f%s peer=%.1f%s ratio=%.2f\n", name, ours, unit, peer, unit,
                ours / peer);
    std::fflush(stdout);
}

}  // namespace ostrel::bench
