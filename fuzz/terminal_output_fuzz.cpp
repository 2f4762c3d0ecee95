// What a server prints reaches the terminal's model as it arrives: any bytes, cut anywhere,
// live or replayed, must parse without a fault, and the scroll-back and what it holds stay
// within their caps however long the output runs.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/terminal/terminal_emulator.h"

namespace {

// Small, so that long inputs fill and churn the scroll-back; the cap is the same code at any
// size.
constexpr int kCap = 64;
constexpr int kMaxColumns = 120;

// A line holds at most, per cell, a wide mark and six characters of four bytes with their
// marks, and one style run of 12 bytes; plus its header and the allocator's overhead.
constexpr std::size_t kMaxLineBytes = kMaxColumns * 48 + 64;

void check(const ostrel::TerminalEmulator& emu) {
    const ostrel::Scrollback& scrollback = emu.scrollback();
    if (scrollback.size() > kCap) __builtin_trap();
    if (scrollback.memoryBytes() > kCap * kMaxLineBytes + 4096) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ostrel::TerminalEmulator emu(80, 24, kCap);
    const char* bytes = reinterpret_cast<const char*>(data);
    std::size_t pos = 0;
    std::size_t sinceResize = 0;
    while (pos < size) {
        // The input cuts itself: each chunk's first byte sets its length and whether it is
        // replayed history.
        const std::uint8_t lead = data[pos];
        const std::size_t length = std::min<std::size_t>(1 + (lead * 7u) % 97u, size - pos);
        emu.write(bytes + pos, static_cast<qsizetype>(length), (lead & 0x40) != 0);
        emu.flushDamage();
        emu.takeReplies();
        emu.takeDroppedReplyChars();
        emu.takeTitleChange();
        pos += length;
        sinceResize += length;
        // Now and then the window changes size, which moves lines into and out of the
        // scroll-back.
        if (sinceResize >= 4096) {
            sinceResize = 0;
            emu.resize(2 + lead % (kMaxColumns - 1), 1 + lead % 40);
        }
        check(emu);
    }
    emu.selectAll();
    emu.selectedText();
    emu.pasteBytes(QString::fromUtf8(bytes, static_cast<qsizetype>(std::min<std::size_t>(size, 4096))));
    check(emu);
    return 0;
}
