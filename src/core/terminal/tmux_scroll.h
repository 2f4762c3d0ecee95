#pragma once

// The mouse wheel inside tmux without its mouse mode: wheel steps nobody else takes become
// tmux copy mode (entered through the prefix key and a typed command) scrolled with
// Ctrl+Up and Ctrl+Down at a steady pace. Everything the user sends while tmux is in copy
// mode, or while one of our commands is being typed at tmux's prompt, waits: copy mode is
// left first and the input follows, in order, never inside the command.

#include <QByteArray>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

#include "core/async/clock.h"

namespace ostrel {

// The bytes of a tmux prefix key written in tmux's notation ("C-b", "C-Space", "M-a", "`");
// nothing when it has no encoding we can type.
std::optional<QByteArray> tmuxPrefixKey(const QString& prefix);

// Whether an entered command line starts tmux ("tmux", "sudo tmux a", not "tmuxinator").
bool isTmuxCommandLine(const QString& line);

// Follows the command line typed on the main screen, to notice that tmux was started.
class TypedLine {
public:
    void track(const QString& text);
    bool typedTmux() const { return typedTmux_; }
    const QString& line() const { return line_; }

private:
    static constexpr int kMaxLine = 4096;
    QString line_;
    bool typedTmux_ = false;
};

// What decides whether an unused wheel step on the alternate screen is meant for tmux.
struct WheelContext {
    QString altScroll;                   // the "altScroll" setting
    std::optional<QString> foreground;   // the program the agent reports, when it does
    bool typedTmux = false;
    bool alternateScreen = false;
    bool agentHost = false;
    bool hostTmux = false;               // the host's own "tmux" flag
};
bool wheelMeansTmux(const WheelContext& context);

class TmuxScroll {
public:
    static constexpr Clock::Duration kStepEvery = std::chrono::milliseconds(40);
    static constexpr Clock::Duration kPromptOpens = std::chrono::milliseconds(250);
    static constexpr Clock::Duration kCommandRuns = std::chrono::milliseconds(150);

    struct Hooks {
        // Writes bytes to the session, as they are.
        std::function<void(const QByteArray&)> write;
        // The foreground program the agent reports; nothing when none is known.
        std::function<std::optional<QString>()> foreground;
        // The prefix in tmux notation (the agent's, else the setting).
        std::function<QString()> prefix;
        std::function<void(const QString&)> log;
    };

    TmuxScroll(Hooks hooks, Clock& clock);

    // One wheel step meant for tmux.
    void scroll(bool up);
    // Input from the user (keys, pastes, the key bar, snippets): sent now, or after copy
    // mode was left and our command is through.
    void input(const QByteArray& bytes);
    // The terminal's own answers to queries: they never leave copy mode, but wait while a
    // command is being typed.
    void reply(const QByteArray& bytes);

    // Whether the foreground program is known and is not tmux.
    bool tmuxGone() const;

    int depth() const { return depth_; }
    bool entering() const { return entering_; }
    int pending() const { return pending_; }
    // Nothing of ours is on its way and nothing waits.
    bool idle() const;

private:
    struct Command {
        QString text;
        std::function<void()> then;
    };

    void step(bool up);
    void queueStep(bool up);
    void tick();
    void afterQueue(std::function<void()> then);
    void leave();
    void command(QString text, std::function<void()> then);
    void runNextCommand();
    void forget();
    void flushHeld();
    bool busy() const;

    Hooks hooks_;
    Clock& clock_;
    int depth_ = 0;
    bool entering_ = false;
    int pending_ = 0;
    bool leaving_ = false;
    bool commandRunning_ = false;
    bool stepTimerRuns_ = false;
    std::deque<bool> steps_;
    TimerHandle stepTimer_;
    TimerHandle waitTimer_;
    TimerHandle commandTimer_;
    std::deque<Command> commands_;
    std::deque<QByteArray> held_;         // user input waiting for copy mode to end
    std::deque<QByteArray> heldReplies_;  // answers waiting for tmux's prompt to close
};

}  // namespace ostrel
