/*
 * Lets the user pick a saved command to send, and edit the list of commands in place. The sheet
 * works directly on the vector held by AppState, and its rows are rebuilt after a change because
 * their handlers carry list indexes. Sheet and dialog each hand their result back through an
 * optional shared with the coroutine that opened them, so it can still be read when the widget is
 * gone. A click sends a command with CR; a long press or Shift+Enter sends it without.
 */
#include "ui/terminal/snippets_sheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <memory>

#include "app/app_state.h"
#include "core/async/clock.h"
#include "l10n/app_localizations.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/labels.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/style.h"
#include "ui/kit/text_field.h"

namespace ostrel {

namespace {

using namespace std::chrono_literals;

// How long a press lasts before it inserts the command instead of running it.
constexpr Clock::Duration kLongPress = 500ms;

// Asks for a name and a command, prefilled when a snippet is being edited. The shared result is
// written only by a save with a command that is not blank.
class SnippetDialog : public ModalDialog {
public:
    SnippetDialog(QWidget* context, const std::optional<Snippet>& snippet,
                  std::shared_ptr<std::optional<Snippet>> result)
        : ModalDialog(context, snippet ? texts().editSnippet() : texts().addSnippet()), result_(std::move(result)) {
        const AppLocalizations& l10n = texts();
        setObjectName(QStringLiteral("snippetDialog"));
        setDialogWidth(460);
        name_ = new TextField(l10n.fieldName(), this);
        name_->lineEdit()->setObjectName(QStringLiteral("snippetName"));
        command_ = new TextField(l10n.fieldCommand(), this);
        command_->lineEdit()->setObjectName(QStringLiteral("snippetCommand"));
        command_->lineEdit()->setFont(monoFont(14));
        if (snippet) {
            name_->setText(snippet->name);
            command_->setText(snippet->command);
        }
        contentLayout()->addWidget(name_);
        contentLayout()->addWidget(command_);
        addButton(l10n.cancel(), QDialog::Rejected);
        // Save runs a check instead of closing outright, so the dialog can stay open on an empty
        // command.
        addButton(l10n.save(), [this] { save(); })->setDefault(true);
        (snippet ? command_ : name_)->lineEdit()->setFocus();
    }

private:
    // A blank command is refused by doing nothing. A blank name takes the command in its place: ""
    // and " df -h " are saved as "df -h" for both.
    void save() {
        const QString command = command_->text().trimmed();
        if (command.isEmpty()) return;
        const QString name = name_->text().trimmed();
        *result_ = Snippet{name.isEmpty() ? command : name, command};
        // Comes after the result is written, because editSnippet reads it once the dialog is
        // accepted.
        done(QDialog::Accepted);
    }

    std::shared_ptr<std::optional<Snippet>> result_;
    TextField* name_;
    TextField* command_;
};

// The rows of saved commands with an "add" row below them. `chosen_` stays empty when the sheet is
// closed without a choice.
class SnippetsSheet : public BottomSheet {
public:
    SnippetsSheet(QWidget* context, AppState* state, std::shared_ptr<std::optional<QString>> chosen)
        : BottomSheet(context), state_(state), chosen_(std::move(chosen)) {
        setObjectName(QStringLiteral("snippetsSheet"));
        rows_ = new QWidget;
        rowsLayout_ = new QVBoxLayout(rows_);
        rowsLayout_->setContentsMargins(0, 0, 0, 0);
        rowsLayout_->setSpacing(0);
        contentLayout()->addWidget(rows_);
        const AppLocalizations& l10n = texts();
        auto* add = new ListTile;
        add->setObjectName(QStringLiteral("addSnippet"));
        add->setLeadingIcon(IconKind::plus, Tone::primary);
        add->setTitle(l10n.addSnippet());
        add->setSubtitle(l10n.snippetsHint());
        add->setClickable(true);
        // Detached: the slot returns while the dialog is still open, and addSnippet itself guards
        // against the sheet going away.
        connect(add, &ListTile::clicked, this, [this] { addSnippet().detach(); });
        contentLayout()->addWidget(add);
        rebuild();
    }

protected:
    // Handles events of the row tiles, known by the property that row() sets; the rest goes
    // straight to the base class. Mouse events are watched but not consumed, so the tile still
    // makes its own click of them.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QVariant index = watched->property("snippetIndex");
        if (!index.isValid()) return BottomSheet::eventFilter(watched, event);
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                // A release or a leave within 500 ms cancels the timer, and the tile's click runs
                // the command. If the timer fires first, insert() makes the choice and a click on
                // the later release changes nothing.
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                    longPress_ = Clock::system().startTimer(kLongPress, [this, i = index.toInt()] { insert(i); });
                break;
            case QEvent::MouseButtonRelease:
            case QEvent::Leave:
                longPress_.cancel();
                break;
            case QEvent::KeyPress: {
                // Shift+Enter is the keyboard's press and hold.
                auto* key = static_cast<QKeyEvent*>(event);
                if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                    (key->modifiers() & Qt::ShiftModifier)) {
                    insert(index.toInt());
                    // Consumed, so the tile cannot also take it as a plain Enter and run the
                    // command.
                    return true;
                }
                break;
            }
            default: break;
        }
        return BottomSheet::eventFilter(watched, event);
    }

