#pragma once

// Small widgets every screen is made of: rows, switches, text fields, segmented choices,
// folding sections, icon buttons and the title bar of a page. They take their colours from
// the scheme in effect and follow it when the theme changes. Every label here shows plain
// text: names and addresses come from files and servers.

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "ui/kit/icons.h"

class QButtonGroup;
class QPainter;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace ostrel {

// Colours of the scheme that icons are drawn in.
enum class Tone { onSurface, onSurfaceVariant, primary, error, onPrimaryContainer, onErrorContainer,
                  success };
QColor toneColor(Tone tone);

// Style-sheet hooks (see appStyleSheet): "kind" for buttons, fields and frames, "role" for
// labels, and any other flag; the widget is polished again so the change shows at once.
void setStyleProperty(QWidget* widget, const char* name, const QVariant& value);
inline void setStyleKind(QWidget* widget, const char* kind) {
    setStyleProperty(widget, "kind", QString::fromLatin1(kind));
}
inline void setStyleRole(QWidget* widget, const char* role) {
    setStyleProperty(widget, "role", QString::fromLatin1(role));
}

// A monospace font of the given size in logical pixels.
QFont monoFont(qreal pixels);
// The widget's font scaled and weighted (titles, headings).
QFont scaledFont(const QFont& base, qreal factor, QFont::Weight weight = QFont::Normal);

// Whether `widget` should show that it has the focus: it has it, and the user moves the
// focus with the keyboard (a click on a button shows no ring, as on the desktop).
bool showsFocusRing(const QWidget* widget);
// A focus ring along `shape` (2 pixels wide, inside it), in `color` or else the scheme's
// primary colour.
void paintFocusRing(QPainter& painter, const QRectF& shape, qreal radius,
                    const QColor& color = {});

// A label for plain text.
QLabel* plainLabel(const QString& text, QWidget* parent, bool wrap = false);

// Tooltips are shown as rich text whenever they look like HTML, and an <img> in one makes
// Qt load that file when the pointer rests on the widget. Every tooltip goes through here:
// the text comes back as rich text that shows exactly the given characters.
QString plainToolTip(const QString& text);
void setPlainToolTip(QWidget* widget, const QString& text);
QPushButton* filledButton(const QString& text, QWidget* parent);
QPushButton* tonalButton(const QString& text, QWidget* parent);
QPushButton* outlinedButton(const QString& text, QWidget* parent);
QPushButton* textButton(const QString& text, QWidget* parent);

// `content` centred in a row, at most `maxWidth` wide.
QWidget* centered(QWidget* content, int maxWidth, QWidget* parent);
// A scroll area without frame or background of its own, resizing its content.
QScrollArea* plainScrollArea(QWidget* content, QWidget* parent);

// A push button in one of the style sheet's kinds ("filled", "tonal", "text", "fab",
// "segment"). Its focus ring follows the button's own outline, clear of the text; the
// style's own focus frame hugs the text and is switched off for these kinds.
class Button : public QPushButton {
    Q_OBJECT

public:
    explicit Button(const QString& text = {}, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A label showing an icon in a colour of the scheme.
class IconLabel : public QLabel {
    Q_OBJECT

public:
    IconLabel(IconKind kind, int size, Tone tone, QWidget* parent = nullptr);
    void setIcon(IconKind kind, Tone tone);
    IconKind iconKind() const { return kind_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    IconKind kind_;
    int size_;
    Tone tone_;
};

// A round icon button with a tooltip.
class IconButton : public QToolButton {
    Q_OBJECT

public:
    IconButton(IconKind kind, const QString& toolTip, QWidget* parent = nullptr,
               Tone tone = Tone::onSurfaceVariant);
    void setIconKind(IconKind kind);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    IconKind kind_;
    Tone tone_;
};

// One line of text cut with an ellipsis when it does not fit.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Plain text that wraps at word boundaries, and within a word only when the word alone is
// wider than a line (a long host name in a title), so no text is ever cut off.
class WrappingLabel : public QLabel {
    Q_OBJECT

public:
    explicit WrappingLabel(const QString& text = {}, QWidget* parent = nullptr);
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Read-only plain text that can be selected and wraps anywhere, so long commands and keys
// without spaces fit; as tall as its text.
class SelectableText : public QTextEdit {
    Q_OBJECT

public:
    explicit SelectableText(const QString& text, const QFont& font, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
};

// A list row: leading icon, title, subtitle lines, trailing widget. A clickable row shows
// hover and press states, takes keyboard focus and answers Enter and Space.
class ListTile : public QWidget {
    Q_OBJECT

public:
    explicit ListTile(QWidget* parent = nullptr);

    void setLeadingIcon(IconKind kind, Tone tone = Tone::onSurfaceVariant);
    void setLeading(QWidget* widget);
    void setTitle(const QString& title);
    // A word-wrapped subtitle; hidden while empty.
    void setSubtitle(const QString& subtitle);
    void setTrailing(QWidget* widget);
    void setClickable(bool clickable);
    bool isClickable() const { return clickable_; }

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    // The column of title and subtitle, for further lines.
    QVBoxLayout* textColumn() const { return textColumn_; }
    // The room above and below the texts. Left and right keep enough room that the focus
    // ring, drawn along the row's edge, never touches the text.
    void setVerticalPadding(int padding);

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QHBoxLayout* row_;
    QWidget* leading_ = nullptr;
    QVBoxLayout* textColumn_;
    QLabel* title_;
    QLabel* subtitle_;
    QWidget* trailing_ = nullptr;
    bool clickable_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
};

// An on/off switch. With interceptTurnOn set, a click that would turn it on emits
// turnOnRequested instead, and the owner decides (after a question, say).
class Switch : public QAbstractButton {
    Q_OBJECT

public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void setInterceptTurnOn(bool intercept) { interceptTurnOn_ = intercept; }

Q_SIGNALS:
    void turnOnRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

private:
    bool interceptTurnOn_ = false;
};

// A drop-down in the look of the text fields, with a chevron of the scheme's colours.
class DropDown : public QComboBox {
    Q_OBJECT

public:
    explicit DropDown(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A row with a title, a subtitle and a switch; a click anywhere on it flips the switch.
class SwitchTile : public ListTile {
    Q_OBJECT

public:
    explicit SwitchTile(const QString& title, const QString& subtitle = {},
                        QWidget* parent = nullptr);
    Switch* control() const { return switch_; }
    // A widget between the texts and the switch (a help button, say).
    void addExtra(QWidget* widget);

private:
    Switch* switch_;
    QHBoxLayout* trailingRow_;
};

// A labelled line edit with a help text under it, replaced by an error text when there is
// one.
class TextField : public QWidget {
    Q_OBJECT

public:
    explicit TextField(const QString& label, QWidget* parent = nullptr);
    QLineEdit* lineEdit() const { return edit_; }
    QString text() const { return edit_->text(); }
    void setText(const QString& text) { edit_->setText(text); }
    void setHelperText(const QString& text);
    // Empty: no error.
    void setErrorText(const QString& text);
    QString errorText() const { return error_; }
    QLabel* label() const { return label_; }

private:
    void refreshNote();
    QLabel* label_;
    QLineEdit* edit_;
    QLabel* note_;
    QString helper_;
    QString error_;
};

// A row of exclusive choices.
class SegmentedButton : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedButton(QWidget* parent = nullptr);
    QPushButton* addSegment(const QString& text, int id);
    void setCurrent(int id);
    int current() const;
    QPushButton* segment(int id) const;

Q_SIGNALS:
    void currentChanged(int id);

private:
    void updatePositions();
    QHBoxLayout* layout_;
    QButtonGroup* group_;
};

// A row that folds a section open and shut.
class ExpansionTile : public QWidget {
    Q_OBJECT

public:
    explicit ExpansionTile(const QString& title, const QString& subtitle = {},
                           QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }
    ListTile* header() const { return header_; }
    QVBoxLayout* bodyLayout() const { return bodyLayout_; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    ListTile* header_;
    IconLabel* chevron_;
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
    bool expanded_ = false;
};

// The bar at the top of a page: a back button when the page can be left, the title, and
// actions at the right. Back asks the page (Page::mayLeave) before leaving it.
class TitleBar : public QWidget {
    Q_OBJECT

public:
    TitleBar(const QString& title, bool withBack, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    void addAction(QWidget* action);
    QLabel* titleLabel() const { return title_; }
    IconButton* backButton() const { return back_; }

private:
    QLabel* title_;
    IconButton* back_ = nullptr;
    QHBoxLayout* actions_;
};

}  // namespace ostrel
