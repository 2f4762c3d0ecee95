/*
 * Draws a terminal and turns keys, mouse and wheel into bytes for the program. Output is queued by
 * feed(), parsed in short slices on a timer, and the emulator reports changes back through
 * TerminalEvents; these only mark rows dirty, and a frame timer turns the marks into repaints.
 * Painting reads cells from the emulator row by row. Rows are counted three ways: absolute lines,
 * live rows from liveTop(), and view rows, which differ from live rows by scrollOffset. Signals
 * sent while parsing may destroy the view, so a guard is checked after them.
 */
#include "ui/terminal/terminal_view.h"

#include <vterm.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QRawFont>
#include <QTimer>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <chrono>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/terminal/key_encoder.h"
#include "core/terminal/terminal_emulator.h"
#include "core/terminal/xterm_palette.h"
#include "ui/terminal/selection_colors.h"

namespace ostrel {

namespace {

using namespace std::chrono_literals;

// One frame at 60 Hz: the view repaints at most this often.
constexpr Clock::Duration kFrame = 16ms;
// Parsing runs in slices of this long, so input and painting get their turn in a flood.
constexpr Clock::Duration kParseBudget = 8ms;
// While a drag is held above or below the view, it scrolls a line this often.
constexpr Clock::Duration kDragScrollEvery = 50ms;
// Bytes handed to libvterm at a time, between checks of the budget.
constexpr qsizetype kParseSlice = 16 * 1024;
// Pixels left free on every side of the grid; painting, hit testing and the size calculation must
// all use the same value.
constexpr int kPadding = 4;
// The view's public limit and the model's are separate constants; changing only one of them stops
// the build here.
static_assert(TerminalView::kScrollbackLines == TerminalEmulator::kScrollbackLines);

// The terminal font: "monospace" and its fallbacks. Qt does not resolve fontconfig's
// "monospace" alias inside a list of families (it would take the CJK font, whose Latin
// letters are half an em wide), so the alias is resolved on its own and put first.
const QStringList& fontFamilies() {
    // Resolved once, on the first call, which needs a running QGuiApplication. A change of the
    // system's monospace font is not seen until the next start.
    static const QStringList families{
        [] {
            QFont probe(QStringLiteral("monospace"));
            probe.setStyleHint(QFont::Monospace);
            return QFontInfo(probe).family();
        }(),
        QStringLiteral("monospace"),
        QStringLiteral("Menlo"),
        QStringLiteral("Monaco"),
        QStringLiteral("Consolas"),
        QStringLiteral("Liberation Mono"),
        QStringLiteral("Courier New"),
        QStringLiteral("Noto Sans Mono CJK SC"),
        QStringLiteral("Noto Sans Mono CJK TC"),
        QStringLiteral("Noto Sans Mono CJK KR"),
        QStringLiteral("Noto Sans Mono CJK JP"),
        QStringLiteral("Noto Sans Mono CJK HK"),
        QStringLiteral("Noto Color Emoji"),
        QStringLiteral("Noto Sans Symbols"),
        QStringLiteral("monospace"),
        QStringLiteral("sans-serif"),
    };
    return families;
}

QColor argb(Argb c) {
    // fromRgba keeps the alpha byte, which the plain QColor constructor for a QRgb ignores.
    return QColor::fromRgba(c);
}

}  // namespace

struct TerminalView::Impl final : TerminalEvents {
    Impl(TerminalView* view, Clock& clock);
    ~Impl() override;

    TerminalView* q;
    Clock& clock;
    TerminalEmulator emu;

    // Output waiting to be parsed.
    struct Segment {
        QByteArray bytes;
        // Bytes of this segment already parsed; a large segment stays at the front of the queue
        // over several slices.
        qsizetype offset = 0;
        // Handed to the emulator with every slice of the segment, so replayed and live output are
        // never mixed in one write.
        bool replay = false;
    };
    std::deque<Segment> queue;
    // Unparsed bytes over all segments: feed() adds to it and each parsed slice subtracts, so it
    // is known without walking the queue.
    qsizetype queued = 0;
    // A zero-time timer: the next slice runs on the next turn of the event loop.
    QTimer parseTimer;

    // Painting: live rows changed since the last paint, at most one paint per frame.
    int dirtyTop = INT_MAX;
    // Exclusive, and counted in live rows: a change of row 5 alone is 5 to 6. INT_MAX and -1 stand
    // for nothing dirty, so that min and max work from the first mark on.
    int dirtyBottom = -1;
    bool dirtyAll = false;
    TimerHandle frameTimer;
    // True while frameTimer is running; further changes then only widen the dirty range.
    bool framePending = false;
    Clock::TimePoint lastPaint;

    // Settings.
    TerminalTheme theme = defaultTerminalTheme();
    double fontSize = 13.0;
    CursorShape userShape = CursorShape::block;
    bool readOnly = false;
    QString altScroll = QStringLiteral("auto");

    // Font and cell metrics; glyphs of the four styles are drawn from raw fonts, placed on
    // the cell grid without shaping.
    std::array<QFont, 4> fonts;
    // Indexed by style: bit 0 is bold, bit 1 italic, so bold italic is 3. The same index is used
    // for fonts and both glyph caches.
    std::array<QRawFont, 4> rawFonts;
    // Glyph indexes for code points below 128, where 0 means not looked up yet or not in the font.
    std::array<std::array<quint32, 128>, 4> asciiGlyphs{};
    std::array<std::unordered_map<std::uint32_t, quint32>, 4> glyphs;
    int cellW = 8;
    int cellH = 16;
    int baseline = 12;
    qreal lineWidth = 1;

