/*
 * Turns an anchor and a head into a range of cells, and ranges or whole rows into text.
 * snapSelection widens the two ends by mode; selectionText then walks the range line by line,
 * asking selectedColumns which cells of each line count. Cells come through the LineCells
 * callback, which must fill in all `columns` cells, because they are indexed without a check.
 */
#include "core/terminal/terminal_selection.h"

#include <QByteArray>
#include <QChar>
#include <QStringList>

namespace ostrel {

namespace {

QString trimTrailing(QString line) {
    qsizetype end = line.size();
    while (end > 0 && line[end - 1].isSpace()) --end;
    line.truncate(end);
    return line;
}

// Characters that belong to a word for double-click selection: letters, digits and the
// punctuation of paths, URLs and options.
int charClass(const VTermScreenCell& cell) {
    const std::uint32_t c = cell.chars[0];
    if (c == 0 || c == ' ' || c == '\t') return 0;
    // This also catches kContinuationCell, so a word does not break at the right half of a wide
    // character.
    if (c > 0x7F) return 1;
    if (QChar::isLetterOrNumber(c)) return 1;
    static const QByteArray wordPunctuation = QByteArrayLiteral("-_./~:@+%#?=&,");
    return wordPunctuation.contains(static_cast<char>(c)) ? 1 : 2;
}

int classAt(const std::vector<VTermScreenCell>& cells, int col) {
    return charClass(cells[static_cast<std::size_t>(col)]);
}

}  // namespace

// The characters end at the first zero or at the cell's limit. Callers filter out
// kContinuationCell, which is no code point.
void appendCell(QString& out, const VTermScreenCell& cell) {
    if (cell.chars[0] == 0) {
        out += u' ';
        return;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) {
        const char32_t cp = cell.chars[i];
        out += QString::fromUcs4(&cp, 1);
    }
}

QString cellsText(const std::vector<VTermScreenCell>& cells) {
    QString text;
    for (const VTermScreenCell& c : cells)
        if (c.chars[0] != kContinuationCell) appendCell(text, c);
    return trimTrailing(text);
}

// In word mode both positions must name a cell, not the boundary at `columns`. With "ls foo.txt"
// and both ends at column 5, `from` walks back to 3 and `to` forward to 10, giving [3, 10).
CellRange snapSelection(CellPos anchor, CellPos head, SelectMode mode, int columns,
                        const LineCells& lineCells) {
    CellPos from = std::min(anchor, head);
    CellPos to = std::max(anchor, head);
    if (mode == SelectMode::lines) {
        from.col = 0;
        to.col = columns;
    } else if (mode == SelectMode::words) {
        std::vector<VTermScreenCell> cells;
        lineCells(from.line, cells);
        const int cls = classAt(cells, from.col);
        // Other punctuation (class 2) is taken one cell at a time; runs of blanks do extend.
        if (cls != 2)
            while (from.col > 0 && classAt(cells, from.col - 1) == cls) --from.col;
        lineCells(to.line, cells);
        const int toCls = classAt(cells, to.col);
        // From a cell to the boundary after it, as the range excludes its end.
        ++to.col;
        if (toCls != 2)
            while (to.col < columns && classAt(cells, to.col) == toCls) ++to.col;
    }
    return {from, to};
}

std::pair<int, int> selectedColumns(qint64 line, const CellRange& range, int columns) {
    if (line < range.from.line || line > range.to.line) return {0, 0};
    return {line == range.from.line ? range.from.col : 0, line == range.to.line ? range.to.col : columns};
}

QString selectionText(const CellRange& range, int columns, const LineCells& lineCells) {
    QStringList lines;
    std::vector<VTermScreenCell> cells;
    for (qint64 line = range.from.line; line <= range.to.line; ++line) {
        lineCells(line, cells);
        const auto [first, last] = selectedColumns(line, range, columns);
        QString text;
        for (int col = first; col < last; ++col) {
            const VTermScreenCell& c = cells[static_cast<std::size_t>(col)];
            if (c.chars[0] == kContinuationCell) {
                // The right half of a wide character counts only when the selection starts
                // on it.
                if (col == first && col > 0) appendCell(text, cells[static_cast<std::size_t>(col - 1)]);
                continue;
            }
            appendCell(text, c);
        }
        // Blank lines are kept as empty entries, so the line count survives the join.
        lines << trimTrailing(text);
    }
    return lines.join(u'\n');
}

}  // namespace ostrel