private:
    std::vector<Snippet>& snippets() { return state_->snippets(); }

    // Replaces all rows, so that the indexes captured in their handlers match the list again.
    void rebuild() {
        // Rows go later: this may run from a click on one of their own buttons.
        while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
            if (QWidget* widget = item->widget()) {
                // deleteLater waits for the event loop; until then the old row would still be
                // seen.
                widget->hide();
                widget->deleteLater();
            }
            // takeAt hands over the layout item, which does not own its widget, so the item can go
            // at once.
            delete item;
        }
        const AppLocalizations& l10n = texts();
        const int count = static_cast<int>(snippets().size());
        if (count == 0) {
            QLabel* empty = plainLabel(l10n.snippetsEmpty(), rows_, true);
            empty->setObjectName(QStringLiteral("snippetsEmpty"));
            setStyleRole(empty, "secondary");
            empty->setContentsMargins(16, 8, 16, 8);
            rowsLayout_->addWidget(empty);
        }
        for (int i = 0; i < count; ++i) rowsLayout_->addWidget(row(i, count));
        refit();
    }

    // `index` is valid only until the list next changes. `count` tells whether the row can move
    // down: of 3 rows, row 0 shows no up button and row 2 no down button.
    ListTile* row(int index, int count) {
        const AppLocalizations& l10n = texts();
        const Snippet& snippet = snippets()[static_cast<std::size_t>(index)];
        auto* tile = new ListTile(rows_);
        tile->setObjectName(QStringLiteral("snippet%1").arg(index));
        tile->setProperty("snippetIndex", index);
        tile->setLeadingIcon(IconKind::bolt, Tone::primary);
        tile->setTitle(snippet.name);
        tile->setSubtitle(snippet.command);
        tile->subtitleLabel()->setFont(monoFont(13));
        tile->setClickable(true);
        // Lets eventFilter see presses and keys before the tile does.
        tile->installEventFilter(this);
        connect(tile, &ListTile::clicked, this, [this, index] { runSnippet(index); });

        auto* actions = new QWidget(tile);
        auto* layout = new QHBoxLayout(actions);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto button = [&](IconKind icon, const QString& tip, const char* name, bool enabled, auto onClick) {
            auto* each = new IconButton(icon, tip, actions);
            each->setObjectName(QString::fromLatin1(name));
            each->setEnabled(enabled);
            // A move that cannot be made is not shown, but keeps its place so the rows line up.
            QSizePolicy keepRoom = each->sizePolicy();
            keepRoom.setRetainSizeWhenHidden(true);
            each->setSizePolicy(keepRoom);
            each->setVisible(enabled);
            connect(each, &QToolButton::clicked, this, onClick);
            layout->addWidget(each);
        };
        button(IconKind::collapse, l10n.moveUp(), "snippetUp", index > 0, [this, index] { move(index, -1); });
        button(IconKind::expand, l10n.moveDown(), "snippetDown", index + 1 < count, [this, index] { move(index, 1); });
        button(IconKind::edit, l10n.edit(), "snippetEdit", true, [this, index] { edit(index).detach(); });
        button(IconKind::trash, l10n.deleteAction(), "snippetDelete", true, [this, index] { remove(index); });
        tile->setTrailing(actions);
        return tile;
    }

    // The first choice wins, as a long press and the click of its release can both arrive. The
    // timer is stopped before the sheet finishes, so it cannot fire afterwards.
    void choose(QString text) {
        if (*chosen_) return;
        longPress_.cancel();
        *chosen_ = std::move(text);
        finish(QStringLiteral("chosen"));
    }

    // The added CR acts as Enter in the terminal: "ls" goes out as "ls\r".
    void runSnippet(int index) {
        if (index < static_cast<int>(snippets().size()))
            choose(snippets()[static_cast<std::size_t>(index)].command + u'\r');
    }

    void insert(int index) {
        if (index < static_cast<int>(snippets().size())) choose(snippets()[static_cast<std::size_t>(index)].command);
    }

    // Must follow every edit made while the sheet is open. The rows are rebuilt without waiting
    // for the save.
    void changed() {
        state_->saveSnippets().detach();  // a failed write is reported by the state
        rebuild();
    }

    // With 1 removed from 0, 1, 2 the old 2 becomes 1, so rows built before would act on the wrong
    // entry.
    void remove(int index) {
        if (index >= static_cast<int>(snippets().size())) return;
        snippets().erase(snippets().begin() + index);
        changed();
    }

    // Swaps an entry with its neighbour, `by` being -1 or 1. Index 0 moved by -1 would land on -1,
    // so nothing happens.
    void move(int index, int by) {
        const int to = index + by;
        if (index < 0 || to < 0 || to >= static_cast<int>(snippets().size())) return;
        std::swap(snippets()[static_cast<std::size_t>(index)], snippets()[static_cast<std::size_t>(to)]);
        changed();
    }

    // The sheet may be destroyed while the dialog is open, so `this` is not used after the wait.
    // The new snippet is kept even then and saved through `state`.
    Task<void> addSnippet() {
        QPointer<SnippetsSheet> self(this);
        AppState* state = state_;
        Task<std::optional<Snippet>> asking = editSnippet(this);
        const std::optional<Snippet> added = co_await asking;
        if (!added) co_return;
        state->snippets().push_back(*added);
        if (self)
            self->changed();
        else
            state->saveSnippets().detach();
    }

    Task<void> edit(int index) {
        QPointer<SnippetsSheet> self(this);
        AppState* state = state_;
        if (index >= static_cast<int>(state->snippets().size())) co_return;
        // A copy, since a reference into the vector could dangle once the list changes during the
        // wait.
        const Snippet before = state->snippets()[static_cast<std::size_t>(index)];
        Task<std::optional<Snippet>> asking = editSnippet(this, before);
        const std::optional<Snippet> after = co_await asking;
        if (!after) co_return;
        // The list may have changed meanwhile: edit the entry only where it still is.
        auto& list = state->snippets();
        // The old index is tried first, which also settles duplicates. If an entry before index 2
        // was removed, slot 2 no longer matches and the search finds the snippet at 1.
        auto it = index < static_cast<int>(list.size()) && list[static_cast<std::size_t>(index)] == before
                      ? list.begin() + index
                      : std::find(list.begin(), list.end(), before);
        // Deleted meanwhile: the edit is dropped rather than added as a new entry.
        if (it == list.end()) co_return;
        *it = *after;
        if (self)
            self->changed();
        else
            state->saveSnippets().detach();
    }

    AppState* state_;
    std::shared_ptr<std::optional<QString>> chosen_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    // Runs from a left press on a row until release, leave or a choice.
    TimerHandle longPress_;
};

}  // namespace

// The parameters are taken by value because the coroutine goes on after the caller's arguments are
// gone.
Task<std::optional<Snippet>> editSnippet(QPointer<QWidget> context, std::optional<Snippet> snippet) {
    if (!context) co_return std::nullopt;
    auto result = std::make_shared<std::optional<Snippet>>();
    auto* dialog = new SnippetDialog(context, snippet, result);
    int answer = QDialog::Rejected;
    try {
        answer = co_await dialog->run();
    } catch (const BrokenPromise&) {
        // The dialog went away without an answer, which counts as cancelled.
        co_return std::nullopt;
    }
    if (answer != QDialog::Accepted) co_return std::nullopt;
    co_return *result;
}

Task<std::optional<QString>> showSnippetsSheet(QPointer<QWidget> context, AppState* state) {
    if (!context) co_return std::nullopt;
    auto chosen = std::make_shared<std::optional<QString>>();
    auto* sheet = new SnippetsSheet(context, state, chosen);
    try {
        co_await sheet->run();
    } catch (const BrokenPromise&) {
        co_return std::nullopt;
    }
    // What run() returned is not looked at; only `chosen` tells whether a command was picked.
    co_return *chosen;
}

}  // namespace ostrel
