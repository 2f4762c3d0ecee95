#pragma once

// Buttons in the style sheet's kinds, and round icon buttons.

#include <QPushButton>
#include <QString>
#include <QToolButton>

#include "ui/kit/icons.h"
#include "ui/kit/style.h"

namespace ostrel {

QPushButton* filledButton(const QString& text, QWidget* parent);
QPushButton* tonalButton(const QString& text, QWidget* parent);
QPushButton* outlinedButton(const QString& text, QWidget* parent);
QPushButton* textButton(const QString& text, QWidget* parent);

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

}  // namespace ostrel
