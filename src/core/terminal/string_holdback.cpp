#include "core/terminal/string_holdback.h"

#include <cstring>
#include <utility>

namespace ostrel {

namespace {

constexpr char kEsc = '\x1b';

bool opensString(char c) {
    return c == ']' || c == 'P';
}

// The index just past the end of the string body starting at `from`, or -1 when it is still
// open at the end. BEL and ESC \ end it; CAN and SUB cancel it; any other ESC aborts it and
// starts a new sequence, which is then scanned again (so the index of that ESC is returned).
qsizetype stringEnd(const char* data, qsizetype size, qsizetype from) {
    for (qsizetype i = from; i < size; ++i) {
        const char c = data[i];
        if (c == '\x07' || c == '\x18' || c == '\x1a') return i + 1;
        if (c == kEsc) {
            if (i + 1 >= size) return -1;
            return data[i + 1] == '\\' ? i + 2 : i;
        }
    }
    return -1;
}

}  // namespace

namespace detail {

qsizetype holdbackPoint(const char* data, qsizetype size) {
    qsizetype i = 0;
    while (i < size) {
        const void* found = std::memchr(data + i, kEsc, static_cast<size_t>(size - i));
        if (!found) return size;
        const qsizetype esc = static_cast<const char*>(found) - data;
        if (esc + 1 >= size) return esc;
        if (!opensString(data[esc + 1])) {
            i = esc + 1;
            continue;
        }
        const qsizetype end = stringEnd(data, size, esc + 2);
        if (end < 0) return esc;
        i = end;
    }
    return size;
}

}  // namespace detail

void StringHoldback::push(const char* data, qsizetype size, bool replay, const Sink& sink) {
    if (size <= 0) return;
    QByteArray rest;
    if (!held_.isEmpty()) {
        // Finish what is held first: an ESC, maybe followed by ] or P and part of the string.
        const qsizetype heldSize = held_.size();
        held_.append(data, size);
        heldReplay_ = heldReplay_ || replay;
        qsizetype end;
        if (heldSize == 1 && !opensString(held_[1])) {
            // A lone ESC that starts some other sequence: it goes on with what follows.
            end = 0;
        } else if (heldSize == 1) {
            end = stringEnd(held_.constData(), held_.size(), 2);
        } else {
            // Nothing in the held part ended the string, except maybe its last byte (ESC).
            end = stringEnd(held_.constData(), held_.size(), heldSize - 1);
        }
        if (end < 0) {
            if (held_.size() > kMaxHeld) {
                sink(held_.constData(), held_.size(), heldReplay_);
                held_.clear();
                heldReplay_ = false;
            }
            return;
        }
        // The finished string goes on together with what follows it, unless the two came
        // with different flags.
        rest = std::exchange(held_, {});
        const bool stringReplay = std::exchange(heldReplay_, false);
        qsizetype from = 0;
        if (end > 0 && stringReplay != replay) {
            sink(rest.constData(), end, stringReplay);
            from = end;
        }
        data = rest.constData() + from;
        size = rest.size() - from;
        if (size <= 0) return;
    }
    const qsizetype safe = detail::holdbackPoint(data, size);
    if (safe > 0) sink(data, safe, replay);
    if (safe < size) {
        held_ = QByteArray(data + safe, size - safe);
        heldReplay_ = replay;
        if (held_.size() > kMaxHeld) {
            sink(held_.constData(), held_.size(), heldReplay_);
            held_.clear();
            heldReplay_ = false;
        }
    }
}

}  // namespace ostrel
