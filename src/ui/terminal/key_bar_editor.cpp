/*
 * Lets the user choose and order the keys of the bar: a list of the present keys that can be
 * dragged, moved by keyboard or removed, and chips for the keys not in use. The list never edits
 * its own order; it emits a move or remove request, which the page turns into a change of the
 * settings. The settings' change signal then leads to refresh, which builds the rows and chips
 * again from the stored values. Rows are therefore addressed by index, and an index holds just
 * until the next rebuild.
 */
#include "ui/terminal/key_bar_editor.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "core/terminal/key_bar.h"
#include "l10n/app_localizations.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/labels.h"
#include "ui/kit/style.h"
#include "ui/kit/switch.h"
#include "ui/kit/title_bar.h"
#include "ui/terminal/key_bar.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

namespace {

constexpr int kMaxContentWidth = 640;
constexpr qreal kRowRadius = 8;

// An id that no known key has serves as its own label, so it can still be seen, moved and removed.
QString labelOf(const QString& id) {
    const BarKey* key = findBarKey(id);
    return key ? key->label : id;
}

// Six dots: the row can be picked up.
class DragHandle : public QWidget {
public:
    explicit DragHandle(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 24);
        // A press on the dots goes to the row beneath, and from there to the list, which starts
        // the drag.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(currentColorScheme().onSurfaceVariant);
        for (int column = 0; column < 2; ++column)
            for (int line = 0; line < 3; ++line)
                p.drawEllipse(QPointF(4.5 + column * 7, 5 + line * 7), 1.75, 1.75);
    }
};

// One key of the list. Mouse presses fall through to the list, which does the dragging.
class KeyRow : public QWidget {
public:
    // The index is fixed for the life of the row. That works because setKeys replaces all rows
    // instead of reordering them.
    KeyRow(KeyBarList* list, int index, const QString& id, bool removable)
        : QWidget(list), list_(list), index_(index) {
        setObjectName(QStringLiteral("keyRow_") + id);
        // Rows are reached with Tab for the keyboard commands below; a mouse press does not move
        // the focus to them.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::OpenHandCursor);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 0, 6, 0);
        layout->setSpacing(12);
        layout->addWidget(new DragHandle(this));
        const bool known = findBarKey(id) != nullptr;
        auto* label = plainLabel(labelOf(id), this);
        label->setObjectName(QStringLiteral("keyLabel"));
        label->setFont(keyLabelFont(label->text(), 15));
        if (!known) setStyleRole(label, "secondary");  // an id from elsewhere, shown as it is
        layout->addWidget(label, 1);
        remove_ = new IconButton(IconKind::close, texts().keyBarRemove(labelOf(id)), this);
        remove_->setObjectName(QStringLiteral("removeKey"));
        remove_->setText(QStringLiteral("✕"));
        remove_->setEnabled(removable);  // the bar never becomes empty
        QObject::connect(remove_, &QToolButton::clicked, list,
                         [list, index] { Q_EMIT list->removeRequested(index); });
        layout->addWidget(remove_);
    }

    void setLifted(bool lifted) {
        lifted_ = lifted;
        setCursor(lifted ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& scheme = currentColorScheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side, so the 1 pixel outline falls on whole pixels and is not
        // cut off at the edge.
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(lifted_ ? QPen(scheme.outline, 1) : Qt::NoPen);
        p.setBrush(lifted_ ? scheme.surfaceContainerHighest : scheme.surfaceContainerLow);
        p.drawRoundedRect(shape, kRowRadius, kRowRadius);
        if (showsFocusRing(this)) paintFocusRing(p, rect(), kRowRadius);
    }

    void keyPressEvent(QKeyEvent* event) override {
        // Arrow and Delete keys on the number pad carry the keypad modifier, which would otherwise
        // make both comparisons below fail.
        const auto mods = event->modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::AltModifier && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
            const int to = index_ + (event->key() == Qt::Key_Up ? -1 : 1);
            // Alt+Up on row 0 would lead to -1 and Alt+Down on the last row past the end. Both are
            // swallowed without a request.
            if (to >= 0 && to < list_->rowCount()) Q_EMIT list_->moveRequested(index_, to);
            return;
        }
        // The button's enabled state stands for "more than one key left", so Delete keeps to the
        // same rule as the ✕.
        if (mods == Qt::NoModifier && event->key() == Qt::Key_Delete && remove_->isEnabled()) {
            Q_EMIT list_->removeRequested(index_);
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    KeyBarList* list_;
    int index_;
    IconButton* remove_;
    bool lifted_ = false;
};

}  // namespace

// ---- the list ----------------------------------------------------------------------------

KeyBarList::KeyBarList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("keyList"));
}

