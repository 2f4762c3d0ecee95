#pragma once

// The terminal's model, without a window: libvterm parses the server's output into a screen
// of cells whose lines scroll into a compact scroll-back. It decides what the terminal answers
// back (nothing for replayed output), what a key, a paste, a focus change or a mouse report
// sends, and keeps the selection as a range of cells. A view draws it and feeds it events.

#include <vterm.h>

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "core/terminal/key_encoder.h"
#include "core/terminal/scrollback.h"
#include "core/terminal/string_holdback.h"
#include "core/terminal/terminal_selection.h"

namespace ostrel {

// What the model reports to its view, while it parses and when the selection changes.
class TerminalEvents {
public:
    virtual ~TerminalEvents() = default;
    // Rows [top, bottom) of the live screen changed.
    virtual void rowsChanged(int /*top*/, int /*bottom*/) {}
    // Every cell may look different (the screen's colours were reversed).
    virtual void screenChanged() {}
    // The top line of the live screen went into the scroll-back.
    virtual void lineScrolledOff() {}
    // The newest scroll-back line came back onto the live screen (it grew).
    virtual void lineScrolledBack() {}
    virtual void alternateScreenChanged() {}
    virtual void selectionChanged() {}
};

// The cursor shape a program asked for.
enum class ProgramCursor { block, underline, bar };

class TerminalEmulator {
public:
    static constexpr int kScrollbackLines = 50000;

    explicit TerminalEmulator(int columns = 80, int rows = 24, int scrollbackLines = kScrollbackLines);
    ~TerminalEmulator();
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;

    // Null for none; the events must outlive the model or be unset first.
    void setEvents(TerminalEvents* events) { events_ = events; }

    // Output from the server, parsed now, in order. Answers to queries inside `replay`
    // output (history shown again after a reconnect) are dropped, not sent.
    void write(const char* data, qsizetype size, bool replay);
    void write(const QByteArray& bytes, bool replay = false) { write(bytes.constData(), bytes.size(), replay); }
    // Reports the changes collected while parsing.
    void flushDamage();
    // Answers to live output since the last call: to be sent to the server.
    QByteArray takeReplies() { return std::exchange(replies_, {}); }
    // Bytes of answers dropped during replay since the last call.
    int takeDroppedReplyChars() { return std::exchange(droppedReplyChars_, 0); }
    // The new title, when a program set one since the last call.
    std::optional<QString> takeTitleChange();

    void resize(int columns, int rows);
    int columns() const { return cols_; }
    int rows() const { return rows_; }

    QString title() const { return title_; }
    VTermPos cursor() const { return cursor_; }
    bool cursorVisible() const { return cursorVisible_; }
    std::optional<ProgramCursor> programCursor() const { return programCursor_; }
    void forgetProgramCursor() { programCursor_.reset(); }
    bool isAlternateScreen() const { return altScreen_; }
    bool isReverseScreen() const { return reverseScreen_; }
    // The program asked for mouse reports.
    bool wantsMouse() const { return mouseMode_ != VTERM_PROP_MOUSE_NONE; }

    // Lines are numbered as the scroll-back numbers them; the live screen's top row is
    // liveTop().
    const Scrollback& scrollback() const { return scrollback_; }
    qint64 liveTop() const { return scrollback_.endId(); }
    // The first and last line that can be selected.
    qint64 firstLine() const { return altScreen_ ? liveTop() : scrollback_.firstId(); }
    qint64 lastLine() const { return liveTop() + rows_ - 1; }
    // `columns()` cells of `line`; blanks outside the scroll-back and the live screen.
    void lineCells(qint64 line, std::vector<VTermScreenCell>& out) const;
    // Text of a row of the live screen (0 = top), trailing blanks removed.
    QString rowText(int row) const;

    // What the terminal sends for a key, a paste, a focus change, a mouse report: the
    // program's modes (application cursor keys, bracketed paste, focus and mouse reporting)
    // decide.
    QByteArray keyBytes(const KeyAction& action);
    // `count` presses of Up (or Down when negative), for the wheel on the alternate screen.
    QByteArray arrowBytes(int count);
    // Control characters removed, line feeds as CR, bracketed when the program asked for it;
    // empty when nothing is left.
    QByteArray pasteBytes(const QString& text);
    QByteArray focusBytes(bool focused);
    QByteArray mouseMoveBytes(int row, int col, VTermModifier modifiers);
    // `button` as xterm numbers them: 1-3, 4 and 5 for the wheel.
    QByteArray mouseButtonBytes(int row, int col, int button, bool pressed, VTermModifier modifiers);

    // The selection: between the anchor and the head, snapped by the mode. It goes when its
    // first line leaves the scroll-back or the screen switches.
    bool hasSelection() const { return hasSelection_; }
    CellPos selectionAnchor() const { return anchor_; }
    SelectMode selectionMode() const { return selectMode_; }
    void select(CellPos anchor, CellPos head, SelectMode mode);
    void selectAll();
    void clearSelection();
    std::optional<CellRange> selection() const;
    QString selectedText() const;

private:
    static const VTermScreenCallbacks kCallbacks;
    static int onDamage(VTermRect rect, void* user);
    static int onMoveRect(VTermRect dest, VTermRect src, void* user);
    static int onMoveCursor(VTermPos pos, VTermPos oldPos, int visible, void* user);
    static int onSetTermProp(VTermProp prop, VTermValue* value, void* user);
    static int onPushLine(int cols, const VTermScreenCell* cells, void* user);
    static int onPopLine(int cols, VTermScreenCell* cells, void* user);
    static void onOutput(const char* bytes, size_t size, void* user);
    void setProperty(VTermProp prop, const VTermValue& value);
    void rowsChanged(int top, int bottom);
    void resetScrollRegion();
    CellRange snapped() const;
    template <class Fn>
    QByteArray capture(Fn&& fn);

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermState* state_ = nullptr;
    TerminalEvents* events_ = nullptr;
    int cols_;
    int rows_;
    Scrollback scrollback_;
    StringHoldback holdback_;

    // What the terminal sends: answers found while parsing, or bytes of a user action.
    bool parsingReplay_ = false;
    int droppedReplyChars_ = 0;
    QByteArray replies_;
    bool capturing_ = false;
    QByteArray captured_;

    VTermPos cursor_{0, 0};
    bool cursorVisible_ = true;
    bool altScreen_ = false;
    bool reverseScreen_ = false;
    int mouseMode_ = VTERM_PROP_MOUSE_NONE;
    std::optional<ProgramCursor> programCursor_;
    bool initialising_ = true;
    QString title_;
    bool titlePending_ = false;

    bool hasSelection_ = false;
    SelectMode selectMode_ = SelectMode::chars;
    CellPos anchor_;
    CellPos head_;
};

}  // namespace ostrel
