#pragma once

// Labels that show plain text (names and addresses come from files and servers): icons
// in a tone, one elided line, text that wraps anywhere, selectable text.

#include <QLabel>
#include <QString>
#include <QTextEdit>

#include "ui/kit/icons.h"
#include "ui/kit/style.h"

namespace ostrel {

// A label for plain text.
QLabel* plainLabel(const QString& text, QWidget* parent, bool wrap = false);

// Tooltips are shown as rich text whenever they look like HTML, and an <img> in one makes
// Qt load that file when the pointer rests on the widget. Every tooltip goes through here:
// the text comes back as rich text that shows exactly the given characters.
QString plainToolTip(const QString& text);
void setPlainToolTip(QWidget* widget, const QString& text);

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

}  // namespace ostrel
