/*
 * Keeps several terminals open in one page and lets the user open, switch, reorder and close them.
 * The vector tabs_ with current_ is the source of truth: a change edits these two first, then
 * rebuildChips brings the strip and the shown page in line. Where the shown terminal may have
 * changed, afterSwitch then queues the move of key focus. Chips hold no position of their own and
 * call back into the screen, which finds tabs by screen pointer. The free functions at the end
 * enter from other widgets by walking up the parent chain.
 */
#include "ui/terminal/terminal_tabs_screen.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDrag>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "l10n/app_localizations.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/icons.h"
#include "ui/kit/labels.h"
#include "ui/kit/style.h"
#include "ui/sessions/sessions_sheet.h"
#include "ui/terminal/terminal_screen.h"
#include "ui/terminal/terminal_view.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

namespace {

// Not an owner: the constructor sets it and the destructor clears it. openTerminal falls back on
// it when its context lies outside a tabs screen.
TerminalTabsScreen* liveScreen = nullptr;

// Under this type a drag carries the source chip's index as decimal text, "2" for the third tab.
const char* kChipMime = "application/x-ostrel-tab";

}  // namespace

// One tab's chip: its title, a close button; a click selects, the middle button closes,
// dragging reorders.
class TabChip : public QFrame {
public:
    TabChip(TerminalTabsScreen* tabs, TerminalScreen* screen, QWidget* parent) : QFrame(parent), tabs_(tabs), screen_(screen) {
        setObjectName(QStringLiteral("tabChip"));
        setMinimumWidth(100);
        setMaximumWidth(220);
        setFixedHeight(34);
        setAcceptDrops(true);
        // Colours come from the style sheet, which is rebuilt when the theme changes.
        setStyleKind(this, "tabChip");
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 0, 4, 0);
        layout->setSpacing(4);
        label_ = new QLabel(this);
        // A title that contains markup is shown letter by letter, not rendered.
        label_->setTextFormat(Qt::PlainText);
        label_->setMinimumWidth(40);
        close_ = new QToolButton(this);
        close_->setObjectName(QStringLiteral("closeTabButton"));
        close_->setText(QStringLiteral("✕"));
        setPlainToolTip(close_, texts().closeTab());
        close_->setAutoRaise(true);
        // The screen is passed, not an index, because indexes shift when tabs are closed or
        // dragged.
        connect(close_, &QToolButton::clicked, this, [this] { tabs_->closeTab(screen_); });
        layout->addWidget(label_, 1);
        layout->addWidget(close_);
    }

    TerminalScreen* screen() const { return screen_; }

    // The full title is kept because the label holds just the shortened text, from which a wider
    // chip could not restore it.
    void setTitle(const QString& title) {
        title_ = title;
        updateLabel();
    }

    void setCurrent(bool current) {
        current_ = current;
        QFont font = label_->font();
        font.setWeight(current ? QFont::DemiBold : QFont::Normal);
        label_->setFont(font);
        setStyleProperty(this, "current", current);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        updateLabel();
    }
    // The base class is not called, so the press stays accepted and does not travel on to the
    // parent. Selection happens on press, so a tab is already shown when a drag of its chip
    // starts.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::MiddleButton) {
            tabs_->closeTab(screen_);
            return;
        }
        if (event->button() == Qt::LeftButton) {
            pressedAt_ = event->position().toPoint();
            tabs_->select(indexInTabs());
        }
    }
    // A small wobble during a click must not start a drag. With a start distance of 10, a move by
    // (4, 5) counts 9 and is ignored, while (6, 4) counts 10 and starts one.
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) ||
            (event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance())
            return;
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setData(QString::fromLatin1(kChipMime), QByteArray::number(indexInTabs()));
        drag->setMimeData(mime);
        drag->setPixmap(grab());
        // Blocks until the drop or cancel, so dropEvent of the target chip runs inside this call.
        // Qt disposes of the drag object, which owns the mime data.
        drag->exec(Qt::MoveAction);
    }
    // Qt delivers a drop just where the enter was accepted, so foreign drags never reach
    // dropEvent.
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasFormat(QString::fromLatin1(kChipMime))) event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override {
        const int from = event->mimeData()->data(QString::fromLatin1(kChipMime)).toInt();
        tabs_->reorder(from, indexInTabs());
        event->acceptProposedAction();
    }

