/*
 * Wraps a libvterm terminal: output goes in through write, and libvterm reports back through
 * static callbacks that update this object and notify events_ when it is set. Bytes libvterm
 * produces take one of three ways in onOutput: to the caller of capture, to replies_, or dropped
 * during a replay. Lines have one numbering across the scrollback and the live screen, which
 * lineCells resolves and the selection uses. Damage is merged inside libvterm, so repaint notices
 * may wait until flushDamage is called.
 */
#include "core/terminal/terminal_emulator.h"

#include <algorithm>
#include <cstdlib>

#include "core/terminal/paste_sanitizer.h"
#include "core/terminal/status_request_guard.h"

namespace ostrel {

// Filled by position, so the order must match VTermScreenCallbacks; the two null entries are the
// bell and resize callbacks.
const VTermScreenCallbacks TerminalEmulator::kCallbacks = {
    onDamage, onMoveRect, onMoveCursor, onSetTermProp, nullptr, nullptr, onPushLine, onPopLine,
};

TerminalEmulator::TerminalEmulator(int columns, int rows, int scrollbackLines)
    : cols_(columns), rows_(rows), scrollback_(scrollbackLines) {
    // libvterm takes rows before columns, the reverse of this constructor.
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, onOutput, this);
    screen_ = vterm_obtain_screen(vt_);
    state_ = vterm_obtain_state(vt_);
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    // Without this, libvterm keeps no separate buffer for full-screen programs.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
    // The reset calls back into this object with the initial properties, so the callbacks are
    // registered before it and initialising_ is cleared after it.
    vterm_screen_reset(screen_, 1);
    initialising_ = false;
}

// screen_ and state_ belong to vt_ and are freed with it.
TerminalEmulator::~TerminalEmulator() {
    vterm_free(vt_);
}

// ---- libvterm's callbacks ----

int TerminalEmulator::onDamage(VTermRect rect, void* user) {
    static_cast<TerminalEmulator*>(user)->rowsChanged(rect.start_row, rect.end_row);
    return 1;
}

int TerminalEmulator::onMoveRect(VTermRect dest, VTermRect, void* user) {
    // Cells are drawn from the screen's state, so a move is a repaint of the destination.
    static_cast<TerminalEmulator*>(user)->rowsChanged(dest.start_row, dest.end_row);
    return 1;
}

int TerminalEmulator::onMoveCursor(VTermPos pos, VTermPos oldPos, int, void* user) {
    auto* d = static_cast<TerminalEmulator*>(user);
    // The old row needs a repaint too, or the cursor drawn there would stay.
    d->rowsChanged(oldPos.row, oldPos.row + 1);
    d->rowsChanged(pos.row, pos.row + 1);
    d->cursor_ = pos;
    return 1;
}

int TerminalEmulator::onSetTermProp(VTermProp prop, VTermValue* value, void* user) {
    static_cast<TerminalEmulator*>(user)->setProperty(prop, *value);
    return 1;
}

int TerminalEmulator::onPushLine(int cols, const VTermScreenCell* cells, void* user) {
    auto* d = static_cast<TerminalEmulator*>(user);
    d->scrollback_.push(cols, cells);
    if (d->events_) d->events_->lineScrolledOff();
    // Checked after the push, which may have dropped the oldest line and raised firstId(). A
    // selection whose upper end is gone is cleared as a whole.
    if (d->hasSelection_ && std::min(d->anchor_, d->head_).line < d->scrollback_.firstId())
        d->clearSelection();
    return 1;
}

int TerminalEmulator::onPopLine(int cols, VTermScreenCell* cells, void* user) {
    auto* d = static_cast<TerminalEmulator*>(user);
    // Returning 0 tells libvterm that there is no line to bring back, so it fills the row itself.
    if (!d->scrollback_.pop(cols, cells)) return 0;
    if (d->events_) d->events_->lineScrolledBack();
    return 1;
}

// The replay rule: what libvterm answers while it parses replayed output is counted and
// dropped; a program that asked is long gone, and the answer would reach the shell as input.
void TerminalEmulator::onOutput(const char* bytes, size_t size, void* user) {
    auto* d = static_cast<TerminalEmulator*>(user);
    // Tested first, so bytes asked for through capture go to its caller and don't mix with the
    // replies.
    if (d->capturing_) {
        d->captured_.append(bytes, static_cast<qsizetype>(size));
    } else if (d->parsingReplay_) {
        d->droppedReplyChars_ += static_cast<int>(size);
    } else {
        d->replies_.append(bytes, static_cast<qsizetype>(size));
    }
}

