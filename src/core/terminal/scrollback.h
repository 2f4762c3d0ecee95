#pragma once

// The lines that scrolled off the top of the terminal, kept compactly: libvterm's cells are
// 40 bytes each (160 MB for 50,000 lines of 80 columns), while a line here is its text as
// UTF-8 plus one 12-byte entry per change of colour or style, with trailing blanks dropped.

#include <vterm.h>

#include <QtGlobal>
#include <cstdint>
#include <deque>
#include <memory>

namespace ostrel {

class Scrollback {
public:
    explicit Scrollback(int capacity);
    ~Scrollback();
    Scrollback(const Scrollback&) = delete;
    Scrollback& operator=(const Scrollback&) = delete;

    int capacity() const { return capacity_; }
    int size() const { return static_cast<int>(lines_.size()); }

    // Lines carry numbers that stay the same while lines are added and dropped: the oldest
    // kept line is firstId(), the newest endId() - 1, and endId() is the number of the live
    // screen's top row.
    qint64 firstId() const { return dropped_; }
    qint64 endId() const { return dropped_ + size(); }

    // Adds the newest line (dropping the oldest when full).
    void push(int cols, const VTermScreenCell* cells);
    // Takes the newest line back into `cells` (`cols` of them); false when empty.
    bool pop(int cols, VTermScreenCell* cells);
    // Line `index` (0 = oldest) as `cols` cells; columns past its end are blank.
    void line(int index, int cols, VTermScreenCell* cells) const;
    void clear();

    // Heap bytes held, allocator overhead included.
    std::size_t memoryBytes() const;

    // A blank cell in the default colours.
    static VTermScreenCell blankCell();

private:
    struct FreeLine {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    using Line = std::unique_ptr<std::uint8_t, FreeLine>;

    static Line encode(int cols, const VTermScreenCell* cells);
    static void decode(const std::uint8_t* line, int cols, VTermScreenCell* cells);

    int capacity_;
    qint64 dropped_ = 0;
    std::deque<Line> lines_;
};

}  // namespace ostrel