    // Scrolling and the gestures that select.
    int scrollOffset = 0;
    bool scrollNotice = false;  // `scrolled` is due
    // Wheel movement short of a whole notch, kept for the next event; touchpads send many small
    // steps.
    int wheelRemainder = 0;
    // The left button is held for a selection. It also pins the view to its lines while output
    // arrives, so each way a drag can end has to clear it.
    bool dragging = false;
    std::optional<Clock::TimePoint> doubleClickAt;
    QPoint doubleClickPos;
    TimerHandle dragScrollTimer;
    bool dragScrolling = false;
    // The drag timer repeats this position, since a pointer held still outside the view sends no
    // move events.
    QPoint lastDragPos;
    bool mouseReported = false;  // a press went to the program; its release goes there too

    // What the model reports.
    void rowsChanged(int top, int bottom) override { markDirty(top, bottom); }
    // Only marks; the repaint is requested once the slices of this turn are parsed.
    void screenChanged() override { dirtyAll = true; }
    void lineScrolledOff() override;
    void lineScrolledBack() override;
    void alternateScreenChanged() override;
    void selectionChanged() override;

    // Set up.
    void applyMetrics();
    void updateGrid();

    // Output.
    void processQueue();
    bool flushAfterSlice(const QPointer<TerminalView>& guard, bool segmentDone);
    void send(const QByteArray& bytes, TerminalInputOrigin origin);

    // Painting.
    void markDirty(int top, int bottom);
    void requestFrame();
    void issueUpdate();
    void paintRow(QPainter& p, int viewRow, const std::optional<CellRange>& sel);
    void cellColors(qint64 line, const std::vector<VTermScreenCell>& cells,
                    const std::optional<CellRange>& sel, std::vector<QRgb>& fgs,
                    std::vector<QRgb>& bgs) const;
    void paintBackgrounds(QPainter& p, int y, const std::vector<QRgb>& bgs) const;
    bool paintCursor(QPainter& p, qint64 line, int y, const std::vector<VTermScreenCell>& cells) const;
    void paintGlyphs(QPainter& p, int y, const std::vector<VTermScreenCell>& cells,
                     const std::vector<QRgb>& fgs);
    void paintLoneGlyph(QPainter& p, int col, int y, const VTermScreenCell& cell, int style, QRgb fg);
    void paintLines(QPainter& p, int y, const std::vector<VTermScreenCell>& cells,
                    const std::vector<QRgb>& fgs) const;
    QColor color(const VTermColor& c, bool foreground) const;
    QColor background() const { return argb(emu.isReverseScreen() ? theme.foreground : theme.background); }
    quint32 glyphFor(int style, std::uint32_t cp);
    CursorShape cursorShape() const;

    // Lines.
    qint64 viewTop() const { return emu.liveTop() - scrollOffset; }
    void scrollBy(int lines);
    void scrollToBottom();
    void noteScrolled();

    // Selection.
    CellPos boundaryAt(const QPoint& pos) const;
    CellPos cellAt(const QPoint& pos) const;
    void dragTo(const QPoint& pos);
    void startDragScroll();
    void stopDragScroll();