void TerminalEmulator::setProperty(VTermProp prop, const VTermValue& value) {
    switch (prop) {
    case VTERM_PROP_TITLE:
        title_ = QString::fromUtf8(value.string);
        titlePending_ = true;
        break;
    case VTERM_PROP_CURSORVISIBLE:
        cursorVisible_ = value.boolean;
        // Showing or hiding the cursor changes no cell, so libvterm reports no damage for it.
        rowsChanged(cursor_.row, cursor_.row + 1);
        break;
    case VTERM_PROP_CURSORSHAPE:
        // libvterm announces its default shape while it resets; only what a program asks
        // for later overrides the setting.
        if (!initialising_) {
            programCursor_ = value.number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? ProgramCursor::underline
                             : value.number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? ProgramCursor::bar
                                                                               : ProgramCursor::block;
            rowsChanged(cursor_.row, cursor_.row + 1);
        }
        break;
    case VTERM_PROP_ALTSCREEN:
        // The same value may be announced again, for instance at a reset; only a real switch
        // notifies and clears the selection, whose line numbers now show other contents.
        if (altScreen_ != bool(value.boolean)) {
            altScreen_ = value.boolean;
            if (events_) events_->alternateScreenChanged();
            clearSelection();
        }
        break;
    case VTERM_PROP_REVERSE:
        reverseScreen_ = value.boolean;
        if (events_) events_->screenChanged();
        break;
    case VTERM_PROP_MOUSE: mouseMode_ = value.number; break;
    default: break;
    }
}

void TerminalEmulator::rowsChanged(int top, int bottom) {
    if (events_) events_->rowsChanged(top, bottom);
}

// ---- output ----

void TerminalEmulator::write(const char* data, qsizetype size, bool replay) {
    // The sink may run several times for one call, or not at all. Each run brings its own replay
    // flag: when live output finishes a replayed string, the string arrives as replay and the rest
    // as live. Status requests are checked here, behind the holdback, because that check expects
    // whole strings.
    holdback_.push(data, size, replay, [this](const char* bytes, qsizetype count, bool isReplay) {
        parsingReplay_ = isReplay;
        if (const std::optional<QByteArray> defused = defuseStatusRequests(bytes, count))
            vterm_input_write(vt_, defused->constData(), static_cast<size_t>(defused->size()));
        else
            vterm_input_write(vt_, bytes, static_cast<size_t>(count));
        // Left set, it would make onOutput drop answers that libvterm gives outside a replay.
        parsingReplay_ = false;
    });
}

void TerminalEmulator::flushDamage() {
    vterm_screen_flush_damage(screen_);
}

// Reports a title once: the exchange clears the flag, so a second call gives nothing until the
// program sets a title again.
std::optional<QString> TerminalEmulator::takeTitleChange() {
    if (!std::exchange(titlePending_, false)) return std::nullopt;
    return title_;
}

void TerminalEmulator::resize(int columns, int rows) {
    if (columns == cols_ && rows == rows_) return;
    const bool fewerRows = rows < rows_;
    // Stored before vterm_set_size, which can call back into this object while it moves lines to
    // or from the scrollback.
    cols_ = columns;
    rows_ = rows;
    vterm_set_size(vt_, rows_, cols_);
    if (fewerRows) resetScrollRegion();
    vterm_screen_flush_damage(screen_);
}

