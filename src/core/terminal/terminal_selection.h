#pragma once

// A selection as a range of cells: positions count lines the way the scroll-back numbers
// them, so a selection stays on its text while output scrolls.

#include <vterm.h>

#include <QString>
#include <QtGlobal>
#include <compare>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace ostrel {

// The right half of a wide character.
inline constexpr std::uint32_t kContinuationCell = 0xFFFFFFFFu;

struct CellPos {
    qint64 line = 0;
    int col = 0;  // a cell, or for a selection's ends a boundary between cells, 0 … columns
    auto operator<=>(const CellPos&) const = default;
};

enum class SelectMode { chars, words, lines };

// [from, to) in reading order.
struct CellRange {
    CellPos from;
    CellPos to;
    bool operator==(const CellRange&) const = default;
};

// Fills `out` with the cells of a line, `columns` of them.
using LineCells = std::function<void(qint64 line, std::vector<VTermScreenCell>& out)>;

// The range between `anchor` and `head`, snapped to whole words or lines.
CellRange snapSelection(CellPos anchor, CellPos head, SelectMode mode, int columns,
                        const LineCells& lineCells);

// The columns [first, last) of `line` inside `range`; {0, 0} outside it.
std::pair<int, int> selectedColumns(qint64 line, const CellRange& range, int columns);

// The text of `range`, trailing white space of each line removed.
QString selectionText(const CellRange& range, int columns, const LineCells& lineCells);

// The text of a row of cells, trailing blanks removed.
QString cellsText(const std::vector<VTermScreenCell>& cells);

// A cell's characters (a blank for an empty cell).
void appendCell(QString& out, const VTermScreenCell& cell);

}  // namespace ostrel