    // Mouse reports to the program.
    bool reportsMouse(Qt::KeyboardModifiers modifiers) const {
        // Shift keeps the mouse for the view, so the user can still select text while a program
        // has asked for mouse events.
        return emu.wantsMouse() && !(modifiers & Qt::ShiftModifier);
    }
    void reportMouse(const QPoint& pos, int button, bool pressed, Qt::KeyboardModifiers mods);
    void reportMove(const QPoint& pos, Qt::KeyboardModifiers mods);
};

TerminalView::Impl::Impl(TerminalView* view, Clock& clock) : q(view), clock(clock), lastPaint(clock.now()) {
    emu.setEvents(this);
    parseTimer.setSingleShot(true);
    QObject::connect(&parseTimer, &QTimer::timeout, q, [this] { processQueue(); });
}

TerminalView::Impl::~Impl() {
    // The emulator is a member and is destroyed after this body has run; detached, it can no
    // longer call into a half-destroyed object.
    emu.setEvents(nullptr);
}

// ---- what the model reports ----

void TerminalView::Impl::lineScrolledOff() {
    // Scrolled back, the view stays on the lines it shows; so it does while the user drags a
    // selection, or output would slide other lines under the pointer.
    if (scrollOffset > 0 || dragging) scrollOffset = std::min(scrollOffset + 1, emu.scrollback().size());
    scrollNotice = true;
    dirtyAll = true;
}

void TerminalView::Impl::lineScrolledBack() {
    // Lines have left the scrollback for the screen, so an offset that was at the oldest line
    // would now point past it.
    scrollOffset = std::min(scrollOffset, emu.scrollback().size());
    scrollNotice = true;
    dirtyAll = true;
}

void TerminalView::Impl::alternateScreenChanged() {
    scrollOffset = 0;
    scrollNotice = true;
    dirtyAll = true;
}

void TerminalView::Impl::selectionChanged() {
    // Goes past the frame limit of output, so a selection follows the pointer at once. The signal
    // is also sent in mid-drag; receivers can tell by isSelecting().
    q->update();
    Q_EMIT q->selectionChanged();
}

// ---- metrics and size ----

void TerminalView::Impl::applyMetrics() {
    QFont base;
    base.setFamilies(fontFamilies());
    base.setStyleHint(QFont::Monospace);
    base.setFixedPitch(true);
    base.setKerning(false);
    base.setPointSizeF(fontSize);
    for (int style = 0; style < 4; ++style) {
        // Styles 0 to 3 are plain, bold, italic and bold italic, matching the index built in
        // paintGlyphs().
        QFont f = base;
        f.setBold(style & 1);
        f.setItalic(style & 2);
        fonts[style] = f;
        rawFonts[style] = QRawFont::fromFont(f);
        // Glyph indexes are valid for one raw font only; kept over a font change, they would draw
        // wrong letters.
        asciiGlyphs[style].fill(0);
        glyphs[style].clear();
    }
    const QFontMetricsF metrics(base);
    // Whole pixels, so that columns meet without gaps and hit testing can use integer division.
    // The lower bound of 1 keeps those divisions away from zero.
    cellW = std::max(1, qRound(metrics.horizontalAdvance(QLatin1Char('M'))));
    const qreal pixelSize = QFontInfo(base).pixelSize();
    cellH = std::max(1, qRound(pixelSize * 1.2));
    const qreal textHeight = metrics.ascent() + metrics.descent();
    // Centres the text height in the cell. With a pixel size of 17 the cell is 20 high (20.4
    // rounded); an ascent of 15 and a descent of 4 leave 1 pixel, half of it above, so the
    // baseline is 15.5, rounded to 16.
    baseline = qRound(std::max<qreal>(0, (cellH - textHeight) / 2) + metrics.ascent());
    lineWidth = std::max<qreal>(1, std::round(pixelSize / 14));
}

void TerminalView::Impl::updateGrid() {
    // A width of 800 with cells 8 wide gives (800 - 8) / 8 = 99 columns. The minimum of 2 leaves
    // room for one wide character, and a tiny or unlaid widget still gets a valid grid.
    const int newCols = std::max(2, (q->width() - 2 * kPadding) / cellW);
    const int newRows = std::max(1, (q->height() - 2 * kPadding) / cellH);
    // Many pixel sizes give the same grid; the program is told only when the cell count changes.
    if (newCols == emu.columns() && newRows == emu.rows()) return;
    emu.resize(newCols, newRows);
    // A resize can move lines between screen and scrollback, so the offset is brought back into
    // range before anything is painted with it.
    scrollOffset = std::min(scrollOffset, emu.isAlternateScreen() ? 0 : emu.scrollback().size());
    scrollNotice = true;
    dirtyAll = true;
    q->update();
    Q_EMIT q->resized(newCols, newRows);
    noteScrolled();
}

// ---- output ----

void TerminalView::Impl::processQueue() {
    // Receivers of the signals below may delete the view, and this object with it.
    QPointer<TerminalView> guard(q);
    const Clock::TimePoint start = clock.now();
    while (!queue.empty()) {
        Segment& segment = queue.front();
        const qsizetype size = std::min(kParseSlice, segment.bytes.size() - segment.offset);
        emu.write(segment.bytes.constData() + segment.offset, size, segment.replay);
        segment.offset += size;
        queued -= size;
        // Worked out before pop_front(), which destroys the segment that the reference points to.
        const bool done = segment.offset >= segment.bytes.size();
        if (done) queue.pop_front();
        // On false this object no longer exists, so nothing after it may touch a member.
        if (!flushAfterSlice(guard, done)) return;
        // Checked after a slice, so each turn makes progress by at least one slice even when a
        // single one takes longer than the budget.
        if (clock.now() - start >= kParseBudget) break;
    }
    // Has to come before requestFrame(), so that rows reported by the flush are part of the dirty
    // range it looks at.
    emu.flushDamage();
    requestFrame();
    // The rest waits for the next turn of the event loop, after pending input and painting have
    // had their chance.
    if (!queue.empty()) parseTimer.start(0);
    // Last, because a receiver of scrolled may destroy the view and nothing is used after it.
    noteScrolled();
}

// Sends the answers of a parsed slice and reports what happened; false when a receiver
// destroyed the view.
bool TerminalView::Impl::flushAfterSlice(const QPointer<TerminalView>& guard, bool segmentDone) {
    // Replies are taken out even for a read-only view, where send() then discards them.
    if (const QByteArray replies = emu.takeReplies(); !replies.isEmpty()) {
        send(replies, TerminalInputOrigin::reply);
        if (!guard) return false;
    }
    // One report per segment, not per slice: 40 KiB are parsed as 16, 16 and 8, and the dropped
    // characters are announced once, after the last.
    if (segmentDone) {
        if (const int dropped = emu.takeDroppedReplyChars(); dropped > 0) {
            Q_EMIT q->replyDropped(dropped);
            if (!guard) return false;
        }
    }
    if (const std::optional<QString> title = emu.takeTitleChange()) {
        Q_EMIT q->titleChanged(*title);
        if (!guard) return false;
    }
    return true;
}

void TerminalView::Impl::send(const QByteArray& bytes, TerminalInputOrigin origin) {
    // The common gate for bytes to the program. Encoders may return nothing for an event the
    // program did not ask for, so callers pass their result on without checking it.
    if (readOnly || bytes.isEmpty()) return;
    Q_EMIT q->input(bytes, origin);
}

// ---- painting ----

void TerminalView::Impl::markDirty(int top, int bottom) {
    dirtyTop = std::min(dirtyTop, top);
    dirtyBottom = std::max(dirtyBottom, bottom);
}

void TerminalView::Impl::requestFrame() {
    // Nothing changed since the last update, as when the output only set a mode or a title.
    if (!dirtyAll && dirtyBottom <= dirtyTop) return;
    if (framePending) return;
    const Clock::Duration elapsed =
        std::chrono::duration_cast<Clock::Duration>(clock.now() - lastPaint);
    // Counted from the last real paint: after a quiet spell a change is shown at once, while 10 ms
    // after a paint the timer waits the remaining 6 ms.
    if (elapsed >= kFrame) {
        issueUpdate();
        return;
    }
    framePending = true;
    frameTimer = clock.startTimer(kFrame - elapsed, [this] {
        // Cleared first, so that changes after this frame can ask for the next one.
        framePending = false;
        issueUpdate();
    });
}

void TerminalView::Impl::issueUpdate() {
    if (dirtyAll) {
        q->update();
    } else if (dirtyBottom > dirtyTop) {
        // Live rows move down by the scroll offset: scrolled back 3 lines, live rows 5 to 7
        // (exclusive) appear as view rows 8 to 10. Rows pushed below the view need no repaint,
        // which is why an empty range is left out.
        const int top = dirtyTop + scrollOffset;
        const int bottom = std::min(dirtyBottom + scrollOffset, emu.rows());
        if (bottom > top)
            q->update(QRect(0, kPadding + top * cellH, q->width(), (bottom - top) * cellH));
    }
    // Reset even when nothing was visible; rows off the view are read afresh from the emulator
    // when they come into sight.
    dirtyAll = false;
    dirtyTop = INT_MAX;
    dirtyBottom = -1;
}

QColor TerminalView::Impl::color(const VTermColor& c, bool foreground) const {
    // Tested first, because libvterm sets the default flags on top of the indexed or RGB type;
    // otherwise default cells would not follow the theme.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return argb(foreground ? theme.foreground : theme.background);
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        const int index = c.indexed.idx;
        // The theme defines only the 16 ANSI colours; the rest of the 256 come from the fixed
        // xterm palette.
        return argb(index < 16 ? theme.ansiColor(index) : xtermColor(index));
    }
    return QColor(c.rgb.red, c.rgb.green, c.rgb.blue);
}

