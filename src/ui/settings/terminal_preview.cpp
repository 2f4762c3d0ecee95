#include "ui/settings/terminal_preview.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/terminal/terminal_view.h"

namespace ostrel {

namespace {

constexpr int kMargin = 8;
constexpr qreal kRadius = 12;
constexpr int kLines = 3;

// Home, clear, no cursor, then the lines.
const QByteArray kSession =
    "\x1b[H\x1b[2J\x1b[?25l"
    "\x1b[1;32muser@server\x1b[0m:\x1b[1;34m~/app\x1b[0m$ ls\r\n"
    "README.md  \x1b[1;34msrc/  \x1b[0m\x1b[32mdeploy.sh\x1b[0m\r\n"
    "\x1b[1;31merror: \x1b[0m\x1b[33mwarning \x1b[36mok\x1b[0m";

}  // namespace

TerminalPreview::TerminalPreview(QWidget* parent)
    : QWidget(parent), theme_(defaultTerminalTheme()) {
    setObjectName(QStringLiteral("terminalPreview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    view_ = new TerminalView(this);
    view_->setObjectName(QStringLiteral("previewView"));
    view_->setReadOnly(true);
    view_->setFocusPolicy(Qt::NoFocus);
    // Only to look at: clicks and the wheel go to the page around it.
    view_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(view_);
    // Its own lines again whenever the grid changes, so nothing scrolls out of sight.
    connect(view_, &TerminalView::resized, this, [this] { fill(); });
    fit();
    fill();
}

void TerminalPreview::setLook(const TerminalTheme& theme, double fontSize) {
    theme_ = theme;
    view_->setTheme(theme);
    view_->setFontSize(fontSize);
    fit();
    update();
}

void TerminalPreview::fit() {
    const QRect cell = view_->cellRect(0, 0);
    // The view keeps a padding round its cells as wide as the first cell's offset.
    const int height = kLines * cell.height() + 2 * cell.top();
    view_->setFixedHeight(height);
    setFixedHeight(height + 2 * kMargin);
}

void TerminalPreview::fill() {
    view_->feed(kSession);
}

void TerminalPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(theme_.background));
    p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

}  // namespace ostrel