private:
    // Looked up at each use since positions change. A chip whose tab has left the list but which
    // is not yet deleted gets -1, which select and reorder ignore.
    int indexInTabs() const {
        for (int i = 0; i < tabs_->count(); ++i)
            if (tabs_->screen(i) == screen_) return i;
        return -1;
    }
    void updateLabel() {
        // The floor of 40 equals the label's minimum width and covers calls made before the layout
        // has given it a size.
        label_->setText(label_->fontMetrics().elidedText(title_, Qt::ElideRight, std::max(label_->width(), 40)));
        setPlainToolTip(label_, title_);
    }

    TerminalTabsScreen* tabs_;
    // Fixed for the chip's life: when a tab gets another screen, rebuildChips makes a new chip.
    TerminalScreen* screen_;
    QLabel* label_;
    QToolButton* close_;
    QString title_;
    bool current_ = false;
    // In the chip's own coordinates, like the move events it is compared with.
    QPoint pressedAt_;
};

TerminalTabsScreen::TerminalTabsScreen(AppState& state, TerminalTarget first, QWidget* parent)
    : Page(parent), state_(state) {
    setObjectName(QStringLiteral("terminalTabs"));
    // The screen itself can hold the focus, so that keyPressEvent gets the shortcuts when no
    // terminal takes keys.
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* strip = new QFrame(this);
    strip_ = strip;
    strip->setObjectName(QStringLiteral("tabStrip"));
    strip->setFixedHeight(40);
    // Colours from the style sheet: widget palettes set by hand are put back to the ones of
    // the old theme when the style sheet changes.
    setStyleKind(strip, "tabStrip");
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(4, 6, 4, 0);
    stripLayout->setSpacing(2);
    auto* back = new QToolButton(strip);
    back->setObjectName(QStringLiteral("serversButton"));
    back->setText(QStringLiteral("←"));
    setPlainToolTip(back, texts().serversTooltip());
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, [this] {
        if (auto* navigator = Navigator::of(this)) navigator->requestPop().detach();
    });
    chipArea_ = new QScrollArea(strip);
    setStyleKind(chipArea_, "plain");  // the strip shows through
    chipArea_->setFrameShape(QFrame::NoFrame);
    chipArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipArea_->setWidgetResizable(true);
    auto* chips = new QWidget(chipArea_);
    chips->setAutoFillBackground(false);
    chipRow_ = new QHBoxLayout(chips);
    chipRow_->setContentsMargins(0, 0, 0, 0);
    chipRow_->setSpacing(2);
    // This stretch stays the last item of the row and pushes the chips to the left; rebuildChips
    // relies on it being there.
    chipRow_->addStretch(1);
    chipArea_->setWidget(chips);
    chipArea_->viewport()->setAutoFillBackground(false);
    auto* add = new QToolButton(strip);
    add->setObjectName(QStringLiteral("newTabButton"));
    add->setText(QStringLiteral("+"));
    setPlainToolTip(add, texts().newTab());
    add->setAutoRaise(true);
    connect(add, &QToolButton::clicked, this, &TerminalTabsScreen::newTab);
    stripLayout->addWidget(back);
    stripLayout->addWidget(chipArea_, 1);
    stripLayout->addWidget(add);
    layout->addWidget(strip);

    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_, 1);

    liveScreen = this;
    // Comes last because addTab already needs stack_ and chipRow_.
    addTab(std::move(first));
}

TerminalTabsScreen::~TerminalTabsScreen() {
    // A screen created later may have taken the pointer over; it must not be cleared then.
    if (liveScreen == this) liveScreen = nullptr;
}

TerminalTabsScreen* TerminalTabsScreen::live() { return liveScreen; }

// Gives null for an index out of range, so callers can pass current_ or the result of a failed
// search.
TerminalScreen* TerminalTabsScreen::screen(int index) const {
    return index >= 0 && index < count() ? tabs_[static_cast<std::size_t>(index)].screen : nullptr;
}