void KeyBarList::setKeys(const QStringList& ids, int focusRow) {
    for (QWidget* old : rows_) {
        old->hide();
        old->deleteLater();  // its ✕ may be what changed the keys
    }
    rows_.clear();
    // The settings may change in the middle of a drag. The drag is dropped then, because its index
    // and offset belong to rows that are gone.
    pressed_ = -1;
    dragging_ = false;
    for (int i = 0; i < ids.size(); ++i) {
        auto* row = new KeyRow(this, i, ids[i], ids.size() > 1);
        rows_ << row;
        // A child added to a parent that is already visible stays hidden until it is shown.
        row->show();
    }
    updateGeometry();
    // After a mere reordering the list keeps its size and gets no resize event, so the new rows
    // are placed here.
    placeRows();
    if (focusRow >= 0 && focusRow < rows_.size()) rows_[focusRow]->setFocus(Qt::TabFocusReason);
}

QSize KeyBarList::sizeHint() const {
    const int n = static_cast<int>(rows_.size());
    // Gaps lie between rows only, so n rows have n - 1 of them. An empty list is handled apart, or
    // its height would be minus one gap.
    return {240, n == 0 ? 0 : n * kRowHeight + (n - 1) * kRowGap};
}

int KeyBarList::rowAt(QPoint pos) const {
    // A point in the gap between two rows belongs to neither and gives -1.
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_[i]->geometry().contains(pos)) return i;
    return -1;
}

// Where the lifted row lands: the slot nearest to its middle.
int KeyBarList::dropIndex() const {
    const int pitch = kRowHeight + kRowGap;
    const int top = pressed_ * pitch + dragOffset_;
    // Adding half a pitch before dividing rounds to the nearest slot. Taking a pitch of 50 as an
    // example, row 1 dragged down by 30 has its top at 80, and (80 + 25) / 50 gives slot 2;
    // dragged by 20 it gives 95 / 50 and stays at 1. The clamp catches drags beyond either end.
    return std::clamp((top + pitch / 2) / pitch, 0, static_cast<int>(rows_.size()) - 1);
}

void KeyBarList::placeRows() {
    const int pitch = kRowHeight + kRowGap;
    const int to = dragging_ ? dropIndex() : -1;
    for (int i = 0; i < rows_.size(); ++i) {
        int slot = i;
        // With row 1 lifted and landing at 3, rows 2 and 3 move up to slots 1 and 2. With row 3
        // lifted and landing at 1, rows 1 and 2 move down to slots 2 and 3.
        if (dragging_ && i != pressed_) {
            // The others make room where the lifted row would land.
            if (pressed_ < to && i > pressed_ && i <= to) slot = i - 1;
            if (to < pressed_ && i >= to && i < pressed_) slot = i + 1;
        }
        int y = slot * pitch;
        // The lifted row follows the pointer but stays within the list. The inner max keeps the
        // upper bound from falling below 0 while the list is lower than one row.
        if (dragging_ && i == pressed_)
            y = std::clamp(pressed_ * pitch + dragOffset_, 0, std::max(0, height() - kRowHeight));
        rows_[i]->setGeometry(0, y, width(), kRowHeight);
    }
    // Rows overlap during a drag, and the lifted one has to be on top.
    if (dragging_ && pressed_ >= 0) rows_[pressed_]->raise();
}

void KeyBarList::mousePressEvent(QMouseEvent* event) {
    // Another button, or a press outside the rows, leaves -1, which makes the move and release
    // handlers do nothing.
    pressed_ = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
    if (pressed_ < 0) {
        event->ignore();
        return;
    }
    pressPos_ = event->position().toPoint();
    dragOffset_ = 0;
    event->accept();
}

