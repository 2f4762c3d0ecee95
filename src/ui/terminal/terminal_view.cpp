#include "ui/terminal/terminal_view.h"

#include <vterm.h>

#include <QApplication>
#include <QElapsedTimer>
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
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/terminal/paste_sanitizer.h"
#include "core/terminal/string_holdback.h"
#include "core/terminal/xterm_palette.h"
#include "ui/terminal/key_encoder.h"
#include "ui/terminal/scrollback.h"
#include "ui/terminal/selection_colors.h"

namespace ostrel {

namespace {

// One frame at 60 Hz: the view repaints at most this often.
constexpr int kFrameMs = 16;
// Parsing runs in slices of this long, so input and painting get their turn in a flood.
constexpr int kParseBudgetMs = 8;
// Bytes handed to libvterm at a time, between checks of the budget.
constexpr qsizetype kParseSlice = 16 * 1024;
constexpr int kPadding = 4;
constexpr std::uint32_t kContinuation = 0xFFFFFFFFu;

// The terminal font: "monospace" and its fallbacks. Qt does not resolve fontconfig's
// "monospace" alias inside a list of families (it would take the CJK font, whose Latin
// letters are half an em wide), so the alias is resolved on its own and put first.
const QStringList& fontFamilies() {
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
    return QColor::fromRgba(c);
}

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
    if (c > 0x7F) return 1;
    if (QChar::isLetterOrNumber(c)) return 1;
    static const QByteArray wordPunctuation = QByteArrayLiteral("-_./~:@+%#?=&,");
    return wordPunctuation.contains(static_cast<char>(c)) ? 1 : 2;
}

VTermModifier vtermModifiers(Qt::KeyboardModifiers mods) {
    int mod = VTERM_MOD_NONE;
    if (mods & Qt::ShiftModifier) mod |= VTERM_MOD_SHIFT;
    if (mods & Qt::AltModifier) mod |= VTERM_MOD_ALT;
    if (mods & Qt::ControlModifier) mod |= VTERM_MOD_CTRL;
    return static_cast<VTermModifier>(mod);
}

struct SelPos {
    qint64 line = 0;
    int col = 0;  // a boundary between cells, 0 … columns
    auto operator<=>(const SelPos&) const = default;
};

enum class SelectMode { chars, words, lines };

}  // namespace

struct TerminalView::Impl {
    explicit Impl(TerminalView* view);
    ~Impl();

    TerminalView* q;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    VTermState* state = nullptr;
    int cols = 80;
    int rows = 24;
    Scrollback scrollback{kScrollbackLines};

    // Output waiting to be parsed.
    struct Segment {
        QByteArray bytes;
        qsizetype offset = 0;
        bool replay = false;
    };
    std::deque<Segment> queue;
    qsizetype queued = 0;
    StringHoldback holdback;
    StringHoldback::Sink parseSink;
    QTimer parseTimer;

    // What the terminal sends: answers found while parsing, or bytes of a user action.
    bool parsingReplay = false;
    int droppedReplyChars = 0;
    QByteArray liveReplies;
    bool capturing = false;
    QByteArray captured;

    // Terminal properties libvterm reports.
    VTermPos cursor{0, 0};
    bool cursorVisible = true;
    bool altScreen = false;
    bool reverseScreen = false;
    int mouseMode = VTERM_PROP_MOUSE_NONE;
    std::optional<CursorShape> programShape;
    bool initialising = true;
    QString title;
    bool titlePending = false;

    // Painting: live rows changed since the last paint, at most one paint per frame.
    int dirtyTop = INT_MAX;
    int dirtyBottom = -1;
    bool dirtyAll = false;
    QTimer frameTimer;
    QElapsedTimer sinceLastPaint;

    // Settings.
    TerminalTheme theme = defaultTerminalTheme();
    double fontSize = 13.0;
    CursorShape userShape = CursorShape::block;
    bool readOnly = false;
    QString altScroll = QStringLiteral("auto");

    // Font and cell metrics; glyphs of the four styles are drawn from raw fonts, placed on
    // the cell grid without shaping.
    std::array<QFont, 4> fonts;
    std::array<QRawFont, 4> rawFonts;
    std::array<std::array<quint32, 128>, 4> asciiGlyphs{};
    std::array<std::unordered_map<std::uint32_t, quint32>, 4> glyphs;
    int cellW = 8;
    int cellH = 16;
    int baseline = 12;
    qreal lineWidth = 1;

    // Scrolling and selection.
    int scrollOffset = 0;
    bool scrollNotice = false;  // `scrolled` is due
    int wheelRemainder = 0;
    bool hasSel = false;
    bool dragging = false;
    SelectMode selectMode = SelectMode::chars;
    SelPos anchor;
    SelPos head;
    QElapsedTimer sinceDoubleClick;
    QPoint doubleClickPos;
    QTimer dragScrollTimer;
    QPoint lastDragPos;
    bool mouseReported = false;  // a press went to the program; its release goes there too