QString TerminalTabsScreen::title(int index) const {
    TerminalScreen* s = screen(index);
    return s ? s->tabTitle() : QString();
}

QString TerminalTabsScreen::chipTitle(int index) const {
    const QString base = title(index);
    if (index < 0 || index >= count()) return base;
    // Tabs with one title are numbered in the order they were opened; the first stays plain.
    const int serial = tabs_[static_cast<std::size_t>(index)].serial;
    // Three tabs titled "web" with serials 0, 2 and 5 get ranks 1, 2 and 3: "web", "web (2)", "web
    // (3)". Dragging changes no serial and so no number; closing the first turns the second into
    // plain "web".
    int rank = 1;
    for (const Tab& other : tabs_)
        if (other.serial < serial && other.screen->tabTitle() == base) ++rank;
    return rank == 1 ? base : base + QStringLiteral(" (%1)").arg(rank);
}

int TerminalTabsScreen::indexOf(const TerminalScreen* screen) const {
    for (int i = 0; i < count(); ++i)
        if (tabs_[static_cast<std::size_t>(i)].screen == screen) return i;
    return -1;
}

// Creates and wires a screen but does not list it: the caller has to put it into both stack_ and
// tabs_. The stack is its parent and owns it.
TerminalScreen* TerminalTabsScreen::makeScreen(TerminalTarget target) {
    auto* screen = new TerminalScreen(state_, std::move(target), stack_);
    screen->view()->keyHook = [this](QKeyEvent* event) { return handleKey(event); };
    screen->view()->installEventFilter(this);
    // The handlers hold this instead of the raw pointer, so one that runs after the screen is gone
    // does nothing.
    QPointer<TerminalScreen> guard(screen);
    connect(screen, &TerminalScreen::closeRequested, this, [this, guard] {
        if (guard) closeTab(guard);
    });
    connect(screen, &TerminalScreen::replaceRequested, this, [this, guard](const TerminalTarget& next) {
        if (guard) replaceTab(guard, next);
    });
    // The whole strip is redone because one title affects the numbers of others: when the first of
    // two "web" tabs is renamed, the second loses its " (2)".
    connect(screen, &TerminalScreen::tabTitleChanged, this, [this] { rebuildChips(); });
    // A terminal that ended gives up focus: the shortcuts stay with the tabs.
    connect(screen, &TerminalScreen::keyFocusReleased, this, &TerminalTabsScreen::afterSwitch);
    return screen;
}

void TerminalTabsScreen::addTab(TerminalTarget target) {
    TerminalScreen* screen = makeScreen(std::move(target));
    stack_->addWidget(screen);
    // The chip starts as null and is made by rebuildChips.
    tabs_.push_back({screen, nullptr, nextSerial_++});
    current_ = count() - 1;
    rebuildChips();
    afterSwitch();
}

// The tab keeps its place and serial and becomes the current one. If it was closed in the
// meantime, the target opens as a new tab instead.
void TerminalTabsScreen::replaceTab(TerminalScreen* tab, TerminalTarget target) {
    const int index = indexOf(tab);
    if (index < 0) {
        addTab(std::move(target));
        return;
    }
    TerminalScreen* fresh = makeScreen(std::move(target));
    // The position in the stack carries no meaning: reorder leaves the stack as it is, and
    // rebuildChips picks the page by pointer.
    stack_->insertWidget(index, fresh);
    tabs_[static_cast<std::size_t>(index)].screen = fresh;
    stack_->removeWidget(tab);
    tab->deleteLater();  // its session closes with it
    current_ = index;
    rebuildChips();
    afterSwitch();
}

