/*
 * Turns wheel steps into timed writes to tmux and keeps user input in order around them. scroll()
 * enters copy mode through command(), whose callback queues the steps counted meanwhile; tick()
 * sends them one per interval, and leave() lets that queue drain before it cancels copy mode.
 * input() and reply() write at once or park their bytes, and flushHeld() releases them when busy()
 * turns false. The free functions and TypedLine encode the prefix key and judge whether the wheel
 * is meant for tmux at all.
 */
#include "core/terminal/tmux_scroll.h"

#include <QRegularExpression>

namespace ostrel {

namespace {

// xterm's form of a modified arrow key, where the parameter 5 means Ctrl.
const QByteArray kCtrlUp = QByteArrayLiteral("\x1b[1;5A");
const QByteArray kCtrlDown = QByteArrayLiteral("\x1b[1;5B");

// The control code of a key written after "C-": letters and @[\]^_ have one, Space is NUL.
std::optional<char> controlCode(const QString& key) {
    if (key.compare(QLatin1String("space"), Qt::CaseInsensitive) == 0) return '\0';
    if (key.size() != 1) return std::nullopt;
    char16_t code = key[0].unicode();
    // Both cases share one code: 'b' (0x62) becomes 'B' (0x42), and less 0x40 that is 0x02.
    if (code >= u'a' && code <= u'z') code = static_cast<char16_t>(code - 0x20);
    if (code >= 0x40 && code <= 0x5F) return static_cast<char>(code - 0x40);
    if (code == u'?') return '\x7f';
    return std::nullopt;
}

}  // namespace

// "C-M-a" sets both flags and leaves "a", which gives 0x01 and, with the escape in front, 1B 01.
// An empty prefix gives nothing.
std::optional<QByteArray> tmuxPrefixKey(const QString& prefix) {
    const QString trimmed = prefix.trimmed();
    QString key = trimmed;
    bool ctrl = false;
    bool meta = false;
    // Modifiers in any order and case: "C-a", "M-a", "C-M-a". A lone "C-" or "-" is a key.
    while (key.size() > 2 && key[1] == u'-') {
        const QChar modifier = key[0].toLower();
        if (modifier == u'c')
            ctrl = true;
        else if (modifier == u'm')
            meta = true;
        else
            return std::nullopt;  // S- and the like have no plain encoding
        key = key.mid(2);
    }
    QByteArray bytes;
    if (ctrl) {
        const std::optional<char> code = controlCode(key);
        if (!code) return std::nullopt;
        bytes.append(*code);
    } else if (key.compare(QLatin1String("space"), Qt::CaseInsensitive) == 0) {
        bytes.append(' ');
    } else if (key.size() == 1 && key[0].unicode() >= 0x20 && key[0].unicode() < 0x7f) {
        bytes.append(static_cast<char>(key[0].unicode()));
    } else {
        return std::nullopt;
    }
    // Meta is sent as an escape before the key.
    if (meta) bytes.prepend('\x1b');
    return bytes;
}

// Anchored at the start of the line, so "cd x && tmux" does not count.
bool isTmuxCommandLine(const QString& line) {
    static const QRegularExpression pattern(QStringLiteral("^\\s*(sudo\\s+)?tmux(\\s|$)"));
    return pattern.match(line).hasMatch();
}

void TypedLine::track(const QString& text) {
    for (const char32_t code : text.toUcs4()) {
        if (code == 13 || code == 10) {
            // Each Enter decides afresh: an empty line or another command resets the flag.
            typedTmux_ = isTmuxCommandLine(line_);
            line_.clear();
        } else if (code == 127 || code == 8) {
            if (!line_.isEmpty()) {
                // A character outside the BMP takes two UTF-16 units, and both must go.
                line_.chop(line_.back().isLowSurrogate() && line_.size() > 1 ? 2 : 1);
            }
        } else if (code == 3 || code == 27) {
            // Ctrl+C and Escape drop the line but leave typedTmux_ as it was.
            line_.clear();
        } else if (code > 31 && line_.size() < kMaxLine) {
            line_.append(QString::fromUcs4(&code, 1));
        }
    }
}

// The setting comes first, then the reported foreground program, which overrules both guesses
// below it. The guesses count only on the alternate screen. Matching the start of the name also
// accepts "tmux: client".
bool wheelMeansTmux(const WheelContext& context) {
    if (context.altScroll == QLatin1String("tmux")) return true;
    if (context.altScroll != QLatin1String("auto")) return false;
    if (context.foreground) return context.foreground->startsWith(QLatin1String("tmux"));
    if (context.typedTmux) return context.alternateScreen;
    if (!context.agentHost && context.hostTmux) return context.alternateScreen;
    return false;
}

// The clock is kept by reference and must outlive this object. `write` and `prefix` must be set,
// as they are called unchecked; `foreground` and `log` may be empty.
TmuxScroll::TmuxScroll(Hooks hooks, Clock& clock) : hooks_(std::move(hooks)), clock_(clock) {}

// An unknown foreground counts as not gone, so scrolling also works without an agent.
bool TmuxScroll::tmuxGone() const {
    const std::optional<QString> foreground = hooks_.foreground ? hooks_.foreground() : std::nullopt;
    return foreground && !foreground->startsWith(QLatin1String("tmux"));
}

bool TmuxScroll::busy() const {
    return depth_ > 0 || entering_ || leaving_ || commandRunning_ || !commands_.empty();
}

// Stricter than busy(): queued steps, the running step timer and held bytes count too. input()
// uses it to see whether forget() has anything to undo.
bool TmuxScroll::idle() const {
    return !busy() && steps_.empty() && !stepTimerRuns_ && held_.empty() && heldReplies_.empty();
}

// While copy mode is being entered, steps are only summed: up, up, down gives pending_ 1, 2, 1,
// and a single Ctrl+Up follows.
void TmuxScroll::scroll(bool up) {
    if (entering_) {
        pending_ += up ? 1 : -1;
        return;
    }
    if (depth_ != 0) {
        step(up);
        return;
    }
    if (!up) return;
    if (tmuxGone()) {
        if (hooks_.log) hooks_.log(QStringLiteral("tmux command skipped, foreground ") + hooks_.foreground().value_or(QString()));
        return;
    }
    // A prefix we cannot type would reach the shell as text: then the wheel does nothing.
    if (!tmuxPrefixKey(hooks_.prefix())) {
        if (hooks_.log) hooks_.log(QStringLiteral("tmux prefix cannot be typed, wheel ignored"));
        return;
    }
    entering_ = true;
    pending_ = 1;
    command(QStringLiteral("copy-mode"), [this] {
        entering_ = false;
        const int steps = std::exchange(pending_, 0);
        // A skipped command still runs its callback, so this has to be checked again here.
        if (tmuxGone()) return;  // copy mode was not entered
        const bool up = steps > 0;
        for (int i = 0; i < std::abs(steps); ++i) {
            if (!up && depth_ == 0) continue;
            depth_ += up ? 1 : -1;
            queueStep(up);
        }
        // Steps that cancelled out, and input that came meanwhile, still find tmux in copy
        // mode: leave it.
        if (depth_ == 0 || !held_.empty()) leave();
    });
}

// depth_ counts steps when they are queued, not when they are sent, so it can reach 0 with keys
// still waiting in steps_.
void TmuxScroll::step(bool up) {
    if (!up && depth_ == 0) return;
    depth_ += up ? 1 : -1;
    queueStep(up);
    if (depth_ == 0) leave();
}

void TmuxScroll::queueStep(bool up) {
    steps_.push_back(up);
    if (stepTimerRuns_) return;
    stepTimerRuns_ = true;
    stepTimer_ = clock_.startTimer(kStepEvery, [this] { tick(); });
}

// The timer runs one interval past the last key. Two steps queued at 0 ms go out at 40 and 80 ms,
// and the timer stops at 120 ms, which leaves a gap before the cancel command.
void TmuxScroll::tick() {
    if (steps_.empty()) {
        stepTimerRuns_ = false;
        return;
    }
    const bool up = steps_.front();
    steps_.pop_front();
    hooks_.write(up ? kCtrlUp : kCtrlDown);
    stepTimer_ = clock_.startTimer(kStepEvery, [this] { tick(); });
}

// Polls once per interval until the last step is out; with nothing queued, `then` runs at once.
void TmuxScroll::afterQueue(std::function<void()> then) {
    if (!steps_.empty() || stepTimerRuns_) {
        waitTimer_ = clock_.startTimer(kStepEvery, [this, then = std::move(then)]() mutable {
            afterQueue(std::move(then));
        });
        return;
    }
    then();
}

void TmuxScroll::leave() {
    depth_ = 0;
    if (leaving_) return;  // the leave on its way takes the held input along
    leaving_ = true;
    afterQueue([this] {
        command(QStringLiteral("send-keys -X cancel"), [this] {
            leaving_ = false;
            flushHeld();
        });
    });
}

// Commands run strictly one after another, as two at once would mix their text in tmux's prompt.
void TmuxScroll::command(QString text, std::function<void()> then) {
    commands_.push_back({std::move(text), std::move(then)});
    if (!commandRunning_) runNextCommand();
}

// For a runnable command the prefix and ':' go out at 0 ms, the text with Enter at 250 ms, and the
// callback runs at 400 ms. The loop goes round again only for skipped commands, whose callbacks
// still run so that flags such as leaving_ are cleared.
void TmuxScroll::runNextCommand() {
    while (!commandRunning_ && !commands_.empty()) {
        Command next = std::move(commands_.front());
        commands_.pop_front();
        if (tmuxGone()) {
            if (hooks_.log)
                hooks_.log(QStringLiteral("tmux command skipped, foreground ") + hooks_.foreground().value_or(QString()));
            depth_ = 0;
            entering_ = false;
            next.then();
            continue;
        }
        const std::optional<QByteArray> prefix = tmuxPrefixKey(hooks_.prefix());
        if (!prefix) {
            // The prefix setting changed to one we cannot type since copy mode was entered.
            depth_ = 0;
            entering_ = false;
            next.then();
            continue;
        }
        // From here until the second timer fires, reply() holds its bytes, which would otherwise
        // land in the prompt.
        commandRunning_ = true;
        if (hooks_.log) hooks_.log(QStringLiteral("tmux ") + next.text);
        hooks_.write(*prefix + ':');
        commandTimer_ = clock_.startTimer(kPromptOpens, [this, next = std::move(next)]() mutable {
            hooks_.write(next.text.toUtf8() + '\r');
            commandTimer_ = clock_.startTimer(kCommandRuns, [this, then = std::move(next.then)] {
                commandRunning_ = false;
                // Answers held while the prompt was open go first: tmux asked for them.
                while (!heldReplies_.empty()) {
                    hooks_.write(heldReplies_.front());
                    heldReplies_.pop_front();
                }
                // The callback goes before flushHeld() because it may start a leave; busy() then
                // stays true and the held input waits for it.
                then();
                runNextCommand();
                flushHeld();
            });
        });
    }
}

// Does nothing while busy, so it can be called after any step.
void TmuxScroll::flushHeld() {
    if (busy()) return;
    while (!heldReplies_.empty()) {
        hooks_.write(heldReplies_.front());
        heldReplies_.pop_front();
    }
    while (!held_.empty()) {
        hooks_.write(held_.front());
        held_.pop_front();
    }
}

// The foreground is no longer tmux: nothing of ours reaches it any more.
void TmuxScroll::forget() {
    // The dropped commands never run their callbacks, so the flags those would clear are reset
    // here. The timers are cancelled lest an old one write later, and flushHeld() comes last
    // because it needs busy() to be false.
    depth_ = 0;
    entering_ = false;
    pending_ = 0;
    leaving_ = false;
    commandRunning_ = false;
    commands_.clear();
    steps_.clear();
    stepTimerRuns_ = false;
    stepTimer_.cancel();
    waitTimer_.cancel();
    commandTimer_.cancel();
    flushHeld();
}

void TmuxScroll::input(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    if (tmuxGone() && !idle()) forget();
    // Bytes already waiting must go first, so new input joins them even when nothing is busy.
    if (!busy() && held_.empty()) {
        hooks_.write(bytes);
        return;
    }
    held_.push_back(bytes);
    // While entering, the leave follows once copy mode is on; a leave on its way (or a
    // command at the prompt) takes the input along when it is through.
    if (depth_ > 0 && !leaving_) leave();
}

void TmuxScroll::reply(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    // Only a running command holds an answer; in copy mode it may overtake user input waiting in
    // held_.
    if (commandRunning_)
        heldReplies_.push_back(bytes);
    else
        hooks_.write(bytes);
}

}  // namespace ostrel