    // Set up and callbacks.
    void applyMetrics();
    void updateGrid();
    static const VTermScreenCallbacks kCallbacks;
    static int onDamage(VTermRect rect, void* user);
    static int onMoveRect(VTermRect dest, VTermRect src, void* user);
    static int onMoveCursor(VTermPos pos, VTermPos oldPos, int visible, void* user);
    static int onSetTermProp(VTermProp prop, VTermValue* value, void* user);
    static int onPushLine(int cols, const VTermScreenCell* cells, void* user);
    static int onPopLine(int cols, VTermScreenCell* cells, void* user);
    static void onOutput(const char* bytes, size_t size, void* user);

    // Output.
    void processQueue();
    bool flushAfterSlice(const QPointer<TerminalView>& guard, bool segmentDone);
    template <class Fn>
    QByteArray capture(Fn&& fn);
    void send(const QByteArray& bytes, TerminalInputOrigin origin);

    // Painting.
    void markDirty(int top, int bottom);
    void requestFrame();
    void issueUpdate();
    void paintRow(QPainter& p, int viewRow, const std::optional<std::pair<SelPos, SelPos>>& sel);
    QColor color(const VTermColor& c, bool foreground) const;
    quint32 glyphFor(int style, std::uint32_t cp);
    CursorShape cursorShape() const { return programShape.value_or(userShape); }

    // Lines.
    qint64 liveTop() const { return scrollback.endId(); }
    qint64 viewTop() const { return liveTop() - scrollOffset; }
    qint64 firstLine() const { return altScreen ? liveTop() : scrollback.firstId(); }
    qint64 lastLine() const { return liveTop() + rows - 1; }
    void lineCells(qint64 line, std::vector<VTermScreenCell>& out) const;
    void scrollBy(int lines);
    void scrollToBottom();
    void noteScrolled();

    // Selection.
    SelPos boundaryAt(const QPoint& pos) const;
    SelPos cellAt(const QPoint& pos) const;
    std::pair<SelPos, SelPos> range() const;
    std::pair<int, int> selectedColumns(qint64 line,
                                        const std::optional<std::pair<SelPos, SelPos>>& sel) const;
    void setSelection(SelPos a, SelPos h, SelectMode mode);
    void clearSelection();
    void dragTo(const QPoint& pos);

    // Mouse reports to the program.
    bool reportsMouse(Qt::KeyboardModifiers modifiers) const {
        return mouseMode != VTERM_PROP_MOUSE_NONE && !(modifiers & Qt::ShiftModifier);
    }
    void reportMouse(const QPoint& pos, int button, bool pressed, Qt::KeyboardModifiers mods);
    void reportMove(const QPoint& pos, Qt::KeyboardModifiers mods);
};


int TerminalView::Impl::onDamage(VTermRect rect, void* user) {
    static_cast<Impl*>(user)->markDirty(rect.start_row, rect.end_row);
    return 1;
}

int TerminalView::Impl::onMoveRect(VTermRect dest, VTermRect, void* user) {
    // Cells are drawn from the screen's state, so a move is a repaint of the destination.
    static_cast<Impl*>(user)->markDirty(dest.start_row, dest.end_row);
    return 1;
}

int TerminalView::Impl::onMoveCursor(VTermPos pos, VTermPos oldPos, int, void* user) {
    auto* d = static_cast<Impl*>(user);
    d->markDirty(oldPos.row, oldPos.row + 1);
    d->markDirty(pos.row, pos.row + 1);
    d->cursor = pos;
    return 1;
}

int TerminalView::Impl::onSetTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* d = static_cast<Impl*>(user);
    switch (prop) {
    case VTERM_PROP_TITLE:
        d->title = QString::fromUtf8(value->string);
        d->titlePending = true;
        break;
    case VTERM_PROP_CURSORVISIBLE:
        d->cursorVisible = value->boolean;
        d->markDirty(d->cursor.row, d->cursor.row + 1);
        break;
    case VTERM_PROP_CURSORSHAPE:
        // libvterm announces its default shape while it resets; only what a program asks
        // for later overrides the setting.
        if (!d->initialising) {
            d->programShape = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE
                                  ? CursorShape::underline
                              : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT
                                  ? CursorShape::verticalBar
                                  : CursorShape::block;
            d->markDirty(d->cursor.row, d->cursor.row + 1);
        }
        break;
    case VTERM_PROP_ALTSCREEN:
        if (d->altScreen != bool(value->boolean)) {
            d->altScreen = value->boolean;
            d->scrollOffset = 0;
            d->scrollNotice = true;
            d->clearSelection();
            d->dirtyAll = true;
        }
        break;
    case VTERM_PROP_REVERSE:
        d->reverseScreen = value->boolean;
        d->dirtyAll = true;
        break;
    case VTERM_PROP_MOUSE: d->mouseMode = value->number; break;
    default: break;
    }
    return 1;
}