// A null or unlisted screen is ignored, so a second request for the same tab has no effect.
void TerminalTabsScreen::closeTab(TerminalScreen* tab) {
    const int index = indexOf(tab);
    if (index < 0) return;
    if (count() == 1) {
        // The last tab: the screen goes (no question with one tab).
        if (auto* navigator = Navigator::of(this)) {
            // Lets mayLeave agree at once. The tab stays in the list, since its screen goes
            // together with the page.
            leaveConfirmed_ = true;
            navigator->requestPop().detach();
        }
        return;
    }
    tabs_.erase(tabs_.begin() + index);
    stack_->removeWidget(tab);
    // Deferred because the call may come from this screen's own closeRequested signal, which still
    // has to return into it.
    tab->deleteLater();
    // With four tabs and current 2, closing 1 gives 1, which is the same terminal as before.
    // Closing 2 itself keeps 2, now the right neighbour. With current 3, closing 3 leaves three
    // tabs, so 2, the left neighbour, is shown.
    if (index < current_ || current_ >= count()) current_ = std::clamp(current_ - 1, 0, count() - 1);
    rebuildChips();
    afterSwitch();
}

// Selecting the current tab returns early, so a click on its chip neither rebuilds the strip nor
// moves the focus.
void TerminalTabsScreen::select(int index) {
    if (index == current_ || index < 0 || index >= count()) return;
    current_ = index;
    rebuildChips();
    afterSwitch();
}

void TerminalTabsScreen::cycle(int delta) {
    if (count() == 0) return;
    // The remainder of a negative number is negative in C++, hence the added count. With three
    // tabs, going back from 0 gives -1, then 2; going on from 2 gives 0.
    const int next = ((current_ + delta) % count() + count()) % count();
    select(next);
}

// The moved tab ends up exactly at `to`, counted after its removal: A B C D with 0 to 2 becomes B
// C A D, and with 3 to 1 becomes A D B C.
void TerminalTabsScreen::reorder(int from, int to) {
    if (from < 0 || from >= count() || to < 0 || to >= count() || from == to) return;
    TerminalScreen* currentScreen = screen(current_);
    Tab moved = tabs_[static_cast<std::size_t>(from)];
    tabs_.erase(tabs_.begin() + from);
    tabs_.insert(tabs_.begin() + to, moved);
    // The same terminal stays shown, so its new index is found by pointer and no focus change is
    // queued.
    current_ = indexOf(currentScreen);
    rebuildChips();
}

// Must run after tabs_ and current_ agree again. Existing chips are reused, so a dragged chip
// survives the reorder that its own drop causes.
void TerminalTabsScreen::rebuildChips() {
    // Chips follow the list: make missing ones, order them, mark the current one.
    while (chipRow_->count() > 1) delete chipRow_->takeAt(0);  // the items, not the chips
    for (int i = 0; i < count(); ++i) {
        Tab& tab = tabs_[static_cast<std::size_t>(i)];
        // The second condition is met after replaceTab, when the chip still belongs to the
        // previous screen.
        if (!tab.chip || tab.chip->screen() != tab.screen) {
            if (tab.chip) tab.chip->deleteLater();
            tab.chip = new TabChip(this, tab.screen, chipRow_->parentWidget());
        }
        tab.chip->setTitle(chipTitle(i));
        tab.chip->setCurrent(i == current_);
        // The chips before i are already in place, so each insertion lands in front of the
        // stretch.
        chipRow_->insertWidget(i, tab.chip);
        tab.chip->show();
    }
    // Chips of closed tabs go.
    for (TabChip* chip : chipRow_->parentWidget()->findChildren<TabChip*>(Qt::FindDirectChildrenOnly)) {
        const bool used = std::any_of(tabs_.begin(), tabs_.end(), [chip](const Tab& t) { return t.chip == chip; });
        // Not deleted directly: a middle click or the close button gets here from inside the
        // chip's own handler. A chip already scheduled above may be scheduled again, which Qt
        // permits.
        if (!used) chip->deleteLater();
    }
    for (int i = 0; i < count(); ++i) tabs_[static_cast<std::size_t>(i)].screen->setActive(i == current_);
    if (TerminalScreen* s = screen(current_)) stack_->setCurrentWidget(s);
}

// Queued so that the focus moves after the current event and the focus changes it causes. The tab
// is read at that later time, so several switches in a row end on the last one.
void TerminalTabsScreen::afterSwitch() {
    QPointer<TerminalTabsScreen> guard(this);
    QMetaObject::invokeMethod(
        this, [guard] {
            if (guard) guard->focusCurrent();
        },
        Qt::QueuedConnection);
}

