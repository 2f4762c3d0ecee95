#pragma once

// The terminal widget: it draws the terminal's model (core/terminal/terminal_emulator.h) and
// turns keys, pastes and the mouse into what the model sends or selects. Output is parsed in
// slices and painted at most once a frame, so a flood leaves the window responsive.

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/app_settings.h"
#include "core/async/clock.h"
#include "core/terminal/terminal_themes.h"

class QKeyEvent;

namespace ostrel {

// Where bytes the terminal sends come from.
enum class TerminalInputOrigin {
    keyboard,  // typed keys (the key bar's latched modifiers apply to these only)
    paste,     // pasted text (sanitised, bracketed when the program asked for it)
    reply,     // the terminal's own answers to queries in the output (DA, DSR, …)
};

class TerminalView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kScrollbackLines = 50000;

    // Frames, the parse budget, drag scrolling and triple clicks take their time from `clock`.
    explicit TerminalView(QWidget* parent = nullptr, Clock& clock = Clock::system());
    ~TerminalView() override;

    // Output from the server, parsed in order. Answers the terminal makes to queries inside
    // `replay` output (history shown again after a reconnect) are dropped, not sent.
    void feed(const QByteArray& bytes, bool replay = false);

    void setTheme(const TerminalTheme& theme);
    void setFontSize(double points);
    void setCursorShape(CursorShape shape);
    // Read-only: keys, pastes and answers are not sent.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const;
    // The "altScroll" setting: "arrows" turns the wheel on the alternate screen into cursor
    // keys; other modes hand it to wheelFallback.
    void setAltScroll(const QString& mode);

    int columns() const;
    int rows() const;
    bool isAlternateScreen() const;
    QString title() const;

    bool hasSelection() const;
    // The mouse button that makes a selection is still down.
    bool isSelecting() const;
    // The selected text, trailing white space of each line removed.
    QString selectedText() const;
    void clearSelection();
    void selectAll();
    // The first row of the selection counted from the first row of the live screen
    // (negative inside the scroll-back); nothing without a selection.
    std::optional<int> selectionTopRow() const;

    // Pastes text as the user would: control characters removed, line feeds sent as CR,
    // bracketed when the program asked for bracketed paste.
    void paste(const QString& text);
    // A key pressed on the user's behalf (the key bar's arrows, paging and function keys),
    // without modifiers: encoded for the terminal's current modes and sent as a typed key.
    // Sent also while read-only: a watcher's key bar still reaches the session.
    void keyInput(Qt::Key key);

    // Text of a row of the live screen (0 = top), trailing blanks removed; for tests.
    QString rowText(int row) const;
    int scrollbackSize() const;
    // Lines the view is scrolled back from the live screen (0 = following the output).
    int scrolledBack() const;
    // Scrolls to `lines` back from the live screen, within the scroll-back.
    void scrollBackTo(int lines);
    // Output bytes fed but not parsed yet, not counting the start of an OSC/DCS string that
    // is held back until the bytes that end it arrive.
    qsizetype pendingOutput() const;
    // Where the cell of the live screen at `column`, `row` is drawn while the view follows
    // the output.
    QRect cellRect(int column, int row) const;
    QSize sizeHint() const override;

    // Offered every key press first; true when it was handled (the tabs' shortcuts).
    std::function<bool(QKeyEvent*)> keyHook;
    // Wheel steps on the alternate screen that the view does not use itself, one per line
    // of scroll distance; positive steps scroll up (towards older output).
    std::function<bool(int steps)> wheelFallback;

Q_SIGNALS:
    void input(const QByteArray& bytes, ostrel::TerminalInputOrigin origin);
    void resized(int columns, int rows);
    void titleChanged(const QString& title);
    // The selection appeared, went, changed its cells, or the drag that makes it ended.
    void selectionChanged();
    // The scroll-back grew or shrank, or the view scrolled.
    void scrolled();
    // A middle click outside mouse reporting: paste the primary selection.
    void primaryPasteRequested();
    void replyDropped(int chars);
    void copyRequested();   // Ctrl+Shift+C
    void pasteRequested();  // Ctrl+Shift+V

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace ostrel