int TerminalView::Impl::onPushLine(int cols, const VTermScreenCell* cells, void* user) {
    auto* d = static_cast<Impl*>(user);
    d->scrollback.push(cols, cells);
    // Scrolled back, the view stays on the lines it shows; so it does while the user drags a
    // selection, or output would slide other lines under the pointer.
    if (d->scrollOffset > 0 || d->dragging)
        d->scrollOffset = std::min(d->scrollOffset + 1, d->scrollback.size());
    d->scrollNotice = true;
    if (d->hasSel && std::min(d->anchor, d->head).line < d->scrollback.firstId())
        d->clearSelection();
    d->dirtyAll = true;
    return 1;
}

int TerminalView::Impl::onPopLine(int cols, VTermScreenCell* cells, void* user) {
    auto* d = static_cast<Impl*>(user);
    if (!d->scrollback.pop(cols, cells)) return 0;
    d->scrollOffset = std::min(d->scrollOffset, d->scrollback.size());
    d->scrollNotice = true;
    d->dirtyAll = true;
    return 1;
}

void TerminalView::Impl::onOutput(const char* bytes, size_t size, void* user) {
    auto* d = static_cast<Impl*>(user);
    if (d->capturing) {
        d->captured.append(bytes, static_cast<qsizetype>(size));
    } else if (d->parsingReplay) {
        d->droppedReplyChars += static_cast<int>(size);
    } else {
        d->liveReplies.append(bytes, static_cast<qsizetype>(size));
    }
}

const VTermScreenCallbacks TerminalView::Impl::kCallbacks = {
    onDamage, onMoveRect, onMoveCursor, onSetTermProp, nullptr, nullptr, onPushLine, onPopLine,
};

TerminalView::Impl::Impl(TerminalView* view) : q(view) {
    vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, onOutput, this);
    screen = vterm_obtain_screen(vt);
    state = vterm_obtain_state(vt);
    vterm_screen_set_callbacks(screen, &kCallbacks, this);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen, 1);
    initialising = false;

    parseSink = [this](const char* data, qsizetype size, bool replay) {
        parsingReplay = replay;
        vterm_input_write(vt, data, static_cast<size_t>(size));
        parsingReplay = false;
    };
    parseTimer.setSingleShot(true);
    QObject::connect(&parseTimer, &QTimer::timeout, q, [this] { processQueue(); });
    frameTimer.setSingleShot(true);
    QObject::connect(&frameTimer, &QTimer::timeout, q, [this] { issueUpdate(); });
    dragScrollTimer.setInterval(50);
    QObject::connect(&dragScrollTimer, &QTimer::timeout, q, [this] { dragTo(lastDragPos); });
    sinceLastPaint.start();
}

TerminalView::Impl::~Impl() {
    vterm_free(vt);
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
        QFont f = base;
        f.setBold(style & 1);
        f.setItalic(style & 2);
        fonts[style] = f;
        rawFonts[style] = QRawFont::fromFont(f);
        asciiGlyphs[style].fill(0);
        glyphs[style].clear();
    }
    const QFontMetricsF metrics(base);
    cellW = std::max(1, qRound(metrics.horizontalAdvance(QLatin1Char('M'))));
    const qreal pixelSize = QFontInfo(base).pixelSize();
    cellH = std::max(1, qRound(pixelSize * 1.2));
    const qreal textHeight = metrics.ascent() + metrics.descent();
    baseline = qRound(std::max<qreal>(0, (cellH - textHeight) / 2) + metrics.ascent());
    lineWidth = std::max<qreal>(1, std::round(pixelSize / 14));
}

void TerminalView::Impl::updateGrid() {
    const int newCols = std::max(2, (q->width() - 2 * kPadding) / cellW);
    const int newRows = std::max(1, (q->height() - 2 * kPadding) / cellH);
    if (newCols == cols && newRows == rows) return;
    cols = newCols;
    rows = newRows;
    vterm_set_size(vt, rows, cols);
    vterm_screen_flush_damage(screen);
    scrollOffset = std::min(scrollOffset, altScreen ? 0 : scrollback.size());
    scrollNotice = true;
    dirtyAll = true;
    q->update();
    Q_EMIT q->resized(cols, rows);
    noteScrolled();
}

// ---- output ----

void TerminalView::Impl::processQueue() {
    QPointer<TerminalView> guard(q);
    QElapsedTimer budget;
    budget.start();
    while (!queue.empty()) {
        Segment& segment = queue.front();
        const qsizetype size = std::min(kParseSlice, segment.bytes.size() - segment.offset);
        holdback.push(segment.bytes.constData() + segment.offset, size, segment.replay,
                      parseSink);
        segment.offset += size;
        queued -= size;
        const bool done = segment.offset >= segment.bytes.size();
        if (done) queue.pop_front();
        if (!flushAfterSlice(guard, done)) return;
        if (budget.elapsed() >= kParseBudgetMs) break;
    }
    vterm_screen_flush_damage(screen);
    requestFrame();
    if (!queue.empty()) parseTimer.start(0);
    noteScrolled();
}