CursorShape TerminalView::Impl::cursorShape() const {
    const std::optional<ProgramCursor> program = emu.programCursor();
    // The user's shape holds until the program picks one; setCursorShape() makes the emulator
    // forget that pick.
    if (!program) return userShape;
    switch (*program) {
    case ProgramCursor::underline: return CursorShape::underline;
    case ProgramCursor::bar: return CursorShape::verticalBar;
    case ProgramCursor::block: break;
    }
    return CursorShape::block;
}

quint32 TerminalView::Impl::glyphFor(int style, std::uint32_t cp) {
    if (cp < 128 && asciiGlyphs[style][cp]) return asciiGlyphs[style][cp];
    // Above ASCII a cached 0 is a valid answer too: the font was asked and has no such glyph, so
    // it is not asked again for each paint.
    if (cp >= 128) {
        auto it = glyphs[style].find(cp);
        if (it != glyphs[style].end()) return it->second;
    }
    const char32_t ucs4 = cp;
    const QString text = QString::fromUcs4(&ucs4, 1);
    // Two slots, since a code point above U+FFFF is a surrogate pair in QString. Anything other
    // than exactly one glyph is treated as missing, which sends the cell to paintLoneGlyph().
    quint32 indexes[2] = {0, 0};
    int count = 2;
    if (!rawFonts[style].glyphIndexesForChars(text.constData(), static_cast<int>(text.size()),
                                              indexes, &count) ||
        count != 1)
        indexes[0] = 0;
    if (cp < 128) {
        // 0 means "not in this font"; look it up again next time, it is rare in ASCII.
        asciiGlyphs[style][cp] = indexes[0];
    } else {
        glyphs[style].emplace(cp, indexes[0]);
    }
    return indexes[0];
}

void TerminalView::Impl::paintRow(QPainter& p, int viewRow, const std::optional<CellRange>& sel) {
    // Kept between calls so that painting a screen does not allocate three buffers per row; each
    // call fills them anew.
    thread_local std::vector<VTermScreenCell> cells;
    thread_local std::vector<QRgb> fgs;
    thread_local std::vector<QRgb> bgs;
    const qint64 line = viewTop() + viewRow;
    emu.lineCells(line, cells);
    const int y = kPadding + viewRow * cellH;
    cellColors(line, cells, sel, fgs, bgs);
    paintBackgrounds(p, y, bgs);
    // A solid block cursor lies under its glyph, which takes the background colour.
    if (paintCursor(p, line, y, cells)) fgs[static_cast<std::size_t>(emu.cursor().col)] = background().rgba();
    paintGlyphs(p, y, cells, fgs);
    paintLines(p, y, cells, fgs);
}

// Colours per cell, inverse video and the selection applied.
void TerminalView::Impl::cellColors(qint64 line, const std::vector<VTermScreenCell>& cells,
                                    const std::optional<CellRange>& sel, std::vector<QRgb>& fgs,
                                    std::vector<QRgb>& bgs) const {
    const int cols = emu.columns();
    fgs.resize(static_cast<std::size_t>(cols));
    bgs.resize(static_cast<std::size_t>(cols));
    // Columns are half open, so {0, 0} selects none and the loop needs no separate case for a
    // missing selection.
    const auto [selFrom, selTo] = sel ? selectedColumns(line, *sel, cols) : std::pair{0, 0};
    for (int col = 0; col < cols; ++col) {
        const VTermScreenCell& c = cells[static_cast<std::size_t>(col)];
        QColor fg = color(c.fg, true);
        QColor bg = color(c.bg, false);
        // A reversed cell on a reversed screen is back to normal, hence the comparison instead of
        // an or.
        if (bool(c.attrs.reverse) != emu.isReverseScreen()) std::swap(fg, bg);
        CellColors colors{fg.rgba(), bg.rgba()};
        // Applied after the inversion, so the selection starts from the colours the cell really
        // shows.
        if (col >= selFrom && col < selTo) colors = selectedCellColors(theme, colors);
        fgs[static_cast<std::size_t>(col)] = colors.foreground;
        bgs[static_cast<std::size_t>(col)] = colors.background;
    }
}

// Backgrounds other than the view's own, in runs of one colour.
void TerminalView::Impl::paintBackgrounds(QPainter& p, int y, const std::vector<QRgb>& bgs) const {
    const int cols = emu.columns();
    // paintEvent() has already filled the area with this colour, so a row of plain text needs no
    // fill at all.
    const QRgb defaultBg = background().rgba();
    for (int col = 0; col < cols;) {
        const QRgb bg = bgs[static_cast<std::size_t>(col)];
        int end = col + 1;
        while (end < cols && bgs[static_cast<std::size_t>(end)] == bg) ++end;
        if (bg != defaultBg) p.fillRect(kPadding + col * cellW, y, (end - col) * cellW, cellH, QColor::fromRgba(bg));
        col = end;
    }
}

