/*
 * Packs a row of libvterm cells into one malloc block: a header, the colour and style runs, then
 * the text with marker bytes for wide cells and combining marks. push encodes the newest row,
 * while pop and line decode one back into full cells at the width the caller asks for. The pack
 * and unpack helpers mirror each other and must change together. The deque runs from oldest to
 * newest, and dropped_ counts the lines gone from its front, which keeps line numbers stable.
 */
#include "core/terminal/scrollback.h"

#include <malloc.h>

#include <cstring>
#include <vector>

namespace ostrel {

namespace {

// Start of a block. The run entries follow it directly and the text follows them, so decode finds
// both parts by adding sizes.
struct Header {
    std::uint16_t cols;
    std::uint16_t runs;
    std::uint32_t textBytes;
};

// Colour and style from `col` on, until the next run.
struct Run {
    std::uint16_t col;
    std::uint16_t attrs;
    std::uint8_t fg[4];
    std::uint8_t bg[4];
};
// Pins the sizes the compact layout counts on; a new field or padding in either struct shows up
// here.
static_assert(sizeof(Header) == 8 && sizeof(Run) == 12);

// Text bytes that are never UTF-8 lead bytes of cell text: libvterm keeps no C0 controls
// in cells, so these can mark a wide cell and a combining mark added to the previous cell.
constexpr std::uint8_t kWide = 0x01;
constexpr std::uint8_t kCombining = 0x02;
// libvterm puts this value in chars[0] of the right half of a wide character.
constexpr std::uint32_t kContinuation = 0xFFFFFFFFu;

// Uses bits 0 to 10: bold, underline 2 and reverse give 1 + 4 + 32 = 37. unpackAttrs must use the
// same shifts.
std::uint16_t packAttrs(const VTermScreenCellAttrs& a) {
    return static_cast<std::uint16_t>(a.bold | a.underline << 1 | a.italic << 3 | a.blink << 4 |
                                      a.reverse << 5 | a.strike << 6 | a.font << 7);
}

VTermScreenCellAttrs unpackAttrs(std::uint16_t v) {
    VTermScreenCellAttrs a{};
    a.bold = v & 1;
    a.underline = v >> 1 & 3;
    a.italic = v >> 3 & 1;
    a.blink = v >> 4 & 1;
    a.reverse = v >> 5 & 1;
    a.strike = v >> 6 & 1;
    a.font = v >> 7 & 15;
    return a;
}

// The four bytes of a colour with the unused ones of an indexed colour cleared, so equal
// colours compare equal.
void packColor(const VTermColor& c, std::uint8_t out[4]) {
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        // The type byte also carries libvterm's default-colour flags, so a default colour is still
        // a default after decoding.
        out[0] = c.type;
        out[1] = c.indexed.idx;
        out[2] = out[3] = 0;
    } else {
        out[0] = c.type;
        out[1] = c.rgb.red;
        out[2] = c.rgb.green;
        out[3] = c.rgb.blue;
    }
}

VTermColor unpackColor(const std::uint8_t in[4]) {
    VTermColor c;
    std::memset(&c, 0, sizeof c);
    // Has to be set first, because the macro below reads it to tell which member is in use.
    c.type = in[0];
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        c.indexed.idx = in[1];
    } else {
        c.rgb.red = in[1];
        c.rgb.green = in[2];
        c.rgb.blue = in[3];
    }
    return c;
}

// True for a cell that shows nothing, which encode may trim from the end. The text colour doesn't
// matter without a character, but reverse, underline and strike are visible; a space character
// (0x20) is not blank here.
bool isPlainBlank(const VTermScreenCell& c) {
    return c.chars[0] == 0 && !c.attrs.reverse && !c.attrs.underline && !c.attrs.strike &&
           VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
}

// U+00E9 becomes C3 A9 and U+4E00 becomes E4 B8 80. The 0 of an empty cell becomes one zero byte,
// which holds its column inside a line.
void putUtf8(std::vector<std::uint8_t>& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<std::uint8_t>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<std::uint8_t>(0xC0 | cp >> 6));
        out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<std::uint8_t>(0xE0 | cp >> 12));
        out.push_back(static_cast<std::uint8_t>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<std::uint8_t>(0xF0 | (cp >> 18 & 0x07)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    }
}

// Reads one code point written by putUtf8.
std::uint32_t getUtf8(const std::uint8_t*& p) {
    // The lead byte alone gives the length, so p must stand on one with its whole sequence behind
    // it; p ends up just past the code point.
    const std::uint8_t b = *p++;
    if (b < 0x80) return b;
    if (b < 0xE0) {
        const std::uint32_t cp = (b & 0x1Fu) << 6 | (p[0] & 0x3Fu);
        p += 1;
        return cp;
    }
    if (b < 0xF0) {
        const std::uint32_t cp = (b & 0x0Fu) << 12 | (p[0] & 0x3Fu) << 6 | (p[1] & 0x3Fu);
        p += 2;
        return cp;
    }
    const std::uint32_t cp =
        (b & 0x07u) << 18 | (p[0] & 0x3Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    p += 3;
    return cp;
}

}  // namespace

Scrollback::Scrollback(int capacity) : capacity_(capacity) {}
Scrollback::~Scrollback() = default;

VTermScreenCell Scrollback::blankCell() {
    VTermScreenCell cell;
    std::memset(&cell, 0, sizeof cell);
    cell.width = 1;
    cell.fg.type = VTERM_COLOR_DEFAULT_FG;
    cell.bg.type = VTERM_COLOR_DEFAULT_BG;
    return cell;
}

