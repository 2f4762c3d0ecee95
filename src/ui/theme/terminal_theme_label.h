#pragma once

// How a terminal theme is shown in choices: a small box in the theme's background with six
// bars in its foreground, red, green, yellow, blue and magenta, then the theme's name.

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;

namespace ostrel {

// The swatch of a theme; an unknown id shows the "default" colours.
QPixmap terminalThemeSwatch(const QString& id, qreal devicePixelRatio = 1.0);
QSize terminalThemeSwatchSize();

class TerminalThemeLabel : public QWidget {
    Q_OBJECT

public:
    explicit TerminalThemeLabel(const QString& id, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    QString id_;
    QLabel* swatch_;
};

}  // namespace ostrel