// The cursor, when it is on `line`: an outline without focus, else the shape. True when it
// is a solid block.
bool TerminalView::Impl::paintCursor(QPainter& p, qint64 line, int y,
                                     const std::vector<VTermScreenCell>& cells) const {
    const VTermPos cursor = emu.cursor();
    // Compared by absolute line, so the cursor moves out of sight with its row when the view is
    // scrolled back.
    if (!emu.cursorVisible() || line != emu.liveTop() + cursor.row || cursor.col < 0 ||
        cursor.col >= emu.columns())
        return false;
    const VTermScreenCell& c = cells[static_cast<std::size_t>(cursor.col)];
    // On a wide character the cursor covers both of its columns.
    const int w = (c.width == 2 ? 2 : 1) * cellW;
    const int x = kPadding + cursor.col * cellW;
    const QColor cursorColor = argb(theme.cursor);
    if (!q->hasFocus()) {
        p.setPen(QPen(cursorColor, lineWidth));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path; moved in by half its width, the outline stays inside the
        // cell and is not cut by the next row.
        const qreal half = lineWidth / 2;
        p.drawRect(QRectF(x + half, y + half, w - lineWidth, cellH - lineWidth));
        return false;
    }
    switch (cursorShape()) {
    case CursorShape::block: p.fillRect(x, y, w, cellH, cursorColor); return true;
    case CursorShape::underline: {
        // A tenth of the cell but at least 2 pixels: 2 for a height of 20, 3 for 30.
        const int h = std::max(2, cellH / 10);
        p.fillRect(x, y + cellH - h, w, h, cursorColor);
        return false;
    }
    case CursorShape::verticalBar: break;
    }
    p.fillRect(x, y, std::max(2, cellW / 6), cellH, cursorColor);
    return false;
}

// Runs of one style and colour that the primary font has go out as one glyph run on the
// cell grid; anything else (wide, combined, from a fallback font) is drawn on its own.
void TerminalView::Impl::paintGlyphs(QPainter& p, int y, const std::vector<VTermScreenCell>& cells,
                                     const std::vector<QRgb>& fgs) {
    thread_local QList<quint32> runGlyphs;
    thread_local QList<QPointF> runPositions;
    int runStyle = -1;
    QRgb runColor = 0;
    auto flushRun = [&] {
        // An empty run is skipped, which also keeps the initial style of -1 from being used as an
        // index.
        if (!runGlyphs.isEmpty()) {
            QGlyphRun run;
            run.setRawFont(rawFonts[runStyle]);
            run.setGlyphIndexes(runGlyphs);
            run.setPositions(runPositions);
            p.setPen(QColor::fromRgba(runColor));
            p.drawGlyphRun(QPointF(kPadding, y + baseline), run);
        }
        runGlyphs.clear();
        runPositions.clear();
    };
    for (int col = 0; col < emu.columns(); ++col) {
        const VTermScreenCell& c = cells[static_cast<std::size_t>(col)];
        const std::uint32_t cp = c.chars[0];
        // Blank cells do not end a run: every glyph carries its own position, so words of one
        // colour go out together. A continuation cell is the second half of a wide character
        // already drawn.
        if (cp == 0 || cp == ' ' || cp == kContinuationCell) continue;
        const int style = (c.attrs.bold ? 1 : 0) | (c.attrs.italic ? 2 : 0);
        const QRgb fg = fgs[static_cast<std::size_t>(col)];
        // Zero sends the cell to the slower path: wide cells, cells with a combining mark, and
        // characters the primary font lacks.
        const quint32 glyph = c.width == 1 && !c.chars[1] ? glyphFor(style, cp) : 0;
        if (glyph == 0) {
            // Draws what was collected first, so that the row is painted from left to right.
            flushRun();
            paintLoneGlyph(p, col, y, c, style, fg);
            continue;
        }
        if (style != runStyle || fg != runColor) {
            flushRun();
            runStyle = style;
            runColor = fg;
        }
        runGlyphs.append(glyph);
        runPositions.append(QPointF(col * cellW, 0));
    }
    // The last run has no following cell that would flush it.
    flushRun();
}

// A cell's text centred in its cell (two for a wide one), with Qt's font fallback.
void TerminalView::Impl::paintLoneGlyph(QPainter& p, int col, int y, const VTermScreenCell& cell, int style,
                                        QRgb fg) {
    QString text;
    appendCell(text, cell);
    const int w = (cell.width == 2 ? 2 : 1) * cellW;
    p.setFont(fonts[style]);
    p.setPen(QColor::fromRgba(fg));
    // The font may be a fallback with other widths. In a wide cell of 20 pixels an advance of 17
    // starts 1.5 pixels in; a text wider than its cell spills over equally on both sides.
    const qreal advance = QFontMetricsF(fonts[style]).horizontalAdvance(text);
    p.drawText(QPointF(kPadding + col * cellW + (w - advance) / 2, y + baseline), text);
}

// Underline (single or double) and strike-through.
void TerminalView::Impl::paintLines(QPainter& p, int y, const std::vector<VTermScreenCell>& cells,
                                    const std::vector<QRgb>& fgs) const {
    for (int col = 0; col < emu.columns(); ++col) {
        const VTermScreenCell& c = cells[static_cast<std::size_t>(col)];
        // Runs for blank cells as well, which paintGlyphs() skips; otherwise an underline would
        // break between words.
        if (!c.attrs.underline && !c.attrs.strike) continue;
        const int x = kPadding + col * cellW;
        const QColor lineColor = QColor::fromRgba(fgs[static_cast<std::size_t>(col)]);
        if (c.attrs.underline) {
            const int uy = std::min(y + baseline + static_cast<int>(lineWidth) + 1,
                                    y + cellH - static_cast<int>(lineWidth));
            p.fillRect(QRectF(x, uy, cellW, lineWidth), lineColor);
            if (c.attrs.underline == VTERM_UNDERLINE_DOUBLE)
                p.fillRect(QRectF(x, uy - 2 * lineWidth, cellW, lineWidth), lineColor);
        }
        if (c.attrs.strike) p.fillRect(QRectF(x, y + baseline - cellH * 0.27, cellW, lineWidth), lineColor);
    }
}