// The shown terminal takes the keys so that typing works at once; one whose session ended
// leaves them to the tabs, for the shortcuts. Hiding the previous tab may have put the focus
// on some button inside the screen, so this does not stop at "focus is somewhere inside".
void TerminalTabsScreen::focusCurrent() {
    auto* navigator = Navigator::of(this);
    // Another page lies over the tabs, and its focus must not be taken away.
    if (navigator && navigator->top() != this) return;
    TerminalScreen* shown = screen(current_);
    if (shown && shown->takesKeys()) {
        shown->view()->setFocus(Qt::OtherFocusReason);
        return;
    }
    ensureKeyFocus();
}

// Pops the pages above this one. The depth check ends the loop at the root page even if this
// screen is not found.
void TerminalTabsScreen::bringToFront() {
    auto* navigator = Navigator::of(this);
    if (!navigator) return;
    while (navigator->top() != this && navigator->depth() > 1) navigator->pop();
}

void TerminalTabsScreen::ensureKeyFocus() {
    auto* navigator = Navigator::of(this);
    if (navigator && navigator->top() != this) return;
    QWidget* focus = QApplication::focusWidget();
    // Focus on a button inside is good enough here: keys the button ignores travel up the parents
    // to keyPressEvent.
    if (focus && (focus == this || isAncestorOf(focus))) return;
    setFocus();
}

// True means the key is used up and must not reach the terminal.
bool TerminalTabsScreen::handleKey(QKeyEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Enter on a tab whose session ended: the ended bar's filled button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (mods & ~Qt::KeypadModifier) == Qt::NoModifier && !event->isAutoRepeat()) {
        // The keypad's Enter counts too, as its modifier is masked out above. When nothing was
        // activated, false lets the key go on.
        TerminalScreen* shown = screen(current_);
        return shown && shown->activateEndedAction();
    }
    // Ctrl together with Alt is left alone; on Windows, AltGr arrives that way while typing
    // characters.
    if (!(mods & Qt::ControlModifier) || (mods & (Qt::AltModifier | Qt::MetaModifier))) return false;
    const bool shift = mods & Qt::ShiftModifier;
    switch (event->key()) {
        case Qt::Key_Tab:
            if (shift) break;
            cycle(+1);
            return true;
        case Qt::Key_Backtab:  // Ctrl+Shift+Tab arrives as Backtab
            cycle(-1);
            return true;
        case Qt::Key_T:
            if (!shift) break;
            // Repeats of a held key are swallowed without action, so one press opens one dialog
            // and the terminal sees none of them.
            if (!event->isAutoRepeat()) newTab();
            return true;
        case Qt::Key_W:
            // Plain Ctrl+W belongs to the program in the terminal; shells commonly delete a word
            // with it.
            if (!shift) break;
            if (!event->isAutoRepeat()) closeTab(screen(current_));
            return true;
        default: break;
    }
    return false;
}

void TerminalTabsScreen::keyPressEvent(QKeyEvent* event) {
    // Keys reach the screen itself when no terminal holds the focus (a session ended).
    if (!handleKey(event)) Page::keyPressEvent(event);
}

// Installed on each terminal's view by makeScreen. Returning true stops the event before the view
// gets it.
bool TerminalTabsScreen::eventFilter(QObject* watched, QEvent* event) {
    // Qt turns Ctrl+Tab into focus moves before widgets see it: take it first.
    if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event))) return true;
    return Page::eventFilter(watched, event);
}

