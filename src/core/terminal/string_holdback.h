#pragma once

// libvterm loses an OSC or DCS string (a title, a status query) whose bytes reach it in two
// writes, and output over SSH splits anywhere. This filter sits in front of the parser: an
// `ESC ]` or `ESC P` that is still open at the end of a chunk is kept back and handed on
// together with the bytes that end it (BEL or ESC \).

#include <QByteArray>
#include <functional>

namespace ostrel {

class StringHoldback {
public:
    // A string that grows past this is let through as it is: the parser caps strings far
    // below it anyway, and output must not stall behind a string that never ends.
    static constexpr qsizetype kMaxHeld = 256 * 1024;

    // Receives the bytes that may be parsed now, in order; `replay` is the flag of the chunk
    // they came from (both flags joined for a string that began in one chunk and ended in
    // the next).
    using Sink = std::function<void(const char* data, qsizetype size, bool replay)>;

    void push(const char* data, qsizetype size, bool replay, const Sink& sink);
    void push(const QByteArray& bytes, bool replay, const Sink& sink) {
        push(bytes.constData(), bytes.size(), replay, sink);
    }

    qsizetype heldSize() const { return held_.size(); }

private:
    QByteArray held_;
    bool heldReplay_ = false;
};

namespace detail {
// Where the bytes stop being safe to parse: the start of a string (or a lone ESC) that is
// not finished by the end of `data`; `size` when everything is complete.
qsizetype holdbackPoint(const char* data, qsizetype size);
}  // namespace detail

}  // namespace ostrel