// libvterm keeps a scroll region that a shorter screen no longer holds, and its next scroll
// inside it then moves a negative number of cells. xterm resets the region on a resize;
// so does this, with the cursor kept where it was.
void TerminalEmulator::resetScrollRegion() {
    VTermPos cursor;
    // Read first, because ESC [ r moves the cursor to the top left. Positions in the sequence
    // count from 1, so row 4, column 9 is sent back as 5;10.
    vterm_state_get_cursorpos(state_, &cursor);
    const QByteArray bytes =
        "\x1b[r\x1b[" + QByteArray::number(cursor.row + 1) + ';' + QByteArray::number(cursor.col + 1) + 'H';
    vterm_input_write(vt_, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// ---- lines ----

void TerminalEmulator::lineCells(qint64 line, std::vector<VTermScreenCell>& out) const {
    // The result has cols_ cells whatever the line, so callers may index by column.
    out.resize(static_cast<std::size_t>(cols_));
    if (line < scrollback_.firstId() || line >= liveTop() + rows_) {
        std::fill(out.begin(), out.end(), Scrollback::blankCell());
        return;
    }
    if (line < liveTop()) {
        scrollback_.line(static_cast<int>(line - scrollback_.firstId()), cols_, out.data());
        return;
    }
    VTermPos pos{static_cast<int>(line - liveTop()), 0};
    for (pos.col = 0; pos.col < cols_; ++pos.col)
        vterm_screen_get_cell(screen_, pos, &out[static_cast<std::size_t>(pos.col)]);
}

// Rows count from the top of the live screen, not from the scrolled view; a row outside it gives
// an empty string.
QString TerminalEmulator::rowText(int row) const {
    if (row < 0 || row >= rows_) return {};
    std::vector<VTermScreenCell> cells;
    lineCells(liveTop() + row, cells);
    return cellsText(cells);
}

// ---- what the terminal sends ----

template <class Fn>
QByteArray TerminalEmulator::capture(Fn&& fn) {
    // libvterm calls onOutput while fn runs, so the flag need only be set around it. Calls must
    // not be nested: the inner one would clear the bytes and the flag of the outer one.
    capturing_ = true;
    captured_.clear();
    fn();
    capturing_ = false;
    return std::exchange(captured_, {});
}

QByteArray TerminalEmulator::keyBytes(const KeyAction& action) {
    if (action.key == VTERM_KEY_NONE) return action.bytes;
    QByteArray bytes = capture([&] { vterm_keyboard_key(vt_, action.key, action.modifiers); });
    // libvterm sends LF for the keypad's Enter outside application mode; xterm sends CR.
    if (action.key == VTERM_KEY_KP_ENTER && bytes == "\n") bytes = "\r";
    return bytes;
}

// A positive count gives Up and a negative one Down, so -2 is two Downs and 0 is empty. Going
// through libvterm picks the form for the current cursor key mode.
QByteArray TerminalEmulator::arrowBytes(int count) {
    const VTermKey key = count > 0 ? VTERM_KEY_UP : VTERM_KEY_DOWN;
    return capture([&] {
        for (int i = 0; i < std::abs(count); ++i) vterm_keyboard_key(vt_, key, VTERM_MOD_NONE);
    });
}

QByteArray TerminalEmulator::pasteBytes(const QString& text) {
    const QByteArray body = sanitizePaste(text).toUtf8();
    // Tested after the sanitizing, so a paste of control characters alone doesn't send an empty
    // pair of brackets.
    if (body.isEmpty()) return {};
    // libvterm adds the brackets only when the program turned bracketed paste on.
    QByteArray bytes = capture([&] { vterm_keyboard_start_paste(vt_); });
    // The body goes between two separate captures, because each capture starts empty.
    bytes += body;
    bytes += capture([&] { vterm_keyboard_end_paste(vt_); });
    return bytes;
}

// Empty unless the program turned focus reporting on.
QByteArray TerminalEmulator::focusBytes(bool focused) {
    return capture([&] { focused ? vterm_state_focus_in(state_) : vterm_state_focus_out(state_); });
}

QByteArray TerminalEmulator::mouseMoveBytes(int row, int col, VTermModifier modifiers) {
    return capture([&] { vterm_mouse_move(vt_, row, col, modifiers); });
}

QByteArray TerminalEmulator::mouseButtonBytes(int row, int col, int button, bool pressed,
                                              VTermModifier modifiers) {
    return capture([&] {
        // The button call takes no position, so libvterm has to be told first where the pointer
        // is; a report of that move may come before the button's.
        vterm_mouse_move(vt_, row, col, modifiers);
        vterm_mouse_button(vt_, button, pressed, modifiers);
    });
}

// ---- selection ----

CellRange TerminalEmulator::snapped() const {
    // Worked out anew at each call from the raw ends and the current cells, so it follows changes
    // in the text.
    return snapSelection(anchor_, head_, selectMode_, cols_,
                         [this](qint64 line, std::vector<VTermScreenCell>& out) { lineCells(line, out); });
}

std::optional<CellRange> TerminalEmulator::selection() const {
    if (!hasSelection_) return std::nullopt;
    return snapped();
}

void TerminalEmulator::select(CellPos anchor, CellPos head, SelectMode mode) {
    // Taken before the fields change. Comparing snapped ranges keeps a drag that selects the same
    // cells from sending a notice.
    const std::optional<CellRange> before = selection();
    anchor_ = anchor;
    head_ = head;
    selectMode_ = mode;
    // In chars mode, equal ends are a plain click and select nothing; in the other modes a single
    // position is enough.
    hasSelection_ = mode != SelectMode::chars || anchor != head;
    if (selection() != before && events_) events_->selectionChanged();
}

void TerminalEmulator::selectAll() {
    // The end column is cols_, one past the last, so the last line is included in full.
    select({firstLine(), 0}, {lastLine(), cols_}, SelectMode::chars);
}

void TerminalEmulator::clearSelection() {
    if (!hasSelection_) return;
    // Cleared before the notice, so a listener that asks for the selection finds none.
    hasSelection_ = false;
    if (events_) events_->selectionChanged();
}

QString TerminalEmulator::selectedText() const {
    if (!hasSelection_) return {};
    return selectionText(snapped(), cols_,
                         [this](qint64 line, std::vector<VTermScreenCell>& out) { lineCells(line, out); });
}

}  // namespace ostrel