void TerminalTabsScreen::newTab() {
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("newTabDialog"));
    dialog->setWindowTitle(texts().newTab());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = plainLabel(texts().newTab(), dialog);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    auto* list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("hostChoices"));
    const QColor iconColor = currentColorScheme().primary;
    // Rows follow the order of the host list, because the handler below uses the row number as an
    // index into it.
    for (const HostPtr& host : state_.hosts()) {
        auto* item = new QListWidgetItem(host->name + u'\n' + host->user + u'@' +
                                             (host->addresses.isEmpty() ? QString() : host->addresses.first()),
                                         list);
        const IconKind kind = host->mode == SessionMode::agent ? IconKind::infinity : IconKind::terminal;
        item->setIcon(QIcon(iconPixmap(kind, 24, iconColor, devicePixelRatioF())));
    }
    layout->addWidget(heading);
    layout->addWidget(list);
    QPointer<TerminalTabsScreen> guard(this);
    connect(list, &QListWidget::itemActivated, dialog, [dialog, list, guard](QListWidgetItem* item) {
        const int row = list->row(item);
        dialog->accept();
        // The dialog does not block, so by now the tabs screen may be gone or the host list
        // shorter.
        if (!guard || row < 0 || row >= static_cast<int>(guard->state_.hosts().size())) return;
        const HostPtr host = guard->state_.hosts()[static_cast<std::size_t>(row)];
        // On an agent host the user picks the session; the choice comes back as a new tab.
        if (host->mode == SessionMode::agent)
            showSessions(guard.data(), guard->state_, host).detach();
        else
            guard->addTab(TerminalTarget(host));
    });
    connect(list, &QListWidget::itemClicked, list, &QListWidget::itemActivated);
    // Returns at once; the choice is handled in the lambda above, and the dialog deletes itself
    // when closed.
    dialog->open();
}

Task<bool> TerminalTabsScreen::confirmLeave() {
    if (count() < 2) co_return true;
    QPointer<TerminalTabsScreen> guard(this);
    // Closing ends the sessions of plain servers, so Enter answers Cancel.
    const bool yes = co_await askDestructive(this, texts().closeAllTabsTitle(), texts().closeAllTabsText(count()),
                                             texts().cancel(), texts().closeAction(),
                                             QStringLiteral("closeAllDialog"));
    // The screen may be destroyed while the question is open; the answer is then no, and no member
    // is touched after the wait.
    co_return yes && guard;
}

Task<bool> TerminalTabsScreen::mayLeave() {
    if (count() < 2 || leaveConfirmed_) co_return true;
    QPointer<TerminalTabsScreen> guard(this);
    const bool yes = co_await confirmLeave();
    // Remembers the yes so that a later call does not ask again.
    if (yes && guard) guard->leaveConfirmed_ = true;
    co_return yes;
}

// The tabs screen around `context` comes first, then the live one. With `replace` but no terminal
// around `context`, the target opens as an added tab.
void openTerminal(QWidget* context, AppState& state, TerminalTarget target, bool replace) {
    TerminalTabsScreen* tabs = nullptr;
    for (QWidget* w = context; w && !tabs; w = w->parentWidget()) tabs = qobject_cast<TerminalTabsScreen*>(w);
    if (!tabs) tabs = TerminalTabsScreen::live();
    if (!tabs) {
        Navigator* navigator = Navigator::of(context);
        if (!navigator) return;
        // The navigator was fetched before this, as `context` may sit on the page being popped.
        // The root page is kept.
        if (replace && navigator->depth() > 1) navigator->pop();
        navigator->push(new TerminalTabsScreen(state, std::move(target)));
        return;
    }
    TerminalScreen* inTab = nullptr;
    for (QWidget* w = context; w && !inTab; w = w->parentWidget()) inTab = qobject_cast<TerminalScreen*>(w);
    if (replace && inTab)
        tabs->replaceTab(inTab, std::move(target));
    else
        tabs->addTab(std::move(target));
    // Pages opened over the tabs, such as the file manager, would otherwise hide the new terminal.
    tabs->bringToFront();
}

void closeTerminal(QWidget* context) {
    TerminalScreen* inTab = nullptr;
    TerminalTabsScreen* tabs = nullptr;
    for (QWidget* w = context; w; w = w->parentWidget()) {
        if (!inTab) inTab = qobject_cast<TerminalScreen*>(w);
        if (!tabs) tabs = qobject_cast<TerminalTabsScreen*>(w);
    }
    // Both are needed: a widget in the tabs screen but outside a terminal, or a terminal outside a
    // tabs screen, leads to the pop below.
    if (tabs && inTab) {
        tabs->closeTab(inTab);
        return;
    }
    if (auto* navigator = Navigator::of(context)) navigator->pop();
}

}  // namespace ostrel
