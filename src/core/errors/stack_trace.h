#pragma once

#include <QStringList>
#include <array>

namespace ostrel {

// The return addresses of the calling thread, cheap to take; symbols are looked up only
// when the trace is written out.
class StackTrace {
public:
    static StackTrace capture(int skipFrames = 1);

    // Up to `maxLines` frames, innermost first, as "function" or "module(+offset)".
    QStringList lines(int maxLines) const;
    bool isEmpty() const { return size_ == 0; }

private:
    std::array<void*, 16> frames_{};
    int size_ = 0;
};

}  // namespace ostrel