// ---- lines and scrolling ----

void TerminalView::Impl::scrollBy(int lines) {
    // The offset counts lines back from the live screen, so positive steps go towards older text.
    // The alternate screen has no scrollback, which leaves 0 as its only position.
    const int limit = emu.isAlternateScreen() ? 0 : emu.scrollback().size();
    const int next = std::clamp(scrollOffset + lines, 0, limit);
    if (next == scrollOffset) return;
    scrollOffset = next;
    scrollNotice = true;
    q->update();
    noteScrolled();
}

// Once per parsed slice or user scroll, not per line: a flood pushes thousands of lines.
void TerminalView::Impl::noteScrolled() {
    // Cleared before the signal is sent, so a receiver that scrolls again raises a notice of its
    // own instead of losing it.
    if (!std::exchange(scrollNotice, false)) return;
    Q_EMIT q->scrolled();
}

void TerminalView::Impl::scrollToBottom() {
    scrollBy(-scrollOffset);
}

// ---- selection ----

CellPos TerminalView::Impl::boundaryAt(const QPoint& pos) const {
    const int row = std::clamp((pos.y() - kPadding) / cellH, 0, emu.rows() - 1);
    // Rounds to the nearest gap between cells, so columns() itself is a valid result, the end of
    // the row. With cells 8 wide, 13 pixels into the grid is 1.625, thus boundary 2, while
    // cellAt() gives cell 1.
    const int col = std::clamp(qRound(qreal(pos.x() - kPadding) / cellW), 0, emu.columns());
    return {viewTop() + row, col};
}

CellPos TerminalView::Impl::cellAt(const QPoint& pos) const {
    const int row = std::clamp((pos.y() - kPadding) / cellH, 0, emu.rows() - 1);
    // A cell, not a boundary, so the last valid column is columns() - 1. Positions outside the
    // grid go to its nearest edge.
    const int col = std::clamp((pos.x() - kPadding) / cellW, 0, emu.columns() - 1);
    return {viewTop() + row, col};
}

void TerminalView::Impl::dragTo(const QPoint& pos) {
    // Also stops a tick of the scroll timer from selecting on after the drag was ended elsewhere.
    if (!dragging) return;
    if (pos.y() < 0) {
        // Scrolls before the position is turned into a line, so the selection takes in the line
        // that has just come into view.
        scrollBy(1);
    } else if (pos.y() >= q->height()) {
        scrollBy(-1);
    }
    const SelectMode mode = emu.selectionMode();
    // Selecting characters needs the gap between cells, words and lines the cell under the
    // pointer. The anchor stays where the press put it.
    const CellPos h = mode == SelectMode::chars ? boundaryAt(pos) : cellAt(pos);
    emu.select(emu.selectionAnchor(), h, mode);
}

void TerminalView::Impl::startDragScroll() {
    dragScrolling = true;
    dragScrollTimer = clock.startTimer(kDragScrollEvery, [this] {
        // Each tick arms the next. The flag is looked at after dragTo(), whose signals may have
        // ended the drag in the meantime.
        dragTo(lastDragPos);
        if (dragScrolling) startDragScroll();
    });
}

void TerminalView::Impl::stopDragScroll() {
    dragScrolling = false;
    dragScrollTimer.cancel();
}

// ---- mouse reports ----

void TerminalView::Impl::reportMove(const QPoint& pos, Qt::KeyboardModifiers mods) {
    const CellPos cell = cellAt(pos);
    // Mouse reports count rows from the top of the view, so the absolute line is turned back;
    // cellAt() has already clamped it to the grid.
    const int row = static_cast<int>(cell.line - viewTop());
    send(emu.mouseMoveBytes(row, cell.col, vtermModifiers(mods)), TerminalInputOrigin::keyboard);
}

void TerminalView::Impl::reportMouse(const QPoint& pos, int button, bool pressed,
                                     Qt::KeyboardModifiers mods) {
    const CellPos cell = cellAt(pos);
    const int row = static_cast<int>(cell.line - viewTop());
    send(emu.mouseButtonBytes(row, cell.col, button, pressed, vtermModifiers(mods)),
         TerminalInputOrigin::keyboard);
}

// ---- the widget ----

TerminalView::TerminalView(QWidget* parent, Clock& clock)
    : QWidget(parent), d_(std::make_unique<Impl>(this, clock)) {
    setFocusPolicy(Qt::StrongFocus);
    // Spares Qt clearing the widget before each paint; in return paintEvent() must fill its whole
    // area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setCursor(Qt::IBeamCursor);
    // Moves without a button held are needed too, for programs that ask for every motion.
    setMouseTracking(true);
    // Cell sizes must be known before the first resize event divides by them.
    d_->applyMetrics();
}

// Defined here because unique_ptr needs the complete Impl to delete it.
TerminalView::~TerminalView() = default;

void TerminalView::feed(const QByteArray& bytes, bool replay) {
    if (bytes.isEmpty()) return;
    d_->queue.push_back({bytes, 0, replay});
    d_->queued += bytes.size();
    // Never parses by itself, so a caller gets no signals from inside feed(). A timer already
    // running will reach the new segment too, in order.
    if (!d_->parseTimer.isActive()) d_->parseTimer.start(0);
}

void TerminalView::setTheme(const TerminalTheme& theme) {
    // Colours are looked up during painting and cached nowhere, so a repaint is all a new theme
    // needs.
    d_->theme = theme;
    update();
}