// Sends the answers of a parsed slice and reports what happened; false when a receiver
// destroyed the view.
bool TerminalView::Impl::flushAfterSlice(const QPointer<TerminalView>& guard, bool segmentDone) {
    if (!liveReplies.isEmpty()) {
        const QByteArray replies = std::exchange(liveReplies, {});
        send(replies, TerminalInputOrigin::reply);
        if (!guard) return false;
    }
    if (segmentDone && droppedReplyChars > 0) {
        Q_EMIT q->replyDropped(std::exchange(droppedReplyChars, 0));
        if (!guard) return false;
    }
    if (titlePending) {
        titlePending = false;
        Q_EMIT q->titleChanged(title);
        if (!guard) return false;
    }
    return true;
}

template <class Fn>
QByteArray TerminalView::Impl::capture(Fn&& fn) {
    capturing = true;
    captured.clear();
    fn();
    capturing = false;
    return std::exchange(captured, {});
}

void TerminalView::Impl::send(const QByteArray& bytes, TerminalInputOrigin origin) {
    if (readOnly || bytes.isEmpty()) return;
    Q_EMIT q->input(bytes, origin);
}

// ---- painting ----

void TerminalView::Impl::markDirty(int top, int bottom) {
    dirtyTop = std::min(dirtyTop, top);
    dirtyBottom = std::max(dirtyBottom, bottom);
}

void TerminalView::Impl::requestFrame() {
    if (!dirtyAll && dirtyBottom <= dirtyTop) return;
    if (frameTimer.isActive()) return;
    const qint64 elapsed = sinceLastPaint.elapsed();
    if (elapsed >= kFrameMs) {
        issueUpdate();
    } else {
        frameTimer.start(static_cast<int>(kFrameMs - elapsed));
    }
}

void TerminalView::Impl::issueUpdate() {
    if (dirtyAll) {
        q->update();
    } else if (dirtyBottom > dirtyTop) {
        const int top = dirtyTop + scrollOffset;
        const int bottom = std::min(dirtyBottom + scrollOffset, rows);
        if (bottom > top)
            q->update(QRect(0, kPadding + top * cellH, q->width(), (bottom - top) * cellH));
    }
    dirtyAll = false;
    dirtyTop = INT_MAX;
    dirtyBottom = -1;
}

QColor TerminalView::Impl::color(const VTermColor& c, bool foreground) const {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return argb(foreground ? theme.foreground : theme.background);
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        const int index = c.indexed.idx;
        return argb(index < 16 ? theme.ansiColor(index) : xtermColor(index));
    }
    return QColor(c.rgb.red, c.rgb.green, c.rgb.blue);
}