void KeyBarList::mouseMoveEvent(QMouseEvent* event) {
    if (pressed_ < 0 || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint moved = event->position().toPoint() - pressPos_;
    // Small movements still count as a click. Once the drag has begun the threshold no longer
    // applies, so the row can be brought back to where it started.
    if (!dragging_ && moved.manhattanLength() < QApplication::startDragDistance()) return;
    if (!dragging_) {
        dragging_ = true;
        // The cast holds because setKeys puts nothing but KeyRow objects into rows_.
        static_cast<KeyRow*>(rows_[pressed_])->setLifted(true);
    }
    // Only the vertical part moves the row; sideways movement merely helps to pass the threshold.
    dragOffset_ = moved.y();
    placeRows();
}

void KeyBarList::mouseReleaseEvent(QMouseEvent* event) {
    if (pressed_ < 0 || event->button() != Qt::LeftButton) return;
    const int from = pressed_;
    // Must come before the reset below, since dropIndex reads pressed_ and the drag state decides
    // whether it applies.
    const int to = dragging_ ? dropIndex() : from;
    if (dragging_) static_cast<KeyRow*>(rows_[from])->setLifted(false);
    pressed_ = -1;
    dragging_ = false;
    placeRows();
    // Sent last, with the drag already ended: the request can lead to setKeys, which replaces the
    // rows and resets the same fields.
    if (to != from) Q_EMIT moveRequested(from, to);
}

// No layout manages the rows, so a new width reaches them through here.
void KeyBarList::resizeEvent(QResizeEvent*) { placeRows(); }

// ---- the chips ---------------------------------------------------------------------------

KeyChip::KeyChip(const QString& id, const QString& label, QWidget* parent) : QAbstractButton(parent), id_(id) {
    setObjectName(QStringLiteral("addKey_") + id);
    setText(label);
    setFont(keyLabelFont(label, 14));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize KeyChip::sizeHint() const {
    return {std::max(40, fontMetrics().horizontalAdvance(text()) + 28), 32};
}

void KeyChip::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void KeyChip::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void KeyChip::paintEvent(QPaintEvent*) {
    const ColorScheme& scheme = currentColorScheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor wash = scheme.onSurfaceVariant;
    // At rest the alpha is 0, which leaves just the outline and the label.
    wash.setAlphaF(isDown() ? 0.12F : hovered_ ? 0.08F : 0.0F);
    p.setPen(QPen(scheme.outlineVariant, 1));
    p.setBrush(wash);
    p.drawRoundedRect(shape, 8, 8);
    p.setPen(scheme.onSurfaceVariant);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
    if (showsFocusRing(this)) paintFocusRing(p, rect(), 8);
}

// ---- the page ----------------------------------------------------------------------------

KeyBarEditor::KeyBarEditor(AppState& state, QWidget* parent) : Page(parent), state_(state) {
    const AppLocalizations& l10n = texts();
    setObjectName(QStringLiteral("keyBarEditor"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bar = new TitleBar(l10n.keyBarTitle(), true, this);
    auto* defaults = textButton(l10n.keyBarDefaults(), bar);
    defaults->setObjectName(QStringLiteral("defaultsButton"));
    connect(defaults, &QPushButton::clicked, this, [this] {
        // Keys and row count are set in one update, so the defaults are applied together.
        state_.settings()
            .update([](SettingsValues& values) {
                values.barKeys = defaultBarKeys();
                values.barRows = 1;
            })
            .detach();
    });
    bar->addAction(defaults);
    outer->addWidget(bar);

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 8, 16, 24);
    layout->setSpacing(8);

    twoRows_ = new SwitchTile(l10n.keyBarTwoRows(), {}, column);
    twoRows_->setObjectName(QStringLiteral("twoRows"));
    // This also fires when code sets the switch, which is why refresh blocks the control's
    // signals.
    connect(twoRows_->control(), &QAbstractButton::toggled, this, [this](bool on) {
        state_.settings().update([on](SettingsValues& values) { values.barRows = on ? 2 : 1; }).detach();
    });
    layout->addWidget(twoRows_);

    auto* hint = plainLabel(l10n.keyBarHint(), column, true);
    hint->setObjectName(QStringLiteral("keyBarHint"));
    hint->setFont(scaledFont(hint->font(), 0.9));
    setStyleRole(hint, "secondary");
    hint->setContentsMargins(4, 0, 4, 4);
    layout->addWidget(hint);

    list_ = new KeyBarList(column);
    connect(list_, &KeyBarList::moveRequested, this, [this](int from, int to) {
        // Passing the target index puts the focus on the moved key's new row, so pressing Alt+Down
        // again carries the same key further.
        change([from, to](QStringList& ids) { ids = movedBarKey(ids, from, to); }, to);
    });
    connect(list_, &KeyBarList::removeRequested, this, [this](int index) {
        change([index](QStringList& ids) {
            // Checked again against the stored keys, which are what is edited here, and not
            // against the rows on the screen.
            if (ids.size() > 1 && index >= 0 && index < ids.size()) ids.removeAt(index);
        });
    });
    layout->addWidget(list_);

    addHeading_ = plainLabel(l10n.keyBarAddKey(), column);
    addHeading_->setObjectName(QStringLiteral("addKeyHeading"));
    addHeading_->setFont(scaledFont(addHeading_->font(), 1.0, QFont::DemiBold));
    setStyleRole(addHeading_, "primary");
    addHeading_->setContentsMargins(4, 16, 4, 4);
    layout->addWidget(addHeading_);
    chipArea_ = new QWidget(column);
    chipArea_->setObjectName(QStringLiteral("addKeyChips"));
    chipLayout_ = new FlowLayout(chipArea_, 6);
    layout->addWidget(chipArea_);
    layout->addStretch(1);

    auto* scroll = plainScrollArea(centered(column, kMaxContentWidth, nullptr), this);
    outer->addWidget(scroll, 1);

    connect(&state_.settings(), &AppSettings::changed, this, &KeyBarEditor::refresh);
    refresh();
}

// Both arguments live only for this call: the edit is captured by reference and focusRow_ is reset
// at the end. The update therefore has to run the edit, and the change signal has to reach
// refresh, before this returns.
void KeyBarEditor::change(const std::function<void(QStringList&)>& edit, int focusRow) {
    focusRow_ = focusRow;
    state_.settings().update([&edit](SettingsValues& values) { edit(values.barKeys); }).detach();
    focusRow_ = -1;
}

void KeyBarEditor::refresh() {
    const SettingsValues& values = state_.settings().values();
    {
        // Without the blocker, showing the stored value would emit toggled and write the setting
        // again from inside its own change signal.
        const QSignalBlocker quiet(twoRows_->control());
        twoRows_->control()->setChecked(values.barRows == 2);
    }
    list_->setKeys(values.barKeys, focusRow_);

    while (QLayoutItem* item = chipLayout_->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            // Removed from the layout but not yet deleted, an old chip would otherwise stay
            // visible over the new ones.
            old->hide();
            old->deleteLater();  // a tap on it may be what changed the keys
        }
        delete item;
    }
    const QStringList missing = missingBarKeys(values.barKeys);
    for (const QString& id : missing) {
        auto* chip = new KeyChip(id, labelOf(id), chipArea_);
        connect(chip, &QAbstractButton::clicked, this,
                [this, id] { change([&id](QStringList& ids) { ids << id; }); });
        chipLayout_->addWidget(chip);
    }
    // With every known key in the bar there is nothing to add, so the heading goes along with the
    // chips.
    addHeading_->setVisible(!missing.isEmpty());
    chipArea_->setVisible(!missing.isEmpty());
}

// Reads the layout rather than the children of chipArea_, where replaced chips remain until the
// event loop deletes them.
QList<KeyChip*> KeyBarEditor::chips() const {
    QList<KeyChip*> shown;
    for (int i = 0; i < chipLayout_->count(); ++i)
        if (auto* chip = qobject_cast<KeyChip*>(chipLayout_->itemAt(i)->widget())) shown << chip;
    return shown;
}

}  // namespace ostrel