Scrollback::Line Scrollback::encode(int cols, const VTermScreenCell* cells) {
    // Scratch buffers reused across lines: a flood pushes a line per row scrolled.
    thread_local std::vector<Run> runs;
    thread_local std::vector<std::uint8_t> text;
    runs.clear();
    text.clear();

    int used = cols;
    while (used > 0 && isPlainBlank(cells[used - 1])) --used;

    for (int col = 0; col < used; ++col) {
        const VTermScreenCell& c = cells[col];
        // The wide mark written for the left half already stands for both columns.
        if (c.chars[0] == kContinuation) continue;
        Run run;
        run.col = static_cast<std::uint16_t>(col);
        run.attrs = packAttrs(c.attrs);
        packColor(c.fg, run.fg);
        packColor(c.bg, run.bg);
        // A run begins only where the style or a colour differs from the run before, so 80 cells
        // of one look need a single entry.
        if (runs.empty() || runs.back().attrs != run.attrs ||
            std::memcmp(runs.back().fg, run.fg, 4) != 0 ||
            std::memcmp(runs.back().bg, run.bg, 4) != 0)
            runs.push_back(run);
        // The mark goes before the character, because decode needs the width before it places the
        // cell.
        if (c.width == 2) text.push_back(kWide);
        putUtf8(text, c.chars[0]);
        for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL - 1 && c.chars[i]; ++i) {
            text.push_back(kCombining);
            putUtf8(text, c.chars[i]);
        }
    }

    const std::size_t bytes = sizeof(Header) + runs.size() * sizeof(Run) + text.size();
    // Comes from malloc because FreeLine releases the block with free.
    auto* block = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (!block) throw std::bad_alloc();
    const Header header{static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(runs.size()),
                        static_cast<std::uint32_t>(text.size())};
    std::memcpy(block, &header, sizeof header);
    if (!runs.empty())
        std::memcpy(block + sizeof header, runs.data(), runs.size() * sizeof(Run));
    if (!text.empty())
        std::memcpy(block + sizeof header + runs.size() * sizeof(Run), text.data(), text.size());
    return Line(block);
}

void Scrollback::decode(const std::uint8_t* line, int cols, VTermScreenCell* cells) {
    const VTermScreenCell blank = blankCell();
    // Blanking first covers the trimmed end of the line and columns beyond the stored width.
    for (int col = 0; col < cols; ++col) cells[col] = blank;

    Header header;
    std::memcpy(&header, line, sizeof header);
    const std::uint8_t* runBytes = line + sizeof header;
    const std::uint8_t* p = runBytes + header.runs * sizeof(Run);
    const std::uint8_t* end = p + header.textBytes;

    int runIndex = -1;
    VTermScreenCell pen = blank;
    int col = 0;
    VTermScreenCell* last = nullptr;
    while (p < end) {
        if (*p == kCombining) {
            ++p;
            const std::uint32_t cp = getUtf8(p);
            // The code point has been read by now, so p stays in step even when there is no cell
            // to add it to.
            if (!last) continue;
            for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL - 1; ++i) {
                if (last->chars[i] == 0) {
                    last->chars[i] = cp;
                    break;
                }
            }
            continue;
        }
        const bool wide = *p == kWide;
        if (wide) ++p;
        const std::uint32_t cp = getUtf8(p);
        // Takes over the runs that start at or before this column; with runs at 0 and 10, the pen
        // changes when col reaches 10.
        while (runIndex + 1 < header.runs) {
            Run next;
            std::memcpy(&next, runBytes + (runIndex + 1) * sizeof(Run), sizeof next);
            if (next.col > col) break;
            ++runIndex;
            pen.attrs = unpackAttrs(next.attrs);
            pen.fg = unpackColor(next.fg);
            pen.bg = unpackColor(next.bg);
        }
        const int width = wide ? 2 : 1;
        // A line stored at 80 columns and read at 40 stops here. A wide character that has only
        // one column left is dropped whole, which keeps cells[col + 1] below in range.
        if (col + width > cols) break;
        VTermScreenCell& cell = cells[col];
        cell = pen;
        cell.chars[0] = cp;
        cell.width = static_cast<char>(width);
        if (wide) {
            cells[col + 1] = pen;
            cells[col + 1].chars[0] = kContinuation;
        }
        last = &cell;
        col += width;
    }
}

void Scrollback::push(int cols, const VTermScreenCell* cells) {
    // With no capacity, nothing is stored and no line number moves.
    if (capacity_ <= 0) return;
    if (size() >= capacity_) {
        lines_.pop_front();
        ++dropped_;
    }
    lines_.push_back(encode(cols, cells));
}

bool Scrollback::pop(int cols, VTermScreenCell* cells) {
    if (lines_.empty()) return false;
    decode(lines_.back().get(), cols, cells);
    // Comes after decode, since it frees the block. endId() falls by one, so the line keeps its
    // number as the live screen's new top row.
    lines_.pop_back();
    return true;
}

// The index must be from 0 to size() - 1; it is not a line number, so callers subtract firstId()
// first.
void Scrollback::line(int index, int cols, VTermScreenCell* cells) const {
    decode(lines_[static_cast<std::size_t>(index)].get(), cols, cells);
}

void Scrollback::clear() {
    // Counted before the lines go: with 10 dropped and 5 kept, firstId() and endId() both become
    // 15, and no old number is used again.
    dropped_ += size();
    lines_.clear();
}

std::size_t Scrollback::memoryBytes() const {
    // Each block costs its usable size plus the allocator's size word; the deque holds a
    // pointer per line in 512-byte nodes.
    std::size_t bytes = 0;
    for (const Line& line : lines_) bytes += malloc_usable_size(line.get()) + sizeof(std::size_t);
    // A node holds 64 pointers of 8 bytes, and two more nodes are added on top: 6,400 lines count
    // as 102 nodes.
    bytes += (lines_.size() / 64 + 2) * 512;
    return bytes;
}

}  // namespace ostrel