quint32 TerminalView::Impl::glyphFor(int style, std::uint32_t cp) {
    if (cp < 128 && asciiGlyphs[style][cp]) return asciiGlyphs[style][cp];
    if (cp >= 128) {
        auto it = glyphs[style].find(cp);
        if (it != glyphs[style].end()) return it->second;
    }
    const char32_t ucs4 = cp;
    const QString text = QString::fromUcs4(&ucs4, 1);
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

void TerminalView::Impl::lineCells(qint64 line, std::vector<VTermScreenCell>& out) const {
    out.resize(static_cast<std::size_t>(cols));
    if (line < scrollback.firstId() || line >= liveTop() + rows) {
        std::fill(out.begin(), out.end(), Scrollback::blankCell());
        return;
    }
    if (line < liveTop()) {
        scrollback.line(static_cast<int>(line - scrollback.firstId()), cols, out.data());
        return;
    }
    VTermPos pos{static_cast<int>(line - liveTop()), 0};
    for (pos.col = 0; pos.col < cols; ++pos.col)
        vterm_screen_get_cell(screen, pos, &out[static_cast<std::size_t>(pos.col)]);
}

void TerminalView::Impl::paintRow(QPainter& p, int viewRow,
                                  const std::optional<std::pair<SelPos, SelPos>>& sel) {
    thread_local std::vector<VTermScreenCell> cells;
    const qint64 line = viewTop() + viewRow;
    lineCells(line, cells);
    const int y = kPadding + viewRow * cellH;
    const QColor defaultBg = argb(reverseScreen ? theme.foreground : theme.background);

    // Colours per cell, inverse video and the selection applied.
    thread_local std::vector<QRgb> fgs;
    thread_local std::vector<QRgb> bgs;
    fgs.resize(static_cast<std::size_t>(cols));
    bgs.resize(static_cast<std::size_t>(cols));
    const auto [selFrom, selTo] = selectedColumns(line, sel);
    for (int col = 0; col < cols; ++col) {
        const VTermScreenCell& c = cells[static_cast<std::size_t>(col)];
        QColor fg = color(c.fg, true);
        QColor bg = color(c.bg, false);
        if (bool(c.attrs.reverse) != reverseScreen) std::swap(fg, bg);
        CellColors colors{fg.rgba(), bg.rgba()};
        if (col >= selFrom && col < selTo) colors = selectedCellColors(theme, colors);
        fgs[static_cast<std::size_t>(col)] = colors.foreground;
        bgs[static_cast<std::size_t>(col)] = colors.background;
    }

    // Backgrounds, in runs of one colour.
    for (int col = 0; col < cols;) {
        int end = col + 1;
        while (end < cols && bgs[static_cast<std::size_t>(end)] == bgs[static_cast<std::size_t>(col)])
            ++end;
        const QRgb bg = bgs[static_cast<std::size_t>(col)];
        if (bg != defaultBg.rgba())
            p.fillRect(kPadding + col * cellW, y, (end - col) * cellW, cellH, QColor::fromRgba(bg));
        col = end;
    }

    // The cursor, under the glyph for a block; its glyph is drawn in the background colour.
    const bool cursorHere = cursorVisible && line == liveTop() + cursor.row &&
                            cursor.col >= 0 && cursor.col < cols;
    const bool solidBlock = cursorHere && q->hasFocus() && cursorShape() == CursorShape::block;
    if (cursorHere) {
        const VTermScreenCell& c = cells[static_cast<std::size_t>(cursor.col)];
        const int w = (c.width == 2 ? 2 : 1) * cellW;
        const int x = kPadding + cursor.col * cellW;
        const QColor cursorColor = argb(theme.cursor);
        if (!q->hasFocus()) {
            p.setPen(QPen(cursorColor, lineWidth));
            p.setBrush(Qt::NoBrush);
            const qreal half = lineWidth / 2;
            p.drawRect(QRectF(x + half, y + half, w - lineWidth, cellH - lineWidth));
        } else if (cursorShape() == CursorShape::block) {
            p.fillRect(x, y, w, cellH, cursorColor);
        } else if (cursorShape() == CursorShape::underline) {
            const int h = std::max(2, cellH / 10);
            p.fillRect(x, y + cellH - h, w, h, cursorColor);
        } else {
            p.fillRect(x, y, std::max(2, cellW / 6), cellH, cursorColor);
        }
    }

    // Glyphs: runs of one style and colour that the primary font has go out as one glyph
    // run on the cell grid; anything else (wide, combined, from a fallback font) is drawn on
    // its own in its cells.
    thread_local QList<quint32> runGlyphs;
    thread_local QList<QPointF> runPositions;
    int runStyle = -1;
    QRgb runColor = 0;
    auto flushRun = [&] {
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
    for (int col = 0; col < cols; ++col) {
        const VTermScreenCell& c = cells[static_cast<std::size_t>(col)];
        const std::uint32_t cp = c.chars[0];
        if (cp == 0 || cp == ' ' || cp == kContinuation) continue;
        const int style = (c.attrs.bold ? 1 : 0) | (c.attrs.italic ? 2 : 0);
        QRgb fg = fgs[static_cast<std::size_t>(col)];
        if (solidBlock && col == cursor.col) fg = defaultBg.rgba();
        const quint32 glyph = c.width == 1 && !c.chars[1] ? glyphFor(style, cp) : 0;
        if (glyph == 0) {
            flushRun();
            QString text;
            appendCell(text, c);
            const int w = (c.width == 2 ? 2 : 1) * cellW;
            p.setFont(fonts[style]);
            p.setPen(QColor::fromRgba(fg));
            const qreal advance = QFontMetricsF(fonts[style]).horizontalAdvance(text);
            p.drawText(QPointF(kPadding + col * cellW + (w - advance) / 2, y + baseline), text);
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
    flushRun();

    // Underline and strike-through.
    for (int col = 0; col < cols; ++col) {
        const VTermScreenCell& c = cells[static_cast<std::size_t>(col)];
        if (!c.attrs.underline && !c.attrs.strike) continue;
        QRgb fg = fgs[static_cast<std::size_t>(col)];
        if (solidBlock && col == cursor.col) fg = defaultBg.rgba();
        const int x = kPadding + col * cellW;
        const QColor lineColor = QColor::fromRgba(fg);
        if (c.attrs.underline) {
            const int uy = std::min(y + baseline + static_cast<int>(lineWidth) + 1,
                                    y + cellH - static_cast<int>(lineWidth));
            p.fillRect(QRectF(x, uy, cellW, lineWidth), lineColor);
            if (c.attrs.underline == VTERM_UNDERLINE_DOUBLE)
                p.fillRect(QRectF(x, uy - 2 * lineWidth, cellW, lineWidth), lineColor);
        }
        if (c.attrs.strike)
            p.fillRect(QRectF(x, y + baseline - cellH * 0.27, cellW, lineWidth), lineColor);
    }
}

// ---- lines and scrolling ----

void TerminalView::Impl::scrollBy(int lines) {
    const int limit = altScreen ? 0 : scrollback.size();
    const int next = std::clamp(scrollOffset + lines, 0, limit);
    if (next == scrollOffset) return;
    scrollOffset = next;
    scrollNotice = true;
    q->update();
    noteScrolled();
}

// Once per parsed slice or user scroll, not per line: a flood pushes thousands of lines.
void TerminalView::Impl::noteScrolled() {
    if (!std::exchange(scrollNotice, false)) return;
    Q_EMIT q->scrolled();
}

void TerminalView::Impl::scrollToBottom() {
    scrollBy(-scrollOffset);
}

// ---- selection ----

SelPos TerminalView::Impl::boundaryAt(const QPoint& pos) const {
    const int row = std::clamp((pos.y() - kPadding) / cellH, 0, rows - 1);
    const int col = std::clamp(qRound(qreal(pos.x() - kPadding) / cellW), 0, cols);
    return {viewTop() + row, col};
}

SelPos TerminalView::Impl::cellAt(const QPoint& pos) const {
    const int row = std::clamp((pos.y() - kPadding) / cellH, 0, rows - 1);
    const int col = std::clamp((pos.x() - kPadding) / cellW, 0, cols - 1);
    return {viewTop() + row, col};
}

// The selection as [first, last) in reading order, snapped to words or lines.
std::pair<SelPos, SelPos> TerminalView::Impl::range() const {
    SelPos from = std::min(anchor, head);
    SelPos to = std::max(anchor, head);
    if (selectMode == SelectMode::lines) {
        from.col = 0;
        to.col = cols;
    } else if (selectMode == SelectMode::words) {
        std::vector<VTermScreenCell> cells;
        lineCells(from.line, cells);
        const int cls = charClass(cells[static_cast<std::size_t>(from.col)]);
        if (cls != 2)
            while (from.col > 0 && charClass(cells[static_cast<std::size_t>(from.col - 1)]) == cls)
                --from.col;
        lineCells(to.line, cells);
        const int toCls = charClass(cells[static_cast<std::size_t>(to.col)]);
        ++to.col;
        if (toCls != 2)
            while (to.col < cols && charClass(cells[static_cast<std::size_t>(to.col)]) == toCls)
                ++to.col;
    }
    return {from, to};
}

std::pair<int, int> TerminalView::Impl::selectedColumns(
    qint64 line, const std::optional<std::pair<SelPos, SelPos>>& sel) const {
    if (!sel) return {0, 0};
    const auto& [from, to] = *sel;
    if (line < from.line || line > to.line) return {0, 0};
    return {line == from.line ? from.col : 0, line == to.line ? to.col : cols};
}

void TerminalView::Impl::setSelection(SelPos a, SelPos h, SelectMode mode) {
    const bool was = hasSel;
    const auto before = was ? range() : std::pair<SelPos, SelPos>{};
    anchor = a;
    head = h;
    selectMode = mode;
    hasSel = mode != SelectMode::chars || a != h;
    if (hasSel != was || (hasSel && range() != before)) {
        q->update();
        Q_EMIT q->selectionChanged();
    }
}

void TerminalView::Impl::clearSelection() {
    if (!hasSel) return;
    hasSel = false;
    q->update();
    Q_EMIT q->selectionChanged();
}

void TerminalView::Impl::dragTo(const QPoint& pos) {
    if (!dragging) return;
    if (pos.y() < 0) {
        scrollBy(1);
    } else if (pos.y() >= q->height()) {
        scrollBy(-1);
    }
    const SelPos h = selectMode == SelectMode::chars ? boundaryAt(pos) : cellAt(pos);
    setSelection(anchor, h, selectMode);
}

// ---- mouse reports ----

void TerminalView::Impl::reportMove(const QPoint& pos, Qt::KeyboardModifiers mods) {
    const SelPos cell = cellAt(pos);
    const int row = static_cast<int>(cell.line - viewTop());
    const VTermModifier mod = vtermModifiers(mods);
    QByteArray bytes = capture([&] { vterm_mouse_move(vt, row, cell.col, mod); });
    send(bytes, TerminalInputOrigin::keyboard);
}

void TerminalView::Impl::reportMouse(const QPoint& pos, int button, bool pressed,
                                     Qt::KeyboardModifiers mods) {
    const SelPos cell = cellAt(pos);
    const int row = static_cast<int>(cell.line - viewTop());
    const VTermModifier m = vtermModifiers(mods);
    QByteArray bytes = capture([&] {
        vterm_mouse_move(vt, row, cell.col, m);
        vterm_mouse_button(vt, button, pressed, m);
    });
    send(bytes, TerminalInputOrigin::keyboard);
}

// ---- the widget ----

TerminalView::TerminalView(QWidget* parent) : QWidget(parent), d_(std::make_unique<Impl>(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setCursor(Qt::IBeamCursor);
    setMouseTracking(true);
    d_->applyMetrics();
}

TerminalView::~TerminalView() = default;

void TerminalView::feed(const QByteArray& bytes, bool replay) {
    if (bytes.isEmpty()) return;
    d_->queue.push_back({bytes, 0, replay});
    d_->queued += bytes.size();
    if (!d_->parseTimer.isActive()) d_->parseTimer.start(0);
}

void TerminalView::setTheme(const TerminalTheme& theme) {
    d_->theme = theme;
    update();
}

void TerminalView::setFontSize(double points) {
    if (points <= 0 || points == d_->fontSize) return;
    d_->fontSize = points;
    d_->applyMetrics();
    d_->updateGrid();
    updateGeometry();
    update();
}

void TerminalView::setCursorShape(CursorShape shape) {
    d_->userShape = shape;
    d_->programShape.reset();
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
    return d_->cols;
}

int TerminalView::rows() const {
    return d_->rows;
}

bool TerminalView::isAlternateScreen() const {
    return d_->altScreen;
}

QString TerminalView::title() const {
    return d_->title;
}

bool TerminalView::hasSelection() const {
    return d_->hasSel;
}

bool TerminalView::isSelecting() const {
    return d_->dragging;
}

QString TerminalView::selectedText() const {
    if (!d_->hasSel) return {};
    const auto [from, to] = d_->range();
    QStringList lines;
    std::vector<VTermScreenCell> cells;
    for (qint64 line = from.line; line <= to.line; ++line) {
        d_->lineCells(line, cells);
        const int first = line == from.line ? from.col : 0;
        const int last = line == to.line ? to.col : d_->cols;
        QString text;
        for (int col = first; col < last; ++col) {
            const VTermScreenCell& c = cells[static_cast<std::size_t>(col)];
            if (c.chars[0] == kContinuation) {
                // The right half of a wide character counts only when the selection starts
                // on it.
                if (col == first && col > 0) appendCell(text, cells[static_cast<std::size_t>(col - 1)]);
                continue;
            }
            appendCell(text, c);
        }
        lines << trimTrailing(text);
    }
    return lines.join(u'\n');
}

void TerminalView::clearSelection() {
    d_->dragging = false;
    d_->clearSelection();
}

void TerminalView::selectAll() {
    d_->setSelection({d_->firstLine(), 0}, {d_->lastLine(), d_->cols}, SelectMode::chars);
}

std::optional<int> TerminalView::selectionTopRow() const {
    if (!d_->hasSel) return std::nullopt;
    return static_cast<int>(d_->range().first.line - d_->liveTop());
}

void TerminalView::paste(const QString& text) {
    if (d_->readOnly) return;
    const QByteArray body = sanitizePaste(text).toUtf8();
    if (body.isEmpty()) return;
    // libvterm adds the brackets only when the program turned bracketed paste on.
    QByteArray bytes = d_->capture([&] { vterm_keyboard_start_paste(d_->vt); });
    bytes += body;
    bytes += d_->capture([&] { vterm_keyboard_end_paste(d_->vt); });
    d_->scrollToBottom();
    d_->send(bytes, TerminalInputOrigin::paste);
}

QString TerminalView::rowText(int row) const {
    if (row < 0 || row >= d_->rows) return {};
    std::vector<VTermScreenCell> cells;
    d_->lineCells(d_->liveTop() + row, cells);
    QString text;
    for (const VTermScreenCell& c : cells)
        if (c.chars[0] != kContinuation) appendCell(text, c);
    return trimTrailing(text);
}

int TerminalView::scrollbackSize() const {
    return d_->scrollback.size();
}

int TerminalView::scrolledBack() const {
    return d_->scrollOffset;
}

void TerminalView::scrollBackTo(int lines) {
    d_->scrollBy(lines - d_->scrollOffset);
}

qsizetype TerminalView::pendingOutput() const {
    return d_->queued;
}

QRect TerminalView::cellRect(int column, int row) const {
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
    d_->sinceLastPaint.restart();
    QPainter p(this);
    const QRect area = event->rect();
    p.fillRect(area, argb(d_->reverseScreen ? d_->theme.foreground : d_->theme.background));
    const int first = std::max(0, (area.top() - kPadding) / d_->cellH);
    const int last = std::min(d_->rows - 1, (area.bottom() - kPadding) / d_->cellH);
    std::optional<std::pair<SelPos, SelPos>> selection;
    if (d_->hasSel) selection = d_->range();
    for (int row = first; row <= last; ++row) d_->paintRow(p, row, selection);
}

void TerminalView::resizeEvent(QResizeEvent*) {
    d_->updateGrid();
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    if (keyHook && keyHook(event)) return;
    const int key = event->key();
    const auto mods = event->modifiers() &
                      (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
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
        d_->scrollBy((key == Qt::Key_PageUp ? 1 : -1) * std::max(1, d_->rows - 1));
        return;
    }
    const KeyAction action = keyAction(key, event->modifiers(), event->text());
    if (action.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (d_->readOnly) return;
    QByteArray bytes = action.bytes;
    if (action.key != VTERM_KEY_NONE) {
        bytes = d_->capture([&] { vterm_keyboard_key(d_->vt, action.key, action.modifiers); });
        // libvterm sends LF for the keypad's Enter outside application mode; xterm sends CR.
        if (action.key == VTERM_KEY_KP_ENTER && bytes == "\n") bytes = "\r";
    }
    d_->scrollToBottom();
    d_->send(bytes, TerminalInputOrigin::keyboard);
}

namespace {

int vtermButton(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    default: return 0;
    }
}

}  // namespace

void TerminalView::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int button = vtermButton(event->button());
    if (d_->reportsMouse(event->modifiers()) && button) {
        d_->mouseReported = true;
        d_->reportMouse(pos, button, true, event->modifiers());
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        Q_EMIT primaryPasteRequested();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    const bool triple =
        d_->sinceDoubleClick.isValid() &&
        d_->sinceDoubleClick.elapsed() < QApplication::doubleClickInterval() &&
        (pos - d_->doubleClickPos).manhattanLength() < QApplication::startDragDistance();
    d_->sinceDoubleClick.invalidate();
    d_->dragging = true;
    if (triple) {
        const SelPos cell = d_->cellAt(pos);
        d_->setSelection(cell, cell, SelectMode::lines);
        return;
    }
    const SelPos at = d_->boundaryAt(pos);
    d_->clearSelection();
    d_->anchor = d_->head = at;
    d_->selectMode = SelectMode::chars;
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (d_->reportsMouse(event->modifiers())) {
        mousePressEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    d_->sinceDoubleClick.start();
    d_->doubleClickPos = pos;
    d_->dragging = true;
    const SelPos cell = d_->cellAt(pos);
    d_->setSelection(cell, cell, SelectMode::words);
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (d_->mouseReported || (d_->reportsMouse(event->modifiers()) && !d_->dragging)) {
        d_->reportMove(pos, event->modifiers());
        return;
    }
    if (!d_->dragging) return;
    if (!(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere (a window took the mouse): the drag is over, or the
        // view would stay pinned to the lines it showed.
        d_->dragging = false;
        d_->dragScrollTimer.stop();
        if (d_->hasSel) Q_EMIT selectionChanged();
        return;
    }
    d_->lastDragPos = pos;
    d_->dragTo(pos);
    const bool outside = pos.y() < 0 || pos.y() >= height();
    if (outside && !d_->dragScrollTimer.isActive()) d_->dragScrollTimer.start();
    if (!outside) d_->dragScrollTimer.stop();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (d_->mouseReported) {
        const int button = vtermButton(event->button());
        if (button) d_->reportMouse(event->position().toPoint(), button, false, event->modifiers());
        if (!event->buttons()) d_->mouseReported = false;
        return;
    }
    if (event->button() == Qt::LeftButton) {
        const bool dragged = std::exchange(d_->dragging, false);
        d_->dragScrollTimer.stop();
        // The selection is made: now it may be shown, copied, published.
        if (dragged && d_->hasSel) Q_EMIT selectionChanged();
    }
}

void TerminalView::wheelEvent(QWheelEvent* event) {
    d_->wheelRemainder += event->angleDelta().y();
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
    const int lines = notches * QApplication::wheelScrollLines();
    if (!d_->altScreen) {
        d_->scrollBy(lines);
        return;
    }
    if (d_->altScroll == QLatin1String("arrows")) {
        const VTermKey key = lines > 0 ? VTERM_KEY_UP : VTERM_KEY_DOWN;
        QByteArray bytes = d_->capture([&] {
            for (int i = 0; i < std::abs(lines); ++i)
                vterm_keyboard_key(d_->vt, key, VTERM_MOD_NONE);
        });
        d_->send(bytes, TerminalInputOrigin::keyboard);
        return;
    }
    if (wheelFallback) wheelFallback(lines);
}

void TerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    d_->send(d_->capture([&] { vterm_state_focus_in(d_->state); }), TerminalInputOrigin::reply);
    d_->markDirty(d_->cursor.row, d_->cursor.row + 1);
    d_->issueUpdate();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    d_->send(d_->capture([&] { vterm_state_focus_out(d_->state); }), TerminalInputOrigin::reply);
    d_->markDirty(d_->cursor.row, d_->cursor.row + 1);
    d_->issueUpdate();
}

}  // namespace ostrel