void TerminalView::setFontSize(double points) {
    // A size that is not positive is ignored, and the same size again would throw away the glyph
    // caches for nothing.
    if (points <= 0 || points == d_->fontSize) return;
    d_->fontSize = points;
    d_->applyMetrics();
    d_->updateGrid();
    updateGeometry();
    // Needed besides updateGrid(), which returns early when the new cells happen to give the same
    // grid.
    update();
}

void TerminalView::setCursorShape(CursorShape shape) {
    d_->userShape = shape;
    // Otherwise a shape set earlier by the program would hide the user's new choice.
    d_->emu.forgetProgramCursor();
    update();
}

void TerminalView::setReadOnly(bool readOnly) {
    d_->readOnly = readOnly;
}

bool TerminalView::isReadOnly() const {
    return d_->readOnly;
}

void TerminalView::setAltScroll(const QString& mode) {
    d_->altScroll = mode;
}

int TerminalView::columns() const {
    return d_->emu.columns();
}

int TerminalView::rows() const {
    return d_->emu.rows();
}

bool TerminalView::isAlternateScreen() const {
    return d_->emu.isAlternateScreen();
}

QString TerminalView::title() const {
    return d_->emu.title();
}

bool TerminalView::hasSelection() const {
    return d_->emu.hasSelection();
}

bool TerminalView::isSelecting() const {
    return d_->dragging;
}

QString TerminalView::selectedText() const {
    return d_->emu.selectedText();
}

void TerminalView::clearSelection() {
    // Ends a drag in progress as well, or the next mouse move would select again.
    d_->dragging = false;
    d_->emu.clearSelection();
}

void TerminalView::selectAll() {
    d_->emu.selectAll();
}

std::optional<int> TerminalView::selectionTopRow() const {
    const std::optional<CellRange> selection = d_->emu.selection();
    if (!selection) return std::nullopt;
    return static_cast<int>(selection->from.line - d_->emu.liveTop());
}

void TerminalView::paste(const QString& text) {
    if (d_->readOnly) return;
    const QByteArray bytes = d_->emu.pasteBytes(text);
    if (bytes.isEmpty()) return;
    // Typing and pasting bring the live screen back into view, so that the user sees where the
    // text lands.
    d_->scrollToBottom();
    d_->send(bytes, TerminalInputOrigin::paste);
}

void TerminalView::keyInput(Qt::Key key) {
    if (d_->readOnly) return;  // a watcher sends nothing, from the key bar neither
    const QByteArray bytes = d_->emu.keyBytes(keyAction(key, Qt::NoModifier, QString()));
    if (bytes.isEmpty()) return;
    d_->scrollToBottom();
    Q_EMIT input(bytes, TerminalInputOrigin::keyboard);
}

QString TerminalView::rowText(int row) const {
    return d_->emu.rowText(row);
}

int TerminalView::scrollbackSize() const {
    return d_->emu.scrollback().size();
}

int TerminalView::scrolledBack() const {
    return d_->scrollOffset;
}

void TerminalView::scrollBackTo(int lines) {
    // Takes an absolute offset; scrollBy() clamps it, so a value that is too large ends at the
    // oldest line.
    d_->scrollBy(lines - d_->scrollOffset);
}

qsizetype TerminalView::pendingOutput() const {
    return d_->queued;
}

QRect TerminalView::cellRect(int column, int row) const {
    // In widget coordinates: with cells of 8 by 20, column 2 of row 1 starts at (20, 24).
    return {kPadding + column * d_->cellW, kPadding + row * d_->cellH, d_->cellW, d_->cellH};
}

QSize TerminalView::sizeHint() const {
    return {80 * d_->cellW + 2 * kPadding, 24 * d_->cellH + 2 * kPadding};
}

bool TerminalView::event(QEvent* event) {
    // Every key belongs to the terminal (the tabs get theirs through keyHook), so window
    // shortcuts must not take them first.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool TerminalView::focusNextPrevChild(bool) {
    return false;  // Tab and Shift+Tab go to the program
}

void TerminalView::paintEvent(QPaintEvent* event) {
    // Counts paints that Qt itself asked for too, so the output's next frame keeps its distance
    // from them.
    d_->lastPaint = d_->clock.now();
    QPainter p(this);
    const QRect area = event->rect();
    p.fillRect(area, d_->background());
    const int first = std::max(0, (area.top() - kPadding) / d_->cellH);
    // QRect::bottom() is the last row of pixels inside, so a damaged strip of exactly one cell row
    // paints just that one.
    const int last = std::min(d_->emu.rows() - 1, (area.bottom() - kPadding) / d_->cellH);
    const std::optional<CellRange> selection = d_->emu.selection();
    for (int row = first; row <= last; ++row) d_->paintRow(p, row, selection);
}

void TerminalView::resizeEvent(QResizeEvent*) {
    d_->updateGrid();
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    // Comes before everything else, so the hook can take keys that would otherwise go to the
    // program.
    if (keyHook && keyHook(event)) return;
    const int key = event->key();
    // Leaves out the keypad flag, which would make the exact comparisons below fail; keyAction()
    // still gets the full modifiers.
    const auto mods = event->modifiers() &
                      (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Handled ahead of the read-only check, so a watcher can copy and select too.
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        if (key == Qt::Key_C) {
            Q_EMIT copyRequested();
            return;
        }
        if (key == Qt::Key_V) {
            Q_EMIT pasteRequested();
            return;
        }
        if (key == Qt::Key_A) {
            selectAll();
            return;
        }
    }
    if (mods == Qt::ShiftModifier && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        // One line less than a screen, so the old edge line stays visible: 23 of 24 rows.
        d_->scrollBy((key == Qt::Key_PageUp ? 1 : -1) * std::max(1, d_->emu.rows() - 1));
        return;
    }
    const KeyAction action = keyAction(key, event->modifiers(), event->text());
    // Keys without a meaning here, such as a lone modifier, go to the base class, which leaves
    // them to the parent widget.
    if (action.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (d_->readOnly) return;
    const QByteArray bytes = d_->emu.keyBytes(action);
    d_->scrollToBottom();
    d_->send(bytes, TerminalInputOrigin::keyboard);
}

namespace {

int vtermButton(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    // Zero marks a button that is not reported; the press then falls through to the view's own
    // handling.
    default: return 0;
    }
}

}  // namespace

