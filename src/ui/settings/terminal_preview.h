#pragma once

// A few lines of a made-up shell session, drawn by the terminal view itself in the global
// terminal theme and font size, so the settings show exactly what a terminal will look like.

#include <QWidget>

#include "core/terminal/terminal_themes.h"

namespace ostrel {

class TerminalView;

class TerminalPreview : public QWidget {
    Q_OBJECT

public:
    explicit TerminalPreview(QWidget* parent = nullptr);
    void setLook(const TerminalTheme& theme, double fontSize);
    TerminalView* view() const { return view_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fit();
    void fill();

    TerminalView* view_;
    TerminalTheme theme_;
};

}  // namespace ostrel