void TerminalView::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int button = vtermButton(event->button());
    if (d_->reportsMouse(event->modifiers()) && button) {
        // Remembered so that the release is reported as well, even if Shift goes down in between;
        // a program that saw only the press would take the button as held.
        d_->mouseReported = true;
        d_->reportMouse(pos, button, true, event->modifiers());
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        Q_EMIT primaryPasteRequested();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Qt has no triple-click event: it is a press soon after the double click and close to it. The
    // time is dropped on any left press, so a fourth click starts over.
    const bool triple =
        d_->doubleClickAt &&
        d_->clock.now() - *d_->doubleClickAt < std::chrono::milliseconds(QApplication::doubleClickInterval()) &&
        (pos - d_->doubleClickPos).manhattanLength() < QApplication::startDragDistance();
    d_->doubleClickAt.reset();
    d_->dragging = true;
    if (triple) {
        const CellPos cell = d_->cellAt(pos);
        d_->emu.select(cell, cell, SelectMode::lines);
        return;
    }
    const CellPos at = d_->boundaryAt(pos);
    // An empty range that sets the anchor; dragTo() then moves only the other end.
    d_->emu.select(at, at, SelectMode::chars);
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (d_->reportsMouse(event->modifiers())) {
        // Qt sends this event in place of the second press, so without passing it on the program
        // would miss every second click.
        mousePressEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    d_->doubleClickAt = d_->clock.now();
    d_->doubleClickPos = pos;
    // Lets the double click go on into a drag, which grows by words because dragTo() keeps the
    // mode.
    d_->dragging = true;
    const CellPos cell = d_->cellAt(pos);
    d_->emu.select(cell, cell, SelectMode::words);
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // A drag begun in the view stays with it, even if the program turns on mouse reports
    // meanwhile.
    if (d_->mouseReported || (d_->reportsMouse(event->modifiers()) && !d_->dragging)) {
        d_->reportMove(pos, event->modifiers());
        return;
    }
    if (!d_->dragging) return;
    if (!(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere (a window took the mouse): the drag is over, or the
        // view would stay pinned to the lines it showed.
        d_->dragging = false;
        d_->stopDragScroll();
        if (d_->emu.hasSelection()) Q_EMIT selectionChanged();
        return;
    }
    d_->lastDragPos = pos;
    d_->dragTo(pos);
    const bool outside = pos.y() < 0 || pos.y() >= height();
    // Started once on leaving the view, since each start sets the delay anew and steady movement
    // would keep putting it off.
    if (outside && !d_->dragScrolling) d_->startDragScroll();
    if (!outside) d_->stopDragScroll();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (d_->mouseReported) {
        const int button = vtermButton(event->button());
        if (button) d_->reportMouse(event->position().toPoint(), button, false, event->modifiers());
        // buttons() no longer contains the one just released, so with two held the reports go on
        // until the last is up.
        if (!event->buttons()) d_->mouseReported = false;
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // Cleared before the signal, so receivers see isSelecting() false and know that the
        // selection is final.
        const bool dragged = std::exchange(d_->dragging, false);
        d_->stopDragScroll();
        // The selection is made: now it may be shown, copied, published.
        if (dragged && d_->emu.hasSelection()) Q_EMIT selectionChanged();
    }
}

void TerminalView::wheelEvent(QWheelEvent* event) {
    d_->wheelRemainder += event->angleDelta().y();
    // Rounds towards zero in both directions. Three events of 50 add up to 150: one notch of 120,
    // and 30 stay for the next event.
    const int notches = d_->wheelRemainder / QWheelEvent::DefaultDeltasPerStep;
    d_->wheelRemainder -= notches * QWheelEvent::DefaultDeltasPerStep;
    event->accept();
    if (notches == 0) return;
    const QPoint pos = event->position().toPoint();
    if (d_->reportsMouse(event->modifiers())) {
        // One report per notch, as xterm sends; the program decides how far to scroll.
        for (int i = 0; i < std::abs(notches); ++i)
            d_->reportMouse(pos, notches > 0 ? 4 : 5, true, event->modifiers());
        return;
    }
    // Positive is away from the user and towards older lines, the same sign as scrollBy() uses.
    const int lines = notches * QApplication::wheelScrollLines();
    if (!d_->emu.isAlternateScreen()) {
        d_->scrollBy(lines);
        return;
    }
    // A full-screen program that takes no mouse has nothing to scroll in the view, so the wheel
    // acts as arrow keys; in other modes the owner's fallback decides, if one is set.
    if (d_->altScroll == QLatin1String("arrows")) {
        d_->send(d_->emu.arrowBytes(lines), TerminalInputOrigin::keyboard);
        return;
    }
    if (wheelFallback) wheelFallback(lines);
}

void TerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    d_->send(d_->emu.focusBytes(true), TerminalInputOrigin::reply);
    const int row = d_->emu.cursor().row;
    // The cursor changes between solid and outlined, so repainting its row is enough. It goes out
    // directly, without waiting for a frame.
    d_->markDirty(row, row + 1);
    d_->issueUpdate();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    d_->send(d_->emu.focusBytes(false), TerminalInputOrigin::reply);
    const int row = d_->emu.cursor().row;
    d_->markDirty(row, row + 1);
    d_->issueUpdate();
}

}  // namespace ostrel
